// Comparing where a file really is with where it is meant to be.
#include "common/core/checked_path.h"

#include <cstdio>
#include <cstring>

namespace {

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Needs a size of at least 1. A text that is too long leaves out empty and returns false.
bool CopyInto(char* out, size_t size, const char* text)
{
    size_t length = strlen(text);
    if (length >= size) {
        out[0] = 0;
        return false;
    }
    memcpy(out, text, length + 1);
    return true;
}

// A copy without a final backslash ("C:\" gives "C:"), so that joining a
// name never doubles it.
bool CopyWithoutFinalBackslash(char* out, size_t size, const char* text, const LeadByteTable& leadBytes)
{
    if (!CopyInto(out, size, text)) return false;
    if (EndsWithBackslash(leadBytes, out)) out[strlen(out) - 1] = 0;
    return true;
}

}  // namespace

bool BuildCheckedFolder(const char* base, const char* baseFinal, const char* rest, const LeadByteTable& leadBytes,
                        CheckedFolder* folder)
{
    // Zeroed first, so every early false leaves the folder empty.
    memset(folder, 0, sizeof *folder);
    if (!base || !base[0] || !baseFinal || !baseFinal[0] || !rest) return false;
    char baseName[PATH_SIZE], baseMeant[PATH_SIZE];
    bool fits;
    // With a rest, both bases lose a final backslash before the join, so "C:\" and "a" give
    // "C:\a". Without a rest, the bases are copied as given, and IsWhereMeant strips the backslash
    // when it compares.
    if (rest[0]) {
        fits = CopyWithoutFinalBackslash(baseName, sizeof baseName, base, leadBytes) &&
               CopyWithoutFinalBackslash(baseMeant, sizeof baseMeant, baseFinal, leadBytes) &&
               JoinPath(folder->path, sizeof folder->path, baseName, rest) &&
               JoinPath(folder->meant, sizeof folder->meant, baseMeant, rest);
    } else {
        fits = CopyInto(folder->path, sizeof folder->path, base) &&
               CopyInto(folder->meant, sizeof folder->meant, baseFinal);
    }
    if (!fits) {
        memset(folder, 0, sizeof *folder);
        return false;
    }
    // Counted from base as given, final backslash included: 3 for "C:\".
    folder->trustedLength = strlen(base);
    return true;
}

bool StripFinalPathPrefix(const char* finalPath, char* out, size_t size)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!finalPath) return false;
    // The UNC form must be tested before the shorter "\\?\" prefix that it starts with; otherwise
    // "UNC\host\..." would be left behind.
    if (strncmp(finalPath, "\\\\?\\UNC\\", 8) == 0) {
        int n = snprintf(out, size, "\\\\%s", finalPath + 8);
        if (n < 0 || size_t(n) >= size) {
            out[0] = 0;
            return false;
        }
        return true;
    }
    if (strncmp(finalPath, "\\\\?\\", 4) == 0) return CopyInto(out, size, finalPath + 4);
    return CopyInto(out, size, finalPath);
}

bool SamePathIgnoringCase(const char* a, const char* b, const LeadByteTable& leadBytes)
{
    if (!a || !b) return false;
    while (*a && *b) {
        // Both texts are walked in step. A character that is two bytes in one text and one byte in
        // the other makes them differ.
        size_t length = CharLength(leadBytes, a);
        if (CharLength(leadBytes, b) != length) return false;
        if (length == 2) {
            if (a[0] != b[0] || a[1] != b[1]) return false;
        } else if (FoldAscii(*a) != FoldAscii(*b)) {
            return false;
        }
        a += length;
        b += length;
    }
    return *a == 0 && *b == 0;
}

const char* EntryNameIn(const char* path, const char* folder, const LeadByteTable& leadBytes)
{
    if (!path || !folder || !folder[0]) return nullptr;
    size_t folderLength = strlen(folder);
    // "C:\ab\x" starts with the folder "C:\a", but it is refused here because the byte after that
    // prefix is no backslash.
    if (strncmp(path, folder, folderLength) != 0 || path[folderLength] != '\\') return nullptr;
    // The folder's last character must be a whole one: a trail byte 0x5C
    // right before would make this "backslash" part of a character.
    const char* p = path;
    while (size_t(p - path) < folderLength) p = NextChar(leadBytes, p);
    // The walk overshoots by one when the folder's last byte is a lead byte whose trail is the
    // 0x5C that follows it.
    if (size_t(p - path) != folderLength) return nullptr;
    const char* name = path + folderLength + 1;
    // IsPlainFileName refuses further separators, so an entry inside a subfolder is not taken as
    // directly inside the folder.
    return name[0] && IsPlainFileName(name, leadBytes) ? name : nullptr;
}

bool IsWhereMeant(const char* finalPath, const CheckedFolder& folder, const char* name,
                  const LeadByteTable& leadBytes)
{
    if (!finalPath || !name || !folder.meant[0]) return false;
    // Both sides lose a final backslash first, so a found "C:\" equals a meant "C:".
    if (!name[0]) {
        char found[PATH_SIZE], meant[PATH_SIZE];
        return CopyWithoutFinalBackslash(found, sizeof found, finalPath, leadBytes) &&
               CopyWithoutFinalBackslash(meant, sizeof meant, folder.meant, leadBytes) &&
               SamePathIgnoringCase(found, meant, leadBytes);
    }
    char meant[PATH_SIZE];
    // A joined path that would not fit counts as not where meant.
    if (!JoinPath(meant, sizeof meant, folder.meant, name)) return false;
    return SamePathIgnoringCase(finalPath, meant, leadBytes);
}
