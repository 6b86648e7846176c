// The setup script's Windows side: numbered key lists read through the
// profile functions, entry counts, macro expansion with the system's folders,
// folder chains and the operating-system code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/script_win32.h"
#include "scratch_win32.h"

namespace {

// Gives the text the tests expect in place of @SYSTEMDIR, copied into a std::string up to the
// terminating zero that GetSystemDirectoryA writes into the MAX_PATH buffer.
std::string SystemDir()
{
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, sizeof folder);
    return folder;
}

// Gives the text the tests expect in place of @WINDOWSDIR, read the same way as SystemDir.
std::string WindowsDir()
{
    char folder[MAX_PATH];
    GetWindowsDirectoryA(folder, sizeof folder);
    return folder;
}

}  // namespace

// Keys come from the printf pattern with a counter from 00, and the search stops at the first key
// that is missing or empty. In Paths_Deliv, PATH01 is absent, so PATH02 is never read and "C:\\C"
// gives -1. In Files_Deliv, FILE01 is empty, so FILE02 is not reached. A match must equal the
// whole value, case included. The result is the counter of the matching key or -1.
TEST(FindListedValue, StopsAtTheFirstGapAndComparesExactly)
{
    ScratchFolder scratch("find_listed");
    std::string ini = scratch.File("list.ini");
    ASSERT_TRUE(WriteFileBytes(ini, "[Paths_Deliv]\r\nPATH00=C:\\A\r\nPATH02=C:\\C\r\n"
                                    "[Files_Deliv]\r\nFILE00=C:\\A\\x\r\nFILE01=\r\nFILE02=C:\\A\\z\r\n"
                                    "[Long]\r\nPATH00=" + std::string(250, 'p') + "1\r\nPATH01=" +
                                    std::string(250, 'p') + "2\r\n"));
    EXPECT_EQ(FindListedValue("C:\\A", ini.c_str(), "Paths_Deliv", "PATH%02d"), 0);
    EXPECT_EQ(FindListedValue("C:\\C", ini.c_str(), "Paths_Deliv", "PATH%02d"), -1) << "01 is missing";
    EXPECT_EQ(FindListedValue("c:\\a", ini.c_str(), "Paths_Deliv", "PATH%02d"), -1) << "case-sensitive";
    EXPECT_EQ(FindListedValue("C:\\A\\z", ini.c_str(), "Files_Deliv", "FILE%02d"), -1) << "01 is empty";
    EXPECT_EQ(FindListedValue("C:\\A", ini.c_str(), "Missing", "PATH%02d"), -1);
    // Long paths are told apart by their whole text, not their first 255 bytes.
    std::string second = std::string(250, 'p') + "2";
    // Both values in Long are 251 bytes and share their first 250. Only the whole text "ppp…2"
    // selects PATH01, and the 250-byte prefix matches neither value.
    EXPECT_EQ(FindListedValue(second.c_str(), ini.c_str(), "Long", "PATH%02d"), 1);
    EXPECT_EQ(FindListedValue(std::string(250, 'p').c_str(), ini.c_str(), "Long", "PATH%02d"), -1);
}

// A SectionFiles value other than zero is taken as the count even when more entries exist:
// Declared gives 3 of its 5. Zero counts file%03d keys until the first gap or empty value: Counted
// gives 5, Gap stops after file000 and gives 1, Empty gives 0. A missing section also gives 0.
TEST(CountFileEntries, SectionFilesWinsOverTheEntriesPresent)
{
    ScratchFolder scratch("count_entries");
    std::string ini = scratch.File("copy_ns.ini");
    std::string five = "file000=a\r\nfile001=b\r\nfile002=c\r\nfile003=d\r\nfile004=e\r\n";
    ASSERT_TRUE(WriteFileBytes(ini, "[Counted]\r\nSectionFiles=0\r\n" + five + "[Declared]\r\nSectionFiles=3\r\n" +
                                        five + "[Gap]\r\nfile000=a\r\nfile002=c\r\n[Empty]\r\nfile000=\r\n"));
    EXPECT_EQ(CountFileEntries(ini.c_str(), "Counted"), 5);
    EXPECT_EQ(CountFileEntries(ini.c_str(), "Declared"), 3);
    EXPECT_EQ(CountFileEntries(ini.c_str(), "Gap"), 1);
    EXPECT_EQ(CountFileEntries(ini.c_str(), "Empty"), 0);
    EXPECT_EQ(CountFileEntries(ini.c_str(), "Missing"), 0);
}

TEST(ExpandPathMacros, UsesTheSystemFoldersAndTheLanguageFolderName)
{
    const char* language = "jpn";
    char expanded[260];
    // A macro may repeat, and two macros may touch with no separator between them. Text outside
    // the macros, such as the ";" here, is kept as it stands.
    EXPECT_GT(ExpandPathMacros("@SYSTEMDIR;@WINDOWSDIR@WINDOWSDIR", language, 1, expanded, sizeof expanded), 0);
    EXPECT_EQ(std::string(expanded), SystemDir() + ";" + WindowsDir() + WindowsDir());
    ExpandPathMacros("\\@LANGDIR", language, 0, expanded, sizeof expanded);
    EXPECT_STREQ(expanded, "\\jpn");

    char startup[260];
    ASSERT_GT(GetShellFolder("Startup", "Common Startup", 1, startup, sizeof startup), 0);
    // The same flag goes to ExpandPathMacros and GetShellFolder, so @STARTUPDIR must expand to the
    // folder that GetShellFolder picks for that flag.
    ExpandPathMacros("@STARTUPDIR\\x", language, 1, expanded, sizeof expanded);
    EXPECT_EQ(std::string(expanded), std::string(startup) + "\\x");

    char documents[260];
    GetShellFolder("Personal", "Common Documents", 0, documents, sizeof documents);
    ExpandPathMacros("@SHL_COMDOC\\Dravelstone", language, 0, expanded, sizeof expanded);
    EXPECT_EQ(std::string(expanded), std::string(documents) + "\\Dravelstone");

    // A result over the caller's buffer or over 259 characters is refused.
    EXPECT_EQ(ExpandPathMacros("@WINDOWSDIR", language, 0, expanded, int(WindowsDir().size())), -1);
    EXPECT_STREQ(expanded, "");
    // This expands to the Windows folder followed by enough x characters to reach exactly 260
    // characters. That is one over the 259 limit, so the call fails even though the 600-byte
    // buffer would hold it.
    std::string text = "@WINDOWSDIR" + std::string(260 - WindowsDir().size(), 'x');
    char large[600];
    EXPECT_EQ(ExpandPathMacros(text.c_str(), language, 0, large, sizeof large), -1);
}

TEST(CreateFolderChain, CreatesEveryFolderAlongThePath)
{
    ScratchFolder scratch("folder_chain");
    std::string deep = scratch.File("a\\b\\c");
    // Every missing folder along the path is created, including a and a\\b. The later calls show
    // that folders already there and a trailing backslash are accepted.
    CreateFolderChain(deep.c_str());
    EXPECT_TRUE(IsFolder(scratch.File("a")));
    EXPECT_TRUE(IsFolder(deep));
    CreateFolderChain(deep.c_str());  // existing folders are fine
    EXPECT_TRUE(IsFolder(deep));
    CreateFolderChain((deep + "\\").c_str());
    EXPECT_TRUE(IsFolder(deep));
}
