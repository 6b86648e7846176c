// The retry queue's schedule.
#include "retry_schedule.h"

#include <algorithm>

uint32_t RetryDelaySeconds(uint32_t tries, const RetryTiming& timing)
{
    // The loop doubles only until the cap is reached, and the clamp then trims any overshoot. For
    // tries 4 the minutes go 1, 2, 4, 8, which is 480 seconds at 60 seconds a minute. Tries 6
    // reaches 32 and is cut to 30. Tries 0 and 1 both skip the loop.
    uint32_t minutes = RETRY_FIRST_MINUTES;
    for (uint32_t i = 1; i < tries && minutes < RETRY_CAP_MINUTES; ++i) minutes *= 2;
    if (minutes > RETRY_CAP_MINUTES) minutes = RETRY_CAP_MINUTES;
    return minutes * timing.minuteSeconds;
}

uint64_t RetryLifetimeSeconds(const RetryTiming& timing)
{
    return uint64_t(timing.days) * 24 * 60 * timing.minuteSeconds;
}

RetryDecision DecideRetry(const RetryJob& job, const RetryTiming& timing, uint32_t now)
{
    RetryDecision decision;
    uint32_t born = job.completeTime;
    // Age counts from the earlier of completion and the first recorded failure. With completeTime
    // 1000, firstTime 900 and now 1600, the age is 700.
    if (job.hasOutcome && job.firstTime && (born == 0 || job.firstTime < born)) born = job.firstTime;
    decision.age = now > born ? now - born : 0;
    if (job.running) {
        decision.verdict = RETRY_RUNNING;
        return decision;
    }
    if (job.retryAsked) {
        decision.verdict = RETRY_DUE;
        decision.dueTime = 0;  // before every job that is due by the clock
        return decision;
    }
    // Default timing gives 5 * 24 * 60 * 60 = 432000 seconds. An administrator's request, checked
    // above, outranks expiry.
    if (decision.age >= RetryLifetimeSeconds(timing)) {
        decision.verdict = RETRY_EXPIRED;
        return decision;
    }
    uint64_t due;
    if (!job.hasOutcome) {
        due = uint64_t(job.completeTime) + RETRY_PICKUP_MINUTES * uint64_t(timing.minuteSeconds);
    } else if (job.lastCode == 21 || job.lastCode == 22) {
        due = uint64_t(job.lastTime) + RetryDelaySeconds(job.tries, timing);
    } else if (job.lastCode == 30 && job.signInTime > job.lastTime) {
        due = job.signInTime;
    } else {
        decision.verdict = RETRY_NOT_RETRIED;
        return decision;
    }
    due = std::max<uint64_t>(due, job.notBefore);
    // The clamp keeps a sum beyond uint32_t from wrapping round to an early time that would be due
    // at once.
    decision.dueTime = due > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(due);
    decision.verdict = decision.dueTime <= now ? RETRY_DUE : RETRY_WAITING;
    return decision;
}

std::vector<size_t> PickRetries(const std::vector<RetryDecision>& decisions, int running)
{
    std::vector<size_t> due;
    for (size_t i = 0; i < decisions.size(); ++i)
        if (decisions[i].verdict == RETRY_DUE) due.push_back(i);
    // stable_sort keeps index order among equal dueTimes. Requested retries carry dueTime 0, so
    // they always sort first.
    std::stable_sort(due.begin(), due.end(),
                     [&](size_t a, size_t b) { return decisions[a].dueTime < decisions[b].dueTime; });
    // With running 3, free is -1 and is clamped to 0, so nothing starts.
    int free = RETRY_AT_ONCE - (running < 0 ? 0 : running);
    if (free < 0) free = 0;
    if (due.size() > size_t(free)) due.resize(size_t(free));
    return due;
}

RetryTiming MakeRetryTiming(bool haveDays, uint32_t days, bool haveMinute, uint32_t minuteSeconds)
{
    RetryTiming timing;
    if (haveDays && days > 0 && days <= 3650) timing.days = days;
    if (haveMinute && minuteSeconds > 0 && minuteSeconds <= 60) timing.minuteSeconds = minuteSeconds;
    return timing;
}
