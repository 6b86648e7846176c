// The bytes of HTTP/1.1 over the mailer's own TLS connection (RFC 9112):
// the https address split into what the connection and the request line
// need, the request head, and an answer read piece by piece as it arrives
// (status line, header fields, a body framed by Content-Length, chunked or
// ending with the connection). Everything here is bounded: a malformed or
// endless answer is a failure, never an overrun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The longest address taken, as the WinHTTP client takes.
const size_t HTTPS_URL_LIMIT = 2048;

struct HttpsUrlParts {
    std::string host;                   // for the connection and the TLS server name (no brackets)
    std::string hostHeader;             // the Host field: brackets for IPv6, ":port" unless 443
    uint16_t port = 443;
    std::string target;                 // path and query, "/" at least; never a fragment
};

// Splits an https address; false for any other scheme, user information,
// an empty host, a bad port, bytes outside printable ASCII, or more than
// HTTPS_URL_LIMIT bytes.
bool SplitHttpsUrl(const char* url, HttpsUrlParts* parts);

// The request head: request line, Host, User-Agent, the caller's header
// lines (each "Name: value\r\n"), Content-Length and the empty line. The
// length is sent for every request with a body and for POST, PUT and PATCH
// without one. False, with nothing made, when the method is no token or
// the header lines are not well-formed lines (a stray CR or LF, an empty
// line, a line without a name).
bool FormatRequestHead(const char* method, const HttpsUrlParts& url, const std::string& headerLines,
                       uint64_t contentLength, std::string* head);

// Whether a request that went out whole and got no answer may simply be made
// again: GET, HEAD, DELETE and PUT (the route's PUTs each carry one range of
// the scan), whose second arrival changes nothing the first did not. A POST
// may have been acted on; its caller looks before acting again.
bool RequestMayBeRepeated(const char* method);

// Bounds on an answer's head.
const size_t HTTP_HEAD_LIMIT = 64 * 1024;       // status line and every field together
const size_t HTTP_LINE_LIMIT = 8 * 1024;        // one line
const int HTTP_FIELD_LIMIT = 100;               // fields of one head (trailers included)
const int HTTP_INTERIM_LIMIT = 8;               // 1xx answers before the final one
const size_t HTTP_FIELD_VALUE_KEPT = 255;       // request-id and Retry-After kept up to this

// Body bytes past the kept ones that are still read and thrown away so that
// the connection can serve the next request; beyond them it is closed.
const uint64_t HTTP_DRAIN_LIMIT = 1024 * 1024;

enum HttpAnswerState {
    HTTP_ANSWER_MORE = 0,               // give it more bytes
    HTTP_ANSWER_DONE = 1,               // the answer is complete
    HTTP_ANSWER_FAILED = -1,            // malformed; failure says how
};

struct HttpAnswerReader {
    int phase = 0;
    std::string line;                   // the line being gathered
    size_t headBytes = 0;
    size_t framingBytes = 0;            // chunk size lines and their line ends
    int fields = 0, interim = 0;
    bool http11 = false;
    int status = 0;
    std::string requestId, retryAfter;
    bool closeAfter = false;            // Connection: close, HTTP/1.0, or a body ending with the connection
    bool chunked = false;
    bool haveLength = false;
    uint64_t contentLength = 0;
    uint64_t left = 0;                  // of the body, or of the current chunk
    std::string body;                   // at most bodyLimit bytes
    size_t bodyLimit = 0;
    uint64_t dropped = 0;               // body bytes past bodyLimit
    bool headRequest = false;           // the request was HEAD: no body whatever the fields say
    bool noBody = false;                // 204, 304, or an answer to HEAD
    const char* failure = "";
};

// Starts reading one answer; bodyLimit bytes of its body are kept. headRequest:
// the answer carries no body whatever its fields say.
void BeginAnswer(HttpAnswerReader* reader, size_t bodyLimit, bool headRequest = false);

// Reads what arrived; *used says how much of it belongs to this answer (all
// of it, unless the answer ended inside). HTTP_ANSWER_MORE, DONE or FAILED;
// once DONE or FAILED it stays so.
int ReadAnswer(HttpAnswerReader* reader, const char* bytes, size_t length, size_t* used);

// The connection closed: DONE when the answer's body ends with it and the
// head was complete, else FAILED.
int EndAnswerAtClose(HttpAnswerReader* reader);

// True when the connection can carry the next request after this complete
// answer: HTTP/1.1, no Connection: close, a framed body read to its end.
bool AnswerKeepsConnection(const HttpAnswerReader& reader);
