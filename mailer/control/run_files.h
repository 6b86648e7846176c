// Names of the files one run works with: the job file and the scan in the
// spool folder, and the four recipient files in the work folder. Every
// name lies inside its folder: a folder that is not known (no InstallPath)
// gives an empty name, never a name at the root of the current drive.
#pragma once
#include <cstddef>
#include <cstdint>

enum RecipientFileKind {
    DEST_ADDR_SET1 = 0,
    DEST_ADDR_SET2 = 1,
    DEST_NAME_SET1 = 2,
    DEST_NAME_SET2 = 3,
};

// "folder\name"; empty (false) when folder or name is empty or the path
// would not fit size bytes.
bool JoinRunPath(char* out, size_t size, const char* folder, const char* name);

// "spool\base.dat"; empty (false) as JoinRunPath, and for an empty base name.
bool FormatJobFilePath(char* out, size_t size, const char* spoolDir, const char* jobBaseName);

// "work\TOLVEX_DESTADDR_INFO1_cc_pppppppp_rrrrrrrr.tmp" and its siblings:
// the run counter as two, the process id and a random part as eight
// lower-case hex digits each. The counter alone does not keep two runs apart
// (two runs that start together can read the same counter); the process id
// also tells, later, whether the run that owns a file still exists; the
// random part (from the system's generator) keeps anyone who may write in
// the work folder from placing something at the name before the run makes
// the file (which it does with CREATE_NEW, taking a new random part when the
// name is taken).
bool FormatRecipientFilePath(char* out, size_t size, const char* workDir, RecipientFileKind kind,
                             unsigned counter, uint32_t processId, uint32_t random = 0);

// The pattern that lists every run's recipient files in a folder listing.
#define RECIPIENT_FILE_PATTERN "TOLVEX_DEST*_INFO?_*.tmp"

// True when name (a plain file name) is a recipient file of some run, with
// the process id of that run in *processId; names without the random part
// (from earlier versions) count too.
bool ParseRecipientFileName(const char* name, uint32_t* processId);
