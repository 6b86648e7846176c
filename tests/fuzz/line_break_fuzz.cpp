// Japanese line breaking on arbitrary UTF-16 text and widths: every line
// it breaks fits (or is one character), and the text comes back whole once
// the inserted breaks are taken out.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "wizard/line_break.h"

namespace {

// Wide characters count 2, the others 1: a measure that is not linear in
// the count, as a real font's is not.
int Measure(const char16_t* text, size_t length, void*)
{
    int width = 0;
    for (size_t i = 0; i < length; ++i) width += IsIdeographicCharacter(text[i]) ? 20 : 10;
    return width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    int width = input.ConsumeIntegralInRange<int>(-10, 400);
    // Characters from a small alphabet of the interesting classes, or any.
    static const char16_t alphabet[] = u"aZ \n\u3042\u3063\u3002\u3001\u300C\u300D\uFF08\uFF09\u30FC\u6F22()[]";
    std::u16string text;
    while (input.remaining_bytes() >= 2 && text.size() < 2000) {
        uint16_t unit = input.ConsumeIntegral<uint16_t>();
        char16_t c = unit & 0x8000 ? char16_t(unit) : alphabet[unit % (sizeof alphabet / 2 - 1)];
        // No CR: the inserted breaks are CR LF, and the check below finds them by it.
        text.push_back(c == u'\r' ? u'r' : c);
    }
    std::u16string broken = BreakLines(text, width, Measure, nullptr);

    std::u16string joined;
    size_t start = 0;
    for (;;) {
        size_t end = broken.find(SOFT_LINE_BREAK, start);
        std::u16string line = broken.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        // Within a paragraph each soft-broken line fits or is one character.
        size_t paragraphStart = 0;
        while (paragraphStart <= line.size()) {
            size_t paragraphEnd = line.find(u'\n', paragraphStart);
            if (paragraphEnd == std::u16string::npos) paragraphEnd = line.size();
            size_t length = paragraphEnd - paragraphStart;
            bool brokenBefore = paragraphStart == 0 && start > 0;
            bool brokenAfter = paragraphEnd == line.size() && end != std::u16string::npos;
            if (brokenBefore || brokenAfter)
                FUZZ_CHECK(length >= 1 && (length == 1 || Measure(line.data() + paragraphStart, length, nullptr) <= width));
            if (paragraphEnd == line.size()) break;
            paragraphStart = paragraphEnd + 1;
        }
        joined += line;
        if (end == std::u16string::npos) break;
        start = end + 2;
    }
    // Taking the inserted breaks out gives the text back.
    FUZZ_CHECK(joined == text);
    return 0;
}
