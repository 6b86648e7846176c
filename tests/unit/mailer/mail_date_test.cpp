/*
 * These tests check the date text from FormatMailDate and the message identifier from
 * MakeMessageId, which both write into a caller buffer of given size. LocalTime is given as year,
 * month, day, weekday, hour, minute, second, and in these cases weekday 0 is Sunday. Id fixes the
 * process id at 0x1F4 and the random part at 0x0123456789ABCDEF, so only time, address, counter
 * and tag vary.
 */
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <string>
#include "compose/mail_date.h"

namespace {

// Thursday, 5 December 2002, 09:07:03.
const LocalTime SAMPLE = {2002, 12, 5, 4, 9, 7, 3};

std::string Date(const LocalTime& t, int32_t offset)
{
    char out[64];
    // The 64-byte buffer fits every case here, so the text is never cut.
    FormatMailDate(out, sizeof out, t, offset);
    return out;
}

std::string Id(const char* address, uint16_t counter, const char* tag = ".",
               const LocalTime& t = SAMPLE)
{
    char out[160];
    MakeMessageId(out, sizeof out, t, address, counter, tag, 0x1F4, 0x0123456789ABCDEFULL);
    return out;
}

}  // namespace

TEST(MailDate, ZonesFromTheOffset)
{
    struct { int32_t offset; const char* text; } cases[] = {
        {540, "Thu, 05 Dec 2002 09:07:03 +0900"},  {-300, "Thu, 05 Dec 2002 09:07:03 -0500"},
        {-210, "Thu, 05 Dec 2002 09:07:03 -0330"}, {330, "Thu, 05 Dec 2002 09:07:03 +0530"},
        {0, "Thu, 05 Dec 2002 09:07:03 +0000"},    {-30, "Thu, 05 Dec 2002 09:07:03 -0030"},
        {825, "Thu, 05 Dec 2002 09:07:03 +1345"},
    };
    // The offset is in minutes: -210 gives a minus sign, then 210 / 60 = 3 hours and 30 minutes
    // left over, so -0330.
    for (auto& c : cases) EXPECT_EQ(c.text, Date(SAMPLE, c.offset)) << c.offset;
}

TEST(MailDate, NamesPaddingAndYearDigits)
{
    EXPECT_EQ("Sun, 01 Jan 2006 00:00:00 +0100", Date({2006, 1, 1, 0, 0, 0, 0}, 60));
    EXPECT_EQ("Sat, 31 Jul 1999 23:59:59 +0200", Date({1999, 7, 31, 6, 23, 59, 59}, 120));
    // The day is padded to two digits, but the year is printed with as many digits as it has, 999
    // and 12345 alike.
    EXPECT_EQ("Mon, 09 Sep 12345 01:02:03 +0000", Date({12345, 9, 9, 1, 1, 2, 3}, 0));
    EXPECT_EQ("Wed, 01 Mar 999 01:02:03 +0000", Date({999, 3, 1, 3, 1, 2, 3}, 0));
}

TEST(MailDate, OutputSizeIsRespectedAndBadFieldsStayInTables)
{
    char out[40];
    memset(out, 'x', sizeof out);
    // A size of 10 writes 9 characters and a NUL, and byte 10 keeps its x.
    FormatMailDate(out, 10, SAMPLE, 540);
    EXPECT_STREQ("Thu, 05 D", out);
    EXPECT_EQ('x', out[10]);
    FormatMailDate(out, 0, SAMPLE, 540);  // nothing written at all
    EXPECT_STREQ("Thu, 05 D", out);
    char big[96];
    // A month of 99, weekday -3 and an INT32_MIN offset still give names from the tables, here Dec
    // and Thu, and a minus sign; the zone digits are not checked.
    FormatMailDate(big, sizeof big, {2002, 99, 5, -3, 9, 7, 3}, INT32_MIN);
    EXPECT_EQ(0, strncmp(big, "Thu, 05 Dec 2002 09:07:03 -", 27)) << big;
}

TEST(MessageId, FormAndHostPart)
{
    // The form is a 14-digit time, then the counter, process id and random part in upper-case hex
    // separated by dots, then the tag, an at-sign and the host.
    EXPECT_EQ("20021205090703.00.1F4.0123456789ABCDEF@host", Id("user@host", 0));
    struct { const char* address; const char* host; } cases[] = {
        {"user@example.com", "example.com"},
        {"nohost", "nohost"},         // no at-sign: the whole address
        {"user@", "user@"},           // nothing after it
        {"@example.com", "@example.com"},  // begins with its only at-sign
        {"x@y@z", "y"},
        {"@@a@@b@", "b"},             // empty pieces are ignored
        {"", ""},
    };
    // The cases fit taking the second non-empty piece between at-signs as the host, or the whole
    // address when there is no second piece.
    for (auto& c : cases)
        EXPECT_EQ(std::string("20021205090703.00.1F4.0123456789ABCDEF@") + c.host, Id(c.address, 0)) << c.address;
}

