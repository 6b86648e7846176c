// Graph's JSON, its answers, and the streaming transforms of the message.
#include "graph/graph_message.h"

#include <cstdio>
#include <cstring>

#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"
#include "control/result_codes.h"
#include "graph/http_wire.h"

namespace {

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three input bytes give four characters of six bits each. For example, 'M','a','n'
// (0x4D,0x61,0x6E) give indices 19, 22, 5 and 46, which is "TWFu".
void EncodeGroup(const unsigned char* in, char* out)
{
    out[0] = BASE64_ALPHABET[in[0] >> 2];
    out[1] = BASE64_ALPHABET[((in[0] & 3) << 4) | (in[1] >> 4)];
    out[2] = BASE64_ALPHABET[((in[1] & 15) << 2) | (in[2] >> 6)];
    out[3] = BASE64_ALPHABET[in[2] & 63];
}

// Length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    unsigned char c = (unsigned char)text[i];
    size_t need;
    uint32_t least;
    if (c < 0x80) return 1;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF start no sequence. The value in least is the smallest
    // code point each length may carry, so an overlong form fails the test further down.
    if (c >= 0xC2 && c <= 0xDF) need = 2, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) need = 3, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) need = 4, least = 0x10000;
    else return 0;
    // A sequence cut off by the end of the text counts as no sequence.
    if (i + need > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t value = c & (0xFF >> (need + 1));
    for (size_t k = 1; k < need; ++k) {
        unsigned char next = (unsigned char)text[i + k];
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms fail here (E0 80 80 decodes to 0, below 0x800), as do surrogates (ED A0 80 is
    // 0xD800) and values above U+10FFFF (F4 90 80 80).
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return need;
}

// The name member is written only when the name is non-empty, giving
// {"emailAddress":{"name":"A","address":"a@x"}} or {"emailAddress":{"address":"a@x"}}.
void AppendAddressJson(std::string* out, const GraphAddress& a)
{
    *out += "{\"emailAddress\":{";
    if (!a.name.empty()) {
        *out += "\"name\":";
        AppendJsonString(out, a.name);
        *out += ",";
    }
    *out += "\"address\":";
    AppendJsonString(out, a.address);
    *out += "}}";
}

}  // namespace

// The routes are tried in order. A MIME message of 3,000,000 bytes has 4,000,000 characters of
// base64, within the 4,194,304 limit, so it goes as MIME. One of 3,200,000 gives 4,266,668 and
// falls through to the scan's checks.
int ChooseGraphRoute(uint64_t mimeBytes, uint64_t scanBytes, uint64_t attachmentJsonBytes)
{
    if (Base64Length(mimeBytes) <= GRAPH_REQUEST_LIMIT) return GRAPH_SEND_MIME;
    if (scanBytes > GRAPH_ATTACHMENT_LIMIT) return GRAPH_TOO_LARGE;
    // An upload session takes nothing under 3 MB; a scan just under it goes
    // in one POST even where its JSON comes out a little over 4 MB.
    if (attachmentJsonBytes <= GRAPH_REQUEST_LIMIT || scanBytes < GRAPH_UPLOAD_SESSION_MIN)
        return GRAPH_DRAFT_ATTACHMENT;
    return GRAPH_DRAFT_UPLOAD;
}

// The lineStart flag carries across calls, so a "." opening a chunk that follows a chunk ending in
// "\n" is still dropped. Only one dot per line goes, since the flag clears on the dropped dot:
// "\n..x" becomes "\n.x". Writing at kept, which never passes i, leaves unread bytes untouched.
size_t UnstuffDots(DotUnstuffer* state, char* bytes, size_t n)
{
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        bool drop = state->lineStart && c == '.';
        state->lineStart = c == '\n';
        if (!drop) bytes[kept++] = c;
    }
    return kept;
}

