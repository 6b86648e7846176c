#include "common/win32/registry_security_win32.h"

#include "common/win32/holders.h"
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

struct SidHolder {
    PSID sid = nullptr;
    ~SidHolder()
    {
        if (sid) FreeSid(sid);
    }
};

bool MakeSid(SidHolder* holder, SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first,
             DWORD second)
{
    return AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0, 0,
                                    &holder->sid) != FALSE;
}

}  // namespace

bool DeleteRegistryKeyTree(HKEY root, const char* path)
{
    if (!path || !*path) return false;
    return DeleteKeyTree(root, path, 0, KeyDeleter());
}

bool BuildAdminOnlyKeyAcl(void* buffer, DWORD size)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SidHolder system, administrators, authenticated, users, powerUsers;
    if (!MakeSid(&system, nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0) ||
        !MakeSid(&administrators, nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS) ||
        !MakeSid(&authenticated, nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0) ||
        !MakeSid(&users, nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS) ||
        !MakeSid(&powerUsers, nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS))
        return false;
    ZeroMemory(buffer, size);
    PACL acl = static_cast<PACL>(buffer);
    if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
    const struct {
        PSID sid;
        DWORD access;
    } entries[] = {
        {system.sid, KEY_ALL_ACCESS},
        {administrators.sid, KEY_ALL_ACCESS},
        {authenticated.sid, KEY_READ},
        {users.sid, KEY_READ},
        {powerUsers.sid, KEY_READ},
    };
    for (const auto& entry : entries)
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, entry.access, entry.sid))
            return false;
    return true;
}

bool CreateAdminOnlyKey(HKEY root, const char* path)
{
    KeyHolder key;
    if (!CreateRegistryKey(root, path, KEY_READ | WRITE_DAC, &key)) return false;
    alignas(8) unsigned char aclBuffer[512];
    SECURITY_DESCRIPTOR descriptor;
    if (!BuildAdminOnlyKeyAcl(aclBuffer, sizeof aclBuffer) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(aclBuffer), FALSE))
        return false;
    // What the parent grants ordinary users (setting values, making
    // sub-keys) must not reach this key.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}
