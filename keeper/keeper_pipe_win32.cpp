// The keeper's pipe server.
#include "keeper_pipe_win32.h"

#include <sddl.h>

#include <cstdio>

#include "common/oauth/keeper_client_win32.h"
#include "common/oauth/keeper_protocol.h"
#include "common/win32/holders.h"

// Owner Administrators, which the system lets SYSTEM and an administrator
// name; FILE_CREATE_PIPE_INSTANCE is
// left out of everybody's rights (0x12019b is read and write without it).
const char KEEPER_PIPE_SDDL[] = "O:BAD:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;WD)";

namespace {

// How long a client has to send the first byte of its request (the mailer
// writes it as soon as it is connected), the whole request, and to take the
// answer.
const DWORD CLIENT_FIRST_BYTE_MS = 1000;
const DWORD CLIENT_REQUEST_MS = 3000;
const DWORD CLIENT_TAKE_ANSWER_MS = 5000;
// The longest a request may ask the keeper to work on it.
const uint32_t LONGEST_WAIT_SECONDS = 600;
const uint32_t ANSWER_MARGIN_SECONDS = 2;
// Clients served at the same time; one more is turned away at once (the
// mailer tries again within its wait).
const LONG MOST_CLIENTS = 64;
// Clients that have not yet sent their whole request: when one more comes,
// the one that has waited longest is dropped, so that idle connections,
// however many are opened, never hold every place.
const int MOST_IDLE_CLIENTS = 8;
const DWORD PIPE_BUFFER = 1024;

struct IdleClient {
    HANDLE cut = nullptr;  // set to drop the client
    DWORD since = 0;
};

struct PipeServer {
    HANDLE stopEvent = nullptr;
    KeeperRefreshHandler handler = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    volatile LONG clients = 0;
    CRITICAL_SECTION idleGuard;
    IdleClient idle[MOST_IDLE_CLIENTS];
};

PipeServer g_server;

struct ClientWork {
    HANDLE pipe;
};

// Takes a place among the idle clients for cut, dropping the oldest idle
// client when every place is taken. Returns the place.
int EnterIdle(HANDLE cut)
{
    EnterCriticalSection(&g_server.idleGuard);
    int place = -1, oldest = 0;
    for (int i = 0; i < MOST_IDLE_CLIENTS; ++i) {
        if (!g_server.idle[i].cut) {
            place = i;
            break;
        }
        if (GetTickCount() - g_server.idle[i].since > GetTickCount() - g_server.idle[oldest].since) oldest = i;
    }
    if (place < 0) {
        SetEvent(g_server.idle[oldest].cut);
        place = oldest;
    }
    g_server.idle[place].cut = cut;
    g_server.idle[place].since = GetTickCount();
    LeaveCriticalSection(&g_server.idleGuard);
    return place;
}

void LeaveIdle(int place, HANDLE cut)
{
    EnterCriticalSection(&g_server.idleGuard);
    if (g_server.idle[place].cut == cut) g_server.idle[place].cut = nullptr;
    LeaveCriticalSection(&g_server.idleGuard);
}

// One overlapped transfer bounded by waitMs (and the stop event, and cut
// when given). Returns the bytes moved or -1.
long Transfer(HANDLE pipe, bool write, void* buffer, DWORD size, DWORD waitMs, HANDLE cut = nullptr)
{
    HandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsOpen()) return -1;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    BOOL started = write ? WriteFile(pipe, buffer, size, nullptr, &overlapped)
                         : ReadFile(pipe, buffer, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    HANDLE waits[3] = {event, g_server.stopEvent, cut};
    if (WaitForMultipleObjects(cut ? 3 : 2, waits, FALSE, waitMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        DWORD ignored = 0;
        GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        return -1;
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return -1;
    return static_cast<long>(moved);
}

void Answer(HANDLE pipe, int word, const std::string& reason)
{
    std::string line;
    FormatKeeperAnswer(word, reason, &line);
    if (Transfer(pipe, true, &line[0], DWORD(line.size()), CLIENT_TAKE_ANSWER_MS) != long(line.size())) return;
    // Closing the server end before the client has read would throw the
    // answer away: wait until the client closes its end (or its time is up).
    char rest[16];
    Transfer(pipe, false, rest, sizeof rest, CLIENT_TAKE_ANSWER_MS);
}

DWORD WINAPI ServeClient(void* parameter)
{
    ClientWork* work = static_cast<ClientWork*>(parameter);
    HandleHolder pipe(work->pipe);
    delete work;
    char request[KEEPER_REQUEST_MAX];
    size_t length = 0;
    KeeperRequest parsed;
    int state = KEEPER_LINE_INCOMPLETE;
    const DWORD start = GetTickCount();
    HandleHolder cut(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    int place = cut.IsOpen() ? EnterIdle(cut) : -1;
    while (place >= 0 && state == KEEPER_LINE_INCOMPLETE) {
        DWORD used = GetTickCount() - start;
        DWORD limit = length == 0 ? CLIENT_FIRST_BYTE_MS : CLIENT_REQUEST_MS;
        if (used >= limit) break;
        long got = Transfer(pipe, false, request + length, DWORD(sizeof request - length), limit - used, cut);
        if (got <= 0) break;
        length += size_t(got);
        state = ParseKeeperRequest(request, length, &parsed);
    }
    if (place >= 0) LeaveIdle(place, cut);
    if (state == KEEPER_LINE_OK) {
        // The asker's wait covers its connecting and reading too: the keeper
        // ends its work a little sooner, so the answer still finds it.
        uint32_t wait = parsed.waitSeconds < LONGEST_WAIT_SECONDS ? parsed.waitSeconds : LONGEST_WAIT_SECONDS;
        wait = wait > ANSWER_MARGIN_SECONDS + 1 ? wait - ANSWER_MARGIN_SECONDS : 1;
        std::string reason;
        int word = g_server.handler(parsed.account, wait, parsed.expirySeen, &reason);
        Answer(pipe, word, reason);
    } else if (state == KEEPER_LINE_MALFORMED) {
        Answer(pipe, KEEPER_WORD_REFUSED, "the request was not understood");
    }
    InterlockedDecrement(&g_server.clients);
    return 0;
}

HANDLE CreateInstance(bool first)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, g_server.descriptor, FALSE};
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeA(KEEPER_PIPE_NAME, openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER, PIPE_BUFFER, 0, &attributes);
}

DWORD WINAPI Listen(void* parameter)
{
    HANDLE listening = parameter;
    HandleHolder connected(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    while (connected.IsOpen()) {
        ResetEvent(connected);
        OVERLAPPED overlapped = {};
        overlapped.hEvent = connected;
        bool ready = false;
        if (ConnectNamedPipe(listening, &overlapped)) {
            ready = true;
        } else {
            DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                ready = true;
            } else if (error == ERROR_IO_PENDING) {
                HANDLE waits[2] = {connected, g_server.stopEvent};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(listening);
                    break;
                }
                DWORD ignored = 0;
                ready = GetOverlappedResult(listening, &overlapped, &ignored, FALSE) != FALSE;
            }
        }
        // The next instance is made while this one is still open, so the
        // name is never free for another process to take.
        HANDLE next = CreateInstance(false);
        if (ready && InterlockedIncrement(&g_server.clients) <= MOST_CLIENTS) {
            ClientWork* work = new ClientWork{listening};
            HANDLE thread = CreateThread(nullptr, 0, ServeClient, work, 0, nullptr);
            if (thread) {
                CloseHandle(thread);
            } else {
                delete work;
                InterlockedDecrement(&g_server.clients);
                CloseHandle(listening);
            }
        } else {
            if (ready) InterlockedDecrement(&g_server.clients);
            CloseHandle(listening);
        }
        if (next == INVALID_HANDLE_VALUE) {
            // Out of resources for a moment: take the name again from scratch.
            Sleep(1000);
            next = CreateInstance(true);
            if (next == INVALID_HANDLE_VALUE) return 1;
        }
        listening = next;
    }
    CloseHandle(listening);
    return 0;
}

}  // namespace

