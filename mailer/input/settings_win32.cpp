// Reading the delivery settings key, stepping the run counter and resolving
// the run's folders.
#include "settings_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "address_book.h"
#include "protected_file_win32.h"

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

bool ReadSetting(const char* name, void* target, DWORD size)
{
    return ReadRawValue(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, name, target, size);
}

// The address book counts: the key is created when it cannot be opened.
void ReadCountSetting(const char* name, int32_t* target)
{
    RegistryKey key;
    if (!OpenSettingsKey(&key, true)) return;
    BYTE buffer[4];
    DWORD got = sizeof buffer;
    DWORD type = 0;
    if (RegQueryValueExA(key.key, name, nullptr, &type, buffer, &got) != ERROR_SUCCESS) return;
    if (got > sizeof buffer) return;
    memcpy(target, buffer, got);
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
    ReadSetting("InstallPath", settings->installPath, 260);
    ReadSetting("MailCount", &settings->mailCount, 1);
    ReadCountSetting("DEST NUM", &settings->destNum);
    ReadCountSetting("FROM NUM", &settings->fromNum);
    ReadSetting("ADMIN ADDR", settings->adminAddr, 65);
    ReadSetting("ADMIN NAME", settings->adminName, 33);
    ReadSetting("SERV", settings->serv, 34);
    ReadSetting("PORT", &settings->port, 2);
    ReadSetting("USEAUTH", &settings->useAuth, 4);
    ReadSetting("AUTHNAME", settings->authName, 258);
    if (ReadSetting("AUTHPASS", settings->authPass, 258)) Descramble(settings->authPass);
    ReadSetting("BLOCK NO", &settings->blockNo, 4);
    for (int i = 0; i < 10; ++i) {
        char name[32];
        snprintf(name, sizeof name, "ACCEPT DOMAIN%02d", i);
        ReadSetting(name, settings->acceptDomain[i], 65);
    }
    for (int i = 0; i < 10; ++i) {
        char name[32];
        snprintf(name, sizeof name, "BLOCK DOMAIN%02d", i);
        ReadSetting(name, settings->blockDomain[i], 65);
    }
    ReadSetting("SUBJECT", settings->subject, 1025);
    ReadSetting("BODY", settings->body, 7001);
    ReadSetting("SIGNATURE", settings->signature, 501);
    ReadSetting("LOG WRITE", &settings->logWrite, 4);
    ReadSetting("SMTP TIMEOUT", &settings->smtpTimeoutSeconds, 4);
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

    FormatFolder(folders->spoolDir, folders->installDir, "Spool");
    FormatFolder(folders->logDir, folders->installDir, "Log");

    if (versionClass > 5) {
        char commonDocuments[260] = {0};
        ReadRawValue(HKEY_LOCAL_MACHINE, kShellFoldersPath, "Common Documents", commonDocuments,
                     259);
        commonDocuments[259] = 0;
        // Without the common documents folder the books would land in the
        // root of the current drive: leave their folder empty instead.
        char vendorDir[260] = {0};
        if (commonDocuments[0]) FormatFolder(vendorDir, commonDocuments, "Dravelstone");
        if (vendorDir[0]) {
            CreateProtectedFolder(vendorDir);
            FormatFolder(folders->addressBookDir, vendorDir, "DeliveryUtility");
            if (folders->addressBookDir[0]) CreateProtectedFolder(folders->addressBookDir);
        }
        if (folders->spoolDir[0]) CreateProtectedFolder(folders->spoolDir);
        if (folders->logDir[0]) CreateProtectedFolder(folders->logDir);
    } else {
        if (folders->spoolDir[0]) CreateDirectoryA(folders->spoolDir, nullptr);
        if (folders->logDir[0]) CreateDirectoryA(folders->logDir, nullptr);
        UINT length = GetWindowsDirectoryA(folders->addressBookDir, sizeof folders->addressBookDir);
        if (length == 0 || length >= sizeof folders->addressBookDir) folders->addressBookDir[0] = 0;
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
