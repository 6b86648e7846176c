// The retry queue's thread: looks at the spool folder, decides with the
// retry schedule and starts "mailer.exe -F<scan>" from the keeper's own
// folder (never from a folder named in the settings, which ordinary
// accounts may change).
#include "retry_queue_win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/job_queue_win32.h"
#include "keeper_alert_win32.h"
#include "retry_schedule.h"
#include "retry_token_win32.h"

namespace {

// The longest the thread sleeps without looking again: one queue minute (a
// new job in the spool folder wakes nothing, so this is how soon one that
// no run took is seen).
const DWORD LONGEST_WAIT_MS = 60 * 1000;

struct RetryRun {
    HANDLE process = nullptr;
    std::string scan;
};

struct QueueThread {
    HANDLE stopEvent = nullptr;
    std::string folder;                         // the keeper's own folder, with its final backslash
    HANDLE token = nullptr;
    std::map<std::string, RetryRun> running;    // by lower-case base name
    std::map<std::string, uint32_t> notBefore;  // by lower-case base name
    OutcomeCache outcomes;                      // the records read, so that unchanged ones are not read again
    HANDLE noticeRun = nullptr;                 // "mailer.exe -E5" sending a given-up job's notice
    uint32_t noticeNotBefore = 0;               // the next notice run not before this
    uint32_t noticeFailures = 0;                // notice runs that failed in a row
};

void Trace(const std::string& line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = AsciiToLower(c);
    return text;
}

bool StartRun(QueueThread* queue, const SpoolJob& job)
{
    std::string mailer = queue->folder + "mailer.exe";
    std::string commandLine = "\"" + mailer + "\" -F" + job.scanName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string folder = queue->folder.substr(0, queue->folder.size() - 1);
    if (!CreateProcessAsUserA(queue->token, mailer.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
        Trace("retry " + job.scanName + ": cannot start the mailer (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    CloseHandle(process.hThread);
    RetryRun run;
    run.process = process.hProcess;
    run.scan = job.scanName;
    queue->running[Lower(job.baseName)] = run;
    Trace("retry " + job.scanName + ": started");
    return true;
}

void ReapRuns(QueueThread* queue, const RetryTiming& timing)
{
    for (auto it = queue->running.begin(); it != queue->running.end();) {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(it->second.process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(it->second.process, &code)) {
            ++it;
            continue;
        }
        Trace("retry " + it->second.scan + ": ended with " + std::to_string(code));
        CloseHandle(it->second.process);
        // The record the run left decides the next try; this only keeps a
        // run that left none (or found the job busy) from starting again at once.
        queue->notBefore[it->first] = UnixTimeNow() + timing.minuteSeconds;
        it = queue->running.erase(it);
    }
}

// The notice to the sender and the administrator goes through the mailer's
// notice 5: the keeper leaves what it says in the queue key, which only
// administrators may write, and the run reads it from there. The run gets
// the keeper's own token: it marks the notice sent in that key.
void StartNoticeRun(QueueThread* queue)
{
    std::string mailer = queue->folder + "mailer.exe";
    std::string commandLine = "\"" + mailer + "\" -E5";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string folder = queue->folder.substr(0, queue->folder.size() - 1);
    if (!CreateProcessA(mailer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &process)) {
        Trace("notice: cannot start the mailer (error " + std::to_string(GetLastError()) + ")");
        queue->noticeFailures += 1;
        queue->noticeNotBefore = UnixTimeNow() + 60;
        return;
    }
    CloseHandle(process.hThread);
    queue->noticeRun = process.hProcess;
    Trace("notice: started");
}

void ReapNoticeRun(QueueThread* queue, const RetryTiming& timing)
{
    DWORD code = STILL_ACTIVE;
    if (!queue->noticeRun || WaitForSingleObject(queue->noticeRun, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(queue->noticeRun, &code))
        return;
    CloseHandle(queue->noticeRun);
    queue->noticeRun = nullptr;
    Trace("notice: ended with " + std::to_string(code));
    // A notice that did not go out waits as a retry would: 1, 2, 4... 30 minutes.
    queue->noticeFailures = code == 0 ? 0 : queue->noticeFailures + 1;
    queue->noticeNotBefore =
        UnixTimeNow() + (code == 0 ? 1 : RetryDelaySeconds(queue->noticeFailures, timing));
}

void EndJob(const SpoolJob& job, const RetryDecision& decision)
{
    std::string reason = job.hasOutcome ? job.outcome.reason : "no run took it";
    unsigned code = job.hasOutcome ? job.outcome.code : 0;
    WriteKeeperEvent(KEEPER_EVENT_WARNING, KEEPER_EVENT_JOB_ENDED, JobEndedText(job.scanName, decision.age, code, reason));
    uint32_t now = UnixTimeNow();
    JobOutcome notice = job.hasOutcome ? job.outcome : JobOutcome();
    if (!job.hasOutcome) {
        CopyField(notice.jobBaseName, job.baseName.c_str());
        CopyField(notice.scanName, job.scanName.c_str());
        SetJobOutcomeReason(&notice, reason.c_str());
    }
    notice.time = now;
    notice.firstTime = now > decision.age ? now - decision.age : 0;
    char text[JOB_OUTCOME_MAX + 1];
    if (FormatJobOutcome(notice, text, sizeof text, nullptr)) WriteQueueText(QUEUE_VALUE_NOTICE + job.baseName, text);
    WriteQueueValue(QUEUE_VALUE_ENDED + job.baseName, now);
    Trace("ended " + job.scanName);
}

// The queue key's values about jobs that are no longer in the spool folder
// (delivered, dropped, deleted by hand) go: a later job of the same name
// (the delivery utility counts its names round) starts afresh.
void ForgetGoneJobs(const std::vector<std::pair<std::string, uint32_t>>& values,
                    const std::vector<std::pair<std::string, std::string>>& notices, const std::vector<SpoolJob>& jobs,
                    const QueueThread* queue)
{
    std::map<std::string, bool> present;
    for (const SpoolJob& job : jobs) present[Lower(job.baseName)] = true;
    for (auto& run : queue->running) present[run.first] = true;
    auto gone = [&](const std::string& name, const char* prefix) {
        size_t length = strlen(prefix);
        return name.size() > length && AsciiEqualNoCase(name.c_str(), prefix, length) &&
               !present.count(Lower(name.substr(length)));
    };
    for (const auto& value : values)
        if (gone(value.first, QUEUE_VALUE_RETRY) || gone(value.first, QUEUE_VALUE_ENDED)) {
            WriteQueueValue(value.first, 0, true);
            Trace("forgot " + value.first);
        }
    for (const auto& notice : notices)
        if (gone(notice.first, QUEUE_VALUE_NOTICE)) {
            WriteQueueText(notice.first, std::string(), true);
            Trace("forgot " + notice.first);
        }
}

// One look at the queue; returns how long to sleep.
DWORD QueuePass(QueueThread* queue)
{
    std::vector<std::pair<std::string, uint32_t>> values;
    ReadQueueValues(&values);
    uint32_t days = 0, minute = 0, enabled = 1;
    bool haveDays = ReadSettingDword(QUEUE_DAYS_SETTING, &days);
    bool haveMinute = FindQueueValue(values, QUEUE_VALUE_MINUTE, &minute);
    RetryTiming timing = MakeRetryTiming(haveDays, days, haveMinute, minute);
    if (ReadSettingDword(QUEUE_RETRY_SETTING, &enabled) && enabled != 0) enabled = 1;
    ReapRuns(queue, timing);
    ReapNoticeRun(queue, timing);

    std::string installDir = queue->folder.substr(0, queue->folder.size() - 1);
    CheckedFolder spool, work;
    if (!ResolveQueueFolders(installDir.c_str(), &spool, &work)) return LONGEST_WAIT_MS;
    std::vector<SpoolJob> jobs;
    const size_t JOB_LIMIT = 10000;
    ListSpoolJobs(spool, work, &jobs, JOB_LIMIT, &queue->outcomes);
    std::vector<std::pair<std::string, std::string>> notices;
    ReadQueueTexts(QUEUE_VALUE_NOTICE, &notices);
    DWORD spoolAttributes = GetFileAttributesA(spool.path);
    if (jobs.size() < JOB_LIMIT && spoolAttributes != INVALID_FILE_ATTRIBUTES &&
        (spoolAttributes & FILE_ATTRIBUTE_DIRECTORY))
        ForgetGoneJobs(values, notices, jobs, queue);
    uint32_t now = UnixTimeNow();
    std::vector<RetryDecision> decisions;
    for (const SpoolJob& job : jobs) {
        std::string key = Lower(job.baseName);
        RetryJob retry;
        retry.completeTime = job.completeTime;
        retry.hasOutcome = job.hasOutcome;
        if (job.hasOutcome) {
            retry.tries = job.outcome.tries;
            retry.lastCode = job.outcome.code;
            retry.lastTime = job.outcome.time;
            retry.firstTime = job.outcome.firstTime;
            if (job.outcome.account[0])
                FindQueueValue(values, QUEUE_VALUE_SIGN_IN + std::string(job.outcome.account), &retry.signInTime);
        }
        auto wait = queue->notBefore.find(key);
        if (wait != queue->notBefore.end()) retry.notBefore = wait->second;
        uint32_t asked = 0;
        retry.retryAsked = FindQueueValue(values, QUEUE_VALUE_RETRY + job.baseName, &asked);
        retry.running = queue->running.count(key) != 0;
        if (!enabled && !retry.retryAsked) {
            decisions.push_back(RetryDecision());
            decisions.back().verdict = RETRY_NOT_RETRIED;
            continue;
        }
        RetryDecision decision = DecideRetry(retry, timing, now);
        // A run of the delivery utility (or an administrator's) holds it now.
        if (decision.verdict == RETRY_DUE && JobIsLocked(spool.path, job.baseName.c_str())) {
            decision.verdict = RETRY_WAITING;
            decision.dueTime = now + 1;
        }
        uint32_t ended = 0;
        if (decision.verdict == RETRY_EXPIRED && !FindQueueValue(values, QUEUE_VALUE_ENDED + job.baseName, &ended)) {
            EndJob(job, decision);
            notices.push_back({QUEUE_VALUE_NOTICE + job.baseName, std::string()});
        }
        decisions.push_back(decision);
    }
    for (size_t index : PickRetries(decisions, int(queue->running.size()))) {
        const SpoolJob& job = jobs[index];
        bool asked = decisions[index].dueTime == 0;
        if (StartRun(queue, job)) {
            if (asked) WriteQueueValue(QUEUE_VALUE_RETRY + job.baseName, 0, true);
            decisions[index].verdict = RETRY_RUNNING;
        } else {
            queue->notBefore[Lower(job.baseName)] = now + timing.minuteSeconds;
        }
    }
    // Notices still to send: one run at a time, each sends the oldest.
    bool noticeWaits = false;
    for (const auto& notice : notices) {
        std::string base = notice.first.substr(strlen(QUEUE_VALUE_NOTICE));
        for (const SpoolJob& job : jobs)
            if (Lower(job.baseName) == Lower(base)) noticeWaits = true;
    }
    uint64_t sleepMs = std::min<uint64_t>(LONGEST_WAIT_MS, uint64_t(timing.minuteSeconds) * 1000);
    if (noticeWaits && !queue->noticeRun) {
        if (now >= queue->noticeNotBefore) StartNoticeRun(queue);
        else sleepMs = std::min<uint64_t>(sleepMs, uint64_t(queue->noticeNotBefore - now) * 1000);
    }
    for (const RetryDecision& decision : decisions)
        if (decision.verdict == RETRY_WAITING || decision.verdict == RETRY_DUE) {
            uint64_t ms = decision.dueTime > now ? uint64_t(decision.dueTime - now) * 1000 : 500;
            if (ms < sleepMs) sleepMs = ms;
        }
    // Jobs that are gone take their in-memory waits along.
    for (auto it = queue->notBefore.begin(); it != queue->notBefore.end();)
        it = it->second + 3600 < now ? queue->notBefore.erase(it) : std::next(it);
    return DWORD(sleepMs < 200 ? 200 : sleepMs);
}

DWORD WINAPI QueueMain(void* parameter)
{
    QueueThread* queue = static_cast<QueueThread*>(parameter);
    int kind = MakeRetryToken(&queue->token);
    if (kind == RETRY_TOKEN_NONE) {
        WriteKeeperEvent(KEEPER_EVENT_ERROR, KEEPER_EVENT_JOB_ENDED,
                         "The token keeper cannot retry kept scans: no token without administrator rights could be "
                         "made for the mailer.");
        Trace("queue: no retry token");
        delete queue;
        return 1;
    }
    Trace(std::string("queue: retry runs get ") +
          (kind == RETRY_TOKEN_LOCAL_SERVICE ? "LocalService's token" : "a restricted token"));
    HandleHolder changed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    KeyHolder watched;
    for (;;) {
        // Settings, the queue key (an administrator's retry) and sign-ins wake it.
        ResetEvent(changed);
        watched.Reset();
        bool watching = changed.IsOpen() &&
                        RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_NOTIFY, watched.Receive()) ==
                            ERROR_SUCCESS &&
                        RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                changed, TRUE) == ERROR_SUCCESS;
        DWORD sleepMs = QueuePass(queue);
        std::vector<HANDLE> waits = {queue->stopEvent};
        if (watching) waits.push_back(changed);
        for (auto& run : queue->running) waits.push_back(run.second.process);
        if (queue->noticeRun) waits.push_back(queue->noticeRun);
        DWORD woke = WaitForMultipleObjects(DWORD(waits.size()), waits.data(), FALSE, sleepMs);
        if (woke == WAIT_OBJECT_0) break;
        // A burst of changes (every run writes its counter) settles first.
        if (watching && woke == WAIT_OBJECT_0 + 1 && WaitForSingleObject(queue->stopEvent, 300) == WAIT_OBJECT_0)
            break;
    }
    for (auto& run : queue->running) CloseHandle(run.second.process);
    if (queue->noticeRun) CloseHandle(queue->noticeRun);
    CloseHandle(queue->token);
    delete queue;
    return 0;
}

}  // namespace

std::string JobEndedText(const std::string& scan, unsigned long ageSeconds, unsigned code, const std::string& reason)
{
    char age[64];
    snprintf(age, sizeof age, "%lu days %lu hours", ageSeconds / 86400, ageSeconds % 86400 / 3600);
    return "The scan " + scan + " has waited in the spool folder for " + age +
           " and is no longer retried. Its last run ended with " + std::to_string(code) + ": " + reason +
           ". It stays in the spool folder: deliver it with tolvexctl queue --retry, or delete it with tolvexctl "
           "queue --drop.";
}

bool StartRetryQueue(HANDLE stopEvent, HANDLE* thread)
{
    QueueThread* queue = new QueueThread;
    queue->stopEvent = stopEvent;
    queue->folder = KeeperFolder();
    if (queue->folder.empty()) {
        delete queue;
        return false;
    }
    *thread = CreateThread(nullptr, 0, QueueMain, queue, 0, nullptr);
    if (!*thread) {
        delete queue;
        return false;
    }
    return true;
}
