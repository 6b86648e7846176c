// tolvexctl's argument parsing.
#include <windows.h>

#include <gtest/gtest.h>
#include <string>

#include "arguments.h"
#include "files.h"

namespace {

TEST(ToolArguments, NumbersWholeAndInRange)
{
    // ParseNumber takes decimal or 0x/0X hex. The whole text must be read and lie within low..high
    // inclusive, and a value past the range of long long fails.
    struct { const char* text; long long low, high; bool ok; long long value; } cases[] = {
        {"0", 0, 10, true, 0},          {"10", 0, 10, true, 10},
        {"0x1F", 0, 255, true, 31},     {"0X10", 0, 255, true, 16},
        {"-1", -5, 5, true, -1},        {"11", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},        {"", 0, 10, false, 0},
        {"12a", 0, 100, false, 0},      {"0x", 0, 100, false, 0},
        {"0xG1", 0, 100, false, 0},     {" 5", 0, 10, true, 5},   // strtoll skips leading blanks
        {"99999999999999999999", 0, 0x7fffffffffffffffLL, false, 0},
    };
    for (auto& c : cases) {
        // The -42 marker checks that the output is written only on success.
        long long value = -42;
        EXPECT_EQ(c.ok, ParseNumber(c.text, c.low, c.high, &value)) << c.text;
        if (c.ok) EXPECT_EQ(c.value, value) << c.text;
        else EXPECT_EQ(-42, value) << c.text;   // untouched on failure
    }
}

TEST(ToolArguments, HexPairsWithSeparators)
{
    // DecodeHex reads pairs of hex digits in either case, with ':', '-' or ' ' allowed between
    // pairs. A lone digit or a non-hex character fails, and an empty text gives no bytes.
    struct { const char* hex; bool ok; std::string bytes; } cases[] = {
        {"", true, ""},
        {"4a6f", true, "Jo"},
        {"4A:6F-20 21", true, "Jo !"},
        {"00ff", true, std::string("\0\xff", 2)},
        {"4", false, ""},
        {"4g", false, ""},
        {"4a 6", false, ""},
    };
    for (auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(c.ok, DecodeHex(c.hex, &bytes)) << c.hex;
        if (c.ok) EXPECT_EQ(c.bytes, bytes) << c.hex;
    }
}

TEST(ToolArguments, TextOptionInItsThreeForms)
{
    char folder[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(sizeof folder, folder));
    // The process id in the name keeps concurrent runs from sharing one file.
    std::string file = std::string(folder) + "tolvexctl_text_" + std::to_string(GetCurrentProcessId()) + ".txt";
    // The 0xFC byte checks that file contents come back as raw bytes.
    ASSERT_TRUE(WriteWholeFile(file, "J\xfcrgen"));

    Args args;
    // Each accepted form takes the next word. The plain form uses it as the text, -file reads the
    // named file and -hex decodes it.
    args.items = {"plain text", file, "4a:fc", "other"};
    std::string text;
    EXPECT_TRUE(TextOption("--name", "--name", &args, &text));
    EXPECT_EQ("plain text", text);
    EXPECT_TRUE(TextOption("--name-file", "--name", &args, &text));
    EXPECT_EQ("J\xfcrgen", text);
    EXPECT_TRUE(TextOption("--name-hex", "--name", &args, &text));
    EXPECT_EQ("J\xfc", text);
    // Another option is not taken and leaves the words alone.
    EXPECT_FALSE(TextOption("--names", "--name", &args, &text));
    EXPECT_FALSE(TextOption("--subject", "--name", &args, &text));
    // "other" is still next, so the refused calls took no word.
    EXPECT_EQ("other", args.Peek());
    DeleteFileA(file.c_str());
}

}  // namespace
