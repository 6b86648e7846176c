#include "common/win32/registry_security_win32.h"

#include "common/win32/holders.h"
#include "common/win32/key_acl_win32.h"
#include "common/win32/registry_win32.h"

namespace {

typedef LONG(WINAPI* NtDeleteKeyFunction)(HANDLE key);

// The system's own call that deletes the very key a handle stands for, so
// that a key opened as a link goes as a link. Not on the 9x family.
NtDeleteKeyFunction KeyDeleter()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<NtDeleteKeyFunction>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")))
                 : nullptr;
}

bool IsRegistryLink(HKEY key)
{
    DWORD type = 0;
    return RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           type == REG_LINK;
}

bool DeleteKeyTree(HKEY parent, const char* name, int depth, NtDeleteKeyFunction deleteKey)
{
    if (!deleteKey || depth > 64) return RegDeleteKeyA(parent, name) == ERROR_SUCCESS;
    KeyHolder key;
    if (RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK,
                      KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, key.Receive()) != ERROR_SUCCESS)
        return false;
    if (!IsRegistryLink(key)) {
        // A sub-key that cannot go is stepped over, so the walk ends.
        for (DWORD index = 0;;) {
            char child[256];
            DWORD childSize = sizeof child;
            LONG status = RegEnumKeyExA(key, index, child, &childSize, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS || !DeleteKeyTree(key, child, depth + 1, deleteKey)) ++index;
        }
    }
    return deleteKey(key) == 0;
}

}  // namespace

bool DeleteRegistryKeyTree(HKEY root, const char* path)
{
    if (!path || !*path) return false;
    return DeleteKeyTree(root, path, 0, KeyDeleter());
}

bool CreateAdminOnlyKey(HKEY root, const char* path, REGSAM access, KeyHolder* key)
{
    if (!CreateRegistryKey(root, path, access | WRITE_DAC, key)) return false;
    // SetKeyAcl protects the list: what the parent grants ordinary users
    // (setting values, making sub-keys) must not reach this key.
    return SetKeyAcl(*key, ADMIN_ONLY_KEY_ACL, ADMIN_ONLY_KEY_ACL_COUNT) != 0;
}

bool CreateAdminOnlyKey(HKEY root, const char* path)
{
    KeyHolder key;
    return CreateAdminOnlyKey(root, path, KEY_READ, &key);
}
