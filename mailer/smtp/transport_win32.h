// The connection an SMTP dialogue runs over: a plain TCP socket, or the same
// socket with a TLS session on it. The session code sends and receives
// through these functions only, so it is one dialogue either way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smtp/socket_win32.h"

struct TlsSession;

struct Transport {
    SocketHandle socket = INVALID_SOCKET;
    TlsSession* tls = nullptr;          // set while the connection is secured
};

// Opens a socket into transport and connects it to host on port within
// waitSeconds. 1 when connected; 0, with nothing left open, otherwise.
int TransportConnect(Transport* transport, const char* host, uint16_t port, uint32_t waitSeconds);

// Secures the connected transport (TlsHandshake). 1, or 0 with *failure
// (a TlsFailure) saying why; the socket stays open for the caller to close.
int TransportStartTls(Transport* transport, const char* serverName, bool verify, uint32_t waitSeconds,
                      int* failure);

// The same contracts as SocketSend and SocketReceive, through TLS when the
// transport is secured.
int TransportSend(Transport* transport, const char* bytes, int length, uint32_t waitSeconds);
int TransportReceive(Transport* transport, char* buffer, int size, uint32_t waitSeconds);

// Ends the TLS session (closing alert) and closes the socket. 1 when a
// socket was closed.
int TransportClose(Transport* transport);

bool TransportIsOpen(const Transport& transport);

// "TLS 1.2, AES-256 (256 bits)", or empty for a plain connection.
void TransportDescribe(const Transport& transport, char* output, size_t size);
