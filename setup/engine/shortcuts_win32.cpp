// Shortcuts: the Program Manager conversation, then the shell links
// themselves. The conversation is what the shell has always been asked for,
// but what it does with it differs by system (a common group may land in
// the user's own menu, items with arguments may be refused, the service may
// not answer at all). So every shortcut is then written through the shell
// link interface at exactly the path that the uninstall list records, and
// what the service put anywhere else during this call is taken away again.
#include "engine/shortcuts_win32.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/core/path.h"
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/lead_bytes_win32.h"
#include "engine/install_log_win32.h"
#include "engine/script_win32.h"
#include "engine/shortcuts.h"

namespace {

bool SamePath(const char* a, const char* b)
{
    return a[0] && b[0] && lstrcmpiA(a, b) == 0;
}

bool Exists(const char* path)
{
    return path[0] && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int CountShortcutEntries(const char* scriptPath, const char* section)
{
    int count = 0;
    for (; count < NUMBERED_KEY_LIMIT; ++count) {
        char key[16], entry[1024];
        wsprintfA(key, "Icon%03d", count);
        GetPrivateProfileStringA(section, key, "", entry, sizeof entry, scriptPath);
        if (!entry[0]) break;
    }
    return count;
}

// Fills one item from its entry; false when the entry gives no shortcut or
// one of its paths would not fit.
bool FillItem(const InstallRequest& request, const char* entry, const char* linkFolder, ShortcutItem* item)
{
    const LeadByteTable& leadBytes = AnsiLeadBytes();
    ShortcutEntry parsed;
    if (!ParseShortcutEntry(entry, leadBytes, &parsed)) return false;
    if (parsed.folder[0]) {
        if (ExpandPathMacros(parsed.folder, request.languageDir, request.allUsers, item->workingDir,
                             sizeof item->workingDir) < 0)
            return false;
    } else if (CopyField(item->workingDir, request.destinationDir) != lstrlenA(request.destinationDir)) {
        return false;
    }
    CopyField(item->programPath, item->workingDir);
    if (AppendPath(item->programPath, sizeof item->programPath, parsed.programFile, leadBytes) < 0) return false;
    CopyField(item->title, parsed.title);
    CopyField(item->arguments, parsed.arguments);
    return ShortcutFilePath(linkFolder, item->title, leadBytes, item->linkPath, sizeof item->linkPath) >= 0;
}

// ---------------------------------------------------------------- the conversation

HDDEDATA CALLBACK IgnoreDdeCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    return nullptr;
}

struct DdeInstance {
    DWORD id = 0;
    ~DdeInstance()
    {
        if (id) DdeUninitialize(id);
    }
};

int ExecuteTransaction(void* context, const char* command)
{
    HCONV conversation = static_cast<HCONV>(context);
    DWORD result = 0;
    return DdeClientTransaction((LPBYTE)command, (DWORD)lstrlenA(command) + 1, conversation, nullptr, CF_TEXT,
                               XTYP_EXECUTE, 1000, &result) != nullptr;
}

// Program Manager from the system's own folders only, never from the
// current folder or the search path of an elevated setup.
bool StartProgman(PROCESS_INFORMATION* process)
{
    char path[PATH_SIZE];
    char folders[2][PATH_SIZE];
    UINT lengths[2] = {GetSystemDirectoryA(folders[0], PATH_SIZE), GetWindowsDirectoryA(folders[1], PATH_SIZE)};
    for (int i = 0; i < 2; ++i) {
        if (lengths[i] == 0 || lengths[i] >= PATH_SIZE) continue;
        CopyField(path, folders[i]);
        if (AppendPath(path, sizeof path, "PROGMAN.EXE", AnsiLeadBytes()) < 0 || !Exists(path)) continue;
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOW;
        if (CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, folders[i], &startup, process)) {
            WaitForInputIdle(process->hProcess, 10000);
            return true;
        }
    }
    return false;
}

// Ends a Program Manager that setup started: the close command asks it to
// go; one that did not take the command, or did not answer at all, is told
// to quit and at last ended.
void EndProgman(PROCESS_INFORMATION* process, bool closeTaken)
{
    if (!closeTaken || WaitForSingleObject(process->hProcess, 3000) != WAIT_OBJECT_0) {
        PostThreadMessageA(process->dwThreadId, WM_QUIT, 0, 0);
        if (WaitForSingleObject(process->hProcess, 3000) != WAIT_OBJECT_0) TerminateProcess(process->hProcess, 0);
    }
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
}

}  // namespace

