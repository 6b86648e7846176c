// When the token keeper refreshes a registration and when it raises the
// "sign-in needs attention" alert, as plain arithmetic on the times the
// registration records (seconds since 1970, UTC; 0 means never). Everything
// it decides on is in the registry, so a restarted keeper (or machine)
// carries on where it stopped.
#pragma once
#include <cstdint>

// A refresh is due this long before the access token expires...
const uint32_t REFRESH_BEFORE_EXPIRY_SECONDS = 10 * 60;
// ...but never before half of the token's lifetime has passed, and never
// sooner than this after the last attempt (a service that hands out tokens
// of a few seconds is not asked in a loop).
const uint32_t REFRESH_LEAST_GAP_SECONDS = 30;
// The refresh token is used at least this often, whatever the access token.
const uint32_t REFRESH_AT_LEAST_EVERY_SECONDS = 24 * 60 * 60;
// A failed refresh is retried after as long as the failures have lasted,
// but no sooner than the first and no later than the second.
const uint32_t RETRY_FIRST_SECONDS = 5 * 60;
const uint32_t RETRY_MOST_SECONDS = 60 * 60;
// The alert repeats once a day while the registration could not be
// refreshed for this long.
const uint32_t ALERT_AFTER_FAILING_SECONDS = 3 * 24 * 60 * 60;
const uint32_t ALERT_REPEAT_SECONDS = 24 * 60 * 60;
// A request over the pipe that comes this soon after a refresh that worked
// shares it.
const uint32_t REQUEST_SHARES_REFRESH_SECONDS = 10;

// The health result values (as LastRefreshResult stores them).
enum ScheduleRefreshResult {
    SCHEDULE_RESULT_OK = 0,
    SCHEDULE_RESULT_REFUSED = 1,
    SCHEDULE_RESULT_UNREACHABLE = 2,
};

struct RegistrationTimes {
    bool hasAccessToken = false;
    uint32_t accessExpires = 0;
    uint32_t accessIssued = 0;
    uint32_t refreshIssued = 0;
    uint32_t lastRefreshTime = 0;
    uint32_t lastRefreshResult = SCHEDULE_RESULT_OK;
    uint32_t lastRefreshSuccess = 0;
    uint32_t lastAlert = 0;
};

// When the registration's next refresh is due; a time at or before now
// means "now".
uint32_t NextRefreshDue(const RegistrationTimes& times, uint32_t now);

// Whether the registration's last refresh failed and nothing newer worked.
bool RegistrationFailing(const RegistrationTimes& times);

// Whether the alert goes out now. times are the values after the refresh
// that just ended (if any); previousResult the LastRefreshResult before it.
// A refusal that follows anything but a refusal alerts at once; then once a
// day while no refresh worked for ALERT_AFTER_FAILING_SECONDS.
bool AlertDue(const RegistrationTimes& times, uint32_t previousResult, uint32_t now);

// Whether a "refresh now" request must ask the token service: not when the
// token published now is still valid and is newer than the one the asker
// saw (expirySeen), or came from a refresh that worked a moment ago.
bool RequestNeedsRefresh(const RegistrationTimes& times, uint32_t expirySeen, uint32_t now);
