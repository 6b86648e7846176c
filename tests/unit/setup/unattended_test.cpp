// The unattended switch and its answers file path.
#include <gtest/gtest.h>

#include <string>

#include "unattended/unattended.h"

TEST(FindUnattendedSwitch, TakesThePathPlainOrQuoted)
{
    // Each row gives a command line, the expected result (1 found, 0 no switch, -1 switch with an
    // empty value) and the expected path, which is empty whenever the result is not 1.
    struct {
        const char* line;
        int result;
        const char* path;
    } cases[] = {
        {"-unattended:C:\\a.ini", 1, "C:\\a.ini"},
        {"-leng /UNATTENDED:\"C:\\My Answers\\a.ini\" NoLic", 1, "C:\\My Answers\\a.ini"},
        {"-Unattended:C:\\a.ini -leng", 1, "C:\\a.ini"},
        {"-leng", 0, ""},
        {"x-unattended:C:\\a.ini", 0, ""},  // only at the start of a word
        {"-unattended:", -1, ""},
        {"-unattended:\"\"", -1, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        char path[64];
        EXPECT_EQ(FindUnattendedSwitch(c.line, path, sizeof path), c.result) << c.line;
        EXPECT_STREQ(path, c.path) << c.line;
    }
}

TEST(FindUnattendedSwitch, APathThatDoesNotFitIsRefusedWhole)
{
    // Eight bytes: "C:\a.ini" needs nine with its zero and is refused, while "C:\a.in" fits
    // exactly.
    char path[8];
    EXPECT_EQ(FindUnattendedSwitch("-unattended:C:\\a.ini", path, sizeof path), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(FindUnattendedSwitch("-unattended:C:\\a.in", path, sizeof path), 1);
    EXPECT_STREQ(path, "C:\\a.in");
}
