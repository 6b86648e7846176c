// The keeper's refresh and alert times.
#include "refresh_schedule.h"

#include "common/oauth/sign_in_alert.h"

namespace {

uint32_t Larger(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }
// Adds without wrapping: a sum past 0xFFFFFFFF stays at 0xFFFFFFFF, so a due time near the top of
// the range never wraps round to "now".
uint32_t Plus(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// The last time the registration got a token: a refresh that worked or a
// sign-in.
uint32_t LastGood(const RegistrationTimes& times)
{
    return Larger(times.lastRefreshSuccess, Larger(times.accessIssued, times.refreshIssued));
}

}  // namespace

bool RegistrationFailing(const RegistrationTimes& times)
{
    return SignInFailing(times.lastRefreshTime, times.lastRefreshResult, LastGood(times));
}

uint32_t NextRefreshDue(const RegistrationTimes& times, uint32_t now)
{
    uint32_t due;
    if (RegistrationFailing(times)) {
        uint32_t lastGood = LastGood(times);
        // With no good time at all the failures count as 0 seconds long, which gives the first
        // retry wait.
        uint32_t failedFor = lastGood ? times.lastRefreshTime - lastGood : 0;
        // Failures that lasted 20 minutes wait 20 minutes after the last attempt; 1 minute waits
        // 300 seconds; 3 hours waits 3600 seconds.
        due = Plus(times.lastRefreshTime, Smaller(Larger(failedFor, RETRY_FIRST_SECONDS), RETRY_MOST_SECONDS));
    } else if (!times.hasAccessToken || times.accessExpires <= now) {
        due = now;
    } else {
        uint32_t expires = times.accessExpires;
        due = expires > REFRESH_BEFORE_EXPIRY_SECONDS ? expires - REFRESH_BEFORE_EXPIRY_SECONDS : 0;
        // A token issued at 1000 that expires at 2000 gives 1400 from the line above, but half its
        // life is 1500, so 1500 wins.
        if (times.accessIssued && times.accessIssued < expires)
            due = Larger(due, times.accessIssued + (expires - times.accessIssued) / 2);
        uint32_t anchor = Larger(times.lastRefreshSuccess, times.accessIssued);
        // With neither a refresh that worked nor an issue time to count from, the refresh is due
        // at once.
        due = anchor ? Smaller(due, Plus(anchor, REFRESH_AT_LEAST_EVERY_SECONDS)) : now;
    }
    // A clock set back leaves a "last attempt" in the future: no gap then.
    if (times.lastRefreshTime && times.lastRefreshTime <= now)
        due = Larger(due, Plus(times.lastRefreshTime, REFRESH_LEAST_GAP_SECONDS));
    return due;
}

bool AlertDue(const RegistrationTimes& times, uint32_t previousResult, uint32_t now)
{
    if (!RegistrationFailing(times)) return false;
    // The first refusal after any other result alerts at once, without the three-day wait.
    if (times.lastRefreshResult == SCHEDULE_RESULT_REFUSED && previousResult != SCHEDULE_RESULT_REFUSED) return true;
    uint32_t lastGood = LastGood(times);
    // A clock set back before the last good time raises no alert.
    if (!lastGood || now < lastGood || now - lastGood < ALERT_AFTER_FAILING_SECONDS) return false;
    return times.lastAlert == 0 || now < times.lastAlert || now - times.lastAlert >= ALERT_REPEAT_SECONDS;
}

bool RequestNeedsRefresh(const RegistrationTimes& times, uint32_t expirySeen, uint32_t now)
{
    bool valid = times.hasAccessToken && times.accessExpires > now;
    if (!valid) return true;
    // Tokens newer than the one the asker saw are handed out as they are.
    if (times.accessExpires > expirySeen) return false;
    if (RegistrationFailing(times)) return true;
    return !(times.lastRefreshSuccess && times.lastRefreshSuccess <= now &&
             now - times.lastRefreshSuccess < REQUEST_SHARES_REFRESH_SECONDS);
}