size_t Base64StreamEncode(Base64Stream* state, const unsigned char* input, size_t n, char* output)
{
    size_t written = 0, i = 0;
    // Carried bytes are first completed from the new input. When the input is too short to make
    // three, for example one carried byte plus one new byte, both wait in carry and nothing is
    // written.
    if (state->carried > 0) {
        unsigned char group[3];
        int have = state->carried;
        std::memcpy(group, state->carry, size_t(have));
        while (have < 3 && i < n) group[have++] = input[i++];
        if (have < 3) {
            std::memcpy(state->carry, group, size_t(have));
            state->carried = have;
            return 0;
        }
        EncodeGroup(group, output);
        written = 4;
        state->carried = 0;
    }
    // For example, two carried bytes and five new ones: one group from carry plus one input byte,
    // one whole group of input, and one byte left over, so 8 characters are written.
    for (; i + 3 <= n; i += 3, written += 4) EncodeGroup(input + i, output + written);
    // The 0 to 2 bytes that make no whole group wait for the next call or for Base64StreamFinish.
    state->carried = int(n - i);
    if (state->carried > 0) std::memcpy(state->carry, input + i, size_t(state->carried));
    return written;
}

// The zero-filled group sets the unused low bits to zero. One carried byte gives two characters
// and "==", two give three characters and "=". Output needs room for 4 characters.
size_t Base64StreamFinish(Base64Stream* state, char* output)
{
    if (state->carried == 0) return 0;
    unsigned char group[3] = {0, 0, 0};
    std::memcpy(group, state->carry, size_t(state->carried));
    EncodeGroup(group, output);
    if (state->carried == 1) output[2] = '=';
    output[3] = '=';
    state->carried = 0;
    return 4;
}

void AppendJsonString(std::string* out, const std::string& utf8)
{
    *out += '"';
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        size_t length = Utf8SequenceLength(utf8, i);
        if (length == 0) {
            *out += "\\ufffd";
            ++i;
            continue;
        }
        // Valid multibyte sequences are copied as raw UTF-8, which JSON allows unescaped.
        if (length > 1) {
            out->append(utf8, i, length);
            i += length;
            continue;
        }
        if (c == '"') *out += "\\\"";
        else if (c == '\\') *out += "\\\\";
        else if (c == '\n') *out += "\\n";
        else if (c == '\r') *out += "\\r";
        else if (c == '\t') *out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            *out += escaped;
        } else {
            *out += char(c);
        }
        ++i;
    }
    *out += '"';
}

// The body always goes with contentType "text". An empty recipient list still writes
// "toRecipients":[], and internetMessageId is left out when empty.
std::string DraftJson(const GraphDraft& draft)
{
    std::string json = "{\"subject\":";
    AppendJsonString(&json, draft.subject);
    json += ",\"body\":{\"contentType\":\"text\",\"content\":";
    AppendJsonString(&json, draft.body);
    json += "},\"from\":";
    AppendAddressJson(&json, draft.from);
    json += ",\"toRecipients\":[";
    for (size_t i = 0; i < draft.to.size(); ++i) {
        if (i) json += ",";
        AppendAddressJson(&json, draft.to[i]);
    }
    json += "]";
    if (!draft.internetMessageId.empty()) {
        json += ",\"internetMessageId\":";
        AppendJsonString(&json, draft.internetMessageId);
    }
    json += "}";
    return json;
}

// The prefix ends with the opening quote of contentBytes, so the caller streams the base64 between
// prefix and suffix without building the whole body. An empty contentType becomes
// application/octet-stream, as in UploadSessionJson.
void AttachmentJsonParts(const std::string& nameUtf8, const std::string& contentType, std::string* prefix,
                         std::string* suffix)
{
    *prefix = "{\"@odata.type\":\"#microsoft.graph.fileAttachment\",\"name\":";
    AppendJsonString(prefix, nameUtf8);
    *prefix += ",\"contentType\":";
    AppendJsonString(prefix, contentType.empty() ? std::string("application/octet-stream") : contentType);
    *prefix += ",\"contentBytes\":\"";
    *suffix = "\"}";
}

