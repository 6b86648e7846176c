// The keeper's schedule, its answers to "refresh now" and its alerts.
#include "keeper_loop_win32.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/core/settings_key.h"
#include "common/oauth/keeper_protocol.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_token_win32.h"
#include "common/win32/holders.h"
#include "app_expiry_win32.h"
#include "keeper_alert_win32.h"
#include "keeper_pipe_win32.h"
#include "refresh_schedule.h"
#include "retry_queue_win32.h"

namespace {

// The keeper looks at every registration at least this often, changes or not.
const DWORD RESCAN_MS = 60 * 1000;
// The longest a refresh waits for the account's turn (the administrator's
// tool holds it while it replaces a registration). The exchange itself has
// its own fixed deadline (OAUTH_EXCHANGE_SECONDS): neither an asker's wait
// nor SMTP TIMEOUT, which every account may write, bounds it.
const uint32_t KEEPER_TURN_WAIT_SECONDS = 2 * OAUTH_EXCHANGE_SECONDS;
// A request over the pipe makes the keeper ask the token service at most
// this often per account, whatever expiry the asker says it saw; in between
// it gets what the last refresh gave.
const uint32_t FORCED_REFRESH_GAP_SECONDS = 60;
// The "untrusted key deleted" event goes out at most this often; a user who
// makes the key again and again does not flood the event log.
const DWORD KEY_EVENT_GAP_MS = 10 * 60 * 1000;

static_assert(int(SCHEDULE_RESULT_REFUSED) == int(OAUTH_REFRESH_REFUSED) &&
                  int(SCHEDULE_RESULT_UNREACHABLE) == int(OAUTH_REFRESH_UNREACHABLE),
              "the schedule reads LastRefreshResult");

// One refresh at a time per account: the scheduled ones and those asked
// for over the pipe take turns on the account's lock.
struct AccountLocks {
    CRITICAL_SECTION guard;
    std::map<std::string, HANDLE> locks;  // by lower-case name; kept until the keeper ends
    std::map<std::string, HANDLE> turns;  // the accounts' turn mutexes, held open so nobody takes the names
};
AccountLocks g_locks;

// A refresh asked for over the pipe. It runs on a thread of its own, so
// that it ends (and stores what the service gave) whether or not its askers
// still wait; later askers of the account share it.
struct PipeRefresh {
    bool running = false;
    HANDLE done = nullptr;  // set when the refresh ends; kept until the keeper ends
    int answer = KEEPER_WORD_UNREACHABLE;
    std::string reason;
    uint32_t expirySeen = 0;
};
std::map<std::string, PipeRefresh> g_pipeRefreshes;  // by lower-case name, under g_locks.guard

std::string LowerName(const std::string& account)
{
    std::string name = account;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

HANDLE AccountLock(const std::string& account)
{
    std::string name = LowerName(account);
    EnterCriticalSection(&g_locks.guard);
    HANDLE& lock = g_locks.locks[name];
    if (!lock) lock = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE found = lock;
    LeaveCriticalSection(&g_locks.guard);
    return found;
}

struct HeldLock {
    HANDLE lock = nullptr;
    ~HeldLock()
    {
        if (lock) ReleaseMutex(lock);
    }
};

bool TakeLock(const std::string& account, DWORD waitMs, HeldLock* held)
{
    HANDLE lock = AccountLock(account);
    if (!lock) return false;
    DWORD waited = WaitForSingleObject(lock, waitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
    held->lock = lock;
    return true;
}

// The registration's times; false when it has none (or none that is trusted).
bool ReadTimes(const std::string& account, RegistrationTimes* times, std::string* lastError = nullptr)
{
    *times = RegistrationTimes();
    OAuthHealth health;
    if (!ReadOAuthHealth(account.c_str(), &health)) return false;
    std::string token, reason;
    uint32_t expires = 0;
    if (ReadPublishedOAuthToken(account.c_str(), &token, &expires, nullptr, &reason) == OAUTH_TOKEN_NO_REGISTRATION)
        return false;
    times->hasAccessToken = !token.empty();
    if (!token.empty()) SecureZeroMemory(&token[0], token.size());
    times->accessExpires = expires;
    times->accessIssued = health.accessIssued;
    times->refreshIssued = health.refreshIssued;
    times->lastRefreshTime = health.lastRefreshTime;
    times->lastRefreshResult = health.lastRefreshResult;
    times->lastRefreshSuccess = health.lastRefreshSuccess;
    times->lastAlert = health.lastAlert;
    if (lastError) *lastError = health.lastRefreshError;
    return true;
}

// One line of what the keeper does, seen only when it runs in the foreground.
void Trace(const std::string& line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Refreshes account (its lock held) and raises the alert when it is due.
int RefreshAndAlert(const std::string& account, std::string* reason)
{
    RegistrationTimes before;
    ReadTimes(account, &before);
    int outcome = RefreshOAuthAccount(account.c_str(), KEEPER_TURN_WAIT_SECONDS, reason, OAUTH_REFRESHER_KEEPER);
    Trace("refresh " + account + ": " + (outcome == OAUTH_TOKEN_READY ? std::string("ok") : *reason));
    RegistrationTimes after;
    std::string lastError;
    if (outcome != OAUTH_TOKEN_NO_REGISTRATION && ReadTimes(account, &after, &lastError)) {
        uint32_t now = OAuthClockNow();
        if (AlertDue(after, before.lastRefreshResult, now)) {
            RaiseSignInAlert(account, after.lastRefreshResult == SCHEDULE_RESULT_REFUSED, lastError);
            RecordOAuthAlert(account.c_str(), now);
            Trace("alert " + account + ": " + lastError);
        }
    }
    return outcome;
}

int AnswerFor(int outcome)
{
    switch (outcome) {
    case OAUTH_TOKEN_READY:
        return KEEPER_WORD_REFRESHED;
    case OAUTH_TOKEN_UNREACHABLE:
        return KEEPER_WORD_UNREACHABLE;
    default:
        return KEEPER_WORD_REFUSED;
    }
}

// What a request gets while the last refresh is too recent for another:
// that refresh's result.
int LastResult(const RegistrationTimes& times, const std::string& lastError, uint32_t now, std::string* reason)
{
    if (times.lastRefreshResult == SCHEDULE_RESULT_REFUSED) {
        *reason = "OAuth: the token service refused the refresh; sign in again with tolvexctl oauth login (" +
                  lastError + ")";
        return KEEPER_WORD_REFUSED;
    }
    if (times.lastRefreshResult == SCHEDULE_RESULT_OK && times.hasAccessToken && times.accessExpires > now)
        return KEEPER_WORD_REFRESHED;
    *reason = lastError.empty() ? std::string("OAuth: the token keeper refreshed the account a moment ago; try again later")
                                : "OAuth: " + lastError;
    return KEEPER_WORD_UNREACHABLE;
}

DWORD WINAPI RunPipeRefresh(void* parameter)
{
    std::string* account = static_cast<std::string*>(parameter);
    std::string name = LowerName(*account);
    EnterCriticalSection(&g_locks.guard);
    uint32_t expirySeen = g_pipeRefreshes[name].expirySeen;
    LeaveCriticalSection(&g_locks.guard);
    int answer = KEEPER_WORD_UNREACHABLE;
    std::string reason;
    HeldLock held;
    RegistrationTimes times;
    if (!TakeLock(*account, KEEPER_TURN_WAIT_SECONDS * 1000, &held)) {
        reason = "OAuth: the token keeper's refresh of the account did not end in time";
    } else if (!ReadTimes(*account, &times)) {
        reason = "OAuth: the account has no registration";
        answer = KEEPER_WORD_REFUSED;
    } else if (!RequestNeedsRefresh(times, expirySeen, OAuthClockNow())) {
        // The scheduled refresh that held the lock did this one's work.
        answer = KEEPER_WORD_REFRESHED;
    } else {
        answer = AnswerFor(RefreshAndAlert(*account, &reason));
    }
    EnterCriticalSection(&g_locks.guard);
    PipeRefresh& refresh = g_pipeRefreshes[name];
    refresh.answer = answer;
    refresh.reason = reason;
    refresh.running = false;
    SetEvent(refresh.done);
    LeaveCriticalSection(&g_locks.guard);
    delete account;
    return 0;
}

// "Refresh now" from the pipe. waitSeconds bounds only how long this asker
// waits: the refresh goes on without it.
int HandleRequest(const std::string& account, uint32_t waitSeconds, uint32_t expirySeen, std::string* reason)
{
    RegistrationTimes times;
    std::string lastError;
    if (!ReadTimes(account, &times, &lastError)) {
        *reason = "OAuth: the account has no registration";
        return KEEPER_WORD_REFUSED;
    }
    std::string name = LowerName(account);
    EnterCriticalSection(&g_locks.guard);
    PipeRefresh& refresh = g_pipeRefreshes[name];
    if (!refresh.done) refresh.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = refresh.done;
    bool start = false;
    int answer = -1;
    if (!done) {
        *reason = "OAuth: the token keeper is out of resources";
        answer = KEEPER_WORD_UNREACHABLE;
    } else if (!refresh.running) {
        uint32_t now = OAuthClockNow();
        // Asked while another refresh ran, or a token newer than the
        // asker's is there: that one counts.
        if (!RequestNeedsRefresh(times, expirySeen, now)) {
            answer = KEEPER_WORD_REFRESHED;
        } else if (times.lastRefreshTime && now >= times.lastRefreshTime &&
                   now - times.lastRefreshTime < FORCED_REFRESH_GAP_SECONDS) {
            answer = LastResult(times, lastError, now, reason);
        } else {
            refresh.running = true;
            refresh.expirySeen = expirySeen;
            ResetEvent(done);
            start = true;
        }
    }
    LeaveCriticalSection(&g_locks.guard);
    if (answer >= 0) return answer;
    if (start) {
        HANDLE thread = CreateThread(nullptr, 0, RunPipeRefresh, new std::string(account), 0, nullptr);
        if (!thread) {
            EnterCriticalSection(&g_locks.guard);
            refresh.running = false;
            SetEvent(done);
            LeaveCriticalSection(&g_locks.guard);
            *reason = "OAuth: the token keeper is out of resources";
            return KEEPER_WORD_UNREACHABLE;
        }
        CloseHandle(thread);
    }
    DWORD waitMs = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(waitSeconds * 1000);
    if (WaitForSingleObject(done, waitMs) != WAIT_OBJECT_0) {
        *reason = "OAuth: the token keeper's refresh of the account did not end in time (it goes on)";
        return KEEPER_WORD_UNREACHABLE;
    }
    EnterCriticalSection(&g_locks.guard);
    answer = refresh.answer;
    *reason = refresh.reason;
    LeaveCriticalSection(&g_locks.guard);
    return answer;
}

// Keeps the turn mutex of every registration open, so that no user can
// take its name first while the keeper runs. A name already taken by
// someone else is said once; the keeper refreshes that account without the
// mutex (its own refreshes take turns on its lock).
void HoldTurns(const std::vector<std::string>& accounts)
{
    for (const std::string& account : accounts) {
        std::string name = LowerName(account);
        EnterCriticalSection(&g_locks.guard);
        auto found = g_locks.turns.find(name);
        bool known = found != g_locks.turns.end();
        bool held = known && found->second;
        LeaveCriticalSection(&g_locks.guard);
        if (held) continue;
        // A name someone else holds is tried again at each pass (its holder
        // may have ended), but said only once.
        HANDLE turn = OpenOAuthRefreshTurn(account.c_str());
        EnterCriticalSection(&g_locks.guard);
        g_locks.turns[name] = turn;
        LeaveCriticalSection(&g_locks.guard);
        if (!turn && !known) {
            WriteKeeperEvent(KEEPER_EVENT_WARNING, KEEPER_EVENT_KEY_REPLACED,
                             "The refresh turn of the account " + account +
                                 " is held by a program of another owner. Only the token keeper refreshes the "
                                 "account while that program runs.");
            Trace("turn " + account + ": held by another owner");
        }
    }
}

// The untrusted keys deleted since the last event, and when it went out.
struct KeyEvents {
    bool sent = false;
    DWORD lastMs = 0;
    unsigned unsaid = 0;
    std::string firstUnsaid;
};
KeyEvents g_keyEvents;

void CheckKeys()
{
    std::vector<std::string> replaced;
    bool trusted = EnsureTrustedOAuthKeys(&replaced);
    for (const std::string& path : replaced) {
        Trace("deleted untrusted key " + path);
        if (g_keyEvents.unsaid++ == 0) g_keyEvents.firstUnsaid = path;
    }
    if (g_keyEvents.unsaid && (!g_keyEvents.sent || GetTickCount() - g_keyEvents.lastMs >= KEY_EVENT_GAP_MS)) {
        std::string more;
        if (g_keyEvents.unsaid > 1) {
            char text[96];
            snprintf(text, sizeof text, " (and %u more such keys since the last such event)", g_keyEvents.unsaid - 1);
            more = text;
        }
        WriteKeeperEvent(KEEPER_EVENT_WARNING, KEEPER_EVENT_KEY_REPLACED,
                         "The registry key " + g_keyEvents.firstUnsaid + more +
                             " was owned by another account or open to changes by other accounts; the token keeper "
                             "deleted it. Sign its accounts in again with tolvexctl oauth login.");
        g_keyEvents.sent = true;
        g_keyEvents.lastMs = GetTickCount();
        g_keyEvents.unsaid = 0;
    }
    if (!trusted)
        WriteKeeperEvent(KEEPER_EVENT_ERROR, KEEPER_EVENT_KEY_REPLACED,
                         "A registry key below " OAUTH_KEY_PATH
                         " that is not trusted could not be deleted; its registrations are not used.");
}

// Asks to be told of changes below the OAuth key (or, without it, of a new
// key below the settings key). False when neither can be watched; the
// rescan then finds changes alone.
bool WatchRegistrations(HANDLE changed, KeyHolder* watched)
{
    watched->Reset();
    ResetEvent(changed);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, 0, KEY_NOTIFY, watched->Receive()) == ERROR_SUCCESS)
        return RegNotifyChangeKeyValue(*watched, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                       changed, TRUE) == ERROR_SUCCESS;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_NOTIFY, watched->Receive()) == ERROR_SUCCESS)
        return RegNotifyChangeKeyValue(*watched, FALSE, REG_NOTIFY_CHANGE_NAME, changed, TRUE) == ERROR_SUCCESS;
    return false;
}

