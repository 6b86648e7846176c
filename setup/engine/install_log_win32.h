// The engine's lines about what it does, passed to the front end of the
// installation that runs (its progress record's message function). Without
// one every call does nothing.
#pragma once

struct InstallProgress;

// Directs the lines to progress (null: nowhere) and returns the one before.
const InstallProgress* SetInstallReport(const InstallProgress* progress);
// Passes one line (printf format, at most 1023 bytes) to the front end.
void InstallLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Reports a failed step (one of InstallResult) with its line; the first
// failure of the installation is kept.
void InstallFailed(int result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The first failure since the last ResetInstallFailure, or INSTALL_DONE.
int FirstInstallFailure();
void ResetInstallFailure();

// Asks the front end (its ask function; without one the answer is
// defaultAnswer). Returns 1 for yes, 0 for no.
int AskInstallQuestion(const char* key, const char* englishText, const char* subject, int defaultAnswer);