bool StartKeeperPipe(HANDLE stopEvent, KeeperRefreshHandler handler, HANDLE* thread, std::string* error)
{
    g_server.stopEvent = stopEvent;
    g_server.handler = handler;
    static bool guardMade = false;
    if (!guardMade) {
        InitializeCriticalSection(&g_server.idleGuard);
        guardMade = true;
    }
    if (!g_server.descriptor &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorA(KEEPER_PIPE_SDDL, SDDL_REVISION_1,
                                                              &g_server.descriptor, nullptr)) {
        *error = "the pipe's access list cannot be built";
        return false;
    }
    HANDLE first = CreateInstance(true);
    if (first == INVALID_HANDLE_VALUE) {
        char text[160];
        snprintf(text, sizeof text, "the pipe %s cannot be created (error %lu); another program may hold its name",
                 KEEPER_PIPE_NAME, GetLastError());
        *error = text;
        return false;
    }
    // The check every client makes: a keeper whose pipe nobody would trust
    // says so instead of serving in vain.
    if (!KeeperPipeOwnerTrusted(first)) {
        CloseHandle(first);
        *error = "the pipe's owner is neither SYSTEM nor Administrators; another program may hold its name";
        return false;
    }
    *thread = CreateThread(nullptr, 0, Listen, first, 0, nullptr);
    if (!*thread) {
        CloseHandle(first);
        *error = "the pipe's thread cannot be started";
        return false;
    }
    return true;
}
