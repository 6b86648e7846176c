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

namespace {

// The keeper looks at every registration at least this often, changes or not.
const DWORD RESCAN_MS = 60 * 1000;
// The wait of each exchange with the token service when the settings give
// no SMTP TIMEOUT.
const uint32_t DEFAULT_WAIT_SECONDS = 60;

static_assert(int(SCHEDULE_RESULT_REFUSED) == int(OAUTH_REFRESH_REFUSED) &&
                  int(SCHEDULE_RESULT_UNREACHABLE) == int(OAUTH_REFRESH_UNREACHABLE),
              "the schedule reads LastRefreshResult");

// One refresh at a time per account: the scheduled ones and those asked
// for over the pipe take turns on the account's lock.
struct AccountLocks {
    CRITICAL_SECTION guard;
    std::map<std::string, HANDLE> locks;  // by lower-case name; kept until the keeper ends
};
AccountLocks g_locks;

HANDLE AccountLock(const std::string& account)
{
    std::string name = account;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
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

uint32_t WaitSeconds()
{
    KeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return DEFAULT_WAIT_SECONDS;
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, "SMTP TIMEOUT", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value == 0)
        return DEFAULT_WAIT_SECONDS;
    return value;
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
int RefreshAndAlert(const std::string& account, uint32_t waitSeconds, std::string* reason)
{
    RegistrationTimes before;
    ReadTimes(account, &before);
    int outcome = RefreshOAuthAccount(account.c_str(), waitSeconds, reason);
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

// "Refresh now" from the pipe.
int HandleRequest(const std::string& account, uint32_t waitSeconds, uint32_t expirySeen, std::string* reason)
{
    RegistrationTimes times;
    if (!ReadTimes(account, &times)) {
        *reason = "OAuth: the account has no registration";
        return KEEPER_WORD_REFUSED;
    }
    HeldLock held;
    DWORD waitMs = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(waitSeconds * 1000);
    if (!TakeLock(account, waitMs, &held)) {
        *reason = "OAuth: the token keeper's refresh of the account did not end in time";
        return KEEPER_WORD_UNREACHABLE;
    }
    // Asked while another refresh ran: that one counts.
    if (ReadTimes(account, &times) && !RequestNeedsRefresh(times, expirySeen, OAuthClockNow())) return KEEPER_WORD_REFRESHED;
    return AnswerFor(RefreshAndAlert(account, waitSeconds, reason));
}

void CheckKeys()
{
    std::vector<std::string> replaced;
    bool trusted = EnsureTrustedOAuthKeys(&replaced);
    for (const std::string& path : replaced)
        WriteKeeperEvent(KEEPER_EVENT_WARNING, KEEPER_EVENT_KEY_REPLACED,
                         "The registry key " + path +
                             " was owned by another account or open to changes by other accounts; the token keeper "
                             "deleted it. Sign its accounts in again with tolvexctl oauth login.");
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
    uint32_t wait = WaitSeconds();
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
                    RefreshAndAlert(account, wait, &reason);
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
    return 0;
}
