// Notice 4, "an OAuth sign-in needs attention", as bytes: the mail to the
// administrator (ADMIN ADDR) and the note its log record carries. The token
// keeper starts "mailer.exe -E4" when a refresh was refused, and once a day
// while a registration could not be refreshed for three days; the run
// reads every registration's health itself, so its command line carries
// nothing from outside.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#define SIGN_IN_NOTICE_SUBJECT "Scan delivery notice: an OAuth sign-in needs attention"

// One registration whose last refresh failed.
struct SignInTrouble {
    std::string account;
    bool refused = false;       // refused by the service (else it could not be reached)
    std::string error;          // LastRefreshError: the service's code and description
    // When not empty, the paragraph in place of the refresh's words (an
    // app's certificate about to end).
    std::string notice = std::string();
    bool app = false;           // an app-only registration (nobody signs it in again)
};

// The body before the signature: an introduction, then one paragraph per
// account (SignInAlertText), lines ended by CR LF.
std::string BuildSignInNoticeBody(const std::vector<SignInTrouble>& troubles);

// The note of the log record's status: the accounts, each with its error
// code, and the fix; at most 200 characters (a cut list ends with "...").
std::string BuildSignInLogNote(const std::vector<SignInTrouble>& troubles);
