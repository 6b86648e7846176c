// Byte-level rules of setup's texts: message escapes, the language list of
// language.ini, the "-l" switch and the command line. All texts are in the
// system's ANSI code page; a double-byte character is never split, so the
// lead-byte table of that code page is passed in (filled from the system's
// code page on Windows).
#pragma once
#include <cstddef>
#include "common/core/lead_bytes.h"

// In place, walking characters: "\n" becomes CR LF, "\t" a tab (the text
// gets one byte shorter per tab). A backslash that is the second byte of a
// double-byte character starts no escape. `length` bounds the walk (the
// buffer's size); the walk also stops at the terminating zero.
void ExpandMessageEscapes(char* text, size_t length, const LeadByteTable& leadBytes);

// For control texts: every "\n" becomes a blank and a line feed, in place.
void ConvertControlNewlines(char* text, const LeadByteTable& leadBytes);

// The command line as setup keeps it: 128 bytes. A longer line is not cut
// (a cut could turn "-lEnglish" into another folder name) but ignored as a
// whole; returns 0 then, and `stored` is empty.
enum { COMMAND_LINE_SIZE = 128 };
int StoreCommandLine(char (&stored)[COMMAND_LINE_SIZE], const char* commandLine);

// The language folder named by the last "-l"/"-L" token of the command line.
// Returns 1 and sets `folder` when a token named one that fits `size` bytes,
// 0 when none did (a token naming a folder that does not fit is ignored).
int FindLanguageSwitch(const char* commandLine, char* folder, size_t size);

// 1 when a token of the command line begins with "NoLic" in any case.
int HasNoLicenseSwitch(const char* commandLine);

// The two language tables of the language dialog: 64 rows of display name
// (up to 31 bytes) and folder name (up to 15 bytes).
enum { LANGUAGE_ROWS = 64, LANGUAGE_NAME_SIZE = 32, LANGUAGE_FOLDER_SIZE = 16 };
struct LanguageTable {
    char names[LANGUAGE_ROWS][LANGUAGE_NAME_SIZE];
    char folders[LANGUAGE_ROWS][LANGUAGE_FOLDER_SIZE];
    int count;
};

// Adds one "display name;folder" value of language.ini. Returns 1 when the
// row was added; 0 when the table is full or a part does not fit its column
// (such a row is left out rather than cut into another name).
int AddLanguageRow(LanguageTable* table, const char* value);

// Row whose display name equals `name` exactly, or -1.
int FindLanguageRow(const LanguageTable* table, const char* name);
