/*
 * Exercises three HTTP/1.1 wire helpers. SplitHttpsUrl turns an https URL into host, port, request
 * target and Host header value. FormatRequestHead builds a request head from a method, those parts
 * and caller-supplied header lines. The answer reader parses a response handed over in arbitrary
 * pieces: BeginAnswer first, then ReadAnswer repeatedly, then EndAnswerAtClose if the peer closes.
 * The Feed helper drives that call order, and answer cases run at several piece sizes so results
 * cannot depend on where the bytes are split. Refusal cases check that a rejected input leaves a
 * failure text, an empty head or a failed state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/http_wire.h"

namespace {

TEST(SplitHttpsUrl, TakesHttpsAddresses)
{
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* target;
        const char* hostHeader;
    } cases[] = {
        {"https://graph.microsoft.com/v1.0/me/sendMail", "graph.microsoft.com", 443, "/v1.0/me/sendMail",
         "graph.microsoft.com"},
        {"HTTPS://Localhost:8443/upload/abc?authtoken=x#part", "localhost", 8443, "/upload/abc?authtoken=x",
         "localhost:8443"},
        {"https://[::1]:9000?x=1", "::1", 9000, "/?x=1", "[::1]:9000"},
        {"https://[2001:db8::1]/a", "2001:db8::1", 443, "/a", "[2001:db8::1]"},
        {"https://127.0.0.1:443", "127.0.0.1", 443, "/", "127.0.0.1"},
        {"https://example.com:/x", "example.com", 443, "/x", "example.com"},
    };
    // ASSERT stops at the first URL that fails to split, so the field checks below never read an
    // unfilled parts.
    for (const Case& c : cases) {
        HttpsUrlParts parts;
        ASSERT_TRUE(SplitHttpsUrl(c.url, &parts)) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.target, c.target) << c.url;
        EXPECT_EQ(parts.hostHeader, c.hostHeader) << c.url;
    }
}

// Covers every refusal class: a wrong scheme, an empty host, user info, a port of 0 or above
// 65535, non-digits or six digits in the port, a space, an unclosed, empty or zone-carrying
// bracket, text after the bracket, CR LF in the path, non-ASCII bytes, a percent escape in the
// host, two colons, and a null pointer.
TEST(SplitHttpsUrl, RefusesEverythingElse)
{
    std::string longest = "https://h/" + std::string(HTTPS_URL_LIMIT - 10, 'a');
    HttpsUrlParts parts;
    EXPECT_TRUE(SplitHttpsUrl(longest.c_str(), &parts));
    std::string tooLong = longest + "a";
    const char* refused[] = {
        "http://graph.microsoft.com/v1.0", "https://", "https:///path", "https://user:pw@host/", "https://host:0/",
        "https://host:65536/", "https://host:12a/", "https://host:123456/", "https://ho st/", "https://[::1/",
        "https://[fe80::1%25eth0]/", "https://[]/", "https://[::1]x/", "https://host/a\r\nX-Injected: 1",
        "https://h\xc3\xa4st/", "https://host%2fevil/", "https://a:1:2/", "ftp://host/", tooLong.c_str(), nullptr,
    };
    // The same parts object is reused across all refusals; only the return value is checked, not
    // what is left in parts.
    for (const char* url : refused) EXPECT_FALSE(SplitHttpsUrl(url, &parts)) << (url ? url : "(null)");
}

// The expected head is the request line, Host, User-Agent, then the caller's lines in the order
// given, then Content-Length, then the empty line. Caller lines must already end in CR LF.
TEST(FormatRequestHead, FramesEveryRequest)
{
    HttpsUrlParts url;
    ASSERT_TRUE(SplitHttpsUrl("https://localhost:8443/upload/s?authtoken=t", &url));
    std::string head;
    ASSERT_TRUE(FormatRequestHead("PUT", url, "Content-Range: bytes 0-3/10\r\nAccept: application/json\r\n", 4,
                                  &head));
    EXPECT_EQ(head,
              "PUT /upload/s?authtoken=t HTTP/1.1\r\nHost: localhost:8443\r\nUser-Agent: Tarnwick-Mailer/1.0\r\n"
              "Content-Range: bytes 0-3/10\r\nAccept: application/json\r\nContent-Length: 4\r\n\r\n");
    ASSERT_TRUE(SplitHttpsUrl("https://graph.example/v1.0/me/messages/x/send", &url));
    struct Case {
        const char* method;
        uint64_t length;
        const char* framing;            // the Content-Length line, or "" for none
    } cases[] = {
        {"POST", 0, "Content-Length: 0\r\n"}, {"PUT", 0, "Content-Length: 0\r\n"},
        {"DELETE", 0, ""}, {"GET", 0, ""}, {"POST", 5000000000ull, "Content-Length: 5000000000\r\n"},
    };
    // POST and PUT always get a Content-Length, even a length of 0. DELETE and GET with length 0
    // get none. 5000000000 is above 2^32, so the length must be printed as a 64-bit value.
    for (const Case& c : cases) {
        ASSERT_TRUE(FormatRequestHead(c.method, url, "", c.length, &head)) << c.method;
        EXPECT_EQ(head, std::string(c.method) + " /v1.0/me/messages/x/send HTTP/1.1\r\nHost: graph.example\r\n" +
                            "User-Agent: Tarnwick-Mailer/1.0\r\n" + c.framing + "\r\n")
            << c.method;
    }
}

// The head starts as "stale" and must come back empty on every refusal, so a caller never holds a
// partial head. Header names must be tokens followed by a colon, with no control bytes in values.
// Content-Length, Transfer-Encoding (in any letter case), Host and Expect are refused in the
// caller's lines. The method must be a non-empty token with no space or line end.
TEST(FormatRequestHead, RefusesLinesThatWouldChangeTheRequest)
{
    HttpsUrlParts url;
    ASSERT_TRUE(SplitHttpsUrl("https://graph.example/v1.0", &url));
    struct Case {
        const char* method;
        const char* lines;
    } cases[] = {
        {"POST", "Authorization: Bearer a\r\nX-Evil: 1"},       // no final line end
        {"POST", "Authorization: Bearer a\nX-Evil: 1\r\n"},     // a bare line feed inside
        {"POST", "Authorization: Bearer a\rb\r\n"},             // a bare carriage return
        {"POST", "\r\nBody"},                                   // an empty line: the head would end early
        {"POST", "NoColon\r\n"},
        {"POST", "Bad Name: x\r\n"},
        {"POST", "X: a\x01b\r\n"},
        {"POST", "Content-Length: 0\r\n"},
        {"POST", "transfer-encoding: chunked\r\n"},
        {"POST", "Host: other\r\n"},
        {"POST", "Expect: 100-continue\r\n"},
        {"GE T", ""},
        {"", ""},
        {"POST\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string head = "stale";
        EXPECT_FALSE(FormatRequestHead(c.method, url, c.lines, 0, &head)) << c.method << " " << c.lines;
        EXPECT_EQ(head, "");
    }
}

// Outcome of one Feed: the last state returned, the reader with its parsed fields, and the total
// bytes ReadAnswer reported as used.
struct Read {
    int state;
    HttpAnswerReader reader;
    size_t used;
};

// Feeds the answer in pieces of step bytes (0: whole), stopping where the
// reader does; closed: the connection closes after the last byte.
Read Feed(const std::string& answer, size_t step, size_t limit = 1024, bool closed = false)
{
    Read r;
    BeginAnswer(&r.reader, limit);
    r.state = HTTP_ANSWER_MORE;
    r.used = 0;
    size_t at = 0;
    // The loop stops as soon as the reader leaves HTTP_ANSWER_MORE, so bytes after a finished or
    // failed answer are never offered, and r.used can be smaller than answer.size().
    while (at < answer.size() && r.state == HTTP_ANSWER_MORE) {
        // Step 0 offers everything in one call. Otherwise each piece is step bytes, except the
        // last: a 10-byte answer at step 7 goes in as 7 then 3.
        size_t n = step == 0 ? answer.size() : std::min(step, answer.size() - at);
        size_t used = 0;
        r.state = ReadAnswer(&r.reader, answer.data() + at, n, &used);
        // ReadAnswer must never claim more bytes than it was offered.
        EXPECT_LE(used, n);
        r.used += used;
        at += n;
    }
    // The close is reported only to a reader still waiting for more, which is how a body without
    // length or chunking gets its end.
    if (closed && r.state == HTTP_ANSWER_MORE) r.state = EndAnswerAtClose(&r.reader);
    return r;
}

// Matching is case-sensitive ("get" is refused), and an empty or null method gives false rather
// than failing.
TEST(RequestMayBeRepeated, OnlyWhatActsTheSameTwice)
{
    struct Case {
        const char* method;
        bool repeat;
    } cases[] = {{"GET", true}, {"HEAD", true}, {"DELETE", true}, {"PUT", true},
                 {"POST", false}, {"PATCH", false}, {"get", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(RequestMayBeRepeated(c.method), c.repeat) << (c.method ? c.method : "null");
}

// Every case must end in HTTP_ANSWER_DONE with the whole wire used, at steps 0, 1, 2 and 7. The
// cases show these rules. Chunk extensions, spaces after a chunk size and trailer fields are
// skipped. A 100 interim head is skipped, and its request-id is not kept. Connection tokens are
// matched in a list without regard to case. HTTP/1.0 and Connection: close both end reuse. A 204
// has an empty body. A body with no length runs to the close and ends reuse. Retry-After is
// matched in any case and its value trimmed. Bare line feeds are accepted, and the reason phrase
// is optional. Chunked wins over Content-Length but ends reuse. Bytes 0x7f and 0x80 in request-id
// become '?'.
TEST(ReadAnswer, ReadsWellFormedAnswersInAnyPieces)
{
    struct Case {
        const char* name;
        std::string wire;
        bool closed;
        int status;
        const char* body;
        bool keeps;
        const char* requestId;
        const char* retryAfter;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nrequest-id: 9f67-ab\r\n\r\nhello", false, 200, "hello",
         true, "9f67-ab", ""},
        {"chunked", "HTTP/1.1 201 Created\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n6 \r\n world\r\n"
                    "0\r\nX-Trailer: t\r\n\r\n",
         false, 201, "hello world", true, "", ""},
        {"interim", "HTTP/1.1 100 Continue\r\nrequest-id: early\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n",
         false, 202, "", true, "", ""},
        {"close", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\n{}", false, 200, "{}",
         false, "", ""},
        {"http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}", false, 200, "{}", false, "", ""},
        {"no content", "HTTP/1.1 204 No Content\r\nrequest-id: r\r\n\r\n", false, 204, "", true, "r", ""},
        {"until close", "HTTP/1.1 500 Oops\r\n\r\nbroken", true, 500, "broken", false, "", ""},
        {"throttled", "HTTP/1.1 429 Too Many Requests\r\nRETRY-AFTER:  7 \r\nContent-Length: 2\r\n\r\n{}", false,
         429, "{}", true, "", "7"},
        {"line feeds only", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, 200, "abc", true, "", ""},
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 200, "", true, "", ""},
        {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "2\r\nok\r\n0\r\n\r\n",
         false, 200, "ok", false, "", ""},
        {"odd id", "HTTP/1.1 200 OK\r\nrequest-id: a\x7f" "b\x80" "c\r\nContent-Length: 0\r\n\r\n", false, 200, "",
         true, "a?b?c", ""},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(7)}) {
            Read r = Feed(c.wire, step, 1024, c.closed);
            ASSERT_EQ(r.state, HTTP_ANSWER_DONE) << c.name << " step " << step << ": " << r.reader.failure;
            EXPECT_EQ(r.used, c.wire.size()) << c.name;
            EXPECT_EQ(r.reader.status, c.status) << c.name;
            EXPECT_EQ(r.reader.body, c.body) << c.name;
            EXPECT_EQ(AnswerKeepsConnection(r.reader), c.keeps) << c.name;
            EXPECT_EQ(r.reader.requestId, c.requestId) << c.name;
            EXPECT_EQ(r.reader.retryAfter, c.retryAfter) << c.name;
        }
    }
}

TEST(ReadAnswer, KeepsTheLimitAndDrainsOrDropsTheRest)
{
    // Past the limit the body is read and thrown away: the connection serves on.
    Read r = Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 3, 4);
    ASSERT_EQ(r.state, HTTP_ANSWER_DONE);
    EXPECT_EQ(r.reader.body, "0123");
    EXPECT_TRUE(AnswerKeepsConnection(r.reader));
    // Beyond what is worth draining the answer ends there, and so does the connection.
    std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n" +
                       std::string(2 * HTTP_DRAIN_LIMIT, 'x');
    // The declared length is far beyond HTTP_DRAIN_LIMIT. The reader keeps 16 body bytes, stops
    // before consuming all 2 * HTTP_DRAIN_LIMIT sent bytes and marks the connection as not
    // reusable.
    r = Feed(huge, 64 * 1024, 16);
    ASSERT_EQ(r.state, HTTP_ANSWER_DONE);
    EXPECT_EQ(r.reader.body, std::string(16, 'x'));
    EXPECT_LT(r.used, huge.size());
    EXPECT_FALSE(AnswerKeepsConnection(r.reader));
    // Bytes after the answer are not part of it.
    std::string twice = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nAHTTP/1.1 200 OK\r\n";
    r = Feed(twice, 0);
    ASSERT_EQ(r.state, HTTP_ANSWER_DONE);
    // The second answer's status line stays unused. r.used ends right after the single body byte
    // 'A', at the end of the first answer.
    EXPECT_EQ(r.used, twice.find('A') + 1);
}

// Each generated input is one step past its limit. manyFields holds HTTP_FIELD_LIMIT + 1 fields.
// bigHead grows in roughly 4000-byte fields until it exceeds HTTP_HEAD_LIMIT. manyInterim holds
// HTTP_INTERIM_LIMIT + 1 interim heads. manyChunks holds 30000 one-byte chunks. Each case runs at
// steps 0, 1 and 5 and must fail with a non-empty failure text.
TEST(ReadAnswer, RefusesMalformedAndEndlessAnswers)
{
    std::string manyFields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i <= HTTP_FIELD_LIMIT; ++i) manyFields += "X-F: v\r\n";
    std::string bigHead = "HTTP/1.1 200 OK\r\n";
    while (bigHead.size() <= HTTP_HEAD_LIMIT) bigHead += "X-Long: " + std::string(4000, 'v') + "\r\n";
    std::string manyInterim;
    for (int i = 0; i <= HTTP_INTERIM_LIMIT; ++i) manyInterim += "HTTP/1.1 100 Continue\r\n\r\n";
    std::string manyChunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 30000; ++i) manyChunks += "1\r\nx\r\n";
    struct Case {
        const char* name;
        std::string wire;
    } cases[] = {
        {"version", "HTTP/2 200 OK\r\n\r\n"},
        {"not http", "SMTP 220 hello\r\n\r\n"},
        {"short status", "HTTP/1.1 20 OK\r\n\r\n"},
        {"status range", "HTTP/1.1 099 Low\r\n\r\n"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
        {"length list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n"},
        {"length too long", "HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n"},
        {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
        {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"folded", "HTTP/1.1 200 OK\r\nX-A: a\r\n  continued\r\n\r\n"},
        {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n"},
        {"no colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n"},
        {"stray CR", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n"},
        {"NUL", std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\n\r\n", 29)},
        {"switching", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"},
        {"chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"},
        {"chunk end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokX\r\n"},
        {"line too long", "HTTP/1.1 200 OK\r\nX-A: " + std::string(HTTP_LINE_LIMIT, 'a') + "\r\n\r\n"},
        {"endless line", "HTTP/1.1 200 OK\r\nX-A: " + std::string(3 * HTTP_LINE_LIMIT, 'a')},
        {"many fields", manyFields},
        {"head too large", bigHead},
        {"many interim", manyInterim},
        {"many chunks", manyChunks},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(0), size_t(1), size_t(5)}) {
            Read r = Feed(c.wire, step);
            EXPECT_EQ(r.state, HTTP_ANSWER_FAILED) << c.name << " step " << step;
            EXPECT_STRNE(r.reader.failure, "") << c.name;
            // Failed stays failed.
            size_t used = 0;
            // Once failed, later well-formed bytes (19 is the literal's length: 17 for the status
            // line plus 2 for the empty line) still return FAILED, and the connection is never
            // offered for reuse.
            EXPECT_EQ(ReadAnswer(&r.reader, "HTTP/1.1 200 OK\r\n\r\n", 19, &used), HTTP_ANSWER_FAILED);
            EXPECT_FALSE(AnswerKeepsConnection(r.reader));
        }
    }
}

// At the close, an answer with nothing received, a short fixed-length body, a cut head or a cut
// chunk fails. Only a head with neither length nor chunking, whose body runs to the close, ends as
// DONE.
TEST(EndAnswerAtClose, OnlyABodyThatRunsToTheCloseEndsThere)
{
    struct Case {
        std::string wire;
        int state;
    } cases[] = {
        {"", HTTP_ANSWER_FAILED},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", HTTP_ANSWER_FAILED},
        {"HTTP/1.1 200 OK\r\nContent-Le", HTTP_ANSWER_FAILED},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", HTTP_ANSWER_FAILED},
        {"HTTP/1.1 200 OK\r\n\r\nall of it", HTTP_ANSWER_DONE},
    };
    for (const Case& c : cases) {
        Read r = Feed(c.wire, 0, 1024, true);
        EXPECT_EQ(r.state, c.state) << c.wire;
    }
    // A reader that never received a byte fails at the close with this exact message.
    HttpAnswerReader nothing;
    BeginAnswer(&nothing, 10);
    EXPECT_EQ(EndAnswerAtClose(&nothing), HTTP_ANSWER_FAILED);
    EXPECT_STREQ(nothing.failure, "the server closed the connection without an answer");
}

}  // namespace
