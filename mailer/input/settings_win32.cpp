// Reading the delivery settings key, stepping the run counter and resolving
// the run's folders.
#include "settings_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace {

bool RunsOnWindowsNt()
{
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void NoteRefusal(DeliveryFolders* folders, const char* text)
{
    if (folders->refusal[0] || !text || !text[0]) return;
    snprintf(folders->refusal, sizeof folders->refusal, "%s", text);
}

// Creates each folder of rest below the trusted base, one at a time, and
// goes on only while the one before is where it is meant to be: a user who
// may create folders in the common documents must not have the books'
// folder made through a link of theirs, somewhere else.
void CreateCheckedChain(const char* base, const char* rest, bool openAccess, DeliveryFolders* folders)
{
    std::string done;
    const char* p = rest;
    while (*p) {
        const char* end = strchr(p, '\\');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (!done.empty()) done += "\\";
        done.append(p, length);
        CheckedFolder step;
        if (!ResolveCheckedFolder(base, done.c_str(), &step)) return;
        OpenRefusal refusal;
        int state = VerifyCheckedFolder(step, &refusal);
        if (state < 0) {
            NoteRefusal(folders, refusal.text);
            return;
        }
        if (state == 0) {
            if (openAccess) CreateProtectedFolder(step.path);
            else CreateDirectoryA(step.path, nullptr);
        }
        p = end ? end + 1 : p + length;
    }
}

}  // namespace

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
    memcpy(folders->addressBookDir, addressBookDir, sizeof addressBookDir);
    const bool openAccess = versionClass > WINDOWS_CLASS_NT4;

    // Any account may set InstallPath: a folder that others than SYSTEM and
    // Administrators (and the account running this) may change is not
    // used, apart from its log folder, which gets the refusal's record
    // through the checked open. Windows 95, 98 and Me have no file access
    // lists to check; every NT system has them, whatever its class.
    std::string why;
    if (RunsOnWindowsNt() && !IsFolderClosedToOthersAt(folders->installDir, &why)) {
        folders->installRefused = true;
        snprintf(folders->refusal, sizeof folders->refusal,
                 "the installation folder %s is refused: %s; only SYSTEM and Administrators may change it",
                 folders->installDir, why.c_str());
        ResolveCheckedFolder(folders->installDir, LOG_FOLDER_NAME, &folders->log);
        return;
    }

    ResolveCheckedFolder(folders->installDir, SPOOL_FOLDER_NAME, &folders->spool);
    ResolveCheckedFolder(folders->installDir, LOG_FOLDER_NAME, &folders->log);
    ResolveCheckedFolder(folders->installDir, WORK_FOLDER_NAME, &folders->work);
    if (openAccess) {
        // The books' folder and its parent get the open access list.
        if (addressBookDir[0]) {
            char commonDocuments[PATH_SIZE];
            memcpy(commonDocuments, addressBookDir, sizeof commonDocuments);
            // The folder ends in the ASCII "\Dravelstone\DeliveryUtility".
            commonDocuments[strlen(commonDocuments) - strlen("\\Dravelstone\\DeliveryUtility")] = 0;
            CreateCheckedChain(commonDocuments, "Dravelstone\\DeliveryUtility", true, folders);
            ResolveCheckedFolder(commonDocuments, "Dravelstone\\DeliveryUtility", &folders->addressBook);
        }
        if (folders->spoolDir[0]) CreateProtectedFolder(folders->spoolDir);
        if (folders->logDir[0]) CreateProtectedFolder(folders->logDir);
        if (folders->workDir[0]) CreateProtectedFolder(folders->workDir);
    } else {
        if (addressBookDir[0]) ResolveCheckedFolder(addressBookDir, "", &folders->addressBook);
        if (folders->spoolDir[0]) CreateDirectoryA(folders->spoolDir, nullptr);
        if (folders->logDir[0]) CreateDirectoryA(folders->logDir, nullptr);
        if (folders->workDir[0]) CreateDirectoryA(folders->workDir, nullptr);
    }
    // A folder that is a link or mount point, or lies under one: nothing in
    // it is opened.
    for (const CheckedFolder* folder : {&folders->spool, &folders->log, &folders->work, &folders->addressBook}) {
        OpenRefusal refusal;
        if (VerifyCheckedFolder(*folder, &refusal) < 0) NoteRefusal(folders, refusal.text);
    }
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
