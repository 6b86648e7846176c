// The uninstaller's entry: command line, texts, the checks that must pass
// before anything is removed, one instance at a time, the confirmation, and
// the removal in its progress dialog.
#include <windows.h>
#include <commctrl.h>
#include <cstring>
#include "common/core/path.h"
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/instance_mutex_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_win32.h"
#include "common/win32/system_library_win32.h"
#include "common/win32/top_window_win32.h"
#include "core/list_paths.h"
#include "core/spool_jobs.h"
#include "uninstaller_ids.h"
#include "uninstaller_win32.h"

UninstallState g_uninstall;

namespace {

typedef BOOL(WINAPI* CheckUserPrivilegeFunction)(DWORD reserved, DWORD* answer);

bool IsFileUtilityMode()
{
    return strcmp(g_uninstall.command.mode, "Files_File") == 0;
}

// The texts file: the program's own path with its last three characters
// ("exe") replaced by "ini". Empty when the path does not fit.
void SetTextsPath()
{
    char* path = g_uninstall.textsPath;
    path[0] = 0;
    DWORD length = GetModuleFileNameA(nullptr, path, PATH_SIZE);
    if (length == 0 || length >= PATH_SIZE - 1 || length < 3) {
        path[0] = 0;
        return;
    }
    memcpy(path + length - 3, "ini", 4);
}

template <size_t N>
void ReadText(const char* section, const char* key, const char* defaultText, char (&text)[N])
{
    ReadIniText(g_uninstall.textsPath[0] ? g_uninstall.textsPath : nullptr, section, key,
                defaultText, text);
}

void LoadUninstallTexts()
{
    UninstallTexts& t = g_uninstall.texts;
    bool fileUtility = IsFileUtilityMode();
    ReadText("TITLE", "DIALOG", "Uninstaller", t.caption);
    ReadText("STATIC", "DIALOG01", "Are you Sure ?", t.confirmSecond);
    ReadText("STATIC", "MSGBOX00", "Uninstall is Complete", t.completeText);
    ReadText("TITLE", "MSGBOX", "Complete", t.completeTitle);
    ReadText("STATIC", "ONLY_ADMIN",
             "You need to log on as group member of administrators to install application.",
             t.rightsText);
    ReadText("STATIC", fileUtility ? "DIALOG00_F" : "DIALOG00_D", "Uninstall Programs.",
             t.confirmFirst);
    ReadText("STATIC", fileUtility ? "CLOSEMON_F" : "CLOSEMON_D",
             "Terminate the program before uninstall the software.", t.runningText);
    ReadText("STATIC", "WINNAME_F", "DravelstoneScanFileUtil", t.fileUtilityClass);
    if (!fileUtility) ReadText("STATIC", "WINNAME_D", "DravelstoneMailConfig", t.mailConfigClass);
    ReadText("STATIC", "APPNAMEFORDLL", "ScannerUtility", t.appName);
    ReadText("STATIC", "REMOVING", "Removing:", t.removingText);
    ReadText("STATIC", "UNSENT_SCANS",
             "The spool folder %s still holds %d unsent scans. They will be deleted with the program.",
             t.unsentScansText);
}

// The waiting jobs in the product's spool folder (a data folder of
// [Extra_Deliv]): each has one job description file.
void CountUnsentScans()
{
    if (!IsMode("Files_Deliv")) return;
    for (int i = 0;; ++i) {
        char folder[LIST_VALUE_SIZE];
        if (!ReadListValue("Extra_Deliv", NumberedKey("Folder", i).c_str(), folder)) break;
        if (!IsSpoolFolder(folder, AnsiLeadBytes()) || CheckListPath(folder, AnsiLeadBytes()) != LIST_PATH_OK)
            continue;
        std::string pattern = folder;
        pattern += "\\*";
        int jobs = 0;
        WIN32_FIND_DATAA entry;
        FindHolder find(FindFirstFileA(pattern.c_str(), &entry));
        if (find.IsOpen()) {
            do {
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsJobFileName(entry.cFileName)) ++jobs;
            } while (FindNextFileA(find, &entry));
        }
        if (jobs > 0) {
            g_uninstall.spoolFolder = folder;
            g_uninstall.unsentScans = jobs;
            LogLine("spool folder %s: %d unsent scans", folder, jobs);
            return;
        }
    }
}

bool ProductProgramRuns()
{
    const UninstallTexts& t = g_uninstall.texts;
    if (FindTopWindow(t.fileUtilityClass, MATCH_CLASS_NAME)) {
        LogLine("refused: a window of class %s is open", t.fileUtilityClass);
        return true;
    }
    if (!IsFileUtilityMode() && FindTopWindow(t.mailConfigClass, MATCH_CLASS_NAME)) {
        LogLine("refused: a window of class %s is open", t.mailConfigClass);
        return true;
    }
    return false;
}

