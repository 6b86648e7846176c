// File-name tests: what a scan file name may be, and its base name.
#include "common/core/path.h"
#include <cstring>

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Windows opens a device for these names, with any extension and trailing
// blanks: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$.
bool IsDeviceName(const char* start, size_t length)
{
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '.')) --length;
    char name[8];
    if (length == 0 || length >= sizeof name) return false;
    for (size_t i = 0; i < length; ++i) name[i] = UpperAscii(start[i]);
    name[length] = 0;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (strcmp(name, device) == 0) return true;
    return length == 4 && (memcmp(name, "COM", 3) == 0 || memcmp(name, "LPT", 3) == 0) && name[3] >= '1' &&
           name[3] <= '9';
}

}  // namespace

bool IsPlainFileName(const char* name, const LeadByteTable& leadBytes)
{
    if (!name) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    // No device in place of a file, neither as the name itself nor as the
    // base name that other files are named after.
    if (IsDeviceName(name, strcspn(name, "."))) return false;
    const char* base = name + strspn(name, ".");
    if (IsDeviceName(base, strcspn(base, "."))) return false;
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
