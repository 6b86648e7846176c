// File-name tests: what a scan file name may be, and its base name.
#include "common/core/path.h"
#include <cstring>

bool IsPlainFileName(const char* name, const LeadByteTable& leadBytes)
{
    if (!name) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; p = NextChar(leadBytes, p)) {
        if (CharLength(leadBytes, p) == 2) continue;   // a trail byte 0x5C is no separator
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    }
    return true;
}

bool MakeBaseName(const char* fileName, char* output, size_t size)
{
    const char* start = fileName ? fileName : "";
    while (*start == '.') ++start;
    size_t length = strcspn(start, ".");
    if (length + 1 > size) {
        if (size) output[0] = 0;
        return false;
    }
    memcpy(output, start, length);
    output[length] = 0;
    return true;
}
