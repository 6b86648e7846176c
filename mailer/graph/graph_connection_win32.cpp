// HTTPS exchanges on the mailer's own sockets and TLS sessions; the bytes
// of HTTP are http_wire's.
#include "graph/graph_connection_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "graph/http_wire.h"
#include "smtp/socket_win32.h"
#include "smtp/tls_records.h"
#include "smtp/tls_win32.h"

struct HttpsConnection {
    std::string host;
    uint16_t port = 0;
    SocketHandle socket = INVALID_SOCKET;
    TlsSession* tls = nullptr;
};

namespace {

// Connections kept open at once: Graph's own host and the upload host.
const size_t OPEN_LIMIT = 2;
// The body is pulled from its producer in blocks of this size, into one
// buffer that every request reuses.
const size_t BODY_BLOCK = 1024 * 1024;
// A request up to this size (head and body) goes out in one send; larger
// ones are streamed by the sending thread.
const size_t SINGLE_SEND_LIMIT = 256 * 1024;
const int RECEIVE_BLOCK = 16 * 1024;

// The exchange's clock: everything it does ends by the deadline.
struct Clock {
    DWORD start;
    DWORD limitMs;
    DWORD LeftMs() const
    {
        DWORD spent = GetTickCount() - start;
        return spent >= limitMs ? 0 : limitMs - spent;
    }
    // Whole seconds for the layers that count in seconds, at least 1 while
    // any time is left.
    uint32_t LeftSeconds() const
    {
        DWORD left = LeftMs();
        return left == 0 ? 0 : (left + 999) / 1000;
    }
    bool Over() const { return LeftMs() == 0; }
};

void Wipe(std::string* text)
{
    if (!text->empty()) SecureZeroMemory(&(*text)[0], text->size());
}

// Ends a connection. polite: the closing alert goes out first (a
// connection that failed gets none, so that nothing waits on it).
void Close(HttpsConnection* c, bool polite)
{
    if (c->tls) TlsEnd(c->tls, polite ? c->socket : INVALID_SOCKET);
    c->tls = nullptr;
    if (c->socket != INVALID_SOCKET) SocketClose(&c->socket);
}

void Drop(HttpsConnections* pool, HttpsConnection* c, bool polite)
{
    for (size_t i = 0; i < pool->open.size(); ++i)
        if (pool->open[i] == c) pool->open.erase(pool->open.begin() + long(i));
    Close(c, polite);
    delete c;
}

// True when an idle connection has something to read: the server closed
// it (or sent what no request asked for). Either way it is not used again.
bool ClosedWhileIdle(const HttpsConnection* c)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(c->socket, &readable);
    timeval none = {0, 0};
    return select(0, &readable, nullptr, nullptr, &none) != 0;
}

HttpsConnection* FindOpen(HttpsConnections* pool, const HttpsUrlParts& url)
{
    for (size_t i = 0; i < pool->open.size(); ++i) {
        HttpsConnection* c = pool->open[i];
        if (c->host != url.host || c->port != url.port) continue;
        if (ClosedWhileIdle(c)) {
            Drop(pool, c, false);
            return nullptr;
        }
        // The most recently used goes last.
        pool->open.erase(pool->open.begin() + long(i));
        pool->open.push_back(c);
        return c;
    }
    return nullptr;
}

std::string Phrase(const char* pattern, const char* server)
{
    char text[192];
    snprintf(text, sizeof text, pattern, server);
    return text;
}

// Opens a connection: TCP, then TLS with the certificate checked. Null
// with *failure and *timedOut on failure.
HttpsConnection* Open(HttpsConnections* pool, const HttpsUrlParts& url, const Clock& clock, const char* server,
                      std::string* failure, bool* timedOut)
{
    HttpsConnection* c = new HttpsConnection;
    c->host = url.host;
    c->port = url.port;
    uint32_t left = clock.LeftSeconds();
    if (left == 0 || !SocketConnectHost(&c->socket, url.host.c_str(), url.port, left)) {
        *timedOut = clock.Over();
        *failure = Phrase(*timedOut ? "%s did not answer in time" : "%s cannot be reached", server);
        delete c;
        return nullptr;
    }
    int tlsFailure = TLS_FAILURE_TIMEOUT;
    left = clock.LeftSeconds();
    if (left > 0) c->tls = TlsHandshake(c->socket, url.host.c_str(), true, left, &tlsFailure);
    if (!c->tls) {
        *timedOut = tlsFailure == TLS_FAILURE_TIMEOUT || clock.Over();
        const char* why = TlsFailureText(tlsFailure);
        if (std::strncmp(why, "TLS: ", 5) == 0) why += 5;
        if (*timedOut) {
            *failure = Phrase("%s did not answer in time", server);
        } else {
            bool certificate = tlsFailure == TLS_FAILURE_UNTRUSTED || tlsFailure == TLS_FAILURE_NAME_MISMATCH ||
                               tlsFailure == TLS_FAILURE_EXPIRED || tlsFailure == TLS_FAILURE_CERTIFICATE;
            *failure = Phrase(certificate ? "%s's certificate is not trusted" : "no secure connection to %s",
                              server) + " (" + why + ")";
        }
        SocketClose(&c->socket);
        delete c;
        return nullptr;
    }
    if (pool->open.size() >= OPEN_LIMIT) Drop(pool, pool->open.front(), true);
    pool->open.push_back(c);
    return c;
}

