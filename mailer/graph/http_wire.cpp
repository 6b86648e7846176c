// HTTP/1.1 message bytes for the Graph route's own connection.
#include "graph/http_wire.h"

#include <cstring>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Case-insensitive comparison of a whole string with a literal. The lengths must match first, so
// "content-lengths" is not taken for "content-length".
bool SameText(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A token character (RFC 9110 section 5.6.2).
bool IsTokenChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(char(c))) return true;
    // The c != 0 test is needed because strchr finds the literal's terminating NUL for a zero
    // byte, which would otherwise count as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const char* text, size_t length)
{
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i)
        if (!IsTokenChar((unsigned char)text[i])) return false;
    return true;
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '.' || c == '_';
}

// ---------------------------------------------------------------- answers

enum Phase {
    // PHASE_STATUS is 0, so a default-constructed reader starts at the status line. The phases run
    // from the status line through the fields to one of the body phases, and end in DONE or
    // FAILED.
    PHASE_STATUS = 0,
    PHASE_FIELDS,
    PHASE_BODY_LENGTH,
    PHASE_CHUNK_SIZE,
    PHASE_CHUNK_DATA,
    PHASE_CHUNK_END,
    PHASE_TRAILERS,
    PHASE_BODY_TO_CLOSE,
    PHASE_DONE,
    PHASE_FAILED,
};

// Bytes of chunk framing (size lines and their line ends) one answer may
// carry: a body split into absurdly many chunks is refused.
const size_t CHUNK_FRAMING_LIMIT = 64 * 1024;

// The reader stays FAILED from here on, and ReadAnswer and EndAnswerAtClose report that on every
// later call. Only the pointer to why is stored, so it must outlive the reader; every caller here
// passes a literal.
int Fail(HttpAnswerReader* r, const char* why)
{
    r->phase = PHASE_FAILED;
    r->failure = why;
    return HTTP_ANSWER_FAILED;
}

int Done(HttpAnswerReader* r)
{
    r->phase = PHASE_DONE;
    return HTTP_ANSWER_DONE;
}

// Keeps at most HTTP_FIELD_VALUE_KEPT bytes and turns control and non-ASCII bytes into '?'. For
// example, "ab\x01c" is kept as "ab?c".
std::string KeptValue(const std::string& value)
{
    std::string kept;
    for (size_t i = 0; i < value.size() && kept.size() < HTTP_FIELD_VALUE_KEPT; ++i) {
        unsigned char c = (unsigned char)value[i];
        kept += c >= 32 && c < 127 ? char(c) : '?';
    }
    return kept;
}

// Body bytes: kept up to the limit, then counted. False once more than the
// drain allows were counted: the rest is not read.
bool TakeBody(HttpAnswerReader* r, const char* bytes, size_t n)
{
    // body never grows past bodyLimit, because keep is at most room, so room cannot wrap. With
    // bodyLimit 100, 90 bytes kept and n 30: 10 are kept and dropped grows by 20.
    size_t room = r->bodyLimit - r->body.size();
    size_t keep = n < room ? n : room;
    r->body.append(bytes, keep);
    r->dropped += n - keep;
    // dropped adds up over every chunk of one answer, so the drain limit bounds the whole body,
    // not one piece of it.
    return r->dropped <= HTTP_DRAIN_LIMIT;
}

void ResetHead(HttpAnswerReader* r)
{
    // Runs after a 1xx head, so the final head's fields start afresh. The fields counter and
    // headBytes are not reset, so their limits cover all heads together.
    r->status = 0;
    r->http11 = false;
    r->requestId.clear();
    r->retryAfter.clear();
    r->closeAfter = false;
    r->chunked = false;
    r->haveLength = false;
    r->contentLength = 0;
}

int StatusLine(HttpAnswerReader* r, const std::string& line)
{
    // "HTTP/1.1 200 OK": the version, one space, three digits, then a space
    // and a reason, or nothing.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || !IsDigit(line[7]) || line[8] != ' ' ||
        !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
        return Fail(r, "the answer's status line is not HTTP/1.x");
    // Any minor version other than 0 is treated as 1.1; HTTP/1.0 always ends its connection.
    r->http11 = line[7] != '0';
    // The three digits are checked above, so "HTTP/1.1 204" gives 204. Anything from 000 to 999
    // parses, and the range check below refuses the rest.
    r->status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (r->status < 100 || r->status > 599) return Fail(r, "the answer's status is out of range");
    if (!r->http11) r->closeAfter = true;
    r->phase = PHASE_FIELDS;
    return HTTP_ANSWER_MORE;
}

