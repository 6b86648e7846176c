// HTTPS requests through the system's WinHTTP, loaded at run time so that
// the programs still start where it is missing (Windows XP before SP1).
// The server's certificate is checked by WinHTTP against the system's
// trusted roots; only https addresses are taken, and redirects are not
// followed (a redirect could carry a body with secrets elsewhere).
//
// Every exchange is bounded in total by the wait it is given: name lookup,
// connection, TLS handshake, sending and receiving together. WinHTTP's own
// timeouts are set to what is left before each phase; where they do not
// fire (a TLS handshake that the server never answers, on some systems) the
// caller stops waiting at the deadline and the exchange is left to end on
// its own, touching nothing of the caller's any more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum HttpsOutcome {
    HTTPS_ANSWERED = 1,         // status, body and headers hold the server's answer
    HTTPS_UNREACHABLE = 0,      // no answer: name, connection, TLS, timeout (failure says which)
    HTTPS_REFUSED_URL = -1,     // not an https address WinHTTP can take
    HTTPS_UNAVAILABLE = -2,     // no WinHTTP on this system
    HTTPS_BODY_FAILED = -3,     // the body's producer failed (a file that cannot be read)
};

// The longest answer read by default; a longer one is cut there.
const size_t HTTPS_ANSWER_LIMIT = 64 * 1024;

// Writes up to room bytes of the request body into buffer and says how
// many in *produced; false stops the request (HTTPS_BODY_FAILED). It is
// called until the body's announced length is reached, never after the
// exchange has been given up, and never at the same time as the caller
// returns from HttpsExchange.
typedef bool (*HttpsBodyProducer)(void* context, char* buffer, size_t room, size_t* produced);

struct HttpsRequest {
    const char* method = "POST";
    const char* url = nullptr;
    // Further header lines, each "Name: value\r\n" (an Authorization line
    // among them is the caller's; nothing here is ever logged).
    std::string headers;
    // The body: bytes in memory, or bodyLength bytes pulled from producer.
    std::string body;
    HttpsBodyProducer producer = nullptr;
    void* producerContext = nullptr;
    uint64_t bodyLength = 0;            // with a producer only
    uint32_t waitSeconds = 60;          // the whole exchange
    size_t answerLimit = HTTPS_ANSWER_LIMIT;
    // Names the server in failure texts ("the token service").
    const char* serverName = "the token service";
};

struct HttpsAnswer {
    int status = 0;
    std::string body;                   // cut at the request's answerLimit
    std::string requestId;              // the "request-id" header, when given
    std::string retryAfter;             // the "Retry-After" header, when given
    std::string failure;                // for people, on every outcome but ANSWERED
    bool timedOut = false;              // the exchange's deadline passed
};

// True when WinHTTP's own proxy setting (what `netsh winhttp set proxy`
// writes) names a proxy: requests that must go through it use HttpsExchange.
bool HttpsProxyConfigured();

// One request and its answer (HttpsOutcome).
int HttpsExchange(const HttpsRequest& request, HttpsAnswer* answer);

// POSTs body as application/x-www-form-urlencoded to url and reads the
// answer, the whole exchange bounded by waitSeconds. *failure gets a short
// reason for people on every outcome but HTTPS_ANSWERED.
int HttpsPostForm(const char* url, const std::string& body, uint32_t waitSeconds, int* status,
                  std::string* answer, std::string* failure);
