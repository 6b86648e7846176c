// Decimal numbers as atoi reads them, without its undefined overflow: the
// command line's notice number and the address books' number fields.
#include "common/core/text.h"
#include <climits>
#include <cstring>

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int32_t ParseDecimal(const char* text, const char* end)
{
    if (!text || !end) return 0;
    const char* p = text;
    while (p < end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 1LL + INT32_MAX) value = 1LL + INT32_MAX;   // saturate, never overflow
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t ParseDecimalText(const char* text)
{
    if (!text) return 0;
    return ParseDecimal(text, text + strlen(text));
}
