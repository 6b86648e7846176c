// Case folding for mail domains and switches: ASCII letters only, so that
// bytes of double-byte characters are compared as they are.
#include "common/core/text.h"

char AsciiToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool AsciiEqualNoCase(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
    return true;
}
