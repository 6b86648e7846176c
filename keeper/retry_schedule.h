// When the keeper retries a kept job: the byte-level rules of the retry
// queue. Times are seconds since 1970 (UTC); every wait is counted in queue
// minutes, which are 60 seconds unless a test sets them shorter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// At most this many retries run at once.
const int RETRY_AT_ONCE = 2;
// The first retry comes this long after a failure; each further wait
// doubles, up to the cap.
const uint32_t RETRY_FIRST_MINUTES = 1;
const uint32_t RETRY_CAP_MINUTES = 30;
// A job that no run has taken this long after both its files were complete
// is taken by the keeper.
const uint32_t RETRY_PICKUP_MINUTES = 2;
// How long a job is retried when QUEUE DAYS is not set.
const uint32_t RETRY_DEFAULT_DAYS = 5;

struct RetryTiming {
    uint32_t minuteSeconds = 60;    // seconds of a queue minute (tests only: less)
    uint32_t days = RETRY_DEFAULT_DAYS;
};

// What the keeper knows of one job.
struct RetryJob {
    uint32_t completeTime = 0;      // the newer write time of the job file and the scan
    bool hasOutcome = false;        // a run recorded its outcome (the fields below)
    uint32_t tries = 0;
    uint32_t lastCode = 0;
    uint32_t lastTime = 0;
    uint32_t firstTime = 0;
    uint32_t signInTime = 0;        // the last new sign-in of the job's account (0: none)
    uint32_t notBefore = 0;         // no start before this (a run of the keeper just ended)
    bool retryAsked = false;        // an administrator asked for a retry now
    bool running = false;           // one of the keeper's runs works on it now
};

enum RetryVerdict {
    RETRY_WAITING,      // retried at dueTime
    RETRY_DUE,          // retried now (dueTime is when it became due)
    RETRY_RUNNING,      // a run works on it
    RETRY_NOT_RETRIED,  // its last code is permanent until someone acts (23, 24, 25, 30, 0)
    RETRY_EXPIRED,      // older than QUEUE DAYS: kept, no longer retried
};

struct RetryDecision {
    int verdict = RETRY_WAITING;
    uint32_t dueTime = 0;
    uint32_t age = 0;               // seconds since the job was complete (or first failed, if earlier)
};

// The wait after the tries-th failed run: 1, 2, 4, 8, 16, then 30 queue
// minutes. tries 0 counts as 1.
uint32_t RetryDelaySeconds(uint32_t tries, const RetryTiming& timing);

// Seconds of QUEUE DAYS (saturating).
uint64_t RetryLifetimeSeconds(const RetryTiming& timing);

// The decision for one job now. Retried are jobs whose last run ended with
// 21 or 22 (after the wait), jobs no run has taken (RETRY_PICKUP_MINUTES
// after they were complete), and after 30 once when the account signed in
// anew after that run. An administrator's request makes any job not running
// due at once, even one not retried or expired.
RetryDecision DecideRetry(const RetryJob& job, const RetryTiming& timing, uint32_t now);

// The jobs to start now: the due ones, the longest due first (then by
// index), as many as RETRY_AT_ONCE leaves beside running runs.
std::vector<size_t> PickRetries(const std::vector<RetryDecision>& decisions, int running);

// QUEUE DAYS and the queue minute as read from the settings: 0 days and
// anything above 3650 are taken as the default; a minute of 0 or above 60
// seconds as 60.
RetryTiming MakeRetryTiming(bool haveDays, uint32_t days, bool haveMinute, uint32_t minuteSeconds);
