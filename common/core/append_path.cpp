// AppendPath: the path join of setup and the uninstaller, which must never
// double or drop a separator and never overrun the caller's buffer.
#include "common/core/path.h"
#include <cstring>

int AppendPath(char* path, size_t capacity, const char* name, const LeadByteTable& leadBytes)
{
    if (!path || !name) return -1;
    size_t pathLength = strlen(path);
    size_t nameLength = strlen(name);
    // The whole name is counted, with or without its leading backslash and
    // whether or not a separator is added: the limit is on the two parts.
    if (pathLength + nameLength + 2 > capacity) return -1;

    if (!EndsWithBackslash(leadBytes, path)) path[pathLength++] = '\\';
    if (name[0] == '\\') ++name;
    size_t rest = strlen(name);
    memcpy(path + pathLength, name, rest + 1);
    return static_cast<int>(pathLength + rest);
}
