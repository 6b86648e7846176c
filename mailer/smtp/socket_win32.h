// Blocking TCP over Windows Sockets 1.1 (IPv6 through ws2_32 where the
// system has it), with every wait bounded: the operations through which
// each byte of the SMTP dialogue passes. The
// socket library is started and stopped by the mailer's entry.
#pragma once
#include <winsock.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef SOCKET SocketHandle;

// Receive buffer size set on every connected socket. The send buffer keeps
// the platform's size, which streams large messages many times faster.
const int SOCKET_BUFFER_SIZE = 2048;

// Creates an IPv4 stream socket into *socket (SocketConnectHost opens its
// own, of the family of each address it tries). Returns 1, or 0 with
// *socket = INVALID_SOCKET.
int SocketOpen(SocketHandle* socket);

// The connected socket is non-blocking: send and receive are bounded by
// select, never by a blocking call.
// Sends all length bytes, finishing partial sends; the whole call waits at
// most waitSeconds for the peer to take the data. Returns 1 when every byte
// was handed to the platform, 0 on error or timeout.
int SocketSend(SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds);

// Bytes in the caller's memory, one piece of what SocketSendPieces sends.
struct SocketPiece {
    const char* bytes;
    size_t length;
};

// Sends the pieces one after the other as one stream, many pieces to a
// system call (ws2_32's gathering send; where it is missing, one
// SocketSend per piece). Bounded and answered as SocketSend.
int SocketSendPieces(SocketHandle socket, const SocketPiece* pieces, size_t count, uint32_t waitSeconds);

// One receive of at most size bytes, waiting at most waitSeconds for data.
// Returns the count received, 0 when the peer closed the connection, -1 on
// error or timeout. Adds no terminator.
int SocketReceive(SocketHandle socket, char* buffer, int size, uint32_t waitSeconds);

// Opens a socket of the address's family and connects it, for each address
// of host in turn until one answers: an IPv4 literal is used as it is, any
// other host goes through getaddrinfo (IPv6 and IPv4 in the resolver's
// order; ws2_32 is loaded when first needed) or, on a system without it,
// gethostbyname (IPv4 only). Each attempt waits at most waitSeconds. Returns
// 1 with the connected, configured socket in *socket, or 0 with *socket =
// INVALID_SOCKET and nothing left open.
int SocketConnectHost(SocketHandle* socket, const char* host, uint16_t port, uint32_t waitSeconds);

// SocketConnectHost over the addresses of several hosts in turn: those of
// the first host, then those of the second, and so on. Empty hosts are
// skipped.
int SocketConnectFirst(SocketHandle* socket, const char* const* hosts, size_t count, uint16_t port,
                       uint32_t waitSeconds);

// The addresses of host as text, in the order SocketConnectHost tries
// them; none when it does not resolve. For tools that show the route.
void SocketResolveHost(const char* host, std::vector<std::string>* addresses);

// Closes *socket and sets it to INVALID_SOCKET. Returns 1 when closed.
int SocketClose(SocketHandle* socket);
