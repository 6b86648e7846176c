#include "common/win32/registry_security_win32.h"

#include "common/win32/holders.h"
#include "common/win32/key_acl_win32.h"
#include "common/win32/object_trust_win32.h"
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

namespace {

// Makes Administrators the key's owner, so that an administrator's account
// that made it keeps no rights of its own over it. A failure is left to
// the trust check that follows where it matters.
void GiveToAdministrators(HKEY key)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return;
    SECURITY_DESCRIPTOR descriptor;
    if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorOwner(&descriptor, administrators, FALSE))
        RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &descriptor);
    FreeSid(administrators);
}

bool CreateKeyWithAcl(HKEY root, const char* path, REGSAM access, const KeyAclEntry* entries, int count,
                      KeyHolder* key)
{
    if (!CreateRegistryKey(root, path, access | WRITE_DAC | WRITE_OWNER, key) &&
        !CreateRegistryKey(root, path, access | WRITE_DAC, key))
        return false;
    GiveToAdministrators(*key);
    // SetKeyAcl protects the list: what the parent grants ordinary users
    // (setting values, making sub-keys) must not reach this key.
    return SetKeyAcl(*key, entries, count) != 0;
}

}  // namespace

bool CreateAdminOnlyKey(HKEY root, const char* path, REGSAM access, KeyHolder* key)
{
    return CreateKeyWithAcl(root, path, access, ADMIN_ONLY_KEY_ACL, ADMIN_ONLY_KEY_ACL_COUNT, key);
}

bool CreateSecretKey(HKEY root, const char* path, REGSAM access, KeyHolder* key)
{
    return CreateKeyWithAcl(root, path, access, SECRET_KEY_ACL, SECRET_KEY_ACL_COUNT, key);
}

bool OpenTrustedKeyForWriting(HKEY root, const char* path, bool secret, REGSAM access, KeyHolder* key,
                              bool* replaced)
{
    if (replaced) *replaced = false;
    key->Reset();
    LONG status = 0;
    KeyHolder found;
    if (!OpenTrustedKeyForReading(root, path, secret, KEY_READ, &found, &status) && status != ERROR_FILE_NOT_FOUND) {
        found.Reset();
        if (!DeleteRegistryKeyTree(root, path)) return false;
        if (replaced) *replaced = true;
    }
    found.Reset();
    bool made = secret ? CreateSecretKey(root, path, access | KEY_READ, key)
                       : CreateAdminOnlyKey(root, path, access | KEY_READ, key);
    // Someone may have made the key again between the deletion and now.
    if (!made || !IsTrustedKey(*key, secret)) {
        key->Reset();
        return false;
    }
    return true;
}

bool OpenTrustedKeyForReading(HKEY root, const char* path, bool secret, REGSAM access, KeyHolder* key,
                              LONG* status)
{
    key->Reset();
    LONG opened = RegOpenKeyExA(root, path, 0, access | READ_CONTROL, key->Receive());
    if (opened == ERROR_PATH_NOT_FOUND) opened = ERROR_FILE_NOT_FOUND;
    if (opened == ERROR_SUCCESS && !IsTrustedKey(*key, secret)) {
        key->Reset();
        opened = ERROR_INVALID_OWNER;
    }
    if (status) *status = opened;
    return opened == ERROR_SUCCESS;
}

bool CreateAdminOnlyKey(HKEY root, const char* path)
{
    KeyHolder key;
    return CreateAdminOnlyKey(root, path, KEY_READ, &key);
}