enum SendOutcome { SENT, SEND_FAILED, SEND_TIMED_OUT, SEND_BODY_FAILED };

// Sends the head and the body.
int SendRequest(HttpsConnections* pool, HttpsConnection* c, const std::string& head, const HttpsRequest& request,
                const Clock& clock)
{
    uint64_t total = request.producer ? request.bodyLength : request.body.size();
    if (head.size() + total <= SINGLE_SEND_LIMIT) {
        std::string whole = head;
        if (request.producer) {
            size_t at = whole.size();
            whole.resize(at + size_t(total));
            while (at < whole.size()) {
                size_t produced = 0, room = whole.size() - at;
                if (!request.producer(request.producerContext, &whole[at], room, &produced) || produced == 0 ||
                    produced > room) {
                    Wipe(&whole);
                    return SEND_BODY_FAILED;
                }
                at += produced;
            }
        } else {
            whole += request.body;
        }
        uint32_t left = clock.LeftSeconds();
        bool sent = left > 0 && TlsSend(c->tls, c->socket, whole.data(), int(whole.size()), left);
        Wipe(&whole);
        return sent ? SENT : clock.Over() ? SEND_TIMED_OUT : SEND_FAILED;
    }

    uint32_t left = clock.LeftSeconds();
    if (left == 0) return SEND_TIMED_OUT;
    TlsStream* stream = TlsStreamBegin(c->tls, c->socket, left);
    // The head goes ahead of the body, so that the server starts reading.
    bool written = TlsStreamWrite(stream, head.data(), head.size()) != 0 && TlsStreamFlush(stream) != 0;
    int outcome = SENT;
    if (request.producer) {
        if (pool->block.size() != BODY_BLOCK) pool->block.assign(BODY_BLOCK, 0);
        uint64_t sent = 0;
        while (written && sent < total) {
            if (clock.Over()) {
                outcome = SEND_TIMED_OUT;
                break;
            }
            size_t room = total - sent < BODY_BLOCK ? size_t(total - sent) : BODY_BLOCK;
            size_t produced = 0;
            if (!request.producer(request.producerContext, &pool->block[0], room, &produced) || produced == 0 ||
                produced > room) {
                outcome = SEND_BODY_FAILED;
                break;
            }
            // Each block goes out while the next is read.
            written = TlsStreamWrite(stream, &pool->block[0], produced) != 0 && TlsStreamFlush(stream) != 0;
            sent += produced;
        }
    } else if (written && total > 0) {
        written = TlsStreamWrite(stream, request.body.data(), request.body.size()) != 0;
    }
    bool ended = TlsStreamEnd(stream) != 0;
    if (outcome != SENT) return outcome;
    if (!written || !ended) return clock.Over() ? SEND_TIMED_OUT : SEND_FAILED;
    return SENT;
}

enum ReceiveOutcome { RECEIVED, RECEIVED_NOTHING, RECEIVE_BROKE, RECEIVE_MALFORMED, RECEIVE_TIMED_OUT };

