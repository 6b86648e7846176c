// JoinPath: "folder\name" with its overflow check in one place.
#include "common/core/path.h"
#include <cstring>

bool JoinPath(char* output, size_t size, const char* folder, const char* name)
{
    if (!output || size == 0) return false;
    if (!folder) folder = "";
    if (!name) name = "";
    size_t folderLength = strlen(folder);
    size_t nameLength = strlen(name);
    // "C:\a" and "b" need 4 + 1 + 1 + 1 = 7 bytes, the last one for the NUL.
    if (folderLength + 1 + nameLength + 1 > size) {
        output[0] = 0;
        return false;
    }
    // memmove lets output be the folder's own buffer. One backslash is always put in, so callers
    // strip a final one first.
    memmove(output, folder, folderLength);
    output[folderLength] = '\\';
    memcpy(output + folderLength + 1, name, nameLength + 1);
    return true;
}
