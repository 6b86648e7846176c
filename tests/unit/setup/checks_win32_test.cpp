// The pre-install checks without the wizard: the order of the checks, what
// they leave in the setup record, and the rights library loaded from setup's
// own folder only. The messages of the failed checks are covered through the
// wizard by the end-to-end tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/checks_win32.h"
#include "scratch_win32.h"

namespace {

const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kDelivery[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility";
const char kFileUtility[] = "Software\\Dravelstone\\ScannerLibrary\\FileUtility";
const char kOtherFile[] = "Software\\Plainmark\\ScannerLibrary\\FileUtility";
const char kOtherDelivery[] = "Software\\Plainmark\\ScannerLibrary\\DeliveryUtility";
const char kCode1[] = "{A83D6F12-07C5-4B9E-A5D1-C4E8703B2F96}";
const char kCode2[] = "{5E0B7C31-94AD-4F26-B8E3-1A6D02C9F747}";

// Prefixes "Z:" and flips every slash, so "/tmp/a" becomes "Z:\tmp\a".
std::string WindowsPath(const char* unixPath)
{
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Return codes are ignored, so a key that is not there is no error; the tests create no subkeys
// under these keys.
void DeleteKeys()
{
    for (const char* key : {kDelivery, kFileUtility, kOtherFile, kOtherDelivery})
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    for (const char* code : {kCode1, kCode2})
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kUninstall) + code).c_str());
}

// A failed create stops only this helper and fails the test; the stored size counts the
// terminating NUL, and a null name leaves the key empty.
void SetValue(const std::string& key, const char* name, const char* text)
{
    HKEY opened;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &opened, nullptr));
    if (name) RegSetValueExA(opened, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    RegCloseKey(opened);
}

// NO_LIBRARY leaves setup's folder without _Setup.dll; the other two copy one of the two prebuilt
// libraries into it.
enum Library { NO_LIBRARY, LIBRARY_YES, LIBRARY_NO };

// A setup folder with a script, a message.ini and, when asked for, a
// _Setup.dll; the machine's keys as a case sets them.
struct ChecksFixture : ::testing::Test {
    ScratchFolder folder{"checks"};
    InstallRequest request;

    // Keys are deleted first so keys left by an earlier run cannot change a case's result.
    void SetUp() override
    {
        DeleteKeys();
        ZeroMemory(&request, sizeof request);
        // Starts at 1 so the rights tests can see the checks set it back to 0.
        request.allUsers = 1;
        lstrcpyA(request.setupDir, folder.path.c_str());
        lstrcpyA(request.scriptPath, folder.File("copy_ns.ini").c_str());
        lstrcpyA(request.messageIniPath, folder.File("message.ini").c_str());
        // Version 2.0.0 in the script is what the registry versions in the cases below are
        // compared with.
        WriteFileBytes(request.scriptPath, "[Application]\r\nVersion=2.0.0\r\n");
        WriteFileBytes(request.messageIniPath, "[WINDOW]\r\n");
    }
    void TearDown() override { DeleteKeys(); }

    void PlaceLibrary(Library library)
    {
        if (library == NO_LIBRARY) return;
        // The prebuilt libraries are given as Unix paths, hence WindowsPath; FALSE lets CopyFileA
        // replace a _Setup.dll already in the folder.
        const char* source = library == LIBRARY_YES ? SETUP_DLL_YES : SETUP_DLL_NO;
        ASSERT_TRUE(CopyFileA(WindowsPath(source).c_str(), folder.File("_Setup.dll").c_str(), FALSE)) << source;
    }
};

struct CheckCase {
    const char* name;
    const char* key;          // created under HKEY_LOCAL_MACHINE (null: none)
    const char* valueName;    // with this value (null: an empty key)
    const char* value;
    int expected;
};

