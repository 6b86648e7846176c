// Registry key access lists from tables of well-known accounts.
#include "common/win32/key_acl_win32.h"

namespace {

struct SidHolder {
    PSID sid = nullptr;
    ~SidHolder()
    {
        if (sid) FreeSid(sid);
    }
};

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

const KeyAclEntry ADMIN_ONLY_KEY_ACL[] = {
    {ACCOUNT_SYSTEM, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_ADMINISTRATORS, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_AUTHENTICATED_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
    {ACCOUNT_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
    {ACCOUNT_POWER_USERS, KEY_READ, CONTAINER_INHERIT_ACE},
};
const int ADMIN_ONLY_KEY_ACL_COUNT = int(sizeof ADMIN_ONLY_KEY_ACL / sizeof ADMIN_ONLY_KEY_ACL[0]);

const KeyAclEntry SECRET_KEY_ACL[] = {
    {ACCOUNT_SYSTEM, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
    {ACCOUNT_ADMINISTRATORS, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE},
};
const int SECRET_KEY_ACL_COUNT = int(sizeof SECRET_KEY_ACL / sizeof SECRET_KEY_ACL[0]);

int BuildKeyAcl(const KeyAclEntry* entries, int count, void* buffer, DWORD size)
{
    ZeroMemory(buffer, size);
    PACL acl = (PACL)buffer;
    if (!InitializeAcl(acl, size, ACL_REVISION)) return 0;
    for (int i = 0; i < count; ++i) {
        SidHolder sid;
        if (!MakeAccountSid(entries[i].account, &sid)) return 0;
        if (!AddAccessAllowedAceEx(acl, ACL_REVISION, entries[i].aceFlags, entries[i].access, sid.sid)) return 0;
    }
    return 1;
}

int SetKeyAcl(HKEY key, const KeyAclEntry* entries, int count)
{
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
