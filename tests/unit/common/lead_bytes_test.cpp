// Walking text by characters with a lead-byte table.
#include <gtest/gtest.h>
#include "common/core/lead_bytes.h"

namespace {

TEST(LeadBytes, ShiftJisTableHasExactlyTheTwoRanges)
{
    LeadByteTable table;
    FillShiftJisLeadBytes(&table);
    int count = 0;
    for (int b = 0; b < 256; ++b) count += table.isLead[b];
    // The two ranges hold 31 and 29 bytes, so exactly 60 entries must be set. The bytes just
    // outside each range are checked below.
    EXPECT_EQ((0x9F - 0x81 + 1) + (0xFC - 0xE0 + 1), count);
    EXPECT_FALSE(table.isLead[0x80]);
    EXPECT_TRUE(table.isLead[0x81]);
    EXPECT_TRUE(table.isLead[0x9F]);
    EXPECT_FALSE(table.isLead[0xA0]);   // half-width katakana are single bytes
    EXPECT_FALSE(table.isLead[0xDF]);
    EXPECT_TRUE(table.isLead[0xE0]);
    EXPECT_TRUE(table.isLead[0xFC]);
    EXPECT_FALSE(table.isLead[0xFD]);

    // The same table is reused, so filling it with no lead bytes must clear every entry set
    // before.
    FillNoLeadBytes(&table);
    for (int b = 0; b < 256; ++b) EXPECT_FALSE(table.isLead[b]) << b;
}

TEST(LeadBytes, CharLengthAndNextChar)
{
    LeadByteTable sjis;
    FillShiftJisLeadBytes(&sjis);
    const char text[] = "a\x83\x5C\xB1\x83";   // a, ソ, half-width ｱ, lone lead byte
    EXPECT_EQ(1u, CharLength(sjis, text));
    EXPECT_EQ(2u, CharLength(sjis, text + 1));
    EXPECT_EQ(1u, CharLength(sjis, text + 3));
    EXPECT_EQ(1u, CharLength(sjis, text + 4));   // the NUL is not a second byte
    // At the NUL itself the length is 0, which is what ends a walk.
    EXPECT_EQ(0u, CharLength(sjis, text + 5));
    const char* p = text;
    int characters = 0;
    // The walk counts four characters and stops on the NUL at text + 5, never stepping past it.
    while (*p) {
        p = NextChar(sjis, p);
        ++characters;
    }
    EXPECT_EQ(4, characters);
    EXPECT_EQ(text + 5, p);
    EXPECT_EQ(p, NextChar(sjis, p));   // stays at the NUL
}

TEST(LeadBytes, EndsWithBackslash)
{
    LeadByteTable sjis, single;
    FillShiftJisLeadBytes(&sjis);
    FillNoLeadBytes(&single);
    struct {
        const char* text;
        bool sjis;
        bool single;
    } cases[] = {
        {"C:\\", true, true},
        {"C:\\a", false, false},
        {"", false, false},
        {"\\", true, true},
        {"C:\\\x83\x5C", false, true},
        {"C:\\\x83\x5C\\", true, true},
        {"\x83\x83\x5C", true, true},   // 0x83 0x83 is one character, 0x5C alone
        {"\x83\x5C\x5C", true, true},
    };
    // In Shift_JIS, a 0x5C right after a lead byte is that character's second byte, so the text
    // must be walked from its start. The single-byte table sees every 0x5C as a backslash.
    for (const auto& c : cases) {
        EXPECT_EQ(c.sjis, EndsWithBackslash(sjis, c.text)) << c.text;
        EXPECT_EQ(c.single, EndsWithBackslash(single, c.text)) << c.text;
    }
    // A null pointer counts as not ending with a backslash.
    EXPECT_FALSE(EndsWithBackslash(sjis, nullptr));
}

}  // namespace
