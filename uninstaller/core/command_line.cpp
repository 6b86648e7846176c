// The uninstaller's command line, as the system's software list passes it.
#include "core/command_line.h"
#include <cstring>
#include "common/core/text.h"

namespace {

// Zeroes the whole record first, so unattended, finishProcess and logPath start as 0 and empty;
// only mode and listPath get defaults.
void SetDefaults(UninstallCommand* command)
{
    memset(command, 0, sizeof *command);
    CopyField(command->mode, "FILES");
    CopyField(command->listPath, "ZTFList.ini");
}

// Copies value into a field only when it fits whole.
template <size_t N>
bool StoreWhole(char (&field)[N], const char* value, size_t length)
{
    // The NUL needs a slot: for mode (MODE_SIZE 244) a 243-character value fits, while a
    // 244-character one is refused and the field is left untouched.
    if (length >= N) return false;
    memcpy(field, value, length);
    field[length] = 0;
    return true;
}

// Whole-token match: "-S" matches "-s", but "-sx" does not, since the lengths differ.
bool IsToken(const char* token, size_t length, const char* word)
{
    return length == strlen(word) && AsciiEqualNoCase(token, word, length);
}

bool HasPrefix(const char* token, size_t length, const char* prefix)
{
    size_t n = strlen(prefix);
    return length >= n && AsciiEqualNoCase(token, prefix, n);
}

// One to ten decimal digits that give a number from 1 to 0xFFFFFFFF.
bool ParseProcessId(const char* text, const char* end, unsigned long* id)
{
    // Ten digits at most keeps value within unsigned long long; "4294967296" gets through the
    // digit loop but is refused below, as are "0" and "000".
    if (text == end || end - text > 10) return false;
    unsigned long long value = 0;
    for (const char* p = text; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value == 0 || value > 0xFFFFFFFFull) return false;
    *id = static_cast<unsigned long>(value);
    return true;
}

// Rescans the line from its start, so a "-s" anywhere, even after the refused token, is found.
int HasSilentSwitch(const char* commandLine)
{
    for (const char* p = commandLine; *p;) {
        const char* end = strchr(p, ' ');
        if (!end) end = p + strlen(p);
        if (IsToken(p, static_cast<size_t>(end - p), "-s")) return 1;
        p = *end ? end + 1 : end;
    }
    return 0;
}

}  // namespace

CommandLineResult ParseUninstallCommandLine(const char* commandLine, UninstallCommand* command,
                                            char* refusedToken, size_t refusedSize)
{
    SetDefaults(command);
    if (refusedToken && refusedSize) refusedToken[0] = 0;
    if (!commandLine) return COMMAND_LINE_EMPTY;

    bool anyToken = false;
    // Tokens are read into a copy, so a refused line leaves the caller's record at its defaults.
    UninstallCommand parsed = *command;
    const char* p = commandLine;
    while (*p) {
        const char* end = strchr(p, ' ');
        if (!end) end = p + strlen(p);
        size_t length = static_cast<size_t>(end - p);
        // Two blanks in a row give an empty token, which is skipped and does not set anyToken.
        if (length > 0) {
            anyToken = true;
            // The limit applies to every token, even one no switch claims. "-finish" is tried
            // before "-f", so "-finish12" sets the process id while "-finishX" falls through and
            // sets listPath to "inishX".
            bool fits = length <= TOKEN_LIMIT;
            // "-finish" and digits; anything else after "-f" names a list.
            if (fits && HasPrefix(p, length, "-finish") &&
                ParseProcessId(p + 7, end, &parsed.finishProcess))
                ;
            else if (fits && HasPrefix(p, length, "-log"))
                fits = StoreWhole(parsed.logPath, p + 4, length - 4);
            else if (fits && HasPrefix(p, length, "-c"))
                fits = StoreWhole(parsed.mode, p + 2, length - 2);
            else if (fits && HasPrefix(p, length, "-f"))
                fits = StoreWhole(parsed.listPath, p + 2, length - 2);
            else if (fits && IsToken(p, length, "-s"))
                parsed.unattended = 1;
            if (!fits) {
                if (refusedToken && refusedSize) {
                    // Keeps room for the NUL: with refusedSize 16 and a 300-character token, 15
                    // bytes are copied.
                    size_t keep = length < refusedSize - 1 ? length : refusedSize - 1;
                    memcpy(refusedToken, p, keep);
                    refusedToken[keep] = 0;
                }
                // The switch still counts, so that an unattended caller gets
                // its exit code rather than a silent success.
                command->unattended = HasSilentSwitch(commandLine);
                return COMMAND_LINE_REFUSED;
            }
        }
        p = *end ? end + 1 : end;
    }
    if (!anyToken) return COMMAND_LINE_EMPTY;
    *command = parsed;
    return COMMAND_LINE_OK;
}
