// Paths read from the uninstall list, as bytes of the ANSI code page. The
// list is a plain INI file: whoever can write it decides what the
// uninstaller deletes, so every path is checked before it is used, and
// paths are walked as characters (a second byte 0x5C of a double-byte
// character is no backslash).
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "common/core/lead_bytes.h"

enum ListPathCheck {
    LIST_PATH_OK = 0,
    LIST_PATH_EMPTY,
    LIST_PATH_TOO_LONG,       // over 259 characters
    LIST_PATH_NETWORK,        // \\server\share, \\?\..., \\.\...
    LIST_PATH_RELATIVE,       // no drive letter with a backslash after it
    LIST_PATH_DRIVE_ROOT,     // a drive and nothing else
    LIST_PATH_DOT_COMPONENT,  // ".", ".." or a name of dots and blanks only
    LIST_PATH_COLON,          // a colon after the drive's (streams, devices)
};

// Whether a list record is a full local path that may be deleted or
// removed: a drive letter, a colon, a backslash (or slash) and at least one
// named component, none of them made of dots and blanks only, no further
// colon.
ListPathCheck CheckListPath(const char* path, const LeadByteTable& leadBytes);

// A short English reason for a refusal (for the log).
const char* ListPathCheckText(ListPathCheck check);

// The folder chain of an installation folder: split at backslashes
// (several in a row count as one); the first component (the drive) starts
// the chain and is not added; each further component extends the chain,
// and a copy of it is appended to `folders` unless it is there already.
// "C:\A\B" adds "C:\A" and then "C:\A\B".
void AppendFolderChain(const char* path, const LeadByteTable& leadBytes,
                       std::vector<std::string>* folders);

// Removes one folder; returns whether it went. Injected so that tests see
// the order of the attempts.
typedef bool (*FolderRemover)(const std::string& folder, void* context);

// Removes the folder and then, from the deepest up, each parent folder
// (the path cut at each backslash from the end) except the first
// component, usually the drive. Only empty folders go, so the walk stops
// having an effect at the first parent that still holds something.
void RemoveFolderChainUp(const char* path, const LeadByteTable& leadBytes,
                         FolderRemover remove, void* context);

// The file section's folder list section: its first four characters
// replaced by "Path" ("Files_Deliv" gives "Paths_Deliv").
std::string FolderListSection(const char* fileSection);

// "FILE%02d", "PATH%02d", "REGPATH%02d", "Folder%02d": numbered key names.
std::string NumberedKey(const char* stem, int number);