// 1 to go on; 0 to stop, with *exitCode telling why.
int CheckUninstallRights(int* exitCode)
{
    if (GetVersion() & 0x80000000) return 1;  // the 9x family has no rights to check

    // Read whole: a name over 127 characters is not cut into another
    // product's entry (whose library would then be asked); it counts as no
    // entry.
    char keyName[1024];
    if (ReadIniText(g_uninstall.command.listPath, "UnInstKey",
                    IsFileUtilityMode() ? "UnInstKey_File" : "UnInstKey_Deliv", "", keyName) > 127) {
        LogLine("no usable uninstall entry name (over 127 characters): the rights are not checked");
        return 1;
    }
    char keyPath[sizeof UNINSTALL_KEY_ROOT + 1 + 128];
    CopyField(keyPath, UNINSTALL_KEY_ROOT);
    strcat(keyPath, "\\");
    strcat(keyPath, keyName);

    char location[PATH_SIZE] = "";
    {
        KeyHolder key;
        if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ, &key)) {
            LogLine("no uninstall entry %s: the rights are not checked", keyPath);
            return 1;
        }
        DWORD type = 0, size = sizeof location - 1;
        if (RegQueryValueExA(key, "InstallLocation", nullptr, &type,
                             reinterpret_cast<BYTE*>(location), &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            LogLine("no InstallLocation in %s: the rights are not checked", keyPath);
            return 1;
        }
        location[size < sizeof location ? size : sizeof location - 1] = 0;
    }

    // Only the library in the installation folder is asked, by its full
    // path: the library search would take a planted one from elsewhere.
    char libraryPath[PATH_SIZE];
    CopyField(libraryPath, location);
    *exitCode = EXIT_NO_LIBRARY;
    if (CheckListPath(location, AnsiLeadBytes()) != LIST_PATH_OK ||
        AppendPath(libraryPath, sizeof libraryPath, "_Setup.dll", AnsiLeadBytes()) < 0) {
        LogLine("refused: the installation folder %s is no full local path", location);
        return 0;
    }
    ModuleHolder library(LoadLibraryA(libraryPath));
    if (!library.IsOpen()) {
        LogLine("refused: %s cannot be loaded", libraryPath);
        return 0;
    }
    CheckUserPrivilegeFunction check = reinterpret_cast<CheckUserPrivilegeFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "CheckUserPrivilege")));
    if (!check) {
        LogLine("refused: %s has no CheckUserPrivilege", libraryPath);
        return 0;
    }
    DWORD answer = 0;
    BOOL administrator = check(0, &answer);
    library.Reset();
    if (!administrator) {
        *exitCode = EXIT_NO_RIGHTS;
        LogLine("refused: %s says the user is no administrator", libraryPath);
        if (!g_uninstall.command.unattended)
            MessageBoxA(nullptr, g_uninstall.texts.rightsText, g_uninstall.texts.caption,
                        MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
        return 0;
    }
    return 1;
}

// The first uninstaller's window of our class, not our own.
HWND FindFirstInstance()
{
    for (HWND window = FindWindowExA(nullptr, nullptr, UNINSTALL_INSTANCE_NAME, nullptr); window;
         window = FindWindowExA(nullptr, window, UNINSTALL_INSTANCE_NAME, nullptr))
        if (window != g_uninstall.mainWindow) return window;
    return nullptr;
}

// The hidden main window, by which a second uninstaller finds this one.
// False when it cannot be made (no display driver, no desktop).
bool CreateMainWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = g_uninstall.instance;
    windowClass.hIcon = LoadIconA(g_uninstall.instance, MAKEINTRESOURCEA(IDI_UNINSTALLER));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = UNINSTALL_INSTANCE_NAME;
    RegisterClassA(&windowClass);
    g_uninstall.mainWindow = CreateWindowA(UNINSTALL_INSTANCE_NAME, "", WS_OVERLAPPEDWINDOW, 0, 0,
                                           0, 0, nullptr, nullptr, g_uninstall.instance, nullptr);
    return g_uninstall.mainWindow != nullptr;
}

// A relative path made full against the current folder, when it fits. The
// profile functions look for a list named without any folder in the
// Windows folder, so such a name stays as it is.
void MakeFullPath(char (&path)[LIST_PATH_SIZE], bool bareNameStays)
{
    if (!path[0]) return;
    if (bareNameStays && !strchr(path, '\\') && !strchr(path, '/')) return;
    char full[LIST_PATH_SIZE];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length > 0 && length < sizeof full) CopyField(path, full);
}

void LeaveCurrentFolder()
{
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length > 0 && length < sizeof folder && SetCurrentDirectoryA(folder)) return;
    UINT windows = GetWindowsDirectoryA(folder, sizeof folder);
    if (windows > 0 && windows < sizeof folder) SetCurrentDirectoryA(folder);
}