TEST(MessageId, CounterInUpperCaseHexAndTag)
{
    EXPECT_EQ("20021205090703.FF.1F4.0123456789ABCDEF@host", Id("a@host", 255));
    // The counter takes at least two hex digits and more as needed: 4096 is 1000.
    EXPECT_EQ("20021205090703.1000.1F4.0123456789ABCDEF@host", Id("a@host", 4096));
    EXPECT_EQ("20021205090703.0A.1F4.0123456789ABCDEF@host", Id("a@host", 10));
    EXPECT_EQ("20021205090703.FFFF.1F4.0123456789ABCDEF@host", Id("a@host", 65535));
    EXPECT_EQ("20021205090703.07.1F4.0123456789ABCDEFxyz@host", Id("a@host", 7, "xyz"));
    // In the identifier, year 5 is padded to four digits as 0005, unlike in the date text.
    EXPECT_EQ("00050102030405.00.1F4.0123456789ABCDEF@h", Id("a@h", 0, ".", {5, 1, 2, 0, 3, 4, 5}));
}

// The part before the at-sign is a dot-atom whatever the tag: no empty
// field, so no dot at either end and never two together.
TEST(MessageId, LocalPartIsADotAtom)
{
    // Empty pieces of the tag are dropped and the rest are joined by single dots, with a leading
    // dot kept once. So .a. adds .a and a..b adds a.b right after the random part, while . and ..
    // add nothing.
    struct { const char* tag; const char* expected; } cases[] = {
        {".", "20021205090703.00.1F4.0123456789ABCDEF@host"},
        {"", "20021205090703.00.1F4.0123456789ABCDEF@host"},
        {"..", "20021205090703.00.1F4.0123456789ABCDEF@host"},
        {".a.", "20021205090703.00.1F4.0123456789ABCDEF.a@host"},
        {"a..b", "20021205090703.00.1F4.0123456789ABCDEFa.b@host"},
    };
    for (auto& c : cases) EXPECT_EQ(c.expected, Id("user@host", 0, c.tag)) << c.tag;
}

TEST(MessageId, LongestAddressFitsThe110CharacterLimitAndOutputSizeHolds)
{
    std::string address = std::string(30, 'u') + "@" + std::string(33, 'h');  // 64 characters
    // An address of 30 + 1 + 33 = 64 characters with a four-digit counter keeps the identifier
    // within the 110-character limit.
    EXPECT_EQ("20021205090703.FF.1F4.0123456789ABCDEF@" + std::string(33, 'h'), Id(address.c_str(), 255));
    std::string whole(64, 'h');                        // no at-sign: the whole 64 characters
    EXPECT_LE(Id(whole.c_str(), 255).size(), 110u);

    char out[24];
    memset(out, 'x', sizeof out);
    // Size 20 writes 19 characters and a NUL; size 0 below writes nothing at all.
    MakeMessageId(out, 20, SAMPLE, "user@host", 0, ".", 0x1F4, 0x0123456789ABCDEFULL);
    EXPECT_STREQ("20021205090703.00.1", out);
    EXPECT_EQ('x', out[20]);
    MakeMessageId(out, 0, SAMPLE, "user@host", 0, ".", 0x1F4, 0x0123456789ABCDEFULL);
    EXPECT_STREQ("20021205090703.00.1", out);
}

TEST(MessageId, ProcessIdAndRandomPartTellTwoRunsApart)
{
    // Same sender, counter and second: only the process id and the random
    // part differ, and so do the identifiers.
    char a[160], b[160], c[160];
    MakeMessageId(a, sizeof a, SAMPLE, "user@host", 7, ".", 0x1F4, 1);
    MakeMessageId(b, sizeof b, SAMPLE, "user@host", 7, ".", 0x1F8, 1);
    MakeMessageId(c, sizeof c, SAMPLE, "user@host", 7, ".", 0x1F4, 2);
    EXPECT_STREQ("20021205090703.07.1F4.0000000000000001@host", a);
    EXPECT_STRNE(a, b);
    EXPECT_STRNE(a, c);
    // Each part is at its maximum: counter FFFF, a 32-bit process id as 8 digits, and the random
    // part as 16 digits.
    MakeMessageId(a, sizeof a, SAMPLE, "user@host", 0xFFFF, ".", 0xFFFFFFFFu, ~0ULL);
    EXPECT_STREQ("20021205090703.FFFF.FFFFFFFF.FFFFFFFFFFFFFFFF@host", a);
}
