// The removal: what the uninstall list records for the product, its data
// folders first, then its files, folders and keys, and the shared parts
// when the last product that uses them goes. Every step is best effort.
#include <windows.h>
#include <commctrl.h>
#include <cstring>
#include <new>
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_win32.h"
#include "core/list_paths.h"
#include "uninstaller_ids.h"
#include "uninstaller_win32.h"

namespace {

const char* ListPath()
{
    return g_uninstall.command.listPath;
}

void DeleteUninstallEntry()
{
    char name[LIST_VALUE_SIZE];
    ReadListValue("UnInstKey", IsMode("Files_File") ? "UnInstKey_File" : "UnInstKey_Deliv", name);
    if (!name[0]) return;
    if (strlen(name) >= PATH_SIZE) {
        LogLine("refused uninstall entry %.60s...: longer than 259 characters", name);
        return;
    }
    std::string key = UNINSTALL_KEY_ROOT "\\";
    key += name;
    DeleteMachineKey(key.c_str());
}

// The delivery settings key holds sub-keys (the security settings, the
// OAuth registrations) that go with it.
bool IsSettingsKey(const char* key)
{
    return lstrcmpiA(key, SETTINGS_KEY) == 0;
}

void SetProgressRange(HWND progress, int count)
{
    if (progress) SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, count & 0xFFFF));
}

// Waits, but keeps the progress dialog painted and answering: a window that
// handles no messages for seconds looks hung to the user and to the system.
void Pause(DWORD milliseconds)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD passed = GetTickCount() - start;
        if (passed >= milliseconds) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - passed, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

}  // namespace

void RemoveSection(HWND progress, const char* section)
{
    DeleteUninstallEntry();
    LogLine("section %s", section);

    bool advance = strcmp(section, "Files_DLL") != 0;
    for (int i = 0;; ++i) {
        char file[LIST_VALUE_SIZE];
        if (!ReadListValue(section, NumberedKey("FILE", i).c_str(), file)) break;
        if (AcceptListPath("file", file)) {
            if (IsServiceProgram(file)) {
                LogLine("kept %s: a service still runs it", file);
            } else {
                ShowRemoving(file);
                DeleteListedFile(file);
            }
        }
        if (advance && progress) SendMessageA(progress, PBM_STEPIT, 0, 0);
    }

    for (int i = 0;; ++i) {
        char key[LIST_VALUE_SIZE];
        if (!ReadListValue(section, NumberedKey("REGPATH", i).c_str(), key)) break;
        if (strlen(key) < PATH_SIZE) ShowRemoving((std::string("HKEY_LOCAL_MACHINE\\") + key).c_str());
        if (strlen(key) >= PATH_SIZE)
            LogLine("refused key %.60s...: longer than 259 characters", key);
        else if (IsMode("Files_Deliv") && IsSettingsKey(key))
            DeleteMachineKeyTree(key);
        else
            DeleteMachineKey(key);
    }
    RemoveSectionFolders(section);
}

int EmptyAndRemoveFolder(const char* path)
{
    // Emptying a system folder would be far worse than removing it.
    if (IsProtectedFolder(path)) {
        LogLine("refused data folder %s: a folder of the system", path);
        return 0;
    }
    // Anyone may write the data folders: one may have been replaced by a
    // link to a folder full of somebody's files. A link goes as a link.
    LinkPlace link = FindLink(path);
    if (link == LINK_ABOVE) {
        LogLine("refused data folder %s: it lies inside a link", path);
        NoteKept();
        return 0;
    }
    if (link == LINK_ITSELF) {
        RemoveListedFolder(path);
        return 0;
    }
    std::string pattern = path;
    pattern += "\\*.*";
    int deleted = 0;
    {
        // While this handle is open the folder can be neither renamed nor
        // deleted, so the folder listed below is the one that was checked.
        HandleHolder pin(CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
        BY_HANDLE_FILE_INFORMATION pinned;
        bool plainFolder = pin.IsOpen() && GetFileInformationByHandle(pin, &pinned) &&
                           (pinned.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(pinned.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        WIN32_FIND_DATAA entry;
        FindHolder find(plainFolder ? FindFirstFileA(pattern.c_str(), &entry) : INVALID_HANDLE_VALUE);
        if (find.IsOpen()) {
            do {
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                std::string file = path;
                file += '\\';
                file += entry.cFileName;
                if (DeleteListedFile(file.c_str())) ++deleted;
            } while (FindNextFileA(find, &entry));
        }
    }
    // Programs that still hold a file there get time to let go.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (RemoveListedFolder(path)) break;
        if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) break;  // nothing to wait for
        Pause(500);
    }
    Pause(500);
    return deleted;
}

int RemoveEmptySubfolders(const char* path)
{
    if (IsProtectedFolder(path)) {
        LogLine("refused to clear %s: a folder of the system", path);
        return 0;
    }
    if (FindLink(path) != LINK_NONE) {
        LogLine("refused to clear %s: a link, or inside one", path);
        return 0;
    }
    std::string pattern = path;
    pattern += "\\*.*";
    int removed = 0;
    WIN32_FIND_DATAA entry;
    FindHolder find(FindFirstFileA(pattern.c_str(), &entry));
    if (!find.IsOpen()) return 0;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
        std::string folder = path;
        folder += '\\';
        folder += entry.cFileName;
        if (RemoveListedFolder(folder.c_str())) ++removed;
    } while (FindNextFileA(find, &entry));
    return removed;
}

