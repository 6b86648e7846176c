// The retry queue's schedule: backoff and its cap, which codes are retried,
// the pickup of jobs no run took, QUEUE DAYS, and at most two at once.
#include <gtest/gtest.h>

#include "retry_schedule.h"

namespace {

// A fixed present moment in seconds, so that each expected due time is written as an offset from
// it.
const uint32_t NOW = 1800000000u;
const uint32_t MIN = 60;
const uint32_t DAY = 24 * 60 * MIN;

// A failed job whose last try ended endedAgo seconds before NOW. Its firstTime equals lastTime, so
// its age since the first failure is endedAgo as well.
RetryJob Failed(uint32_t code, uint32_t tries, uint32_t endedAgo)
{
    RetryJob job;
    job.completeTime = NOW - endedAgo - 10;
    job.hasOutcome = true;
    job.tries = tries;
    job.lastCode = code;
    job.lastTime = NOW - endedAgo;
    job.firstTime = job.lastTime;
    return job;
}

}  // namespace

TEST(RetrySchedule, BackoffDoublesFromOneMinuteToThirty)
{
    RetryTiming timing;
    // Zero and one try both wait one minute. From there the wait doubles with each try (3 tries: 4
    // min) up to the 30-minute cap, and even a huge count gives 30.
    const uint32_t expected[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {4000000000u, 30}};
    for (const auto& row : expected) EXPECT_EQ(row[1] * MIN, RetryDelaySeconds(row[0], timing)) << row[0];
    // With one-second minutes the same table holds, counted in seconds.
    RetryTiming fast;
    fast.minuteSeconds = 1;
    EXPECT_EQ(4u, RetryDelaySeconds(3, fast));
    EXPECT_EQ(30u, RetryDelaySeconds(9, fast));
}

TEST(RetrySchedule, Decisions)
{
    RetryTiming timing;  // 60 s minutes, 5 days
    RetryJob fresh;
    // A job with no outcome is due 120 s after completeTime, so at 119 s it is due at NOW + 1.
    fresh.completeTime = NOW - 119;
    RetryJob untaken = fresh;
    untaken.completeTime = NOW - 120;
    // Code 30 is retried only after a sign-in later than the failed run, and it is due at that
    // sign-in. Here the sign-in was 60 s ago and the run ended 600 s ago; a sign-in 700 s ago does
    // not count.
    RetryJob signedIn = Failed(30, 1, 600);
    signedIn.signInTime = NOW - 60;
    RetryJob signedInBefore = Failed(30, 1, 600);
    signedInBefore.signInTime = NOW - 700;
    // Backoff alone would make this job due at NOW - 60; notBefore moves that to NOW + 30.
    RetryJob justRan = Failed(22, 1, 120);
    justRan.notBefore = NOW + 30;
    // retryAsked overrides both the permanent code 23 and the QUEUE DAYS limit, and gives a due
    // time of 0.
    RetryJob asked = Failed(23, 1, 5);
    asked.retryAsked = true;
    RetryJob askedOld = Failed(22, 9, 10);
    askedOld.firstTime = NOW - 6 * DAY;
    askedOld.retryAsked = true;
    // The 30-minute cap passed a minute ago, but a first failure exactly 5 days back expires. One
    // second younger, the job is due at NOW - 60.
    RetryJob old = Failed(22, 40, 31 * MIN);
    old.firstTime = NOW - 5 * DAY;
    RetryJob youngerThanDays = old;
    youngerThanDays.firstTime = NOW - 5 * DAY + 1;
    RetryJob running = Failed(22, 1, 3600);
    running.running = true;
    struct Case {
        const char* what;
        RetryJob job;
        int verdict;
        uint32_t due;
    } cases[] = {
        {"no run took it, 119 s", fresh, RETRY_WAITING, NOW + 1},
        {"no run took it, 2 min", untaken, RETRY_DUE, NOW},
        {"21 after 1 try, 59 s ago", Failed(21, 1, 59), RETRY_WAITING, NOW + 1},
        {"22 after 1 try, 60 s ago", Failed(22, 1, 60), RETRY_DUE, NOW},
        {"22 after 3 tries waits 4 min", Failed(22, 3, 200), RETRY_WAITING, NOW + 40},
        {"22 after 12 tries waits 30 min", Failed(22, 12, 1799), RETRY_WAITING, NOW + 1},
        {"23 is permanent", Failed(23, 1, 3600), RETRY_NOT_RETRIED, 0},
        {"24 is permanent", Failed(24, 1, 3600), RETRY_NOT_RETRIED, 0},
        {"25 is permanent", Failed(25, 1, 3600), RETRY_NOT_RETRIED, 0},
        {"0 with files left is not sent again", Failed(0, 1, 3600), RETRY_NOT_RETRIED, 0},
        {"30 without a new sign-in", Failed(30, 1, 600), RETRY_NOT_RETRIED, 0},
        {"30 with a sign-in before the run", signedInBefore, RETRY_NOT_RETRIED, 0},
        {"30, signed in anew since", signedIn, RETRY_DUE, NOW - 60},
        {"a keeper run just ended", justRan, RETRY_WAITING, NOW + 30},
        {"asked for, even after 23", asked, RETRY_DUE, 0},
        {"asked for, even past QUEUE DAYS", askedOld, RETRY_DUE, 0},
        {"first failed 5 days ago", old, RETRY_EXPIRED, 0},
        {"first failed a second less", youngerThanDays, RETRY_DUE, NOW - MIN},
        {"running", running, RETRY_RUNNING, 0},
    };
    for (const Case& c : cases) {
        RetryDecision decision = DecideRetry(c.job, timing, NOW);
        EXPECT_EQ(c.verdict, decision.verdict) << c.what;
        if (c.verdict == RETRY_WAITING || c.verdict == RETRY_DUE) EXPECT_EQ(c.due, decision.dueTime) << c.what;
    }
}

