// Microsoft Graph bytes: answers through the error, id and upload-session
// readers and the next chunk (always inside the scan), the message search
// and attachment list readers (an id exactly when something was found), the
// upload address check (only 443 to a Microsoft domain, or the configured
// service's host and port), message searches for any message id (always an
// address the connection takes), JSON strings built
// from any bytes (always read back by the JSON reader), subjects, ISO-2022-JP
// texts, the dot and base64 streams split anywhere (same result as whole),
// and HTTP answers read in pieces of any size (same result as whole, body
// within its limit), addresses split and request heads made from any bytes
// (one head end, no bare line feed).
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"
#include "fuzz_support.h"
#include "graph/graph_message.h"
#include "graph/http_wire.h"

namespace {

// Result of one pass over an answer: state is the reader's final state, status and body are copied
// from the reader, and used is the total number of bytes the reader said it consumed across all
// pieces.
struct ReadResult {
    int state;
    int status;
    std::string body;
    size_t used;
};

// Feeds wire to a fresh reader in pieces of at most step bytes, each in its own exact-size heap
// block, and stops at the first state other than HTTP_ANSWER_MORE. For example, 10 bytes with step
// 4 go in as 4, 4 and 2; with step wire.size() + 1 they go in as one piece.
ReadResult ReadInSteps(const std::string& wire, size_t step, size_t limit, bool head)
{
    HttpAnswerReader reader;
    BeginAnswer(&reader, limit, head);
    // Starting in the MORE state sends an empty wire straight to EndAnswerAtClose without any
    // ReadAnswer call.
    ReadResult r = {HTTP_ANSWER_MORE, 0, std::string(), 0};
    size_t at = 0;
    while (at < wire.size() && r.state == HTTP_ANSWER_MORE) {
        // The last piece is shorter when fewer than step bytes remain.
        size_t n = wire.size() - at < step ? wire.size() - at : step;
        HeapBytes piece(wire.data() + at, n);
        size_t used = 0;
        r.state = ReadAnswer(&reader, piece.data(), n, &used);
        FUZZ_CHECK(used <= n);
        // While the reader still wants more, it must take the whole piece; it may leave bytes
        // unused only when it finishes or fails.
        if (r.state == HTTP_ANSWER_MORE) FUZZ_CHECK(used == n);
        // Only consumed bytes are counted, so a split read and a whole read can be compared byte
        // for byte in the caller.
        r.used += used;
        at += n;
    }
    // Input ran out mid-answer, so the reader decides the outcome as if the connection had closed.
    if (r.state == HTTP_ANSWER_MORE) r.state = EndAnswerAtClose(&reader);
    // The body limit holds in every final state, not only on success.
    FUZZ_CHECK(reader.body.size() <= limit);
    FUZZ_CHECK(reader.requestId.size() <= HTTP_FIELD_VALUE_KEPT && reader.retryAfter.size() <= HTTP_FIELD_VALUE_KEPT);
    if (r.state == HTTP_ANSWER_DONE) FUZZ_CHECK(reader.status >= 200 && reader.status <= 599);
    // Any answer that did not finish cleanly must not leave the connection marked reusable.
    if (r.state != HTTP_ANSWER_DONE) FUZZ_CHECK(!AnswerKeepsConnection(reader));
    r.status = reader.status;
    r.body = reader.body;
    return r;
}

// A head ends once, at its end, and every line feed in it ends a line.
void CheckHead(const std::string& head)
{
    // find returns the first CR LF CR LF, so matching size() - 4 proves it occurs once and only at
    // the very end.
    FUZZ_CHECK(head.size() >= 4 && head.find("\r\n\r\n") == head.size() - 4);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
        if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // Values 2 and 3 have no branch of their own, so they fall to the dot and base64 case at the
    // end.
    int what = provider.ConsumeIntegralInRange<int>(0, 4);
    if (what == 0) {
        // The total fits 32 bits, however it is widened.
        uint64_t total = provider.ConsumeIntegral<uint32_t>();
        std::string body = provider.ConsumeRemainingBytesAsString();
        std::string code, message, id, url;
        std::vector<std::string> ranges;
        ParseGraphError(body, &code, &message);
        ParseGraphId(body, &id);
        if (ParseUploadAnswer(body, &url, &ranges)) {
            uint64_t start = 0, length = 0;
            if (NextUploadChunk(ranges, total, GRAPH_CHUNK_LIMIT, &start, &length)) {
                // A chunk is only checked when the answer parsed as an upload session and a chunk
                // was left; it must be non-empty, within the limit and inside the total.
                FUZZ_CHECK(length > 0 && length <= GRAPH_CHUNK_LIMIT && start + length <= total);
                std::string range = ContentRangeValue(start, length, total);
                FUZZ_CHECK(range.size() < 80);
            }
        }
        // The result is ignored: this call runs only so that AddressSanitizer can catch bad reads.
        RetryAfterSeconds(body);

        int found = ParseMessageSearch(body, &id);
        // id still holds what ParseGraphId wrote, so this check also requires ParseMessageSearch
        // to clear it when nothing is found.
        FUZZ_CHECK((found == GRAPH_FOUND_SENT || found == GRAPH_FOUND_DRAFT) == !id.empty());
        int listed = ListsAttachmentNamed(body, "scan.tif");
        FUZZ_CHECK(listed >= -1 && listed <= 1);

        std::string host;
        HttpsUrlParts parts;
        // The configured service here is localhost port 8443; any address accepted must also split
        // and give the same host header.
        if (UploadAddressAllowed(body, "https://localhost:8443/v1.0", &host)) {
            FUZZ_CHECK(SplitHttpsUrl(body.c_str(), &parts) && parts.hostHeader == host);
            bool service = parts.host == "localhost" && parts.port == 8443;
            bool microsoft = false;
            for (const char* domain : {".microsoft.com", ".office.com", ".office365.com", ".microsoft.us",
                                       ".office365.us", ".chinacloudapi.cn", ".outlook.cn"}) {
                // For example, host graph.microsoft.com becomes .graph.microsoft.com, which ends
                // with .microsoft.com, while evilmicrosoft.com does not, since the suffix needs
                // the dot before microsoft.
                std::string dotted = "." + parts.host;
                size_t n = std::strlen(domain);
                if (dotted.size() > n && dotted.compare(dotted.size() - n, n, domain) == 0) microsoft = true;
            }
            FUZZ_CHECK(service || (parts.port == 443 && microsoft));
        }

        std::string query = MessageSearchQuery(body.substr(0, 300));
        for (char c : query) FUZZ_CHECK(c > 32 && c < 127 && c != '#');
        std::string address = "https://h/v1.0/me/messages" + query;
        FUZZ_CHECK(SplitHttpsUrl(address.c_str(), &parts) && parts.target == address.substr(9));
    } else if (what == 1) {
        std::string text = provider.ConsumeRemainingBytesAsString();
        std::string json = "{\"k\":";
        AppendJsonString(&json, text);
        json += "}";
        std::string back;
        // The encoded string is wrapped as the value of key k, and the reader must find it
        // whatever the input bytes were.
        FUZZ_CHECK(JsonObjectString(json.data(), json.size(), "k", &back) == JSON_FOUND);
        FUZZ_CHECK(back.size() <= 3 * text.size());
        std::string charset, bytes;
        DecodeSubject(text, &charset, &bytes);
        // Neither the subject decoder nor the ISO-2022-JP converter may produce more bytes than it
        // was given.
        FUZZ_CHECK(bytes.size() <= text.size());
        std::string sjis = Iso2022jpToSjis(text);
        FUZZ_CHECK(sjis.size() <= text.size());
    } else if (what == 4) {
        size_t limit = provider.ConsumeIntegralInRange<size_t>(0, 300);
        size_t step = provider.ConsumeIntegralInRange<size_t>(1, 64);
        bool head = provider.ConsumeBool();
        std::string wire = provider.ConsumeRemainingBytesAsString();
        ReadResult pieces = ReadInSteps(wire, step, limit, head);
        // A step one past the size sends everything as a single piece and gives the reference
        // result.
        ReadResult whole = ReadInSteps(wire, wire.size() + 1, limit, head);
        // The states must always agree; status, body and used are only compared when the answer
        // completed.
        FUZZ_CHECK(pieces.state == whole.state);
        if (whole.state == HTTP_ANSWER_DONE) {
            FUZZ_CHECK(pieces.status == whole.status && pieces.body == whole.body && pieces.used == whole.used);
        }
        HttpsUrlParts url;
        if (SplitHttpsUrl(wire.c_str(), &url)) {
            FUZZ_CHECK(!url.host.empty() && !url.target.empty() && url.target[0] == '/' && url.port != 0);
            FUZZ_CHECK(url.target.find_first_of(" \r\n#") == std::string::npos);
            std::string made;
            if (FormatRequestHead("PUT", url, "", 1, &made)) CheckHead(made);
        } else {
            // When the wire is not a URL, a fixed host h and target / let the POST head still be
            // built with the wire bytes as its third argument.
            url.host = url.hostHeader = "h";
            url.target = "/";
        }
        std::string made;
        if (FormatRequestHead("POST", url, wire, 0, &made)) CheckHead(made);
    } else {
        // The 16-bit cut is clamped, so it can fall at any position from 0 to the text's end.
        size_t cut = provider.ConsumeIntegral<uint16_t>();
        std::string text = provider.ConsumeRemainingBytesAsString();
        if (cut > text.size()) cut = text.size();
        std::string whole = UnstuffText(text);
        std::string a = text.substr(0, cut), b = text.substr(cut);
        DotUnstuffer dots;
        HeapBytes first(a.data(), a.size()), second(b.data(), b.size());
        // One DotUnstuffer spans both calls, so state from the end of the first half carries into
        // the second; the output is read back from the input blocks.
        size_t n1 = UnstuffDots(&dots, first.data(), a.size());
        size_t n2 = UnstuffDots(&dots, second.data(), b.size());
        FUZZ_CHECK(std::string(first.data(), n1) + std::string(second.data(), n2) == whole);

        std::string encoded(Base64Length(text.size()), '\0');
        // The encoder is only called for non-empty text.
        if (!text.empty())
            Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()), &encoded[0]);
        Base64Stream stream;
        // Finish writes into 4 bytes, so whatever is left over at the end must encode into one
        // base64 group.
        HeapBytes out1(Base64StreamBound(a.size())), out2(Base64StreamBound(b.size())), out3(4);
        size_t m1 = Base64StreamEncode(&stream, reinterpret_cast<const unsigned char*>(a.data()), a.size(), out1.data());
        size_t m2 = Base64StreamEncode(&stream, reinterpret_cast<const unsigned char*>(b.data()), b.size(), out2.data());
        size_t m3 = Base64StreamFinish(&stream, out3.data());
        // Streaming the two halves and then finishing must give exactly the one-shot encoding.
        FUZZ_CHECK(std::string(out1.data(), m1) + std::string(out2.data(), m2) + std::string(out3.data(), m3) ==
                   encoded);
    }
    return 0;
}
