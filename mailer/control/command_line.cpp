// Command line parsing of the mailer.
#include "command_line.h"
#include "mail_job.h"
#include <climits>
#include <cstring>

int ParseNoticeNumber(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;   // saturate
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return (int)value;
}

bool MakeJobBaseName(const char* jobName, char* out, size_t size)
{
    const char* start = jobName;
    while (*start == '.') ++start;
    size_t length = strcspn(start, ".");
    if (length + 1 > size) {
        if (size) out[0] = 0;
        return false;
    }
    memcpy(out, start, length);
    out[length] = 0;
    return true;
}

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Windows opens a device for these names, with any extension and trailing
// blanks: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$.
static bool IsDeviceName(const char* start, size_t length)
{
    while (length > 0 && (start[length - 1] == ' ' || start[length - 1] == '.')) --length;
    char name[8];
    if (length == 0 || length >= sizeof name) return false;
    for (size_t i = 0; i < length; ++i) name[i] = UpperAscii(start[i]);
    name[length] = 0;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (strcmp(name, device) == 0) return true;
    return length == 4 && (memcmp(name, "COM", 3) == 0 || memcmp(name, "LPT", 3) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

// A scan file name must stay inside the spool folder: no folder separators,
// no drive or stream colon, not a reference to the folder itself or its
// parent, and no device in place of a file, neither as the scan nor as the
// job file made from its base name.
static bool IsPlainFileName(const char* name, const bool isLeadByte[256])
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    if (IsDeviceName(name, strcspn(name, "."))) return false;
    const char* base = name + strspn(name, ".");
    if (IsDeviceName(base, strcspn(base, "."))) return false;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
        if (isLeadByte[*p] && p[1]) {
            ++p;                        // the trail byte may be 0x5C and is no separator
            continue;
        }
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    }
    return true;
}

int ParseCommandLine(const char* text, const bool isLeadByte[256], CommandLine* out)
{
    memset(out, 0, sizeof *out);
    out->jobMode = JOB_NONE;
    if (!text || strlen(text) > (size_t)COMMAND_LINE_LIMIT) return JOB_NONE;
    if (text[0] != '-') return JOB_NONE;
    int mode;
    switch (text[1]) {
    case 'F': case 'f': mode = JOB_SEND; break;
    case 'E': case 'e': mode = JOB_NOTICE; break;
    case 'D': case 'd': mode = JOB_CHECK; break;
    default: return JOB_NONE;
    }
    const char* argument = text + 2;
    if (mode == JOB_NOTICE) {
        if (strlen(argument) > (size_t)NOTICE_ARGUMENT_LIMIT) return JOB_NONE;
        // Only notices 0 to 3 exist; any other number is no valid switch.
        int number = ParseNoticeNumber(argument);
        if (number < NOTICE_NUMBER_MIN || number > NOTICE_NUMBER_MAX) return JOB_NONE;
        CopyField(out->noticeArgument, argument);
    } else {
        if (!IsPlainFileName(argument, isLeadByte)) return JOB_NONE;
        CopyField(out->jobName, argument);
        if (!MakeJobBaseName(out->jobName, out->jobBaseName, sizeof out->jobBaseName))
            return JOB_NONE;
    }
    out->jobMode = mode;
    return mode;
}
