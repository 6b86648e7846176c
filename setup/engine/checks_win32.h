// The pre-install checks: whether setup may install at all, and the values
// the installation takes from them.
#pragma once

#include "engine/install_request.h"

// Results of EvaluatePreInstallChecks: 0 when every check passed, else the
// first check that failed.
enum PreInstallCheckResult {
    CHECK_PASSED = 0,
    CHECK_OTHER_BRAND = 1,      // another brand's utilities are installed
    CHECK_NEWEST_EXISTS = 2,    // the delivery utility is installed already
    CHECK_ONLY_ADMIN = 3,       // _Setup.dll says the user is no administrator
    CHECK_PROGRAM_RUNNING = 4   // the file utility or the mail configuration runs
};

// Runs the checks in their order without any window and stops at the first
// that fails. Sets the request's productVersion, and installCommonFiles and
// allUsers as far as the checks get: allUsers becomes 0 (and the checks
// pass) when _Setup.dll cannot be loaded from setup's own folder on the NT
// family. Needs the request's scriptPath, setupDir and messageIniPath.
// An installed delivery utility is CHECK_NEWEST_EXISTS unless it is an
// older version of this product in a folder that is there: then the checks
// go on and the request's installedVersion and installedDir name it (empty
// otherwise); the front end offers the upgrade or refuses as for
// CHECK_NEWEST_EXISTS.
// allChecksRan (may be null) tells whether the last check ran: not when
// the rights library was missing, nor after a failure.
int EvaluatePreInstallChecks(InstallRequest* request, int* allChecksRan = nullptr);

// The message.ini key ([MessageBox]) of a failed check's message; null for
// CHECK_PASSED and unknown results.
const char* PreInstallCheckMessageKey(int result);
