// The spool folder's waiting jobs as the uninstall question counts them.
#include <string>

#include "gtest/gtest.h"
#include "common/core/lead_bytes.h"
#include "core/spool_jobs.h"

namespace {

TEST(SpoolJobs, FindsTheSpoolFolderByItsLastComponent)
{
    LeadByteTable single = MakeSingleByteTable();
    LeadByteTable sjis = MakeShiftJisTable();
    struct Case {
        const char* path;
        bool spool;
    } cases[] = {
        {"C:\\Program Files\\Dravelstone\\Tarnwick\\spool", true},
        {"C:\\Program Files\\Dravelstone\\Tarnwick\\Spool\\", true},
        {"C:\\T\\SPOOL", true},
        {"C:\\T\\spool\\x", false},
        {"C:\\T\\myspool", false},
        {"C:\\T\\spools", false},
        {"C:\\T\\log", false},
        {"spool", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.spool, IsSpoolFolder(c.path, single));
    }
    // 0x95 0x5C is one Shift_JIS character, not a separator before "spool"...
    EXPECT_FALSE(IsSpoolFolder("C:\\T\\\x95\\spool", sjis));
    // ...while a single-byte code page sees the backslash.
    EXPECT_TRUE(IsSpoolFolder("C:\\T\\\x95\\spool", single));
    EXPECT_TRUE(IsSpoolFolder("C:\\\x95\x5C\\spool", sjis));
}

TEST(SpoolJobs, CountsJobDescriptionFilesOnly)
{
    EXPECT_TRUE(IsJobFileName("scan0001.dat"));
    EXPECT_TRUE(IsJobFileName("SCAN.DAT"));
    EXPECT_FALSE(IsJobFileName(".dat"));
    EXPECT_FALSE(IsJobFileName("scan0001.tif"));
    EXPECT_FALSE(IsJobFileName("scan.dat.tmp"));
    EXPECT_FALSE(IsJobFileName("dat"));
    EXPECT_FALSE(IsJobFileName(nullptr));
}

TEST(SpoolJobs, PutsCountAndFolderInAsText)
{
    EXPECT_EQ("The spool folder C:\\T\\Spool holds 3 unsent scans.",
              FillUnsentScansText("The spool folder %s holds %d unsent scans.", "C:\\T\\Spool", 3));
    // Either order; only the first of each is filled; a folder with "%d"
    // or "%s" in its name stays as it is.
    EXPECT_EQ("2 in C:\\%d%s %d", FillUnsentScansText("%d in %s %d", "C:\\%d%s", 2));
    EXPECT_EQ("no placeholders", FillUnsentScansText("no placeholders", "C:\\T", 1));
    EXPECT_EQ("%n 1", FillUnsentScansText("%n %d", nullptr, 1));
    EXPECT_EQ("", FillUnsentScansText(nullptr, "C:\\T", 1));
}

}  // namespace