// No value, or a value of 0, falls back to 5 days and 60 s. 3651 days and 61 s also fall back,
// while 3650 days and 1 s are kept.
TEST(RetrySchedule, QueueDaysAndMinuteFromTheSettings)
{
    struct Case {
        bool haveDays;
        uint32_t days;
        bool haveMinute;
        uint32_t minute;
        uint32_t wantDays, wantMinute;
    } cases[] = {
        {false, 0, false, 0, 5, 60}, {true, 1, false, 0, 1, 60},     {true, 0, true, 0, 5, 60},
        {true, 3651, true, 61, 5, 60}, {true, 3650, true, 1, 3650, 1},
    };
    for (const Case& c : cases) {
        RetryTiming timing = MakeRetryTiming(c.haveDays, c.days, c.haveMinute, c.minute);
        EXPECT_EQ(c.wantDays, timing.days);
        EXPECT_EQ(c.wantMinute, timing.minuteSeconds);
    }
    // A day in one-second minutes is 1440 s: a job of 1441 s is over one day.
    RetryTiming fast = MakeRetryTiming(true, 1, true, 1);
    EXPECT_EQ(RETRY_EXPIRED, DecideRetry(Failed(22, 3, 1441), fast, NOW).verdict);
    // 1420 s is inside the day and past the 4 s backoff of three tries.
    EXPECT_EQ(RETRY_DUE, DecideRetry(Failed(22, 3, 1420), fast, NOW).verdict);
}

// Due entries sit at indexes 0, 2, 4 and 5, and the earliest due comes first: 5 (due 0), then 2
// (NOW - 50). The count passed in fills the two slots, not the RETRY_RUNNING entry in the backlog,
// and a negative count acts as 0.
TEST(RetrySchedule, AtMostTwoAtOnceLongestDueFirst)
{
    auto Due = [](uint32_t when) {
        RetryDecision d;
        d.verdict = RETRY_DUE;
        d.dueTime = when;
        return d;
    };
    RetryDecision waiting;
    waiting.verdict = RETRY_WAITING;
    RetryDecision running;
    running.verdict = RETRY_RUNNING;
    std::vector<RetryDecision> backlog = {Due(NOW), waiting, Due(NOW - 50), running, Due(NOW - 9), Due(0)};
    struct Case {
        int running;
        std::vector<size_t> started;
    } cases[] = {
        {0, {5, 2}}, {1, {5}}, {2, {}}, {3, {}}, {-1, {5, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.started, PickRetries(backlog, c.running)) << c.running;
    EXPECT_TRUE(PickRetries({waiting, running}, 0).empty());
}
