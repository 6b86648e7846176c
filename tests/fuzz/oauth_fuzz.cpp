// OAuth bytes: a token service's answer through the JSON reader, the
// answer parsers and the error summary for the log, an EHLO reply through the bearer mechanism list, and the
// initial responses built from fuzzed account, host and token, checked
// against the AUTH line limit and decoded back.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "common/core/base64.h"
#include "fuzz_support.h"
#include "common/oauth/oauth_json.h"
#include "common/oauth/oauth_sasl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    int what = provider.ConsumeIntegralInRange<int>(0, 2);
    if (what == 0) {
        std::vector<char> text = provider.ConsumeRemainingBytes<char>();
        HeapBytes heap(text.data(), text.size());
        const char* block = heap.data();
        std::string value;
        long long number = 0;
        int found = JsonObjectString(block, text.size(), "access_token", &value);
        int again = JsonObjectInteger(block, text.size(), "expires_in", &number);
        // Both walk the same object: well-formedness does not depend on the key.
        FUZZ_CHECK((found == JSON_MALFORMED) == (again == JSON_MALFORMED));
        OAuthTokenReply reply;
        int token = ParseOAuthTokenReply(block, text.size(), &reply);
        FUZZ_CHECK(token != OAUTH_REPLY_OK || (found == JSON_FOUND && reply.accessToken == value));
        // What goes into the world-readable log: bounded, on one line.
        std::string summary = OAuthErrorSummary(reply.error, reply.errorDescription, {});
        FUZZ_CHECK(summary.size() <= OAUTH_ERROR_CODE_LIMIT * 4 + 2 + OAUTH_ERROR_DESCRIPTION_LIMIT * 4);
        for (char c : summary) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        ParseOAuthDeviceReply(block, text.size(), &reply);
        ParseOAuthMechanisms(block, text.size());
        RedirectQuery query;
        if (ParseRedirectRequest(block, text.size(), &query)) FUZZ_CHECK(query.path.size() < text.size());
        return 0;
    }
    int mechanism = what == 1 ? OAUTH_OFFERS_XOAUTH2 : OAUTH_OFFERS_OAUTHBEARER;
    std::string account = provider.ConsumeRandomLengthString(300);
    std::string host = provider.ConsumeRandomLengthString(64);
    unsigned port = provider.ConsumeIntegral<uint16_t>();
    std::string token = provider.ConsumeRemainingBytesAsString();
    std::string response;
    if (!BuildOAuthResponse(mechanism, account.c_str(), host.c_str(), port, token, &response)) {
        FUZZ_CHECK(response.empty());
        return 0;
    }
    size_t line = 5 + std::string(OAuthMechanismName(mechanism)).size() + 1 + response.size() + 2;
    FUZZ_CHECK(line <= OAUTH_AUTH_LINE_LIMIT);
    std::string decoded(response.size(), '\0');
    int n = Base64Decode(response.data(), int32_t(response.size()), reinterpret_cast<unsigned char*>(&decoded[0]),
                         int32_t(decoded.size()));
    decoded.resize(size_t(n));
    std::string tail = "auth=Bearer " + token + "\x01\x01";
    FUZZ_CHECK(decoded.size() >= tail.size() && decoded.compare(decoded.size() - tail.size(), tail.size(), tail) == 0);
    std::string form;
    AppendFormField(&form, "t", token);
    for (char c : form)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E);
    return 0;
}