int SendProgmanCommands(const ShortcutList& list, int common)
{
    DdeInstance instance;
    if (DdeInitializeA(&instance.id, IgnoreDdeCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        instance.id = 0;
        return 0;
    }
    int completed = 0, disconnected = 0;
    bool started = false, closed = false;
    PROCESS_INFORMATION progman;
    ZeroMemory(&progman, sizeof progman);
    {
        DdeStringHolder service(instance.id, "PROGMAN");
        if (!service.IsOpen()) return 0;
        HCONV conversation = DdeConnect(instance.id, service, service, nullptr);
        if (!conversation && StartProgman(&progman)) {
            started = true;
            conversation = DdeConnect(instance.id, service, service, nullptr);
        }
        if (conversation) {
            std::unique_ptr<ProgmanItem[]> items(new (std::nothrow) ProgmanItem[list.itemCount ? list.itemCount : 1]);
            if (items) {
                for (int i = 0; i < list.itemCount; ++i)
                    items[i] = {list.items[i].programPath, list.items[i].arguments, list.items[i].title};
                ProgmanOutcome outcome = RunProgmanCommands(list.listGroupName, common, items.get(), list.itemCount,
                                                            started, ExecuteTransaction, conversation, AnsiLeadBytes());
                completed = outcome.completed;
                closed = outcome.closed != 0;
            }
            disconnected = DdeDisconnect(conversation) != FALSE;
        }
    }
    if (started) EndProgman(&progman, closed);
    return completed && disconnected;
}

namespace {

// ---------------------------------------------------------------- the shell links

bool WriteShellLink(const ShortcutItem& item)
{
    WCHAR widePath[PATH_SIZE];
    if (!MultiByteToWideChar(CP_ACP, 0, item.linkPath, -1, widePath, PATH_SIZE)) return false;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&link)))
        return false;
    bool written = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(item.programPath)) && SUCCEEDED(link->SetArguments(item.arguments)) &&
        SUCCEEDED(link->SetWorkingDirectory(item.workingDir)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file))) {
        written = SUCCEEDED(file->Save(widePath, TRUE));
        file->Release();
    }
    link->Release();
    return written;
}

// Where the Program Manager service may put a shortcut of the group other
// than its recorded path: the group in the user's and in the machine's
// program menu. The places and whether each existed before the conversation.
struct StrayPlaces {
    char groupFolders[2][PATH_SIZE];
    bool groupExisted[2];
};

void FindGroupFolders(const char* groupName, const char* keepFolder, StrayPlaces* places)
{
    for (int common = 0; common < 2; ++common) {
        char* folder = places->groupFolders[common];
        folder[0] = '\0';
        if (!GetShellFolder("Programs", "Common Programs", common, folder, PATH_SIZE) ||
            AppendPath(folder, PATH_SIZE, groupName, AnsiLeadBytes()) < 0 || SamePath(folder, keepFolder) ||
            (common == 1 && SamePath(folder, places->groupFolders[0])))
            folder[0] = '\0';
        places->groupExisted[common] = Exists(folder);
    }
}

}  // namespace

