// Microsoft Graph bytes: answers through the error, id and upload-session
// readers and the next chunk (always inside the scan), JSON strings built
// from any bytes (always read back by the JSON reader), subjects, ISO-2022-JP
// texts, and the dot and base64 streams split anywhere (same result as whole).
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"
#include "fuzz_support.h"
#include "graph/graph_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    int what = provider.ConsumeIntegralInRange<int>(0, 3);
    if (what == 0) {
        uint64_t total = provider.ConsumeIntegral<uint32_t>();
        std::string body = provider.ConsumeRemainingBytesAsString();
        std::string code, message, id, url;
        std::vector<std::string> ranges;
        ParseGraphError(body, &code, &message);
        ParseGraphId(body, &id);
        if (ParseUploadAnswer(body, &url, &ranges)) {
            uint64_t start = 0, length = 0;
            if (NextUploadChunk(ranges, total, GRAPH_CHUNK_LIMIT, &start, &length)) {
                FUZZ_CHECK(length > 0 && length <= GRAPH_CHUNK_LIMIT && start + length <= total);
                std::string range = ContentRangeValue(start, length, total);
                FUZZ_CHECK(range.size() < 80);
            }
        }
        RetryAfterSeconds(body);
    } else if (what == 1) {
        std::string text = provider.ConsumeRemainingBytesAsString();
        std::string json = "{\"k\":";
        AppendJsonString(&json, text);
        json += "}";
        std::string back;
        FUZZ_CHECK(JsonObjectString(json.data(), json.size(), "k", &back) == JSON_FOUND);
        FUZZ_CHECK(back.size() <= 3 * text.size());
        std::string charset, bytes;
        DecodeSubject(text, &charset, &bytes);
        FUZZ_CHECK(bytes.size() <= text.size());
        std::string sjis = Iso2022jpToSjis(text);
        FUZZ_CHECK(sjis.size() <= text.size());
    } else {
        size_t cut = provider.ConsumeIntegral<uint16_t>();
        std::string text = provider.ConsumeRemainingBytesAsString();
        if (cut > text.size()) cut = text.size();
        std::string whole = UnstuffText(text);
        std::string a = text.substr(0, cut), b = text.substr(cut);
        DotUnstuffer dots;
        HeapBytes first(a.data(), a.size()), second(b.data(), b.size());
        size_t n1 = UnstuffDots(&dots, first.data(), a.size());
        size_t n2 = UnstuffDots(&dots, second.data(), b.size());
        FUZZ_CHECK(std::string(first.data(), n1) + std::string(second.data(), n2) == whole);

        std::string encoded(Base64Length(text.size()), '\0');
        if (!text.empty())
            Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), int32_t(text.size()), &encoded[0]);
        Base64Stream stream;
        HeapBytes out1(Base64StreamBound(a.size())), out2(Base64StreamBound(b.size())), out3(4);
        size_t m1 = Base64StreamEncode(&stream, reinterpret_cast<const unsigned char*>(a.data()), a.size(), out1.data());
        size_t m2 = Base64StreamEncode(&stream, reinterpret_cast<const unsigned char*>(b.data()), b.size(), out2.data());
        size_t m3 = Base64StreamFinish(&stream, out3.data());
        FUZZ_CHECK(std::string(out1.data(), m1) + std::string(out2.data(), m2) + std::string(out3.data(), m3) ==
                   encoded);
    }
    return 0;
}
