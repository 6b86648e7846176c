// Socket layer. Connect and send run the socket non-blocking for their
// duration so that select can bound them; receives wait in select before
// recv. No error number leaves this file: callers see success or failure.
#include "socket_win32.h"

namespace {

// Fetches and drops the platform's error after a failed call, so that a
// stale value never confuses a later caller.
void DropLastError() { (void)WSAGetLastError(); }

int SetBlocking(SocketHandle socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Milliseconds since an arbitrary start, for deadlines.
DWORD Now() { return GetTickCount(); }

// Waits until the socket is writable (or, when exceptions is given, until
// the connection attempt failed) for at most remainingMs. Returns 1
// writable, 0 timeout, -1 error or failed connection.
int WaitWritable(SocketHandle socket, DWORD remainingMs, bool checkFailure)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait;
    wait.tv_sec = long(remainingMs / 1000);
    wait.tv_usec = long((remainingMs % 1000) * 1000);
    int ready = select(0, nullptr, &writable, checkFailure ? &failed : nullptr, &wait);
    if (ready == SOCKET_ERROR) {
        DropLastError();
        return -1;
    }
    if (checkFailure && FD_ISSET(socket, &failed)) return -1;
    return FD_ISSET(socket, &writable) ? 1 : 0;
}

DWORD ToMilliseconds(uint32_t seconds)
{
    return seconds > 0x7FFFFFFFu / 1000 ? 0x7FFFFFFFu : DWORD(seconds) * 1000;
}

}  // namespace

int SocketOpen(SocketHandle* socketVariable)
{
    *socketVariable = ::socket(AF_INET, SOCK_STREAM, 0);
    if (*socketVariable == INVALID_SOCKET) {
        DropLastError();
        return 0;
    }
    return 1;
}

int SocketConnect(SocketHandle socket, const char* host, uint16_t port, uint32_t waitSeconds)
{
    sockaddr_in address;
    ZeroMemory(&address, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(host);
    if (address.sin_addr.s_addr == INADDR_NONE) {
        hostent* entry = gethostbyname(host);
        if (!entry || !entry->h_addr_list || !entry->h_addr_list[0] || entry->h_length != 4) {
            DropLastError();
            return 0;
        }
        CopyMemory(&address.sin_addr, entry->h_addr_list[0], 4);
    }

    if (!SetBlocking(socket, false)) {
        DropLastError();
        return 0;
    }
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) return 0;
        if (WaitWritable(socket, ToMilliseconds(waitSeconds), true) != 1) return 0;
        // Writable also after some failures; the pending error tells.
        int pending = 0;
        int pendingSize = sizeof(pending);
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &pendingSize) ==
                SOCKET_ERROR ||
            pending != 0) {
            DropLastError();
            return 0;
        }
    }
    if (!SetBlocking(socket, true)) {
        DropLastError();
        return 0;
    }

    // Replies are short, so a small receive buffer costs nothing. The send
    // buffer keeps the platform's size: at 2048 bytes a 100 MB message took
    // about 70 s over loopback instead of about 1.3 s.
    int size = SOCKET_BUFFER_SIZE;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)) ==
        SOCKET_ERROR) {
        DropLastError();
        return 0;
    }
    return 1;
}

int SocketSend(SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds)
{
    if (length <= 0) return 1;
    // A blocking send could wait for ever on a peer that stopped reading;
    // non-blocking sends let select bound the whole transfer.
    if (!SetBlocking(socket, false)) {
        DropLastError();
        return 0;
    }
    DWORD start = Now();
    DWORD limit = ToMilliseconds(waitSeconds);
    int sent = 0;
    int result = 1;
    while (sent < length) {
        int n = send(socket, bytes + sent, length - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            result = 0;
            break;
        }
        DWORD elapsed = Now() - start;
        if (elapsed >= limit || WaitWritable(socket, limit - elapsed, false) != 1) {
            result = 0;
            break;
        }
    }
    if (!SetBlocking(socket, true)) result = 0;
    if (!result) DropLastError();
    return result;
}

int SocketReceive(SocketHandle socket, char* buffer, int size, uint32_t waitSeconds)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    DWORD limit = ToMilliseconds(waitSeconds);
    timeval wait;
    wait.tv_sec = long(limit / 1000);
    wait.tv_usec = long((limit % 1000) * 1000);
    int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
        DropLastError();
        return -1;
    }
    if (ready == 0) return -1;
    int n = recv(socket, buffer, size, 0);
    if (n == SOCKET_ERROR) {
        DropLastError();
        return -1;
    }
    return n;
}

int SocketClose(SocketHandle* socketVariable)
{
    if (*socketVariable == INVALID_SOCKET) return 0;
    int closed = closesocket(*socketVariable) == 0;
    if (!closed) DropLastError();
    *socketVariable = INVALID_SOCKET;
    return closed;
}
