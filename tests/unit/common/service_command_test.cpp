// A service's command line: written quoted, read back to the program it runs.
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "common/core/service_command.h"

namespace {

TEST(ServiceCommand, QuotesAPathAndRefusesWhatCannotBeQuoted)
{
    // Sixty-four bytes holds the 37-character path plus its two quotes and the NUL.
    char out[64];
    EXPECT_TRUE(QuoteServiceProgram("C:\\Program Files\\T\\TarnwickKeeper.exe", out, sizeof out));
    EXPECT_STREQ("\"C:\\Program Files\\T\\TarnwickKeeper.exe\"", out);
    // An empty path, or one that already holds a quote, is refused, and a refusal leaves out as an
    // empty string rather than stale text.
    EXPECT_FALSE(QuoteServiceProgram("", out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_FALSE(QuoteServiceProgram("C:\\a\"b.exe", out, sizeof out));
    // Exactly the room for the quotes and the NUL, and one byte short.
    EXPECT_TRUE(QuoteServiceProgram("abc", out, 6));
    // "abcd" needs 4 + 2 + 1 = 7 bytes, one more than the 6 given, so it fails and out is emptied
    // instead of keeping the "abc" written just before.
    EXPECT_FALSE(QuoteServiceProgram("abcd", out, 6));
    EXPECT_STREQ("", out);
}

TEST(ServiceCommand, ReadsTheProgramOfACommandLine)
{
    struct Case {
        const char* command;
        const char* program;  // null: refused
    } cases[] = {
        {"\"C:\\Program Files\\T\\TarnwickKeeper.exe\"", "C:\\Program Files\\T\\TarnwickKeeper.exe"},
        {"\"C:\\Program Files\\T\\k.exe\" -service", "C:\\Program Files\\T\\k.exe"},
        {"  C:\\Windows\\k.exe -x", "C:\\Windows\\k.exe"},
        {"C:\\Program Files\\T\\k.exe", "C:\\Program"},  // unquoted with a blank: its first word
        {"\"C:\\unclosed.exe", nullptr},
        {"\"\"", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    };
    // A refused command must still leave out empty, which is why the expected text for a null
    // program is "".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        char out[260];
        bool read = ServiceCommandProgram(c.command, out, sizeof out);
        EXPECT_EQ(c.program != nullptr, read);
        EXPECT_STREQ(c.program ? c.program : "", out);
    }
    // The quoted path is 13 characters, more than the 7 an 8-byte buffer holds beside its NUL, so
    // reading fails and clears the buffer.
    char small[8];
    EXPECT_FALSE(ServiceCommandProgram("\"C:\\longer.exe\"", small, sizeof small));
    EXPECT_STREQ("", small);
}

TEST(ServiceCommand, RunsProgramComparesTheWholePathWithoutCase)
{
    const char* ours = "C:\\Program Files\\Dravelstone\\Tarnwick\\TarnwickKeeper.exe";
    // Case is ignored over the whole path, and any argument after the closing quote is skipped.
    EXPECT_TRUE(ServiceRunsProgram("\"c:\\program files\\dravelstone\\tarnwick\\TARNWICKKEEPER.EXE\"", ours));
    EXPECT_TRUE(ServiceRunsProgram("\"C:\\Program Files\\Dravelstone\\Tarnwick\\TarnwickKeeper.exe\" -x", ours));
    // A longer name with the same start does not match, so this is no prefix test.
    EXPECT_FALSE(ServiceRunsProgram("\"C:\\Program Files\\Dravelstone\\Tarnwick\\TarnwickKeeper.exe.bak\"", ours));
    EXPECT_FALSE(ServiceRunsProgram("\"C:\\Other\\TarnwickKeeper.exe\"", ours));
    // Unquoted, the blank in Program Files ends the program at C:\Program, so it cannot equal
    // ours.
    EXPECT_FALSE(ServiceRunsProgram("C:\\Program Files\\Dravelstone\\Tarnwick\\TarnwickKeeper.exe", ours));
    EXPECT_FALSE(ServiceRunsProgram("", ours));
    // Two empty paths still give false, because an empty quoted command is never read.
    EXPECT_FALSE(ServiceRunsProgram("\"\"", ""));
    std::string longer(2000, 'a');
    // A quoted path of 2000 characters gives false rather than matching anything.
    EXPECT_FALSE(ServiceRunsProgram(("\"" + longer + "\"").c_str(), ours));
}

}  // namespace