// One pass over every registration: refreshes what is due. Returns how long
// until the next refresh is due, at most RESCAN_MS.
DWORD ScanRegistrations(HANDLE stopEvent)
{
    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    HoldTurns(accounts);
    uint64_t nextMs = RESCAN_MS;
    for (const std::string& account : accounts) {
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) break;
        RegistrationTimes times;
        if (!ReadTimes(account, &times)) continue;
        WarnOfEndingCertificate(account);
        uint32_t now = OAuthClockNow();
        uint32_t due = NextRefreshDue(times, now);
        if (due <= now) {
            HeldLock held;
            // A refresh asked for over the pipe holds the lock: it is doing
            // this one's work.
            if (TakeLock(account, 0, &held)) {
                std::string reason;
                if (ReadTimes(account, &times) && NextRefreshDue(times, OAuthClockNow()) <= OAuthClockNow())
                    RefreshAndAlert(account, &reason);
            }
            if (ReadTimes(account, &times)) {
                now = OAuthClockNow();
                due = NextRefreshDue(times, now);
            }
        }
        if (due > now && uint64_t(due - now) * 1000 < nextMs) nextMs = uint64_t(due - now) * 1000;
        if (due <= now && nextMs > 1000) nextMs = 1000;
    }
    return DWORD(nextMs);
}

}  // namespace

