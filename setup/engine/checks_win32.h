// The welcome page and its pre-install checks: whether setup may install at
// all, and the values the installation takes from them.
#pragma once
#include <windows.h>

// Results of EvaluatePreInstallChecks: 0 when every check passed, else the
// first check that failed.
enum PreInstallCheckResult {
    CHECK_PASSED = 0,
    CHECK_OTHER_BRAND = 1,      // another brand's utilities are installed
    CHECK_NEWEST_EXISTS = 2,    // the delivery utility is installed already
    CHECK_ONLY_ADMIN = 3,       // _Setup.dll says the user is no administrator
    CHECK_PROGRAM_RUNNING = 4   // the file utility or the mail configuration runs
};

// Runs the checks in their order without any window of setup's own and
// stops at the first that fails. Sets g_setup.productVersion, and
// g_setup.installCommonFiles and g_setup.allUsers as far as the checks get:
// allUsers becomes 0 (and the checks pass) when _Setup.dll cannot be loaded
// from setup's own folder on the NT family. Needs g_setup.scriptPath,
// setupDir and messageIniPath.
int EvaluatePreInstallChecks(void);

// The message.ini key ([MessageBox]) of a failed check's message; null for
// CHECK_PASSED and unknown results.
const char* PreInstallCheckMessageKey(int result);

// EvaluatePreInstallChecks with the wizard around it: a failed check shows
// its message (owned by the page) and returns 0; when all pass, the
// background window is brought to the top and it returns 1.
int RunPreInstallChecks(HWND page);

// The welcome page's dialog procedure.
INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
