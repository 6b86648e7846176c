// Reading the delivery settings key, stepping the run counter and resolving
// the run's folders.
#include "settings_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "address_book.h"
#include "common/win32/protected_file_win32.h"

namespace {

const char kShellFoldersPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders";

struct RegistryKey {
    HKEY key = nullptr;
    ~RegistryKey() { if (key) RegCloseKey(key); }
};

bool OpenSettingsKey(RegistryKey* key, bool createWhenMissing)
{
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, &key->key) ==
        ERROR_SUCCESS)
        return true;
    key->key = nullptr;
    if (!createWhenMissing) return false;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key->key, &disposition) == ERROR_SUCCESS)
        return true;
    key->key = nullptr;
    return false;
}

// Reads the raw bytes of a value into target when they fit size; otherwise
// target keeps what it held. A value shorter than size overwrites only its
// own bytes.
bool ReadRawValue(HKEY root, const char* path, const char* name, void* target, DWORD size)
{
    RegistryKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key.key) != ERROR_SUCCESS) {
        key.key = nullptr;
        return false;
    }
    BYTE buffer[8192];
    if (size > sizeof buffer) return false;
    DWORD got = size;
    DWORD type = 0;
    if (RegQueryValueExA(key.key, name, nullptr, &type, buffer, &got) != ERROR_SUCCESS) return false;
    if (got > size) return false;
    memcpy(target, buffer, got);
    return true;
}

// Reads one value of the settings key into its field.
void ReadLayoutValue(DeliverySettings* settings, const SettingLayout& layout)
{
    RegistryKey key;
    if (layout.createsKey) {
        if (!OpenSettingsKey(&key, true)) return;
    } else if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, &key.key) !=
               ERROR_SUCCESS) {
        key.key = nullptr;
        return;
    }
    BYTE buffer[8192];
    if (layout.readSize > sizeof buffer) return;
    DWORD got = layout.readSize;
    DWORD type = 0;
    if (RegQueryValueExA(key.key, layout.valueName, nullptr, &type, buffer, &got) != ERROR_SUCCESS)
        return;
    StoreSettingValue(settings, layout, buffer, got);
}

// Formats a folder below parent; empty when the result would not fit, so
// that a cut path never names some other folder.
void FormatFolder(char (&folder)[260], const char* parent, const char* name)
{
    int length = snprintf(folder, sizeof folder, "%s\\%s", parent, name);
    if (length < 0 || length >= static_cast<int>(sizeof folder)) folder[0] = 0;
}

}  // namespace

void ReadDeliverySettings(DeliverySettings* settings)
{
    SetDefaultSettings(settings);
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) ReadLayoutValue(settings, SETTINGS_LAYOUT[i]);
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
    ReadRawValue(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, "InstallPath", folders->installDir, 260);
    folders->installDir[259] = 0;
    if (!folders->installDir[0]) return;   // no folder without the install folder

    FormatFolder(folders->spoolDir, folders->installDir, SPOOL_FOLDER_NAME);
    FormatFolder(folders->logDir, folders->installDir, LOG_FOLDER_NAME);

    char addressBookDir[260] = {0};
    FindAddressBookFolder(versionClass, addressBookDir);
    if (versionClass > 5) {
        // The books' folder and its parent get the open access list.
        if (addressBookDir[0]) {
            // The last backslash is the one before the ASCII "DeliveryUtility".
            char vendorDir[260];
            memcpy(vendorDir, addressBookDir, sizeof vendorDir);
            *strrchr(vendorDir, '\\') = 0;
            CreateProtectedFolder(vendorDir);
            CreateProtectedFolder(addressBookDir);
        }
        if (folders->spoolDir[0]) CreateProtectedFolder(folders->spoolDir);
        if (folders->logDir[0]) CreateProtectedFolder(folders->logDir);
    } else {
        if (folders->spoolDir[0]) CreateDirectoryA(folders->spoolDir, nullptr);
        if (folders->logDir[0]) CreateDirectoryA(folders->logDir, nullptr);
    }
    memcpy(folders->addressBookDir, addressBookDir, sizeof addressBookDir);
}

void FindAddressBookFolder(int versionClass, char (&folder)[260])
{
    folder[0] = 0;
    if (versionClass > 5) {
        char commonDocuments[260] = {0};
        ReadRawValue(HKEY_LOCAL_MACHINE, kShellFoldersPath, "Common Documents", commonDocuments,
                     259);
        commonDocuments[259] = 0;
        // Without the common documents folder the books would land in the
        // root of the current drive: leave their folder empty instead.
        char vendorDir[260] = {0};
        if (commonDocuments[0]) FormatFolder(vendorDir, commonDocuments, "Dravelstone");
        if (vendorDir[0]) FormatFolder(folder, vendorDir, "DeliveryUtility");
    } else {
        UINT length = GetWindowsDirectoryA(folder, sizeof folder);
        if (length == 0 || length >= sizeof folder) folder[0] = 0;
    }
}

uint8_t StepMailCount(uint8_t storedCount)
{
    uint8_t next = static_cast<uint8_t>(storedCount + 1);
    RegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_ALL_ACCESS, &key.key) ==
        ERROR_SUCCESS)
        RegSetValueExA(key.key, "MailCount", 0, REG_BINARY, &next, 1);
    else
        key.key = nullptr;
    // 255 is stored but never used: the run after it arrives at 0 as well.
    return next == 255 ? 0 : next;
}