bool SplitField(const std::string& line, std::string* name, std::string* value)
{
    size_t colon = line.find(':');
    // The name must be a token right up to the colon, so "Name : value", with a space before the
    // colon, is refused.
    if (colon == std::string::npos || !IsToken(line.data(), colon)) return false;
    size_t from = colon + 1, to = line.size();
    while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
    while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
    name->assign(line, 0, colon);
    value->assign(line, from, to - from);
    // CR has already been stripped by ReadAnswer, so only other control bytes can reach this test;
    // tab stays allowed.
    for (char c : *value)
        if ((unsigned char)c < 32 && c != '\t') return false;
    return true;
}

// Each comma-separated element of a list field, trimmed.
template <typename Visit>
void EachElement(const std::string& value, Visit visit)
{
    size_t at = 0;
    // The <= test lets the element after the last comma be visited. Empty elements are skipped, so
    // "close, , x" visits "close" and "x". At the end, at becomes size + 1 and the loop stops.
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        size_t from = at, to = comma;
        while (from < to && (value[from] == ' ' || value[from] == '\t')) ++from;
        while (to > from && (value[to - 1] == ' ' || value[to - 1] == '\t')) --to;
        if (to > from) visit(value.substr(from, to - from));
        at = comma + 1;
    }
}

int Field(HttpAnswerReader* r, const std::string& line)
{
    // Obsolete line folding is refused rather than joined to the previous field.
    if (line[0] == ' ' || line[0] == '\t') return Fail(r, "the answer folds a header line");
    std::string name, value;
    if (!SplitField(line, &name, &value)) return Fail(r, "the answer carries a malformed header line");
    if (++r->fields > HTTP_FIELD_LIMIT) return Fail(r, "the answer carries too many header lines");
    // Trailer fields are checked and counted but change neither the framing nor the kept values.
    if (r->phase == PHASE_TRAILERS) return HTTP_ANSWER_MORE;
    if (SameText(name, "content-length")) {
        uint64_t length = 0;
        // Eighteen digits at most keep length * 10 within uint64_t. Repeating the same length is
        // allowed, but two different lengths are refused.
        if (value.empty() || value.size() > 18) return Fail(r, "the answer's Content-Length is not a length");
        for (char c : value) {
            if (!IsDigit(c)) return Fail(r, "the answer's Content-Length is not a length");
            length = length * 10 + uint64_t(c - '0');
        }
        if (r->haveLength && length != r->contentLength)
            return Fail(r, "the answer carries two different Content-Lengths");
        r->haveLength = true;
        r->contentLength = length;
    } else if (SameText(name, "transfer-encoding")) {
        // Only chunked is asked for implicitly by HTTP/1.1; no other coding
        // is accepted, as none was offered.
        int codings = 0;
        bool other = false;
        // "gzip, chunked" gives two codings and is refused. A second Transfer-Encoding line is
        // refused through r->chunked.
        EachElement(value, [&](const std::string& coding) {
            ++codings;
            if (!SameText(coding, "chunked")) other = true;
        });
        if (r->chunked || codings != 1 || other) return Fail(r, "the answer uses a transfer coding not offered");
        r->chunked = true;
    } else if (SameText(name, "connection")) {
        EachElement(value, [&](const std::string& option) {
            // Only the close option matters; keep-alive and any other option are ignored.
            if (SameText(option, "close")) r->closeAfter = true;
        });
    } else if (SameText(name, "request-id")) {
        r->requestId = KeptValue(value);
    } else if (SameText(name, "retry-after")) {
        r->retryAfter = KeptValue(value);
    }
    return HTTP_ANSWER_MORE;
}