int Finish(int exitCode)
{
    LogLine("exit code %d", exitCode);
    CloseRemovalLog();
    if (g_uninstall.mainWindow) DestroyWindow(g_uninstall.mainWindow);
    g_uninstall.mainWindow = nullptr;
    // An interactive run tells its outcome on the screen, never by its code.
    return g_uninstall.command.unattended ? exitCode : 0;
}

int UninstallerMain(HINSTANCE instance, const char* commandLine)
{
    g_uninstall.instance = instance;
    char refused[64];
    CommandLineResult parsed =
        ParseUninstallCommandLine(commandLine, &g_uninstall.command, refused, sizeof refused);
    if (parsed == COMMAND_LINE_EMPTY) return 0;
    if (parsed == COMMAND_LINE_REFUSED) return g_uninstall.command.unattended ? EXIT_COMMAND_LINE : 0;
    if (g_uninstall.command.finishProcess) return RunFinishingCopy();
    MakeFullPath(g_uninstall.command.logPath, false);
    if (g_uninstall.command.logPath[0]) OpenRemovalLog(g_uninstall.command.logPath, false);
    LogLine("uninstaller: -c%s -f%s%s", g_uninstall.command.mode, g_uninstall.command.listPath,
            g_uninstall.command.unattended ? " -s" : "");
    // A current folder inside the installation would keep that folder from
    // being removed: relative paths are made full first.
    MakeFullPath(g_uninstall.command.listPath, true);
    LeaveCurrentFolder();

    bool unattended = g_uninstall.command.unattended != 0;
    // Without its window no second uninstaller can find this one, and the
    // desktop is not working: unattended, that is an exit code of its own,
    // before anything is removed.
    if (!CreateMainWindow() && unattended) {
        LogLine("refused: the main window cannot be made: nothing removed");
        return Finish(EXIT_WINDOW_FAILED);
    }
    SetTextsPath();
    LoadUninstallTexts();
    const UninstallTexts& t = g_uninstall.texts;

    if (ProductProgramRuns()) {
        if (!unattended)
            MessageBoxA(g_uninstall.mainWindow, t.runningText, t.caption, MB_OK);
        return Finish(EXIT_PROGRAM_RUNNING);
    }

    CountUnsentScans();
    std::string question = t.confirmFirst;
    if (g_uninstall.unsentScans > 0) {
        question += "\n\n";
        question += FillUnsentScansText(t.unsentScansText, g_uninstall.spoolFolder.c_str(), g_uninstall.unsentScans);
        question += "\n\n";
    } else {
        question += "\n";
    }
    question += t.confirmSecond;
    // Nobody is asked in an unattended run: the scans that were never sent
    // stay, and the run ends as a partial removal.
    if (unattended && g_uninstall.unsentScans > 0) g_uninstall.keepSpool = true;

    int refusal = 0;
    if (!CheckUninstallRights(&refusal)) return Finish(refusal);

    // Held until the process ends, so that a second start during the
    // removal only brings this one forward. Only a mutex owned by SYSTEM or
    // Administrators is another uninstaller's: anybody can make an object of
    // the name first, and then the window alone tells whether one runs.
    HANDLE mutex = nullptr;
    InstanceMutexResult taken = TakeInstanceMutex(UNINSTALL_INSTANCE_NAME, &mutex);
    HWND first = taken == INSTANCE_FIRST ? nullptr : FindFirstInstance();
    if (taken == INSTANCE_SQUATTED)
        LogLine("the name %s is held by an object whose owner is neither SYSTEM nor Administrators: ignored",
                UNINSTALL_INSTANCE_NAME);
    if (taken == INSTANCE_SECOND || first) {
        if (first) SetForegroundWindow(GetLastActivePopup(first));
        LogLine("refused: another uninstaller runs");
        return Finish(EXIT_ALREADY_RUNNING);
    }

    if (!unattended && MessageBoxA(g_uninstall.mainWindow, question.c_str(), t.caption,
                                   MB_YESNO | MB_ICONQUESTION) != IDYES) {
        LogLine("not confirmed: nothing removed");
        return Finish(EXIT_REMOVED);
    }

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    if (unattended) {
        RunRemoval(nullptr);
        StartFinishingCopy();
    } else {
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_REMOVAL), g_uninstall.mainWindow,
                        RemovalDlgProc, 0);
        StartFinishingCopy();
        MessageBoxA(nullptr, t.completeText, t.completeTitle, MB_OK);
    }
    return Finish(g_uninstall.keptSomething ? EXIT_PARTIAL : EXIT_REMOVED);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    // Before anything loads a library: never from the program's folder
    // (the temporary copy runs from the temp folder) or the working folder.
    RestrictLibrarySearchToSystem();
    return UninstallerMain(instance, commandLine);
}
