// Path shortening for the destination field, measured at 10 pixels a character.
#include <gtest/gtest.h>

#include <string>

#include "wizard/fit_path.h"

namespace {

int TenPerChar(const char16_t*, size_t length, void*) { return int(length) * 10; }

std::u16string Fit(const std::u16string& path, int width, size_t outSize = 260)
{
    std::u16string out(outSize, u'#');
    FitPathText(path.c_str(), width, TenPerChar, nullptr, &out[0], outSize);
    return std::u16string(out.c_str());
}

TEST(FitPath, Shortening)
{
    const std::u16string path = u"C:\\Alpha\\Beta\\Gamma\\file";  // 24 characters
    EXPECT_EQ(path, Fit(path, 241));
    EXPECT_EQ(u"C:\\...\\Beta\\Gamma\\file", Fit(path, 240));
    EXPECT_EQ(u"C:\\...\\Gamma\\file", Fit(path, 200));
    EXPECT_EQ(u"C:\\...\\file", Fit(path, 150));
    // Even the last component is too wide: the start of the path and "...".
    EXPECT_EQ(u"C:\\Alp...", Fit(path, 100));
    EXPECT_EQ(u"C...", Fit(path, 5));  // at least one character stays
}

TEST(FitPath, ShortFolderIsDroppedWithTheNextOne)
{
    // After the first cut the search resumes three characters on: "ab" goes
    // together with "Beta".
    EXPECT_EQ(u"C:\\...\\Gamma", Fit(u"C:\\Alpha\\ab\\Beta\\Gamma", 130));
}

TEST(FitPath, OutputBufferBoundsEveryCandidate)
{
    // Wide enough by measure, but longer than the output buffer.
    std::u16string path = u"C:\\" + std::u16string(40, u'x') + u"\\file";
    EXPECT_EQ(u"C:\\...\\file", Fit(path, 10000, 16));
    std::u16string flat = u"C:\\" + std::u16string(40, u'x');
    EXPECT_EQ(u"C:\\" + std::u16string(9, u'x') + u"...", Fit(flat, 10000, 16));
}

}  // namespace
