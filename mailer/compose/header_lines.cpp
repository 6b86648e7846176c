// Header lines on the wire: encoded words and folding.
#include "compose/header_lines.h"

#include <cstring>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "control/mail_job.h"

namespace {

const char ISO2022JP[] = "iso-2022-jp";
const char ESC_TWO_BYTE[] = "\x1B$B";
const char ESC_ASCII[] = "\x1B(B";
// Lines that hold encoded words stay within this (RFC 2047 section 2).
const size_t ENCODED_LINE_LIMIT = 76;

// A value never carries a line break of its own: CR and LF are dropped, so
// no value can add a header line or end the header.
std::string WithoutLineBreaks(const char* text)
{
    std::string out;
    for (; text && *text; ++text)
        if (*text != '\r' && *text != '\n') out.push_back(*text);
    return out;
}

bool HasEightBitBytes(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

bool SameText(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// One character of the text to encode, with the ISO-2022-JP state it is
// written in (always ASCII for other charsets).
struct Unit {
    size_t start, length;
    bool twoByte;
};

// Cuts bytes into characters. For ISO-2022-JP the escape sequences only set
// the state; the words put back the ones they need.
std::vector<Unit> SplitCharacters(const unsigned char* bytes, size_t n, bool iso2022jp)
{
    std::vector<Unit> units;
    bool twoByte = false;
    size_t i = 0;
    while (i < n) {
        if (iso2022jp && bytes[i] == 0x1B && n - i >= 3) {
            if (bytes[i + 1] == '$' && (bytes[i + 2] == 'B' || bytes[i + 2] == '@')) {
                twoByte = true;
                i += 3;
                continue;
            }
            if (bytes[i + 1] == '(' && (bytes[i + 2] == 'B' || bytes[i + 2] == 'J')) {
                twoByte = false;
                i += 3;
                continue;
            }
        }
        size_t length = (twoByte && n - i >= 2) ? 2 : 1;
        units.push_back(Unit{i, length, twoByte});
        i += length;
    }
    return units;
}

void AppendWord(std::string* out, const char* charset, const std::string& raw)
{
    std::vector<char> base64(4 * ((raw.size() + 2) / 3) + 1);
    int n = Base64Encode(reinterpret_cast<const unsigned char*>(raw.data()),
                         static_cast<int32_t>(raw.size()), base64.data());
    out->append("=?").append(charset).append("?B?").append(base64.data(), size_t(n)).append("?=");
}

std::string EncodedWords(const char* charset, const unsigned char* bytes, size_t n,
                         size_t firstColumn)
{
    bool jis = SameText(charset, ISO2022JP);
    size_t frame = 2 + strlen(charset) + 3 + 2;  // "=?" charset "?B?" ... "?="
    std::vector<Unit> units = SplitCharacters(bytes, n, jis);
    std::string out;
    size_t column = firstColumn;
    size_t next = 0;
    bool first = true;
    while (first || next < units.size()) {
        size_t wordLimit = ENCODED_LINE_LIMIT - column;
        if (wordLimit > ENCODED_WORD_LIMIT) wordLimit = ENCODED_WORD_LIMIT;
        // Raw bytes whose base64 fits the word; at least one group, so that
        // every word takes at least one character.
        size_t groups = wordLimit > frame + 4 ? (wordLimit - frame) / 4 : 1;
        if (groups * 3 < 8) groups = 3;  // room for a two-byte character with both escapes
        size_t maxRaw = groups * 3;

        std::string raw;
        bool twoByte = false;
        while (next < units.size()) {
            const Unit& unit = units[next];
            size_t add = unit.length + (unit.twoByte != twoByte ? 3 : 0);
            size_t close = unit.twoByte ? 3 : 0;
            if (!raw.empty() && raw.size() + add + close > maxRaw) break;
            if (unit.twoByte != twoByte) raw += unit.twoByte ? ESC_TWO_BYTE : ESC_ASCII;
            raw.append(reinterpret_cast<const char*>(bytes + unit.start), unit.length);
            twoByte = unit.twoByte;
            ++next;
        }
        if (twoByte) raw += ESC_ASCII;
        if (!first) out += "\r\n ";
        AppendWord(&out, charset, raw);
        column = 1;
        first = false;
    }
    return out;
}

// The bytes of a text for an encoded word: Shift_JIS converted for class 1.
std::string WordBytes(const char* text, size_t n, int charsetClass)
{
    if (charsetClass != CHARSET_ISO2022JP) return std::string(text, n);
    std::string source(text, n);
    std::vector<unsigned char> converted(4 * n + 16);
    int written = SjisToIso2022jp(reinterpret_cast<const unsigned char*>(source.c_str()),
                                  converted.data(), static_cast<int32_t>(n),
                                  static_cast<int32_t>(converted.size()));
    return std::string(reinterpret_cast<const char*>(converted.data()), size_t(written));
}

int Store(const std::string& text, char* output, size_t outputSize)
{
    if (!output || outputSize == 0) return -1;
    if (text.size() >= outputSize) {
        output[0] = 0;
        return -1;
    }
    memcpy(output, text.data(), text.size());
    output[text.size()] = 0;
    return static_cast<int>(text.size());
}

bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Recognizes one whole B-encoded word "=?charset?B?text?=" and decodes it.
bool DecodeSingleWord(const char* value, size_t n, std::string* charset, std::string* bytes)
{
    if (n < 8 || value[0] != '=' || value[1] != '?' || value[n - 2] != '?' || value[n - 1] != '=')
        return false;
    const char* charsetEnd = static_cast<const char*>(memchr(value + 2, '?', n - 2));
    // A charset name is short; anything else is taken as plain text.
    if (!charsetEnd || charsetEnd == value + 2 || charsetEnd - value > 2 + 40) return false;
    size_t at = size_t(charsetEnd - value);
    if (n < at + 5 || (value[at + 1] != 'B' && value[at + 1] != 'b') || value[at + 2] != '?')
        return false;
    const char* text = value + at + 3;
    size_t textLength = n - 2 - (at + 3);
    for (size_t i = 0; i < textLength; ++i)
        if (!IsBase64Character(text[i])) return false;
    charset->assign(value + 2, at - 2);
    std::vector<unsigned char> decoded(textLength / 4 * 3 + 3);
    int got = Base64Decode(text, static_cast<int32_t>(textLength), decoded.data(),
                           static_cast<int32_t>(decoded.size()));
    bytes->assign(reinterpret_cast<const char*>(decoded.data()), size_t(got));
    return true;
}

// A 7-bit value folded before blanks so that no line is over the limit;
// false when a stretch without blanks is too long for any line.
bool FoldAtBlanks(const std::string& prefix, const char* value, size_t n, std::string* out)
{
    *out = prefix;
    size_t lineLength = prefix.size();
    size_t i = 0;
    while (i < n) {
        // The next piece runs up to (not including) the blank after the next word.
        size_t end = i + 1;
        while (end < n && value[end] != ' ' && value[end] != '\t') ++end;
        size_t piece = end - i;
        if (lineLength + piece > HEADER_LINE_LIMIT) {
            if (value[i] != ' ' && value[i] != '\t') return false;
            if (piece > HEADER_LINE_LIMIT) return false;
            *out += "\r\n";
            lineLength = 0;
        }
        out->append(value + i, piece);
        lineLength += piece;
        i = end;
    }
    *out += "\r\n";
    return true;
}

}  // namespace

const char* EncodedWordCharset(int charsetClass)
{
    return charsetClass == CHARSET_ISO2022JP ? ISO2022JP : "iso-8859-1";
}

int FormatEncodedWords(char* output, size_t outputSize, const char* charset,
                       const unsigned char* bytes, size_t n, size_t firstColumn)
{
    if (!charset || (!bytes && n)) return Store(std::string(), output, 0);
    return Store(EncodedWords(charset, bytes, n, firstColumn), output, outputSize);
}

int FormatAddressHeader(char* output, size_t outputSize, const char* field, const char* nameText,
                        const char* separator, const char* addressText, int charsetClass)
{
    std::string line = std::string(field ? field : "") + ": ";
    std::string name = WithoutLineBreaks(nameText);
    std::string address = WithoutLineBreaks(addressText);
    if (name.empty()) {
        line.append(address).append("\r\n");
    } else if (!HasEightBitBytes(name.data(), name.size())) {
        line.append(name).append(separator ? separator : "").append("<");
        line.append(address).append(">\r\n");
    } else {
        std::string bytes = WordBytes(name.data(), name.size(), charsetClass);
        line += EncodedWords(EncodedWordCharset(charsetClass),
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             line.size());
        line.append(" <").append(address).append(">\r\n");
    }
    return Store(line, output, outputSize);
}

int FormatSubjectHeader(char* output, size_t outputSize, const char* subject, int charsetClass)
{
    const std::string prefix = "Subject: ";
    std::string text = WithoutLineBreaks(subject);
    const char* value = text.c_str();
    size_t n = text.size();
    bool eightBit = HasEightBitBytes(value, n);
    if (!eightBit && prefix.size() + n <= HEADER_LINE_LIMIT)
        return Store(prefix + value + "\r\n", output, outputSize);

    std::string charset, bytes;
    if (!eightBit && DecodeSingleWord(value, n, &charset, &bytes)) {
        // Too long as one word: the same text in several words.
    } else if (eightBit) {
        charset = EncodedWordCharset(charsetClass);
        bytes = WordBytes(value, n, charsetClass);
    } else {
        std::string folded;
        if (FoldAtBlanks(prefix, value, n, &folded)) return Store(folded, output, outputSize);
        charset = "us-ascii";
        bytes.assign(value, n);
    }
    std::string line = prefix;
    line += EncodedWords(charset.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), prefix.size());
    line += "\r\n";
    return Store(line, output, outputSize);
}
