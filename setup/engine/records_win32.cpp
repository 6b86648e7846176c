// Registry records of the installation and the access list of the product
// keys.
#include "engine/records_win32.h"

#include <cstdio>
#include <cstring>

#include "common/win32/holders.h"
#include "common/win32/key_acl_win32.h"
#include "engine/install_log_win32.h"
#include "engine/install_request.h"

// Windows' list of installed software under HKLM. WriteUninstallEntry puts one sub-key below it,
// and this path takes 51 characters.
const char UNINSTALL_ROOT_KEY[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Creates the key when it is missing and writes a REG_DWORD; 1 only when both steps succeed.
int WriteRegDword(HKEY root, const char* keyPath, const char* name, DWORD value)
{
    KeyHolder key;
    if (RegCreateKeyExA(root, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return 0;
    return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value) == ERROR_SUCCESS;
}

// *size comes in as the buffer's capacity and goes out as the bytes read, which is 0 on any
// failure.
int ReadRegString(HKEY root, const char* keyPath, const char* name, char* buffer, DWORD* size)
{
    // Cleared before any check so that every early return reports nothing read; a zero capacity
    // returns without touching buffer.
    DWORD capacity = *size;
    *size = 0;
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    KeyHolder key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return 0;
    DWORD type = 0, length = capacity;
    // Only REG_SZ and REG_EXPAND_SZ count, and an expandable string is returned unexpanded.
    if (RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &length) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        buffer[0] = '\0';
        return 0;
    }
    // A stored string need not end with its zero.
    if (length == capacity && buffer[length - 1] != '\0') {
        buffer[0] = '\0';
        return 0;
    }
    // A shorter value gets its zero written after it; a full buffer already ends in zero, so
    // capacity - 1 only rewrites it.
    buffer[length < capacity ? length : capacity - 1] = '\0';
    *size = length;
    return 1;
}

int BuildProductKeyAcl(void* buffer, DWORD size)
{
    // The mailer and the utilities run under ordinary accounts and keep their
    // settings here: they read, set values and create sub-keys. Deleting the
    // keys and changing their owner or access list stays with Administrators;
    // anonymous and guest logons get nothing.
    static const KeyAclEntry entries[] = {
        {ACCOUNT_AUTHENTICATED_USERS, PRODUCT_KEY_USER_ACCESS, 0},
        {ACCOUNT_ADMINISTRATORS, KEY_ALL_ACCESS, 0},
        {ACCOUNT_USERS, PRODUCT_KEY_USER_ACCESS, 0},
        {ACCOUNT_POWER_USERS, PRODUCT_KEY_USER_ACCESS, 0},
    };
    // BuildKeyAcl gets the four entries with their count, and its result is this function's.
    return BuildKeyAcl(entries, int(sizeof entries / sizeof entries[0]), buffer, size);
}

int SetOpenKeySecurity(HKEY root, const char* keyPath)
{
    KeyHolder key;
    // Only WRITE_DAC is asked for, the one right that RegSetKeySecurity needs to set the access
    // list.
    if (RegOpenKeyExA(root, keyPath, 0, WRITE_DAC, key.Receive()) != ERROR_SUCCESS) {
        InstallFailed(INSTALL_ACCESS_FAILED, "key security: %s cannot be opened", keyPath);
        return 0;
    }
    // An access list must start on a DWORD boundary, hence the alignment. A list that does not fit
    // makes BuildProductKeyAcl fail, and the key keeps its list.
    alignas(8) unsigned char aclBuffer[512];
    SECURITY_DESCRIPTOR descriptor;
    if (BuildProductKeyAcl(aclBuffer, sizeof aclBuffer) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, (PACL)aclBuffer, FALSE) &&
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS)
        InstallLog("key security: %s", keyPath);
    else
        InstallFailed(INSTALL_ACCESS_FAILED, "key security: %s keeps its access list (it could not be set)", keyPath);
    // Returns 1 once the key has opened, whether or not the list was set; a failed set reaches
    // callers only through the install report.
    return 1;
}

int WriteUninstallEntry(const char* keyName, const char* displayName, const char* uninstallCommand,
                        const char* iconPath, const char* installLocation, const char* displayVersion)
{
    // Without a name the values would land in the software list's own key.
    if (!keyName[0]) {
        InstallLog("uninstall entry: no RegistKey in the setup script, none written");
        return 0;
    }
    char keyPath[300];
    int length = snprintf(keyPath, sizeof keyPath, "%s\\%s", UNINSTALL_ROOT_KEY, keyName);
    // keyName may be up to 247 characters: the root path, one backslash and the terminator leave
    // that much of the 300. A longer name returns 0 without a report.
    if (length <= 0 || length >= (int)sizeof keyPath) return 0;
    KeyHolder key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        key.Receive(), nullptr) != ERROR_SUCCESS) {
        InstallFailed(INSTALL_REGISTRY_FAILED, "uninstall entry: %s cannot be created", keyPath);
        return 0;
    }
    const char* names[] = {"DisplayName", "UninstallString", "DisplayIcon", "InstallLocation", "DisplayVersion"};
    const char* values[] = {displayName, uninstallCommand, iconPath, installLocation, displayVersion};
    // Every value is tried even after one fails, and each failure goes to the install report.
    // strlen + 1 stores each string with its zero.
    for (int i = 0; i < 5; ++i) {
        LONG status = RegSetValueExA(key, names[i], 0, REG_SZ, (const BYTE*)values[i], (DWORD)strlen(values[i]) + 1);
        if (status == ERROR_SUCCESS)
            InstallLog("registry: HKLM\\%s [%s] = %s", keyPath, names[i], values[i]);
        else
            InstallFailed(INSTALL_REGISTRY_FAILED, "registry: HKLM\\%s [%s] = %s (failed)", keyPath, names[i],
                          values[i]);
    }
    return 1;
}