// The empty line after the fields: what the body is.
int EndOfHead(HttpAnswerReader* r)
{
    // After an interim 1xx answer, the reader goes back to the status line for the final answer. A
    // 101 is refused because the reader cannot follow a protocol switch.
    if (r->status < 200) {
        if (r->status == 101) return Fail(r, "the server switched protocols unasked");
        if (++r->interim > HTTP_INTERIM_LIMIT) return Fail(r, "the answer sends too many interim answers");
        ResetHead(r);
        r->phase = PHASE_STATUS;
        return HTTP_ANSWER_MORE;
    }
    // These answers have no body, whatever Content-Length or Transfer-Encoding they carry.
    if (r->headRequest || r->status == 204 || r->status == 304) {
        r->noBody = true;
        return Done(r);
    }
    if (r->chunked) {
        // A length beside chunked is ignored, and such an answer ends its
        // connection (RFC 9112 section 6.3).
        if (r->haveLength) r->closeAfter = true;
        r->phase = PHASE_CHUNK_SIZE;
        return HTTP_ANSWER_MORE;
    }
    if (r->haveLength) {
        r->left = r->contentLength;
        if (r->left == 0) return Done(r);
        r->phase = PHASE_BODY_LENGTH;
        return HTTP_ANSWER_MORE;
    }
    // With neither a length nor chunked framing, the body runs until the server closes, so the
    // connection cannot be used again.
    r->closeAfter = true;
    r->phase = PHASE_BODY_TO_CLOSE;
    return HTTP_ANSWER_MORE;
}

int ChunkSizeLine(HttpAnswerReader* r, const std::string& line)
{
    size_t i = 0;
    uint64_t size = 0;
    while (i < line.size()) {
        char c = Lower(line[i]);
        // Hex digits in either case. For example, "1a;name=v" gives 26; whitespace and an
        // extension after ';' are ignored.
        int digit = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        // The check fires on the 16th digit, so at most 15 hex digits (below 2^60) are read and
        // size cannot overflow.
        if (i >= 15) return Fail(r, "the answer's chunk size is too large");
        size = size * 16 + uint64_t(digit);
        ++i;
    }
    if (i == 0) return Fail(r, "the answer's chunk size is no number");
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return Fail(r, "the answer's chunk size is no number");
    // A chunk of size 0 is the last one; trailer fields and the empty line that ends the answer
    // follow it.
    if (size == 0) {
        r->phase = PHASE_TRAILERS;
        return HTTP_ANSWER_MORE;
    }
    r->left = size;
    r->phase = PHASE_CHUNK_DATA;
    return HTTP_ANSWER_MORE;
}

// One complete line (without its line end) in the phase that reads lines.
int Line(HttpAnswerReader* r, const std::string& line)
{
    switch (r->phase) {
    case PHASE_STATUS:
        // Empty lines before a status line are tolerated (RFC 9112 section 2.2).
        if (line.empty()) return HTTP_ANSWER_MORE;
        return StatusLine(r, line);
    case PHASE_FIELDS:
        if (line.empty()) return EndOfHead(r);
        return Field(r, line);
    case PHASE_CHUNK_SIZE: return ChunkSizeLine(r, line);
    case PHASE_CHUNK_END:
        // After the chunk's data, only its line end may follow, i.e. an empty line.
        if (!line.empty()) return Fail(r, "the answer's chunk does not end where its size says");
        r->phase = PHASE_CHUNK_SIZE;
        return HTTP_ANSWER_MORE;
    case PHASE_TRAILERS:
        if (line.empty()) return Done(r);
        return Field(r, line);
    // The phases that read bytes never reach here, because ReadAnswer handles them before
    // gathering lines.
    default: return Fail(r, "the answer could not be read");
    }
}

}  // namespace

