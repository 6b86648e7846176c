// The upgrade's byte-level rules (see the header).
#include "engine/upgrade_rules.h"

#include <cstring>

// Reads the program group back out of a recorded shortcut folder, and computes a 64-bit FNV-1a
// digest that can be continued over successive buffers and printed as hexadecimal. Both work on
// raw bytes, with no case folding.
int GroupOfShortcutFolder(const char* folder, const char* programs, const char* subFolder, char* group,
                          size_t size)
{
    if (size) group[0] = '\0';
    if (!folder || !programs || !programs[0] || !group || size == 0) return 0;
    size_t programsLength = strlen(programs);
    // Case-sensitive: programs "C:\P", folder "C:\P\Grp\Sub", subFolder "Sub" gives start
    // "Grp\Sub" and length 7; the tail matches, a backslash precedes it, and length becomes 3,
    // giving "Grp".
    if (strncmp(folder, programs, programsLength) != 0 || folder[programsLength] != '\\') return 0;
    const char* start = folder + programsLength + 1;
    size_t length = strlen(start);
    size_t subLength = subFolder ? strlen(subFolder) : 0;
    if (subLength) {
        // At least one group byte and the separator must precede subFolder.
        if (length < subLength + 2 || strcmp(start + length - subLength, subFolder) != 0 ||
            start[length - subLength - 1] != '\\')
            return 0;
        length -= subLength + 1;
    }
    if (length == 0 || length >= size || memchr(start, '\\', length)) return 0;
    memcpy(group, start, length);
    group[length] = '\0';
    return 1;
}

uint64_t ContinueContentDigest(uint64_t digest, const void* bytes, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        digest ^= p[i];
        digest *= 0x100000001b3ull;
    }
    return digest;
}

void FormatContentDigest(uint64_t digest, char text[17])
{
    static const char kDigits[] = "0123456789abcdef";
    // Filled from the end, so the most significant nibble comes first.
    for (int i = 15; i >= 0; --i) {
        text[i] = kDigits[digest & 0xF];
        digest >>= 4;
    }
    text[16] = '\0';
}
