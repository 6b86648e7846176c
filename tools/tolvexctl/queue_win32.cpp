// tolvexctl queue: the kept jobs the token keeper retries, a retry asked
// for now, and a job dropped; and the queue line of tolvexctl check.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/job_queue_win32.h"
#include "common/win32/protected_file_win32.h"
#include "retry_schedule.h"

namespace {

// Picks the unit that keeps the number small, always rounding down: under 120 s it shows seconds,
// under 7200 s minutes (5400 gives "90 min"), under two days hours (100000 gives "27 h"), and from
// there days.
std::string Duration(uint32_t seconds)
{
    char text[64];
    if (seconds < 120) snprintf(text, sizeof text, "%lu s", (unsigned long)seconds);
    else if (seconds < 7200) snprintf(text, sizeof text, "%lu min", (unsigned long)(seconds / 60));
    else if (seconds < 2 * 86400) snprintf(text, sizeof text, "%lu h", (unsigned long)(seconds / 3600));
    else snprintf(text, sizeof text, "%lu d", (unsigned long)(seconds / 86400));
    return text;
}

// jobs and decisions run in parallel: LoadQueue pushes one decision per listed job in the same
// order, so decisions[i] describes jobs[i]; enabled turns false only when the QUEUE RETRY setting
// is stored as 0.
struct QueueView {
    CheckedFolder spool, work;
    std::vector<SpoolJob> jobs;
    std::vector<RetryDecision> decisions;
    bool enabled = true;
};

// Returns false without an install path or when the queue folders cannot be resolved. Otherwise it
// lists the jobs, reads the queue values once, builds the timing from the QUEUE DAYS setting and
// the minute value, and runs DecideRetry for each job with the same now.
bool LoadQueue(QueueView* view)
{
    std::string install = ReadInstallPath();
    if (install.empty() || !ResolveQueueFolders(install.c_str(), &view->spool, &view->work)) return false;
    ListSpoolJobs(view->spool, view->work, &view->jobs);
    std::vector<std::pair<std::string, uint32_t>> values;
    ReadQueueValues(&values);
    uint32_t days = 0, minute = 0, enabled = 1;
    bool haveDays = ReadSettingDword(QUEUE_DAYS_SETTING, &days);
    bool haveMinute = FindQueueValue(values, QUEUE_VALUE_MINUTE, &minute);
    RetryTiming timing = MakeRetryTiming(haveDays, days, haveMinute, minute);
    // A missing setting counts as enabled, so only a stored 0 turns retries off.
    view->enabled = !ReadSettingDword(QUEUE_RETRY_SETTING, &enabled) || enabled != 0;
    uint32_t now = UnixTimeNow();
    for (const SpoolJob& job : view->jobs) {
        RetryJob retry;
        retry.completeTime = job.completeTime;
        retry.hasOutcome = job.hasOutcome;
        retry.tries = job.outcome.tries;
        retry.lastCode = job.outcome.code;
        retry.lastTime = job.outcome.time;
        retry.firstTime = job.outcome.firstTime;
        // The sign-in time is looked up only when the outcome names an account, under the sign-in
        // prefix followed by that account.
        if (job.outcome.account[0])
            FindQueueValue(values, QUEUE_VALUE_SIGN_IN + std::string(job.outcome.account), &retry.signInTime);
        uint32_t asked = 0;
        // A retry counts as asked when a retry value exists for the base name, whatever number it
        // holds.
        retry.retryAsked = FindQueueValue(values, QUEUE_VALUE_RETRY + job.baseName, &asked);
        // A job whose lock is held counts as running.
        retry.running = JobIsLocked(view->spool.path, job.baseName.c_str());
        view->decisions.push_back(DecideRetry(retry, timing, now));
    }
    return true;
}

// The running, not-retried and expired verdicts return fixed text before QUEUE RETRY 0 is
// considered. That override applies only when a due time exists. A due time already passed shows
// as "in 0 s" rather than wrapping around.
std::string NextTry(const QueueView& view, size_t i, uint32_t now)
{
    const RetryDecision& decision = view.decisions[i];
    switch (decision.verdict) {
    case RETRY_RUNNING: return "running now";
    case RETRY_NOT_RETRIED: return "not retried (until someone acts)";
    case RETRY_EXPIRED: return "no longer retried (QUEUE DAYS passed)";
    }
    if (!view.enabled && decision.dueTime != 0) return "not retried (QUEUE RETRY 0)";
    if (decision.verdict == RETRY_DUE) return "now";
    return "in " + Duration(decision.dueTime > now ? decision.dueTime - now : 0);
}

// Matches the scan name or the base name, ignoring ASCII case, and compares lengths first so a
// prefix cannot match. The first match wins, and the pointer points into view.jobs.
const SpoolJob* FindJob(const QueueView& view, const std::string& name)
{
    for (const SpoolJob& job : view.jobs)
        if ((job.scanName.size() == name.size() && AsciiEqualNoCase(job.scanName.c_str(), name.c_str(), name.size())) ||
            (job.baseName.size() == name.size() && AsciiEqualNoCase(job.baseName.c_str(), name.c_str(), name.size())))
            return &job;
    return nullptr;
}

// Prints one tab-separated line per job; decisions[i] supplies the age and the next try for
// jobs[i].
int ListQueue(const QueueView& view)
{
    uint32_t now = UnixTimeNow();
    printf("%d job(s) waiting in %s%s\n", int(view.jobs.size()), view.spool.path,
           view.enabled ? "" : " (QUEUE RETRY 0: the keeper retries none)");
    for (size_t i = 0; i < view.jobs.size(); ++i) {
        const SpoolJob& job = view.jobs[i];
        std::string last = job.hasOutcome ? std::to_string(job.outcome.code) + " " + job.outcome.reason
                                          : std::string("- no run has ended on it");
        printf("%s\tage %s\ttries %lu\tlast %s\tnext %s\n", job.scanName.c_str(),
               Duration(view.decisions[i].age).c_str(), (unsigned long)job.outcome.tries, last.c_str(),
               NextTry(view, i, now).c_str());
    }
    return 0;
}

// End of input, or any answer other than y, Y or yes, counts as no.
bool AskYes(const std::string& question)
{
    printf("%s [y/N] ", question.c_str());
    fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// A refusal returns 1 and leaves the files and values untouched.
int DropJob(const QueueView& view, const SpoolJob& job, bool yes)
{
    if (!yes && !AskYes("Delete the job " + job.scanName + " (its scan and job file) for good?")) {
        printf("kept: %s\n", job.scanName.c_str());
        return 1;
    }
    HandleHolder lock;
    HANDLE held = nullptr;
    // JOB_LOCK_TAKEN means a running delivery holds the job, so nothing is deleted.
    if (TakeJobLock(view.spool.path, job.baseName.c_str(), &held) == JOB_LOCK_TAKEN)
        OPERATION_ERROR("queue --drop: %s is being delivered by a run now; try again when it ended", job.scanName.c_str());
    // The held lock stays in the holder until return, so no run can start the job while its files
    // go.
    lock.Reset(held);
    bool dropped = true;
    // Both files are tried even when the first deletion fails; only the combined result is
    // reported.
    for (const std::string& name : {job.baseName + ".dat", job.scanName}) {
        std::string path = std::string(view.spool.path) + "\\" + name;
        if (!DeleteCheckedFile(view.spool, path.c_str(), nullptr)) dropped = false;
    }
    // The outcome file lives in the work folder, and a failure to delete it does not stop the
    // drop.
    if (job.hasOutcome) DeleteCheckedFile(view.work, job.outcomePath.c_str(), nullptr);
    // Clears the job's retry and ended values in the same way a minute of 0 is written.
    WriteQueueValue(QUEUE_VALUE_RETRY + job.baseName, 0, true);
    WriteQueueValue(QUEUE_VALUE_ENDED + job.baseName, 0, true);
    if (!dropped) OPERATION_ERROR("queue --drop: %s could not be deleted", job.scanName.c_str());
    printf("dropped: %s\n", job.scanName.c_str());
    return 0;
}

}  // namespace

// Applies --test-minute first, then loads the queue, writes the retry requests, and runs the
// drops. The list is printed only when no action was asked for.
int CommandQueue(Args* args)
{
    std::vector<std::string> retry, drop;
    bool all = false, yes = false;
    long long minute = -1;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--retry") retry.push_back(args->Value(arg));
        else if (arg == "--all") all = true;
        else if (arg == "--drop") drop.push_back(args->Value(arg));
        else if (arg == "--yes") yes = true;
        else if (arg == "--test-minute") minute = NumberOption(arg, args->Value(arg), 0, 60);
        else USAGE_ERROR("queue: unknown option %s", arg.c_str());
    }
    if (minute >= 0) {
        // A minute of 0 takes the same third-argument form that DropJob uses to clear values, and
        // the message reports 60 s.
        if (!WriteQueueValue(QUEUE_VALUE_MINUTE, uint32_t(minute), minute == 0))
            OPERATION_ERROR("queue: cannot write the queue key (an administrator's right)");
        printf(minute == 0 ? "set: queue minutes of 60 s\n" : "set: queue minutes of %lld s (for tests only)\n", minute);
        // With only --test-minute given, the queue is never loaded.
        if (retry.empty() && drop.empty() && !all) return 0;
    }
    QueueView view;
    if (!LoadQueue(&view)) OPERATION_ERROR("queue: no installation (InstallPath is not set)");
    // --all appends every scan name after the named ones, so a job named twice simply gets its
    // retry value written again.
    if (all)
        for (const SpoolJob& job : view.jobs) retry.push_back(job.scanName);
    for (const std::string& name : retry) {
        const SpoolJob* job = FindJob(view, name);
        if (!job) OPERATION_ERROR("queue --retry: no job %s waits in %s", name.c_str(), view.spool.path);
        // The retry value holds the Unix time at which the retry was asked.
        if (!WriteQueueValue(QUEUE_VALUE_RETRY + job->baseName, UnixTimeNow()))
            OPERATION_ERROR("queue --retry: cannot write the queue key (an administrator's right)");
        printf("retry asked: %s (the token keeper starts it)\n", job->scanName.c_str());
    }
    for (const std::string& name : drop) {
        const SpoolJob* job = FindJob(view, name);
        if (!job) OPERATION_ERROR("queue --drop: no job %s waits in %s", name.c_str(), view.spool.path);
        int result = DropJob(view, *job, yes);
        // The first declined drop ends the command with 1, so later --drop names are not handled,
        // while retries already written remain.
        if (result != 0) return result;
    }
    if (!retry.empty() || !drop.empty() || all) return 0;
    return ListQueue(view);
}

// Prints nothing when there is no installation. The oldest job is the one with the greatest age,
// and a tie keeps the earlier job.
void PrintQueueLine()
{
    QueueView view;
    if (!LoadQueue(&view)) return;
    if (view.jobs.empty()) {
        printf("queue: no job waits in the spool folder\n");
        return;
    }
    size_t oldest = 0;
    for (size_t i = 1; i < view.jobs.size(); ++i)
        if (view.decisions[i].age > view.decisions[oldest].age) oldest = i;
    printf("queue: %d job(s) waiting; the oldest is %s (%s)\n", int(view.jobs.size()),
           view.jobs[oldest].scanName.c_str(), Duration(view.decisions[oldest].age).c_str());
}

// The value holds the current Unix time, which LoadQueue reads back as signInTime for each job
// whose outcome names this account.
void NoteQueueSignIn(const std::string& account)
{
    // The keeper retries a job that failed to sign in with this account once more.
    WriteQueueValue(QUEUE_VALUE_SIGN_IN + account, UnixTimeNow());
}
