// Reading the delivery settings key, stepping the run counter and resolving
// the run's folders.
#include "settings_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "address_book.h"
#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"

namespace {

const char kShellFoldersPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";

bool OpenSettingsKey(KeyHolder* key, bool createWhenMissing)
{
    if (OpenRegistryKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, KEY_READ, key)) return true;
    if (!createWhenMissing) return false;
    return CreateRegistryKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, KEY_READ | KEY_WRITE, key);
}

// Reads one value of the settings key (or of its sub-key) into its field.
void ReadLayoutValue(DeliverySettings* settings, const SettingLayout& layout)
{
    KeyHolder key;
    if (layout.subKey) {
        char path[sizeof SETTINGS_KEY_PATH + 64];
        // A sub-key holds settings only administrators may change: one that
        // another account owns or may change counts as absent.
        if (!JoinPath(path, sizeof path, SETTINGS_KEY_PATH, layout.subKey) ||
            !OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, path, false, KEY_READ, &key, nullptr))
            return;
    } else if (!OpenSettingsKey(&key, layout.createsKey)) {
        return;
    }
    BYTE buffer[8192];
    if (layout.readSize > sizeof buffer) return;
    DWORD got = layout.readSize;
    DWORD type = 0;
    if (RegQueryValueExA(key, layout.valueName, nullptr, &type, buffer, &got) != ERROR_SUCCESS)
        return;
    StoreSettingValue(settings, layout, buffer, got);
}

}  // namespace

void ReadDeliverySettings(DeliverySettings* settings)
{
    SetDefaultSettings(settings);
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) ReadLayoutValue(settings, SETTINGS_LAYOUT[i]);
    // A Security sub-key that is there but cannot be read (its access list
    // set so that this account may not read it) or cannot be trusted (owned
    // by another account, or changeable by one) must not mean "plain SMTP".
    KeyHolder security;
    LONG status = 0;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, SECURITY_KEY_PATH, false, KEY_READ, &security, &status) &&
        status != ERROR_FILE_NOT_FOUND)
        settings->smtpSecurity = SMTP_SECURITY_UNREADABLE;
}

int ClassifyRunningWindows()
{
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    return ClassifyWindowsVersion(version.dwPlatformId, version.dwMajorVersion,
                                  version.dwMinorVersion);
}

void ResolveFolders(DeliveryFolders* folders)
{
    ResolveFoldersForClass(ClassifyRunningWindows(), folders);
}

void ResolveFoldersForClass(int versionClass, DeliveryFolders* folders)
{
    memset(folders, 0, sizeof *folders);
    ReadRegistryBytes(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, "InstallPath", folders->installDir,
                      PATH_SIZE);
    folders->installDir[PATH_SIZE - 1] = 0;
    if (!folders->installDir[0]) return;   // no folder without the install folder

    JoinPath(folders->spoolDir, sizeof folders->spoolDir, folders->installDir, SPOOL_FOLDER_NAME);
    JoinPath(folders->logDir, sizeof folders->logDir, folders->installDir, LOG_FOLDER_NAME);
    JoinPath(folders->workDir, sizeof folders->workDir, folders->installDir, WORK_FOLDER_NAME);

    char addressBookDir[PATH_SIZE] = {0};
    FindAddressBookFolder(versionClass, addressBookDir);
    if (versionClass > WINDOWS_CLASS_NT4) {
        // The books' folder and its parent get the open access list.
        if (addressBookDir[0]) {
            // The last backslash is the one before the ASCII "DeliveryUtility".
            char vendorDir[PATH_SIZE];
            memcpy(vendorDir, addressBookDir, sizeof vendorDir);
            *strrchr(vendorDir, '\\') = 0;
            CreateProtectedFolder(vendorDir);
            CreateProtectedFolder(addressBookDir);
        }
        if (folders->spoolDir[0]) CreateProtectedFolder(folders->spoolDir);
        if (folders->logDir[0]) CreateProtectedFolder(folders->logDir);
        if (folders->workDir[0]) CreateProtectedFolder(folders->workDir);
    } else {
        if (folders->spoolDir[0]) CreateDirectoryA(folders->spoolDir, nullptr);
        if (folders->logDir[0]) CreateDirectoryA(folders->logDir, nullptr);
        if (folders->workDir[0]) CreateDirectoryA(folders->workDir, nullptr);
    }
    memcpy(folders->addressBookDir, addressBookDir, sizeof addressBookDir);
}

void FindAddressBookFolder(int versionClass, char (&folder)[PATH_SIZE])
{
    folder[0] = 0;
    if (versionClass > WINDOWS_CLASS_NT4) {
        char commonDocuments[PATH_SIZE] = {0};
        ReadRegistryBytes(HKEY_LOCAL_MACHINE, kShellFoldersPath, "Common Documents",
                          commonDocuments, PATH_SIZE - 1);
        commonDocuments[PATH_SIZE - 1] = 0;
        // Without the common documents folder the books would land in the
        // root of the current drive: leave their folder empty instead.
        char vendorDir[PATH_SIZE] = {0};
        if (commonDocuments[0])
            JoinPath(vendorDir, sizeof vendorDir, commonDocuments, "Dravelstone");
        if (vendorDir[0]) JoinPath(folder, sizeof folder, vendorDir, "DeliveryUtility");
    } else {
        UINT length = GetWindowsDirectoryA(folder, sizeof folder);
        if (length == 0 || length >= sizeof folder) folder[0] = 0;
    }
}

uint8_t StepMailCount(uint8_t storedCount)
{
    uint8_t next = static_cast<uint8_t>(storedCount + 1);
    KeyHolder key;
    if (OpenRegistryKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, KEY_ALL_ACCESS, &key))
        WriteRegistryValue(key, "MailCount", REG_BINARY, &next, 1);
    // 255 is stored but never used: the run after it arrives at 0 as well.
    return next == 255 ? 0 : next;
}
