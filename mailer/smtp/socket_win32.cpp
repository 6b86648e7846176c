// Socket layer. Connect and send run the socket non-blocking for their
// duration so that select can bound them; receives wait in select before
// recv. No error number leaves this file: callers see success or failure.
#include "socket_win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/win32/system_library_win32.h"
#include "smtp/tls_records.h"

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

namespace {

// Connects an open socket to one address within waitSeconds and configures it.
int ConnectAddress(SocketHandle socket, const sockaddr* address, int addressLength, uint32_t waitSeconds)
{
    if (!SetBlocking(socket, false)) {
        DropLastError();
        return 0;
    }
    if (connect(socket, address, addressLength) == SOCKET_ERROR) {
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
    // The socket stays non-blocking for its whole life: every send and
    // receive is bounded by select, and no call toggles the mode (each
    // toggle is a round trip to the system, twice per block sent).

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

// ------------------------------------------------------------ name lookup

// What Winsock 1.1's headers lack: the IPv6 family and socket address, and
// getaddrinfo's record (ADDRINFOA), laid out as ws2_32 has them.
const int FAMILY_INET6 = 23;
struct Ipv6SocketAddress {
    short family;
    u_short port;
    u_long flowInfo;
    unsigned char address[16];
    u_long scopeId;
};
struct AddressInfo {
    int flags;
    int family;
    int socketType;
    int protocol;
    size_t addressLength;
    char* canonicalName;
    sockaddr* address;
    AddressInfo* next;
};
typedef int(WINAPI* GetAddrInfoFunction)(const char*, const char*, const AddressInfo*, AddressInfo**);
typedef void(WINAPI* FreeAddrInfoFunction)(AddressInfo*);

struct Resolver {
    bool tried = false;
    GetAddrInfoFunction getAddrInfo = nullptr;
    FreeAddrInfoFunction freeAddrInfo = nullptr;
};
Resolver resolver;

// getaddrinfo came with Windows XP's ws2_32; older systems keep gethostbyname.
bool LoadResolver()
{
    if (!resolver.tried) {
        resolver.tried = true;
        HMODULE ws2 = LoadSystemLibrary("ws2_32.dll");
        if (ws2) {
            resolver.getAddrInfo =
                reinterpret_cast<GetAddrInfoFunction>(reinterpret_cast<void*>(GetProcAddress(ws2, "getaddrinfo")));
            resolver.freeAddrInfo =
                reinterpret_cast<FreeAddrInfoFunction>(reinterpret_cast<void*>(GetProcAddress(ws2, "freeaddrinfo")));
        }
        if (!resolver.getAddrInfo || !resolver.freeAddrInfo) resolver.getAddrInfo = nullptr;
    }
    return resolver.getAddrInfo != nullptr;
}

// One address to try, in the form connect takes.
struct Candidate {
    int family;
    union {
        sockaddr_in v4;
        Ipv6SocketAddress v6;
    } address;
    int length;
};

void AddIpv4(std::vector<Candidate>* candidates, const void* bytes, uint16_t port)
{
    Candidate c;
    ZeroMemory(&c, sizeof c);
    c.family = AF_INET;
    c.address.v4.sin_family = AF_INET;
    c.address.v4.sin_port = htons(port);
    CopyMemory(&c.address.v4.sin_addr, bytes, 4);
    c.length = sizeof(sockaddr_in);
    candidates->push_back(c);
}

void AddIpv6(std::vector<Candidate>* candidates, const Ipv6SocketAddress& address, uint16_t port)
{
    Candidate c;
    ZeroMemory(&c, sizeof c);
    c.family = FAMILY_INET6;
    c.address.v6 = address;
    c.address.v6.family = FAMILY_INET6;
    c.address.v6.port = htons(port);
    c.length = sizeof(Ipv6SocketAddress);
    candidates->push_back(c);
}

// Appends the addresses of host in the order to try them; none when it
// does not resolve.
void Resolve(const char* host, uint16_t port, std::vector<Candidate>* candidates)
{
    u_long literal = inet_addr(host);
    if (literal != INADDR_NONE) {
        AddIpv4(candidates, &literal, port);
        return;
    }
    Ipv6SocketAddress v6;
    ZeroMemory(&v6, sizeof v6);
    if (std::strchr(host, ':')) {
        // An IPv6 literal needs no lookup, nor a resolver that knows IPv6.
        if (ParseIpLiteral(host, v6.address) == 16) AddIpv6(candidates, v6, port);
        return;
    }
    if (!LoadResolver()) {
        hostent* entry = gethostbyname(host);
        if (!entry || !entry->h_addr_list || entry->h_length != 4) {
            DropLastError();
            return;
        }
        for (char** a = entry->h_addr_list; *a; ++a) AddIpv4(candidates, *a, port);
        return;
    }
    AddressInfo hints;
    ZeroMemory(&hints, sizeof hints);
    hints.family = AF_UNSPEC;
    hints.socketType = SOCK_STREAM;
    hints.protocol = IPPROTO_TCP;
    AddressInfo* list = nullptr;
    if (resolver.getAddrInfo(host, nullptr, &hints, &list) != 0 || !list) {
        DropLastError();
        return;
    }
    for (AddressInfo* a = list; a; a = a->next) {
        if (!a->address) continue;
        if (a->family == AF_INET && a->addressLength >= sizeof(sockaddr_in)) {
            AddIpv4(candidates, &reinterpret_cast<sockaddr_in*>(a->address)->sin_addr, port);
        } else if (a->family == FAMILY_INET6 && a->addressLength >= sizeof(Ipv6SocketAddress)) {
            CopyMemory(&v6, a->address, sizeof v6);
            AddIpv6(candidates, v6, port);
        }
    }
    resolver.freeAddrInfo(list);
}

}  // namespace

void SocketResolveHost(const char* host, std::vector<std::string>* addresses)
{
    addresses->clear();
    std::vector<Candidate> candidates;
    if (host && host[0]) Resolve(host, 0, &candidates);
    char text[64];
    for (const Candidate& c : candidates) {
        if (c.family == AF_INET) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(&c.address.v4.sin_addr);
            snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        } else {
            // The longest run of zero groups shortened to "::" (RFC 5952).
            const unsigned char* b = c.address.v6.address;
            unsigned groups[8];
            for (int i = 0; i < 8; ++i) groups[i] = unsigned(b[2 * i]) << 8 | b[2 * i + 1];
            int bestStart = -1, bestLength = 1;
            for (int i = 0; i < 8;) {
                int j = i;
                while (j < 8 && groups[j] == 0) ++j;
                if (j - i > bestLength) bestStart = i, bestLength = j - i;
                i = j > i ? j : i + 1;
            }
            size_t length = 0;
            text[0] = 0;
            for (int i = 0; i < 8; ++i) {
                if (i == bestStart) {
                    length += size_t(snprintf(text + length, sizeof text - length, "::"));
                    i += bestLength - 1;
                    continue;
                }
                bool afterGap = bestStart >= 0 && i == bestStart + bestLength;
                length += size_t(snprintf(text + length, sizeof text - length, "%s%x",
                                          i == 0 || afterGap ? "" : ":", groups[i]));
            }
        }
        addresses->push_back(text);
    }
}

int SocketConnectHost(SocketHandle* socketVariable, const char* host, uint16_t port, uint32_t waitSeconds)
{
    return SocketConnectFirst(socketVariable, &host, 1, port, waitSeconds);
}

int SocketConnectFirst(SocketHandle* socketVariable, const char* const* hosts, size_t count, uint16_t port,
                       uint32_t waitSeconds)
{
    *socketVariable = INVALID_SOCKET;
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < count; ++i)
        if (hosts[i] && hosts[i][0]) Resolve(hosts[i], port, &candidates);
    for (const Candidate& c : candidates) {
        SocketHandle s = ::socket(c.family, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            DropLastError();
            continue;
        }
        if (ConnectAddress(s, reinterpret_cast<const sockaddr*>(&c.address), c.length, waitSeconds)) {
            *socketVariable = s;
            return 1;
        }
        SocketClose(&s);
    }
    return 0;
}

