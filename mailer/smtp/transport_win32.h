// The connection an SMTP dialogue runs over: a plain TCP socket, or the same
// socket with a TLS session on it. The session code sends and receives
// through these functions only, so it is one dialogue either way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smtp/socket_win32.h"

struct TlsSession;

// Received bytes that a reader gave back: the start of the next reply of a
// pipelined group, which arrived with the reply before it. Never more than
// one receive.
const int TRANSPORT_UNREAD_SIZE = 2048;

struct Transport {
    SocketHandle socket = INVALID_SOCKET;
    TlsSession* tls = nullptr;          // set while the connection is secured
    char unread[TRANSPORT_UNREAD_SIZE];
    int unreadLength = 0;
};

// Opens a socket into transport and connects it to host on port: an IP
// address literal (IPv4 or IPv6) as it is, a name through every address it
// resolves to, in order, each within waitSeconds. 1 when connected; 0, with
// nothing left open, otherwise.
int TransportConnect(Transport* transport, const char* host, uint16_t port, uint32_t waitSeconds);

// Secures the connected transport (TlsHandshake). Bytes received in clear
// and not yet read are dropped first: nothing from before the handshake
// may pass for protected. 1, or 0 with *failure
// (a TlsFailure) saying why; the socket stays open for the caller to close.
int TransportStartTls(Transport* transport, const char* serverName, bool verify, uint32_t waitSeconds,
                      int* failure);

// The same contracts as SocketSend and SocketReceive, through TLS when the
// transport is secured.
int TransportSend(Transport* transport, const char* bytes, int length, uint32_t waitSeconds);
int TransportReceive(Transport* transport, char* buffer, int size, uint32_t waitSeconds);

// Gives received bytes back: the next TransportReceive returns them first.
// 1, or 0 when they do not fit (nothing is kept then).
int TransportUnread(Transport* transport, const char* bytes, int length);

// Ends the TLS session (closing alert) and closes the socket. 1 when a
// socket was closed.
int TransportClose(Transport* transport);

bool TransportIsOpen(const Transport& transport);

// "TLS 1.2, AES-256 (256 bits)", or empty for a plain connection.
void TransportDescribe(const Transport& transport, char* output, size_t size);
