/*
 * Checks how attachment file names outside ASCII are written into MIME headers, both as RFC 2231
 * `filename*` parameters and as UTF-8 encoded words, and also the plain path for ASCII names. The
 * local helpers undo each encoding (CR LF line split, percent-decoding of sections, Base64 of
 * words) so that every test can compare the round trip with the input. They also check the layout
 * rules: sections and words break only between whole UTF-8 characters, and every line stays 7-bit
 * and short. The final test runs the same names through `AppendAttachmentHeader`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/encodings.h"
#include "compose/file_name_params.h"
#include "compose/mime.h"

namespace {

// "日本語.tif" and a long Japanese name, in UTF-8.
const std::string kShort = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tif";
std::string LongName()
{
    std::string name;
    // Forty repeats of four 3-byte characters give 480 bytes before the ASCII tail, far more than
    // one line or one encoded word can hold.
    for (int i = 0; i < 40; ++i) name += "\xE3\x82\xB9\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3";  // スキャン
    return name + "_0001.tif";
}

// A final piece without CR LF still counts as a line, and a leading CR LF gives an empty first
// line; the parameter text starts with one, which is why the callers skip empty lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Maps only '0'-'9' and 'A'-'F', the case that the expected percent escapes use.
int Hex(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The value of an RFC 2231 parameter (single or in sections) decoded.
std::string DecodeRfc2231(const std::string& lines)
{
    std::string encoded;
    for (const std::string& line : Lines(lines)) {
        if (line.empty()) continue;
        size_t equal = line.find('=');
        // Everything after the first '=' is the value, so `filename*1*=...` and `filename*=...`
        // are handled alike.
        std::string value = line.substr(equal + 1);
        if (!value.empty() && value.back() == ';') value.pop_back();
        // Only the first section carries the `UTF-8''` charset prefix; it is stripped before the
        // sections are joined, so that a percent escape split across sections still decodes.
        if (value.compare(0, 7, "UTF-8''") == 0) value = value.substr(7);
        encoded += value;
    }
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            out += char(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

// Each word's Base64 payload starts 10 bytes after `=?`, the length of `=?UTF-8?B?`, and the
// decoded bytes of successive words are appended in order.
std::string DecodeWords(const std::string& value)
{
    std::string out;
    size_t at = 0;
    while ((at = value.find("=?UTF-8?B?", at)) != std::string::npos) {
        size_t end = value.find("?=", at + 10);
        std::string text = value.substr(at + 10, end - at - 10);
        // A word is held to 75 characters below, so its payload decodes to well under 64 bytes.
        unsigned char bytes[64];
        int n = Base64Decode(text.data(), int32_t(text.size()), bytes, sizeof bytes);
        out.append(reinterpret_cast<char*>(bytes), size_t(n));
        at = end + 2;
    }
    return out;
}

void ExpectSevenBitShortLines(const std::string& text)
{
    for (const std::string& line : Lines(text)) {
        // 78 octets per line and only bytes below 0x80, the bounds that the built headers must
        // meet.
        EXPECT_LE(line.size(), 78u) << line;
        for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;
    }
}

}  // namespace

TEST(FileNameParams, ShortNameInOneParameterAndOneWord)
{
    EXPECT_EQ("\r\n filename*=UTF-8''%E6%97%A5%E6%9C%AC%E8%AA%9E.tif", Rfc2231Parameter("filename", kShort));
    EXPECT_EQ("=?UTF-8?B?5pel5pys6KqeLnRpZg==?=", EncodedWordsValue(kShort));
    // The second argument matches the length of the content type, 10 for image/tiff here and 24
    // for application/octet-stream below; `name` carries the encoded word and
    // `Content-Disposition` carries both forms.
    EXPECT_EQ("Content-Type: image/tiff;\r\n name=\"=?UTF-8?B?5pel5pys6KqeLnRpZg==?=\"\r\n"
              "Content-Disposition: attachment;\r\n filename*=UTF-8''%E6%97%A5%E6%9C%AC%E8%AA%9E.tif;\r\n"
              " filename=\"=?UTF-8?B?5pel5pys6KqeLnRpZg==?=\"\r\n",
              InternationalNameHeaders("image/tiff", 10, kShort));
    // Characters outside attr-char are encoded, a few marks stay.
    EXPECT_EQ("\r\n filename*=UTF-8''a%20b%22%27%25%2A%3B-_.~", Rfc2231Parameter("filename", "a b\"'%*;-_.~"));
}

TEST(FileNameParams, LongNameInSectionsAndWordsOfWholeCharacters)
{
    std::string name = LongName();
    std::string sections = Rfc2231Parameter("filename", name);
    // A name this long is split into numbered sections starting at `filename*0*=`, each later
    // section on its own folded line after a semicolon.
    EXPECT_EQ(0u, sections.find("\r\n filename*0*=UTF-8''"));
    EXPECT_NE(std::string::npos, sections.find(";\r\n filename*1*="));
    EXPECT_EQ(name, DecodeRfc2231(sections));
    // Every section decodes on its own to whole characters: no cut in a
    // character's middle, whatever a client does with the sections.
    for (const std::string& line : Lines(sections)) {
        if (line.empty()) continue;
        std::string part = DecodeRfc2231(line);
        ASSERT_FALSE(part.empty());
        // A first byte of the form 10xxxxxx would be a UTF-8 continuation byte, meaning the
        // section began in the middle of a character.
        EXPECT_NE(0x80, static_cast<unsigned char>(part[0]) & 0xC0) << line;
    }
    std::string words = EncodedWordsValue(name);
    EXPECT_EQ(name, DecodeWords(words));
    for (const std::string& line : Lines(words)) {
        // Continuation lines of the folded value start with one blank, which is not part of the
        // word.
        std::string word = line[0] == ' ' ? line.substr(1) : line;
        EXPECT_LE(word.size(), 75u);
        if (line[0] == ' ') {
            EXPECT_LE(line.size(), 66u);
        }
        std::string decoded = DecodeWords(word);
        // When the prefix length of the whole decoded text is its full size, the word ends on a
        // character boundary.
        EXPECT_EQ(decoded.size(), Utf8PrefixLength(decoded.data(), decoded.size(), decoded.size()));
    }
    ExpectSevenBitShortLines(InternationalNameHeaders("application/octet-stream", 24, name));
}

TEST(FileNameParams, PrefixesAndLatin1)
{
    // The first 6 bytes are two whole 3-byte characters; 8 bytes would cut the third, so the
    // prefix stops at 6, and a limit of 2 fits no character at all.
    EXPECT_EQ(6u, Utf8PrefixLength(kShort.data(), kShort.size(), 8));
    EXPECT_EQ(0u, Utf8PrefixLength(kShort.data(), kShort.size(), 2));
    // An invalid byte is a character of its own.
    EXPECT_EQ(2u, Utf8PrefixLength("\xE6\x41", 2, 2));
    // The one Latin-1 byte above 0x7F becomes two UTF-8 bytes, so 8 input bytes give 9.
    EXPECT_EQ("caf\xC3\xA9.tif", Latin1ToUtf8("caf\xE9.tif", 8));
    EXPECT_TRUE(NameNeedsEncoding("caf\xE9", 4));
    EXPECT_FALSE(NameNeedsEncoding("scan 0001.tif", 13));
}

TEST(FileNameParams, AttachmentHeaderKeepsAsciiNamesAndEncodesOthers)
{
    MailAttachments a = {};
    CopyField(a.boundary, "_B");
    CopyField(a.attachmentTypes[0], "image/tiff");
    char storage[4096];
    OutputBuffer out;

    CopyField(a.attachmentNames[0], "scan0001.tif");
    InitOutputBuffer(&out, storage, sizeof storage);
    // For an ASCII name the third argument is not used, and the name is written quoted as it is.
    ASSERT_TRUE(AppendAttachmentHeader(&out, a, "ignored for ASCII"));
    EXPECT_EQ("--_B\r\nContent-Type: image/tiff; name=\"scan0001.tif\"\r\n"
              "Content-Disposition: attachment;\r\n filename=\"scan0001.tif\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n",
              std::string(out.data, out.length));

    // Storage is reinitialised so that the second header starts from an empty buffer.
    CopyField(a.attachmentNames[0], "\x93\xfa\x96\x7b\x8c\xea.tif");     // 日本語.tif in Shift_JIS
    InitOutputBuffer(&out, storage, sizeof storage);
    // The stored name is Shift_JIS, but the encoded headers are built from the UTF-8 text passed
    // as the third argument.
    ASSERT_TRUE(AppendAttachmentHeader(&out, a, kShort.c_str()));
    std::string text(out.data, out.length);
    EXPECT_EQ("--_B\r\n" + InternationalNameHeaders("image/tiff", 10, kShort) +
                  "Content-Transfer-Encoding: base64\r\n\r\n",
              text);
    ExpectSevenBitShortLines(text);
}
