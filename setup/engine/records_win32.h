// The install engine's registry records: the shared component's
// registration, the delivery utility's key, the uninstall entry and the
// access list of the product keys.
#pragma once
#include <windows.h>

// Key of the system's software list under HKEY_LOCAL_MACHINE.
extern const char UNINSTALL_ROOT_KEY[];

// The same as WriteRegString for a 4-byte REG_DWORD value. Returns 1 or 0.
int WriteRegDword(HKEY root, const char* keyPath, const char* name, DWORD value);

// Reads a string value into buffer; *size holds the buffer's size on entry
// and the number of bytes read on return. 1 only when the value was read
// whole (a value that does not fit is not read) and is a string.
int ReadRegString(HKEY root, const char* keyPath, const char* name, char* buffer, DWORD* size);

// Builds the product keys' access list into buffer (size bytes): reading,
// setting values and creating sub-keys for Authenticated Users, Users and
// Power Users, full control for Administrators; no entry for Anonymous
// Logon or Guests. Returns 1, or 0 when it cannot be built.
int BuildProductKeyAcl(void* buffer, DWORD size);

// What the product keys' access list grants every account but
// Administrators.
const DWORD PRODUCT_KEY_USER_ACCESS = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Replaces the key's access list with the product keys' one. 0 when the key
// cannot be opened; otherwise 1, also when the list could not be set (the
// key then keeps its old one).
int SetOpenKeySecurity(HKEY root, const char* keyPath);

// Creates or opens the uninstall entry (UNINSTALL_ROOT_KEY joined with
// keyName) and writes DisplayName, UninstallString, DisplayIcon,
// InstallLocation and DisplayVersion. 0 when the key cannot be created.
int WriteUninstallEntry(const char* keyName, const char* displayName, const char* uninstallCommand,
                        const char* iconPath, const char* installLocation, const char* displayVersion);