// The length is found by building the same prefix and suffix, so it matches the streamed body byte
// for byte as long as the base64 has no line breaks.
uint64_t AttachmentJsonLength(const std::string& nameUtf8, const std::string& contentType, uint64_t scanBytes)
{
    std::string prefix, suffix;
    AttachmentJsonParts(nameUtf8, contentType, &prefix, &suffix);
    return prefix.size() + Base64Length(scanBytes) + suffix.size();
}

std::string UploadSessionJson(const std::string& nameUtf8, uint64_t size, const std::string& contentType)
{
    std::string json = "{\"AttachmentItem\":{\"attachmentType\":\"file\",\"name\":";
    AppendJsonString(&json, nameUtf8);
    json += ",\"size\":" + std::to_string(size) + ",\"contentType\":";
    AppendJsonString(&json, contentType.empty() ? std::string("application/octet-stream") : contentType);
    json += "}}";
    return json;
}

// Both outputs are cleared first. The result is true only when error.code is found; message is
// optional and stays empty when absent.
bool ParseGraphError(const std::string& body, std::string* code, std::string* message)
{
    code->clear();
    message->clear();
    std::string error;
    if (JsonObjectRaw(body.data(), body.size(), "error", &error) != JSON_FOUND) return false;
    if (JsonObjectString(error.data(), error.size(), "code", code) != JSON_FOUND) return false;
    JsonObjectString(error.data(), error.size(), "message", message);
    return true;
}

// An id that is present but empty counts as no id.
bool ParseGraphId(const std::string& body, std::string* id)
{
    return JsonObjectString(body.data(), body.size(), "id", id) == JSON_FOUND && !id->empty();
}

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameTextAnyCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// The member's name as the object spells it (the last one that matches
// name in any case); false when there is none.
bool MemberNameAnyCase(const std::string& body, const char* name, std::string* spelled)
{
    std::vector<std::string> keys;
    if (JsonObjectKeys(body.data(), body.size(), &keys) != JSON_FOUND) return false;
    bool found = false;
    // When several keys match in different cases, the last one wins.
    for (const std::string& key : keys)
        if (SameTextAnyCase(key, name)) *spelled = key, found = true;
    return found;
}

}  // namespace

bool ParseUploadAnswer(const std::string& body, std::string* uploadUrl, std::vector<std::string>* ranges)
{
    uploadUrl->clear();
    ranges->clear();
    std::vector<std::string> keys;
    // A body that is not a JSON object gives false. An absent uploadUrl or absent ranges leave
    // their outputs empty and still give true.
    if (JsonObjectKeys(body.data(), body.size(), &keys) != JSON_FOUND) return false;
    std::string key;
    if (MemberNameAnyCase(body, "uploadUrl", &key))
        JsonObjectString(body.data(), body.size(), key.c_str(), uploadUrl);
    std::string list;
    // Only a nextExpectedRanges member that is found but is not read as an array of strings makes
    // the answer false.
    if (MemberNameAnyCase(body, "nextExpectedRanges", &key) &&
        JsonObjectRaw(body.data(), body.size(), key.c_str(), &list) == JSON_FOUND &&
        JsonArrayStrings(list.data(), list.size(), ranges) != JSON_FOUND)
        return false;
    return true;
}

namespace {

// Decimal digits only, at most 18 of them.
bool ParseCount(const std::string& text, uint64_t* value)
{
    // At most 18 digits keeps the value below 10^18, so the multiply below cannot overflow 64
    // bits.
    if (text.empty() || text.size() > 18) return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + uint64_t(c - '0');
    }
    return true;
}

}  // namespace

