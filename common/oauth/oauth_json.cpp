// A small checking reader for top-level members of a JSON object.
#include "common/oauth/oauth_json.h"

#include <cstring>

namespace {

// Whole parts saturate at 2^62, well inside long long, so neither the digit step nor the negation
// in ReadNumber can overflow.
const long long JSON_INTEGER_LIMIT = 1LL << 62;

// A cursor over a byte range that need not end in NUL; every read checks at against length first.
struct JsonReader {
    const char* text;
    size_t length;
    size_t at;
};

bool AtEnd(const JsonReader& r) { return r.at >= r.length; }

void SkipBlanks(JsonReader* r)
{
    while (!AtEnd(*r)) {
        char c = r->text[r->at];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        ++r->at;
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits after "\u"; -1 when they are not there.
long ReadHex4(JsonReader* r)
{
    if (r->length - r->at < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = HexDigit(r->text[r->at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    r->at += 4;
    return value;
}

// Encodes a code point as 1 to 4 UTF-8 bytes chosen by its range, e.g. U+00E9 becomes C3 A9 and
// U+1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string* out, unsigned long code)
{
    if (code < 0x80) {
        out->push_back(char(code));
    } else if (code < 0x800) {
        out->push_back(char(0xC0 | (code >> 6)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(char(0xE0 | (code >> 12)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (code >> 18)));
        out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(char(0x80 | (code & 0x3F)));
    }
}

// A string starting at its opening quote; out (may be null) receives it
// unescaped.
bool ReadString(JsonReader* r, std::string* out)
{
    // Fails on a missing closing quote, a raw byte below 0x20, or an unknown escape; with a null
    // out the string is only checked.
    if (AtEnd(*r) || r->text[r->at] != '"') return false;
    ++r->at;
    if (out) out->clear();
    while (!AtEnd(*r)) {
        unsigned char c = static_cast<unsigned char>(r->text[r->at++]);
        if (c == '"') return true;
        if (c < 0x20) return false;
        if (c != '\\') {
            if (out) out->push_back(char(c));
            continue;
        }
        if (AtEnd(*r)) return false;
        char e = r->text[r->at++];
        char plain = 0;
        switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            long unit = ReadHex4(r);
            if (unit < 0) return false;
            unsigned long code = static_cast<unsigned long>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate joins the low one that should follow.
                size_t back = r->at;
                long low = -1;
                if (r->length - r->at >= 2 && r->text[r->at] == '\\' && r->text[r->at + 1] == 'u') {
                    r->at += 2;
                    low = ReadHex4(r);
                }
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                           (static_cast<unsigned long>(low) - 0xDC00);
                } else {
                    // With no low surrogate the cursor goes back to just after the high one, so
                    // whatever follows is read on its own, and U+FFFD stands for the unpaired
                    // unit.
                    r->at = back;
                    code = 0xFFFD;
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // A low surrogate with no high one before it also becomes U+FFFD.
                code = 0xFFFD;
            }
            if (out) AppendUtf8(out, code);
            continue;
        }
        default: return false;
        }
        if (out) out->push_back(plain);
    }
    return false;
}

// A number per the JSON grammar; integer (may be null) receives its whole
// part, saturated.
bool ReadNumber(JsonReader* r, long long* integer)
{
    // A leading "0" is taken alone, so in "01" the "1" is left for the caller's separator check to
    // refuse. Fraction and exponent are checked but not applied: 1.9 gives 1 and 1e3 gives 1.
    bool negative = false;
    if (!AtEnd(*r) && r->text[r->at] == '-') {
        negative = true;
        ++r->at;
    }
    if (AtEnd(*r) || r->text[r->at] < '0' || r->text[r->at] > '9') return false;
    long long whole = 0;
    if (r->text[r->at] == '0') {
        ++r->at;
    } else {
        while (!AtEnd(*r) && r->text[r->at] >= '0' && r->text[r->at] <= '9') {
            int digit = r->text[r->at] - '0';
            // The test keeps whole * 10 + digit at or below the limit; once a digit would pass it,
            // whole stays at 2^62 for the remaining digits.
            whole = whole <= (JSON_INTEGER_LIMIT - digit) / 10 ? whole * 10 + digit : JSON_INTEGER_LIMIT;
            ++r->at;
        }
    }
    if (!AtEnd(*r) && r->text[r->at] == '.') {
        ++r->at;
        size_t start = r->at;
        while (!AtEnd(*r) && r->text[r->at] >= '0' && r->text[r->at] <= '9') ++r->at;
        if (r->at == start) return false;
    }
    if (!AtEnd(*r) && (r->text[r->at] == 'e' || r->text[r->at] == 'E')) {
        ++r->at;
        if (!AtEnd(*r) && (r->text[r->at] == '+' || r->text[r->at] == '-')) ++r->at;
        size_t start = r->at;
        while (!AtEnd(*r) && r->text[r->at] >= '0' && r->text[r->at] <= '9') ++r->at;
        if (r->at == start) return false;
    }
    if (integer) *integer = negative ? -whole : whole;
    return true;
}

// Matches the literal exactly and does not look at what follows; "truex" fails later at the
// caller's check for a comma or closing bracket.
bool ReadWord(JsonReader* r, const char* word)
{
    size_t n = std::strlen(word);
    if (r->length - r->at < n || std::memcmp(r->text + r->at, word, n) != 0) return false;
    r->at += n;
    return true;
}

bool SkipValue(JsonReader* r, int depth);

// Called at the opening bracket. Reaching JSON_DEPTH_LIMIT fails, so deep nesting cannot exhaust
// the stack. members selects the object form, where each value needs a string name and a colon. A
// trailing comma fails because a value must follow it.
bool SkipContainer(JsonReader* r, int depth, char close, bool members)
{
    if (depth >= JSON_DEPTH_LIMIT) return false;
    ++r->at;
    SkipBlanks(r);
    if (!AtEnd(*r) && r->text[r->at] == close) {
        ++r->at;
        return true;
    }
    for (;;) {
        SkipBlanks(r);
        if (members) {
            if (!ReadString(r, nullptr)) return false;
            SkipBlanks(r);
            if (AtEnd(*r) || r->text[r->at] != ':') return false;
            ++r->at;
            SkipBlanks(r);
        }
        if (!SkipValue(r, depth + 1)) return false;
        SkipBlanks(r);
        if (AtEnd(*r)) return false;
        char c = r->text[r->at++];
        if (c == close) return true;
        if (c != ',') return false;
    }
}

// Dispatches on the first byte; anything else goes to ReadNumber, which refuses what is not a
// number.
bool SkipValue(JsonReader* r, int depth)
{
    if (AtEnd(*r)) return false;
    switch (r->text[r->at]) {
    case '"': return ReadString(r, nullptr);
    case '{': return SkipContainer(r, depth, '}', true);
    case '[': return SkipContainer(r, depth, ']', false);
    case 't': return ReadWord(r, "true");
    case 'f': return ReadWord(r, "false");
    case 'n': return ReadWord(r, "null");
    default: return ReadNumber(r, nullptr);
    }
}

// Walks a whole JSON text that is one object: visit(name, reader) gets each
// member's name with the reader at its value and must read past the value.
// False for anything malformed, trailing bytes included.
template <typename Visit>
bool WalkObject(const char* text, size_t length, Visit visit)
{
    if (!text) return false;
    JsonReader r{text, length, 0};
    SkipBlanks(&r);
    if (AtEnd(r) || r.text[r.at] != '{') return false;
    ++r.at;
    SkipBlanks(&r);
    // An empty object skips the member loop but must still be followed by nothing but blanks.
    bool empty = !AtEnd(r) && r.text[r.at] == '}';
    if (empty) ++r.at;
    std::string name;
    while (!empty) {
        SkipBlanks(&r);
        if (!ReadString(&r, &name)) return false;
        SkipBlanks(&r);
        if (AtEnd(r) || r.text[r.at] != ':') return false;
        ++r.at;
        SkipBlanks(&r);
        if (AtEnd(r) || !visit(name, &r)) return false;
        SkipBlanks(&r);
        if (AtEnd(r)) return false;
        char c = r.text[r.at++];
        if (c == '}') break;
        if (c != ',') return false;
    }
    SkipBlanks(&r);
    return AtEnd(r);
}

// The same for a JSON text that is one array: visit(reader) at each element.
template <typename Visit>
bool WalkArray(const char* text, size_t length, Visit visit)
{
    if (!text) return false;
    JsonReader r{text, length, 0};
    SkipBlanks(&r);
    if (AtEnd(r) || r.text[r.at] != '[') return false;
    ++r.at;
    SkipBlanks(&r);
    bool empty = !AtEnd(r) && r.text[r.at] == ']';
    if (empty) ++r.at;
    while (!empty) {
        SkipBlanks(&r);
        if (AtEnd(r) || !visit(&r)) return false;
        SkipBlanks(&r);
        if (AtEnd(r)) return false;
        char c = r.text[r.at++];
        if (c == ']') break;
        if (c != ',') return false;
    }
    SkipBlanks(&r);
    return AtEnd(r);
}

enum FoundKind { FOUND_NONE, FOUND_STRING, FOUND_NUMBER, FOUND_OTHER };

// Walks the whole object; the last member named key is described in
// *kind with its string or number.
bool FindMember(const char* text, size_t length, const char* key, FoundKind* kind, std::string* string,
                long long* number, std::string* raw = nullptr)
{
    *kind = FOUND_NONE;
    return WalkObject(text, length, [&](const std::string& name, JsonReader* r) {
        // Every member is visited, even after a match, so the whole text is checked. For the
        // wanted name a string or number is read into the out parameters; any other value is
        // skipped and marked FOUND_OTHER, with its exact text copied when raw is given.
        bool wanted = name == key;
        char first = r->text[r->at];
        if (wanted && first == '"') {
            if (!ReadString(r, string)) return false;
            *kind = FOUND_STRING;
        } else if (wanted && (first == '-' || (first >= '0' && first <= '9'))) {
            if (!ReadNumber(r, number)) return false;
            *kind = FOUND_NUMBER;
        } else {
            size_t from = r->at;
            if (!SkipValue(r, 1)) return false;
            if (wanted) *kind = FOUND_OTHER;
            if (wanted && raw) raw->assign(text + from, r->at - from);
        }
        return true;
    });
}

}  // namespace

// MALFORMED when the text is not one valid object; MISSING when the key is absent or its value is
// not a string.
int JsonObjectString(const char* text, size_t length, const char* key, std::string* value)
{
    FoundKind kind;
    std::string found;
    long long number = 0;
    if (!FindMember(text, length, key, &kind, &found, &number)) return JSON_MALFORMED;
    if (kind != FOUND_STRING) return JSON_MISSING;
    if (value) value->swap(found);
    return JSON_FOUND;
}

// Takes a number (its whole part, saturated) or a string of 1 to 18 digits, e.g. "3600" as a
// string gives 3600. Eighteen digits keep the value below 10^18, so the loop cannot overflow; "-5"
// or "1.5" as strings give MISSING.
int JsonObjectInteger(const char* text, size_t length, const char* key, long long* value)
{
    FoundKind kind;
    std::string found;
    long long number = 0;
    if (!FindMember(text, length, key, &kind, &found, &number)) return JSON_MALFORMED;
    if (kind == FOUND_STRING) {
        if (found.empty() || found.size() > 18) return JSON_MISSING;
        number = 0;
        for (char c : found) {
            if (c < '0' || c > '9') return JSON_MISSING;
            number = number * 10 + (c - '0');
        }
    } else if (kind != FOUND_NUMBER) {
        return JSON_MISSING;
    }
    if (value) *value = number;
    return JSON_FOUND;
}

// Only values that are neither string nor number (object, array, true, false, null) are returned,
// as their exact text, e.g. key a in {"a":[1, 2]} gives "[1, 2]".
int JsonObjectRaw(const char* text, size_t length, const char* key, std::string* raw)
{
    FoundKind kind;
    std::string found, member;
    long long number = 0;
    if (!FindMember(text, length, key, &kind, &found, &number, &member)) return JSON_MALFORMED;
    if (kind != FOUND_OTHER) return JSON_MISSING;
    if (raw) raw->swap(member);
    return JSON_FOUND;
}

// Elements that are not strings are checked and skipped, e.g. ["a",1,"b"] gives a and b.
int JsonArrayStrings(const char* text, size_t length, std::vector<std::string>* values)
{
    values->clear();
    bool whole = WalkArray(text, length, [&](JsonReader* r) {
        if (r->text[r->at] != '"') return SkipValue(r, 1);
        std::string value;
        if (!ReadString(r, &value)) return false;
        values->push_back(value);
        return true;
    });
    return whole ? JSON_FOUND : JSON_MALFORMED;
}

// Names come in document order, with duplicates kept.
int JsonObjectKeys(const char* text, size_t length, std::vector<std::string>* keys)
{
    keys->clear();
    bool whole = WalkObject(text, length, [&](const std::string& name, JsonReader* r) {
        if (!SkipValue(r, 1)) return false;
        keys->push_back(name);
        return true;
    });
    return whole ? JSON_FOUND : JSON_MALFORMED;
}

// Each element's exact text, without the blanks around it, e.g. [ 1 , {"x":2} ] gives "1" and
// {"x":2}.
int JsonArrayElements(const char* text, size_t length, std::vector<std::string>* elements)
{
    elements->clear();
    bool whole = WalkArray(text, length, [&](JsonReader* r) {
        size_t from = r->at;
        if (!SkipValue(r, 1)) return false;
        elements->emplace_back(text + from, r->at - from);
        return true;
    });
    return whole ? JSON_FOUND : JSON_MALFORMED;
}
