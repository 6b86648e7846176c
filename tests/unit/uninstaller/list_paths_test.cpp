// What the uninstaller accepts from the uninstall list, and the order in
// which it walks folder chains, as characters of the ANSI code page.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/list_paths.h"

namespace {

// "\x95\x5C" is a Shift_JIS character whose second byte is a backslash.
const char kSjisFolder[] = "C:\\A\\\x95\x5C\\B";

TEST(ListPaths, OnlyFullLocalPathsAreAccepted)
{
    struct {
        const char* path;
        ListPathCheck check;
    } cases[] = {
        {"C:\\Program Files\\Dravelstone\\Tarnwick", LIST_PATH_OK},
        {"c:/temp/x.txt", LIST_PATH_OK},
        {"C:\\A\\", LIST_PATH_OK},
        {"C:\\A\\..b\\c.d", LIST_PATH_OK},
        {"", LIST_PATH_EMPTY},
        {"\\\\server\\share\\folder", LIST_PATH_NETWORK},
        {"//server/share", LIST_PATH_NETWORK},
        {"\\\\?\\C:\\Windows", LIST_PATH_NETWORK},
        {"\\\\.\\PhysicalDrive0", LIST_PATH_NETWORK},
        {"Tarnwick\\log", LIST_PATH_RELATIVE},
        {"\\Windows", LIST_PATH_RELATIVE},
        {"C:Windows", LIST_PATH_RELATIVE},
        {"1:\\x", LIST_PATH_RELATIVE},
        {"C:", LIST_PATH_RELATIVE},
        {"C:\\", LIST_PATH_DRIVE_ROOT},
        {"D:\\\\\\", LIST_PATH_DRIVE_ROOT},
        {"C:/", LIST_PATH_DRIVE_ROOT},
        {"C:\\Program Files\\X\\..", LIST_PATH_DOT_COMPONENT},
        {"C:\\Program Files\\..\\Windows\\x", LIST_PATH_DOT_COMPONENT},
        {"C:\\A\\.\\B", LIST_PATH_DOT_COMPONENT},
        {"C:\\A\\...", LIST_PATH_DOT_COMPONENT},
        {"C:\\A\\. .", LIST_PATH_DOT_COMPONENT},
        {"C:\\A/../B", LIST_PATH_DOT_COMPONENT},
        {"C:\\Windows::$INDEX_ALLOCATION", LIST_PATH_COLON},
        {"C:\\A\\file.txt:stream", LIST_PATH_COLON},
    };
    LeadByteTable table = MakeSingleByteTable();
    for (const auto& c : cases)
        EXPECT_EQ(c.check, CheckListPath(c.path, table)) << c.path;
    EXPECT_EQ(LIST_PATH_EMPTY, CheckListPath(nullptr, table));
    EXPECT_EQ(LIST_PATH_OK, CheckListPath(("C:\\" + std::string(256, 'a')).c_str(), table));
    EXPECT_EQ(LIST_PATH_TOO_LONG, CheckListPath(("C:\\" + std::string(257, 'a')).c_str(), table));
    EXPECT_STREQ("a network or device path", ListPathCheckText(LIST_PATH_NETWORK));
}

TEST(ListPaths, SecondBytesAreNoSeparators)
{
    LeadByteTable table = MakeShiftJisTable();
    EXPECT_EQ(LIST_PATH_OK, CheckListPath(kSjisFolder, table));
    // A lead byte before "\\" or ":" hides them: one character, no colon.
    EXPECT_EQ(LIST_PATH_OK, CheckListPath("C:\\\x95:x", table));
    EXPECT_EQ(LIST_PATH_COLON, CheckListPath("C:\\\x95:x", MakeSingleByteTable()));
    // Dots in a double-byte name are not a dot component.
    EXPECT_EQ(LIST_PATH_OK, CheckListPath("C:\\\x81.", table));
}

TEST(ListPaths, FolderChainOfAnInstallationFolder)
{
    std::vector<std::string> folders;
    LeadByteTable table = MakeSingleByteTable();
    AppendFolderChain("C:\\A\\B", table, &folders);
    EXPECT_EQ((std::vector<std::string>{"C:\\A", "C:\\A\\B"}), folders);
    // Doubled and trailing backslashes count as one; listed folders are not added again.
    AppendFolderChain("C:\\\\A\\\\B\\C\\", table, &folders);
    EXPECT_EQ((std::vector<std::string>{"C:\\A", "C:\\A\\B", "C:\\A\\B\\C"}), folders);
    folders.clear();
    AppendFolderChain("C:", table, &folders);
    AppendFolderChain("", table, &folders);
    EXPECT_TRUE(folders.empty());

    AppendFolderChain(kSjisFolder, MakeShiftJisTable(), &folders);
    EXPECT_EQ((std::vector<std::string>{"C:\\A", "C:\\A\\\x95\x5C", kSjisFolder}), folders);
}

// Records every attempt; folders named in `full` are not empty and stay.
struct Recorder {
    std::vector<std::string> attempts;
    std::vector<std::string> full;
    std::vector<std::string> removed;
};

bool Record(const std::string& folder, void* context)
{
    Recorder* recorder = static_cast<Recorder*>(context);
    recorder->attempts.push_back(folder);
    for (const std::string& f : recorder->full)
        if (f == folder) return false;
    recorder->removed.push_back(folder);
    return true;
}

TEST(ListPaths, ParentWalkGoesUpToButNotIncludingTheDrive)
{
    Recorder recorder;
    recorder.full = {"C:\\Program Files"};
    RemoveFolderChainUp("C:\\Program Files\\Dravelstone\\Tarnwick", MakeSingleByteTable(), Record,
                        &recorder);
    EXPECT_EQ((std::vector<std::string>{"C:\\Program Files\\Dravelstone\\Tarnwick",
                                        "C:\\Program Files\\Dravelstone", "C:\\Program Files"}),
              recorder.attempts);
    EXPECT_EQ(2u, recorder.removed.size());

    // A trailing backslash tries the folder itself twice, never the bare drive.
    Recorder trailing;
    RemoveFolderChainUp("C:\\A\\", MakeSingleByteTable(), Record, &trailing);
    EXPECT_EQ((std::vector<std::string>{"C:\\A\\", "C:\\A"}), trailing.attempts);

    Recorder single;
    RemoveFolderChainUp("Tarnwick", MakeSingleByteTable(), Record, &single);
    EXPECT_EQ((std::vector<std::string>{"Tarnwick"}), single.attempts);
}

TEST(ListPaths, ParentWalkKeepsDoubleByteNamesWhole)
{
    Recorder recorder;
    RemoveFolderChainUp(kSjisFolder, MakeShiftJisTable(), Record, &recorder);
    EXPECT_EQ((std::vector<std::string>{kSjisFolder, "C:\\A\\\x95\x5C", "C:\\A"}),
              recorder.attempts);
    // Read byte by byte the same path would cut the character in two.
    Recorder bytes;
    RemoveFolderChainUp(kSjisFolder, MakeSingleByteTable(), Record, &bytes);
    EXPECT_EQ(4u, bytes.attempts.size());
    EXPECT_EQ("C:\\A\\\x95", bytes.attempts[2]);
}

TEST(ListPaths, SectionAndKeyNames)
{
    EXPECT_EQ("Paths_Deliv", FolderListSection("Files_Deliv"));
    EXPECT_EQ("Paths_DLL", FolderListSection("Files_DLL"));
    EXPECT_EQ("Paths_Common", FolderListSection("Files_Common"));
    EXPECT_EQ("PathS", FolderListSection("FILES"));
    EXPECT_EQ("Path", FolderListSection("ab"));
    EXPECT_EQ("FILE00", NumberedKey("FILE", 0));
    EXPECT_EQ("REGPATH07", NumberedKey("REGPATH", 7));
    EXPECT_EQ("Folder100", NumberedKey("Folder", 100));
}

}  // namespace
