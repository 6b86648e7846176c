// Names of a run's files.
#include "run_files.h"

#include <cstdio>
#include <cstring>

namespace {

// Indexed by RecipientFileKind, so the order must match the enum; all four prefixes are 22 bytes
// long, which ParseRecipientFileName relies on when it measures only the first.
const char* const kRecipientPrefixes[] = {
    "TOLVEX_DESTADDR_INFO1_",
    "TOLVEX_DESTADDR_INFO2_",
    "TOLVEX_DESTNAME_INFO1_",
    "TOLVEX_DESTNAME_INFO2_",
};

// snprintf gives a negative count on error and a count of size or more when it truncated; both are
// rejected.
bool Fits(int length, size_t size) { return length >= 0 && size_t(length) < size; }

// The value of a hexadecimal digit of either case, or -1. Windows compares
// names without regard to case, and so do we.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Upper-cases ASCII letters only and reads exactly length bytes of both strings, so each caller
// must ensure both have that many.
bool SameLetters(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool JoinRunPath(char* out, size_t size, const char* folder, const char* name)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!folder || !folder[0] || !name || !name[0]) return false;
    // For example "C:\work" and "a.tmp" give "C:\work\a.tmp", 13 characters, which needs a size of
    // at least 14.
    int length = snprintf(out, size, "%s\\%s", folder, name);
    if (!Fits(length, size)) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool FormatJobFilePath(char* out, size_t size, const char* spoolDir, const char* jobBaseName)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!spoolDir || !spoolDir[0] || !jobBaseName || !jobBaseName[0]) return false;
    int length = snprintf(out, size, "%s\\%s.dat", spoolDir, jobBaseName);
    if (!Fits(length, size)) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool FormatRecipientFilePath(char* out, size_t size, const char* workDir, RecipientFileKind kind,
                             unsigned counter, uint32_t processId, uint32_t random)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    // The range check keeps kind a valid index into kRecipientPrefixes.
    if (!workDir || !workDir[0] || kind < DEST_ADDR_SET1 || kind > DEST_NAME_SET2) return false;
    // The counter is masked to one byte so that %02x always gives two digits: 0x1A3 becomes "a3",
    // and process id 1234 becomes "000004d2".
    int length = snprintf(out, size, "%s\\%s%02x_%08lx_%08lx.tmp", workDir, kRecipientPrefixes[kind],
                          counter & 0xFFu, (unsigned long)processId, (unsigned long)random);
    if (!Fits(length, size)) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool ParseRecipientFileName(const char* name, uint32_t* processId)
{
    if (!name) return false;
    const size_t prefixLength = strlen(kRecipientPrefixes[0]);
    // prefix, "cc", "_", 8 hex digits, then "_" and 8 more (the random
    // part) or not, ".tmp"
    size_t length = strlen(name);
    // With the 22-byte prefix, a name is 46 bytes with the random part and 37 without; any other
    // length is rejected.
    bool withRandom = length == prefixLength + 2 + 1 + 8 + 1 + 8 + 4;
    if (!withRandom && length != prefixLength + 2 + 1 + 8 + 4) return false;
    bool known = false;
    for (const char* prefix : kRecipientPrefixes)
        if (SameLetters(name, prefix, prefixLength)) known = true;
    if (!known) return false;
    const char* p = name + prefixLength;
    // The two counter digits are only checked, not kept.
    if (HexDigit(p[0]) < 0 || HexDigit(p[1]) < 0 || p[2] != '_') return false;
    p += 3;
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        int digit = HexDigit(p[i]);
        if (digit < 0) return false;
        // Eight hex digits fill exactly 32 bits, so value cannot overflow.
        value = value * 16 + uint32_t(digit);
    }
    p += 8;
    if (withRandom) {
        if (*p != '_') return false;
        for (int i = 1; i <= 8; ++i)
            if (HexDigit(p[i]) < 0) return false;
        p += 9;
    }
    if (!SameLetters(p, ".tmp", 4)) return false;
    *processId = value;
    return true;
}