int AnyComponentUser()
{
    KeyHolder key;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, COMPONENT_APPLICATION_KEY, KEY_READ, &key)) return 0;
    char name[260];
    BYTE data[256];
    DWORD nameSize = sizeof name, dataSize = sizeof data;
    LONG status = RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, data, &dataSize);
    // A value whose name or data does not fit the buffers is there all the same.
    return status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
}

namespace {

// The company key once nothing of any product is left in it.
void RemoveEmptyCompanyKey()
{
    DWORD subKeys = 1, values = 1;
    {
        KeyHolder key;
        if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, COMPANY_KEY, KEY_READ, &key)) return;
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    if (subKeys == 0 && values == 0) DeleteMachineKey(COMPANY_KEY);
}

// The common files and the shared component go with the last product that
// uses them; the product's own flag is 0 afterwards in any case.
void RemoveSharedParts(HWND progress, bool deliv)
{
    const char* own = deliv ? "DelivUtility" : "FileUtility";
    const char* other = deliv ? "FileUtility" : "DelivUtility";
    if (GetPrivateProfileIntA("Utility", own, 0, ListPath()) == 1 &&
        GetPrivateProfileIntA("Utility", other, 0, ListPath()) == 0) {
        SetProgressRange(progress, PrepareSection("Files_Common"));
        RemoveSection(progress, "Files_Common");
        DropFinishedRecords("Files_Common", true);
        {
            KeyHolder key;
            if (OpenRegistryKey(HKEY_LOCAL_MACHINE, COMPONENT_APPLICATION_KEY, KEY_ALL_ACCESS, &key) &&
                RegDeleteValueA(key, g_uninstall.texts.appName) == ERROR_SUCCESS)
                LogLine("deleted value %s of %s", g_uninstall.texts.appName, COMPONENT_APPLICATION_KEY);
        }
        if (!AnyComponentUser()) {
            RemoveSection(progress, "Files_DLL");
            DropFinishedRecords("Files_DLL", true);
            DeleteMachineKey(COMPONENT_APPLICATION_KEY);
            DeleteMachineKey(COMPONENT_KEY);
        }
        RemoveEmptyCompanyKey();
    }
    // A list that is not there is not made up: it would be left behind.
    char sections[4] = "";
    if (GetPrivateProfileSectionNamesA(sections, sizeof sections, ListPath()) != 0) {
        WritePrivateProfileStringA("Utility", own, "0", ListPath());
        LogLine("[Utility] %s=0", own);
    }
}

}  // namespace

void RunRemoval(HWND progress)
{
    LoadProtectedFolders();
    bool deliv = IsMode("Files_Deliv");
    bool file = IsMode("Files_File");

    if (deliv) {
        // Before any file: no service may be left running a removed file.
        RemoveRecordedServices();
        for (int i = 0;; ++i) {
            char folder[LIST_VALUE_SIZE];
            if (!ReadListValue("Extra_Deliv", NumberedKey("Folder", i).c_str(), folder)) break;
            if (g_uninstall.keepSpool && lstrcmpiA(folder, g_uninstall.spoolFolder.c_str()) == 0) {
                LogLine("kept %s: %d unsent scans", folder, g_uninstall.unsentScans);
                NoteKept();
                continue;
            }
            if (AcceptListPath("data folder", folder)) {
                ShowRemoving(folder);
                int deleted = EmptyAndRemoveFolder(folder);
                LogLine("emptied %s: %d files", folder, deleted);
            }
        }
    } else {
        char path[LIST_VALUE_SIZE];
        ReadListValue("UNINSTALL_Files_File", "PATH", path);
        if (path[0] && AcceptListPath("installation folder", path)) RemoveEmptySubfolders(path);
    }

    SetProgressRange(progress, PrepareSection(g_uninstall.command.mode));
    RemoveSection(progress, g_uninstall.command.mode);
    if (deliv || file) RemoveSharedParts(progress, deliv);
    // Records of what went would make a later removal delete whatever a
    // user puts in their place after the next installation went elsewhere.
    DropFinishedRecords(g_uninstall.command.mode, true);
}


void ShowRemoving(const char* what)
{
    HWND label = g_uninstall.removingLabel;
    if (!label) return;
    SetWindowTextA(label, what);
    // The removal runs without a message loop: paint now.
    UpdateWindow(label);
}

INT_PTR CALLBACK RemovalDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        HWND progress = GetDlgItem(dialog, IDC_REMOVAL_PROGRESS);
        SendMessageA(progress, PBM_SETPOS, 0, 0);
        SendMessageA(progress, PBM_SETSTEP, 1, 0);
        SetWindowTextA(dialog, g_uninstall.texts.caption);
        SetDlgItemTextA(dialog, IDC_REMOVAL_TEXT, g_uninstall.texts.removingText);
        g_uninstall.removingLabel = GetDlgItem(dialog, IDC_REMOVAL_ITEM);
        ShowWindow(dialog, SW_SHOW);
        UpdateWindow(dialog);
        // Sent, not posted: the whole removal runs before the dialog's
        // creation returns.
        SendMessageA(dialog, WM_COMMAND, IDC_REMOVAL_PROGRESS, 0);
        return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_REMOVAL_PROGRESS) {
        RunRemoval(GetDlgItem(dialog, IDC_REMOVAL_PROGRESS));
        g_uninstall.removingLabel = nullptr;
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}