TEST_F(ChecksFixture, EachCheckInItsOrder)
{
    const std::string code1 = std::string(kUninstall) + kCode1, code2 = std::string(kUninstall) + kCode2;
    // Any key of the other brand or either product code stops the checks even when empty; a
    // delivery key with a Version or a drive InstallPath stops them too, older or newer, because
    // no InstallPath to an existing folder is written; a network path alone or an empty key
    // passes.
    const CheckCase cases[] = {
        {"nothing installed", nullptr, nullptr, nullptr, CHECK_PASSED},
        {"other brand's file utility, empty key", kOtherFile, nullptr, nullptr, CHECK_OTHER_BRAND},
        {"other brand's delivery utility", kOtherDelivery, "Version", "5.0", CHECK_OTHER_BRAND},
        {"first product code", code1.c_str(), nullptr, nullptr, CHECK_OTHER_BRAND},
        {"second product code", code2.c_str(), "DisplayName", "Other", CHECK_OTHER_BRAND},
        {"older delivery utility", kDelivery, "Version", "0.9.0", CHECK_NEWEST_EXISTS},
        {"newer delivery utility", kDelivery, "Version", "9.0.0", CHECK_NEWEST_EXISTS},
        {"delivery utility with only a drive path", kDelivery, "InstallPath", "C:\\Tarnwick", CHECK_NEWEST_EXISTS},
        {"delivery key with a network path only", kDelivery, "InstallPath", "\\\\srv\\share", CHECK_PASSED},
        {"empty delivery key", kDelivery, nullptr, nullptr, CHECK_PASSED},
    };
    for (const CheckCase& c : cases) {
        // Each case starts from no keys, so only its own key decides the result.
        DeleteKeys();
        if (c.key) SetValue(c.key, c.valueName, c.value);
        EXPECT_EQ(c.expected, EvaluatePreInstallChecks(&request)) << c.name;
        // The product version is read from the script whatever check decides the result.
        EXPECT_STREQ("2.0.0", request.productVersion) << c.name;
    }
}

// Only an older version of this product, in a folder that is there, is
// offered its upgrade; the checks then go on.
TEST_F(ChecksFixture, AnOlderInstallationInAFolderThatIsThereMayBeUpgraded)
{
    // "gone" is a subfolder that is never created, so its install path points nowhere.
    const std::string there = folder.path, gone = folder.path + "\\gone";
    struct UpgradeCase {
        const char* version;
        const std::string* installPath;  // null: none written
        int expected;
        const char* installedVersion;
    } cases[] = {
        {"1.5.0", &there, CHECK_PASSED, "1.5.0"},
        {"2.0", &there, CHECK_PASSED, "2.0"},            // 2.0 is older than 2.0.0
        {"2.0.0", &there, CHECK_NEWEST_EXISTS, ""},      // the same version
        {"2.0.1", &there, CHECK_NEWEST_EXISTS, ""},
        {"1.5.0", &gone, CHECK_NEWEST_EXISTS, ""},       // nothing to upgrade in place
        {"1.5.0", nullptr, CHECK_NEWEST_EXISTS, ""},
    };
    for (const UpgradeCase& c : cases) {
        DeleteKeys();
        SetValue(kDelivery, "Version", c.version);
        if (c.installPath) SetValue(kDelivery, "InstallPath", c.installPath->c_str());
        EXPECT_EQ(c.expected, EvaluatePreInstallChecks(&request)) << c.version;
        EXPECT_STREQ(c.installedVersion, request.installedVersion) << c.version;
        // installedDir is expected to be the existing folder only when an installed version is
        // reported, that is only in the two passing cases.
        EXPECT_STREQ(c.installedVersion[0] ? there.c_str() : "", request.installedDir) << c.version;
    }
}

TEST_F(ChecksFixture, FileUtilityVersionDecidesTheCommonFiles)
{
    const struct {
        const char* valueName;
        const char* installed;   // null: no file utility
        int expected;
    } cases[] = {
        {nullptr, nullptr, 1}, {"Version", "2.0.0", 0}, {"Version", "1.9.9", 1},
        {"Version", "2.0.1", 0}, {"Version", "2.0", 1},   // 2.0.0 is newer than 2.0
        {"InstallPath", "C:\\Files", 1},                   // counts as version 1.0
    };
    for (const auto& c : cases) {
        DeleteKeys();
        if (c.installed) SetValue(kFileUtility, c.valueName, c.installed);
        // Set to -1 so each case shows the checks wrote the field: 1 when no file utility or an
        // older one is found, 0 for the same or a newer one.
        request.installCommonFiles = -1;
        EXPECT_EQ(CHECK_PASSED, EvaluatePreInstallChecks(&request)) << (c.installed ? c.installed : "none");
        EXPECT_EQ(c.expected, request.installCommonFiles) << (c.installed ? c.installed : "none");
    }
}

TEST_F(ChecksFixture, MissingScriptGivesVersionZero)
{
    // With the script gone the product version falls back to 0.0.0, which equals the file
    // utility's, so the common files are not installed.
    DeleteFileA(request.scriptPath);
    SetValue(kFileUtility, "Version", "0.0.0");
    EXPECT_EQ(CHECK_PASSED, EvaluatePreInstallChecks(&request));
    EXPECT_STREQ("0.0.0", request.productVersion);
    EXPECT_EQ(0, request.installCommonFiles);   // the same version
}

