// Reading and writing a service's command line.
#include "common/core/service_command.h"

#include <cstring>

#include "common/core/text.h"

bool QuoteServiceProgram(const char* path, char* output, size_t size)
{
    // The output is emptied first, so every false return leaves it empty whenever size allows one
    // byte.
    if (size > 0) output[0] = '\0';
    if (!path) return false;
    size_t length = strlen(path);
    // The two quotes and the NUL add 3 bytes, so a 12-character path needs 15.
    if (length == 0 || strchr(path, '"') || length + 3 > size) return false;
    output[0] = '"';
    memcpy(output + 1, path, length);
    output[length + 1] = '"';
    output[length + 2] = '\0';
    return true;
}

bool ServiceCommandProgram(const char* command, char* output, size_t size)
{
    if (size > 0) output[0] = '\0';
    if (!command || size == 0) return false;
    while (*command == ' ' || *command == '\t') ++command;
    const char* start = command;
    const char* end;
    // A quoted program ends at the next quote; any arguments after it are ignored.
    if (*command == '"') {
        start = command + 1;
        end = strchr(start, '"');
        if (!end) return false;
    } else {
        end = start;
        while (*end && *end != ' ' && *end != '\t') ++end;
    }
    size_t length = (size_t)(end - start);
    // An empty program, as from "\"\"" or a line of blanks, is refused.
    if (length == 0 || length + 1 > size) return false;
    memcpy(output, start, length);
    output[length] = '\0';
    return true;
}

bool ServiceRunsProgram(const char* command, const char* path)
{
    if (!path) return false;
    size_t length = strlen(path);
    // A program path holds at most 259 characters; room for more tells a
    // longer one from ours without cutting it.
    char program[1024];
    if (length == 0 || !ServiceCommandProgram(command, program, sizeof program)) return false;
    // The lengths must match first, so a line running "C:\x.exe2" never counts as running
    // "C:\x.exe".
    return strlen(program) == length && AsciiEqualNoCase(program, path, length);
}
