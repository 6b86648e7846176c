// CreateShortcuts in the test prefix, where no Program Manager service
// answers (the display driver is the null one): setup starts Program Manager,
// gets no conversation, ends it again, and the shortcut files come from the
// shell link interface alone. Every file is read back through that interface.
// SendProgmanCommands against a service of the test's own.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "engine/script_win32.h"
#include "engine/shortcuts_win32.h"
#include "scratch_win32.h"

namespace {

// The same group name is placed under both the user's and the common Programs folder. The fixture
// removes both before and after each test.
const char kGroup[] = "Tarnwick Shortcut Test";

// The allUsers flag chooses between the user name and the common name passed to GetShellFolder.
std::string ShellFolder(const char* user, const char* common, int allUsers)
{
    char folder[MAX_PATH];
    GetShellFolder(user, common, allUsers, folder, sizeof folder);
    return folder;
}

// read is true only when the link file loaded. Otherwise the three texts stay empty.
struct Link {
    bool read = false;
    std::string target, arguments, workingDir;
};

// IPersistFile::Load takes a wide path, so the ANSI path is converted first. The && chain stops at
// the first failing step, and only the interfaces actually obtained are released. This needs COM
// initialised, which the fixture's SetUp does. SLGP_RAWPATH returns the stored target without
// expanding environment variables.
Link ReadLink(const std::string& path)
{
    Link link;
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    IShellLinkA* shellLink = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   (void**)&shellLink)) &&
        SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void**)&file)) &&
        SUCCEEDED(file->Load(wide, STGM_READ))) {
        char text[1024];
        shellLink->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
        link.target = text;
        shellLink->GetArguments(text, sizeof text);
        link.arguments = text;
        shellLink->GetWorkingDirectory(text, sizeof text);
        link.workingDir = text;
        link.read = true;
    }
    if (file) file->Release();
    if (shellLink) shellLink->Release();
    return link;
}

// Walks a process snapshot and compares executable names without regard to case. The tests use it
// to check that no progman.exe is left running.
int CountProcesses(const char* exeName)
{
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, exeName) == 0) ++count;
    CloseHandle(snapshot);
    return count;
}

// Each test gets a scratch folder with a Dest folder holding a file mailer.exe whose contents are
// "MZ". The request is zeroed and then given the setup folder, the script path and Dest. The group
// paths are computed for both users.
struct ShortcutsFixture : ::testing::Test {
    ScratchFolder folder{"shortcuts"};
    InstallRequest request;
    std::string destination;
    std::string userGroup, commonGroup;

    void SetUp() override
    {
        CoInitialize(nullptr);
        ZeroMemory(&request, sizeof request);
        destination = folder.File("Dest");
        CreateDirectoryA(destination.c_str(), nullptr);
        WriteFileBytes(destination + "\\mailer.exe", "MZ");
        lstrcpyA(request.setupDir, folder.path.c_str());
        lstrcpyA(request.scriptPath, folder.File("copy_ns.ini").c_str());
        lstrcpyA(request.destinationDir, destination.c_str());
        userGroup = ShellFolder("Programs", "Common Programs", 0) + "\\" + kGroup;
        commonGroup = ShellFolder("Programs", "Common Programs", 1) + "\\" + kGroup;
        // If both Programs folders were the same, the tests could not tell which one
        // CreateShortcuts chose.
        ASSERT_NE(userGroup, commonGroup);
        // Clearing first keeps files from an earlier run out of the exact file counts.
        RemoveTree(userGroup);
        RemoveTree(commonGroup);
    }
    void TearDown() override
    {
        RemoveTree(userGroup);
        RemoveDirectoryA(userGroup.c_str());
        RemoveTree(commonGroup);
        RemoveDirectoryA(commonGroup.c_str());
        CoUninitialize();
    }
    // Writes the script to scriptPath, where CreateShortcuts reads it. The ASSERT inside this void
    // helper ends only the helper, not the test.
    void Script(const std::string& text) { ASSERT_TRUE(WriteFileBytes(request.scriptPath, text)); }
};

