// The setup script's byte-level rules: path macros, file and shortcut
// entries, numbered key names and the uninstall list's section names. All
// texts are ANSI code page byte strings; walking them by characters (the
// lead-byte table) keeps the second byte of a double-byte character from
// being taken for a backslash or for the start of a macro.
#pragma once
#include <cstddef>

#include "common/core/lead_bytes.h"
#include "common/core/path.h"

// The longest file entry of a file section, in characters. A longer one is
// skipped whole rather than cut into another path.
const int FILE_ENTRY_MAX = 519;
// Bytes of a buffer that holds one whole file entry.
const int FILE_ENTRY_SIZE = FILE_ENTRY_MAX + 1;
// Numbered keys run from 000 to 998 at most.
const int NUMBERED_KEY_LIMIT = 999;

// Replaces every token in text (a buffer of size bytes) by replacement: the
// scan goes from the start, resumes after each inserted replacement and
// otherwise moves on by one character. Returns the new length, or -1 with
// text unchanged when the result would not fit size bytes. An empty text or
// an empty token leaves text alone.
int ReplaceAll(char* text, size_t size, const char* token, const char* replacement,
               const LeadByteTable& leadBytes);

// The folders the path macros stand for; null counts as empty (a folder that
// could not be read expands to nothing).
struct MacroFolders {
    const char* systemDir;     // @SYSTEMDIR
    const char* windowsDir;    // @WINDOWSDIR
    const char* languageDir;   // @LANGDIR: the bare name of the language folder
    const char* startupDir;    // @STARTUPDIR
    const char* documentsDir;  // @SHL_COMDOC, only at the very start
};

// Expands the macros of text into expanded (size bytes): @SYSTEMDIR,
// @WINDOWSDIR, @LANGDIR and @STARTUPDIR everywhere (case-sensitive, in this
// order), then @SHL_COMDOC when the text begins with it. Returns the length,
// or -1 (expanded empty) when the text or any intermediate result would not
// fit: the caller skips what it was expanding.
int ExpandMacroText(const char* text, const MacroFolders& folders, const LeadByteTable& leadBytes,
                    char* expanded, size_t size);

// One field of an entry: a span of the entry's bytes.
struct EntryField {
    const char* text;
    size_t length;
};

// Splits an entry at ";" into at most maxFields fields. Consecutive
// separators count as one and leading ones are skipped, so no field is
// empty; what follows the last field taken is ignored. Returns the number of
// fields found.
int SplitEntryFields(const char* entry, EntryField* fields, int maxFields);

// A file entry resolved to its file name and its source and destination
// folders (each up to 259 characters).
struct ResolvedFileEntry {
    char name[PATH_SIZE];
    char sourceDir[PATH_SIZE];
    char destinationDir[PATH_SIZE];
};

// Resolves a file entry ("name[;source[;destination]]"): an absent folder
// field is the default folder (sourceRoot, destinationRoot); a field that
// begins with a backslash is, after macro expansion, a sub-folder of the
// default folder; any other field is, after expansion, a folder of its own.
// Returns 1, or 0 when the entry is empty, longer than FILE_ENTRY_MAX, or
// when the name or a folder would not fit: such an entry is skipped.
int ResolveFileEntryText(const char* entry, const char* sourceRoot, const char* destinationRoot,
                         const MacroFolders& folders, const LeadByteTable& leadBytes,
                         ResolvedFileEntry* resolved);

// The title of a shortcut entry (its first field) into title (size bytes).
// Returns its length, or -1 (title empty) when the entry has no field or the
// title would not fit.
int ShortcutEntryTitle(const char* entry, char* title, size_t size);

// The folder list section of a file section: its first four characters
// replaced by "Path" ("Files_Deliv" gives "Paths_Deliv"). Returns the
// length, or -1 when the name is shorter than four characters or the result
// would not fit size bytes.
int PathSectionName(const char* fileSection, char* output, size_t size);

// A numbered key: the prefix followed by the number with at least `digits`
// digits ("file", 7, 3 gives "file007"; "PATH", 100, 2 gives "PATH100").
// Returns the length, or -1 when it would not fit size bytes.
int NumberedKey(const char* prefix, int number, int digits, char* output, size_t size);

// The last component of a folder path (the text after its last backslash
// character), into name; empty when the path holds no backslash. Returns the
// length, or -1 (name empty) when it would not fit size bytes.
int LastPathComponent(const char* path, const LeadByteTable& leadBytes, char* name, size_t size);

// The path of a shortcut file: folder joined with the title, followed by
// ".lnk". Returns the length, or -1 (output empty) when it would not fit.
int ShortcutFilePath(const char* folder, const char* title, const LeadByteTable& leadBytes,
                     char* output, size_t size);
