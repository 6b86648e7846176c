// The installation folder and program group rules; see choices_win32.h.
#include "engine/choices_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/core/path.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "engine/install_path.h"
#include "engine/script_win32.h"

namespace {

const int kWidePathSize = 522;

int IsFixedDrive(const char16_t* root, void*)
{
    return GetDriveTypeW((const wchar_t*)root) == DRIVE_FIXED;
}

}  // namespace

void ProposeDestination(const char* scriptPath, char* destination, int size)
{
    char relative[PATH_SIZE];
    GetProgramFilesDir(destination, size);
    ReadWholeIniText(scriptPath, "Directry", "DstDirectry", "Fail", relative, sizeof relative);
    const char* rest = relative;
    if (CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, relative, lstrlenA(relative) < 17 ? -1 : 17,
                       "c:\\Program Files\\", 17) == CSTR_EQUAL)
        rest += 17;
    if (size > 0) AppendPath(destination, size_t(size), rest, AnsiLeadBytes());
}

int IsAcceptableGroupName(const char* name, int allUsers)
{
    char folder[PATH_SIZE], path[PATH_SIZE];
    GetShellFolder("Programs", "Common Programs", allUsers, folder, sizeof folder);
    // A backslash byte anywhere refuses the name, also the second byte of a
    // double-byte character: such a name would split into folders.
    if (name[0] == '\0' || strchr(name, '\\') != nullptr) return 0;
    int length = snprintf(path, sizeof path, "%s\\%s", folder, name);
    return length > 0 && length < (int)sizeof path - 1 && IsValidInstallPath(path, PATH_SIZE);
}

int IsValidInstallPath(const char* path, int capacity)
{
    if (capacity <= 0 || capacity > kWidePathSize) capacity = kWidePathSize;
    wchar_t wide[kWidePathSize];
    // The path is ANSI text: convert it with the ANSI code page (for the
    // characters these rules look at, OEM and ANSI agree).
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, capacity)) return 0;
    return IsValidInstallPathText((const char16_t*)wide, IsFixedDrive, nullptr);
}
