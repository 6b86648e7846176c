#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "compose/encodings.h"

namespace {

std::string Encode(const std::string& in)
{
    std::vector<char> out(in.size() / 3 * 4 + 8, '#');
    int n = Base64Encode(reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int32_t>(in.size()), out.data());
    EXPECT_EQ('#', out[n]) << "no terminator and nothing past the result";
    return std::string(out.data(), n);
}

std::string Decode(const std::string& in, int32_t capacity = 64)
{
    std::vector<unsigned char> out(capacity > 0 ? capacity + 4 : 4, 0xEE);
    int n = Base64Decode(in.data(), static_cast<int32_t>(in.size()), out.data(), capacity);
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(0xEE, out[i]) << "wrote past result at " << i;
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// Runs the converter with count = strlen, as the callers do, and gives back
// the counted bytes.
std::string ToJis(const std::string& sjis, int32_t capacity = 256)
{
    std::vector<unsigned char> out(capacity + 16, 0xEE);
    int n = SjisToIso2022jp(reinterpret_cast<const unsigned char*>(sjis.c_str()), out.data(),
                            static_cast<int32_t>(sjis.size()), capacity);
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

const std::string ESC_KANJI = "\x1b$B";
const std::string ESC_ASCII = "\x1b(B";

}  // namespace

TEST(Base64, EncodeLengthsAndPads)
{
    struct { const char* in; const char* out; } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\x00", "//4A"},
    };
    for (auto& c : cases) {
        std::string in(c.in, c.in[0] == '\xff' ? 3 : strlen(c.in));
        EXPECT_EQ(c.out, Encode(in)) << c.in;
    }
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(0, Base64Encode(reinterpret_cast<const unsigned char*>("abc"), -5, out));
    EXPECT_EQ('#', out[0]);
}

TEST(Base64, EveryTwelveBitValueInBothHalvesOfAGroupMatchesBitByBitEncoding)
{
    // Group v holds v in its first and in its last twelve bits, so every
    // value is encoded in both positions; the expectation is built six bits
    // at a time straight from the alphabet.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in, expected;
    for (unsigned v = 0; v < 4096; ++v) {
        unsigned group = v << 12 | v;
        in += static_cast<char>(group >> 16);
        in += static_cast<char>(group >> 8 & 255);
        in += static_cast<char>(group & 255);
        for (int shift = 18; shift >= 0; shift -= 6) expected += alphabet[group >> shift & 63];
    }
    EXPECT_EQ(expected, Encode(in));
}

TEST(Base64, EveryLengthMatchesBitByBitEncodingWhereTheBlockLoopHandsOverToGroups)
{
    // The encoder takes 12 bytes at a time while 16 remain, then 3 at a time:
    // every length up to a few blocks, with its pads, against the alphabet.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(11);
    for (size_t length = 0; length <= 100; ++length) {
        std::string in(length, '\0');
        for (char& c : in) c = static_cast<char>(rng());
        std::string expected;
        for (size_t i = 0; i < length; i += 3) {
            unsigned group = 0;
            size_t have = length - i < 3 ? length - i : 3;
            for (size_t k = 0; k < 3; ++k)
                group = group << 8 | (k < have ? static_cast<unsigned char>(in[i + k]) : 0u);
            for (size_t k = 0; k < 4; ++k) expected += k <= have ? alphabet[group >> (18 - 6 * k) & 63] : '=';
        }
        EXPECT_EQ(expected, Encode(in)) << "length " << length;
    }
}

TEST(Base64, FiftySevenBytesMakeOneUnbrokenLineOf76)
{
    std::string in(57, '\0');
    for (int i = 0; i < 57; ++i) in[i] = static_cast<char>(i * 7);
    std::string out = Encode(in);
    ASSERT_EQ(76u, out.size());
    EXPECT_EQ(std::string::npos, out.find_first_of("\r\n="));
}

TEST(Base64, DecodeGroupsPadsAndSkippedCharacters)
{
    EXPECT_EQ("foobar", Decode("Zm9v\r\nYmFy"));
    EXPECT_EQ("foobar", Decode(" Zm9v\tYm*Fy\n"));
    EXPECT_EQ("fo", Decode("Zm8="));
    EXPECT_EQ("f", Decode("Zg=="));
    EXPECT_EQ("f", Decode("Zg=x"));  // third-place pad wins
    EXPECT_EQ("", Decode("Zm9"));
    EXPECT_EQ("foo", Decode("Zm9vYm"));
    EXPECT_EQ("", Decode(""));
    EXPECT_EQ(std::string("\xff\xfe\x00", 3), Decode("//4A"));
    EXPECT_EQ(0, Base64Decode("Zm9v", -1, nullptr, 10));
}

TEST(Base64, DecodeStopsAtTheLastGroupThatFits)
{
    EXPECT_EQ("", Decode("Zm9v", 2));
    EXPECT_EQ("foo", Decode("Zm9vYmFy", 5));
    EXPECT_EQ("foofo", Decode("Zm9vZm8=", 5));
    EXPECT_EQ("", Decode("Zm9v", 0));
    EXPECT_EQ("", Decode("Zm9v", -3));
}

TEST(Base64, RandomRoundTrip)
{
    std::mt19937 rng(7);
    for (int len = 0; len < 200; ++len) {
        std::string in(len, '\0');
        for (auto& c : in) c = static_cast<char>(rng());
        std::string enc = Encode(in);
        EXPECT_EQ(static_cast<size_t>((len + 2) / 3 * 4), enc.size());
        EXPECT_EQ(in, Decode(enc, 256)) << len;
    }
}

TEST(SjisToIso2022jp, Examples)
{
    struct { std::string in, out; } cases[] = {
        {"Hello, world!", "Hello, world!"},
        {"", ""},
        // two kanji then a letter: 11 bytes
        {"\x88\x9f\x88\xa0z", ESC_KANJI + "\x30\x21\x30\x22" + ESC_ASCII + "z"},
        // a kanji run at the end is closed
        {"a\x81\x40", "a" + ESC_KANJI + "\x21\x21" + ESC_ASCII},
        {"a\r\nb", "a\nb"},
        {"\x82\xa0\r\nx", ESC_KANJI + "\x24\x22" + ESC_ASCII + "\nx"},
        {"\xb1\xb2", "\xb1\xb2"},  // half-width katakana copied as is
        {"\x81\x40\xb1", ESC_KANJI + "\x21\x21" + ESC_ASCII + "\xb1"},
        {"\xe0\x40", ESC_KANJI + "\x5f\x21" + ESC_ASCII},
        {"\x88\x9f", ESC_KANJI + "\x30\x21" + ESC_ASCII},
        {"\x82\xa0", ESC_KANJI + "\x24\x22" + ESC_ASCII},
        {"\xea\xa4", ESC_KANJI + "\x74\x26" + ESC_ASCII},  // last JIS X 0208 kanji
        {"\xf0\x40", "\xf0\x40"},  // user-defined area: copied byte by byte
        // impossible trail byte: conversion ends there, still in ASCII state
        {"a\x81\x40\x82\x20zz", "a" + ESC_KANJI + "\x21\x21" + ESC_ASCII},
        {"\x82\xfdz", ""},
        {"\x82", ""},  // lead byte right before the terminator: nothing read past it
        {"\x81\x20", "\x81\x20"},  // pair value below 0x8140: plain bytes
    };
    for (auto& c : cases) EXPECT_EQ(c.out, ToJis(c.in)) << c.in;
    EXPECT_EQ(11u, ToJis("\x88\x9f\x88\xa0z").size());
}

TEST(SjisToIso2022jp, CrTakesTheNextByteButNeverStepsOverTheNul)
{
    EXPECT_EQ("a\nb", ToJis("a\r\nb"));
    EXPECT_EQ("a\n", ToJis("a\rb")) << "a CR and whatever follows it become one LF";
    // Past the terminator stands garbage; a CR right before the NUL must not
    // make the converter read it, even when count is larger than the text.
    const unsigned char src[] = {'a', '\r', 0, 'X', 'Y', 0};
    unsigned char out[32];
    memset(out, 0xEE, sizeof out);
    int n = SjisToIso2022jp(src, out, 20, sizeof out);
    EXPECT_EQ(2, n);
    EXPECT_EQ(0, memcmp(out, "a\n", 3));  // includes the stored NUL
}

TEST(SjisToIso2022jp, CountLimitsStepsAndNulStepStoresTerminator)
{
    const unsigned char src[] = "\x88\x9f\x88\xa0z";
    unsigned char out[32];
    memset(out, 0xEE, sizeof out);
    // One step: one kanji, closed, and no NUL on this path.
    EXPECT_EQ(8, SjisToIso2022jp(src, out, 1, sizeof out));
    EXPECT_EQ(0xEE, out[8]);
    memset(out, 0xEE, sizeof out);
    // More steps than the text: the NUL step ends it and stores the NUL.
    EXPECT_EQ(11, SjisToIso2022jp(src, out, 100, sizeof out));
    EXPECT_EQ(0, out[11]);
    EXPECT_EQ(0, SjisToIso2022jp(src, out, 0, sizeof out));
}

TEST(SjisToIso2022jp, CapacityStopsBeforeACharacterThatWouldNotFit)
{
    // "ab" + kanji: the kanji needs 3 + 2 + 3 bytes plus the NUL.
    const std::string in = "ab\x81\x40" "c";
    EXPECT_EQ("ab", ToJis(in, 10));  // 2 + 8 + 1 = 11 > 10
    EXPECT_EQ("ab" + ESC_KANJI + "\x21\x21" + ESC_ASCII, ToJis(in, 11));
    EXPECT_EQ("ab" + ESC_KANJI + "\x21\x21" + ESC_ASCII + "c", ToJis(in, 12));
    // Inside a run each further kanji costs 2 bytes.
    const std::string run = "\x81\x40\x81\x40\x81\x40";
    EXPECT_EQ(ESC_KANJI + "\x21\x21\x21\x21" + ESC_ASCII, ToJis(run, 11));
    EXPECT_EQ("", ToJis("abc", 1));
    EXPECT_EQ("", ToJis("abc", 0));
}

TEST(SjisToIso2022jp, HostileInputsNeverExceedCapacity)
{
    std::mt19937 rng(2002);
    const unsigned char pool[] = {'a', '\r', '\n', 0x81, 0x40, 0x88, 0x9f, 0xe0, 0xea,
                                  0xb1, 0x82, 0xa0, 0xfc, 0x7f, 0x20, 0xf0, 0x9f};
    for (int round = 0; round < 3000; ++round) {
        size_t len = rng() % 40;
        std::vector<unsigned char> src(len + 1);
        for (size_t i = 0; i < len; ++i) src[i] = pool[rng() % sizeof pool];
        src[len] = 0;
        int32_t capacity = static_cast<int32_t>(rng() % 48);
        int32_t count = static_cast<int32_t>(rng() % 50);
        std::vector<unsigned char> out(capacity + 64, 0xEE);
        int n = SjisToIso2022jp(src.data(), out.data(), count, capacity);
        ASSERT_GE(n, 0);
        if (capacity > 0) {
            ASSERT_LT(n, capacity) << "the caller's NUL must still fit";
        }
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(0xEE, out[i]) << round;
        // Whatever happened, the output ends in ASCII state.
        std::string s(reinterpret_cast<char*>(out.data()), n);
        size_t k = s.rfind(ESC_KANJI), a = s.rfind(ESC_ASCII);
        if (k != std::string::npos) {
            ASSERT_TRUE(a != std::string::npos && a > k) << round;
        }
    }
}

TEST(Boundary, LengthAlphabetAndDeterminism)
{
    const std::string alphabet =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?";
    char a[64], b[64], c[64];
    memset(a, 0x55, sizeof a);
    MakeBoundary(a, 1038000000u);
    MakeBoundary(b, 1038000000u);  // same second, same boundary
    MakeBoundary(c, 1038000001u);
    ASSERT_EQ(51u, strlen(a));
    EXPECT_EQ(0x55, static_cast<unsigned char>(a[52]));
    EXPECT_EQ('_', a[0]);
    EXPECT_EQ(std::string::npos, std::string(a + 1).find_first_not_of(alphabet));
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, c);
    // The generator is the same on every build: pinned values.
    EXPECT_STREQ("_2R(..LmpFwoJ=tXaA02bR-0ubZ8:AHqb4DmoKOf2LBJQF.ULFq", a);
    MakeBoundary(a, 0);
    EXPECT_STREQ("_Cn0.Nv3lgO7SwXDb+fBsy:L6v+lkve4=qdz?5BoR7/tR?c2vuK", a);
}
