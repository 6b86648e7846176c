#include "common/win32/system_library_win32.h"

#include "common/core/path.h"

HMODULE LoadSystemLibrary(const char* name)
{
    char folder[PATH_SIZE], path[PATH_SIZE];
    UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder) return nullptr;
    if (!JoinPath(path, sizeof path, folder, name)) return nullptr;
    // The full path alone already bypasses the search for the library
    // itself; the altered search path makes the libraries it imports come
    // from the system folder too rather than from the program's folder.
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void RestrictLibrarySearchToSystem()
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    const DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (!kernel32) return;
    SetDefaultDllDirectoriesFunction restrict = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (restrict) restrict(kSearchSystem32);
    // The working folder drops out of the search on every system that knows
    // SetDllDirectory (XP SP1 on): an empty string removes it.
    typedef BOOL(WINAPI * SetDllDirectoryFunction)(LPCSTR);
    SetDllDirectoryFunction setDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDllDirectoryA")));
    if (setDirectory) setDirectory("");
}
