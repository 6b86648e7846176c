/*
 * Checks how From, To and Subject header lines are built. ASCII text stays as it is, 8-bit text
 * turns into Base64 encoded words in the job's charset, and long values are folded or split into
 * several words. The helpers split the result into lines and decode every word, then reassemble
 * the words' bytes or ISO-2022-JP characters. Each result is then compared with the input and
 * checked against the line and word limits. The last tests cover CR LF in values and output
 * buffers too small for the header.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "compose/header_lines.h"
#include "control/mail_job.h"

namespace {

// A negative return from the formatter means the header was refused; here that counts as a test
// failure, and the result is an empty string.
std::string Address(const char* field, const std::string& name, const char* separator,
                    const char* address, int charsetClass)
{
    std::vector<char> out(HEADER_BLOCK_SIZE);
    int n = FormatAddressHeader(out.data(), out.size(), field, name.c_str(), separator, address,
                                charsetClass);
    EXPECT_GE(n, 0);
    return n < 0 ? std::string() : std::string(out.data(), size_t(n));
}

std::string Subject(const std::string& value, int charsetClass)
{
    std::vector<char> out(HEADER_BLOCK_SIZE);
    int n = FormatSubjectHeader(out.data(), out.size(), value.c_str(), charsetClass);
    EXPECT_GE(n, 0);
    return n < 0 ? std::string() : std::string(out.data(), size_t(n));
}

std::vector<std::string> Lines(const std::string& header)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = header.find("\r\n", start)) != std::string::npos) {
        lines.push_back(header.substr(start, end - start));
        start = end + 2;
    }
    // If the text after the last CR LF is not empty, the header did not end properly.
    EXPECT_EQ(start, header.size()) << "the header must end with CR LF";
    return lines;
}

struct Word {
    std::string charset;
    std::string bytes;
    // Full length of the encoded word, from `=?` through `?=`, checked against the word limit.
    size_t length;
};

// Every "=?cs?B?...?=" of a header, decoded.
std::vector<Word> Words(const std::string& header)
{
    std::vector<Word> words;
    size_t at = 0;
    while ((at = header.find("=?", at)) != std::string::npos) {
        size_t q1 = header.find('?', at + 2);
        // The search starts after `?B?`, so the `?` that ends the encoding letter is not taken as
        // the end of the word.
        size_t end = header.find("?=", q1 + 3);
        EXPECT_EQ("?B?", header.substr(q1, 3));
        std::string text = header.substr(q1 + 3, end - q1 - 3);
        std::vector<unsigned char> bytes(text.size());
        // Base64 decodes to fewer bytes than its text, so a buffer the size of the text is enough.
        int n = Base64Decode(text.data(), int32_t(text.size()), bytes.data(), int32_t(bytes.size()));
        words.push_back({header.substr(at + 2, q1 - at - 2),
                         std::string(bytes.begin(), bytes.begin() + n), end + 2 - at});
        at = end + 2;
    }
    return words;
}

void ExpectSevenBitWithinLimits(const std::string& header, size_t encodedLineLimit)
{
    for (unsigned char c : header) EXPECT_LT(c, 0x80);
    for (const std::string& line : Lines(header)) {
        EXPECT_LE(line.size(), HEADER_LINE_LIMIT);
        // Lines holding an address in angle brackets are held only to the general line limit;
        // other lines with encoded words must meet the tighter limit.
        if (line.find("=?") != std::string::npos && line.find('<') == std::string::npos) {
            EXPECT_LE(line.size(), encodedLineLimit) << line;
        }
    }
    for (const Word& word : Words(header)) EXPECT_LE(word.length, ENCODED_WORD_LIMIT);
}

// The characters of an ISO-2022-JP text (escapes dropped, two-byte
// characters tagged), checking that it ends in ASCII state.
std::string JisCharacters(const std::string& bytes)
{
    std::string out;
    bool twoByte = false;
    for (size_t i = 0; i < bytes.size();) {
        // ESC $ B switches to two-byte characters and ESC ( B back to ASCII.
        if (bytes.compare(i, 3, "\x1B$B") == 0) { twoByte = true; i += 3; continue; }
        if (bytes.compare(i, 3, "\x1B(B") == 0) { twoByte = false; i += 3; continue; }
        if (twoByte) {
            EXPECT_LE(i + 2, bytes.size()) << "two-byte character cut";
            // Bracketing each pair makes a pair that splits differently compare as different, not
            // just the same bytes.
            out += "[" + bytes.substr(i, 2) + "]";
            i += 2;
        } else {
            out += bytes[i++];
        }
    }
    EXPECT_FALSE(twoByte) << "word ends in two-byte state";
    return out;
}

std::string ToJis(const std::string& sjis)
{
    // Four output bytes per input byte plus 16 leaves room for the escape sequences around every
    // run of two-byte characters.
    std::vector<unsigned char> out(4 * sjis.size() + 16);
    int n = SjisToIso2022jp(reinterpret_cast<const unsigned char*>(sjis.c_str()), out.data(),
                            int32_t(sjis.size()), int32_t(out.size()));
    return std::string(out.begin(), out.begin() + n);
}

const std::string JURGEN = "J\xFCrgen Gro\xDF";
const std::string YAMADA = "\x8E\x52\x93\x63";   // two kanji in Shift_JIS

TEST(AddressHeader, AsciiNamesAndBareAddressesStayAsTheyAre)
{
    EXPECT_EQ("From: Sender One <s@example.com>\r\n",
              Address("From", "Sender One", " ", "s@example.com", CHARSET_ISO8859_1));
    // The separator goes between the name and `<` as given, so an empty one leaves no blank.
    EXPECT_EQ("To: Bob<bob@example.org>\r\n",
              Address("To", "Bob", "", "bob@example.org", CHARSET_ISO2022JP));
    // With no name only the bare address is written, whatever the separator or charset class.
    EXPECT_EQ("To: bob@example.org\r\n", Address("To", "", "", "bob@example.org", 0));
    EXPECT_EQ("From: s@example.com\r\n", Address("From", "", " ", "s@example.com", 1));
}

TEST(AddressHeader, EightBitNamesBecomeEncodedWordsInTheJobCharset)
{
    struct {
        std::string name;
        int charsetClass;
        const char* field;
        const char* separator;
        std::string expected;
    } cases[] = {
        {JURGEN, CHARSET_ISO8859_1, "From", " ",
         "From: =?iso-8859-1?B?SvxyZ2VuIEdyb98=?= <j@example.com>\r\n"},
        // US-ASCII has no 8-bit characters: Latin-1, not raw bytes.
        {JURGEN, CHARSET_US_ASCII, "From", " ",
         "From: =?iso-8859-1?B?SvxyZ2VuIEdyb98=?= <j@example.com>\r\n"},
        // To keeps no blank before "<" for plain names; an encoded word needs one.
        {YAMADA, CHARSET_ISO2022JP, "To", "", "To: =?iso-2022-jp?B?GyRCOzNFRBsoQg==?= <j@example.com>\r\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expected, Address(c.field, c.name, c.separator, "j@example.com", c.charsetClass));
}

TEST(AddressHeader, LongNamesAreSplitIntoWordsOfWholeCharacters)
{
    std::string latin;
    // 255 bytes, each between 0xC0 and 0xDF, too many for one word, so more than four words are
    // expected.
    for (int i = 0; i < 255; ++i) latin += char(0xC0 + i % 32);
    std::string header = Address("From", latin, " ", "a@example.com", CHARSET_ISO8859_1);
    ExpectSevenBitWithinLimits(header, 76);
    std::string joined;
    for (const Word& w : Words(header)) joined += w.bytes;
    EXPECT_EQ(latin, joined);
    EXPECT_GT(Words(header).size(), 4u);

    std::string sjis;
    // Every seventh item is ASCII, so the words have to switch between two-byte and ASCII states.
    for (int i = 0; i < 60; ++i) sjis += (i % 7 == 3) ? std::string("ab") : YAMADA;
    header = Address("To", sjis, "", "a@example.com", CHARSET_ISO2022JP);
    ExpectSevenBitWithinLimits(header, 76);
    std::string characters;
    for (const Word& w : Words(header)) {
        EXPECT_EQ("iso-2022-jp", w.charset);
        characters += JisCharacters(w.bytes);
    }
    // Comparing tagged characters, not bytes, also requires each word to return to ASCII and to
    // split only between characters.
    EXPECT_EQ(JisCharacters(ToJis(sjis)), characters);
}

TEST(SubjectHeader, SubjectsThatFitStayOnOneLine)
{
    EXPECT_EQ("Subject: Scan0001\r\n", Subject("Scan0001", 0));
    std::string word = "=?iso-8859-1?B?" + std::string(960, 'Q') + "?=";  // 984-byte word
    // A value already in encoded-word form that fits the line is kept whole, not re-split.
    EXPECT_EQ("Subject: " + word + "\r\n", Subject(word, CHARSET_ISO8859_1));
    std::string plain(989, 'x');                                       // 998 bytes with "Subject: "
    // 989 characters plus "Subject: " make a 998-octet line, which is still written on one line.
    EXPECT_EQ("Subject: " + plain + "\r\n", Subject(plain, 0));
}

// A word as message preparation makes it, for the given raw bytes.
std::string OneWord(const char* charset, const std::string& raw)
{
    // Twice the input size plus 8 is more than the 4/3 growth of Base64 needs.
    std::vector<char> base64(raw.size() * 2 + 8);
    int n = Base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), int32_t(raw.size()),
                         base64.data());
    return std::string("=?") + charset + "?B?" + std::string(base64.data(), size_t(n)) + "?=";
}

TEST(SubjectHeader, ATooLongEncodedWordIsSplitAndFolded)
{
    std::string latin;
    // Every third byte is an accented Latin-1 byte, so the word cannot be passed as plain text.
    for (int i = 0; i < 1000; ++i) latin += char(i % 3 ? 'a' + i % 26 : 0xE0 + i % 16);
    // A single word too long for one line is decoded and re-encoded as several words whose bytes
    // join back to the input.
    std::string header = Subject(OneWord("iso-8859-1", latin), CHARSET_ISO8859_1);
    ExpectSevenBitWithinLimits(header, 76);
    std::string joined;
    for (const Word& w : Words(header)) joined += w.bytes;
    EXPECT_EQ(latin, joined);
    EXPECT_EQ(0u, header.find("Subject: =?iso-8859-1?B?"));

    std::string sjis;
    for (int i = 0; i < 170; ++i) sjis += (i % 5 == 0) ? std::string("Scan ") : YAMADA;
    std::string jis = ToJis(sjis);
    header = Subject(OneWord("iso-2022-jp", jis), CHARSET_ISO2022JP);
    ExpectSevenBitWithinLimits(header, 76);
    std::string characters;
    for (const Word& w : Words(header)) characters += JisCharacters(w.bytes);
    EXPECT_EQ(JisCharacters(jis), characters);
}

TEST(SubjectHeader, LongPlainSubjectsAreFoldedAtBlanksOrEncoded)
{
    std::string words;
    while (words.size() < 1020) words += "scan page ";
    std::string header = Subject(words, CHARSET_US_ASCII);
    ExpectSevenBitWithinLimits(header, HEADER_LINE_LIMIT);
    EXPECT_GT(Lines(header).size(), 1u);
    std::string unfolded = header.substr(0, header.size() - 2);
    // Folding only adds CR LF before existing blanks, so removing every CR LF gives back the
    // original text.
    for (size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    EXPECT_EQ("Subject: " + words, unfolded);

    // With no blank to fold at, the text is carried in us-ascii encoded words.
    std::string solid(1010, 'z');
    header = Subject(solid, CHARSET_US_ASCII);
    ExpectSevenBitWithinLimits(header, 76);
    std::string joined;
    for (const Word& w : Words(header)) {
        EXPECT_EQ("us-ascii", w.charset);
        joined += w.bytes;
    }
    EXPECT_EQ(solid, joined);
}

TEST(SubjectHeader, PlainEightBitSubjectsAreEncoded)
{
    // 8-bit bytes under the US-ASCII class are labelled iso-8859-1.
    EXPECT_EQ("Subject: =?iso-8859-1?B?SvxyZ2VuIEdyb98=?=\r\n", Subject(JURGEN, CHARSET_US_ASCII));
}

TEST(HeaderLines, LineBreaksInValuesCannotAddLines)
{
    // CR and LF are dropped from name and address alike, so the value cannot begin a new header
    // line.
    EXPECT_EQ("From: MeBcc: x <me@example.com>\r\n",
              Address("From", "Me\r\nBcc: x", " ", "me@example.com\r\n", 0));
    EXPECT_EQ("Subject: ScanBcc: x\r\n", Subject("Scan\r\nBcc: x", 0));
    // The LF inside the name is dropped and its blank kept, so the name encodes exactly like the
    // plain one.
    EXPECT_EQ("To: =?iso-8859-1?B?SvxyZ2VuIEdyb98=?= <a@b>\r\n",
              Address("To", "J\xFCrgen\n Gro\xDF", "", "a@b", 2));
}

TEST(HeaderLines, TooSmallOutputIsRefusedWhole)
{
    char out[16];
    memset(out, 'x', sizeof out);
    // 12 bytes cannot hold the header: the call returns -1 and leaves an empty string.
    EXPECT_EQ(-1, FormatSubjectHeader(out, 12, "Scan0001", 0));
    EXPECT_EQ(0, out[0]);
    // Nothing is written at or past the given size.
    EXPECT_EQ('x', out[12]);
    EXPECT_EQ(-1, FormatAddressHeader(out, 12, "From", JURGEN.c_str(), " ", "a@b", 2));
    EXPECT_EQ(-1, FormatSubjectHeader(nullptr, 0, "x", 0));
}

}  // namespace
