// Microsoft Graph's sendMail for small mails, and a draft with the scan
// attached (one POST or an upload session) for larger ones. Every request
// goes over the mailer's own TLS connections, kept open for the whole
// sending, or through WinHTTP where WinHTTP has a proxy to go through; each
// is bounded by SMTP TIMEOUT. The message and the scan are streamed from
// their files, never held whole.
#include "graph/graph_send_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/core/route_advice.h"
#include "common/core/text.h"
#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_http_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_token_win32.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "compose/compose_win32.h"
#include "compose/mime.h"
#include "control/result_codes.h"
#include "control/run.h"
#include "graph/graph_connection_win32.h"
#include "graph/graph_mailbox.h"
#include "graph/graph_message.h"
#include "report/recipient_files_win32.h"
#include "report/delivery_log.h"
#include "smtp/oauth_auth_win32.h"
#include "smtp/send_loop_win32.h"
#include "smtp/smtp_reply.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"
#include "smtp/tls_win32.h"

namespace {

const char GRAPH_NAME[] = "Microsoft Graph";

struct WipeString {
    std::string* text;
    ~WipeString()
    {
        if (!text->empty()) SecureZeroMemory(&(*text)[0], text->size());
    }
};

bool FileSize(HANDLE file, uint64_t* size)
{
    LARGE_INTEGER value;
    if (!IsHandleOpen(file) || !GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
    *size = uint64_t(value.QuadPart);
    return true;
}

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD want, DWORD* got)
{
    LARGE_INTEGER position;
    position.QuadPart = LONGLONG(offset);
    *got = 0;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
    *got = ReadChunk(file, buffer, want);
    return *got > 0;
}

// ---------------------------------------------------------------- the message

// The MIME message as the SMTP route sends it after DATA, pulled in pieces:
// the identifying header lines, the message file up to the scan, the scan's
// base64 lines, the rest of the message file.
struct MimeSource {
    HANDLE file = nullptr;
    HANDLE scan = nullptr;
    const std::string* header = nullptr;
    uint64_t fileSize = 0, split = 0, scanSize = 0;
    int phase = 0;
    uint64_t position = 0;              // within the phase's file
    Base64LineState lines;
    std::vector<char> pending;
    size_t pendingAt = 0;
    std::vector<unsigned char> raw;
    bool failed = false;
};

const DWORD SCAN_BLOCK = 57 * 13 * 1024;    // whole 76-character lines

bool StartMime(MimeSource* s, const MailJob& job, const std::string& header)
{
    *s = MimeSource();
    s->file = static_cast<HANDLE>(job.partFiles[0]);
    s->header = &header;
    if (!FileSize(s->file, &s->fileSize)) return false;
    s->split = s->fileSize;
    if (IsHandleOpen(job.attachmentSource)) {
        s->scan = static_cast<HANDLE>(job.attachmentSource);
        if (!FileSize(s->scan, &s->scanSize)) return false;
        s->split = job.attachmentOffset < s->fileSize ? job.attachmentOffset : s->fileSize;
    }
    InitBase64Lines(&s->lines);
    return true;
}

// Puts the next piece into pending; false at the end (or on a failure).
bool RefillMime(MimeSource* s)
{
    s->pending.clear();
    s->pendingAt = 0;
    for (;;) {
        if (s->phase == 0) {
            s->pending.assign(s->header->begin(), s->header->end());
            s->phase = 1;
            s->position = 0;
        } else if (s->phase == 1 || s->phase == 3) {
            uint64_t end = s->phase == 1 ? s->split : s->fileSize;
            if (s->position >= end) {
                s->phase = s->phase == 1 ? 2 : 4;
                s->position = 0;
                if (s->phase == 2 && s->scanSize == 0) s->phase = 3, s->position = s->split;
                continue;
            }
            uint64_t left = end - s->position;
            DWORD want = left < 1024 * 1024 ? DWORD(left) : 1024 * 1024;
            s->pending.resize(want);
            DWORD got = 0;
            if (!ReadAt(s->file, s->position, &s->pending[0], want, &got)) {
                s->failed = true;
                s->pending.clear();
                return false;
            }
            s->pending.resize(got);
            s->position += got;
        } else if (s->phase == 2) {
            if (s->position >= s->scanSize) {
                s->pending.resize(8);
                s->pending.resize(FinishBase64Lines(&s->lines, &s->pending[0]));
                s->phase = 3;
                s->position = s->split;
            } else {
                uint64_t left = s->scanSize - s->position;
                DWORD want = left < SCAN_BLOCK ? DWORD(left) : SCAN_BLOCK;
                s->raw.resize(SCAN_BLOCK);
                DWORD got = 0;
                if (!ReadAt(s->scan, s->position, &s->raw[0], want, &got)) {
                    s->failed = true;
                    return false;
                }
                s->position += got;
                s->pending.resize(Base64LinesBound(got));
                s->pending.resize(EncodeBase64Lines(&s->lines, &s->raw[0], got, &s->pending[0]));
            }
        } else {
            return false;
        }
        if (!s->pending.empty()) return true;
    }
}

size_t ReadMime(MimeSource* s, char* out, size_t room)
{
    size_t done = 0;
    while (done < room) {
        if (s->pendingAt >= s->pending.size() && !RefillMime(s)) break;
        size_t n = s->pending.size() - s->pendingAt;
        if (n > room - done) n = room - done;
        std::memcpy(out + done, &s->pending[s->pendingAt], n);
        s->pendingAt += n;
        done += n;
    }
    return done;
}

// The request body of sendMail: the MIME message with SMTP's dot stuffing
// undone, in unbroken base64.
struct MimeBody {
    const MailJob* job;
    const std::string* header;
    MimeSource source;
    DotUnstuffer dots;
    Base64Stream base64;
    std::vector<char> raw;
    std::vector<char> stage;            // base64 made and not yet handed out
    size_t stageAt = 0;
    bool finished = false;
};

bool RestartMimeBody(MimeBody* b)
{
    b->dots = DotUnstuffer();
    b->base64 = Base64Stream();
    b->finished = false;
    b->raw.resize(768 * 1024);
    b->stage.clear();
    b->stageAt = 0;
    return StartMime(&b->source, *b->job, *b->header);
}

// Fills the stage with the next piece of base64; false at the end or on a
// failure.
bool FillMimeStage(MimeBody* b)
{
    b->stage.resize(Base64StreamBound(b->raw.size()));
    b->stageAt = 0;
    size_t out = 0;
    while (out == 0) {
        if (b->finished) return false;
        size_t got = ReadMime(&b->source, &b->raw[0], b->raw.size());
        if (got == 0) {
            if (b->source.failed) return false;
            out = Base64StreamFinish(&b->base64, &b->stage[0]);
            b->finished = true;
            break;
        }
        got = UnstuffDots(&b->dots, &b->raw[0], got);
        out = Base64StreamEncode(&b->base64, reinterpret_cast<unsigned char*>(&b->raw[0]), got, &b->stage[0]);
    }
    b->stage.resize(out);
    return out > 0;
}

bool ProduceMimeBody(void* context, char* buffer, size_t room, size_t* produced)
{
    MimeBody* b = static_cast<MimeBody*>(context);
    if (b->stageAt >= b->stage.size() && !FillMimeStage(b)) return false;
    size_t n = b->stage.size() - b->stageAt;
    if (n > room) n = room;
    std::memcpy(buffer, &b->stage[b->stageAt], n);
    b->stageAt += n;
    *produced = n;
    return true;
}

// The length of the message with the dot stuffing undone.
bool MimeLength(const MailJob& job, const std::string& header, uint64_t* length)
{
    MimeSource source;
    if (!StartMime(&source, job, header)) return false;
    DotUnstuffer dots;
    std::vector<char> block(256 * 1024);
    *length = 0;
    for (;;) {
        size_t got = ReadMime(&source, &block[0], block.size());
        if (got == 0) break;
        *length += UnstuffDots(&dots, &block[0], got);
    }
    return !source.failed;
}

// ---------------------------------------------------------------- the scan

// The attachment POST's body: prefix, the scan in base64, suffix.
struct AttachmentBody {
    HANDLE scan;
    uint64_t scanSize;
    std::string prefix, suffix;
    int phase;
    uint64_t position;
    Base64Stream base64;
    std::vector<unsigned char> raw;
    std::vector<char> stage;
    size_t stageAt;
};

void RestartAttachmentBody(AttachmentBody* b)
{
    b->phase = 0;
    b->position = 0;
    b->base64 = Base64Stream();
    b->raw.resize(768 * 1024);
    b->stage.clear();
    b->stageAt = 0;
}

bool FillAttachmentStage(AttachmentBody* b)
{
    b->stageAt = 0;
    b->stage.clear();
    if (b->phase == 0) {
        b->stage.assign(b->prefix.begin(), b->prefix.end());
        b->phase = 1;
    } else if (b->phase == 1) {
        if (b->position >= b->scanSize) {
            b->stage.resize(4);
            b->stage.resize(Base64StreamFinish(&b->base64, &b->stage[0]));
            b->stage.insert(b->stage.end(), b->suffix.begin(), b->suffix.end());
            b->phase = 2;
        } else {
            uint64_t left = b->scanSize - b->position;
            DWORD want = left < b->raw.size() ? DWORD(left) : DWORD(b->raw.size());
            DWORD got = 0;
            if (!ReadAt(b->scan, b->position, &b->raw[0], want, &got)) return false;
            b->position += got;
            b->stage.resize(Base64StreamBound(got));
            b->stage.resize(Base64StreamEncode(&b->base64, &b->raw[0], got, &b->stage[0]));
        }
    } else {
        return false;
    }
    return true;
}

bool ProduceAttachmentBody(void* context, char* buffer, size_t room, size_t* produced)
{
    AttachmentBody* b = static_cast<AttachmentBody*>(context);
    while (b->stageAt >= b->stage.size())
        if (!FillAttachmentStage(b)) return false;
    size_t n = b->stage.size() - b->stageAt;
    if (n > room) n = room;
    std::memcpy(buffer, &b->stage[b->stageAt], n);
    b->stageAt += n;
    *produced = n;
    return true;
}

// One chunk of an upload session: the scan's bytes from start on.
struct ChunkBody {
    HANDLE scan;
    uint64_t start, length, done;
};

bool ProduceChunk(void* context, char* buffer, size_t room, size_t* produced)
{
    ChunkBody* c = static_cast<ChunkBody*>(context);
    uint64_t left = c->length - c->done;
    DWORD want = DWORD(left < room ? left : room);
    DWORD got = 0;
    if (want == 0 || !ReadAt(c->scan, c->start + c->done, buffer, want, &got)) return false;
    c->done += got;
    *produced = got;
    return true;
}

// ---------------------------------------------------------------- texts

std::string CodePageToUtf8(const std::string& text, UINT codePage)
{
    if (text.empty()) return std::string();
    int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return Latin1ToUtf8Text(text);
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), &wide[0], n);
    int m = WideCharToMultiByte(CP_UTF8, 0, &wide[0], n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return std::string();
    std::string utf8(size_t(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, &wide[0], n, &utf8[0], m, nullptr, nullptr);
    return utf8;
}

// A text of the mail (ISO-2022-JP, ISO-8859-1 or ASCII, as message
// preparation left it) in UTF-8.
std::string MailTextToUtf8(const std::string& text, const std::string& charset)
{
    if (charset == "iso-2022-jp" || (charset.empty() && HoldsIso2022jp(text)))
        return CodePageToUtf8(Iso2022jpToSjis(text), 932);
    if (charset == "utf-8") return text;
    return Latin1ToUtf8Text(text);
}

std::string FieldText(const char* field, size_t size) { return std::string(field, FieldLength(field, size)); }

GraphDraft MakeDraft(const MailJob& job)
{
    GraphDraft draft;
    std::string charset, bytes;
    DecodeSubject(FieldText(job.subject, sizeof job.subject), &charset, &bytes);
    draft.subject = MailTextToUtf8(bytes, charset);
    // The text as the SMTP route sends it, line ends and all, without the
    // doubled dots and without a final empty line.
    draft.body = MailTextToUtf8(UnstuffText(FieldText(job.bodyText, sizeof job.bodyText)), std::string());
    draft.from.name = CodePageToUtf8(FieldText(job.fromName, sizeof job.fromName), CP_ACP);
    draft.from.address = FieldText(job.fromAddress, sizeof job.fromAddress);
    if (IsHandleOpen(job.destAddrFile)) {
        std::string addresses, names, address, name;
        ReadRecipientList(job.destAddrFile, &addresses);
        if (IsHandleOpen(job.destNameFile)) ReadRecipientList(job.destNameFile, &names);
        size_t a = 0, n = 0;
        while (NextTerminatedEntry(addresses, &a, &address)) {
            if (!NextTerminatedEntry(names, &n, &name)) name.clear();
            draft.to.push_back({CodePageToUtf8(name, CP_ACP), address});
        }
    }
    draft.internetMessageId = "<" + FieldText(job.messageId, sizeof job.messageId) + ">";
    return draft;
}

// A message id as one path segment.
std::string PathSegment(const std::string& id)
{
    std::string out;
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '=') {
            out += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The path of an address for the transcript: no host, no query (an upload
// address carries its own credentials there).
std::string TracePath(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : url.find('/', start + 3);
    if (start == std::string::npos) return "/";
    size_t end = url.find_first_of("?#", start);
    std::string path = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (path.size() > 120) path = path.substr(0, 117) + "...";
    return path;
}

// ---------------------------------------------------------------- requests

struct GraphSession {
    const char* account;
    std::string base;                   // the service's address without a final "/"
    std::string mailbox;                // the mailbox's address: every mail request's path starts here
    std::string token;
    bool refreshed = false;             // the one refresh after a 401 is spent
    bool retried = false;               // the one wait for Retry-After is spent
    uint32_t waitSeconds;
    std::string reason;                 // why the last call failed, for the log
    std::string errorCode;              // Graph's error code of the last failure
    std::string errorMessage;
    int fate = REQUEST_SETTLED;         // of the last request that got no answer
    // The sending's own connections; null: through WinHTTP and its proxy.
    HttpsConnections* connections = nullptr;
};

// The signed-in account's mailbox under the service's address.

enum CallOutcome { CALL_OK = 0, CALL_FAILED = 1 };

struct Body {
    std::string headers;                // more header lines, each ending in CR LF
    std::string text;                   // a body in memory, or:
    HttpsBodyProducer producer = nullptr;
    void* context = nullptr;
    uint64_t length = 0;
    void (*restart)(void* context) = nullptr;
};

void Trace(const char* method, const std::string& url, const HttpsAnswer& answer, int outcome)
{
    char line[400];
    if (outcome == HTTPS_ANSWERED)
        snprintf(line, sizeof line, "Graph: %s %s -> %d%s%s", method, TracePath(url).c_str(), answer.status,
                 answer.requestId.empty() ? "" : ", request-id ", answer.requestId.c_str());
    else
        snprintf(line, sizeof line, "Graph: %s %s -> %s", method, TracePath(url).c_str(), answer.failure.c_str());
    SmtpTraceNote(line);
}

// One request with the token (unless withToken is false: an upload
// address), a new token once after 401 and one wait for Retry-After.
// *result gets the mailer's code of a failure.
int Call(GraphSession* g, const char* method, const std::string& url, const char* contentType, Body* body,
         bool withToken, HttpsAnswer* answer, int* result)
{
    for (;;) {
        HttpsRequest request;
        request.method = method;
        request.url = url.c_str();
        request.serverName = GRAPH_NAME;
        request.waitSeconds = g->waitSeconds;
        std::string headers;
        WipeString wipe{&headers};
        if (withToken) headers = "Authorization: Bearer " + g->token + "\r\n";
        if (contentType) headers += std::string("Content-Type: ") + contentType + "\r\n";
        headers += "Accept: application/json\r\n";
        if (body) headers += body->headers;
        request.headers = headers;
        WipeString wipeRequest{&request.headers};
        if (body) {
            if (body->restart) body->restart(body->context);
            request.body = body->text;
            request.producer = body->producer;
            request.producerContext = body->context;
            request.bodyLength = body->length;
        }
        int outcome = g->connections ? DirectHttpsExchange(g->connections, request, body ? body->restart : nullptr,
                                                           answer, &g->fate)
                                     : HttpsExchange(request, answer);
        // WinHTTP does not say how far a request got.
        if (!g->connections) g->fate = outcome == HTTPS_UNREACHABLE ? REQUEST_IN_DOUBT : REQUEST_SETTLED;
        Trace(method, url, *answer, outcome);
        if (outcome == HTTPS_BODY_FAILED) {
            g->reason = "Microsoft Graph: the scan or the message file could not be read";
            *result = RESULT_TEMPORARY_FAILURE;
            return CALL_FAILED;
        }
        if (outcome != HTTPS_ANSWERED) {
            g->reason = "Microsoft Graph: " + answer->failure;
            *result = RESULT_CONNECT_FAILED;
            return CALL_FAILED;
        }
        if (answer->status >= 200 && answer->status < 300) return CALL_OK;
        ParseGraphError(answer->body, &g->errorCode, &g->errorMessage);
        if (answer->status == 401 && withToken && !g->refreshed) {
            // A token the service no longer takes: drop it, get a new one, once.
            g->refreshed = true;
            DropOAuthAccessToken(g->account);
            std::string why;
            int got = ObtainOAuthAccessToken(g->account, g->waitSeconds, &g->token, &why);
            if (got == OAUTH_TOKEN_READY) continue;
            g->reason = why;
            *result = got == OAUTH_TOKEN_UNREACHABLE ? RESULT_CONNECT_FAILED : RESULT_AUTH_FAILED;
            return CALL_FAILED;
        }
        if ((answer->status == 429 || answer->status == 503 || answer->status == 504) && !g->retried) {
            long long seconds = RetryAfterSeconds(answer->retryAfter);
            if (seconds >= 0 && uint64_t(seconds) <= g->waitSeconds) {
                g->retried = true;
                char note[96];
                snprintf(note, sizeof note, "Graph: waiting %lld s as Retry-After asks", seconds);
                SmtpTraceNote(note);
                Sleep(DWORD(seconds * 1000));
                continue;
            }
        }
        char text[SMTP_REPLY_LINE_SIZE];
        snprintf(text, sizeof text, "Microsoft Graph: HTTP %d%s%s%s%.120s", answer->status,
                 g->errorCode.empty() ? "" : " ", g->errorCode.c_str(), g->errorMessage.empty() ? "" : ": ",
                 g->errorMessage.c_str());
        g->reason = text;
        if (answer->status == 413) g->reason = std::string(MESSAGE_TOO_LARGE_TEXT) + " (" + text + ")";
        *result = GraphFailureResult(answer->status, g->errorCode, !withToken);
        // The upload address's refusal says nothing of the account's token.
        if (withToken && (answer->status == 401 || answer->status == 403)) DropOAuthAccessToken(g->account);
        return CALL_FAILED;
    }
}

enum LookOutcome { LOOK_DONE, LOOK_NOT_DONE, LOOK_UNKNOWN };

// A POST that went out and got no answer is never simply made again: the
// service may have acted on it. look() says whether it did; LOOK_DONE goes
// on as if it had answered (*done set, the answer is none). Only where the
// request met a kept connection that the service had closed, and the look
// shows nothing done, is it made once more.
template <typename Look>
int Post(GraphSession* g, const std::string& url, const char* contentType, Body* body, HttpsAnswer* answer,
         int* result, Look look, bool* done)
{
    *done = false;
    for (int made = 0;; ++made) {
        if (Call(g, "POST", url, contentType, body, true, answer, result) == CALL_OK) return CALL_OK;
        int fate = g->fate;
        if (fate == REQUEST_SETTLED) return CALL_FAILED;
        std::string reason = g->reason;
        int failed = *result;
        char note[200];
        snprintf(note, sizeof note, "Graph: no answer to POST %s; looking whether it was done", TracePath(url).c_str());
        SmtpTraceNote(note);
        int seen = look();
        if (seen == LOOK_DONE) {
            SmtpTraceNote("Graph: it was done; going on without making it again");
            *done = true;
            return CALL_OK;
        }
        g->reason = reason;
        *result = failed;
        if (seen == LOOK_NOT_DONE && fate == REQUEST_IN_DOUBT_STALE && made == 0) {
            SmtpTraceNote("Graph: it was not done; made once more");
            continue;
        }
        SmtpTraceNote(seen == LOOK_NOT_DONE ? "Graph: it was not done" : "Graph: whether it was done is not known");
        return CALL_FAILED;
    }
}

// Looks for the job's mail by its internetMessageId: GRAPH_FOUND_SENT,
// _DRAFT (with *id) or _NONE; GRAPH_FOUND_MALFORMED when the look failed.
// Graph files a sent mail a moment after it answers the send, so a mail
// not yet seen as sent is looked for once more after a short pause.
int FindMail(GraphSession* g, const std::string& internetMessageId, bool waitForSent, std::string* id)
{
    const DWORD SENT_FILING_PAUSE_MS = 2000;
    for (int look = 0;; ++look) {
        HttpsAnswer answer;
        int ignored = 0;
        if (Call(g, "GET", g->mailbox + "/messages" + MessageSearchQuery(internetMessageId), nullptr, nullptr, true,
                 &answer, &ignored) != CALL_OK)
            return GRAPH_FOUND_MALFORMED;
        int found = ParseMessageSearch(answer.body, id);
        if (found == GRAPH_FOUND_SENT || found == GRAPH_FOUND_MALFORMED || !waitForSent || look > 0 ||
            uint64_t(g->waitSeconds) * 1000 <= SENT_FILING_PAUSE_MS)
            return found;
        Sleep(SENT_FILING_PAUSE_MS);
    }
}

// Whether the draft at messageUrl has an attachment named nameUtf8.
int LookForAttachment(GraphSession* g, const std::string& messageUrl, const std::string& nameUtf8)
{
    HttpsAnswer answer;
    int ignored = 0;
    if (Call(g, "GET", messageUrl + "/attachments?$select=name", nullptr, nullptr, true, &answer, &ignored) != CALL_OK)
        return LOOK_UNKNOWN;
    int listed = ListsAttachmentNamed(answer.body, nameUtf8);
    return listed > 0 ? LOOK_DONE : listed == 0 ? LOOK_NOT_DONE : LOOK_UNKNOWN;
}

void RestartMime(void* context) { RestartMimeBody(static_cast<MimeBody*>(context)); }
void RestartAttachment(void* context) { RestartAttachmentBody(static_cast<AttachmentBody*>(context)); }
void RestartChunk(void* context) { static_cast<ChunkBody*>(context)->done = 0; }

// The address Graph refused: the one its message names, else the only
// recipient, else the first.
std::string RefusedRecipient(const std::string& message, const GraphDraft& draft)
{
    for (const GraphAddress& to : draft.to)
        if (!to.address.empty() && message.find(to.address) != std::string::npos) return to.address;
    return draft.to.empty() ? std::string() : draft.to.front().address;
}

std::string ScanNameUtf8()
{
    std::string name = FieldText(g_attachments.attachmentNames[0], sizeof g_attachments.attachmentNames[0]);
    return CodePageToUtf8(name, CP_ACP);
}

}  // namespace

bool GraphRouteFor(const char* account, std::string* graphUrl)
{
    if (!account || !account[0] || !IsOAuthAccountName(account)) return false;
    OAuthRegistration registration;
    if (ReadOAuthRegistration(account, &registration) == OAUTH_STORE_MISSING) return false;
    for (std::string* secret : {&registration.refreshToken, &registration.clientSecret, &registration.accessToken})
        if (!secret->empty()) SecureZeroMemory(&(*secret)[0], secret->size());
    if (registration.sendVia != "graph") return false;
    *graphUrl = registration.graphUrl.empty() ? OAUTH_DEFAULT_GRAPH_URL : registration.graphUrl;
    while (!graphUrl->empty() && graphUrl->back() == '/') graphUrl->pop_back();
    return true;
}

int SendMailThroughGraph(MailJob& job, const char* account, const std::string& graphUrl,
                         const std::string& headerBlock, bool headerMade, char* refusedAddress,
                         size_t refusedAddressSize, char* serverReply, size_t serverReplySize)
{
    CopyText(serverReply, serverReplySize, "");
    smtpMessageTooLarge = false;
    HANDLE message = static_cast<HANDLE>(job.partFiles[0]);
    if (!IsHandleOpen(message)) return RESULT_OTHER_FAILURE;
    if (!headerMade) return RESULT_CONNECT_FAILED;

    HttpsConnections connections;
    GraphSession g;
    g.account = account;
    g.base = graphUrl;
    // An app's token names the mailbox; a person's is "/me".
    g.mailbox = graphUrl + GraphMailboxPath(account, AppRegistrationKind(account) != APP_KIND_NONE);
    g.waitSeconds = SmtpWaitSeconds(SMTP_COMMAND_SEND_WAIT);
    WipeString wipeToken{&g.token};
    auto report = [&](int result) {
        // An app's refusals have their own causes and fixes (RBAC for
        // Applications); the status looks them up by this prefix.
        if (AppRegistrationKind(account) != APP_KIND_NONE && !g.reason.empty() &&
            g.reason.compare(0, sizeof APP_REASON_PREFIX - 1, APP_REASON_PREFIX) != 0)
            g.reason = APP_REASON_PREFIX + g.reason;
        CopyText(serverReply, serverReplySize, g.reason.c_str());
        return result;
    };

    // The channel's libraries load while the message is measured and the
    // token fetched.
    TlsPrepare();
    // Nothing goes out before the size is known to fit.
    uint64_t scanSize = 0;
    if (IsHandleOpen(job.attachmentSource)) FileSize(static_cast<HANDLE>(job.attachmentSource), &scanSize);
    uint64_t upper = 0;
    if (!MessageSize(job, &upper)) {
        g.reason = "Microsoft Graph: the message file could not be read";
        return report(RESULT_CONNECT_FAILED);
    }
    upper += headerBlock.size();
    uint64_t mimeLength = upper;
    // Only a message that may fit one request is read for its exact length.
    if (Base64Length(upper) <= GRAPH_REQUEST_LIMIT + 64 * 1024 && !MimeLength(job, headerBlock, &mimeLength)) {
        g.reason = "Microsoft Graph: the message file could not be read";
        return report(RESULT_CONNECT_FAILED);
    }
    std::string scanName = ScanNameUtf8();
    std::string contentType = FieldText(g_attachments.attachmentTypes[0], sizeof g_attachments.attachmentTypes[0]);
    int route = ChooseGraphRoute(mimeLength, scanSize, AttachmentJsonLength(scanName, contentType, scanSize));
    if (route == GRAPH_TOO_LARGE) {
        smtpMessageTooLarge = true;
        char text[SMTP_REPLY_LINE_SIZE], size[32], limit[32];
        FormatByteCount(scanSize, size, sizeof size);
        FormatByteCount(GRAPH_ATTACHMENT_LIMIT, limit, sizeof limit);
        snprintf(text, sizeof text, "%s: %s bytes, the server takes at most %s", MESSAGE_TOO_LARGE_TEXT, size, limit);
        SmtpTraceNote(text);
        g.reason = text;
        return report(MapReplyCode(552));
    }

    std::string why;
    int got = ObtainOAuthAccessToken(account, SmtpWaitSeconds(SMTP_CONNECT_WAIT), &g.token, &why);
    if (got != OAUTH_TOKEN_READY) {
        SmtpTraceNote(why.c_str());
        g.reason = why;
        return report(got == OAUTH_TOKEN_REFUSED ? RefusedSignInResult(account) : RESULT_CONNECT_FAILED);
    }

    if (HttpsProxyConfigured()) SmtpTraceNote("Graph: through the proxy WinHTTP is set to use");
    else g.connections = &connections;
    HttpsAnswer answer;
    int result = RESULT_OK;
    if (route == GRAPH_SEND_MIME) {
        MimeBody mime;
        mime.job = &job;
        mime.header = &headerBlock;
        Body body;
        body.producer = ProduceMimeBody;
        body.context = &mime;
        body.length = Base64Length(mimeLength);
        body.restart = RestartMime;
        std::string internetMessageId = "<" + FieldText(job.messageId, sizeof job.messageId) + ">";
        auto sentAlready = [&]() {
            std::string id;
            int found = FindMail(&g, internetMessageId, true, &id);
            return found == GRAPH_FOUND_SENT ? LOOK_DONE : found == GRAPH_FOUND_MALFORMED ? LOOK_UNKNOWN : LOOK_NOT_DONE;
        };
        bool done = false;
        if (Post(&g, g.mailbox + "/sendMail", "text/plain", &body, &answer, &result, sentAlready, &done) != CALL_OK) {
            if (result == RESULT_RECIPIENT_REFUSED && answer.status == 400)
                CopyText(refusedAddress, refusedAddressSize, RefusedRecipient(g.errorMessage, MakeDraft(job)).c_str());
            if (answer.status == 413) smtpMessageTooLarge = true;
            return report(result);
        }
    } else {
        GraphDraft draft = MakeDraft(job);
        Body draftBody;
        draftBody.text = DraftJson(draft);
        std::string id;
        auto draftMade = [&]() {
            int found = FindMail(&g, draft.internetMessageId, false, &id);
            return found == GRAPH_FOUND_DRAFT ? LOOK_DONE : found == GRAPH_FOUND_MALFORMED ? LOOK_UNKNOWN : LOOK_NOT_DONE;
        };
        bool done = false;
        if (Post(&g, g.mailbox + "/messages", "application/json", &draftBody, &answer, &result, draftMade, &done) !=
            CALL_OK)
            return report(result);
        if (!done && !ParseGraphId(answer.body, &id)) {
            g.reason = "Microsoft Graph: the draft's answer carries no id";
            return report(RESULT_TEMPORARY_FAILURE);
        }
        std::string messageUrl = g.mailbox + "/messages/" + PathSegment(id);
        bool sent = false;
        if (route == GRAPH_DRAFT_ATTACHMENT && scanSize > 0) {
            AttachmentBody attachment;
            attachment.scan = static_cast<HANDLE>(job.attachmentSource);
            attachment.scanSize = scanSize;
            AttachmentJsonParts(scanName, contentType, &attachment.prefix, &attachment.suffix);
            Body body;
            body.producer = ProduceAttachmentBody;
            body.context = &attachment;
            body.length = AttachmentJsonLength(scanName, contentType, scanSize);
            body.restart = RestartAttachment;
            auto attached = [&]() { return LookForAttachment(&g, messageUrl, scanName); };
            sent = Post(&g, messageUrl + "/attachments", "application/json", &body, &answer, &result, attached, &done) ==
                   CALL_OK;
        } else if (route == GRAPH_DRAFT_UPLOAD) {
            Body session;
            session.text = UploadSessionJson(scanName, scanSize, contentType);
            // A session adds nothing to the draft before its last byte
            // arrives: one that may have been made unanswered is left to
            // expire, and a new one asked for.
            auto nothingYet = []() { return LOOK_NOT_DONE; };
            sent = Post(&g, messageUrl + "/attachments/createUploadSession", "application/json", &session, &answer,
                        &result, nothingYet, &done) == CALL_OK;
            std::string uploadUrl, ignored, host;
            std::vector<std::string> ranges;
            WipeString wipeUrl{&uploadUrl};
            if (sent && (!ParseUploadAnswer(answer.body, &uploadUrl, &ranges) || uploadUrl.empty())) {
                g.reason = "Microsoft Graph: the upload session's answer carries no upload address";
                result = RESULT_TEMPORARY_FAILURE;
                sent = false;
            }
            // The scan goes only to Microsoft's mail service (or the
            // configured service's own host).
            if (sent && !UploadAddressAllowed(uploadUrl, g.base, &host)) {
                if (host.size() > 100) host = host.substr(0, 97) + "...";
                g.reason = "Microsoft Graph: the upload session's address is not Microsoft's mail service (" +
                           (host.empty() ? std::string("no https address") : host) + "); the scan was not sent there";
                SmtpTraceNote(g.reason.c_str());
                result = RESULT_TEMPORARY_FAILURE;
                sent = false;
            }
            if (ranges.empty()) ranges.push_back("0-");
            // Each answer names what it wants next; the last one says 201.
            int chunks = 0;
            while (sent) {
                uint64_t start = 0, length = 0;
                if (!NextUploadChunk(ranges, scanSize, GRAPH_CHUNK_LIMIT, &start, &length) ||
                    ++chunks > int(scanSize / GRAPH_CHUNK_LIMIT) * 2 + 8) {
                    g.reason = "Microsoft Graph: the upload session asked for bytes the scan does not have";
                    result = RESULT_TEMPORARY_FAILURE;
                    sent = false;
                    break;
                }
                ChunkBody chunk = {static_cast<HANDLE>(job.attachmentSource), start, length, 0};
                Body body;
                body.producer = ProduceChunk;
                body.context = &chunk;
                body.length = length;
                body.restart = RestartChunk;
                body.headers = "Content-Range: " + ContentRangeValue(start, length, scanSize) + "\r\n";
                // The upload address carries its own authorization: the
                // token does not go there.
                sent = Call(&g, "PUT", uploadUrl, "application/octet-stream", &body, false, &answer, &result) == CALL_OK;
                if (!sent) break;
                if (answer.status == 201) break;
                if (!ParseUploadAnswer(answer.body, &ignored, &ranges) || ranges.empty()) {
                    g.reason = "Microsoft Graph: the upload session did not say what it expects next";
                    result = RESULT_TEMPORARY_FAILURE;
                    sent = false;
                }
            }
        } else {
            sent = true;
        }
        auto sentAlready = [&]() {
            std::string found;
            int seen = FindMail(&g, draft.internetMessageId, true, &found);
            return seen == GRAPH_FOUND_SENT ? LOOK_DONE : seen == GRAPH_FOUND_DRAFT ? LOOK_NOT_DONE : LOOK_UNKNOWN;
        };
        if (sent) sent = Post(&g, messageUrl + "/send", nullptr, nullptr, &answer, &result, sentAlready, &done) == CALL_OK;
        if (!sent) {
            std::string reason = g.reason, code = g.errorCode, text = g.errorMessage;
            int status = answer.status;
            // No half-made draft stays in the mailbox.
            HttpsAnswer removed;
            int ignoredResult = 0;
            g.retried = true;
            Call(&g, "DELETE", messageUrl, nullptr, nullptr, true, &removed, &ignoredResult);
            g.reason = reason;
            if (result == RESULT_RECIPIENT_REFUSED && status == 400)
                CopyText(refusedAddress, refusedAddressSize, RefusedRecipient(text, draft).c_str());
            if (status == 413) smtpMessageTooLarge = true;
            return report(result);
        }
    }
    CloseHandle(message);
    job.partFiles[0] = nullptr;
    return RESULT_OK;
}
