// Graph's HTTPS requests over the mailer's own TLS connection (the socket
// and Schannel layer of the SMTP route) instead of WinHTTP: under Wine,
// WinHTTP sends each 16 KB record with a call of its own, while this
// streams the body in batches of records that a second thread encrypts and
// sends as the next bytes are read. The server's certificate is always
// checked against the machine's trusted roots and the host name.
//
// Connections stay open between requests to the same host and port
// (HTTP/1.1 keep-alive), so a draft, its upload session, every chunk and
// the send share one or two connections. A connection the server closed
// while it was idle is noticed when the next request on it gets no byte of
// an answer; a GET, DELETE or PUT is then made once more on a new
// connection. A POST is not: the service may have acted on it, so its
// caller is told and looks before acting again.
#pragma once
#include <vector>

#include "common/oauth/oauth_http_win32.h"

struct HttpsConnection;

// The open connections of one sending; closed when it ends.
struct HttpsConnections {
    std::vector<HttpsConnection*> open;     // the most recently used last
    std::vector<char> block;                // the body's block, reused by every request
    HttpsConnections() = default;
    HttpsConnections(const HttpsConnections&) = delete;
    HttpsConnections& operator=(const HttpsConnections&) = delete;
    ~HttpsConnections();
};

// What is known of a request that got no answer.
enum RequestFate {
    REQUEST_SETTLED = 0,            // answered, or it never went out whole
    REQUEST_IN_DOUBT = 1,           // it went out whole and no whole answer came: the service may have acted on it
    REQUEST_IN_DOUBT_STALE = 2,     // as REQUEST_IN_DOUBT, on a kept connection that ended without a byte of
                                    // answer (the service most likely closed it while idle): the caller may
                                    // make it once more after looking that nothing was done
};

// One request and its answer, with the records and outcomes of
// HttpsExchange: the whole exchange (connection, handshake, sending and
// the answer, a second attempt included) within request.waitSeconds.
// restartBody (may be null) rewinds the producer before a second attempt.
// *fate (may be null) says what is known when no answer came.
int DirectHttpsExchange(HttpsConnections* connections, const HttpsRequest& request,
                        void (*restartBody)(void* context), HttpsAnswer* answer, int* fate = nullptr);

// Ends every open connection (the closing alert, then the socket).
void CloseHttpsConnections(HttpsConnections* connections);
