// The "sign-in needs attention" alert: when a registration counts as
// failing, and the words the token keeper's event and the mailer's notice 4
// (mail and log record) use for it.
#pragma once
#include <cstdint>
#include <string>

// LastRefreshResult values of a failed refresh.
const uint32_t SIGN_IN_REFRESH_REFUSED = 1;
const uint32_t SIGN_IN_REFRESH_UNREACHABLE = 2;

// Whether a registration's last refresh failed and nothing newer worked:
// lastGood is the latest of LastRefreshSuccess, AccessTokenIssued and
// RefreshTokenIssued (a sign-in counts as good).
bool SignInFailing(uint32_t lastRefreshTime, uint32_t lastRefreshResult, uint32_t lastGood);

// One paragraph for the event log: which account, what the token service
// said (its error code and description as the health values keep them,
// with every control byte made a blank), and the fix. refused tells a
// refusal (sign in again) from a service that could not be reached; app
// tells an app-only registration, which nobody signs in again: its fix is
// in the app's registration or certificate.
std::string SignInAlertText(const std::string& account, bool refused, const std::string& error, bool app = false);
