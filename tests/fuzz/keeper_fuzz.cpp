// The token keeper's pipe lines: any bytes through the request and answer
// parsers; what parses writes back to the same line, and every answer
// written from fuzzed reasons parses and stays within its limit.
#include <cstdint>
#include <string>
#include "common/oauth/keeper_protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeapBytes heap(data, size);
    KeeperRequest request;
    if (ParseKeeperRequest(heap.data(), size, &request) == KEEPER_LINE_OK) {
        std::string line;
        FUZZ_CHECK(FormatKeeperRequest(request.account.c_str(), request.waitSeconds, request.expirySeen, &line));
        FUZZ_CHECK(line == std::string(heap.data(), size));
    }
    int word = -1;
    std::string reason;
    if (ParseKeeperAnswer(heap.data(), size, &word, &reason) == KEEPER_LINE_OK) {
        FUZZ_CHECK(word >= KEEPER_WORD_REFRESHED && word <= KEEPER_WORD_UNREACHABLE);
        FUZZ_CHECK(reason.size() < KEEPER_ANSWER_MAX);
    }
    std::string answer;
    FormatKeeperAnswer(size ? data[0] % 4 : 0, std::string(heap.data(), size), &answer);
    FUZZ_CHECK(answer.size() <= KEEPER_ANSWER_MAX);
    int again = -1;
    FUZZ_CHECK(ParseKeeperAnswer(answer.data(), answer.size(), &again, &reason) == KEEPER_LINE_OK);
    return 0;
}