TEST_F(ShortcutsFixture, ProgramGroupOfAllUsersWithTargetsArgumentsAndFolders)
{
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    // 000 is accepted. 001 has 250+1+10 = 261 bytes, over 255. 002 expands a folder macro. 003 has
    // no plain title. 004 gives arguments as the fourth field. 005 has no program. Icon006 is
    // missing, so 007 is never read, which leaves three shortcuts.
    Script("[ShortCut_Deliv]\r\n"
           "Icon000=Tarnwick Mailer;mailer.exe\r\n"
           "Icon001=" + std::string(250, 'L') + ";mailer.exe\r\n"   // longer than 255: no shortcut
           "Icon002=Notes;notepad.exe;@WINDOWSDIR\r\n"
           "Icon003=..\\..\\Escaped;mailer.exe\r\n"                 // no plain title: no shortcut
           "Icon004=Check Job;mailer.exe;" + destination + ";-D job.dat\r\n"   // arguments need the folder field
           "Icon005=Title only\r\n"
           "Icon007=After the gap;mailer.exe\r\n");
    request.allUsers = 1;
    DWORD start = GetTickCount();
    // The result is 1 even though several entries gave no shortcut.
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Deliv", kGroup));
    DWORD took = GetTickCount() - start;
    // Starting Program Manager, failing to get a conversation and ending it again must finish
    // within 20 seconds.
    EXPECT_LT(took, 20000u);

    Link mailer = ReadLink(commonGroup + "\\Tarnwick Mailer.lnk");
    ASSERT_TRUE(mailer.read);
    // A program with no folder field is looked for in destinationDir, which also becomes the
    // working folder.
    EXPECT_EQ(destination + "\\mailer.exe", mailer.target);
    EXPECT_EQ("", mailer.arguments);
    EXPECT_EQ(destination, mailer.workingDir);
    Link notes = ReadLink(commonGroup + "\\Notes.lnk");
    ASSERT_TRUE(notes.read);
    // The folder field after @WINDOWSDIR is expanded gives both the target's folder and the
    // working folder.
    EXPECT_EQ(std::string(windows) + "\\notepad.exe", notes.target);
    EXPECT_EQ(windows, notes.workingDir);
    Link check = ReadLink(commonGroup + "\\Check Job.lnk");
    ASSERT_TRUE(check.read);
    EXPECT_EQ(destination + "\\mailer.exe", check.target);
    EXPECT_EQ("-D job.dat", check.arguments);
    EXPECT_EQ(destination, check.workingDir);

    // Nothing else: not the refused entries, nothing after the gap, nothing
    // in the user's own menu, no Program Manager left running.
    int files = 0;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((commonGroup + "\\*").c_str(), &found);
    // Only files are counted, so the "." and ".." entries do not affect the total of three.
    for (BOOL more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileA(find, &found))
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    EXPECT_EQ(3, files);
    EXPECT_FALSE(FileExists(ShellFolder("Programs", "Common Programs", 1) + "\\Escaped.lnk"));
    EXPECT_FALSE(IsFolder(userGroup));
    EXPECT_EQ(0, CountProcesses("progman.exe"));
}

TEST_F(ShortcutsFixture, SubFolderOfTheUsersGroupAndNothingDirectlyInTheGroup)
{
    // SubFolder in ShortCut_File places every shortcut of the section under group\\Tools. allUsers
    // 0 selects the user's group, and the common group must not appear at all.
    Script("[ShortCut_File]\r\nSubFolder=Tools\r\n"
           "[ShortCut_Common]\r\nIcon000=Mailer;mailer.exe;" + destination + ";-E 1\r\n"
           "Icon001=Notes;mailer.exe\r\n");
    request.allUsers = 0;
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Common", kGroup));
    Link mailer = ReadLink(userGroup + "\\Tools\\Mailer.lnk");
    ASSERT_TRUE(mailer.read);
    EXPECT_EQ(destination + "\\mailer.exe", mailer.target);
    EXPECT_EQ("-E 1", mailer.arguments);
    EXPECT_TRUE(ReadLink(userGroup + "\\Tools\\Notes.lnk").read);
    EXPECT_FALSE(FileExists(userGroup + "\\Mailer.lnk"));
    EXPECT_FALSE(FileExists(userGroup + "\\Notes.lnk"));
    EXPECT_FALSE(IsFolder(commonGroup));
}

