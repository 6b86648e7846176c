// The command line as the system's software list passes it: split at
// single blanks, "-c" and "-f" in any case, later tokens winning, and
// values that do not fit refused rather than cut.
#include <gtest/gtest.h>
#include <string>
#include "core/command_line.h"

namespace {

struct Case {
    const char* line;
    CommandLineResult result;
    const char* mode;
    const char* list;
    int unattended;
    const char* log;
};

TEST(CommandLine, TokensAndDefaults)
{
    const Case cases[] = {
        {"", COMMAND_LINE_EMPTY, "FILES", "ZTFList.ini", 0, ""},
        {"   ", COMMAND_LINE_EMPTY, "FILES", "ZTFList.ini", 0, ""},
        {"x", COMMAND_LINE_OK, "FILES", "ZTFList.ini", 0, ""},
        {"-cFiles_Deliv -fC:\\Windows\\ZTFList.ini", COMMAND_LINE_OK, "Files_Deliv",
         "C:\\Windows\\ZTFList.ini", 0, ""},
        {"-CFiles_File -FList.ini", COMMAND_LINE_OK, "Files_File", "List.ini", 0, ""},
        // Several blanks: empty tokens between them are nothing.
        {"  -cA    -fB  ", COMMAND_LINE_OK, "A", "B", 0, ""},
        // A later token overrides an earlier one; "-c" alone gives an empty mode.
        {"-cA -cB -fX -fY", COMMAND_LINE_OK, "B", "Y", 0, ""},
        {"-c -f", COMMAND_LINE_OK, "", "", 0, ""},
        // No quoting: a path with a blank is cut at the blank.
        {"-fC:\\Program Files\\list.ini", COMMAND_LINE_OK, "FILES", "C:\\Program", 0, ""},
        // Tabs are no separators.
        {"-cA\t-fB", COMMAND_LINE_OK, "A\t-fB", "ZTFList.ini", 0, ""},
        {"-cFiles_Deliv -s -logC:\\u.log", COMMAND_LINE_OK, "Files_Deliv", "ZTFList.ini", 1,
         "C:\\u.log"},
        {"-S", COMMAND_LINE_OK, "FILES", "ZTFList.ini", 1, ""},
        // Only "-s" alone is the switch; "-LOG" is the log in any case.
        {"-silent -LOGx", COMMAND_LINE_OK, "FILES", "ZTFList.ini", 0, "x"},
    };
    for (const Case& c : cases) {
        UninstallCommand command;
        EXPECT_EQ(c.result, ParseUninstallCommandLine(c.line, &command)) << c.line;
        EXPECT_STREQ(c.mode, command.mode) << c.line;
        EXPECT_STREQ(c.list, command.listPath) << c.line;
        EXPECT_EQ(c.unattended, command.unattended) << c.line;
        EXPECT_STREQ(c.log, command.logPath) << c.line;
    }
    UninstallCommand command;
    EXPECT_EQ(COMMAND_LINE_EMPTY, ParseUninstallCommandLine(nullptr, &command));
    EXPECT_EQ(0u, command.finishProcess);
}

TEST(CommandLine, FinishingCopyTakesAProcessIdOrTheTokenNamesAList)
{
    struct {
        const char* line;
        unsigned long process;
        const char* list;
    } cases[] = {
        {"-cFiles_Deliv -finish1234", 1234, "ZTFList.ini"},
        {"-FINISH4294967295", 4294967295ul, "ZTFList.ini"},
        {"-finish4294967296", 0, "inish4294967296"},
        {"-finish0", 0, "inish0"},
        {"-finish", 0, "inish"},
        {"-finishList.ini", 0, "inishList.ini"},
        {"-finish12x", 0, "inish12x"},
    };
    for (const auto& c : cases) {
        UninstallCommand command;
        EXPECT_EQ(COMMAND_LINE_OK, ParseUninstallCommandLine(c.line, &command)) << c.line;
        EXPECT_EQ(c.process, command.finishProcess) << c.line;
        EXPECT_STREQ(c.list, command.listPath) << c.line;
    }
}

TEST(CommandLine, LimitsHoldWholeOrRefuse)
{
    UninstallCommand command;
    // 243 characters of mode fit; 244 do not.
    std::string mode(243, 'm');
    ASSERT_EQ(COMMAND_LINE_OK, ParseUninstallCommandLine(("-c" + mode).c_str(), &command));
    EXPECT_EQ(mode, command.mode);
    char refused[16];
    EXPECT_EQ(COMMAND_LINE_REFUSED,
              ParseUninstallCommandLine(("-fA -c" + mode + "m -s").c_str(), &command, refused,
                                        sizeof refused));
    EXPECT_STREQ("FILES", command.mode);
    EXPECT_STREQ("ZTFList.ini", command.listPath) << "nothing of a refused line is kept";
    EXPECT_EQ(1, command.unattended) << "an unattended caller still gets its exit code";
    EXPECT_STREQ("-cmmmmmmmmmmmmm", refused);

    // A token holds 255 characters: "-f" and 253 fit, one more refuses,
    // also for a token that would otherwise be ignored.
    std::string list = "C:\\" + std::string(250, 'l');
    ASSERT_EQ(COMMAND_LINE_OK, ParseUninstallCommandLine(("-f" + list).c_str(), &command));
    EXPECT_EQ(list, command.listPath);
    EXPECT_EQ(COMMAND_LINE_REFUSED, ParseUninstallCommandLine(("-f" + list + "x").c_str(), &command));
    EXPECT_EQ(0, command.unattended);
    EXPECT_EQ(COMMAND_LINE_REFUSED,
              ParseUninstallCommandLine(("-cA " + std::string(256, 'z')).c_str(), &command));
    EXPECT_EQ(COMMAND_LINE_REFUSED,
              ParseUninstallCommandLine(("-log" + std::string(252, 'z')).c_str(), &command));
}

}  // namespace