int ReceiveAnswer(HttpsConnection* c, HttpAnswerReader* reader, const Clock& clock)
{
    char buffer[RECEIVE_BLOCK];
    bool any = false;
    for (;;) {
        uint32_t left = clock.LeftSeconds();
        if (left == 0) return RECEIVE_TIMED_OUT;
        int got = TlsReceive(c->tls, c->socket, buffer, sizeof buffer, left);
        if (got < 0) return clock.Over() ? RECEIVE_TIMED_OUT : any ? RECEIVE_BROKE : RECEIVED_NOTHING;
        if (got == 0) {
            if (EndAnswerAtClose(reader) == HTTP_ANSWER_DONE) return RECEIVED;
            return any ? RECEIVE_BROKE : RECEIVED_NOTHING;
        }
        any = true;
        size_t used = 0;
        int state = ReadAnswer(reader, buffer, size_t(got), &used);
        if (state == HTTP_ANSWER_FAILED) return RECEIVE_MALFORMED;
        if (state == HTTP_ANSWER_DONE) {
            // Bytes after the answer were asked for by nothing: the
            // connection is not trusted with another request.
            if (used < size_t(got)) reader->closeAfter = true;
            return RECEIVED;
        }
    }
}

}  // namespace

HttpsConnections::~HttpsConnections() { CloseHttpsConnections(this); }

void CloseHttpsConnections(HttpsConnections* connections)
{
    while (!connections->open.empty()) Drop(connections, connections->open.back(), true);
}

int DirectHttpsExchange(HttpsConnections* pool, const HttpsRequest& request, void (*restartBody)(void* context),
                        HttpsAnswer* answer, int* fate)
{
    *answer = HttpsAnswer();
    int known = REQUEST_SETTLED;
    const char* server = request.serverName ? request.serverName : "the server";
    HttpsUrlParts url;
    if (!SplitHttpsUrl(request.url, &url)) {
        answer->failure = std::string("the address of ") + server + " is no https address";
        return HTTPS_REFUSED_URL;
    }
    uint64_t length = request.producer ? request.bodyLength : request.body.size();
    std::string head;
    if (!FormatRequestHead(request.method, url, request.headers, length, &head)) {
        answer->failure = std::string("the request to ") + server + " is malformed";
        return HTTPS_REFUSED_URL;
    }
    Clock clock = {GetTickCount(), request.waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFFu : request.waitSeconds * 1000};
    size_t answerLimit = request.answerLimit > 0 ? request.answerLimit : HTTPS_ANSWER_LIMIT;
    int outcome = HTTPS_UNREACHABLE;
    for (int attempt = 0;; ++attempt) {
        HttpsConnection* c = FindOpen(pool, url);
        bool reused = c != nullptr;
        if (!c) c = Open(pool, url, clock, server, &answer->failure, &answer->timedOut);
        if (!c) break;
        if (attempt > 0 && request.producer && restartBody) restartBody(request.producerContext);
        int sent = SendRequest(pool, c, head, request, clock);
        if (sent == SEND_BODY_FAILED) {
            Drop(pool, c, false);
            answer->failure = "the request's content could not be read";
            outcome = HTTPS_BODY_FAILED;
            break;
        }
        HttpAnswerReader reader;
        BeginAnswer(&reader, answerLimit, std::strcmp(request.method, "HEAD") == 0);
        int received = RECEIVE_TIMED_OUT;
        if (sent == SENT) received = ReceiveAnswer(c, &reader, clock);
        else if (sent == SEND_FAILED) received = RECEIVED_NOTHING;
        if (received == RECEIVED) {
            if (!AnswerKeepsConnection(reader)) Drop(pool, c, true);
            answer->status = reader.status;
            answer->body.swap(reader.body);
            answer->requestId = reader.requestId;
            answer->retryAfter = reader.retryAfter;
            outcome = HTTPS_ANSWERED;
            break;
        }
        Drop(pool, c, false);
        // The whole request went out: the service may have acted on it.
        if (sent == SENT) known = REQUEST_IN_DOUBT;
        if (received == RECEIVE_TIMED_OUT) {
            answer->timedOut = true;
            answer->failure = Phrase("%s did not answer in time", server);
            break;
        }
        // A kept connection the server had closed: once more on a new one,
        // unless the request did go out whole and a second arrival could
        // act twice (a POST).
        if (received == RECEIVED_NOTHING && reused && attempt == 0) {
            if (sent != SENT || RequestMayBeRepeated(request.method)) {
                known = REQUEST_SETTLED;
                continue;
            }
            known = REQUEST_IN_DOUBT_STALE;
        }
        if (received == RECEIVE_MALFORMED)
            answer->failure = Phrase("%s's answer could not be read", server) + " (" + reader.failure + ")";
        else
            answer->failure = Phrase("the connection to %s broke off", server);
        break;
    }
    Wipe(&head);
    if (fate) *fate = outcome == HTTPS_ANSWERED ? REQUEST_SETTLED : known;
    return outcome;
}
