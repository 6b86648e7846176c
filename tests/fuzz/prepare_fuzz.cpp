// Message preparation texts: the body laid out for SMTP, the sender tokens
// replaced in it, the subject suffix and the encoded subject. Each works in
// place on an exact heap block of the field's size.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "fuzz_support.h"
#include "prepare/prepare.h"

namespace {

const size_t BODY_SIZE = sizeof(MailJob::bodyText);
const size_t SUBJECT_SIZE = sizeof(MailJob::subject);

// A block of size bytes holding text, cut to size and possibly without NUL
// (the functions must read a field only up to its width).
HeapBytes Field(const std::string& text, size_t size)
{
    HeapBytes field(size);
    memset(field.data(), 0, size);
    memcpy(field.data(), text.data(), text.size() < size ? text.size() : size);
    return field;
}

void Dump(const char* label, const char* text)
{
    fprintf(stderr, "%s:", label);
    for (const char* p = text; *p; ++p) fprintf(stderr, " %02x", (unsigned char)*p);
    fprintf(stderr, "\n");
}

// CR and LF only as CR LF pairs; no line of a single "."; optionally every
// line within limit and in ASCII state at its end.
void CheckWireText(const char* text, size_t size, bool checkDot, size_t lineLimit, bool jis)
{
    FUZZ_CHECK(Terminated(text, size));
    if (getenv("FUZZ_DUMP")) Dump("text", text);
    size_t length = strlen(text);
    size_t lineStart = 0;
    bool kanji = false;
    for (size_t i = 0; i <= length; ++i) {
        bool lineEnd = i == length || text[i] == '\r';
        if (i < length && text[i] == '\n') FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
        if (i < length && text[i] == '\r') FUZZ_CHECK(i + 1 < length && text[i + 1] == '\n');
        if (jis && i + 2 < length && text[i] == 0x1B) {
            if (text[i + 1] == '$' && text[i + 2] == 'B') kanji = true;
            if (text[i + 1] == '(' && text[i + 2] == 'B') kanji = false;
        }
        if (!lineEnd) continue;
        size_t lineLength = i - lineStart;
        if (checkDot) FUZZ_CHECK(!(lineLength == 1 && text[lineStart] == '.'));
        if (lineLimit) FUZZ_CHECK(lineLength <= lineLimit);
        if (jis) FUZZ_CHECK(!kanji);
        lineStart = i + 2;
    }
}

void CheckSubject(const std::string& input, int headerClass, const std::string& baseName)
{
    HeapBytes subject = Field(input, SUBJECT_SIZE);
    subject.data()[SUBJECT_SIZE - 1] = 0;
    HeapBytes base = HeapText(baseName);
    AppendSubjectSuffix(subject.data(), SUBJECT_SIZE, base.data());
    FUZZ_CHECK(Terminated(subject.data(), SUBJECT_SIZE));

    EncodeSubject(subject.data(), SUBJECT_SIZE, headerClass);
    FUZZ_CHECK(Terminated(subject.data(), SUBJECT_SIZE));
    std::string value = subject.data();
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    const char* charset = headerClass == CHARSET_ISO2022JP   ? "iso-2022-jp"
                          : headerClass == CHARSET_ISO8859_1 ? "iso-8859-1"
                                                             : nullptr;
    if (!charset) return;
    // One well-formed encoded word whose payload decodes completely.
    std::string head = std::string("=?") + charset + "?B?";
    FUZZ_CHECK(value.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(value.size() >= head.size() + 2 && value.compare(value.size() - 2, 2, "?=") == 0);
    std::string payload = value.substr(head.size(), value.size() - head.size() - 2);
    FUZZ_CHECK(payload.size() % 4 == 0);
    HeapBytes decoded(payload.size() / 4 * 3);
    int n = Base64Decode(payload.data(), int32_t(payload.size()), decoded.bytes(),
                         int32_t(decoded.size));
    FUZZ_CHECK(n >= 0);
    if (headerClass == CHARSET_ISO2022JP && input.find('\x1B') == std::string::npos &&
        baseName.find('\x1B') == std::string::npos) {
        std::string raw(decoded.data(), size_t(n));
        bool kanji = false;
        for (size_t i = 0; i + 2 < raw.size(); ++i)
            if (raw[i] == 0x1B) kanji = raw[i + 1] == '$';
        FUZZ_CHECK(!kanji);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int bodyClass = provider.ConsumeIntegralInRange<int>(0, 3);
    const int headerClass = provider.ConsumeIntegralInRange<int>(0, 3);
    // Mostly the real field size; sometimes a small one to reach the cuts.
    const size_t bodySize = provider.ConsumeBool()
                                ? BODY_SIZE
                                : provider.ConsumeIntegralInRange<size_t>(1, 3000);
    std::string name = NoNul(provider.ConsumeRandomLengthString(300));
    std::string address = NoNul(provider.ConsumeRandomLengthString(80));
    std::string baseName = NoNul(provider.ConsumeRandomLengthString(70));
    std::string subject = provider.ConsumeRandomLengthString(1500);
    std::string body = provider.ConsumeRemainingBytesAsString();
    const bool jis = bodyClass == CHARSET_ISO2022JP;
    const bool plainSource = body.find('\x1B') == std::string::npos;
    // Below the line limit a single line may be cut at the field's end, in
    // the middle of a two-byte run or after a lone "."; the line rules are
    // for fields that hold any whole line, as bodyText does.
    const bool lineRules = bodySize > BODY_LINE_LIMIT + 2;
    const bool checkDot = lineRules;

    // The body as it goes on the wire.
    HeapBytes laidOut = Field(body, bodySize);
    LayOutBody(laidOut.data(), bodySize, bodyClass);
    CheckWireText(laidOut.data(), bodySize, checkDot, BODY_LINE_LIMIT,
                  lineRules && jis && plainSource);

    // FinishBodyLines alone, on any text, still leaves only CR LF pairs.
    HeapBytes finished = Field(body, bodySize);
    FinishBodyLines(finished.data(), bodySize, bodyClass);
    CheckWireText(finished.data(), bodySize, false, BODY_LINE_LIMIT,
                  lineRules && jis && plainSource);

    HeapBytes normalized = Field(body, bodySize);
    NormalizeBody(normalized.data(), bodySize);
    FUZZ_CHECK(Terminated(normalized.data(), bodySize));

    // Sender tokens in the laid-out body: still no line breaks of its own and
    // no end-of-data line.
    HeapBytes nameText = HeapText(name), addressText = HeapText(address);
    SubstituteSenderTokens(laidOut.data(), bodySize, nameText.data(), addressText.data(),
                           bodyClass);
    bool plainValues = name.find('\x1B') == std::string::npos &&
                       address.find('\x1B') == std::string::npos;
    CheckWireText(laidOut.data(), bodySize, checkDot, 0,
                  lineRules && jis && plainSource && plainValues);

    CheckSubject(subject, headerClass, baseName);

    // The whole preparation of a Send-mode job: the tokens go in before the
    // lines are folded, so every line keeps the limit.
    std::unique_ptr<MailJob> job(new MailJob());
    std::unique_ptr<MailAttachments> attachments(new MailAttachments());
    std::unique_ptr<DeliverySettings> settings(new DeliverySettings());
    std::unique_ptr<AddressBooks> books(new AddressBooks());
    CopyField(job->fromName, name.c_str());
    CopyField(job->fromAddress, address.c_str());
    CopyField(job->subject, subject.substr(0, subject.find('\0')).c_str());
    CopyField(job->bodyText, body.substr(0, body.find('\0')).c_str());
    job->textCharset = uint16_t(bodyClass);
    LeadByteTable sjis;
    FillShiftJisLeadBytes(&sjis);
    PreparationInput input = {settings.get(), books.get(), JOB_SEND, -1, "scan.tif", baseName.c_str(),
                              0, 0, &sjis};
    std::string addresses, names;
    PrepareMessageFields(input, job.get(), attachments.get(), &addresses, &names);
    CheckWireText(job->bodyText, sizeof job->bodyText, true, BODY_LINE_LIMIT,
                  jis && plainSource && plainValues);
    FUZZ_CHECK(Terminated(job->subject, sizeof job->subject));
    return 0;
}