int CreateShortcuts(const InstallRequest& request, const char* section, const char* groupName)
{
    const LeadByteTable& leadBytes = AnsiLeadBytes();
    if (!section || !groupName) return 1;
    bool startup = AsciiEqualNoCase(section, "StartUp_", 8);
    int allUsers = request.allUsers != 0;

    // The folder the shortcut files belong in, as the uninstall list has it.
    char groupFolder[PATH_SIZE] = "", linkFolder[PATH_SIZE] = "";
    bool placeable = true;
    if (startup) {
        placeable = GetShellFolder("Startup", "Common Startup", allUsers, linkFolder, sizeof linkFolder) > 0;
    } else {
        // A sub-folder name that does not fit is refused whole (the default,
        // none, applies), as the uninstall list's records have it.
        char subFolder[PATH_SIZE];
        ReadWholeIniText(request.scriptPath, "ShortCut_File", "SubFolder", "", subFolder, sizeof subFolder);
        placeable = GetShellFolder("Programs", "Common Programs", allUsers, groupFolder, sizeof groupFolder) > 0 &&
                    groupName[0] && IsPlainFileName(groupName, leadBytes) &&
                    AppendPath(groupFolder, sizeof groupFolder, groupName, leadBytes) >= 0;
        CopyField(linkFolder, groupFolder);
        if (placeable && subFolder[0] && AppendPath(linkFolder, sizeof linkFolder, subFolder, leadBytes) < 0)
            placeable = false;
    }

    if (!placeable) return 1;

    ShortcutList list;
    ZeroMemory(&list, sizeof list);
    CopyField(list.listGroupName, groupName);
    int count = CountShortcutEntries(request.scriptPath, section);
    std::unique_ptr<ShortcutItem[]> items(new (std::nothrow) ShortcutItem[count ? count : 1]);
    if (!items) return 0;
    list.items = items.get();
    for (int i = 0; i < count; ++i) {
        char key[16], entry[1024];
        wsprintfA(key, "Icon%03d", i);
        GetPrivateProfileStringA(section, key, "", entry, sizeof entry, request.scriptPath);
        ShortcutItem& item = list.items[list.itemCount];
        if (FillItem(request, entry, linkFolder, &item)) ++list.itemCount;
    }

    // Which of the places the service might use held the files before.
    StrayPlaces places;
    FindGroupFolders(groupName, startup ? linkFolder : groupFolder, &places);
    std::unique_ptr<bool[]> strayExisted(new (std::nothrow) bool[2 * (list.itemCount ? list.itemCount : 1)]);
    if (!strayExisted) return 0;
    for (int i = 0; i < list.itemCount; ++i)
        for (int common = 0; common < 2; ++common) {
            char stray[PATH_SIZE];
            strayExisted[2 * i + common] =
                places.groupFolders[common][0] &&
                ShortcutFilePath(places.groupFolders[common], list.items[i].title, leadBytes, stray, sizeof stray) >= 0 &&
                Exists(stray);
        }

    // Shortcut files at the item's own path, or directly in the group when a
    // sub-folder takes the items, that are there before this call are not
    // setup's: they are neither replaced nor deleted.
    std::unique_ptr<bool[]> linkExisted(new (std::nothrow) bool[2 * (list.itemCount ? list.itemCount : 1)]);
    if (!linkExisted) return 0;
    for (int i = 0; i < list.itemCount; ++i) {
        char inGroup[PATH_SIZE];
        linkExisted[2 * i] = Exists(list.items[i].linkPath);
        linkExisted[2 * i + 1] =
            !startup && !SamePath(groupFolder, linkFolder) &&
            ShortcutFilePath(groupFolder, list.items[i].title, leadBytes, inGroup, sizeof inGroup) >= 0 &&
            Exists(inGroup);
    }

    SendProgmanCommands(list, allUsers);

    HRESULT com = CoInitialize(nullptr);
    CreateFolderChain(linkFolder);
    for (int i = 0; i < list.itemCount; ++i) {
        const ShortcutItem& item = list.items[i];
        // Where the service put the shortcut beside its recorded path: in the
        // group of the other program menu, and, with a sub-folder, directly
        // in the group (which moving it into the sub-folder would empty).
        for (int common = 0; common < 2; ++common) {
            char stray[PATH_SIZE];
            if (places.groupFolders[common][0] && !strayExisted[2 * i + common] &&
                ShortcutFilePath(places.groupFolders[common], item.title, leadBytes, stray, sizeof stray) >= 0 &&
                !SamePath(stray, item.linkPath))
                DeleteFileA(stray);
        }
        if (!startup && !SamePath(groupFolder, linkFolder) && !linkExisted[2 * i + 1]) {
            char inGroup[PATH_SIZE];
            if (ShortcutFilePath(groupFolder, item.title, leadBytes, inGroup, sizeof inGroup) >= 0)
                DeleteFileA(inGroup);
        }
        if (linkExisted[2 * i])
            InstallLog("kept: %s (there already, not made by setup)", item.linkPath);
        else
            WriteShellLink(item);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    // Group folders that the service made in the wrong program menu.
    for (int common = 0; common < 2; ++common)
        if (places.groupFolders[common][0] && !places.groupExisted[common])
            RemoveDirectoryA(places.groupFolders[common]);
    return 1;
}
