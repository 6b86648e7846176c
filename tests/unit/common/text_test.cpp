// Bounded copies, decimal numbers and ASCII case folding.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include "common/core/text.h"

namespace {

TEST(CopyText, CutsSoThatTheNulFits)
{
    // Filling with X first means each STREQ below shows that CopyText wrote its own NUL.
    char field[6];
    memset(field, 'X', sizeof field);
    // Size 6 leaves room for 5 characters and the NUL; the return is the count copied, 5, not the
    // source length 8.
    EXPECT_EQ(5u, CopyText(field, sizeof field, "abcdefgh"));
    EXPECT_STREQ("abcde", field);
    EXPECT_EQ(3u, CopyText(field, sizeof field, "abc"));
    EXPECT_STREQ("abc", field);
    // A null source yields an empty string and 0, and size 1 has room only for the NUL.
    EXPECT_EQ(0u, CopyText(field, sizeof field, nullptr));
    EXPECT_STREQ("", field);
    EXPECT_EQ(0u, CopyText(field, 1, "abc"));
    EXPECT_STREQ("", field);
    field[0] = 'X';
    EXPECT_EQ(0u, CopyText(field, 0, "abc"));
    EXPECT_EQ('X', field[0]);              // size 0 writes nothing

    char exact[4];
    // CopyField takes its size from the 4-byte array, so it copies at most 3 characters and
    // returns that count.
    EXPECT_EQ(3, CopyField(exact, "abc"));
    EXPECT_STREQ("abc", exact);
    EXPECT_EQ(3, CopyField(exact, "abcd"));
    EXPECT_STREQ("abc", exact);
}

TEST(FieldLength, StopsAtTheFieldEnd)
{
    // With no NUL inside the four bytes the length stops at the field size.
    const char damaged[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(4u, FieldLength(damaged, sizeof damaged));
    const char text[4] = "ab";
    EXPECT_EQ(2u, FieldLength(text, sizeof text));
}

TEST(ParseDecimal, ReadsLikeAtoiAndSaturates)
{
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"2", 2},
        {"  \t\n-3x", -3},
        {"+17", 17},
        {"x5", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999999", INT32_MIN},
    };
    // Leading whitespace and one sign are skipped, digits end at the first non-digit, a sign not
    // followed at once by a digit gives 0, and values past the int32 range clamp to INT32_MAX or
    // INT32_MIN.
    for (const auto& c : cases) EXPECT_EQ(c.value, ParseDecimalText(c.text)) << c.text;
    // A null text reads as 0.
    EXPECT_EQ(0, ParseDecimalText(nullptr));
}

TEST(ParseDecimal, NeverReadsPastTheEnd)
{
    const char digits[] = "12345";
    EXPECT_EQ(123, ParseDecimal(digits, digits + 3));
    EXPECT_EQ(0, ParseDecimal(digits, digits));
    const char blanks[] = "   7";
    // Only the three blanks lie before the end pointer, so the 7 is never read and the result is
    // 0.
    EXPECT_EQ(0, ParseDecimal(blanks, blanks + 3));
}

TEST(AsciiCase, FoldsOnlyAsciiLetters)
{
    EXPECT_EQ('a', AsciiToLower('A'));
    EXPECT_EQ('z', AsciiToLower('Z'));
    // '@' and '[' sit just before 'A' and just after 'Z', the edges of the folded range.
    EXPECT_EQ('@', AsciiToLower('@'));
    EXPECT_EQ('[', AsciiToLower('['));
    EXPECT_EQ('\xC1', AsciiToLower('\xC1'));   // no Latin-1 folding
    EXPECT_TRUE(AsciiEqualNoCase("Example.COM", "example.com", 11));
    // Only the first n bytes are compared, so with 2 the differing third pair is ignored, and a
    // count of 0 is always equal.
    EXPECT_TRUE(AsciiEqualNoCase("abX", "ABy", 2));
    EXPECT_FALSE(AsciiEqualNoCase("abX", "ABy", 3));
    EXPECT_TRUE(AsciiEqualNoCase("", "", 0));
}

}  // namespace