bool NextUploadChunk(const std::vector<std::string>& ranges, uint64_t total, uint64_t chunkLimit,
                     uint64_t* start, uint64_t* length)
{
    if (ranges.empty() || chunkLimit == 0) return false;
    // "start-end", "start-" (to the end) or the Outlook service's "start".
    const std::string& range = ranges.front();
    size_t dash = range.find('-');
    // The default last byte of the attachment serves "start" and "start-". With no dash, substr(0,
    // npos) takes the whole text as the start.
    uint64_t first = 0, last = total ? total - 1 : 0;
    if (!ParseCount(range.substr(0, dash), &first)) return false;
    if (dash != std::string::npos && dash + 1 < range.size() && !ParseCount(range.substr(dash + 1), &last))
        return false;
    // A total of 0 always fails here. Example: {"4194304-"} with total 10,000,000 and limit
    // 4,194,304 gives first 4,194,304, last 9,999,999, a span of 5,805,696 and a length of
    // 4,194,304.
    if (first >= total || last < first || last >= total) return false;
    uint64_t span = last - first + 1;
    *start = first;
    *length = span < chunkLimit ? span : chunkLimit;
    return true;
}

namespace {

// Microsoft's mail service: Graph and Outlook (whose upload sessions take
// the attachments) in the worldwide cloud, the US government clouds and the
// cloud operated in China. An upload address must name one of them or a
// proper subdomain of one. No domain whose subdomains others can hold
// (tenant sites, hosted applications) is listed.
const char* const MICROSOFT_MAIL_HOSTS[] = {
    "graph.microsoft.com",      "outlook.office.com",        "outlook.office365.com",
    "graph.microsoft.us",       "dod-graph.microsoft.us",    "outlook.office365.us",
    "outlook-dod.office365.us", "microsoftgraph.chinacloudapi.cn", "partner.outlook.cn",
};

// The host must equal the domain or end in "." plus the domain. "x.graph.microsoft.com" passes,
// while "mygraph.microsoft.com" fails because the byte before the domain is 'l', not '.'.
bool HostIsOrUnder(const std::string& host, const char* domain)
{
    size_t n = std::strlen(domain);
    if (host.size() == n) return host == domain;
    return host.size() > n + 1 && host.compare(host.size() - n, n, domain) == 0 && host[host.size() - n - 1] == '.';
}

}  // namespace

bool UploadAddressAllowed(const std::string& uploadUrl, const std::string& graphUrl, std::string* host)
{
    host->clear();
    HttpsUrlParts upload;
    // An address that does not parse is refused with *host left empty.
    if (!SplitHttpsUrl(uploadUrl.c_str(), &upload)) return false;
    *host = upload.hostHeader;
    HttpsUrlParts graph;
    // The configured Graph host is accepted on its own port, whatever that is. Every other host
    // must use port 443 and be on the list.
    if (SplitHttpsUrl(graphUrl.c_str(), &graph) && graph.host == upload.host && graph.port == upload.port)
        return true;
    if (upload.port != 443) return false;
    for (const char* domain : MICROSOFT_MAIL_HOSTS)
        if (HostIsOrUnder(upload.host, domain)) return true;
    return false;
}

std::string MessageSearchQuery(const std::string& internetMessageId)
{
    // An OData string literal (quotes doubled), percent-encoded.
    std::string literal = "'";
    // Each quote is doubled, so <a'b@x> becomes '<a''b@x>'.
    for (char c : internetMessageId) literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    std::string query = "?$filter=internetMessageId%20eq%20";
    // Only unreserved bytes stay as they are. For example, "<a@b>" gives
    // "?$filter=internetMessageId%20eq%20%27%3Ca%40b%3E%27" followed by the $select part.
    for (unsigned char c : literal) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            query += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            query += hex;
        }
    }
    return query + "&$select=id,isDraft";
}

