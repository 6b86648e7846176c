// Byte-level rules of an upgrade in place: the program group an earlier
// installation chose, read back from the folders its uninstall list
// records, and the digest that tells whether the site changed a file since
// setup put it there.
#pragma once
#include <cstddef>
#include <cstdint>

// The group of a recorded shortcut folder: folder must be programs, a
// backslash, the group and (when subFolder is not empty) a backslash and
// subFolder. The group is copied into group (size bytes) when it is not
// empty, holds no backslash byte and fits. Returns 1, or 0 (group empty)
// when the folder is no such path.
int GroupOfShortcutFolder(const char* folder, const char* programs, const char* subFolder, char* group,
                          size_t size);

// A 64-bit FNV-1a digest over bytes, to be continued over the next piece:
// start with CONTENT_DIGEST_START.
const uint64_t CONTENT_DIGEST_START = 0xcbf29ce484222325ull;
uint64_t ContinueContentDigest(uint64_t digest, const void* bytes, size_t size);
// The digest as 16 lowercase hexadecimal digits and a terminator (17 bytes).
void FormatContentDigest(uint64_t digest, char text[17]);
