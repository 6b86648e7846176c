// Recognising the spool folder and its waiting jobs.
#include "core/spool_jobs.h"

#include <cstdio>
#include <cstring>

#include "common/core/text.h"

bool IsSpoolFolder(const char* path, const LeadByteTable& leadBytes)
{
    if (!path) return false;
    const char* last = path;
    const char* end = path + strlen(path);
    // Walk characters: a second byte 0x5C of a double-byte character is no separator.
    for (const char* p = path; *p;) {
        if (leadBytes.isLead[static_cast<unsigned char>(*p)] && p[1]) {
            p += 2;
            continue;
        }
        if (*p == '\\' || *p == '/') {
            if (p + 1 == end) {  // a trailing separator ends the last component
                end = p;
                break;
            }
            last = p + 1;
        }
        ++p;
    }
    return end - last == 5 && AsciiEqualNoCase(last, "spool", 5);
}

bool IsJobFileName(const char* name)
{
    if (!name) return false;
    size_t length = strlen(name);
    return length > 4 && AsciiEqualNoCase(name + length - 4, ".dat", 4);
}

std::string FillUnsentScansText(const char* pattern, const char* folder, int count)
{
    std::string text = pattern ? pattern : "";
    char number[16];
    snprintf(number, sizeof number, "%d", count);
    size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, number);
    // Looked for after the number went in, so that a "%s" can only come
    // from the pattern; the folder is put in last.
    at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, folder ? folder : "");
    return text;
}
