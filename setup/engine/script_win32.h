// The setup script and the system folders it refers to: path macros, shell
// folders, the operating-system code, file entries, numbered key lists and
// folder chains.
#pragma once
#include <windows.h>

#include "common/win32/ini_win32.h"

#include "engine/script.h"

// Expands the path macros of text (@SYSTEMDIR, @WINDOWSDIR, @LANGDIR,
// @STARTUPDIR, and @SHL_COMDOC at the start) with the language folder's
// bare name and the Startup and documents folders of all users or of the
// current user. Returns the length, or -1
// (expanded empty) when the result would not fit size bytes: the caller
// skips the entry.
int ExpandPathMacros(const char* text, const char* languageDir, int allUsers, char* expanded, int size);

// Creates every folder along path from its first separator on (C:\A, then
// C:\A\B), with default security; existing folders and failures are passed
// over. The second byte of a double-byte character is no separator.
void CreateFolderChain(const char* path);

// The machine's Program Files folder ("ProgramFilesDir"); "C:\Program Files"
// when the registry does not name one that fits.
void GetProgramFilesDir(char* folder, int size);
// A shell folder from the Explorer "Shell Folders" key: the machine's
// `commonValue` for all users on the NT family, otherwise the current
// user's `userValue`. Returns its length; 0 with an empty folder when it
// cannot be read.
int GetShellFolder(const char* userValue, const char* commonValue, int allUsers, char* folder, int size);
// Writes one string value (its stored length counts the terminating zero),
// creating the key when needed. Returns 1 or 0.
int WriteRegString(HKEY root, const char* keyPath, const char* name, const char* value);

// The system: 0 unknown, 95, 98, 99 (Me), 100 (NT 4.0), 200 (Windows 2000),
// 201 (any other NT version).
int GetOsCode();

// The section's "SectionFiles" when it is not 0, otherwise the number of
// consecutive non-empty "file%03d" keys from 000 (at most 999).
int CountFileEntries(const char* scriptPath, const char* section);

// Resolves a file entry against the two default folders, expanding macros
// with languageDir and allUsers. Returns 1, or 0 when the entry is to be skipped (empty, too
// long, or a path that would not fit).
int ResolveFileEntry(const char* entry, const char* sourceRoot, const char* destinationRoot, const char* languageDir,
                     int allUsers, ResolvedFileEntry* resolved);

// The index of the first "keyFormat" key (formatted with 0, 1, 2, ...) of
// the INI file's section whose value equals value byte for byte; -1 when
// the first missing or empty key comes first.
int FindListedValue(const char* value, const char* iniPath, const char* section, const char* keyFormat);

