// Setup's text rules; see setup_text.h.
#include "wizard/setup_text.h"

#include <cstring>
#include <strings.h>

namespace {

// Length in bytes of the character that starts at p, of which `remaining`
// bytes may be read (1 or 2; a lead byte before the end or the terminating
// zero counts alone). The escapes walk buffers that need not be terminated,
// so the shared CharLength, which reads up to the NUL, is bounded here.
size_t BoundedCharLength(const char* p, size_t remaining, const LeadByteTable& leadBytes)
{
    if (remaining >= 2 && leadBytes.isLead[(unsigned char)p[0]] && p[1] != '\0') return 2;
    return 1;
}

}  // namespace

// Finds the end first (the first zero within length), then walks whole characters. A single-byte
// backslash followed by n becomes CR LF in the same two bytes. Followed by t, the tail moves one
// byte left over the backslash, a zero ends the shorter text, and the tab takes the backslash's
// place. So a, backslash, t, b becomes a, tab, b. Other backslashes stay as they are.
void ExpandMessageEscapes(char* text, size_t length, const LeadByteTable& leadBytes)
{
    size_t end = 0;
    while (end < length && text[end]) ++end;
    size_t i = 0;
    while (i < end) {
        size_t step = BoundedCharLength(text + i, end - i, leadBytes);
        if (step == 1 && i + 1 < end && text[i] == '\\') {
            if (text[i + 1] == 'n') {
                text[i] = '\r';
                text[i + 1] = '\n';
                step = 2;
            } else if (text[i + 1] == 't') {
                memmove(text + i, text + i + 1, end - i - 1);
                --end;
                text[end] = '\0';
                text[i] = '\t';
            }
        }
        i += step;
    }
}

// Works in place with no change of length: backslash n becomes a blank and a line feed. The text
// must be zero-terminated.
void ConvertControlNewlines(char* text, const LeadByteTable& leadBytes)
{
    for (size_t i = 0; text[i];) {
        size_t step = CharLength(leadBytes, text + i);
        if (step == 1 && text[i] == '\\' && text[i + 1] == 'n') {
            text[i] = ' ';
            text[i + 1] = '\n';
            step = 2;
        }
        i += step;
    }
}

// A null command line stores empty text and counts as success. The longest line kept is 127 bytes
// plus the zero.
int StoreCommandLine(char (&stored)[COMMAND_LINE_SIZE], const char* commandLine)
{
    stored[0] = '\0';
    if (!commandLine) return 1;
    size_t length = strlen(commandLine);
    if (length >= COMMAND_LINE_SIZE) return 0;
    memcpy(stored, commandLine, length + 1);
    return 1;
}

// Tokens are split at blanks only. Each fitting -l token overwrites folder, so the last one wins,
// and a bare -l gives an empty folder. For example, -lEnglish with a size of 16 yields English.
int FindLanguageSwitch(const char* commandLine, char* folder, size_t size)
{
    int named = 0;
    const char* p = commandLine;
    while (p && *p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        size_t length = size_t(p - start);
        if (length >= 2 && start[0] == '-' && (start[1] == 'l' || start[1] == 'L')) {
            size_t nameLength = length - 2;
            if (nameLength < size) {
                memcpy(folder, start + 2, nameLength);
                folder[nameLength] = '\0';
                named = 1;
            }
        }
    }
    return named;
}

int HasNoLicenseSwitch(const char* commandLine)
{
    const char* p = commandLine;
    while (p && *p) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        // Only the start of the token is compared, so nolicense matches and -NoLic does not.
        if (size_t(p - start) >= 5 && strncasecmp(start, "NoLic", 5) == 0) return 1;
    }
    return 0;
}

// Splits at the first semicolon: English;eng gives the name English and the folder eng. With no
// semicolon the folder is empty.
int AddLanguageRow(LanguageTable* table, const char* value)
{
    if (table->count >= LANGUAGE_ROWS) return 0;
    const char* semicolon = strchr(value, ';');
    size_t nameLength = semicolon ? size_t(semicolon - value) : strlen(value);
    const char* folder = semicolon ? semicolon + 1 : "";
    size_t folderLength = strlen(folder);
    if (nameLength >= LANGUAGE_NAME_SIZE || folderLength >= LANGUAGE_FOLDER_SIZE) return 0;
    char* name = table->names[table->count];
    memcpy(name, value, nameLength);
    name[nameLength] = '\0';
    memcpy(table->folders[table->count], folder, folderLength + 1);
    ++table->count;
    return 1;
}

int FindLanguageRow(const LanguageTable* table, const char* name)
{
    // The comparison is case-sensitive, and the first equal row wins.
    for (int i = 0; i < table->count; ++i)
        if (strcmp(table->names[i], name) == 0) return i;
    return -1;
}
