// The only places where the uninstaller deletes files, folders and keys.
// Whoever can write the uninstall list decides what it names, so records
// that are no full local paths are refused, and the folders the system and
// its users live in are never removed, whatever the list says and even when
// they are empty. Links are never followed: whoever can write a folder of
// the product (the data folders are open to everyone) can put a link in it.
// Every refusal and removal goes to the optional log.
#include <windows.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include "common/core/text.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "core/list_paths.h"
#include "uninstaller_win32.h"

namespace {

struct FolderIdentity {
    bool known;
    DWORD volume, indexHigh, indexLow;
};

struct ProtectedFolder {
    std::string fullPath;
    FolderIdentity identity;
};

std::vector<ProtectedFolder> g_protected;
bool g_protectedLoaded = false;
std::vector<std::string> g_notedProtected;
std::vector<std::string> g_notedLinks;
HANDLE g_log = INVALID_HANDLE_VALUE;

FolderIdentity IdentityOf(const char* path)
{
    FolderIdentity identity = {};
    HandleHolder folder(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (folder.IsOpen() && GetFileInformationByHandle(folder, &information)) {
        identity.known = true;
        identity.volume = information.dwVolumeSerialNumber;
        identity.indexHigh = information.nFileIndexHigh;
        identity.indexLow = information.nFileIndexLow;
    }
    return identity;
}

// The full path without a trailing backslash (a root keeps its own).
std::string FullPathOf(const char* path)
{
    char full[MAX_PATH * 2];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return path;
    std::string text(full, length);
    while (text.size() > 3 && EndsWithBackslash(AnsiLeadBytes(), text.c_str()))
        text.erase(text.size() - 1);
    return text;
}

void AddProtected(const char* path)
{
    if (!path || !*path) return;
    char expanded[MAX_PATH * 2];
    DWORD length = ExpandEnvironmentStringsA(path, expanded, sizeof expanded);
    if (length == 0 || length > sizeof expanded) return;
    ProtectedFolder folder;
    folder.fullPath = FullPathOf(expanded);
    folder.identity = IdentityOf(expanded);
    g_protected.push_back(folder);
}

void AddRegistryFolders(HKEY root, const char* keyPath, bool allValues, const char* const* names)
{
    KeyHolder key;
    if (!OpenRegistryKey(root, keyPath, KEY_READ, &key)) return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        char data[MAX_PATH * 2];
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        data[dataSize < sizeof data ? dataSize : sizeof data - 1] = 0;
        bool wanted = allValues;
        for (const char* const* n = names; !wanted && n && *n; ++n)
            wanted = lstrcmpiA(name, *n) == 0;
        if (wanted) AddProtected(data);
    }
}

void AddFolderFrom(UINT (WINAPI* get)(LPSTR, UINT))
{
    char folder[MAX_PATH];
    UINT length = get(folder, sizeof folder);
    if (length > 0 && length < sizeof folder) AddProtected(folder);
}

bool IsLink(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Notes a path whose way leads through a link, once per path.
void NoteInsideLink(const char* what, const char* path)
{
    for (const std::string& noted : g_notedLinks)
        if (lstrcmpiA(noted.c_str(), path) == 0) return;
    g_notedLinks.push_back(path);
    LogLine("refused %s %s: a link, or inside one", what, path);
}

typedef DWORD(WINAPI* FinalPathFunction)(HANDLE file, LPSTR path, DWORD size, DWORD flags);

// Whether the file at path is reached where its path says, and not through
// a link that the system does not mark as one: Wine shows a Unix symbolic
// link to a file as a plain file, and deleting it there deletes the target.
// Where the system cannot tell (before Vista, which has no file links),
// true.
bool ReachedAsNamed(const char* path)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FinalPathFunction finalPath = kernel ? reinterpret_cast<FinalPathFunction>(reinterpret_cast<void*>(
                                               GetProcAddress(kernel, "GetFinalPathNameByHandleA")))
                                         : nullptr;
    if (!finalPath) return true;
    HandleHolder file(CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file.IsOpen()) return true;  // nothing there to follow: the deletion tells
    char reached[MAX_PATH * 2];
    DWORD length = finalPath(file, reached, sizeof reached, 0);
    if (length == 0 || length >= sizeof reached) return false;
    const char* shown = reached;
    if (strncmp(shown, "\\\\?\\", 4) == 0) shown += 4;
    return lstrcmpiA(shown, FullPathOf(path).c_str()) == 0;
}

bool IsOwnProgram(const char* path)
{
    char own[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    if (length == 0 || length >= sizeof own) return false;
    FolderIdentity a = IdentityOf(own), b = IdentityOf(path);
    return a.known && b.known && a.volume == b.volume && a.indexHigh == b.indexHigh &&
           a.indexLow == b.indexLow;
}

}  // namespace

void LoadProtectedFolders()
{
    if (g_protectedLoaded) return;
    g_protectedLoaded = true;
    AddFolderFrom(GetWindowsDirectoryA);
    AddFolderFrom(GetSystemDirectoryA);
    AddFolderFrom(GetSystemWindowsDirectoryA);
    typedef UINT(WINAPI * FolderGetter)(LPSTR, UINT);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FolderGetter wow64 = kernel ? reinterpret_cast<FolderGetter>(reinterpret_cast<void*>(
                                      GetProcAddress(kernel, "GetSystemWow64DirectoryA")))
                                : nullptr;
    if (wow64) AddFolderFrom(wow64);
    char temp[MAX_PATH];
    DWORD tempLength = GetTempPathA(sizeof temp, temp);
    if (tempLength > 0 && tempLength < sizeof temp) AddProtected(temp);

    static const char* const programFolders[] = {
        "ProgramFilesDir", "ProgramFilesDir (x86)", "ProgramW6432Dir", "CommonFilesDir",
        "CommonFilesDir (x86)", "CommonW6432Dir", nullptr};
    AddRegistryFolders(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", false,
                       programFolders);
    // Desktop, documents, start menu, programs, startup, application data...
    static const char* const shellKeys[] = {
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"};
    for (const char* shellKey : shellKeys) {
        AddRegistryFolders(HKEY_CURRENT_USER, shellKey, true, nullptr);
        AddRegistryFolders(HKEY_LOCAL_MACHINE, shellKey, true, nullptr);
    }
    static const char* const variables[] = {
        "%SystemRoot%", "%windir%", "%ProgramFiles%", "%ProgramFiles(x86)%",
        "%CommonProgramFiles%", "%ProgramData%", "%ALLUSERSPROFILE%", "%PUBLIC%",
        "%USERPROFILE%", "%APPDATA%", "%LOCALAPPDATA%", "%TEMP%", "%TMP%"};
    for (const char* variable : variables) {
        char value[MAX_PATH * 2];
        DWORD length = ExpandEnvironmentStringsA(variable, value, sizeof value);
        // An unset variable stays as it was written.
        if (length > 0 && length <= sizeof value && value[0] != '%') AddProtected(value);
    }
}

bool IsProtectedFolder(const char* path)
{
    LoadProtectedFolders();
    if (CheckListPath(path, AnsiLeadBytes()) == LIST_PATH_DRIVE_ROOT) return true;
    std::string full = FullPathOf(path);
    if (full.size() <= 3) return true;  // a drive root however it was written
    FolderIdentity identity = IdentityOf(path);
    for (const ProtectedFolder& folder : g_protected) {
        if (lstrcmpiA(full.c_str(), folder.fullPath.c_str()) == 0) return true;
        if (identity.known && folder.identity.known && identity.volume == folder.identity.volume &&
            identity.indexHigh == folder.identity.indexHigh &&
            identity.indexLow == folder.identity.indexLow)
            return true;
    }
    return false;
}

bool AcceptListPath(const char* what, const char* path)
{
    ListPathCheck check = CheckListPath(path, AnsiLeadBytes());
    if (check == LIST_PATH_OK) return true;
    LogLine("refused %s %.300s: %s", what, path, ListPathCheckText(check));
    return false;
}

LinkPlace FindLink(const char* path)
{
    std::vector<std::string> chain;
    try {
        AppendFolderChain(path, AnsiLeadBytes(), &chain);
    } catch (const std::bad_alloc&) {
        return LINK_ABOVE;  // what cannot be checked is not entered
    }
    // The last element is the path itself, the others the folders above it.
    for (size_t i = 0; i < chain.size(); ++i)
        if (IsLink(chain[i].c_str())) return i + 1 == chain.size() ? LINK_ITSELF : LINK_ABOVE;
    return LINK_NONE;
}

void NoteKept()
{
    g_uninstall.keptSomething = true;
}

bool DeleteListedFile(const char* path)
{
    LinkPlace link = FindLink(path);
    if (link == LINK_ABOVE) {
        if (Exists(path)) {
            NoteInsideLink("file", path);
            NoteKept();
        }
        return false;
    }
    if (link == LINK_NONE && !ReachedAsNamed(path)) {
        LogLine("kept link %s: it leads elsewhere and cannot be deleted as a link here", path);
        NoteKept();
        return false;
    }
    // DeleteFile takes a link itself, never its target. Only a file that
    // refuses for being read-only gets its attributes changed (on a link
    // that would change the target), and then it is tried once more.
    BOOL deleted = DeleteFileA(path);
    DWORD error = deleted ? 0 : GetLastError();
    if (!deleted && error == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
            SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
            deleted = DeleteFileA(path);
            error = deleted ? 0 : GetLastError();
        }
    }
    if (deleted) {
        LogLine("deleted %s", path);
        return true;
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    // A running program's file cannot be deleted: a temporary copy of the
    // uninstaller deletes it once this run has ended.
    if (IsOwnProgram(path)) {
        g_uninstall.ownProgramListed = path;
        LogLine("left for the finishing copy: %s", path);
        return false;
    }
    LogLine("kept %s (error %lu)", path, error);
    NoteKept();
    return false;
}

bool RemoveListedFolder(const char* path, bool listed)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (IsProtectedFolder(path)) {
        // Parent walks meet the same system folders again and again.
        bool noted = false;
        for (const std::string& folder : g_notedProtected)
            if (lstrcmpiA(folder.c_str(), path) == 0) noted = true;
        if (!noted) {
            g_notedProtected.push_back(path);
            LogLine("kept %s: a folder of the system", path);
        }
        return false;
    }
    LinkPlace link = FindLink(path);
    if (link == LINK_ABOVE || (link == LINK_ITSELF && !listed)) {
        NoteInsideLink("folder", path);
        return false;
    }
    if (link == LINK_ITSELF) {
        // Removing a junction or a folder link takes the link, never what
        // is in its target.
        if (RemoveDirectoryA(path)) {
            LogLine("removed link %s", path);
            return true;
        }
        LogLine("kept link %s (error %lu)", path, GetLastError());
        NoteKept();
        return false;
    }
    if (!RemoveDirectoryA(path)) return false;
    LogLine("removed folder %s", path);
    return true;
}

bool DeleteMachineKey(const char* path)
{
    if (!path || !*path) return false;
    LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    if (status != ERROR_SUCCESS) {
        if (status != ERROR_FILE_NOT_FOUND) {
            LogLine("kept key HKEY_LOCAL_MACHINE\\%s (error %ld)", path, status);
            NoteKept();
        }
        return false;
    }
    LogLine("deleted key HKEY_LOCAL_MACHINE\\%s", path);
    return true;
}

bool DeleteMachineKeyTree(const char* path)
{
    if (!path || !*path) return false;
    KeyHolder probe;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &probe)) return false;
    probe.Reset();
    if (!DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path)) {
        LogLine("kept key HKEY_LOCAL_MACHINE\\%s (or some of its sub-keys)", path);
        NoteKept();
        return false;
    }
    LogLine("deleted key HKEY_LOCAL_MACHINE\\%s with its sub-keys", path);
    return true;
}

void OpenRemovalLog(const char* path, bool append)
{
    CloseRemovalLog();
    g_log = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (append && g_log != INVALID_HANDLE_VALUE) SetFilePointer(g_log, 0, nullptr, FILE_END);
}

void CloseRemovalLog()
{
    if (g_log != INVALID_HANDLE_VALUE) CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
}

void LogLine(const char* format, ...)
{
    if (g_log == INVALID_HANDLE_VALUE) return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 2, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length > static_cast<int>(sizeof line) - 3) length = static_cast<int>(sizeof line) - 3;
    line[length++] = '\r';
    line[length++] = '\n';
    WriteAll(g_log, line, static_cast<size_t>(length));
}
