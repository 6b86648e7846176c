// The install engine as far as the wizard needs it today. The pre-install
// checks and the installation itself come with the engine; until then the
// welcome page passes and the copy progress dialog installs nothing.
#include <cstring>

#include "engine/engine_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

namespace {

const UINT_PTR kInstallTimer = 1;

// Reads a string value that fits `size` bytes; 0 when absent or too long.
int ReadRegString(HKEY root, const char* keyPath, const char* name, char* value, int size)
{
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    char buffer[1024];
    DWORD type = 0, length = sizeof buffer - 1;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
    buffer[length] = '\0';
    // Some systems keep these folders as expandable strings
    // ("%SystemDrive%\Program Files").
    char expanded[1024];
    if (type == REG_EXPAND_SZ) {
        DWORD needed = ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
        if (needed == 0 || needed > sizeof expanded) return 0;
    } else {
        lstrcpyA(expanded, buffer);
    }
    if (lstrlenA(expanded) >= size) return 0;
    lstrcpyA(value, expanded);
    return 1;
}

// The checks of the welcome page; all pass until the engine brings them.
int RunPreInstallChecks(HWND) { return 1; }

}  // namespace

void GetProgramFilesDir(char* folder, int size)
{
    if (!ReadRegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                       folder, size) || !folder[0])
        lstrcpynA(folder, "C:\\Program Files", size);
}

void GetShellFolder(const char* userValue, const char* commonValue, int allUsers, char* folder, int size)
{
    const char* shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    OSVERSIONINFOA version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    folder[0] = '\0';
    if (allUsers && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        ReadRegString(HKEY_LOCAL_MACHINE, shellFolders, commonValue, folder, size))
        return;
    ReadRegString(HKEY_CURRENT_USER, shellFolders, userValue, folder, size);
}

int WriteRegString(HKEY root, const char* keyPath, const char* name, const char* value)
{
    HKEY key;
    if (RegCreateKeyExA(root, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)lstrlenA(value) + 1);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        lstrcpynA(g_setup.scriptPath, g_setup.setupDir, SETUP_PATH_SIZE);
        if (g_setup.languageDir[0]) AppendPath(g_setup.scriptPath, SETUP_PATH_SIZE, g_setup.languageDir);
        AppendPath(g_setup.scriptPath, SETUP_PATH_SIZE, "copy_ns.ini");
        break;
    case WM_WIZARD_ACTIVATE:
        if (!RunPreInstallChecks(page)) {
            EndSetup();
            break;
        }
        if (g_setup.backgroundWindow)
            SetWindowPos(g_setup.backgroundWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    case WM_WIZARD_NEXT:
        g_setup.currentPage = g_setup.showLicense ? PAGE_LICENSE : PAGE_DESTINATION;
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, nullptr);
        SetTimer(dialog, kInstallTimer, 500, nullptr);
        return TRUE;
    case WM_TIMER:
        KillTimer(dialog, kInstallTimer);
        // The installation runs here once the engine is built.
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
