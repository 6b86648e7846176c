// Installation path rules, with drive C: fixed, D: a CD-ROM drive.
#include <gtest/gtest.h>

#include <string>

#include "engine/install_path.h"

namespace {

int OnlyCIsFixed(const char16_t* root, void* context)
{
    ++*static_cast<int*>(context);
    return std::u16string(root) == u"C:\\" || std::u16string(root) == u"c:\\";
}

TEST(InstallPath, Rules)
{
    struct { const char16_t* path; int valid; } cases[] = {
        {u"C:\\", 1},
        {u"C:\\Program Files\\Tool\\", 1},
        {u"c:\\Tool", 1},
        {u"C:", 0},                  // too short
        {u"C:\\a\\\\b", 0},          // two backslashes in a row
        {u"C:\\a:b", 0},
        {u"C:\\a/b", 0}, {u"C:\\a;b", 0}, {u"C:\\a*b", 0}, {u"C:\\a?b", 0},
        {u"C:\\a\"b", 0}, {u"C:\\a<b", 0}, {u"C:\\a>b", 0}, {u"C:\\a|b", 0},
        {u"C:\\.tool", 0}, {u"C:\\tool.", 0}, {u"C:\\ tool", 0}, {u"C:\\tool ", 0},
        {u"C:\\a\\b.\\c", 0},
        {u"D:\\Tool", 0},            // not a fixed drive
        {u"\\\\server\\share", 0},   // network path
        {u"Tool\\Sub", 0},           // no drive at all
        {u"C:\\\u8868\\\u30bd", 1},  // double-byte characters are characters
    };
    for (auto& c : cases) {
        int calls = 0;
        EXPECT_EQ(c.valid, IsValidInstallPathText(c.path, OnlyCIsFixed, &calls))
            << std::string(c.path, c.path + std::u16string(c.path).size());
    }
}

TEST(InstallPath, TextRulesComeBeforeTheDriveQuestion)
{
    int calls = 0;
    EXPECT_EQ(0, IsValidInstallPathText(u"C:\\a\\\\b", OnlyCIsFixed, &calls));
    EXPECT_EQ(0, IsValidInstallPathText(u"C:\\a*", OnlyCIsFixed, &calls));
    EXPECT_EQ(0, calls);
}

}  // namespace