TEST_F(ShortcutsFixture, ShortcutFilesThatWereThereBeforeAreNeitherDeletedNorReplaced)
{
    Script("[ShortCut_File]\r\nSubFolder=Tools\r\n"
           "[ShortCut_Common]\r\nIcon000=Mailer;mailer.exe\r\nIcon001=Notes;mailer.exe\r\n");
    // The user's own files in the group picked: one of a shortcut's title
    // directly in the group, one at the path of the other shortcut.
    CreateDirectoryA(userGroup.c_str(), nullptr);
    CreateDirectoryA((userGroup + "\\Tools").c_str(), nullptr);
    WriteFileBytes(userGroup + "\\Mailer.lnk", "the user's");
    WriteFileBytes(userGroup + "\\Tools\\Notes.lnk", "the user's too");
    request.allUsers = 0;
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Common", kGroup));
    EXPECT_EQ("the user's", ReadFileBytes(userGroup + "\\Mailer.lnk"));
    EXPECT_EQ("the user's too", ReadFileBytes(userGroup + "\\Tools\\Notes.lnk"));
    // The existing Mailer.lnk is in the group itself, not in Tools, so the new Mailer shortcut is
    // still created there. The existing Tools\\Notes.lnk keeps its bytes.
    EXPECT_TRUE(ReadLink(userGroup + "\\Tools\\Mailer.lnk").read);
}

TEST_F(ShortcutsFixture, StartupShortcutsGoToTheStartupFolderNotTheSubFolder)
{
    Script("[ShortCut_File]\r\nSubFolder=Tools\r\n"
           "[StartUp_Deliv]\r\nIcon000=Tarnwick Test Start;mailer.exe;" + destination + ";-D start\r\n");
    // Runs with both flag values. The startup folder's last path part is passed as the group name,
    // and the shortcut must land directly in that folder: SubFolder is not applied and the other
    // user's folder is untouched. It is deleted after each round because TearDown clears only the
    // group folders.
    for (int allUsers = 0; allUsers < 2; ++allUsers) {
        std::string startup = ShellFolder("Startup", "Common Startup", allUsers);
        std::string other = ShellFolder("Startup", "Common Startup", !allUsers);
        std::string name = startup.substr(startup.rfind('\\') + 1);
        request.allUsers = allUsers;
        EXPECT_EQ(1, CreateShortcuts(request, "StartUp_Deliv", name.c_str()));
        Link link = ReadLink(startup + "\\Tarnwick Test Start.lnk");
        EXPECT_TRUE(link.read) << startup;
        EXPECT_EQ("-D start", link.arguments);
        EXPECT_FALSE(FileExists(other + "\\Tarnwick Test Start.lnk")) << other;
        EXPECT_FALSE(FileExists(startup + "\\Tools\\Tarnwick Test Start.lnk"));
        DeleteFileA((startup + "\\Tarnwick Test Start.lnk").c_str());
    }
}