bool SplitHttpsUrl(const char* url, HttpsUrlParts* parts)
{
    *parts = HttpsUrlParts();
    if (!url) return false;
    size_t length = std::strlen(url);
    if (length < 9 || length > HTTPS_URL_LIMIT) return false;
    static const char scheme[] = "https://";
    for (size_t i = 0; i < 8; ++i)
        if (Lower(url[i]) != scheme[i]) return false;
    for (size_t i = 0; i < length; ++i)
        if ((unsigned char)url[i] <= 32 || (unsigned char)url[i] >= 127) return false;
    const char* authority = url + 8;
    // The authority ends at the first '/', '?' or '#'; an '@' in it would carry user information.
    size_t authorityLength = std::strcspn(authority, "/?#");
    std::string hostPort(authority, authorityLength);
    if (hostPort.find('@') != std::string::npos) return false;
    std::string portText;
    bool bracketed = !hostPort.empty() && hostPort[0] == '[';
    if (bracketed) {
        size_t close = hostPort.find(']');
        // close < 3 requires at least two characters between the brackets, as in "[::1]", where
        // close is 4.
        if (close == std::string::npos || close < 3) return false;
        parts->host = hostPort.substr(1, close - 1);
        for (char c : parts->host)
            if (!IsDigit(Lower(c)) && !(Lower(c) >= 'a' && Lower(c) <= 'f') && c != ':' && c != '.') return false;
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') return false;
            portText = hostPort.substr(close + 2);
        }
    } else {
        size_t colon = hostPort.find(':');
        parts->host = hostPort.substr(0, colon);
        if (colon != std::string::npos) portText = hostPort.substr(colon + 1);
        if (parts->host.empty()) return false;
        for (char c : parts->host)
            if (!IsHostChar(c)) return false;
    }
    for (char& c : parts->host) c = Lower(c);
    if (!portText.empty()) {
        // Five digits at most, then a value from 1 to 65535. For example, "h:8443" gives port 8443
        // and a hostHeader of "h:8443".
        if (portText.size() > 5) return false;
        unsigned long port = 0;
        for (char c : portText) {
            if (!IsDigit(c)) return false;
            port = port * 10 + unsigned(c - '0');
        }
        if (port == 0 || port > 65535) return false;
        parts->port = uint16_t(port);
    }
    parts->hostHeader = bracketed ? "[" + parts->host + "]" : parts->host;
    if (parts->port != 443) parts->hostHeader += ":" + std::to_string(parts->port);
    std::string rest(authority + authorityLength);
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
    parts->target = rest;
    return true;
}

bool FormatRequestHead(const char* method, const HttpsUrlParts& url, const std::string& headerLines,
                       uint64_t contentLength, std::string* head)
{
    head->clear();
    // The method must be a token of at most 16 bytes. Comparisons of the method here and in
    // RequestMayBeRepeated are case-sensitive.
    if (!method || !IsToken(method, std::strlen(method)) || std::strlen(method) > 16) return false;
    // The caller's lines: each a field of its own, none that frames the
    // message (those are this function's).
    size_t at = 0;
    while (at < headerLines.size()) {
        size_t end = headerLines.find("\r\n", at);
        // Each caller line must end in CRLF, and none may be empty. An empty line would end the
        // head early, and a last line without CRLF makes find return npos, so either is refused.
        if (end == std::string::npos || end == at) return false;
        std::string line = headerLines.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon == std::string::npos || !IsToken(line.data(), colon)) return false;
        for (char c : line)
            if (c == '\r' || c == '\n' || ((unsigned char)c < 32 && c != '\t') || c == 127) return false;
        std::string name = line.substr(0, colon);
        // Refused because this function writes Host and Content-Length itself. Connection and
        // Expect from the caller would change how the exchange runs.
        if (SameText(name, "host") || SameText(name, "content-length") || SameText(name, "transfer-encoding") ||
            SameText(name, "connection") || SameText(name, "expect"))
            return false;
        at = end + 2;
    }
    std::string made;
    made.reserve(160 + url.target.size() + headerLines.size());
    made += method;
    made += ' ';
    made += url.target;
    made += " HTTP/1.1\r\nHost: ";
    made += url.hostHeader;
    made += "\r\nUser-Agent: Tarnwick-Mailer/1.0\r\n";
    made += headerLines;
    // POST, PUT and PATCH send "Content-Length: 0" even with no body; a GET with length 0 sends no
    // length at all.
    bool framed = contentLength > 0 || std::strcmp(method, "POST") == 0 || std::strcmp(method, "PUT") == 0 ||
                  std::strcmp(method, "PATCH") == 0;
    if (framed) {
        made += "Content-Length: ";
        made += std::to_string(contentLength);
        made += "\r\n";
    }
    made += "\r\n";
    // The head is built aside and swapped in, so *head stays empty on every false return.
    head->swap(made);
    return true;
}

bool RequestMayBeRepeated(const char* method)
{
    if (!method) return false;
    for (const char* repeatable : {"GET", "HEAD", "DELETE", "PUT"})
        if (std::strcmp(method, repeatable) == 0) return true;
    return false;
}

void BeginAnswer(HttpAnswerReader* reader, size_t bodyLimit, bool headRequest)
{
    *reader = HttpAnswerReader();
    // The whole reader was reset just above, so nothing is carried over from the previous answer
    // on the connection.
    reader->bodyLimit = bodyLimit;
    reader->headRequest = headRequest;
}

