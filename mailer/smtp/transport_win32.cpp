// Plain or secured connection behind one set of functions.
#include "smtp/transport_win32.h"

#include <cstring>

#include "common/core/text.h"
#include "smtp/tls_win32.h"

int TransportConnect(Transport* transport, const char* host, uint16_t port, uint32_t waitSeconds)
{
    // Both fields are reset before connecting, so a Transport reused after TransportClose starts
    // plain, with no bytes given back.
    transport->tls = nullptr;
    transport->unreadLength = 0;
    return SocketConnectHost(&transport->socket, host, port, waitSeconds);
}

int TransportStartTls(Transport* transport, const char* serverName, bool verify, uint32_t waitSeconds,
                      int* failure)
{
    // An already secured transport returns 1 without a second handshake.
    if (transport->tls) return 1;
    transport->unreadLength = 0;
    // On failure tls stays null, so a later TransportSend would go out in clear on the same
    // socket; the caller closes it instead.
    transport->tls = TlsHandshake(transport->socket, serverName, verify, waitSeconds, failure);
    return transport->tls ? 1 : 0;
}

int TransportSend(Transport* transport, const char* bytes, int length, uint32_t waitSeconds)
{
    if (transport->tls) return TlsSend(transport->tls, transport->socket, bytes, length, waitSeconds);
    return SocketSend(transport->socket, bytes, length, waitSeconds);
}

int TransportReceive(Transport* transport, char* buffer, int size, uint32_t waitSeconds)
{
    // Given-back bytes are served first, without touching the socket, even when fewer than size
    // are held. For example, 300 held with size 256 returns 256 and keeps the last 44 for the next
    // call. A size of 0 or less skips to the underlying receive.
    if (transport->unreadLength > 0 && size > 0) {
        int count = transport->unreadLength < size ? transport->unreadLength : size;
        std::memcpy(buffer, transport->unread, size_t(count));
        std::memmove(transport->unread, transport->unread + count, size_t(transport->unreadLength - count));
        transport->unreadLength -= count;
        return count;
    }
    if (transport->tls) return TlsReceive(transport->tls, transport->socket, buffer, size, waitSeconds);
    return SocketReceive(transport->socket, buffer, size, waitSeconds);
}

int TransportUnread(Transport* transport, const char* bytes, int length)
{
    if (length <= 0) return 1;
    // The room check is written as a subtraction so the sum cannot overflow. For example, 2000
    // bytes held leaves room for 48.
    if (length > TRANSPORT_UNREAD_SIZE - transport->unreadLength) return 0;
    // Held bytes move up and the new ones go in front, so the bytes given back last are read
    // first.
    std::memmove(transport->unread + length, transport->unread, size_t(transport->unreadLength));
    std::memcpy(transport->unread, bytes, size_t(length));
    transport->unreadLength += length;
    return 1;
}

int TransportClose(Transport* transport)
{
    // Held bytes are dropped, and the closing alert goes out before the socket it travels on is
    // closed.
    transport->unreadLength = 0;
    if (transport->tls) {
        TlsEnd(transport->tls, transport->socket);
        transport->tls = nullptr;
    }
    return SocketClose(&transport->socket);
}

// Only the socket counts, secured or not.
bool TransportIsOpen(const Transport& transport) { return transport.socket != INVALID_SOCKET; }

void TransportDescribe(const Transport& transport, char* output, size_t size)
{
    if (transport.tls)
        TlsDescribe(transport.tls, output, size);
    else
        CopyText(output, size, "");
}
