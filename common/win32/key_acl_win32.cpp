// Registry key access lists from tables of well-known accounts.
#include "common/win32/key_acl_win32.h"

namespace {

// Owns one SID from AllocateAndInitializeSid and frees it when the holder leaves scope, so every
// early return in BuildKeyAcl and GiveKeyToAdministrators releases it.
struct SidHolder {
    PSID sid = nullptr;
    ~SidHolder()
    {
        if (sid) FreeSid(sid);
    }
};

// Builds the SID of a well-known account under the NT authority into holder. SYSTEM and
// Authenticated Users are a single relative ID, so count is 1. The builtin groups use the builtin
// domain as the first ID and the group as the second, so Administrators becomes S-1-5-32-544. An
// account the switch does not name returns false and leaves holder empty.
bool MakeAccountSid(WellKnownAccount account, SidHolder* holder)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    DWORD first = SECURITY_BUILTIN_DOMAIN_RID, second = 0;
    BYTE count = 2;
    switch (account) {
    case ACCOUNT_AUTHENTICATED_USERS: first = SECURITY_AUTHENTICATED_USER_RID; count = 1; break;
    case ACCOUNT_SYSTEM: first = SECURITY_LOCAL_SYSTEM_RID; count = 1; break;
    case ACCOUNT_ADMINISTRATORS: second = DOMAIN_ALIAS_RID_ADMINS; break;
    case ACCOUNT_USERS: second = DOMAIN_ALIAS_RID_USERS; break;
    case ACCOUNT_POWER_USERS: second = DOMAIN_ALIAS_RID_POWER_USERS; break;
    default: return false;
    }
    return AllocateAndInitializeSid(&nt, count, first, second, 0, 0, 0, 0, 0, 0, &holder->sid) != FALSE;
}

}  // namespace

// Five rows, so ADMIN_ONLY_KEY_ACL_COUNT works out to 5.
const KeyAclEntry ADMIN_ONLY_KEY_ACL[] = {
    {ACCOUNT_SYSTEM, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_ADMINISTRATORS, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_AUTHENTICATED_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
    {ACCOUNT_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
    {ACCOUNT_POWER_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
};
// The count is derived from the array itself, so adding or removing a row keeps it right without a
// separate edit.
const int ADMIN_ONLY_KEY_ACL_COUNT = int(sizeof ADMIN_ONLY_KEY_ACL / sizeof ADMIN_ONLY_KEY_ACL[0]);

const KeyAclEntry SECRET_KEY_ACL[] = {
    {ACCOUNT_SYSTEM, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_ADMINISTRATORS, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
};
const int SECRET_KEY_ACL_COUNT = int(sizeof SECRET_KEY_ACL / sizeof SECRET_KEY_ACL[0]);

// The ACL is built in place in the caller's buffer. InitializeAcl fails when size cannot hold an
// empty list, and AddAccessAllowedAceEx fails when the next entry does not fit. Either failure
// returns 0 and leaves a partly filled list that must not be applied.
int BuildKeyAcl(const KeyAclEntry* entries, int count, void* buffer, DWORD size)
{
    ZeroMemory(buffer, size);
    PACL acl = (PACL)buffer;
    if (!InitializeAcl(acl, size, ACL_REVISION)) return 0;
    for (int i = 0; i < count; ++i) {
        // A fresh holder for each row frees that row's SID at the end of the iteration; the entry
        // added to the list holds its own copy of the SID.
        SidHolder sid;
        if (!MakeAccountSid(entries[i].account, &sid)) return 0;
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, entries[i].aceFlags, entries[i].access, sid.sid)) return 0;
    }
    return 1;
}

int SetKeyAcl(HKEY key, const KeyAclEntry* entries, int count)
{
    // Room for the list built from either table, aligned for the ACL header that InitializeAcl
    // writes at its start.
    alignas(8) unsigned char aclBuffer[512];
    SECURITY_DESCRIPTOR descriptor;
    if (!BuildKeyAcl(entries, count, aclBuffer, sizeof aclBuffer) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, (PACL)aclBuffer, FALSE))
        return 0;
    // Not inherited from the settings key, whose list lets every account set
    // values and create sub-keys.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

namespace {

// The privilege that lets an administrator make itself the owner of an
// object whose list grants it nothing; enabled for the process once.
void EnableTakeOwnership()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, "SeTakeOwnershipPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

// Makes Administrators able to rewrite the list of parent\name and then gives it the secret list.
// REG_OPTION_OPEN_LINK opens a link key itself rather than the key it points to.
bool GiveKeyToAdministrators(HKEY parent, const char* name)
{
    SidHolder administrators;
    if (!MakeAccountSid(ACCOUNT_ADMINISTRATORS, &administrators)) return false;
    HKEY key = nullptr;
    // The owner may rewrite the list; only one that is not the owner needs
    // to take the key over first.
    if (RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, WRITE_DAC, &key) != ERROR_SUCCESS) {
        // Without WRITE_DAC, the key is opened for WRITE_OWNER alone. The take-ownership privilege
        // lets an administrator get that right whatever the list says.
        if (RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, WRITE_OWNER, &key) != ERROR_SUCCESS) return false;
        SECURITY_DESCRIPTOR descriptor;
        LONG owned = ERROR_INVALID_PARAMETER;
        if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorOwner(&descriptor, administrators.sid, FALSE))
            owned = RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, &descriptor);
        // The handle is closed and the key reopened so that the new owner's right to change the
        // list is checked on a fresh open.
        RegCloseKey(key);
        key = nullptr;
        if (owned != ERROR_SUCCESS ||
            RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, WRITE_DAC, &key) != ERROR_SUCCESS)
            return false;
    }
    bool listed = SetKeyAcl(key, SECRET_KEY_ACL, SECRET_KEY_ACL_COUNT) != 0;
    RegCloseKey(key);
    return listed;
}

// Recursion is capped at 64 levels below the starting key, and deeper keys fail. Each key is taken
// over before its children are listed, because the right to enumerate may only come from the new
// list.
bool SeizeTree(HKEY parent, const char* name, int depth)
{
    if (depth > 64 || !GiveKeyToAdministrators(parent, name)) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, REG_OPTION_OPEN_LINK, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    bool all = true;
    DWORD type = 0;
    // A key whose SymbolicLinkValue has type REG_LINK is a link. It is taken over, but its
    // sub-keys are not walked, so the walk never leaves the tree through a link.
    if (RegQueryValueExA(key, "SymbolicLinkValue", nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        type != REG_LINK) {
        for (DWORD index = 0;; ++index) {
            char child[256];
            DWORD size = sizeof child;
            LONG status = RegEnumKeyExA(key, index, child, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            // A failure at one child makes the result false, but the walk goes on with the next
            // index. Nothing is deleted here, so the indices stay stable during the walk.
            if (status != ERROR_SUCCESS || !SeizeTree(key, child, depth + 1)) all = false;
        }
    }
    RegCloseKey(key);
    return all;
}

}  // namespace

// A null or empty path is refused, so the root key itself is never taken over.
bool SeizeKeyTree(HKEY root, const char* path)
{
    if (!path || !*path) return false;
    EnableTakeOwnership();
    return SeizeTree(root, path, 0);
}