int SocketSend(SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds)
{
    if (length <= 0) return 1;
    // A blocking send could wait for ever on a peer that stopped reading;
    // on the non-blocking socket select bounds the whole transfer.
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
    if (!result) DropLastError();
    return result;
}

namespace {

// ws2_32's gathering send, which Winsock 1.1's headers lack.
struct GatherBuffer {
    ULONG length;
    char* bytes;
};
typedef int(WINAPI* GatherSendFunction)(SocketHandle, GatherBuffer*, DWORD, DWORD*, DWORD, void*, void*);

GatherSendFunction GatherSend()
{
    static const GatherSendFunction function = [] {
        HMODULE ws2 = LoadSystemLibrary("ws2_32.dll");
        return ws2 ? reinterpret_cast<GatherSendFunction>(reinterpret_cast<void*>(GetProcAddress(ws2, "WSASend")))
                   : nullptr;
    }();
    return function;
}

// Pieces handed to one gathering send: enough for a batch of TLS records,
// well below the platforms' limits on buffers per call.
const size_t GATHER_LIMIT = 512;

}  // namespace

int SocketSendPieces(SocketHandle socket, const SocketPiece* pieces, size_t count, uint32_t waitSeconds)
{
    GatherSendFunction gather = GatherSend();
    if (!gather) {
        for (size_t i = 0; i < count; ++i)
            if (pieces[i].length > 0x7FFFFFFF ||
                !SocketSend(socket, pieces[i].bytes, int(pieces[i].length), waitSeconds))
                return 0;
        return 1;
    }
    DWORD start = Now();
    DWORD limit = ToMilliseconds(waitSeconds);
    size_t piece = 0, offset = 0;       // the first byte not yet sent
    GatherBuffer buffers[GATHER_LIMIT];
    while (piece < count) {
        if (offset >= pieces[piece].length) {
            ++piece;
            offset = 0;
            continue;
        }
        DWORD used = 0;
        for (size_t i = piece; i < count && used < GATHER_LIMIT; ++i) {
            size_t skip = i == piece ? offset : 0;
            size_t length = pieces[i].length - skip;
            if (length > 0x7FFFFFFF) return 0;
            buffers[used].length = ULONG(length);
            buffers[used].bytes = const_cast<char*>(pieces[i].bytes + skip);
            ++used;
        }
        DWORD sent = 0;
        if (gather(socket, buffers, used, &sent, 0, nullptr, nullptr) == 0) {
            // Advance past what went out; a partial send leaves the rest.
            size_t left = sent;
            while (left > 0 && piece < count) {
                size_t rest = pieces[piece].length - offset;
                if (left < rest) {
                    offset += left;
                    left = 0;
                } else {
                    left -= rest;
                    ++piece;
                    offset = 0;
                }
            }
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            DropLastError();
            return 0;
        }
        DWORD elapsed = Now() - start;
        if (elapsed >= limit || WaitWritable(socket, limit - elapsed, false) != 1) {
            DropLastError();
            return 0;
        }
    }
    return 1;
}

int SocketReceive(SocketHandle socket, char* buffer, int size, uint32_t waitSeconds)
{
    DWORD start = Now();
    DWORD limit = ToMilliseconds(waitSeconds);
    for (;;) {
        DWORD elapsed = Now() - start;
        DWORD left = elapsed >= limit ? 0 : limit - elapsed;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval wait;
        wait.tv_sec = long(left / 1000);
        wait.tv_usec = long((left % 1000) * 1000);
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            DropLastError();
            return -1;
        }
        if (ready == 0) return -1;
        int n = recv(socket, buffer, size, 0);
        if (n != SOCKET_ERROR) return n;
        // Readable and yet nothing to take: wait again within the bound.
        if (WSAGetLastError() != WSAEWOULDBLOCK || left == 0) {
            DropLastError();
            return -1;
        }
    }
}

int SocketClose(SocketHandle* socketVariable)
{
    if (*socketVariable == INVALID_SOCKET) return 0;
    int closed = closesocket(*socketVariable) == 0;
    if (!closed) DropLastError();
    *socketVariable = INVALID_SOCKET;
    return closed;
}
