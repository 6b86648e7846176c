// Where a file in a folder that other accounts may write really is, compared
// with where it is meant to be. A user who may create entries in such a
// folder can put a link there (a symbolic link, a second name of another
// file, a junction in place of the folder); the programs then check the open
// handle's final path against the folder they meant, which these functions
// compare as texts.
#pragma once
#include <cstddef>
#include "common/core/lead_bytes.h"
#include "common/core/path.h"

// A folder the programs open files in: the path they name it by, and the
// path where it must really be: the final path of its trusted base (the
// installation folder, the common documents folder), followed by the rest
// of the path as named, never resolved through itself.
struct CheckedFolder {
    char path[PATH_SIZE];        // as named: base\rest
    char meant[PATH_SIZE];       // final path of base, then \rest
    size_t trustedLength;        // bytes of path that name the trusted base
};

// Fills folder from base (as named), the base's final path (its own name
// where no final path can be had) and rest (one or more names joined by
// backslashes; empty for the base itself). False, with an empty folder,
// when a part is empty or a path would not fit. A final backslash of base
// or baseFinal ("C:\\") is not doubled.
bool BuildCheckedFolder(const char* base, const char* baseFinal, const char* rest, const LeadByteTable& leadBytes,
                        CheckedFolder* folder);

// The path a final path names, without the "\\?\" the system puts in front:
// "\\?\C:\x" gives "C:\x", "\\?\UNC\host\share\x" gives "\\host\share\x", a
// path without it stays as it is. False, with an empty output, when it
// would not fit size bytes.
bool StripFinalPathPrefix(const char* finalPath, char* out, size_t size);

// True when the two paths name the same entry: equal byte for byte except
// that ASCII letters compare without regard to case (Windows' own rule for
// file names; other characters must match exactly). The second byte of a
// double-byte character is never folded.
bool SamePathIgnoringCase(const char* a, const char* b, const LeadByteTable& leadBytes);

// The name of the entry path names directly inside folder: path must be
// folder, one backslash and a plain name (IsPlainFileName). Null otherwise.
const char* EntryNameIn(const char* path, const char* folder, const LeadByteTable& leadBytes);

// True when finalPath (already stripped) is meant\name for the folder's
// meant path, compared as SamePathIgnoringCase; with an empty name, when it
// is the folder itself (a final backslash does not count).
bool IsWhereMeant(const char* finalPath, const CheckedFolder& folder, const char* name,
                  const LeadByteTable& leadBytes);
