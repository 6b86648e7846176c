// The one bounded copy into a fixed text buffer, and the length of a text
// kept in a fixed field.
#include "common/core/text.h"
#include <cstring>

size_t CopyText(char* destination, size_t size, const char* text)
{
    if (!destination || size == 0) return 0;
    size_t n = 0;
    if (text)
        for (; n + 1 < size && text[n]; ++n) destination[n] = text[n];
    destination[n] = 0;
    return n;
}

size_t FieldLength(const char* field, size_t size)
{
    const void* end = memchr(field, 0, size);
    return end ? size_t(static_cast<const char*>(end) - field) : size;
}
