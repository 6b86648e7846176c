// The cause-and-fix lookup over any bytes: it reads only the bytes it is
// given, a row it finds really is in the text, and the status with advice
// keeps its limit, its opening text and its closing parenthesis.
#include <cstdint>
#include <cstring>
#include <string>
#include "common/core/route_advice.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks how long the status text is; the rest is the answer.
    if (size == 0) return 0;
    const size_t statusLength = data[0];
    ++data, --size;
    HeapBytes answer(data, size);
    const RouteAdvice* row = FindRouteAdvice(answer.data(), size);
    std::string text(answer.data(), size);
    text = text.substr(0, text.find('\0'));
    if (row) {
        FUZZ_CHECK(text.find(row->code) != std::string::npos);
        if (row->kind == ADVICE_SMTP_REPLY && row->replyCode)
            FUZZ_CHECK(text.compare(0, 3, std::to_string(row->replyCode)) == 0);
    }
    {
        std::string status(statusLength, 'S');
        HeapBytes answerText = HeapText(text);
        std::string line = StatusWithAdvice(status.c_str(), answerText.data());
        FUZZ_CHECK(line.size() <= STATUS_TEXT_LIMIT);
        FUZZ_CHECK(line.compare(0, status.size() < STATUS_TEXT_LIMIT ? status.size() : STATUS_TEXT_LIMIT,
                                status, 0, STATUS_TEXT_LIMIT) == 0);
        if (line.size() > status.size()) FUZZ_CHECK(line.back() == ')');
        // The cause stands right after the opening parenthesis: the app
        // table's for the mailer's own app sign-in texts, the general one's
        // for the rest.
        bool app = text.compare(0, strlen(APP_REASON_PREFIX), APP_REASON_PREFIX) == 0;
        const RouteAdvice* shown = app ? FindAppRouteAdviceText(answerText.data()) : row;
        if (app && shown) FUZZ_CHECK(text.find(shown->code) != std::string::npos);
        size_t causeAt = status.empty() ? 1 : status.size() + 2;
        if (shown && line.size() > causeAt + std::string(shown->cause).size())
            FUZZ_CHECK(line.compare(causeAt, strlen(shown->cause), shown->cause) == 0);
    }
    // WinHTTP numbers in words: only words are added, never a byte lost.
    {
        std::string explained = ExplainWinHttpErrors(text);
        FUZZ_CHECK(explained.size() >= text.size());
        size_t at = 0;
        for (char c : text) {
            at = explained.find(c, at);
            FUZZ_CHECK(at != std::string::npos);
            ++at;
        }
    }
    return 0;
}
