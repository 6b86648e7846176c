// The engine's report lines: formatted here, kept or shown by the front end.
#include "engine/install_log_win32.h"

#include <cstdarg>
#include <cstdio>

#include "engine/install_request.h"

namespace {

const InstallProgress* g_report = nullptr;

}  // namespace

const InstallProgress* SetInstallReport(const InstallProgress* progress)
{
    const InstallProgress* before = g_report;
    g_report = progress;
    return before;
}

void InstallLog(const char* format, ...)
{
    if (!g_report || !g_report->message) return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    g_report->message(g_report->context, line);
}
