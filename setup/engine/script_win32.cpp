// The setup script's Windows side: system folders for the path macros, the
// profile reads with their limits, folder chains.
#include "engine/script_win32.h"

#include <cstdio>
#include <cstring>

#include "common/core/path.h"
#include "common/win32/lead_bytes_win32.h"

namespace {

// Explorer's shell folder key, read under HKEY_LOCAL_MACHINE for common folders and
// HKEY_CURRENT_USER for the user's own.
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Reads a string value that fits `size` bytes; 0 (value empty) when absent,
// of another type or too long. Expandable strings are expanded: some systems
// keep folders as "%SystemDrive%\Program Files".
int ReadFolderValue(HKEY root, const char* keyPath, const char* name, char* value, int size)
{
    if (size <= 0) return 0;
    value[0] = '\0';
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    char buffer[1024];
    // One byte is held back so that a value stored without a terminator can still be closed at
    // buffer[length]; a value over 1023 bytes makes the query fail and gives 0.
    DWORD type = 0, length = sizeof buffer - 1;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return 0;
    buffer[length] = '\0';
    char expanded[1024];
    if (type == REG_EXPAND_SZ) {
        // ExpandEnvironmentStringsA returns the size it needs, terminator included, so more than
        // 1024 means the expansion did not fit, and 0 means it failed.
        DWORD needed = ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
        if (needed == 0 || needed > sizeof expanded) return 0;
    } else {
        lstrcpyA(expanded, buffer);
    }
    int expandedLength = lstrlenA(expanded);
    // The whole folder must fit size bytes with its terminator; a longer one is refused rather
    // than cut.
    if (expandedLength >= size) return 0;
    memcpy(value, expanded, expandedLength + 1);
    return expandedLength;
}

bool IsNtFamily()
{
    OSVERSIONINFOA version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    // Only the platform id is examined; the version numbers are not.
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// A system folder (GetSystemDirectory, GetWindowsDirectory) or empty.
void SystemFolder(UINT (WINAPI* read)(LPSTR, UINT), char* folder, int size)
{
    UINT length = read(folder, size);
    // When the buffer is too small these calls return the size they need, terminator included, so
    // a result of size or more means nothing usable was written.
    if (length == 0 || length >= (UINT)size) folder[0] = '\0';
}

}  // namespace

namespace {

// The folders behind the path macros, read from the system for one call.
struct SystemMacroFolders {
    // Owns the folder texts that the returned MacroFolders points into, so it must stay alive
    // while those pointers are used; both callers keep it on their stack for the whole call.
    char systemDir[PATH_SIZE], windowsDir[PATH_SIZE], startupDir[PATH_SIZE], documentsDir[PATH_SIZE];
};

// Every call reads the system afresh, with two system folder calls and two registry lookups;
// languageDir is passed through unread.
MacroFolders ReadMacroFolders(const char* languageDir, int allUsers, SystemMacroFolders* storage)
{
    SystemFolder(GetSystemDirectoryA, storage->systemDir, sizeof storage->systemDir);
    SystemFolder(GetWindowsDirectoryA, storage->windowsDir, sizeof storage->windowsDir);
    GetShellFolder("Startup", "Common Startup", allUsers, storage->startupDir, sizeof storage->startupDir);
    GetShellFolder("Personal", "Common Documents", allUsers, storage->documentsDir,
                   sizeof storage->documentsDir);
    return {storage->systemDir, storage->windowsDir, languageDir, storage->startupDir,
            storage->documentsDir};
}

}  // namespace

int ExpandPathMacros(const char* text, const char* languageDir, int allUsers, char* expanded, int size)
{
    if (!expanded || size <= 0) return -1;
    SystemMacroFolders storage;
    MacroFolders folders = ReadMacroFolders(languageDir, allUsers, &storage);
    // Paths hold at most 259 characters whatever buffer the caller has.
    char result[PATH_SIZE];
    int length = ExpandMacroText(text, folders, AnsiLeadBytes(), result, sizeof result);
    // The result must fit both PATH_SIZE and the caller's size; otherwise expanded is emptied.
    if (length < 0 || length >= size) {
        expanded[0] = '\0';
        return -1;
    }
    memcpy(expanded, result, length + 1);
    return length;
}

void CreateFolderChain(const char* path)
{
    char chain[PATH_SIZE];
    size_t length = strlen(path);
    // A path of 260 bytes or more is ignored, and no folder is created.
    if (length >= sizeof chain) return;
    memcpy(chain, path, length + 1);
    const LeadByteTable& leadBytes = AnsiLeadBytes();
    bool first = true;
    // The walk goes by characters so a backslash-valued second byte never splits the path. Each
    // separator is cut to a terminator in place, that prefix is created, and then the separator is
    // restored.
    for (char* p = chain; *p; p = (char*)NextChar(leadBytes, p)) {
        if (*p != '\\') continue;
        if (first) {
            first = false;  // the drive ("C:") is no folder to create
            continue;
        }
        *p = '\0';
        CreateDirectoryA(chain, nullptr);
        *p = '\\';
    }
    // The full path is created last, and only when a separator was seen: "C:\A\B" creates "C:\A"
    // and then "C:\A\B", while a path without a backslash creates nothing.
    if (!first) CreateDirectoryA(chain, nullptr);
}

void GetProgramFilesDir(char* folder, int size)
{
    // The fallback is cut to size by lstrcpynA, whereas a registry value that is too long is
    // refused.
    if (!ReadFolderValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                         folder, size))
        lstrcpynA(folder, "C:\\Program Files", size);
}

