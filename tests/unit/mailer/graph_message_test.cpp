/*
 * Tests the pieces that send a scan through Microsoft Graph. It covers choosing a route by size,
 * the streaming transforms (dot unstuffing and chunked Base64), JSON building and answer parsing,
 * upload-session ranges, and the mapping of HTTP failures to the mailer's result codes. Several
 * tests split their input at every position or chunk size, and require the output to match the
 * one-shot result. Together they check that state carried between blocks is kept correctly. Others
 * walk through tables of accepted and refused inputs for the URL host check and the message
 * search.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/base64.h"
#include "control/result_codes.h"
#include "graph/graph_message.h"

namespace {

const uint64_t MB = 1024 * 1024;

TEST(GraphRoute, TheSizesDecideTheWay)
{
    // Each case gives the size of the whole MIME message, the scan file and the draft's JSON; the
    // table puts the MIME limit at exactly 3 MB and the upload-session ceiling at a 150 MB scan,
    // one byte more being too large.
    struct Case {
        uint64_t mime, scan, json;
        int route;
    } cases[] = {
        {200 * 1024, 150 * 1024, 0, GRAPH_SEND_MIME},
        {3 * MB, 3 * MB - 4096, 0, GRAPH_SEND_MIME},                    // base64 of 3 MB is exactly 4 MB
        {3 * MB + 1, 3 * MB, 4 * MB + 4, GRAPH_DRAFT_UPLOAD},
        {3 * MB - 10 + 4096, 3 * MB - 10, 4 * MB + 100, GRAPH_DRAFT_ATTACHMENT},  // under 3 MB: never a session
        {2900 * 1024 * 4 / 3, 2900 * 1024, 2900 * 1024 * 4 / 3 + 200, GRAPH_DRAFT_ATTACHMENT},
        {150 * MB * 4 / 3, 150 * MB, 200 * MB, GRAPH_DRAFT_UPLOAD},
        {151 * MB * 4 / 3, 150 * MB + 1, 201 * MB, GRAPH_TOO_LARGE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseGraphRoute(c.mime, c.scan, c.json), c.route) << c.mime << " " << c.scan;
}

// Over the wire a line that starts with '.' has it doubled; only a dot at a line start is removed,
// so `three.` keeps its dot and `...` becomes `..`.
TEST(DotUnstuffer, UndoesTheDoublingAcrossBlocks)
{
    std::string wire = "..one\r\n.two\r\nthree.\r\n...\r\n";
    // Every split of the stream gives the same result.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        std::string a = wire.substr(0, cut), b = wire.substr(cut);
        // The state records where the previous block ended, so a cut between CR LF and the
        // following dot still unstuffs it.
        DotUnstuffer state;
        a.resize(UnstuffDots(&state, &a[0], a.size()));
        // An empty second block is passed as null with length zero.
        b.resize(UnstuffDots(&state, b.empty() ? nullptr : &b[0], b.size()));
        EXPECT_EQ(a + b, ".one\r\ntwo\r\nthree.\r\n..\r\n") << cut;
    }
    // The start of the text counts as a line start, so `.a` loses its dot.
    EXPECT_EQ(UnstuffText(".a\r\nb.c\r\n..d"), "a\r\nb.c\r\n.d");
}

TEST(Base64Stream, MatchesTheWholeEncodingForEverySplit)
{
    std::string input;
    // Byte values i*7 wrap around and cover many bit patterns in 200 bytes.
    for (int i = 0; i < 200; ++i) input += char(i * 7);
    std::string whole(Base64Length(input.size()), '\0');
    Base64Encode(reinterpret_cast<const unsigned char*>(input.data()), int32_t(input.size()), &whole[0]);
    // Steps 1 to 5 give every remainder modulo 3, so the state has to hold 0, 1 or 2 pending bytes
    // between calls; 199 and 200 cover the near-whole and whole input.
    for (size_t step : {1u, 2u, 3u, 4u, 5u, 64u, 199u, 200u}) {
        Base64Stream state;
        std::string out;
        for (size_t at = 0; at < input.size(); at += step) {
            size_t n = std::min(step, input.size() - at);
            char buffer[1024];
            size_t got = Base64StreamEncode(&state, reinterpret_cast<const unsigned char*>(&input[at]), n, buffer);
            // The bound for a chunk of n bytes lets callers size the buffer before encoding.
            ASSERT_LE(got, Base64StreamBound(n));
            out.append(buffer, got);
        }
        char tail[4];
        // `Finish` flushes the held bytes with padding, at most one 4-character group.
        out.append(tail, Base64StreamFinish(&state, tail));
        EXPECT_EQ(out, whole) << step;
    }
}

TEST(GraphJson, EscapesAndReplacesWhatIsNoUtf8)
{
    std::string out;
    AppendJsonString(&out, std::string("a\"b\\c\r\n\t\x01\x7f\xe3\x82\xb9\xff", 14));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\r\\n\\t\\u0001\\u007f\xe3\x82\xb9\\ufffd\"");
    out.clear();
    AppendJsonString(&out, "\xc0\xaf\xed\xa0\x80");  // overlong and a surrogate
    // Each of the five bytes in the overlong and surrogate sequences is replaced on its own.
    EXPECT_EQ(out, "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\"");
}

TEST(GraphJson, DraftAttachmentAndUploadSession)
{
    GraphDraft draft;
    draft.subject = "Scan \"1\"";
    draft.body = "line\r\n";
    draft.from = {"Sender", "s@example.com"};
    draft.to = {{"", "a@example.com"}, {"B", "b@example.com"}};
    draft.internetMessageId = "<1.2@host>";
    // A recipient with an empty name is written with `address` only, without an empty `name` key.
    EXPECT_EQ(DraftJson(draft),
              "{\"subject\":\"Scan \\\"1\\\"\",\"body\":{\"contentType\":\"text\",\"content\":\"line\\r\\n\"},"
              "\"from\":{\"emailAddress\":{\"name\":\"Sender\",\"address\":\"s@example.com\"}},"
              "\"toRecipients\":[{\"emailAddress\":{\"address\":\"a@example.com\"}},"
              "{\"emailAddress\":{\"name\":\"B\",\"address\":\"b@example.com\"}}],"
              "\"internetMessageId\":\"<1.2@host>\"}");
    std::string prefix, suffix;
    // An empty content type falls back to application/octet-stream; the Base64 of the file goes
    // between the prefix and suffix, so a large file can be streamed.
    AttachmentJsonParts("scan.tif", "", &prefix, &suffix);
    EXPECT_EQ(prefix, "{\"@odata.type\":\"#microsoft.graph.fileAttachment\",\"name\":\"scan.tif\","
                      "\"contentType\":\"application/octet-stream\",\"contentBytes\":\"");
    EXPECT_EQ(suffix, "\"}");
    // 10 bytes of content are ceil(10/3) = 4 Base64 groups, so 16 characters between the two
    // parts.
    EXPECT_EQ(AttachmentJsonLength("scan.tif", "", 10), prefix.size() + 16 + suffix.size());
    EXPECT_EQ(UploadSessionJson("s.tif", 3500000, "image/tiff"),
              "{\"AttachmentItem\":{\"attachmentType\":\"file\",\"name\":\"s.tif\",\"size\":3500000,"
              "\"contentType\":\"image/tiff\"}}");
}

TEST(GraphAnswers, ErrorsIdsAndUploadSessions)
{
    std::string code, message, id, url;
    EXPECT_TRUE(ParseGraphError("{\"error\":{\"code\":\"ErrorAccessDenied\",\"message\":\"Access is denied.\","
                                "\"innerError\":{\"request-id\":\"x\"}}}",
                                &code, &message));
    EXPECT_EQ(code, "ErrorAccessDenied");
    EXPECT_EQ(message, "Access is denied.");
    // An `error` that is a plain string, not an object with a code, is not taken as a Graph error.
    EXPECT_FALSE(ParseGraphError("{\"error\":\"invalid_grant\"}", &code, &message));
    EXPECT_FALSE(ParseGraphError("<html>", &code, &message));
    EXPECT_TRUE(ParseGraphId("{\"id\":\"AAMk=\",\"subject\":\"s\"}", &id));
    EXPECT_EQ(id, "AAMk=");
    // An empty `id` counts as no id.
    EXPECT_FALSE(ParseGraphId("{\"id\":\"\"}", &id));
    std::vector<std::string> ranges;
    EXPECT_TRUE(ParseUploadAnswer("{\"uploadUrl\":\"https://u/x?t=1\",\"nextExpectedRanges\":[\"0-\"]}", &url,
                                  &ranges));
    EXPECT_EQ(url, "https://u/x?t=1");
    EXPECT_EQ(ranges, std::vector<std::string>{"0-"});
    EXPECT_TRUE(ParseUploadAnswer("{\"nextExpectedRanges\":[\"4194304-\",\"5000000-5000009\"]}", &url, &ranges));
    EXPECT_EQ(ranges.size(), 2u);
    // A missing `uploadUrl` leaves the url cleared, not holding the previous call's value.
    EXPECT_TRUE(url.empty());
    // A truncated body is refused even though the ranges key was found.
    EXPECT_FALSE(ParseUploadAnswer("{\"nextExpectedRanges\":[\"0-\"", &url, &ranges));
}

// Key names are matched whatever their case, and keys that are not known are skipped.
TEST(GraphAnswers, UploadAnswersInEitherSpelling)
{
    struct Case {
        const char* body;
        bool ok;
        std::string url;
        std::vector<std::string> ranges;
    } cases[] = {
        // The Outlook service's chunk answer as Microsoft documents it.
        {"{\"@odata.context\":\"https://outlook.office.com/api/v2.0/$metadata#x\","
         "\"ExpirationDateTime\":\"2019-09-25T01:09:30.7671707Z\",\"NextExpectedRanges\":[\"2097152\"]}",
         true, "", {"2097152"}},
        {"{\"UploadUrl\":\"https://u/x\",\"NEXTEXPECTEDRANGES\":[\"0-\"]}", true, "https://u/x", {"0-"}},
        {"{\"expirationDateTime\":\"2019-09-25T01:09:30Z\"}", true, "", {}},
        {"{\"NextExpectedRanges\":\"0-\"}", true, "", {}},              // not a list: nothing named
        {"{\"NextExpectedRanges\":[\"0-\"],}", false, "", {}},
    };
    for (const Case& c : cases) {
        std::string url;
        std::vector<std::string> ranges;
        EXPECT_EQ(ParseUploadAnswer(c.body, &url, &ranges), c.ok) << c.body;
        EXPECT_EQ(url, c.url) << c.body;
        EXPECT_EQ(ranges, c.ranges) << c.body;
    }
}

// Ranges are "start-", "start-end" or a bare start; the first one decides the chunk. An open end
// takes up to the chunk limit (4 MB from 0, or the 2 MB + 5 left from 8 MB), and a closed one
// takes end - start + 1.
TEST(GraphUpload, NextChunkFollowsTheRanges)
{
    // 10 MB + 5 = 10485765 bytes, so the last valid offset is 10485764.
    const uint64_t total = 10 * MB + 5;
    struct Case {
        std::vector<std::string> ranges;
        bool ok;
        uint64_t start, length;
    } cases[] = {
        {{"0-"}, true, 0, 4 * MB},
        {{"8388608-"}, true, 8 * MB, 2 * MB + 5},
        {{"100-199", "300-"}, true, 100, 100},
        {{"10485764-10485764"}, true, 10 * MB + 4, 1},
        {{}, false, 0, 0},
        {{"10485765-"}, false, 0, 0},           // past the end
        {{"5-4"}, false, 0, 0},
        {{"5-99999999"}, false, 0, 0},
        {{"x-"}, false, 0, 0},
        {{"-5"}, false, 0, 0},
        {{"12"}, true, 12, 4 * MB},                 // the Outlook service's "{start}"
        {{"8388608"}, true, 8 * MB, 2 * MB + 5},
        {{"10485765"}, false, 0, 0},
        {{""}, false, 0, 0},
        {{"-"}, false, 0, 0},
        {{"1 -"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t start = 0, length = 0;
        EXPECT_EQ(NextUploadChunk(c.ranges, total, GRAPH_CHUNK_LIMIT, &start, &length), c.ok);
        if (c.ok) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(length, c.length);
        }
    }
    // From offset 4194304 a 4 MB chunk ends at 4194304 + 4194304 - 1 = 8388607.
    EXPECT_EQ(ContentRangeValue(4 * MB, 4 * MB, total), "bytes 4194304-8388607/10485765");
}

TEST(GraphTexts, SubjectsBodiesAndRetryAfter)
{
    std::string charset, bytes;
    // The charset name comes back lowercased, with the Base64 payload decoded into raw bytes.
    DecodeSubject("=?ISO-8859-1?B?U2NhbiDp?=", &charset, &bytes);
    EXPECT_EQ(charset, "iso-8859-1");
    EXPECT_EQ(Latin1ToUtf8Text(bytes), "Scan \xc3\xa9");
    // A subject that is not a single encoded word gives an empty charset and the text unchanged.
    DecodeSubject("Plain =?x?B?y?= subject", &charset, &bytes);
    EXPECT_EQ(charset, "");
    EXPECT_EQ(bytes, "Plain =?x?B?y?= subject");
    // ISO-2022-JP of "スキャン" back to Shift_JIS.
    EXPECT_EQ(Iso2022jpToSjis("A\x1b$B%9%-%c%s\x1b(B!"), "A\x83\x58\x83\x4c\x83\x83\x83\x93!");
    EXPECT_TRUE(HoldsIso2022jp("x\x1b$By"));
    EXPECT_FALSE(HoldsIso2022jp("plain"));
    EXPECT_EQ(RetryAfterSeconds("30"), 30);
    EXPECT_EQ(RetryAfterSeconds(" 5 "), 5);
    EXPECT_EQ(RetryAfterSeconds(""), -1);
    EXPECT_EQ(RetryAfterSeconds("Wed, 21 Oct 2026 07:28:00 GMT"), -1);
    // Values too large for an int saturate at its maximum, while empty text and an HTTP date give
    // -1.
    EXPECT_EQ(RetryAfterSeconds("99999999999"), 0x7FFFFFFF);
}

TEST(GraphFailures, MapToTheMailersCodes)
{
    // The same status can map to different results depending on the Graph error code, as 400
    // shows.
    EXPECT_EQ(GraphFailureResult(401, "InvalidAuthenticationToken"), RESULT_AUTH_FAILED);
    EXPECT_EQ(GraphFailureResult(403, "MailboxNotEnabledForRESTAPI"), RESULT_AUTH_FAILED);
    EXPECT_EQ(GraphFailureResult(400, "ErrorInvalidRecipients"), RESULT_RECIPIENT_REFUSED);
    EXPECT_EQ(GraphFailureResult(400, "ErrorInvalidRequest"), RESULT_PERMANENT_FAILURE);
    EXPECT_EQ(GraphFailureResult(413, ""), RESULT_RECIPIENT_REFUSED);
    EXPECT_EQ(GraphFailureResult(429, ""), RESULT_TEMPORARY_FAILURE);
    EXPECT_EQ(GraphFailureResult(503, ""), RESULT_TEMPORARY_FAILURE);
    EXPECT_EQ(GraphFailureResult(404, "ErrorItemNotFound"), RESULT_PERMANENT_FAILURE);
    // The upload address's own authorization or session gone: temporary.
    struct Case {
        int status, result;
    } upload[] = {{401, RESULT_TEMPORARY_FAILURE}, {403, RESULT_TEMPORARY_FAILURE}, {404, RESULT_TEMPORARY_FAILURE},
                  {416, RESULT_PERMANENT_FAILURE}, {413, RESULT_RECIPIENT_REFUSED}, {503, RESULT_TEMPORARY_FAILURE}};
    // With the third argument true the status comes from the upload address, so 401, 403 and 404
    // are temporary there, unlike the same codes from Graph itself.
    for (const Case& c : upload) EXPECT_EQ(GraphFailureResult(c.status, "", true), c.result) << c.status;
}

// Only https URLs whose host is a listed mail host or a subdomain of one, or exactly the base
// URL's host and port, are allowed.
TEST(GraphUpload, OnlyMicrosoftsMailServiceReceivesTheScan)
{
    const std::string graph = "https://graph.microsoft.com/v1.0";
    const std::string test = "https://localhost:8443/v1.0";
    struct Case {
        const char* url;
        const std::string& base;
        bool allowed;
        const char* host;
    } cases[] = {
        {"https://outlook.office.com/api/v2.0/Users('a')/Messages('b')/AttachmentSessions('c')?authtoken=x", graph,
         true, "outlook.office.com"},
        {"https://OUTLOOK.Office365.com/api/x", graph, true, "outlook.office365.com"},
        {"https://graph.microsoft.com/upload", graph, true, "graph.microsoft.com"},
        {"https://eur.outlook.office.com/x", graph, true, "eur.outlook.office.com"},
        {"https://outlook.office365.us/x", graph, true, "outlook.office365.us"},
        {"https://partner.outlook.cn/x", graph, true, "partner.outlook.cn"},
        {"https://localhost:8443/upload/s?authtoken=x", test, true, "localhost:8443"},
        {"https://outlook.office.com:8443/x", graph, false, "outlook.office.com:8443"},  // another port
        {"https://localhost:8444/upload/s", test, false, "localhost:8444"},
        {"https://localhost/upload/s", graph, false, "localhost"},
        {"https://evil.example/upload", graph, false, "evil.example"},
        {"https://evil-outlook.office.com/x", graph, false, "evil-outlook.office.com"},
        {"https://outlook.office.com.evil.example/x", graph, false, "outlook.office.com.evil.example"},
        {"https://office.com/x", graph, false, "office.com"},
        {"https://contoso.sharepoint.com/x", graph, false, "contoso.sharepoint.com"},
        {"https://outlook.office.com./x", graph, false, "outlook.office.com."},
        {"https://.outlook.office.com/x", graph, false, ".outlook.office.com"},
        {"https://[::1]/x", graph, false, "[::1]"},
        {"http://outlook.office.com/x", graph, false, ""},
        {"https://user@outlook.office.com/x", graph, false, ""},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(UploadAddressAllowed(c.url, c.base, &host), c.allowed) << c.url;
        // The host comes back lowercased even when refused, and empty when the scheme is not https
        // or the URL carries user info.
        EXPECT_EQ(host, c.host) << c.url;
    }
}

TEST(GraphLook, FindsTheMailByItsMessageIdAndTheScanByItsName)
{
    // `<`, `@`, `>` and blanks are percent-encoded, and the id is wrapped in quotes (%27).
    EXPECT_EQ(MessageSearchQuery("<20261217.1A@host-1.example>"),
              "?$filter=internetMessageId%20eq%20%27%3C20261217.1A%40host-1.example%3E%27&$select=id,isDraft");
    // A quote inside the id is doubled before encoding, so `a'b` becomes `a%27%27b`.
    EXPECT_EQ(MessageSearchQuery("<a'b c>"), "?$filter=internetMessageId%20eq%20%27%3Ca%27%27b%20c%3E%27"
                                             "&$select=id,isDraft");
    struct Case {
        const char* body;
        int found;
        const char* id;
    } cases[] = {
        {"{\"value\":[]}", GRAPH_FOUND_NONE, ""},
        {"{\"@odata.context\":\"x\",\"value\":[{\"id\":\"D1\",\"isDraft\":true}]}", GRAPH_FOUND_DRAFT, "D1"},
        {"{\"value\":[{\"id\":\"D1\",\"isDraft\":true},{\"id\":\"S1\",\"isDraft\":false},"
         "{\"id\":\"D2\",\"isDraft\":true}]}",
         GRAPH_FOUND_SENT, "S1"},
        {"{\"value\":[{\"id\":\"X\"},{\"id\":\"\",\"isDraft\":false},{\"isDraft\":false}]}",
         GRAPH_FOUND_NONE, ""},
        {"{\"value\":[{\"id\":\"X\",\"isDraft\":\"false\"}]}", GRAPH_FOUND_NONE, ""},
        {"{\"value\":{}}", GRAPH_FOUND_MALFORMED, ""},
        {"{\"error\":{\"code\":\"x\"}}", GRAPH_FOUND_MALFORMED, ""},
        {"<html>", GRAPH_FOUND_MALFORMED, ""},
    };
    for (const Case& c : cases) {
        // Starting from "before" shows that the id is cleared when nothing is found.
        std::string id = "before";
        EXPECT_EQ(ParseMessageSearch(c.body, &id), c.found) << c.body;
        EXPECT_EQ(id, c.id) << c.body;
    }
    EXPECT_EQ(ListsAttachmentNamed("{\"value\":[{\"name\":\"other.pdf\"},{\"name\":\"scan.tif\"}]}", "scan.tif"), 1);
    EXPECT_EQ(ListsAttachmentNamed("{\"value\":[{\"name\":\"other.pdf\"}]}", "scan.tif"), 0);
    EXPECT_EQ(ListsAttachmentNamed("{\"value\":[]}", "scan.tif"), 0);
    // 1 means the name is listed, 0 that it is not, and -1 that the answer is truncated or has no
    // `value`.
    EXPECT_EQ(ListsAttachmentNamed("{\"value\":[{\"name\":\"scan.tif\"}", "scan.tif"), -1);
    EXPECT_EQ(ListsAttachmentNamed("{}", "scan.tif"), -1);
}

}  // namespace