int RunKeeper(HANDLE stopEvent)
{
    InitializeCriticalSection(&g_locks.guard);
    RegisterKeeperEventSource();
    CheckKeys();
    HANDLE pipeThread = nullptr;
    std::string error;
    if (!StartKeeperPipe(stopEvent, HandleRequest, &pipeThread, &error)) {
        WriteKeeperEvent(KEEPER_EVENT_ERROR, KEEPER_EVENT_CANNOT_SERVE,
                         "The token keeper cannot serve the mailers: " + error + ".");
        Trace("cannot serve: " + error);
        return 1;
    }
    HANDLE queueThread = nullptr;
    StartRetryQueue(stopEvent, &queueThread);
    WriteKeeperEvent(KEEPER_EVENT_INFORMATION, KEEPER_EVENT_STARTED, "The token keeper started.");
    Trace("started");
    HandleHolder changed(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    KeyHolder watched;
    for (;;) {
        bool watching = changed.IsOpen() && WatchRegistrations(changed, &watched);
        DWORD sleepMs = ScanRegistrations(stopEvent);
        HANDLE waits[2] = {stopEvent, changed};
        DWORD woke = WaitForMultipleObjects(watching ? 2 : 1, waits, FALSE, sleepMs);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
            // A burst of changes (a sign-in writes several values) settles first.
            if (WaitForSingleObject(stopEvent, 500) == WAIT_OBJECT_0) break;
            CheckKeys();
        }
    }
    WaitForSingleObject(pipeThread, 10000);
    CloseHandle(pipeThread);
    // A refresh asked for over the pipe ends before the keeper does: ended
    // midway after the service rotated, it would lose the refresh token.
    for (DWORD waited = 0; waited < (OAUTH_EXCHANGE_SECONDS + 5) * 1000; waited += 200) {
        bool running = false;
        EnterCriticalSection(&g_locks.guard);
        for (const auto& refresh : g_pipeRefreshes) running = running || refresh.second.running;
        LeaveCriticalSection(&g_locks.guard);
        if (!running) break;
        Sleep(200);
    }
    if (queueThread) {
        WaitForSingleObject(queueThread, 10000);
        CloseHandle(queueThread);
    }
    return 0;
}
