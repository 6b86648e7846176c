// Header lines and quoted-printable: outputs go into exact heap blocks, so
// any write past the given size is caught. A Subject line is always 7-bit,
// made of CR LF lines of at most 998 bytes, whatever the value; an address
// line is 7-bit whenever the address is; quoted-printable text is 7-bit and
// fits its bound.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include "compose/header_lines.h"
#include "compose/mime.h"
#include "fuzz_support.h"

namespace {

bool SevenBit(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// CR only before LF, LF only after CR, every line within the limit, and the
// text ends with CR LF.
void CheckLines(const char* text, size_t n)
{
    FUZZ_CHECK(n >= 2 && text[n - 2] == '\r' && text[n - 1] == '\n');
    size_t lineLength = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\r') {
            FUZZ_CHECK(i + 1 < n && text[i + 1] == '\n');
            FUZZ_CHECK(lineLength <= HEADER_LINE_LIMIT);
            lineLength = 0;
            ++i;
        } else {
            FUZZ_CHECK(text[i] != '\n');
            ++lineLength;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int charsetClass = provider.ConsumeIntegralInRange<int>(-1, 3);
    const size_t outputSize = provider.ConsumeIntegralInRange<size_t>(0, HEADER_BLOCK_SIZE);
    std::string name = NoNul(provider.ConsumeRandomLengthString(300));
    std::string address = NoNul(provider.ConsumeRandomLengthString(80));
    std::string rest = provider.ConsumeRemainingBytesAsString();
    std::string subject = NoNul(rest.substr(0, 1023));

    HeapBytes out(outputSize);
    HeapBytes nameText = HeapText(name), addressText = HeapText(address);
    int n = FormatAddressHeader(outputSize ? out.data() : nullptr, outputSize, "From",
                                nameText.data(), " ", addressText.data(), charsetClass);
    FUZZ_CHECK(n < 0 || size_t(n) < outputSize);
    if (n >= 0 && SevenBit(address.data(), address.size()))
        FUZZ_CHECK(SevenBit(out.data(), size_t(n)));

    HeapBytes subjectText = HeapText(subject);
    n = FormatSubjectHeader(outputSize ? out.data() : nullptr, outputSize, subjectText.data(),
                            charsetClass);
    FUZZ_CHECK(n < 0 || size_t(n) < outputSize);
    if (n >= 0) {
        FUZZ_CHECK(SevenBit(out.data(), size_t(n)));
        CheckLines(out.data(), size_t(n));
    }

    HeapBytes qp(QuotedPrintableBound(rest.size()));
    OutputBuffer buffer;
    InitOutputBuffer(&buffer, qp.data(), qp.size);
    FUZZ_CHECK(AppendQuotedPrintable(&buffer, rest.data(), rest.size()));
    FUZZ_CHECK(SevenBit(buffer.data, buffer.length));
    return 0;
}
