// Path joining and file-name tests, with single-byte and Shift_JIS tables.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "common/core/path.h"

namespace {

// "ソ" in Shift_JIS is 0x83 0x5C: its second byte is a backslash in ASCII.
const char SO[] = "\x83\x5C";

struct AppendCase {
    const char* path;
    const char* name;
    bool shiftJis;
    const char* expected;
};

TEST(AppendPath, JoinsWithExactlyOneBackslash)
{
    const AppendCase cases[] = {
        {"C:\\Tarnwick", "Spool", false, "C:\\Tarnwick\\Spool"},
        {"C:\\Tarnwick\\", "Spool", false, "C:\\Tarnwick\\Spool"},
        {"C:\\Tarnwick", "\\Spool", false, "C:\\Tarnwick\\Spool"},
        {"C:\\Tarnwick\\", "\\Spool", false, "C:\\Tarnwick\\Spool"},
        // Only a single leading backslash of the name is skipped.
        {"C:\\Tarnwick", "\\\\Spool", false, "C:\\Tarnwick\\\\Spool"},
        {"", "jpn", false, "\\jpn"},
        {"C:\\", "", false, "C:\\"},
        {"C:", "", false, "C:\\"},
        // A trailing 0x5C that ends a double-byte character is no separator.
        {"C:\\\x83\x5C", "copy_ns.ini", true, "C:\\\x83\x5C\\copy_ns.ini"},
        // The same bytes in a single-byte code page end with a backslash.
        {"C:\\\x83\x5C", "copy_ns.ini", false, "C:\\\x83\x5C" "copy_ns.ini"},
        // A real backslash after the double-byte character is kept single.
        {"C:\\\x83\x5C\\", "a", true, "C:\\\x83\x5C\\a"},
        // A lead byte as the last byte stands alone; the 0x5C before it is
        // the second byte of the character that comes first.
        {"\x83\x5C\x83", "a", true, "\x83\x5C\x83\\a"},
    };
    for (const AppendCase& c : cases) {
        char path[PATH_SIZE];
        strcpy(path, c.path);
        int length = AppendPath(path, sizeof path, c.name, c.shiftJis ? MakeShiftJisTable() : MakeSingleByteTable());
        EXPECT_STREQ(c.expected, path) << c.path << " + " << c.name;
        EXPECT_EQ(static_cast<int>(strlen(c.expected)), length) << c.path << " + " << c.name;
    }
}

TEST(AppendPath, RefusesWhenPathAndNameExceedCapacityLessTwo)
{
    // With capacity 260 the two parts may have 258 characters together: the
    // joined path then has 259 and its NUL fills the buffer.
    std::string folder(250, 'a');
    char path[PATH_SIZE + 8];
    memset(path, 'X', sizeof path);

    strcpy(path, folder.c_str());
    EXPECT_EQ(259, AppendPath(path, PATH_SIZE, "12345678", MakeSingleByteTable()));
    EXPECT_EQ(folder + "\\12345678", path);
    EXPECT_EQ('X', path[PATH_SIZE]);   // nothing written past the capacity

    strcpy(path, folder.c_str());
    EXPECT_EQ(-1, AppendPath(path, PATH_SIZE, "123456789", MakeSingleByteTable()));
    EXPECT_EQ(folder, path);           // unchanged

    // The leading backslash of the name counts, although it is skipped.
    strcpy(path, folder.c_str());
    EXPECT_EQ(-1, AppendPath(path, PATH_SIZE, "\\12345678", MakeSingleByteTable()));
    EXPECT_EQ(folder, path);

    // A path ending in a backslash counts the same: 258 characters at most.
    std::string withSeparator(249, 'a');
    withSeparator += '\\';
    strcpy(path, withSeparator.c_str());
    EXPECT_EQ(258, AppendPath(path, PATH_SIZE, "12345678", MakeSingleByteTable()));
    strcpy(path, withSeparator.c_str());
    EXPECT_EQ(-1, AppendPath(path, PATH_SIZE, "123456789", MakeSingleByteTable()));
}

TEST(AppendPath, TinyCapacitiesNeverWrite)
{
    char path[4] = "";
    EXPECT_EQ(-1, AppendPath(path, 0, "", MakeSingleByteTable()));
    EXPECT_EQ(-1, AppendPath(path, 1, "", MakeSingleByteTable()));
    EXPECT_EQ(1, AppendPath(path, 2, "", MakeSingleByteTable()));
    EXPECT_STREQ("\\", path);
    EXPECT_EQ(-1, AppendPath(nullptr, 10, "a", MakeSingleByteTable()));
}

TEST(JoinPath, AlwaysOneBackslashAndEmptyWhenTooLong)
{
    char out[PATH_SIZE];
    EXPECT_TRUE(JoinPath(out, sizeof out, "C:\\Tarnwick", "Spool"));
    EXPECT_STREQ("C:\\Tarnwick\\Spool", out);
    // The mailer's folders are "%s\%s" of their parent, whatever it ends with.
    EXPECT_TRUE(JoinPath(out, sizeof out, "C:\\", "Log"));
    EXPECT_STREQ("C:\\\\Log", out);

    std::string folder(250, 'f');
    EXPECT_TRUE(JoinPath(out, sizeof out, folder.c_str(), "12345678"));   // 259 characters
    EXPECT_EQ(259u, strlen(out));
    EXPECT_FALSE(JoinPath(out, sizeof out, folder.c_str(), "123456789"));
    EXPECT_STREQ("", out);
}

TEST(JoinPath, OutputMayBeTheFolder)
{
    char path[PATH_SIZE] = "C:\\Tarnwick";
    EXPECT_TRUE(JoinPath(path, sizeof path, path, "Spool"));
    EXPECT_STREQ("C:\\Tarnwick\\Spool", path);
}

TEST(IsPlainFileName, RefusesNamesThatLeaveTheFolder)
{
    struct {
        const char* name;
        bool shiftJis;
        bool plain;
    } cases[] = {
        {"scan0001.tif", false, true},
        {"", false, true},
        {"...", false, true},
        {".", false, false},
        {"..", false, false},
        {"..\\x.tif", false, false},
        {"a/b", false, false},
        {"C:x", false, false},
        {"scan.tif:stream", false, false},
        // The trail byte 0x5C of a Shift_JIS character is no separator...
        {"\x83\x5C.tif", true, true},
        // ...but the same bytes in a single-byte code page are.
        {"\x83\x5C.tif", false, false},
        // A lone lead byte at the end does not swallow the NUL.
        {"scan\x83", true, true},
        {"\x83\\", true, true},      // lead byte + 0x5C is one character
        {"\x83\x41\\", true, false}, // a real backslash after a character
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainFileName(c.name, c.shiftJis ? MakeShiftJisTable() : MakeSingleByteTable()))
            << c.name;
    EXPECT_FALSE(IsPlainFileName(nullptr, MakeSingleByteTable()));
}

TEST(MakeBaseName, FirstPieceAfterLeadingDots)
{
    struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"scan0001.tif", "scan0001"},
        {"scan0001.tif.part", "scan0001"},
        {"..scan.tif", "scan"},
        {"noextension", "noextension"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        char base[64];
        EXPECT_TRUE(MakeBaseName(c.name, base, sizeof base)) << c.name;
        EXPECT_STREQ(c.base, base) << c.name;
    }
}

TEST(MakeBaseName, RefusesWhatDoesNotFit)
{
    char base[5] = "XXXX";
    EXPECT_TRUE(MakeBaseName("abcd.tif", base, 5));
    EXPECT_STREQ("abcd", base);
    EXPECT_FALSE(MakeBaseName("abcde.tif", base, 5));
    EXPECT_STREQ("", base);
    EXPECT_FALSE(MakeBaseName("a", base, 0));
}

}  // namespace