int ParseMessageSearch(const std::string& body, std::string* id)
{
    id->clear();
    std::string list;
    std::vector<std::string> messages;
    // An answer without a "value" array is malformed, while an empty array means none found.
    if (JsonObjectRaw(body.data(), body.size(), "value", &list) != JSON_FOUND ||
        JsonArrayElements(list.data(), list.size(), &messages) != JSON_FOUND)
        return GRAPH_FOUND_MALFORMED;
    int found = GRAPH_FOUND_NONE;
    for (const std::string& message : messages) {
        std::string draft, messageId;
        // isDraft is read as raw JSON, so it matches only the literals true and false. Entries
        // missing isDraft or a non-empty id are skipped.
        if (JsonObjectRaw(message.data(), message.size(), "isDraft", &draft) != JSON_FOUND ||
            JsonObjectString(message.data(), message.size(), "id", &messageId) != JSON_FOUND || messageId.empty())
            continue;
        int kind = draft == "false" ? GRAPH_FOUND_SENT : draft == "true" ? GRAPH_FOUND_DRAFT : GRAPH_FOUND_NONE;
        // The comparison is strictly greater, so the first message of the highest kind keeps its
        // id. A sent message found after a draft replaces it.
        if (kind > found) {
            found = kind;
            *id = messageId;
        }
    }
    return found;
}

int ListsAttachmentNamed(const std::string& body, const std::string& nameUtf8)
{
    std::string list;
    std::vector<std::string> attachments;
    if (JsonObjectRaw(body.data(), body.size(), "value", &list) != JSON_FOUND ||
        JsonArrayElements(list.data(), list.size(), &attachments) != JSON_FOUND)
        return -1;
    // Names are compared byte for byte, and entries without a name are skipped.
    for (const std::string& attachment : attachments) {
        std::string name;
        if (JsonObjectString(attachment.data(), attachment.size(), "name", &name) == JSON_FOUND && name == nameUtf8)
            return 1;
    }
    return 0;
}

// The end is inclusive: start 0, length 4,194,304 and total 10,000,000 give "bytes
// 0-4194303/10000000".
std::string ContentRangeValue(uint64_t start, uint64_t length, uint64_t total)
{
    char text[96];
    snprintf(text, sizeof text, "bytes %llu-%llu/%llu", (unsigned long long)start,
             (unsigned long long)(start + length - 1), (unsigned long long)total);
    return text;
}

long long RetryAfterSeconds(const std::string& value)
{
    // Only spaces are trimmed. "120" gives 120, while an HTTP date, an empty value or more than 18
    // digits give -1. Values above 0x7FFFFFFF are capped at that.
    size_t from = value.find_first_not_of(' ');
    size_t to = value.find_last_not_of(' ');
    if (from == std::string::npos) return -1;
    uint64_t seconds = 0;
    if (!ParseCount(value.substr(from, to - from + 1), &seconds)) return -1;
    return seconds > 0x7FFFFFFF ? 0x7FFFFFFF : (long long)seconds;
}

std::string UnstuffText(const std::string& text)
{
    // A fresh DotUnstuffer treats the text's first line as a line start. For an empty text, null
    // is passed instead of &copy[0].
    std::string copy = text;
    DotUnstuffer state;
    copy.resize(UnstuffDots(&state, copy.empty() ? nullptr : &copy[0], copy.size()));
    return copy;
}

