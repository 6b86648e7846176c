// Text encoders: base64 both ways, the streaming base64 line encoder of the
// message writer, and Shift_JIS to ISO-2022-JP. Outputs go into exact heap
// blocks of the documented size, so any write past it is caught.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "compose/file_name_params.h"
#include "compose/mime.h"
#include "fuzz_support.h"

namespace {

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

void CheckDecode(const std::string& input, int32_t capacity)
{
    HeapBytes text(input.data(), input.size());
    HeapBytes output(size_t(capacity > 0 ? capacity : 0));
    int written = Base64Decode(text.data(), int32_t(input.size()), output.bytes(), capacity);
    FUZZ_CHECK(written >= 0);
    FUZZ_CHECK(written <= (capacity > 0 ? capacity : 0));
    // Three bytes per complete group at most.
    size_t symbols = 0;
    for (char c : input) symbols += IsBase64Char(c) || c == '=';
    FUZZ_CHECK(size_t(written) <= symbols / 4 * 3);
}

void CheckRoundTrip(const std::string& raw)
{
    HeapBytes input(raw.data(), raw.size());
    size_t encodedSize = (raw.size() + 2) / 3 * 4;
    HeapBytes encoded(encodedSize);
    int n = Base64Encode(input.bytes(), int32_t(raw.size()), encoded.data());
    FUZZ_CHECK(size_t(n) == encodedSize);
    HeapBytes decoded(raw.size());
    int back = Base64Decode(encoded.data(), n, decoded.bytes(), int32_t(raw.size()));
    FUZZ_CHECK(size_t(back) == raw.size());
    FUZZ_CHECK(raw.empty() || memcmp(decoded.data(), raw.data(), raw.size()) == 0);
}

// The streaming line encoder: chunked output equals one-shot output, every
// chunk stays within Base64LinesBound, lines hold 76 characters at most, and
// the text decodes back to the input.
void CheckLines(const std::string& raw, const std::vector<size_t>& chunks)
{
    std::string whole, cut;
    for (int pass = 0; pass < 2; ++pass) {
        Base64LineState state;
        InitBase64Lines(&state);
        std::string& out = pass == 0 ? whole : cut;
        size_t position = 0, next = 0;
        while (position < raw.size()) {
            size_t n = pass == 0 ? raw.size() : chunks[next++ % chunks.size()];
            if (n > raw.size() - position) n = raw.size() - position;
            HeapBytes input(raw.data() + position, n);
            HeapBytes output(Base64LinesBound(n));
            size_t written = EncodeBase64Lines(&state, input.bytes(), n, output.data());
            FUZZ_CHECK(written <= Base64LinesBound(n));
            out.append(output.data(), written);
            position += n;
        }
        HeapBytes tail(6);
        size_t written = FinishBase64Lines(&state, tail.data());
        FUZZ_CHECK(written <= 6);
        out.append(tail.data(), written);
    }
    FUZZ_CHECK(whole == cut);
    size_t lineStart = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] == '\r') {
            FUZZ_CHECK(i + 1 < whole.size() && whole[i + 1] == '\n');
            FUZZ_CHECK(i - lineStart == size_t(BASE64_LINE_LENGTH));
            lineStart = i + 2;
            ++i;
        } else {
            FUZZ_CHECK(IsBase64Char(whole[i]) || whole[i] == '=');
        }
    }
    FUZZ_CHECK(whole.size() - lineStart < size_t(BASE64_LINE_LENGTH));
    HeapBytes decoded(raw.size());
    int back = Base64Decode(whole.data(), int32_t(whole.size()), decoded.bytes(),
                            int32_t(raw.size()));
    FUZZ_CHECK(size_t(back) == raw.size());
    FUZZ_CHECK(raw.empty() || memcmp(decoded.data(), raw.data(), raw.size()) == 0);
}

// ISO-2022-JP output: within capacity (NUL and closing escape included),
// two-byte runs hold pairs of 0x21..0x7E, and the text ends in ASCII state.
void CheckSjis(const std::string& source, int32_t count, int32_t capacity)
{
    HeapBytes text = HeapText(source);
    HeapBytes output(size_t(capacity > 0 ? capacity : 0));
    memset(output.data(), 0xEE, output.size);
    int written = SjisToIso2022jp(text.bytes(), output.bytes(), count, capacity);
    FUZZ_CHECK(written >= 0);
    if (capacity <= 0) {
        FUZZ_CHECK(written == 0);
        return;
    }
    FUZZ_CHECK(written <= capacity);
    // A NUL stored after the text must fit as well.
    if (written == capacity) FUZZ_CHECK(false);

    // The source may hold ESC bytes of its own, which go out unchanged; the
    // state walk below is only meaningful without them.
    if (source.find('\x1B') != std::string::npos) return;
    const unsigned char* out = output.bytes();
    bool kanji = false;
    for (int i = 0; i < written;) {
        if (out[i] == 0x1B) {
            FUZZ_CHECK(i + 2 < written);
            if (out[i + 1] == 0x24 && out[i + 2] == 0x42) {
                FUZZ_CHECK(!kanji);
                kanji = true;
            } else {
                FUZZ_CHECK(out[i + 1] == 0x28 && out[i + 2] == 0x42);
                FUZZ_CHECK(kanji);
                kanji = false;
            }
            i += 3;
        } else if (kanji) {
            FUZZ_CHECK(i + 1 < written);
            FUZZ_CHECK(out[i] >= 0x21 && out[i] <= 0x7E && out[i + 1] >= 0x21 &&
                       out[i + 1] <= 0x7E);
            i += 2;
        } else {
            FUZZ_CHECK(out[i] != 0x0D);   // CR always becomes LF
            ++i;
        }
    }
    FUZZ_CHECK(!kanji);
}

}  // namespace

// The encoded forms of an attachment name: 7-bit, every line within 78
// characters, whatever bytes the name holds.
void CheckNameHeaders(const std::string& name)
{
    std::string utf8 = name.substr(0, 800);
    std::string headers = InternationalNameHeaders("image/tiff", 10, utf8);
    size_t lineStart = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        FUZZ_CHECK(static_cast<unsigned char>(headers[i]) < 0x80);
        if (headers[i] == '\n') {
            FUZZ_CHECK(i > 0 && headers[i - 1] == '\r');
            FUZZ_CHECK(i - lineStart <= 79);
            lineStart = i + 1;
        }
    }
    FUZZ_CHECK(lineStart == headers.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int32_t capacity = provider.ConsumeIntegralInRange<int32_t>(-2, 600);
    const int32_t count = provider.ConsumeIntegralInRange<int32_t>(0, 2000);
    std::vector<size_t> chunks(provider.ConsumeIntegralInRange<size_t>(1, 5));
    for (size_t& n : chunks) n = provider.ConsumeIntegralInRange<size_t>(1, 200);
    std::string rest = provider.ConsumeRemainingBytesAsString();

    CheckDecode(rest, capacity);
    CheckRoundTrip(rest);
    CheckLines(rest, chunks);
    CheckSjis(rest.substr(0, rest.find('\0')), count, capacity);
    CheckNameHeaders(rest);
    return 0;
}
