// Blocking TCP over Windows Sockets 1.1, with every wait bounded: the five
// operations through which each byte of the SMTP dialogue passes. The
// socket library is started and stopped by the mailer's entry.
#pragma once
#include <winsock.h>
#include <cstdint>

typedef SOCKET SocketHandle;

// Receive buffer size set on every connected socket. The send buffer keeps
// the platform's size, which streams large messages many times faster.
const int SOCKET_BUFFER_SIZE = 2048;

// Creates an IPv4 stream socket into *socket. Returns 1, or 0 with
// *socket = INVALID_SOCKET.
int SocketOpen(SocketHandle* socket);

// Connects to host (dotted IPv4 address, used without lookup, or a host name
// resolved to its first address) on port (host byte order), waiting at most
// waitSeconds, then sets the receive buffer size. Returns 1 when
// connected and configured, 0 otherwise (the socket stays open).
int SocketConnect(SocketHandle socket, const char* host, uint16_t port, uint32_t waitSeconds);

// Sends all length bytes, finishing partial sends; the whole call waits at
// most waitSeconds for the peer to take the data. Returns 1 when every byte
// was handed to the platform, 0 on error or timeout.
int SocketSend(SocketHandle socket, const char* bytes, int length, uint32_t waitSeconds);

// One receive of at most size bytes, waiting at most waitSeconds for data.
// Returns the count received, 0 when the peer closed the connection, -1 on
// error or timeout. Adds no terminator.
int SocketReceive(SocketHandle socket, char* buffer, int size, uint32_t waitSeconds);

// Closes *socket and sets it to INVALID_SOCKET. Returns 1 when closed.
int SocketClose(SocketHandle* socket);