// The three steps share one fixture in this order: no library gives a per-user install, the
// refusing library gives CHECK_ONLY_ADMIN, the agreeing one all users.
TEST_F(ChecksFixture, RightsLibraryDecidesAllUsers)
{
    // Missing: a per-user installation goes on.
    EXPECT_EQ(CHECK_PASSED, EvaluatePreInstallChecks(&request));
    EXPECT_EQ(0, request.allUsers);

    PlaceLibrary(LIBRARY_NO);
    request.allUsers = 1;
    EXPECT_EQ(CHECK_ONLY_ADMIN, EvaluatePreInstallChecks(&request));
    EXPECT_EQ(0, request.allUsers);
    DeleteFileA(folder.File("_Setup.dll").c_str());

    PlaceLibrary(LIBRARY_YES);   // the test prefix's user is an administrator
    request.allUsers = 0;
    EXPECT_EQ(CHECK_PASSED, EvaluatePreInstallChecks(&request));
    EXPECT_EQ(1, request.allUsers);
}

TEST_F(ChecksFixture, RightsLibraryIsNotSearchedForElsewhere)
{
    // A library in the current folder (or anywhere on the search path) is
    // not setup's own: only setup's folder counts.
    ScratchFolder elsewhere("checks_cwd");
    ASSERT_TRUE(CopyFileA(WindowsPath(SETUP_DLL_NO).c_str(), elsewhere.File("_Setup.dll").c_str(), FALSE));
    char previous[MAX_PATH];
    // The current folder is restored right after the call, before any expectation, so the later
    // tests run from the folder they started in.
    GetCurrentDirectoryA(sizeof previous, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.path.c_str()));
    int result = EvaluatePreInstallChecks(&request);
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(CHECK_PASSED, result);
    EXPECT_EQ(0, request.allUsers);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window of the class, as a running program would keep open.
struct ClassWindow {
    HWND window = nullptr;
    std::string name;
    // The window is never shown; it only has to exist under the class name while the checks run.
    explicit ClassWindow(const char* className) : name(className)
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = PlainWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = className;
        // The result is ignored; the destructor unregisters the class, so the next case can
        // register the same name again.
        RegisterClassA(&windowClass);
        window = CreateWindowA(className, "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }
    // The window goes first because a class cannot be unregistered while a window of it exists.
    ~ClassWindow()
    {
        DestroyWindow(window);
        UnregisterClassA(name.c_str(), GetModuleHandleA(nullptr));
    }
};

TEST_F(ChecksFixture, RunningProgramsByTheirWindowClass)
{
    PlaceLibrary(LIBRARY_YES);
    const struct {
        const char* windowClass;
        const char* messageIni;
        int expected;
    } cases[] = {
        {"DravelstoneScanFileUtil", "[WINDOW]\r\n", CHECK_PROGRAM_RUNNING},
        {"DravelstoneMailConfigMain", "[WINDOW]\r\n", CHECK_PROGRAM_RUNNING},   // a prefix is enough
        {"DravelstoneMail", "[WINDOW]\r\n", CHECK_PASSED},
        {"TarnwickFilesMain", "[WINDOW]\r\nWINNAME_F=TarnwickFiles\r\n", CHECK_PROGRAM_RUNNING},
        {"DravelstoneScanFileUtil", "[WINDOW]\r\nWINNAME_F=Tarnwick\r\n", CHECK_PASSED},
    };
    for (const auto& c : cases) {
        WriteFileBytes(request.messageIniPath, c.messageIni);
        // Each window lives only for its own case, so one running program never leaks into the
        // next.
        ClassWindow window(c.windowClass);
        ASSERT_TRUE(window.window) << c.windowClass;
        EXPECT_EQ(c.expected, EvaluatePreInstallChecks(&request)) << c.windowClass << " / " << c.messageIni;
    }
    // The check is skipped when the rights library is missing.
    DeleteFileA(folder.File("_Setup.dll").c_str());
    // The message.ini is reset so the missing library is the only difference from the first case.
    WriteFileBytes(request.messageIniPath, "[WINDOW]\r\n");
    ClassWindow window("DravelstoneScanFileUtil");
    EXPECT_EQ(CHECK_PASSED, EvaluatePreInstallChecks(&request));
}

TEST(PreInstallCheckMessages, KeysOfTheFailedChecks)
{
    EXPECT_STREQ("OTHERBRAND_EXIST", PreInstallCheckMessageKey(CHECK_OTHER_BRAND));
    EXPECT_STREQ("NEWEST_EXIST", PreInstallCheckMessageKey(CHECK_NEWEST_EXISTS));
    EXPECT_STREQ("ONLY_ADMIN", PreInstallCheckMessageKey(CHECK_ONLY_ADMIN));
    EXPECT_STREQ("CLOSEMON_D", PreInstallCheckMessageKey(CHECK_PROGRAM_RUNNING));
    // A passed check has no message key.
    EXPECT_EQ(nullptr, PreInstallCheckMessageKey(CHECK_PASSED));
}

}  // namespace
