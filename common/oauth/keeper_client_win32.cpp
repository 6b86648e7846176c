// The asking side of the token keeper's pipe.
#include "common/oauth/keeper_client_win32.h"

#include <windows.h>
#include <aclapi.h>

#include "common/oauth/keeper_protocol.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/win32/holders.h"
#include "keeper/keeper_service.h"

static_assert(int(KEEPER_REFRESHED) == int(KEEPER_WORD_REFRESHED) && int(KEEPER_REFUSED) == int(KEEPER_WORD_REFUSED) &&
                  int(KEEPER_UNREACHABLE) == int(KEEPER_WORD_UNREACHABLE),
              "the answer words are the client's answers");

namespace {

// Milliseconds left until deadline (GetTickCount based, wraps safely).
DWORD MillisecondsLeft(DWORD start, DWORD total)
{
    DWORD used = GetTickCount() - start;
    return used >= total ? 0 : total - used;
}

// The access token expiry the asker sees now, 0 when there is none.
uint32_t PublishedExpiry(const char* account)
{
    std::string path = std::string(OAUTH_KEY_PATH) + "\\" + account;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG read = RegQueryValueExA(key, OAUTH_VALUE_ACCESS_EXPIRES, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 0;
}

// Waits for an overlapped transfer on pipe to end within waitMs; cancels it
// otherwise. Returns the bytes moved, or -1.
long FinishTransfer(HANDLE pipe, OVERLAPPED* overlapped, BOOL started, DWORD waitMs)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(overlapped->hEvent, waitMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        DWORD ignored = 0;
        // The transfer may have ended meanwhile; either way it is over now.
        GetOverlappedResult(pipe, overlapped, &ignored, TRUE);
        return -1;
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, overlapped, &moved, FALSE)) return -1;
    return static_cast<long>(moved);
}

}  // namespace

bool KeeperPipeOwnerTrusted(void* pipe)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = false;
    if (owner && IsValidSid(owner)) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID system = nullptr, administrators = nullptr;
        if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
            trusted = EqualSid(owner, system) != FALSE;
            FreeSid(system);
        }
        if (!trusted && AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                                 0, 0, 0, 0, &administrators)) {
            trusted = EqualSid(owner, administrators) != FALSE;
            FreeSid(administrators);
        }
    }
    LocalFree(descriptor);
    return trusted;
}

bool KeeperServiceInstalled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" KEEPER_SERVICE_NAME, 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

int AskKeeperToRefresh(const char* account, uint32_t waitSeconds, std::string* reason)
{
    return AskKeeperToRefreshSeen(account, waitSeconds, PublishedExpiry(account), reason);
}

namespace {

enum AskOutcome { ASK_ANSWERED, ASK_TURNED_AWAY, ASK_FAILED };

// One connection: the request out, the answer in. TURNED_AWAY when the
// keeper dropped the connection before any byte of its answer came.
int AskOnce(const std::string& request, DWORD start, DWORD total, int* word, std::string* reason)
{
    HandleHolder pipe;
    for (;;) {
        // Identification only: a server that is not the keeper learns who
        // asks, but cannot act as the asker.
        pipe.Reset(CreateFileA(KEEPER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.IsOpen()) break;
        DWORD error = GetLastError();
        DWORD left = MillisecondsLeft(start, total);
        // No pipe at all: no keeper runs (it keeps one instance listening
        // while it serves others).
        if (error != ERROR_PIPE_BUSY || left == 0) {
            *reason = "the token keeper is not running";
            return ASK_FAILED;
        }
        WaitNamedPipeA(KEEPER_PIPE_NAME, left < 1000 ? left : 1000);
    }
    if (!KeeperPipeOwnerTrusted(pipe)) {
        *reason = "the token keeper's pipe is held by an untrusted owner";
        return ASK_FAILED;
    }
    DWORD mode = PIPE_READMODE_BYTE;
    SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    HandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsOpen()) {
        *reason = "the token keeper is not running";
        return ASK_FAILED;
    }
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    BOOL started = WriteFile(pipe, request.data(), DWORD(request.size()), nullptr, &overlapped);
    if (FinishTransfer(pipe, &overlapped, started, MillisecondsLeft(start, total)) != long(request.size())) {
        *reason = "the token keeper did not take the request";
        return MillisecondsLeft(start, total) ? ASK_TURNED_AWAY : ASK_FAILED;
    }
    char answer[KEEPER_ANSWER_MAX];
    size_t length = 0;
    for (;;) {
        ResetEvent(event);
        overlapped = OVERLAPPED();
        overlapped.hEvent = event;
        started = ReadFile(pipe, answer + length, DWORD(sizeof answer - length), nullptr, &overlapped);
        long got = FinishTransfer(pipe, &overlapped, started, MillisecondsLeft(start, total));
        if (got <= 0) {
            *reason = "the token keeper did not answer in time";
            // A connection closed with time left: turned away (or dropped
            // as idle), so worth another try.
            return length == 0 && MillisecondsLeft(start, total) ? ASK_TURNED_AWAY : ASK_FAILED;
        }
        length += size_t(got);
        int parsed = ParseKeeperAnswer(answer, length, word, reason);
        if (parsed == KEEPER_LINE_OK) return ASK_ANSWERED;
        if (parsed == KEEPER_LINE_MALFORMED) {
            reason->clear();
            *reason = "the token keeper's answer was not understood";
            return ASK_FAILED;
        }
    }
}

}  // namespace

int AskKeeperToRefreshSeen(const char* account, uint32_t waitSeconds, uint32_t expirySeen, std::string* reason)
{
    reason->clear();
    std::string request;
    if (!FormatKeeperRequest(account, waitSeconds, expirySeen, &request)) {
        *reason = "the account name cannot be a registration";
        return KEEPER_REFUSED;
    }
    const DWORD start = GetTickCount();
    const DWORD total = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(waitSeconds * 1000);
    for (;;) {
        int word = KEEPER_NOT_RUNNING;
        int outcome = AskOnce(request, start, total, &word, reason);
        if (outcome == ASK_ANSWERED) return word;  // the words are the KeeperAnswer numbers
        DWORD left = MillisecondsLeft(start, total);
        if (outcome == ASK_FAILED || left == 0) return KEEPER_NOT_RUNNING;
        Sleep(left < 100 ? left : 100);
    }
}
