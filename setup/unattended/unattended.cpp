// The unattended switch. Blanks and double quotes are never second bytes of
// double-byte characters, so the line is scanned byte by byte.
#include "unattended/unattended.h"

#include <cstring>

#include "common/core/text.h"

int FindUnattendedSwitch(const char* commandLine, char* path, size_t size)
{
    static const char kSwitch[] = "unattended:";
    const size_t kSwitchLength = sizeof kSwitch - 1;
    if (size) path[0] = '\0';
    if (!commandLine) return 0;
    for (const char* p = commandLine; *p; ++p) {
        // A switch counts only at the line's start or after a blank or tab, so "x/unattended:"
        // inside another word is skipped.
        bool wordStart = p == commandLine || p[-1] == ' ' || p[-1] == '\t';
        if (!wordStart || (*p != '-' && *p != '/') || !AsciiEqualNoCase(p + 1, kSwitch, kSwitchLength)) continue;
        const char* start = p + 1 + kSwitchLength;
        const char* end;
        // A quoted path ends at the next quote, or at the line's end when no quote closes it; an
        // unquoted one ends at the first blank or tab.
        if (*start == '"') {
            ++start;
            end = strchr(start, '"');
            if (!end) end = start + strlen(start);
        } else {
            end = start;
            while (*end && *end != ' ' && *end != '\t') ++end;
        }
        size_t length = static_cast<size_t>(end - start);
        // An empty path (as in "-unattended:" alone) or one that needs more than size bytes with
        // its NUL gives -1. The first matching switch decides.
        if (length == 0 || length + 1 > size) return -1;
        memcpy(path, start, length);
        path[length] = '\0';
        return 1;
    }
    return 0;
}
