// The keeper's refresh times, alert times and "refresh now" decisions.
#include <gtest/gtest.h>

#include "refresh_schedule.h"

namespace {

// A fixed clock, so every expected time below is an offset from NOW.
const uint32_t NOW = 1800000000u;

// A token issued issuedAgo seconds before NOW that lasts lifetime seconds, and whose last refresh
// succeeded at its issue time.
RegistrationTimes Token(uint32_t issuedAgo, uint32_t lifetime)
{
    RegistrationTimes times;
    times.hasAccessToken = true;
    times.accessIssued = NOW - issuedAgo;
    times.accessExpires = times.accessIssued + lifetime;
    times.lastRefreshTime = times.accessIssued;
    times.lastRefreshSuccess = times.accessIssued;
    return times;
}

// A one-hour token issued goodAgo seconds ago, followed by a later attempt attemptAgo seconds ago
// that ended with result.
RegistrationTimes Failing(uint32_t goodAgo, uint32_t attemptAgo, uint32_t result)
{
    RegistrationTimes times = Token(goodAgo, 3600);
    times.lastRefreshTime = NOW - attemptAgo;
    times.lastRefreshResult = result;
    return times;
}

}  // namespace

TEST(RefreshSchedule, DueTimes)
{
    RegistrationTimes none;
    RegistrationTimes expired = Token(4000, 3600);
    RegistrationTimes unknownAge = Token(100, 3600);
    // With the issue and refresh times zeroed, the token's age is unknown and it is due at once.
    unknownAge.accessIssued = unknownAge.lastRefreshSuccess = unknownAge.lastRefreshTime = 0;
    RegistrationTimes zeroLifetime = Token(5, 0);
    RegistrationTimes clockSetBack = Token(0, 3600);
    // The last attempt lies 1000 s in the future, yet the due time is the usual expiry minus 600,
    // NOW+3000.
    clockSetBack.lastRefreshTime = NOW + 1000;
    struct Case {
        const char* what;
        RegistrationTimes times;
        uint32_t due;
    } cases[] = {
        {"no token yet", none, NOW},
        {"expired", expired, NOW},
        {"a token of unknown age", unknownAge, NOW},
        {"1 h token, 10 min left", Token(3000, 3600), NOW},
        {"1 h token, 20 min left: 10 min before expiry", Token(2400, 3600), NOW + 600},
        {"60 s token: half its lifetime", Token(10, 60), NOW + 20},
        {"10 min token: half its lifetime, not at once", Token(0, 600), NOW + 300},
        {"48 h token: at least daily", Token(1000, 48 * 3600), NOW - 1000 + 24 * 3600},
        {"a token that expires at once: not in a loop", zeroLifetime, NOW - 5 + REFRESH_LEAST_GAP_SECONDS},
        {"clock set back: no gap from a future attempt", clockSetBack, NOW + 3000},
        {"first failure: retry after 5 min", Failing(400, 100, SCHEDULE_RESULT_REFUSED), NOW + 200},
        {"failing 30 min: retry after 30 min", Failing(3600, 1800, SCHEDULE_RESULT_UNREACHABLE), NOW},
        {"failing for days: at least hourly", Failing(10 * 86400, 10, SCHEDULE_RESULT_REFUSED), NOW + 3590},
    };
    // Traced: a 1 h token with 1200 s left is due at expiry minus 600, and a 60 s token issued at
    // NOW-10 is due 30 s after issue. A failure 300 s after the last success retries 300 s after
    // the attempt, and one 1800 s after retries 1800 s later. After days of failing the wait is
    // 3600 s.
    for (const Case& c : cases) EXPECT_EQ(int64_t(c.due), int64_t(NextRefreshDue(c.times, NOW))) << c.what;

    // A sign-in after failures counts as good again: no back-off.
    RegistrationTimes signedIn = Failing(10 * 86400, 3600, SCHEDULE_RESULT_REFUSED);
    // The new issue time lies after the failed attempt at NOW-3600, so the registration is no
    // longer failing and is due 600 s before its new expiry, NOW+2940.
    signedIn.accessIssued = signedIn.refreshIssued = NOW - 60;
    signedIn.accessExpires = NOW + 3540;
    EXPECT_FALSE(RegistrationFailing(signedIn));
    EXPECT_EQ(NOW + 2940, NextRefreshDue(signedIn, NOW));
}

TEST(RefreshSchedule, AlertTimes)
{
    RegistrationTimes threeDays = Failing(3 * 86400, 60, SCHEDULE_RESULT_UNREACHABLE);
    RegistrationTimes alertedToday = threeDays;
    alertedToday.lastAlert = NOW - 3600;
    RegistrationTimes alertedYesterday = threeDays;
    alertedYesterday.lastAlert = NOW - 86400;
    struct Case {
        const char* what;
        RegistrationTimes times;
        uint32_t previous;
        bool due;
    } cases[] = {
        {"a refusal after a success", Failing(3600, 0, SCHEDULE_RESULT_REFUSED), SCHEDULE_RESULT_OK, true},
        {"a refusal after an outage", Failing(3600, 0, SCHEDULE_RESULT_REFUSED), SCHEDULE_RESULT_UNREACHABLE, true},
        {"refused again the same day", Failing(3600, 0, SCHEDULE_RESULT_REFUSED), SCHEDULE_RESULT_REFUSED, false},
        {"an outage of two days", Failing(2 * 86400, 0, SCHEDULE_RESULT_UNREACHABLE), SCHEDULE_RESULT_OK, false},
        {"three days without a refresh", threeDays, SCHEDULE_RESULT_UNREACHABLE, true},
        {"three days, alerted an hour ago", alertedToday, SCHEDULE_RESULT_UNREACHABLE, false},
        {"three days, alerted a day ago", alertedYesterday, SCHEDULE_RESULT_REFUSED, true},
        {"healthy", Token(100, 3600), SCHEDULE_RESULT_REFUSED, false},
    };
    // An alert comes on a change into refusal, or after three days without a refresh, and then not
    // again until a day after lastAlert. A repeated refusal, a two-day outage or a healthy token
    // gives none.
    for (const Case& c : cases) EXPECT_EQ(c.due, AlertDue(c.times, c.previous, NOW)) << c.what;
}

TEST(RefreshSchedule, RefreshNowRequests)
{
    // seen in the cases below is the expiry the asker last saw, compared with the published
    // accessExpires.
    RegistrationTimes fresh = Token(5, 60);       // published 5 s ago
    RegistrationTimes older = Token(40, 60);      // 20 s left
    RegistrationTimes failing = Failing(40, 5, SCHEDULE_RESULT_UNREACHABLE);
    failing.accessExpires = NOW + 20;
    struct Case {
        const char* what;
        RegistrationTimes times;
        uint32_t seen;
        bool refresh;
    } cases[] = {
        {"nothing published", RegistrationTimes(), 0, true},
        {"published token expired", Token(100, 60), 0, true},
        {"a newer token than the asker saw", older, older.accessExpires - 60, false},
        {"the token the asker saw, just refreshed", fresh, fresh.accessExpires, false},
        {"the token the asker saw, 40 s old", older, older.accessExpires, true},
        {"the token the asker saw, last refresh failed", failing, failing.accessExpires, true},
    };
    // A refresh is asked when nothing valid is published. It is also asked when the published
    // token is the one the asker saw and it is not freshly refreshed or its last refresh failed. A
    // newer token than the one seen is answered without one.
    for (const Case& c : cases) EXPECT_EQ(c.refresh, RequestNeedsRefresh(c.times, c.seen, NOW)) << c.what;
}
