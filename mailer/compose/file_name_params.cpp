// RFC 2231 and RFC 2047 forms of the attachment's name.
#include "compose/file_name_params.h"

#include <cstring>

#include "compose/encodings.h"

namespace {

// The longest run of characters a line carries after its lead-in, so that
// no line goes beyond 78 characters.
const size_t LINE_LIMIT = 76;
// 39 bytes of text a word: 52 base64 characters within "=?UTF-8?B?" and
// "?=" make 64, so even the first word after ' filename="' and the closing
// quote stays within 78 characters (RFC 2047 allows 75 a word).
const size_t WORD_TEXT_LIMIT = 39;

// attr-char of RFC 2231 (as RFC 5987 names it): sent as they are.
bool IsAttributeChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the string's terminating NUL, so byte 0 is excluded here and ends up
    // percent-encoded.
    return c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

size_t Utf8CharLength(const unsigned char* p, size_t left)
{
    // A lead byte without enough 10xxxxxx continuation bytes, or a sequence cut short by left,
    // counts as one byte, so callers always advance.
    size_t n = 1;
    if (p[0] >= 0xF0 && p[0] <= 0xF4) n = 4;
    else if (p[0] >= 0xE0) n = 3;
    else if (p[0] >= 0xC2 && p[0] <= 0xDF) n = 2;
    if (n > left) return 1;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return n;
}

std::string PercentEncode(const char* text, size_t length)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsAttributeChar(c)) {
            out += char(c);
        } else {
            // Every other byte becomes % and two upper-case hex digits: a space gives %20, byte
            // 0xE3 gives %E3.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool NameNeedsEncoding(const char* name, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80) return true;
    return false;
}

std::string Latin1ToUtf8(const char* bytes, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += char(c);
        } else {
            // Each byte from 0x80 up becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

size_t Utf8PrefixLength(const char* text, size_t length, size_t limit)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t taken = 0;
    while (taken < length) {
        size_t n = Utf8CharLength(p + taken, length - taken);
        // Stops before a character that would cross the limit. With limit 39, thirteen three-byte
        // characters give 39, and a fourteenth (42) is left for the next call.
        if (taken + n > limit) break;
        taken += n;
    }
    return taken;
}

std::string EncodedWordsValue(const std::string& utf8)
{
    std::string out;
    size_t at = 0;
    char encoded[64];
    while (at < utf8.size()) {
        size_t n = Utf8PrefixLength(utf8.data() + at, utf8.size() - at, WORD_TEXT_LIMIT);
        // A first character longer than the limit would give 0 and the loop would never advance;
        // taking one byte keeps it moving.
        if (n == 0) n = 1;
        // At most 39 bytes encode to 52 characters, which fits encoded[64].
        int length = Base64Encode(reinterpret_cast<const unsigned char*>(utf8.data() + at), int32_t(n), encoded);
        // Words after the first go on folded lines, each starting with CR LF and a space.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?";
        out.append(encoded, size_t(length));
        out += "?=";
        at += n;
    }
    return out;
}

std::string Rfc2231Parameter(const char* attribute, const std::string& utf8)
{
    const std::string prefix = "UTF-8''";
    std::string whole = PercentEncode(utf8.data(), utf8.size());
    std::string single = std::string(attribute) + "*=" + prefix + whole;
    // A short value fits one line, as in filename*=UTF-8''%E3%81%82. A longer one is split into
    // sections: filename*0*=UTF-8''... then filename*1*=... and so on.
    if (single.size() <= LINE_LIMIT) return "\r\n " + single;

    std::string out;
    size_t at = 0;
    for (int section = 0; at < utf8.size(); ++section) {
        std::string head = std::string(attribute) + "*" + std::to_string(section) + "*=";
        if (section == 0) head += prefix;
        // Take whole characters while their encoded form fits the line.
        size_t taken = 0;
        size_t encodedLength = 0;
        while (at + taken < utf8.size()) {
            size_t n = Utf8CharLength(reinterpret_cast<const unsigned char*>(utf8.data() + at + taken),
                                      utf8.size() - at - taken);
            size_t cost = PercentEncode(utf8.data() + at + taken, n).size();
            // The + 1 leaves room for the ';' that follows a section. A section always takes at
            // least one character, even one whose encoding is longer than the line, so the loop
            // ends.
            if (taken > 0 && head.size() + encodedLength + cost + 1 > LINE_LIMIT) break;
            taken += n;
            encodedLength += cost;
        }
        if (!out.empty()) out += ";";
        out += "\r\n " + head + PercentEncode(utf8.data() + at, taken);
        at += taken;
    }
    return out;
}

std::string InternationalNameHeaders(const char* type, size_t typeLength, const std::string& utf8)
{
    std::string words = EncodedWordsValue(utf8);
    std::string out = "Content-Type: ";
    out.append(type, typeLength);
    // The name appears three times: as encoded words in the quoted name and filename parameters,
    // and as the RFC 2231 filename* parameter between them.
    out += ";\r\n name=\"" + words + "\"\r\n";
    out += "Content-Disposition: attachment;" + Rfc2231Parameter("filename", utf8) + ";\r\n filename=\"" + words +
           "\"\r\n";
    return out;
}