int GetShellFolder(const char* userValue, const char* commonValue, int allUsers, char* folder, int size)
{
    // Null names default to the Programs folders.
    if (!userValue) userValue = "Programs";
    if (!commonValue) commonValue = "Common Programs";
    if (size <= 0) return 0;
    folder[0] = '\0';
    // Common folders are tried only on the NT family; on other systems allUsers is passed over and
    // the user's folder is read.
    if (allUsers && IsNtFamily()) {
        int length = ReadFolderValue(HKEY_LOCAL_MACHINE, kShellFolders, commonValue, folder, size);
        if (length) return length;
        // A machine without the common folder: the user's own, where the
        // shortcuts then go as well.
    }
    return ReadFolderValue(HKEY_CURRENT_USER, kShellFolders, userValue, folder, size);
}

int WriteRegString(HKEY root, const char* keyPath, const char* name, const char* value)
{
    HKEY key;
    if (RegCreateKeyExA(root, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    // The byte count includes the terminator, as REG_SZ data expects.
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)lstrlenA(value) + 1);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int GetOsCode()
{
    OSVERSIONINFOA version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    // Within the 9x family the minor version tells the systems apart: 0 gives 95, 90 gives 99, and
    // any other gives 98.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (version.dwMinorVersion == 0) return 95;
        if (version.dwMinorVersion == 90) return 99;
        return 98;
    }
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
    // On NT, major 4 gives 100 and 5.0 gives 200; every other NT version, older or newer, gives
    // 201.
    if (version.dwMajorVersion == 4) return 100;
    if (version.dwMajorVersion == 5 && version.dwMinorVersion == 0) return 200;
    return 201;
}

int CountFileEntries(const char* scriptPath, const char* section)
{
    int declared = (int)GetPrivateProfileIntA(section, "SectionFiles", 0, scriptPath);
    // A positive declared count is taken as it is, only capped at 999; zero or a negative count
    // falls through to the scan.
    if (declared > 0) return declared > NUMBERED_KEY_LIMIT ? NUMBERED_KEY_LIMIT : declared;
    int count = 0;
    for (; count < NUMBERED_KEY_LIMIT; ++count) {
        char key[16], value[8];
        // Keys run "file000", "file001" and so on, and 16 bytes hold any of them. The scan stops
        // at the first missing or empty key, so entries after a gap are not counted.
        NumberedKey("file", count, 3, key, sizeof key);
        // Only whether the key is there and not empty counts here.
        if (GetPrivateProfileStringA(section, key, "", value, sizeof value, scriptPath) == 0) break;
    }
    return count;
}

int ResolveFileEntry(const char* entry, const char* sourceRoot, const char* destinationRoot, const char* languageDir,
                     int allUsers, ResolvedFileEntry* resolved)
{
    SystemMacroFolders storage;
    // Macro folders are read again for each entry resolved.
    MacroFolders folders = ReadMacroFolders(languageDir, allUsers, &storage);
    return ResolveFileEntryText(entry, sourceRoot, destinationRoot, folders, AnsiLeadBytes(), resolved);
}

int FindListedValue(const char* value, const char* iniPath, const char* section, const char* keyFormat)
{
    // At most 100000 keys are tried, and keyFormat receives the index as its one int argument.
    for (int i = 0; i < 100000; ++i) {
        char key[64], listed[1024];
        int keyLength = snprintf(key, sizeof key, keyFormat, i);
        // A key that fails to format or does not fit 64 bytes ends the search.
        if (keyLength <= 0 || keyLength >= (int)sizeof key) return -1;
        DWORD length = GetPrivateProfileStringA(section, key, "", listed, sizeof listed, iniPath);
        // An empty value ends the list just as a missing key does.
        if (length == 0) return -1;
        // Whole paths (up to 259 characters) are compared, never a cut one.
        if (length < sizeof listed - 1 && strcmp(listed, value) == 0) return i;
    }
    return -1;
}
