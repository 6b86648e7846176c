// Paths as ANSI code page byte strings of at most PATH_SIZE - 1 characters.
#pragma once
#include <cstddef>
#include "common/core/lead_bytes.h"

// Bytes of every path buffer, the NUL included: paths hold at most 259
// characters.
const int PATH_SIZE = 260;

// Appends name to the path in a buffer of capacity bytes with exactly one
// backslash between them: one is added unless the path already ends with a
// backslash character (a final 0x5C that is the second byte of a double-byte
// character does not count), and a single leading backslash of name is
// skipped. Returns the new length, or -1 with the path unchanged when the
// length of the path plus the length of name exceeds capacity - 2.
int AppendPath(char* path, size_t capacity, const char* name, const LeadByteTable& leadBytes);

// Writes "folder\name" into output (size bytes), always with one backslash
// in between, as the mailer names its folders and files. False, with an
// empty output, when the result would not fit: a cut path must never name
// some other file.
bool JoinPath(char* output, size_t size, const char* folder, const char* name);

// True when name is a file name that stays inside its folder: not "." or
// "..", no reserved device name (NUL, CON, COM1, ... with or without an
// extension), and no backslash, slash or colon among its characters (the
// second byte of a double-byte character is no separator).
bool IsPlainFileName(const char* name, const LeadByteTable& leadBytes);

// The base name of a file name: the first piece split at "." after any
// leading dots ("..scan.tif" gives "scan"). False, with an empty output
// (when size allows), when it would not fit size bytes.
bool MakeBaseName(const char* fileName, char* output, size_t size);
