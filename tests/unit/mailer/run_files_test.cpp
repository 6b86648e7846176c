/*
 * Tests the pure path helpers that name a run's files: recipient file names, job file names and
 * folder joins. It also covers how they fail on an empty folder or a name that does not fit, and
 * parsing a recipient file name back to its process id.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "control/run_files.h"

TEST(RunFiles, NamesInsideTheirFolders)
{
    char path[260];
    // Names read TOLVEX_DEST{ADDR|NAME}_INFO{1|2}, then the counter as two lowercase hex digits,
    // the process id as eight and the last number as eight: 0x0a, 0x1234, 0x9e3779b9 give
    // "0a_00001234_9e3779b9".
    ASSERT_TRUE(FormatRecipientFilePath(path, sizeof path, "C:\\T", DEST_ADDR_SET1, 0x0a, 0x1234, 0x9e3779b9));
    EXPECT_STREQ("C:\\T\\TOLVEX_DESTADDR_INFO1_0a_00001234_9e3779b9.tmp", path);
    ASSERT_TRUE(FormatRecipientFilePath(path, sizeof path, "C:\\T", DEST_NAME_SET2, 255, 0xFFFFFFFFu, 1));
    EXPECT_STREQ("C:\\T\\TOLVEX_DESTNAME_INFO2_ff_ffffffff_00000001.tmp", path);
    ASSERT_TRUE(FormatJobFilePath(path, sizeof path, "C:\\T\\Spool", "scan"));
    EXPECT_STREQ("C:\\T\\Spool\\scan.dat", path);
    ASSERT_TRUE(JoinRunPath(path, sizeof path, "C:\\T\\Spool", "scan.tif"));
    EXPECT_STREQ("C:\\T\\Spool\\scan.tif", path);
}

// Without InstallPath the folders are empty: no name may fall back to the
// root of the current drive ("\scan.dat").
TEST(RunFiles, NoFolderGivesNoName)
{
    char path[260];
    // "old" shows that a failing call empties the buffer instead of leaving stale text.
    strcpy(path, "old");
    EXPECT_FALSE(FormatJobFilePath(path, sizeof path, "", "scan"));
    EXPECT_STREQ("", path);
    strcpy(path, "old");
    EXPECT_FALSE(FormatRecipientFilePath(path, sizeof path, "", DEST_ADDR_SET1, 1, 2));
    EXPECT_STREQ("", path);
    strcpy(path, "old");
    EXPECT_FALSE(JoinRunPath(path, sizeof path, "", "scan.tif"));
    EXPECT_STREQ("", path);
    EXPECT_FALSE(FormatJobFilePath(path, sizeof path, "C:\\S", ""));
    EXPECT_FALSE(JoinRunPath(path, sizeof path, nullptr, "x"));
}

TEST(RunFiles, NamesThatDoNotFitAreEmpty)
{
    std::string folder(250, 'd');
    char path[260];
    EXPECT_FALSE(FormatRecipientFilePath(path, sizeof path, folder.c_str(), DEST_ADDR_SET2, 1, 2));
    EXPECT_STREQ("", path);
    EXPECT_FALSE(JoinRunPath(path, sizeof path, folder.c_str(), "0123456789.tif"));
    EXPECT_STREQ("", path);
    // 253 folder characters plus "\", "x" and ".dat" make 259, which fits 260 with the terminator;
    // 254 needs 261.
    EXPECT_TRUE(FormatJobFilePath(path, sizeof path, std::string(253, 'd').c_str(), "x"));  // 259 characters
    EXPECT_FALSE(FormatJobFilePath(path, sizeof path, std::string(254, 'd').c_str(), "x"));
}

TEST(RunFiles, RecipientFileNamesTellTheirProcess)
{
    char path[260];
    for (int kind = DEST_ADDR_SET1; kind <= DEST_NAME_SET2; ++kind) {
        // Every kind must round-trip: the name after the folder and backslash parses back to the
        // same process id.
        ASSERT_TRUE(FormatRecipientFilePath(path, sizeof path, "C:\\T", RecipientFileKind(kind), 7, 0xABCDEF01u));
        uint32_t pid = 0;
        EXPECT_TRUE(ParseRecipientFileName(path + strlen("C:\\T\\"), &pid)) << path;
        EXPECT_EQ(0xABCDEF01u, pid);
    }
    uint32_t pid = 0;
    // Parsing ignores case and also takes the shorter form without the last field; 000004D2 is
    // 1234 and 000004D3 is 1235.
    EXPECT_TRUE(ParseRecipientFileName("tolvex_destaddr_info1_07_000004D2.TMP", &pid));   // an earlier version's
    EXPECT_EQ(1234u, pid);
    EXPECT_TRUE(ParseRecipientFileName("TOLVEX_DESTNAME_INFO2_07_000004D3_c0ffee00.tmp", &pid));
    EXPECT_EQ(1235u, pid);
    // Rejected names cover each format rule: a missing id, set 3, a seven-digit id, a suffix, a
    // non-hex counter or id, a wrong kind word, a bad last field, a wrong separator, and an empty
    // name.
    const char* others[] = {
        "TOLVEX_DESTADDR_INFO1_07.tmp",            // the counter alone: no process to ask
        "TOLVEX_DESTADDR_INFO3_07_00001234.tmp",
        "TOLVEX_DESTADDR_INFO1_07_0000123.tmp",
        "TOLVEX_DESTADDR_INFO1_07_00001234.tmp.bak",
        "TOLVEX_DESTADDR_INFO1_7x_00001234.tmp",
        "TOLVEX_DESTADDR_INFO1_07_0000123g.tmp",
        "TOLVEX_DESTMAIL_INFO1_07_00001234.tmp",
        "TOLVEX_DESTADDR_INFO1_07_00001234_0000000g.tmp",
        "TOLVEX_DESTADDR_INFO1_07_00001234x00000000.tmp",
        "",
    };
    for (const char* name : others) EXPECT_FALSE(ParseRecipientFileName(name, &pid)) << name;
    EXPECT_FALSE(ParseRecipientFileName(nullptr, &pid));
}
