/*
 * Tests two helpers of the upgrade rules. The first picks the Start menu group name out of a
 * recorded shortcut folder. The second is a 64-bit content digest that can be fed in pieces and is
 * written as 16 hex digits.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/upgrade_rules.h"

namespace {

// Every recorded folder in the table is compared against this Programs folder.
const char kPrograms[] = "C:\\ProgramData\\Start Menu\\Programs";

struct GroupCase {
    const char* folder;
    const char* subFolder;
    const char* expected;  // null: no group
};

// A group is found only for Programs\<one name>\subFolder, or for Programs\<one name> when
// subFolder is empty or null. Every other shape yields no group.
const GroupCase kGroupCases[] = {
    {"C:\\ProgramData\\Start Menu\\Programs\\TW Group\\Tools", "Tools", "TW Group"},
    {"C:\\ProgramData\\Start Menu\\Programs\\TW Group", "", "TW Group"},
    {"C:\\ProgramData\\Start Menu\\Programs\\TW Group", nullptr, "TW Group"},
    // Other recorded folders: the installation folder, a folder below the
    // group without the sub-folder, the Programs folder itself.
    {"C:\\Program Files\\Dravelstone\\Tarnwick", "Tools", nullptr},
    {"C:\\ProgramData\\Start Menu\\Programs\\TW Group", "Tools", nullptr},
    {"C:\\ProgramData\\Start Menu\\Programs\\Tools", "Tools", nullptr},
    {"C:\\ProgramData\\Start Menu\\Programs", "", nullptr},
    {"C:\\ProgramData\\Start Menu\\Programs\\", "", nullptr},
    // A longer folder that only begins like the Programs folder.
    {"C:\\ProgramData\\Start Menu\\ProgramsX\\TW Group\\Tools", "Tools", nullptr},
    // A group is one folder name, never a path.
    {"C:\\ProgramData\\Start Menu\\Programs\\A\\B\\Tools", "Tools", nullptr},
    {"C:\\ProgramData\\Start Menu\\Programs\\TW GroupTools", "Tools", nullptr},
};

TEST(GroupOfShortcutFolder, TableOfRecordedFolders)
{
    for (const GroupCase& c : kGroupCases) {
        char group[64];
        // Filling the buffer first shows that the group is set to an empty string even when no
        // group is found.
        strcpy(group, "unchanged");
        int found = GroupOfShortcutFolder(c.folder, kPrograms, c.subFolder, group, sizeof group);
        EXPECT_EQ(c.expected != nullptr, found == 1) << c.folder;
        EXPECT_STREQ(c.expected ? c.expected : "", group) << c.folder;
    }
}

TEST(GroupOfShortcutFolder, AGroupThatDoesNotFitIsNoGroup)
{
    char group[8];
    // An 8-byte buffer: "Group890" needs nine bytes with its zero and is refused whole, while
    // "Group89" fits exactly.
    EXPECT_EQ(0, GroupOfShortcutFolder("P\\Group890\\Tools", "P", "Tools", group, sizeof group));
    EXPECT_STREQ("", group);
    EXPECT_EQ(1, GroupOfShortcutFolder("P\\Group89\\Tools", "P", "Tools", group, sizeof group));
    EXPECT_STREQ("Group89", group);
}

TEST(ContentDigest, KnownValuesAndPiecewiseEqualsWhole)
{
    char text[17];
    // The start value alone formats as 16 lowercase hex digits, and text[17] holds them with the
    // zero.
    FormatContentDigest(CONTENT_DIGEST_START, text);
    EXPECT_STREQ("cbf29ce484222325", text);
    FormatContentDigest(ContinueContentDigest(CONTENT_DIGEST_START, "a", 1), text);
    EXPECT_STREQ("af63dc4c8601ec8c", text);
    const char whole[] = "[Mail]\r\nSubject=Scan\r\n";
    uint64_t once = ContinueContentDigest(CONTENT_DIGEST_START, whole, strlen(whole));
    // Feeding the first 5 bytes and then the rest gives the same digest as feeding everything at
    // once, so a digest can be continued across several reads.
    uint64_t pieces = ContinueContentDigest(ContinueContentDigest(CONTENT_DIGEST_START, whole, 5), whole + 5,
                                            strlen(whole) - 5);
    EXPECT_EQ(once, pieces);
    // One changed byte changes the digest.
    char edited[sizeof whole];
    memcpy(edited, whole, sizeof whole);
    // Index 10 is the 'b' of "Subject".
    edited[10] = 'X';
    EXPECT_NE(once, ContinueContentDigest(CONTENT_DIGEST_START, edited, strlen(edited)));
}

}  // namespace
