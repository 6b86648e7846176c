/*
 * Tests DeleteLeftoverRecipientFiles on real files in a temp folder named after this process. Make
 * creates each file hidden and records its path, so TearDown can reset attributes, delete the
 * files and remove the folder. EndedProcessId starts cmd.exe, waits for it to exit and drops its
 * handles, yielding an id with no running process. The main test checks which files go and which
 * stay.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "control/run_files.h"
#include "control/run_files_win32.h"

namespace {

class LeftoverFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        snprintf(folder, sizeof folder, "%sleftover_test_%lu", temp, GetCurrentProcessId());
        CreateDirectoryA(folder, nullptr);
    }
    void TearDown() override
    {
        for (const std::string& path : made) {
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
        RemoveDirectoryA(folder);
    }
    std::string Make(const char* name)
    {
        std::string path = std::string(folder) + "\\" + name;
        // Made hidden, so the leftover search must still find and delete hidden files.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
        DWORD written = 0;
        WriteFile(file, "a@b,", 4, &written, nullptr);
        CloseHandle(file);
        made.push_back(path);
        return path;
    }
    std::string MakeRecipientFile(RecipientFileKind kind, uint32_t pid)
    {
        char path[MAX_PATH];
        // The counter is 0x2a; Make gets only the part of the name after the folder and its
        // backslash.
        FormatRecipientFilePath(path, sizeof path, folder, kind, 0x2a, pid);
        return Make(path + strlen(folder) + 1);
    }
    static bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    char folder[MAX_PATH];
    std::vector<std::string> made;
};

// The id of a process that has ended.
uint32_t EndedProcessId()
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    char command[] = "cmd.exe /c exit 0";
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return 0;
    // The wait is bounded at 30 s; the id is read only after the process has ended.
    WaitForSingleObject(process.hProcess, 30000);
    uint32_t id = process.dwProcessId;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);   // the id is free once no handle holds the process
    return id;
}

}  // namespace

TEST_F(LeftoverFiles, FilesOfEndedRunsGoOthersStay)
{
    uint32_t ended = EndedProcessId();
    ASSERT_NE(0u, ended);
    ASSERT_FALSE(ProcessIsRunning(ended));
    uint32_t running = GetCurrentProcessId();     // some other run still going
    ASSERT_TRUE(ProcessIsRunning(running));

    std::string gone[] = {MakeRecipientFile(DEST_ADDR_SET1, ended), MakeRecipientFile(DEST_NAME_SET1, ended),
                          MakeRecipientFile(DEST_ADDR_SET2, ended), MakeRecipientFile(DEST_NAME_SET2, ended),
                          MakeRecipientFile(DEST_ADDR_SET1, 4242)};  // the starting run's own id: an earlier process
    std::string kept[] = {MakeRecipientFile(DEST_ADDR_SET1, running), MakeRecipientFile(DEST_NAME_SET2, running),
                          Make("TOLVEX_DESTADDR_INFO1_2a.tmp"), Make("TOLVEX_DESTADDR_INFO1_2a_zzzzzzzz.tmp"),
                          Make("other.tmp")};

    // Five files go: the four of the ended process and the one carrying the starting run's own id.
    // Files of a running process, a name without a process id, a non-hex id and an unrelated name
    // all stay.
    EXPECT_EQ(5, DeleteLeftoverRecipientFiles(folder, 4242));
    for (const std::string& path : gone) EXPECT_FALSE(Exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(Exists(path)) << path;
}

TEST_F(LeftoverFiles, NoFolderNoSearch)
{
    // An empty or null folder is not searched and deletes nothing.
    EXPECT_EQ(0, DeleteLeftoverRecipientFiles("", 1));
    EXPECT_EQ(0, DeleteLeftoverRecipientFiles(nullptr, 1));
}
