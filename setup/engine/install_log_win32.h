// The log of what an installation did, kept on request (the unattended
// mode's Log answer). Without an open log every call does nothing.
#pragma once

// Creates (replaces) the log file. Returns 1, or 0 when it cannot be created.
int OpenInstallLog(const char* path);
// Appends one line (printf format, at most 1023 bytes; CR LF is added).
void InstallLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void CloseInstallLog();
