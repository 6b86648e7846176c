// Parser of the [FONT] descriptions.
#include "wizard/font_spec.h"

#include <cstring>
#include <strings.h>

namespace {

// One row of a name-to-number table. LookUp returns the first row whose name matches.
struct NamedValue {
    const char* name;
    int value;
};

// Several names share one value, such as ULTRALIGHT and EXTRALIGHT, so either spelling works.
const NamedValue kWeights[] = {
    {"DONTCARE", 0},   {"THIN", 100},     {"EXTRALIGHT", 200}, {"LIGHT", 300},
    {"NORMAL", 400},   {"MEDIUM", 500},   {"SEMIBOLD", 600},   {"BOLD", 700},
    {"EXTRABOLD", 800}, {"HEAVY", 900},   {"ULTRALIGHT", 200}, {"REGULAR", 400},
    {"DEMIBOLD", 600}, {"ULTRABOLD", 800}, {"BLACK", 900},
};

const NamedValue kCharSets[] = {
    {"DEFAULT", 1},      {"ANSI", 0},       {"SYMBOL", 2},    {"SHIFTJIS", 128},
    {"HANGEUL", 129},    {"GB2312", 134},   {"CHINESEBIG5", 136}, {"OEM", 255},
    {"JOHAB", 130},      {"HEBREW", 177},   {"ARABIC", 178},  {"GREEK", 161},
    {"TURKISH", 162},    {"VIETNAMESE", 163}, {"THAI", 222},  {"EASTEUROPE", 238},
    {"RUSSIAN", 204},    {"MAC", 77},       {"BALTIC", 186},
};

const NamedValue kPitches[] = {{"DEFAULT", 0}, {"FIXED", 1}, {"VARIABLE", 2}};

const NamedValue kFamilies[] = {
    {"DECORATIVE", 80}, {"DONTCARE", 0}, {"MODERN", 48},
    {"ROMAN", 16},      {"SCRIPT", 64},  {"SWISS", 32},
};

// Names are compared without case; blanks around a field do not count.
template <size_t N>
bool LookUp(const NamedValue (&table)[N], const char* field, int* value)
{
    // A linear scan. On no match, *value is left untouched, and the caller keeps its default.
    for (const NamedValue& row : table) {
        if (strcasecmp(row.name, field) == 0) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

// Leading decimal number with an optional sign, saturated at 100000 (far
// beyond any font size) so that no digit string can overflow.
long LeadingNumber(const char* field, bool* hasDigits)
{
    // Reads at most one sign and stops at the first non-digit. "12px" gives 12 with hasDigits set,
    // while "-" or "" gives 0 with hasDigits false.
    const char* p = field;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long value = 0;
    *hasDigits = false;
    while (*p >= '0' && *p <= '9') {
        *hasDigits = true;
        value = value * 10 + (*p - '0');
        // Example: "9999999" stops growing at 100000, and "-9999999" returns -100000.
        if (value > 100000) value = 100000;
        ++p;
    }
    return negative ? -value : value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

FontSpec DefaultFontSpec()
{
    FontSpec spec;
    // Zeroing leaves italic, spareFlag and pointUnits off, and faceName empty, unless a
    // description sets them.
    memset(&spec, 0, sizeof spec);
    spec.width = 8;
    spec.height = 16;
    spec.weight = 400;
    spec.charSet = 1;
    spec.pitch = 0;
    spec.family = 16;
    return spec;
}

// Fields are read in a fixed order: width, height, weight, character set, pitch, family, italic,
// spare flag, then an optional DIALOG, then the face name. A null text gives the defaults.
FontSpec ParseFontDescription(const char* text)
{
    FontSpec spec = DefaultFontSpec();
    if (!text) return spec;
    // Fields are cut into a local copy one at a time; a field longer than any
    // meaningful value only ever matters as a face name, which then does not fit.
    char field[128];
    int index = 0;
    const char* p = text;
    for (;;) {
        while (*p == ',') ++p;
        if (!*p) break;
        const char* end = strchr(p, ',');
        size_t length = end ? size_t(end - p) : strlen(p);
        const char* start = p;
        p += length;
        while (length && IsBlank(*start)) ++start, --length;
        while (length && IsBlank(start[length - 1])) --length;
        bool fits = length < sizeof field;
        if (fits) {
            memcpy(field, start, length);
            field[length] = '\0';
        } else {
            // A field too long for the buffer becomes empty. Width or height then becomes 0,
            // lookups fail and keep their defaults, and no face name is copied.
            field[0] = '\0';
        }
        bool digits = false;
        int value = 0;
        switch (index) {
        // Width and height take the leading number even without digits, so "abc" sets 0.
        case 0: spec.width = int(LeadingNumber(field, &digits)); break;
        case 1: spec.height = int(LeadingNumber(field, &digits)); break;
        case 2: {
            long weight = LeadingNumber(field, &digits);
            // A positive number is clamped to 1000, so "1500" gives 1000. Zero or a negative
            // number falls through to the name lookup, which fails and keeps 400. "BOLD" gives
            // 700.
            if (weight > 0)
                spec.weight = int(weight > 1000 ? 1000 : weight);
            else if (LookUp(kWeights, field, &value))
                spec.weight = value;
            break;
        }
        case 3: if (LookUp(kCharSets, field, &value)) spec.charSet = (unsigned char)value; break;
        case 4: if (LookUp(kPitches, field, &value)) spec.pitch = (unsigned char)value; break;
        case 5: if (LookUp(kFamilies, field, &value)) spec.family = (unsigned char)value; break;
        // Only "TRUE", in any case, turns the flag on. Any other text turns it off.
        case 6: spec.italic = strcasecmp(field, "TRUE") == 0; break;
        case 7: spec.spareFlag = strcasecmp(field, "TRUE") == 0; break;
        case 8:
            // DIALOG sets point units and leaves the face name to the next field. Any other ninth
            // field is taken as the face name itself.
            if (strcasecmp(field, "DIALOG") == 0) {
                spec.pointUnits = 1;
                break;
            }
            ++index;  // the ninth field is the face name itself
            [[fallthrough]];
        case 9:
            // The name is copied with its terminator only when it fits. Otherwise the face name
            // stays empty.
            if (fits && length < sizeof spec.faceName) memcpy(spec.faceName, field, length + 1);
            break;
        default: break;
        }
        // Parsing stops after the face name, and any later fields are ignored.
        if (index >= 9) break;
        ++index;
    }
    return spec;
}
