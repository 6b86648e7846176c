// The byte-level side of sending through Microsoft Graph: which of Graph's
// ways a mail takes, the JSON of drafts, attachments and upload sessions,
// Graph's answers (ids, errors, nextExpectedRanges), the streaming
// transforms of the MIME message (SMTP dot stuffing undone, base64 without
// line breaks), the texts of a draft in UTF-8, and what an answer means as
// a result code. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Graph takes no request body over 4 MB.
const uint64_t GRAPH_REQUEST_LIMIT = 4ull * 1024 * 1024;
// An upload session takes attachments from 3 MB on, and at most 150 MB.
const uint64_t GRAPH_UPLOAD_SESSION_MIN = 3ull * 1024 * 1024;
const uint64_t GRAPH_ATTACHMENT_LIMIT = 150ull * 1024 * 1024;
// Bytes per PUT of an upload session.
const uint64_t GRAPH_CHUNK_LIMIT = 4ull * 1024 * 1024;

enum GraphRoute {
    GRAPH_SEND_MIME = 1,            // POST /me/sendMail with the base64 MIME message
    GRAPH_DRAFT_ATTACHMENT = 2,     // a draft, the scan in one attachment POST, send
    GRAPH_DRAFT_UPLOAD = 3,         // a draft, the scan through an upload session, send
    GRAPH_TOO_LARGE = 4,            // refused before anything is uploaded
};

// The way for a MIME message of mimeBytes (dot stuffing undone) whose scan
// has scanBytes; attachmentJsonBytes is the size of the attachment POST's
// body for that scan (AttachmentJsonLength).
int ChooseGraphRoute(uint64_t mimeBytes, uint64_t scanBytes, uint64_t attachmentJsonBytes);

// Length of unbroken base64 of n bytes.
inline uint64_t Base64Length(uint64_t n) { return (n + 2) / 3 * 4; }

// SMTP's dot stuffing undone on a stream, in place: the first "." of every
// line is dropped, as an SMTP server does (RFC 5321 section 4.5.2).
struct DotUnstuffer {
    bool lineStart = true;
};
size_t UnstuffDots(DotUnstuffer* state, char* bytes, size_t n);

// Unbroken base64 of a stream: whole groups go out as they come, up to two
// bytes wait for the next call. Output needs Base64StreamBound(n) bytes.
struct Base64Stream {
    unsigned char carry[2];
    int carried = 0;
};
inline size_t Base64StreamBound(size_t n) { return (n + 2) / 3 * 4 + 4; }
size_t Base64StreamEncode(Base64Stream* state, const unsigned char* input, size_t n, char* output);
size_t Base64StreamFinish(Base64Stream* state, char* output);

// JSON text of a UTF-8 string, quoted; bytes that are no UTF-8 become U+FFFD.
void AppendJsonString(std::string* out, const std::string& utf8);

struct GraphAddress {
    std::string name;               // UTF-8, may be empty
    std::string address;
};

struct GraphDraft {
    std::string subject;            // UTF-8
    std::string body;               // UTF-8 text
    GraphAddress from;
    std::vector<GraphAddress> to;
    std::string internetMessageId;  // with its angle brackets
};

// The JSON body of POST /me/messages.
std::string DraftJson(const GraphDraft& draft);

// The attachment POST's body around the scan's base64: prefix, then
// Base64Length(scan) characters, then suffix.
void AttachmentJsonParts(const std::string& nameUtf8, const std::string& contentType, std::string* prefix,
                         std::string* suffix);
uint64_t AttachmentJsonLength(const std::string& nameUtf8, const std::string& contentType, uint64_t scanBytes);

// The JSON body of createUploadSession.
std::string UploadSessionJson(const std::string& nameUtf8, uint64_t size, const std::string& contentType);

// Graph's error answer {"error": {"code": ..., "message": ...}}; false when
// the body is none.
bool ParseGraphError(const std::string& body, std::string* code, std::string* message);
// The "id" of a created message.
bool ParseGraphId(const std::string& body, std::string* id);
// An upload session's or a chunk's answer: uploadUrl (may be absent in a
// chunk's answer) and nextExpectedRanges, their names in any case (Graph
// writes "nextExpectedRanges", the Outlook service behind an upload
// address "NextExpectedRanges").
bool ParseUploadAnswer(const std::string& body, std::string* uploadUrl, std::vector<std::string>* ranges);

// The next chunk to send from the first of ranges ("start", "start-" or
// "start-end"), at most chunkLimit bytes and within total; false when the
// range is malformed or outside the attachment.
bool NextUploadChunk(const std::vector<std::string>& ranges, uint64_t total, uint64_t chunkLimit,
                     uint64_t* start, uint64_t* length);

// Whether an upload session's address may receive the scan: https on port
// 443 to a host of Microsoft's mail service (one of the hosts in
// graph_message.cpp's list, or a proper subdomain of one), or to the very
// host and port of the configured Graph address graphUrl (a national cloud
// or a test service). *host gets the address's host (with its port unless
// 443), for the log.
bool UploadAddressAllowed(const std::string& uploadUrl, const std::string& graphUrl, std::string* host);

// The query that finds a message by its internetMessageId (angle brackets
// included), with the fields ParseMessageSearch reads.
std::string MessageSearchQuery(const std::string& internetMessageId);

enum GraphMessageFound {
    GRAPH_FOUND_MALFORMED = -1,
    GRAPH_FOUND_NONE = 0,
    GRAPH_FOUND_DRAFT = 1,          // a draft ("isDraft": true)
    GRAPH_FOUND_SENT = 2,           // a message that is no draft ("isDraft": false)
};
// The answer of that search: a sent message counts before a draft; *id
// gets the found message's id. A message without isDraft counts as none.
int ParseMessageSearch(const std::string& body, std::string* id);

// Whether the answer listing a message's attachments names one called
// nameUtf8: 1 yes, 0 no, -1 malformed.
int ListsAttachmentNamed(const std::string& body, const std::string& nameUtf8);
// "bytes start-end/total" for a chunk of length bytes.
std::string ContentRangeValue(uint64_t start, uint64_t length, uint64_t total);

// Retry-After given as seconds; -1 when absent or given otherwise.
long long RetryAfterSeconds(const std::string& value);

// The first "." of each line dropped (a text laid out for SMTP).
std::string UnstuffText(const std::string& text);
// ISO-2022-JP (JIS X 0208 and ASCII/Roman) to Shift_JIS.
std::string Iso2022jpToSjis(const std::string& text);
// ISO-8859-1 to UTF-8.
std::string Latin1ToUtf8Text(const std::string& text);
// Whether text holds an ISO-2022-JP escape into JIS X 0208.
bool HoldsIso2022jp(const std::string& text);
// A subject as message preparation leaves it: one encoded word
// "=?charset?B?...?=" gives *charset (lower case) and the decoded bytes;
// anything else comes back as it is with an empty *charset.
void DecodeSubject(const std::string& subject, std::string* charset, std::string* bytes);

// The result of a Graph answer that is no success (status >= 300), by the
// mailer's codes: 401 and 403 30; 400 ErrorInvalidRecipients 24; 413 24
// (the size refusal); 429, 5xx 22; any other 4xx 23. From an upload
// address (uploadAddress), whose own authorization and session expire,
// 401, 403 and 404 are 22: a later attempt gets a new session.
int GraphFailureResult(int status, const std::string& code, bool uploadAddress = false);
