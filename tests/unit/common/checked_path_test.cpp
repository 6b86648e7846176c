#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "common/core/checked_path.h"

namespace {
const LeadByteTable kSingle = MakeSingleByteTable();
const LeadByteTable kSjis = MakeShiftJisTable();
}  // namespace

TEST(CheckedPath, StripsWhatTheSystemPutsBeforeAFinalPath)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"\\\\?\\C:\\Tarnwick\\Spool\\a.tif", "C:\\Tarnwick\\Spool\\a.tif"},
        {"\\\\?\\UNC\\host\\share\\a.tif", "\\\\host\\share\\a.tif"},
        {"C:\\plain", "C:\\plain"},
    };
    for (const Case& c : cases) {
        char out[PATH_SIZE];
        EXPECT_TRUE(StripFinalPathPrefix(c.in, out, sizeof out));
        EXPECT_STREQ(c.out, out);
    }
    char small[8];
    EXPECT_FALSE(StripFinalPathPrefix("\\\\?\\C:\\longer than this", small, sizeof small));
    EXPECT_STREQ("", small);
}

TEST(CheckedPath, ComparesAsciiLettersWithoutCaseAndNothingElse)
{
    EXPECT_TRUE(SamePathIgnoringCase("C:\\Tarnwick\\SPOOL\\Scan.TIF", "c:\\tarnwick\\spool\\scan.tif", kSingle));
    EXPECT_FALSE(SamePathIgnoringCase("C:\\Tarnwick\\Spool\\scan.tif", "C:\\Tarnwick\\Spool\\scan.tiff", kSingle));
    EXPECT_FALSE(SamePathIgnoringCase("C:\\Tarnwick\\Spool", "C:\\Tarnwick\\Spool\\", kSingle));
    // Latin-1 letters are not folded: a difference there is a different name.
    EXPECT_FALSE(SamePathIgnoringCase("C:\\\xC4.tif", "C:\\\xE4.tif", kSingle));
    // In Shift_JIS the second byte of a character is never folded: 0x83 0x61
    // and 0x83 0x41 are two different characters.
    EXPECT_FALSE(SamePathIgnoringCase("C:\\\x83\x61.tif", "C:\\\x83\x41.tif", kSjis));
    EXPECT_TRUE(SamePathIgnoringCase("C:\\\x83\x61.TIF", "c:\\\x83\x61.tif", kSjis));
}

TEST(CheckedPath, EntryNameIsAPlainNameRightInsideTheFolder)
{
    const char* folder = "C:\\Tarnwick\\Spool";
    EXPECT_STREQ("scan.tif", EntryNameIn("C:\\Tarnwick\\Spool\\scan.tif", folder, kSingle));
    const char* refused[] = {
        "C:\\Tarnwick\\Spool\\sub\\scan.tif",   // deeper
        "C:\\Tarnwick\\SpoolX\\scan.tif",       // a sibling folder that starts alike
        "C:\\Tarnwick\\Spool\\..",              // leaves it
        "C:\\Tarnwick\\Spool\\NUL",             // a device
        "C:\\Tarnwick\\Spool\\",                // no name
        "C:\\Tarnwick\\Spool",                  // the folder itself
        "D:\\Tarnwick\\Spool\\scan.tif",
    };
    for (const char* path : refused) EXPECT_EQ(nullptr, EntryNameIn(path, folder, kSingle)) << path;
    // A folder whose last byte is the second byte of a Shift_JIS character
    // (0x95 0x5C) does not end with a backslash of its own.
    EXPECT_STREQ("a.tif", EntryNameIn("C:\\\x95\x5C\\a.tif", "C:\\\x95\x5C", kSjis));
    EXPECT_EQ(nullptr, EntryNameIn("C:\\\x95\x5C" "a.tif", "C:\\\x95", kSjis));
}

TEST(CheckedPath, FolderMeantIsTheBasesFinalPathWithTheRestAsNamed)
{
    CheckedFolder folder;
    ASSERT_TRUE(BuildCheckedFolder("C:\\PROGRA~1\\Tarnwick", "C:\\Program Files\\Tarnwick", "Spool", kSingle, &folder));
    EXPECT_STREQ("C:\\PROGRA~1\\Tarnwick\\Spool", folder.path);
    EXPECT_STREQ("C:\\Program Files\\Tarnwick\\Spool", folder.meant);
    EXPECT_EQ(strlen("C:\\PROGRA~1\\Tarnwick"), folder.trustedLength);

    EXPECT_TRUE(IsWhereMeant("C:\\Program Files\\Tarnwick\\spool\\SCAN.tif", folder, "scan.tif", kSingle));
    EXPECT_FALSE(IsWhereMeant("C:\\Users\\eve\\secret.txt", folder, "scan.tif", kSingle));
    EXPECT_FALSE(IsWhereMeant("C:\\Program Files\\Tarnwick\\Spool\\other.tif", folder, "scan.tif", kSingle));
    EXPECT_TRUE(IsWhereMeant("C:\\Program Files\\Tarnwick\\Spool\\", folder, "", kSingle));
    EXPECT_FALSE(IsWhereMeant("C:\\elsewhere", folder, "", kSingle));

    // A root as the base: no doubled backslash.
    ASSERT_TRUE(BuildCheckedFolder("C:\\", "C:\\", "Spool", kSingle, &folder));
    EXPECT_STREQ("C:\\Spool", folder.path);
    EXPECT_STREQ("C:\\Spool", folder.meant);

    ASSERT_TRUE(BuildCheckedFolder("C:\\Windows", "C:\\Windows", "", kSingle, &folder));
    EXPECT_STREQ("C:\\Windows", folder.meant);

    std::string tooLong(PATH_SIZE - 4, 'a');
    EXPECT_FALSE(BuildCheckedFolder(tooLong.c_str(), tooLong.c_str(), "Spool", kSingle, &folder));
    EXPECT_STREQ("", folder.path);
    EXPECT_FALSE(BuildCheckedFolder("", "C:\\x", "Spool", kSingle, &folder));
}
