// The installation log: one line per step, in the system's ANSI code page.
#include "engine/install_log_win32.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "common/win32/file_io_win32.h"

namespace {

HANDLE g_logFile = INVALID_HANDLE_VALUE;

}  // namespace

int OpenInstallLog(const char* path)
{
    CloseInstallLog();
    g_logFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    return g_logFile != INVALID_HANDLE_VALUE;
}

void InstallLog(const char* format, ...)
{
    if (g_logFile == INVALID_HANDLE_VALUE) return;
    char line[1024 + 2];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, 1024, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length > 1023) length = 1023;
    line[length++] = '\r';
    line[length++] = '\n';
    WriteAll(g_logFile, line, (size_t)length);
}

void CloseInstallLog()
{
    if (g_logFile != INVALID_HANDLE_VALUE) CloseHandle(g_logFile);
    g_logFile = INVALID_HANDLE_VALUE;
}
