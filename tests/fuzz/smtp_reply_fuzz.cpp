// SMTP client bytes: replies fed block by block and cut into the replies of
// a pipelined group, the SIZE limit, address literals, the AUTH mechanism list,
// the reply text copy, the command formatter (against a plain reference) and
// the authentication responses. Blocks and outputs are exact heap blocks.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "fuzz_support.h"
#include "smtp/auth.h"
#include "smtp/smtp_reply.h"
#include "smtp/tls_records.h"

namespace {

std::string ReferenceFormat(const std::string& format, const std::string& first,
                            const std::string& second)
{
    const std::string* values[2] = {&first, &second};
    std::string out;
    int next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < 2) {
            for (char c : *values[next])
                if (c != '\r' && c != '\n') out.push_back(c);
            ++next;
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

void CheckReply(FuzzedDataProvider& provider)
{
    ReplyState state;
    ReplyStateInit(&state);
    int blocks = provider.ConsumeIntegralInRange<int>(1, 6);
    std::string last;
    for (int i = 0; i < blocks; ++i) {
        std::string block = provider.ConsumeRandomLengthString(SMTP_BLOCK_SIZE);
        HeapBytes copy(block.data(), block.size());
        int complete = ReplyFeedBlock(&state, copy.data(), block.size());
        FUZZ_CHECK(complete == 0 || complete == 1);
        if (block.empty()) FUZZ_CHECK(complete == 0);
        last = block;
        if (complete) break;
    }
    int code = ReplyCode(state);
    FUZZ_CHECK(code == TransportFailure || (code >= 100 && code <= 999));
    int mapped = MapReplyCode(code);
    FUZZ_CHECK(mapped >= 22 && mapped <= 25);
    for (int kind = 0; kind <= 10; ++kind)
        if (IsAcceptedReply(ReplyKind(kind), code)) FUZZ_CHECK(code != TransportFailure);

    const int capacity = provider.ConsumeIntegralInRange<int>(0, AUTH_MECHANISM_SLOTS);
    std::unique_ptr<int[]> mechanisms(new int[capacity ? capacity : 1]);
    HeapBytes block(last.data(), last.size());
    int count = ParseAuthMechanisms(block.data(), last.size(), mechanisms.get(), capacity);
    FUZZ_CHECK(count >= 0 && count <= capacity);
    for (int i = 0; i < count; ++i)
        FUZZ_CHECK(mechanisms[i] >= AUTH_CRAM_MD5 && mechanisms[i] <= AUTH_DIGEST_MD5);
    int chosen = ChooseAuthMechanism(mechanisms.get(), count);
    FUZZ_CHECK(chosen == 0 || chosen == AUTH_CRAM_MD5 || chosen == AUTH_PLAIN ||
               chosen == AUTH_LOGIN);

    // The same bytes as received TLS records, and as a reply to EHLO.
    long complete = TlsCompleteRecordsLength(reinterpret_cast<const unsigned char*>(block.data()), last.size());
    FUZZ_CHECK(complete >= -1 && complete <= long(last.size()));
    long record = TlsRecordSize(reinterpret_cast<const unsigned char*>(block.data()), last.size());
    FUZZ_CHECK(record == -1 || record == 0 || (record >= 5 && record <= long(TLS_MAX_RECORD_SIZE)));
    (void)EhloOffersKeyword(block.data(), last.size(), "STARTTLS");
    uint64_t limit = 7;
    int sizeListed = EhloSizeLimit(block.data(), last.size(), &limit);
    FUZZ_CHECK(sizeListed == 0 || sizeListed == 1);
    if (!sizeListed) FUZZ_CHECK(limit == 0);

    // The same bytes as a pipelined group: cut into replies at their final
    // lines, every byte taken exactly once, whatever the receives.
    size_t at = 0;
    while (at < last.size()) {
        ReplyState group;
        ReplyStateInit(&group);
        size_t used = 0;
        int done = ReplyFeedUntilFinalLine(&group, block.data() + at, last.size() - at, &used);
        FUZZ_CHECK(used >= 1 && used <= last.size() - at);
        if (done) FUZZ_CHECK(block.data()[at + used - 1] == '\n');
        else FUZZ_CHECK(used == last.size() - at);
        at += used;
    }

    // The same bytes as a server name: an address literal or not, and a
    // certificate's iPAddress entry.
    std::string host = NoNul(last.substr(0, 64));
    HeapBytes hostText = HeapText(host);
    unsigned char address[16];
    int addressLength = ParseIpLiteral(hostText.data(), address);
    FUZZ_CHECK(addressLength == 0 || addressLength == 4 || addressLength == 16);
    FUZZ_CHECK(IsIpLiteral(hostText.data()) == (addressLength != 0));
    if (addressLength)
        FUZZ_CHECK(IpEntryMatches(hostText.data(), address, size_t(addressLength)));

    const size_t textSize = provider.ConsumeIntegralInRange<size_t>(1, 1100);
    HeapBytes text(textSize);
    CopyReplyText(block.data(), last.size(), text.data(), textSize);
    FUZZ_CHECK(Terminated(text.data(), textSize));
}

void CheckFormat(FuzzedDataProvider& provider)
{
    std::string format = NoNul(provider.ConsumeRandomLengthString(100));
    std::string first = NoNul(provider.ConsumeRandomLengthString(2100));
    std::string second = NoNul(provider.ConsumeRandomLengthString(300));
    const size_t outputSize = provider.ConsumeBool()
                                  ? size_t(SMTP_COMMAND_SIZE)
                                  : provider.ConsumeIntegralInRange<size_t>(1, 400);
    HeapBytes f = HeapText(format), a = HeapText(first), b = HeapText(second);
    HeapBytes output(outputSize);
    int n = FormatCommandLine(output.data(), outputSize, f.data(), a.data(), b.data());
    std::string expected = ReferenceFormat(format, first, second);
    if (expected.size() + 1 > outputSize) {
        FUZZ_CHECK(n == -1 && output.data()[0] == 0);
        return;
    }
    FUZZ_CHECK(n == int(expected.size()));
    FUZZ_CHECK(expected == output.data());
    // Line breaks come from the format only: a command line stays one line.
    size_t formatBreaks = 0, outputBreaks = 0;
    for (char c : format) formatBreaks += c == '\r' || c == '\n';
    for (int i = 0; i < n; ++i) outputBreaks += output.data()[i] == '\r' || output.data()[i] == '\n';
    FUZZ_CHECK(outputBreaks == formatBreaks);
}

std::string Decode(const char* text, size_t length)
{
    HeapBytes out(length / 4 * 3 + 1);
    int n = Base64Decode(text, int32_t(length), out.bytes(), int32_t(out.size));
    return std::string(out.data(), size_t(n));
}

void CheckAuth(FuzzedDataProvider& provider)
{
    std::string user = NoNul(provider.ConsumeRandomLengthString(600));
    std::string password = NoNul(provider.ConsumeRandomLengthString(600));
    std::string challenge = NoNul(provider.ConsumeRandomLengthString(AUTH_CHALLENGE_TEXT_SIZE));
    const size_t outputSize = provider.ConsumeBool()
                                  ? size_t(AUTH_RESPONSE_SIZE)
                                  : provider.ConsumeIntegralInRange<size_t>(1, 700);
    HeapBytes u = HeapText(user), p = HeapText(password), c = HeapText(challenge);

    HeapBytes plain(outputSize);
    int n = BuildPlainResponse(u.data(), p.data(), plain.data(), outputSize);
    FUZZ_CHECK(plain.data()[0] == 0 || n > 0);
    if (n >= 0) {
        FUZZ_CHECK(size_t(n) < outputSize && n <= AUTH_RESPONSE_MAX);
        FUZZ_CHECK(strlen(plain.data()) == size_t(n));
        std::string expected = std::string(1, '\0') + user + std::string(1, '\0') + password;
        FUZZ_CHECK(Decode(plain.data(), size_t(n)) == expected);
    }

    HeapBytes login(outputSize);
    n = BuildLoginResponse(u.data(), login.data(), outputSize);
    if (n >= 0) {
        FUZZ_CHECK(size_t(n) < outputSize && strlen(login.data()) == size_t(n));
        FUZZ_CHECK(Decode(login.data(), size_t(n)) == user);
    } else {
        FUZZ_CHECK(login.data()[0] == 0);
    }

    HeapBytes cram(outputSize);
    n = BuildCramMd5Response(c.data(), u.data(), p.data(), cram.data(), outputSize);
    if (n >= 0) {
        FUZZ_CHECK(size_t(n) < outputSize && strlen(cram.data()) == size_t(n));
        std::string decoded = Decode(cram.data(), size_t(n));
        FUZZ_CHECK(decoded.size() == user.size() + 33);
        FUZZ_CHECK(decoded.compare(0, user.size(), user) == 0 && decoded[user.size()] == ' ');
    } else {
        FUZZ_CHECK(cram.data()[0] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    switch (provider.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: CheckReply(provider); break;
    case 1: CheckFormat(provider); break;
    default: CheckAuth(provider); break;
    }
    return 0;
}
