// Setup's text rules: message escapes, the path join, the command line and
// the language table, with Shift_JIS lead bytes injected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/path.h"
#include "wizard/setup_text.h"

namespace {

const LeadByteTable& ShiftJisLead()
{
    static LeadByteTable table;
    static bool filled = false;
    if (!filled) {
        FillShiftJisLeadBytes(&table);
        filled = true;
    }
    return table;
}

std::string Expand(std::string text)
{
    std::string buffer = text + '\0';
    ExpandMessageEscapes(&buffer[0], buffer.size(), ShiftJisLead());
    return buffer.c_str();
}

TEST(MessageEscapes, ExpandsNewlinesAndTabs)
{
    struct { const char* in; const char* out; } cases[] = {
        {"Line one\\nLine two\\tEnd", "Line one\r\nLine two\tEnd"},
        {"\\n\\n", "\r\n\r\n"},
        {"\\t\\t", "\t\t"},
        {"tail\\", "tail\\"},
        {"a\\xb", "a\\xb"},
        // "\\n": the first backslash starts nothing, the second one escapes.
        {"a\\\\nb", "a\\\r\nb"},
        // 0x95 0x5C is one Shift_JIS character: its 0x5C starts no escape.
        {"\x95\x5Cn", "\x95\x5Cn"},
        {"\x95\x5C\\n", "\x95\x5C\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(c.out, Expand(c.in)) << c.in;
}

TEST(MessageEscapes, StaysInsideAnUnterminatedBuffer)
{
    char buffer[4] = {'a', '\\', 't', 'b'};  // no terminating zero
    ExpandMessageEscapes(buffer, sizeof buffer, ShiftJisLead());
    EXPECT_EQ(0, memcmp(buffer, "a\tb", 4));
    // A lead byte in the last place is not read as the start of a pair.
    char lead[2] = {'x', '\x8A'};
    ExpandMessageEscapes(lead, sizeof lead, ShiftJisLead());
    EXPECT_EQ(0, memcmp(lead, "x\x8A", 2));
}

TEST(ControlNewlines, BecomeBlankAndLineFeed)
{
    char text[] = "aaa\\nbbb\x95\x5Cn";
    ConvertControlNewlines(text, ShiftJisLead());
    EXPECT_STREQ("aaa \nbbb\x95\x5Cn", text);
}

TEST(AppendPath, JoinsWithOneBackslash)
{
    struct { const char* path; const char* name; const char* out; } cases[] = {
        {"C:\\Setup", "message.ini", "C:\\Setup\\message.ini"},
        {"C:\\Setup\\", "\\message.ini", "C:\\Setup\\message.ini"},
        {"C:\\Setup", "", "C:\\Setup\\"},
        {"", "x", "\\x"},
        // A final 0x5C that ends a double-byte character is no separator.
        {"C:\\\x95\x5C", "a", "C:\\\x95\x5C\\a"},
        {"C:\\\x95\x5C\\", "a", "C:\\\x95\x5C\\a"},
    };
    for (auto& c : cases) {
        char path[64];
        strcpy(path, c.path);
        EXPECT_EQ(int(strlen(c.out)), AppendPath(path, sizeof path, c.name, ShiftJisLead())) << c.path;
        EXPECT_STREQ(c.out, path);
    }
}

TEST(AppendPath, RefusesAResultThatDoesNotFit)
{
    char path[10] = "C:\\abc";  // 6 bytes
    EXPECT_EQ(9, AppendPath(path, sizeof path, "de", ShiftJisLead()));  // 6 + 2 = capacity - 2
    EXPECT_STREQ("C:\\abc\\de", path);
    char full[10] = "C:\\abc";
    EXPECT_EQ(-1, AppendPath(full, sizeof full, "def", ShiftJisLead()));
    EXPECT_STREQ("C:\\abc", full);
}

TEST(CommandLine, KeepsOnlyWhatFits)
{
    char stored[COMMAND_LINE_SIZE];
    EXPECT_EQ(1, StoreCommandLine(stored, "-lENG"));
    EXPECT_STREQ("-lENG", stored);
    std::string longest(COMMAND_LINE_SIZE - 1, 'x');
    EXPECT_EQ(1, StoreCommandLine(stored, longest.c_str()));
    EXPECT_EQ(longest, stored);
    // One byte more: ignored as a whole, never cut.
    EXPECT_EQ(0, StoreCommandLine(stored, (longest + "-lENG").c_str()));
    EXPECT_STREQ("", stored);
}

TEST(CommandLine, LanguageSwitch)
{
    struct { const char* line; int named; const char* folder; } cases[] = {
        {"-lENG", 1, "ENG"},
        {"-L", 1, ""},
        {"x -lger  -Leng", 1, "eng"},      // a later switch wins
        {"NoLic -x", 0, "jpn"},
        {"", 0, "jpn"},
        // The folder holds 35 bytes: a 36-byte name is ignored, not cut.
        {"-l123456789012345678901234567890123456", 0, "jpn"},
        {"-l12345678901234567890123456789012345", 1, "12345678901234567890123456789012345"},
        {"-lfirst -l123456789012345678901234567890123456", 1, "first"},
    };
    for (auto& c : cases) {
        char folder[36] = "jpn";
        EXPECT_EQ(c.named, FindLanguageSwitch(c.line, folder, sizeof folder)) << c.line;
        EXPECT_STREQ(c.folder, folder) << c.line;
    }
}

TEST(CommandLine, NoLicenseWord)
{
    EXPECT_EQ(1, HasNoLicenseSwitch("-lENG nolicense"));
    EXPECT_EQ(1, HasNoLicenseSwitch("NOLIC"));
    EXPECT_EQ(0, HasNoLicenseSwitch("-NoLic NoLi"));
}

TEST(LanguageTable, RowsThatFitAndRowsLeftOut)
{
    static LanguageTable table;
    memset(&table, 0, sizeof table);
    EXPECT_EQ(1, AddLanguageRow(&table, "English;eng"));
    EXPECT_EQ(1, AddLanguageRow(&table, "Deutsch"));  // no ";": empty folder
    EXPECT_EQ(0, AddLanguageRow(&table, "Name;folder-of-16-bytes"));
    EXPECT_EQ(0, AddLanguageRow(&table, (std::string(32, 'N') + ";x").c_str()));
    EXPECT_EQ(1, AddLanguageRow(&table, (std::string(31, 'N') + ";123456789012345").c_str()));
    ASSERT_EQ(3, table.count);
    EXPECT_STREQ("eng", table.folders[0]);
    EXPECT_STREQ("", table.folders[1]);
    EXPECT_EQ(0, FindLanguageRow(&table, "English"));
    EXPECT_EQ(-1, FindLanguageRow(&table, "english"));  // exact comparison
    while (table.count < LANGUAGE_ROWS) AddLanguageRow(&table, "More;more");
    EXPECT_EQ(0, AddLanguageRow(&table, "Extra;extra"));
    EXPECT_EQ(LANGUAGE_ROWS, table.count);
}

}  // namespace