std::string Iso2022jpToSjis(const std::string& text)
{
    std::string out;
    bool doubleByte = false;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // ESC $ B or ESC $ @ enters JIS X 0208, and ESC ( B or ESC ( J returns to single bytes.
        // Any other escape is copied as plain bytes.
        if (c == 0x1B && i + 2 < text.size()) {
            char a = text[i + 1], b = text[i + 2];
            if (a == '$' && (b == 'B' || b == '@')) {
                doubleByte = true;
                i += 3;
                continue;
            }
            if (a == '(' && (b == 'B' || b == 'J')) {
                doubleByte = false;
                i += 3;
                continue;
            }
        }
        // A line break ends double-byte mode, and the CR or LF itself is then copied below.
        if (c == '\r' || c == '\n') doubleByte = false;
        // In double-byte mode a lone last byte is copied unchanged.
        if (doubleByte && i + 1 < text.size()) {
            unsigned j1 = c, j2 = (unsigned char)text[i + 1];
            if (j1 >= 0x21 && j1 <= 0x7E && j2 >= 0x21 && j2 <= 0x7E) {
                // This maps a JIS row/cell pair to Shift_JIS: 0x30 0x21 gives s1 = 0x31/2 + 0x70 =
                // 0x88 and, since j1 is even, s2 = 0x21 + 0x7E = 0x9F. A pair outside 0x21 to 0x7E
                // becomes a single '?' for both bytes.
                unsigned s1 = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
                unsigned s2 = (j1 & 1) ? j2 + (j2 <= 0x5F ? 0x1F : 0x20) : j2 + 0x7E;
                out += char(s1);
                out += char(s2);
            } else {
                out += '?';
            }
            i += 2;
            continue;
        }
        out += char(c);
        ++i;
    }
    return out;
}

std::string Latin1ToUtf8Text(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // Each byte from 0x80 becomes two: 0xE9 gives 0xC3 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool HoldsIso2022jp(const std::string& text)
{
    // Only the two escapes into JIS X 0208 count; a text using only ESC ( J does not.
    return text.find("\x1b$B") != std::string::npos || text.find("\x1b$@") != std::string::npos;
}

void DecodeSubject(const std::string& subject, std::string* charset, std::string* bytes)
{
    charset->clear();
    *bytes = subject;
    if (subject.size() < 8 || subject.compare(0, 2, "=?") != 0 || subject.compare(subject.size() - 2, 2, "?=") != 0)
        return;
    size_t q1 = subject.find('?', 2);
    // This makes sure "?B?" fits before the closing "?=".
    if (q1 == std::string::npos || q1 + 3 > subject.size() - 2) return;
    if ((subject[q1 + 1] != 'B' && subject[q1 + 1] != 'b') || subject[q1 + 2] != '?') return;
    std::string data = subject.substr(q1 + 3, subject.size() - 2 - (q1 + 3));
    // A '?' inside the data means the subject is not one B-encoded word, so it is returned
    // unchanged.
    if (data.find('?') != std::string::npos) return;
    // Base64 never decodes longer than its input, so a buffer of the data's length is enough.
    std::string decoded(data.size(), '\0');
    int n = 0;
    if (!data.empty()) {
        n = Base64Decode(data.data(), int32_t(data.size()), (unsigned char*)&decoded[0], int32_t(decoded.size()));
    }
    // A decode result of zero or less leaves the bytes empty, while the charset is still given.
    decoded.resize(n > 0 ? size_t(n) : 0);
    // The charset is lowered in ASCII only, e.g. "ISO-2022-JP" becomes "iso-2022-jp".
    std::string name = subject.substr(2, q1 - 2);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    *charset = name;
    bytes->swap(decoded);
}

int GraphFailureResult(int status, const std::string& code, bool uploadAddress)
{
    // The upload-address check comes first, so its 401, 403 and 404 count as temporary rather than
    // as an authorization failure.
    if (uploadAddress && (status == 401 || status == 403 || status == 404)) return RESULT_TEMPORARY_FAILURE;
    if (status == 401 || status == 403) return RESULT_AUTH_FAILED;
    // Only this error code makes a 400 a recipient refusal; any other 400 falls through to
    // permanent failure.
    if (status == 400 && code == "ErrorInvalidRecipients") return RESULT_RECIPIENT_REFUSED;
    if (status == 413) return RESULT_RECIPIENT_REFUSED;
    // Any status from 500 upward, not just 5xx, counts as temporary.
    if (status == 429 || status >= 500) return RESULT_TEMPORARY_FAILURE;
    return RESULT_PERMANENT_FAILURE;
}