TEST_F(ShortcutsFixture, PathsThatDoNotFitGiveNoShortcut)
{
    // The program's path would exceed 259 characters; the title's file path too.
    std::string deep = destination + "\\" + std::string(200, 'd');
    ASSERT_LT(deep.size(), 259u);
    lstrcpyA(request.destinationDir, deep.c_str());
    // The entry is 240+1+5+1+3 = 250 bytes and parses. The link path, group folder + "\\" + 240 +
    // ".lnk", is at least 22+1+240+4 bytes before the Programs folder is even counted, so it
    // cannot fit in 259.
    std::string title(240, 't');
    Script("[ShortCut_Deliv]\r\nIcon000=Deep;" + std::string(60, 'p') + ".exe\r\n"
           "Icon001=" + title + ";a.exe;C:\\\r\n"
           "Icon002=Fits;a.exe;C:\\\r\n");
    request.allUsers = 1;
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Deliv", kGroup));
    EXPECT_FALSE(FileExists(commonGroup + "\\Deep.lnk"));
    EXPECT_TRUE(ReadLink(commonGroup + "\\Fits.lnk").read);
    WIN32_FIND_DATAA found;
    // FindFirstFileA matches without regard to case, so any file starting with t or T would show
    // that the long title was cut short and created.
    HANDLE find = FindFirstFileA((commonGroup + "\\t*").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, find) << found.cFileName;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(ShortcutsFixture, OverLongSubFolderCountsAsNone)
{
    // Refused whole, not cut into some other folder: the shortcuts stay in the group.
    Script("[ShortCut_File]\r\nSubFolder=" + std::string(300, 's') + "\r\n"
           "[ShortCut_Deliv]\r\nIcon000=Mailer;mailer.exe\r\n");
    request.allUsers = 1;
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Deliv", kGroup));
    EXPECT_TRUE(ReadLink(commonGroup + "\\Mailer.lnk").read);
}

TEST_F(ShortcutsFixture, EmptySectionAndMissingScriptCreateNothing)
{
    Script("[ShortCut_Deliv]\r\n");
    request.allUsers = 1;
    // An empty section, an unused section and a missing script all return 1 and create no folder.
    // Program Manager is not left running.
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Deliv", kGroup));
    EXPECT_EQ(1, CreateShortcuts(request, "StartUp_Common", "Startup"));
    DeleteFileA(request.scriptPath);
    EXPECT_EQ(1, CreateShortcuts(request, "ShortCut_Deliv", kGroup));
    EXPECT_FALSE(IsFolder(userGroup));
    EXPECT_EQ(0, CountProcesses("progman.exe"));
}

// A Program Manager service of the test's own, on a thread of its own: it
// records every command and refuses the transactions whose numbers (from 1)
// are listed.
struct TestProgman {
    // received holds each execute command in order. refused holds the transaction numbers, counted
    // from 1, that are answered as not processed.
    std::vector<std::string> received;
    std::vector<int> refused;
    DWORD instance = 0;
    DWORD threadId = 0;
    HANDLE thread = nullptr;
    HANDLE ready = nullptr;
};
// The DDEML callback takes no context argument, so the running server is reached through this
// pointer. It is set before the thread starts and cleared after the thread ends.
TestProgman* g_progman = nullptr;

HDDEDATA CALLBACK TestProgmanCallback(UINT type, UINT, HCONV, HSZ topic, HSZ service, HDDEDATA data, ULONG_PTR,
                                      ULONG_PTR)
{
    // Connections are accepted only for service and topic PROGMAN, compared without regard to
    // case.
    if (type == XTYP_CONNECT) {
        char name[64];
        DdeQueryStringA(g_progman->instance, service, name, sizeof name, CP_WINANSI);
        bool progman = lstrcmpiA(name, "PROGMAN") == 0;
        DdeQueryStringA(g_progman->instance, topic, name, sizeof name, CP_WINANSI);
        return (HDDEDATA)(UINT_PTR)(progman && lstrcmpiA(name, "PROGMAN") == 0);
    }
    if (type == XTYP_EXECUTE) {
        char command[1024] = "";
        // At most 1023 bytes are copied, and size counts the bytes the client sent, including its
        // terminating zero. That is why the expected texts below end in '\0'.
        DWORD size = DdeGetData(data, (LPBYTE)command, sizeof command - 1, 0);
        g_progman->received.push_back(std::string(command, size));
        int number = (int)g_progman->received.size();
        for (int n : g_progman->refused)
            if (n == number) return (HDDEDATA)DDE_FNOTPROCESSED;
        return (HDDEDATA)DDE_FACK;
    }
    return nullptr;
}

DWORD WINAPI TestProgmanThread(void*)
{
    // DDEML callbacks run on the thread that initialised the instance and pumps messages, so all
    // DDE work stays on this thread. It registers PROGMAN, signals ready, and after WM_QUIT ends
    // the loop it unregisters and uninitialises.
    DdeInitializeA(&g_progman->instance, TestProgmanCallback, APPCLASS_STANDARD, 0);
    HSZ name = DdeCreateStringHandleA(g_progman->instance, "PROGMAN", CP_WINANSI);
    DdeNameService(g_progman->instance, name, nullptr, DNS_REGISTER);
    SetEvent(g_progman->ready);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    DdeNameService(g_progman->instance, name, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(g_progman->instance, name);
    DdeUninitialize(g_progman->instance);
    return 0;
}

// The constructor waits up to 10 seconds for the server to register. The destructor posts WM_QUIT
// to the server thread and waits for it, so each scope runs its own server.
struct TestProgmanRunning {
    TestProgman server;
    explicit TestProgmanRunning(std::vector<int> refused)
    {
        server.refused = refused;
        g_progman = &server;
        // A manual-reset event, initially unset.
        server.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        server.thread = CreateThread(nullptr, 0, TestProgmanThread, nullptr, 0, &server.threadId);
        WaitForSingleObject(server.ready, 10000);
    }
    ~TestProgmanRunning()
    {
        PostThreadMessageA(server.threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(server.thread, 10000);
        CloseHandle(server.thread);
        CloseHandle(server.ready);
        g_progman = nullptr;
    }
};

TEST(SendProgmanCommands, TheCommandsAsTheServiceReceivesThem)
{
    ShortcutItem items[2];
    // Zeroing leaves the first item's arguments empty.
    ZeroMemory(items, sizeof items);
    lstrcpyA(items[0].title, "Mailer");
    lstrcpyA(items[0].programPath, "C:\\P\\mailer.exe");
    lstrcpyA(items[1].title, "Check");
    lstrcpyA(items[1].programPath, "C:\\P\\mailer.exe");
    lstrcpyA(items[1].arguments, "-D job.dat");
    ShortcutList list = {"Tarnwick", 2, items};
    // Each command arrives as one text with its terminating zero.
    const std::string group = std::string("[CreateGroup(\"Tarnwick\",1)][ShowGroup(\"Tarnwick\",1)]") + '\0';
    const std::string first = std::string("[AddItem(\"C:\\P\\mailer.exe\" ,\"Mailer\")]") + '\0';
    const std::string second = std::string("[AddItem(\"C:\\P\\mailer.exe\" -D job.dat,\"Check\")]") + '\0';
    {
        // 1 takes the group. 2 and 3 refuse the first item and 4 takes it. 5 and 6 refuse the
        // second and 7 takes it. Four failures still complete, and no close command follows.
        TestProgmanRunning progman({2, 3, 5, 6});   // four refusals: still done
        EXPECT_EQ(1, SendProgmanCommands(list, 1));
        std::vector<std::string> expected = {group, first, first, first, second, second, second};
        EXPECT_EQ(expected, progman.server.received);
    }
    {
        // The group is taken at 1, then 2 to 6 refuse the first item. The fifth failure ends the
        // conversation after six transactions.
        TestProgmanRunning progman({2, 3, 4, 5, 6});   // the fifth ends the conversation
        EXPECT_EQ(0, SendProgmanCommands(list, 1));
        EXPECT_EQ(6u, progman.server.received.size());
    }
    // A service answered: Program Manager was not started.
    EXPECT_EQ(0, CountProcesses("progman.exe"));
}

}  // namespace
