// The engine's report lines: formatted here, kept or shown by the front end.
#include "engine/install_log_win32.h"

#include <cstdarg>
#include <cstdio>

#include "engine/install_request.h"

namespace {

// Shared by every function below, with no lock: the front end's report record, and the first
// failure since the last reset.
const InstallProgress* g_report = nullptr;
int g_firstFailure = INSTALL_DONE;

void PassLine(const char* format, va_list arguments)
{
    // Without a report or its message function, the line is not even formatted.
    if (!g_report || !g_report->message) return;
    char line[1024];
    // A longer line is cut to 1023 bytes; only a formatting error, a negative count, drops it.
    if (vsnprintf(line, sizeof line, format, arguments) < 0) return;
    g_report->message(g_report->context, line);
}

}  // namespace

const InstallProgress* SetInstallReport(const InstallProgress* progress)
{
    const InstallProgress* before = g_report;
    g_report = progress;
    return before;
}

void InstallLog(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    PassLine(format, arguments);
    va_end(arguments);
}

void InstallFailed(int result, const char* format, ...)
{
    // Only the first failure after a reset is kept, but every failure still passes its line.
    if (g_firstFailure == INSTALL_DONE) g_firstFailure = result;
    va_list arguments;
    va_start(arguments, format);
    PassLine(format, arguments);
    va_end(arguments);
}

int FirstInstallFailure()
{
    return g_firstFailure;
}

void ResetInstallFailure()
{
    g_firstFailure = INSTALL_DONE;
}

int AskInstallQuestion(const char* key, const char* englishText, const char* subject, int defaultAnswer)
{
    if (!g_report || !g_report->ask) return defaultAnswer;
    // Any nonzero answer from the front end becomes 1.
    return g_report->ask(g_report->context, key, englishText, subject, defaultAnswer) ? 1 : 0;
}
