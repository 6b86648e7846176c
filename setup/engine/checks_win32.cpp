// The pre-install checks: whether setup may install at all. They need no
// window; the front end shows or logs what failed.
#include "engine/checks_win32.h"

#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_win32.h"
#include "common/win32/top_window_win32.h"
#include "engine/choices_win32.h"
#include "engine/installed_version_win32.h"
#include "engine/records_win32.h"
#include "engine/script_win32.h"
#include "engine/versions.h"

namespace {

const char* const kOtherBrandKeys[] = {
    "Software\\Plainmark\\ScannerLibrary\\FileUtility",
    "Software\\Plainmark\\ScannerLibrary\\DeliveryUtility",
};
// Another brand's installations, known by their product codes.
const char* const kOtherBrandProductCodes[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A83D6F12-07C5-4B9E-A5D1-C4E8703B2F96}",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5E0B7C31-94AD-4F26-B8E3-1A6D02C9F747}",
};
const char kDeliveryUtilityKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility";
const char kFileUtilityKey[] = "Software\\Dravelstone\\ScannerLibrary\\FileUtility";

// An installation that may be upgraded: a Version value of its own (not
// the bare folder of early versions) older than the medium's, and an
// InstallPath that is a valid folder that is there.
bool FindUpgradableInstallation(const char* productVersion, char* version, int versionSize, char* folder,
                                int folderSize)
{
    DWORD size = (DWORD)versionSize;
    DWORD pathSize = (DWORD)folderSize;
    bool found = ReadRegString(HKEY_LOCAL_MACHINE, kDeliveryUtilityKey, "Version", version, &size) &&
                 version[0] && CompareVersions(version, productVersion) < 0 &&
                 ReadRegString(HKEY_LOCAL_MACHINE, kDeliveryUtilityKey, "InstallPath", folder, &pathSize) &&
                 IsValidInstallPath(folder, folderSize) &&
                 (GetFileAttributesA(folder) & (FILE_ATTRIBUTE_DIRECTORY | 0x80000000u)) == FILE_ATTRIBUTE_DIRECTORY;
    if (!found) {
        version[0] = '\0';
        folder[0] = '\0';
    }
    return found;
}

typedef BOOL(WINAPI* CheckUserPrivilegeProc)(DWORD reserved, DWORD* answer);

// Asks _Setup.dll whether the user is an administrator. The library is
// loaded from setup's own folder only: a library of that name found
// anywhere else along the system's search order would run inside an
// elevated setup. False when it cannot be loaded from there or lacks the
// export.
bool AskSetupLibrary(const char* setupDir, int* isAdministrator)
{
    char path[PATH_SIZE];
    if (!setupDir[0] || lstrlenA(setupDir) >= (int)sizeof path) return false;
    lstrcpyA(path, setupDir);
    if (AppendPath(path, sizeof path, "_Setup.dll", AnsiLeadBytes()) < 0) return false;
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    ModuleHolder library(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    SetErrorMode(oldMode);
    if (!library.IsOpen()) return false;
    CheckUserPrivilegeProc check =
        reinterpret_cast<CheckUserPrivilegeProc>(reinterpret_cast<void*>(GetProcAddress(library, "CheckUserPrivilege")));
    if (!check) return false;
    DWORD answer = 0;
    *isAdministrator = check(0, &answer) ? 1 : 0;
    return true;
}

// The checks in their order. *reachedEnd tells whether the last check ran
// (it does not when the rights library is missing).
int EvaluateChecks(InstallRequest* request, bool* reachedEnd)
{
    *reachedEnd = false;
    ReadWholeIniText(request->scriptPath, "Application", "Version", "0.0.0", request->productVersion,
                     sizeof request->productVersion);

    char installed[64];
    for (const char* key : kOtherBrandKeys)
        if (ReadInstalledVersion(HKEY_LOCAL_MACHINE, key, "Version", installed, sizeof installed) !=
            INSTALLED_KEY_MISSING)
            return CHECK_OTHER_BRAND;
    for (const char* key : kOtherBrandProductCodes)
        if (RegistryKeyExists(HKEY_LOCAL_MACHINE, key)) return CHECK_OTHER_BRAND;

    // An installed delivery utility must be removed first, unless it is an
    // older version of this product that can be upgraded in place.
    request->installedVersion[0] = '\0';
    request->installedDir[0] = '\0';
    if (ReadInstalledVersion(HKEY_LOCAL_MACHINE, kDeliveryUtilityKey, "Version", installed, sizeof installed) ==
        INSTALLED_VERSION_READ) {
        if (!FindUpgradableInstallation(request->productVersion, request->installedVersion,
                                        sizeof request->installedVersion, request->installedDir, PATH_SIZE))
            return CHECK_NEWEST_EXISTS;
    }

    // The files shared with the file utility are left alone when the file
    // utility installed them in the same or a newer version.
    request->installCommonFiles = 1;
    if (ReadInstalledVersion(HKEY_LOCAL_MACHINE, kFileUtilityKey, "Version", installed, sizeof installed) ==
            INSTALLED_VERSION_READ &&
        CompareVersions(request->productVersion, installed) <= 0)
        request->installCommonFiles = 0;

    if (GetOsCode() >= 100) {   // the NT family
        int isAdministrator = 0;
        if (!AskSetupLibrary(request->setupDir, &isAdministrator)) {
            // Without the library nobody can tell: a per-user installation.
            request->allUsers = 0;
            return CHECK_PASSED;
        }
        request->allUsers = isAdministrator;
        if (!isAdministrator) return CHECK_ONLY_ADMIN;
    }

    char fileUtility[256], mailConfig[256];
    ReadWholeIniText(request->messageIniPath, "WINDOW", "WINNAME_F", "DravelstoneScanFileUtil", fileUtility,
                     sizeof fileUtility);
    ReadWholeIniText(request->messageIniPath, "WINDOW", "WINNAME_D", "DravelstoneMailConfig", mailConfig,
                     sizeof mailConfig);
    if (FindTopWindow(fileUtility, MATCH_CLASS_NAME) || FindTopWindow(mailConfig, MATCH_CLASS_NAME))
        return CHECK_PROGRAM_RUNNING;
    *reachedEnd = true;
    return CHECK_PASSED;
}

}  // namespace

int EvaluatePreInstallChecks(InstallRequest* request, int* allChecksRan)
{
    bool reachedEnd;
    int result = EvaluateChecks(request, &reachedEnd);
    if (allChecksRan) *allChecksRan = reachedEnd ? 1 : 0;
    return result;
}

const char* PreInstallCheckMessageKey(int result)
{
    switch (result) {
    case CHECK_OTHER_BRAND: return "OTHERBRAND_EXIST";
    case CHECK_NEWEST_EXISTS: return "NEWEST_EXIST";
    case CHECK_ONLY_ADMIN: return "ONLY_ADMIN";
    case CHECK_PROGRAM_RUNNING: return "CLOSEMON_D";
    }
    return nullptr;
}