int ReadAnswer(HttpAnswerReader* r, const char* bytes, size_t length, size_t* used)
{
    *used = 0;
    size_t i = 0;
    while (i < length) {
        // Stopping at DONE leaves i at the first byte that follows this answer, so *used tells
        // where the next answer's bytes begin.
        if (r->phase == PHASE_DONE) break;
        if (r->phase == PHASE_FAILED) {
            *used = i;
            return HTTP_ANSWER_FAILED;
        }
        if (r->phase == PHASE_BODY_LENGTH || r->phase == PHASE_CHUNK_DATA || r->phase == PHASE_BODY_TO_CLOSE) {
            size_t n = length - i;
            // A framed body takes at most what remains of it; a body that ends at close takes
            // everything that arrived.
            if (r->phase != PHASE_BODY_TO_CLOSE && uint64_t(n) > r->left) n = size_t(r->left);
            bool more = TakeBody(r, bytes + i, n);
            i += n;
            if (r->phase != PHASE_BODY_TO_CLOSE) r->left -= n;
            // Past the drain limit, reading stops with the body as kept, and the connection is
            // marked for closing.
            if (!more) {
                // Too much to throw away: the answer is taken as it is and
                // the connection is not used again.
                r->closeAfter = true;
                Done(r);
                break;
            }
            if (r->phase == PHASE_BODY_LENGTH && r->left == 0) Done(r);
            else if (r->phase == PHASE_CHUNK_DATA && r->left == 0) r->phase = PHASE_CHUNK_END;
            continue;
        }
        // A phase that reads lines.
        const char* newline = static_cast<const char*>(std::memchr(bytes + i, '\n', length - i));
        // A line phase takes up to the next LF, or everything left if there is none. A partial
        // line waits in r->line for the next call.
        size_t take = newline ? size_t(newline - (bytes + i)) + 1 : length - i;
        bool inHead = r->phase == PHASE_STATUS || r->phase == PHASE_FIELDS || r->phase == PHASE_TRAILERS;
        // Checked before appending, so r->line never holds more than the line limit plus 2 bytes
        // for CRLF.
        if (r->line.size() + take > HTTP_LINE_LIMIT + 2) return *used = i, Fail(r, "the answer carries a line too long");
        if (inHead) {
            r->headBytes += take;
            if (r->headBytes > HTTP_HEAD_LIMIT) return *used = i, Fail(r, "the answer's head is too large");
        } else {
            // Framing bytes are the chunk-size lines and chunk ends. A one-byte chunk uses 5 of
            // them ("1\r\n" and "\r\n"), so about 13,000 such chunks reach the limit.
            r->framingBytes += take;
            if (r->framingBytes > CHUNK_FRAMING_LIMIT)
                return *used = i, Fail(r, "the answer is split into too many chunks");
        }
        r->line.append(bytes + i, take);
        i += take;
        if (!newline) break;
        std::string line;
        line.swap(r->line);
        // The LF is dropped, then an optional CR, so bare LF line ends are accepted. A CR or NUL
        // still inside the line is refused.
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
            return *used = i, Fail(r, "the answer carries a stray carriage return");
        // Line may switch the phase to a body phase, and the loop then reads the following bytes
        // in that phase.
        if (Line(r, line) == HTTP_ANSWER_FAILED) return *used = i, HTTP_ANSWER_FAILED;
    }
    *used = i;
    if (r->phase == PHASE_FAILED) return HTTP_ANSWER_FAILED;
    return r->phase == PHASE_DONE ? HTTP_ANSWER_DONE : HTTP_ANSWER_MORE;
}

int EndAnswerAtClose(HttpAnswerReader* r)
{
    if (r->phase == PHASE_DONE) return HTTP_ANSWER_DONE;
    if (r->phase == PHASE_FAILED) return HTTP_ANSWER_FAILED;
    if (r->phase == PHASE_BODY_TO_CLOSE) {
        r->closeAfter = true;
        return Done(r);
    }
    // Separates a server that closed before sending any byte of the head from an answer that broke
    // off partway. Empty lines before the status line already count in headBytes.
    return Fail(r, r->phase == PHASE_STATUS && r->headBytes == 0 ? "the server closed the connection without an answer"
                                                                  : "the answer broke off");
}

bool AnswerKeepsConnection(const HttpAnswerReader& reader)
{
    // A failed or unfinished answer never keeps the connection, nor does one whose body ended at
    // close or overran the drain limit.
    return reader.phase == PHASE_DONE && reader.http11 && !reader.closeAfter;
}
