// Job description files: raw bytes into ParseJobFile, and TrimList and
// JoinLines on arbitrary texts. Every field of the job must stay terminated
// within its width and the list clean-ups must keep their promises.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include "fuzz_support.h"
#include "input/job_file.h"

namespace {

void CheckTrimList(const std::string& input)
{
    HeapBytes text = HeapText(input);
    TrimList(text.data());
    size_t length = strlen(text.data());
    FUZZ_CHECK(length <= input.size());
    // Each item is trimmed (an item of blanks only stays as an empty item).
    const char* p = text.data();
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != ' ') continue;
        FUZZ_CHECK(i > 0 && p[i - 1] != ',');
        FUZZ_CHECK(i + 1 < length && p[i + 1] != ',');
    }
    // Only commas and blanks are ever removed, and nothing is reordered.
    std::string kept, expected;
    for (char c : input)
        if (c != ',' && c != ' ') expected.push_back(c);
    for (size_t i = 0; i < length; ++i)
        if (p[i] != ',' && p[i] != ' ') kept.push_back(p[i]);
    FUZZ_CHECK(kept == expected);
}

// Split at CR (runs of CR give no empty pieces), drop one LF at the start of
// each piece (the text's start included), join.
std::string ReferenceJoinLines(const std::string& input)
{
    std::string out;
    size_t i = 0;
    while (i < input.size()) {
        while (i < input.size() && input[i] == '\r') ++i;
        if (i >= input.size()) break;
        size_t end = input.find('\r', i);
        if (end == std::string::npos) end = input.size();
        size_t start = input[i] == '\n' ? i + 1 : i;
        out.append(input, start, end - start);
        i = end;
    }
    return out;
}

void CheckJoinLines(const std::string& input)
{
    HeapBytes text = HeapText(input);
    JoinLines(text.data());
    FUZZ_CHECK(strchr(text.data(), '\r') == nullptr);
    FUZZ_CHECK(ReferenceJoinLines(input) == text.data());
}

void FillSettings(DeliverySettings* settings)
{
    SetDefaultSettings(settings);
    CopyField(settings->subject, "Scan");
    CopyField(settings->body, "Body from the settings");
    CopyField(settings->signature, "-- \r\nsignature");
}

void CheckJob(const MailJob& job, int32_t defaultsUsed, uint16_t languageCharset)
{
    FUZZ_CHECK(Terminated(job.fromName, sizeof job.fromName));
    FUZZ_CHECK(Terminated(job.fromAddress, sizeof job.fromAddress));
    FUZZ_CHECK(Terminated(job.destinationList, sizeof job.destinationList));
    FUZZ_CHECK(Terminated(job.subject, sizeof job.subject));
    FUZZ_CHECK(Terminated(job.bodyText, sizeof job.bodyText));
    FUZZ_CHECK(Terminated(job.signature, sizeof job.signature));
    FUZZ_CHECK(defaultsUsed >= 0 && defaultsUsed <= 3);
    FUZZ_CHECK(languageCharset <= CHARSET_ISO8859_1);
    // The sender name is one token, the address has no line breaks left.
    FUZZ_CHECK(strchr(job.fromName, ',') == nullptr);
    FUZZ_CHECK(strchr(job.fromAddress, ',') == nullptr);
    FUZZ_CHECK(strchr(job.fromAddress, '\r') == nullptr);
    FUZZ_CHECK(strchr(job.destinationList, '\r') == nullptr);
}

// Raw bytes as a job file, in an exact-size heap block.
void ParseRaw(const uint8_t* data, size_t size, uint16_t languageId)
{
    HeapBytes file(data, size);
    DeliverySettings settings;
    FillSettings(&settings);
    std::unique_ptr<MailJob> job(new MailJob);
    memset(job.get(), 0x5A, sizeof *job);   // no NUL left over from before
    int32_t defaultsUsed = -1;
    uint16_t languageCharset = 0xFFFF;
    ParseJobFile(file.bytes(), size, settings, languageId, job.get(), &defaultsUsed,
                 &languageCharset);
    CheckJob(*job, defaultsUsed, languageCharset);
}

// Texts written with BuildJobFile and read back.
void RoundTrip(FuzzedDataProvider& provider)
{
    std::string texts[9];
    bool present[9];
    for (int i = 0; i < 9; ++i) {
        present[i] = provider.ConsumeBool();
        texts[i] = NoNul(provider.ConsumeRandomLengthString(9000));
    }
    JobFileTexts input = {};
    const char** slots[9] = {&input.senderName,        &input.senderAddress,
                             &input.destinations,      &input.subject,
                             &input.body,              &input.signatureLines[0],
                             &input.signatureLines[1], &input.signatureLines[2],
                             &input.signatureLines[3]};
    for (int i = 0; i < 9; ++i) *slots[i] = present[i] ? texts[i].c_str() : nullptr;
    input.charsetClass = provider.ConsumeIntegral<uint16_t>();
    std::string bytes;
    if (!BuildJobFile(input, &bytes)) return;

    HeapBytes file(bytes.data(), bytes.size());
    DeliverySettings settings;
    FillSettings(&settings);
    std::unique_ptr<MailJob> job(new MailJob);
    int32_t defaultsUsed = -1;
    uint16_t languageCharset = 0;
    ParseJobFile(file.bytes(), bytes.size(), settings, 0x0411, job.get(), &defaultsUsed,
                 &languageCharset);
    CheckJob(*job, defaultsUsed, languageCharset);
    FUZZ_CHECK(job->textCharset == input.charsetClass);
    FUZZ_CHECK(languageCharset == CHARSET_ISO2022JP);
    // A subject that was written comes back as written, cut to its field.
    if (present[3]) {
        std::string expected = texts[3].substr(0, sizeof job->subject - 1);
        FUZZ_CHECK(expected == job->subject);
    }
    FUZZ_CHECK((defaultsUsed == 1 || defaultsUsed == 3) == !present[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    if (mode == 0) {
        uint16_t languageId = size >= 3 ? uint16_t(data[1] | data[2] << 8) : 0;
        ParseRaw(data + 1, size - 1, languageId);
    } else if (mode == 1) {
        std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        text = text.substr(0, text.find('\0'));
        CheckTrimList(text);
        CheckJoinLines(text);
    } else {
        FuzzedDataProvider provider(data + 1, size - 1);
        RoundTrip(provider);
    }
    return 0;
}
