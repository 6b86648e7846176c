// Weighing the owner and the access list of keys and kernel objects.
#include "common/win32/object_trust_win32.h"

#include <vector>

// Maps generic read, write, execute and all to the registry's composite rights. For example, a
// GENERIC_WRITE entry is weighed as KEY_SET_VALUE plus KEY_CREATE_SUB_KEY.
const GENERIC_MAPPING KEY_GENERIC_MAPPING = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
// Generic execute on a mutex includes SYNCHRONIZE, so GENERIC_EXECUTE granted to another account
// counts as the right to wait on it.
const GENERIC_MAPPING MUTEX_GENERIC_MAPPING = {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
                                               STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};

namespace {

// Access-allowed entry kinds, numbered as the system numbers them.
const BYTE ALLOWED_ENTRY = 0;            // ACCESS_ALLOWED_ACE_TYPE
const BYTE ALLOWED_COMPOUND_ENTRY = 4;
const BYTE ALLOWED_OBJECT_ENTRY = 5;
const BYTE ALLOWED_CALLBACK_ENTRY = 9;   // laid out as ALLOWED_ENTRY, with data after the SID
const BYTE ALLOWED_CALLBACK_OBJECT_ENTRY = 11;

// True when sid is under the NT authority with exactly subCount sub-authorities, the first equal
// to first and, when there are two, the second equal to second. second is ignored when subCount is
// 1.
bool IsSid(PSID sid, BYTE subCount, DWORD first, DWORD second)
{
    if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) != subCount) return false;
    static const BYTE nt[6] = {0, 0, 0, 0, 0, 5};
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
    for (int i = 0; i < 6; ++i)
        if (authority->Value[i] != nt[i]) return false;
    if (*GetSidSubAuthority(sid, 0) != first) return false;
    return subCount < 2 || *GetSidSubAuthority(sid, 1) == second;
}

// SYSTEM (S-1-5-18) or the Administrators group (S-1-5-32-544).
bool IsSystemOrAdministrators(PSID sid)
{
    return IsSid(sid, 1, SECURITY_LOCAL_SYSTEM_RID, 0) ||
           IsSid(sid, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
}

// Returns true, meaning the list is not to be trusted, when an entry that applies to the object
// grants another account a guarded right. It also returns true whenever the list or an entry
// cannot be read, so any doubt counts as a grant.
bool ListGrantsOthers(PACL acl, DWORD guardedRights, const GENERIC_MAPPING* mapping)
{
    ACL_SIZE_INFORMATION size;
    if (!GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) return true;
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(acl, index, &entry)) return true;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
        // Entries only handed down to objects made inside grant nothing here.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Object, compound and callback-object entries have other layouts, so their SID and mask
        // are not read; their presence alone counts as a grant.
        if (header->AceType == ALLOWED_COMPOUND_ENTRY || header->AceType == ALLOWED_OBJECT_ENTRY ||
            header->AceType == ALLOWED_CALLBACK_OBJECT_ENTRY)
            return true;
        // Denying, auditing and label entries give no right.
        if (header->AceType != ALLOWED_ENTRY && header->AceType != ALLOWED_CALLBACK_ENTRY) continue;
        const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // An entry too short to hold its mask and the first part of its SID counts as a grant
        // rather than being read past its end.
        if (header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) return true;
        PSID sid = (PSID)&allowed->SidStart;
        if (IsSystemOrAdministrators(sid)) continue;
        DWORD rights = allowed->Mask;
        // Generic bits are mapped before the test. For example, GENERIC_ALL on a key becomes
        // KEY_ALL_ACCESS, which includes WRITE_DAC and so matches KEY_CHANGE_RIGHTS.
        MapGenericMask(&rights, const_cast<GENERIC_MAPPING*>(mapping));
        // MAXIMUM_ALLOWED in a mask counts as a grant of every guarded right.
        if (rights & (guardedRights | MAXIMUM_ALLOWED)) return true;
    }
    return false;
}

// Writes a SID into the caller's buffer without allocating. size must cover
// GetSidLengthRequired(subCount), for example 16 bytes for two sub-authorities.
bool MakeSid(BYTE subCount, DWORD first, DWORD second, void* buffer, DWORD size)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (size < GetSidLengthRequired(subCount) || !InitializeSid(buffer, &nt, subCount)) return false;
    *GetSidSubAuthority(buffer, 0) = first;
    if (subCount > 1) *GetSidSubAuthority(buffer, 1) = second;
    return true;
}

}  // namespace

// The owner is checked before the list: any owner other than SYSTEM or Administrators fails at
// once, because the owner can rewrite the list. A list that is absent or null also fails before
// any entry is weighed.
bool IsTrustedDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD guardedRights, const GENERIC_MAPPING* mapping)
{
    if (!descriptor || !IsValidSecurityDescriptor(descriptor)) return false;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !IsSystemOrAdministrators(owner))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || !acl) return false;
    return !ListGrantsOthers(acl, guardedRights, mapping);
}

bool IsTrustedKey(HKEY key, bool secret)
{
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    // The first call, made without a buffer, only reports the needed size. Any status other than
    // ERROR_INSUFFICIENT_BUFFER, a size of 0 or a size over 64 KiB makes the key untrusted.
    LONG status = RegGetKeySecurity(key, wanted, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 64 * 1024) return false;
    std::vector<unsigned char> descriptor(size);
    if (RegGetKeySecurity(key, wanted, descriptor.data(), &size) != ERROR_SUCCESS) return false;
    // Every key guards the change rights, and secret keys also guard the read rights. So a
    // KEY_READ grant to Users fails a secret key but passes an ordinary one.
    DWORD guarded = KEY_CHANGE_RIGHTS | (secret ? KEY_VALUE_READ_RIGHTS : 0);
    return IsTrustedDescriptor(descriptor.data(), guarded, &KEY_GENERIC_MAPPING);
}

bool IsTrustedKernelObject(HANDLE object, DWORD guardedRights, const GENERIC_MAPPING* mapping)
{
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    // The return of the sizing call is not used, only the size it reports; 0 means the descriptor
    // could not be read.
    GetKernelObjectSecurity(object, wanted, nullptr, 0, &size);
    if (size == 0 || size > 64 * 1024) return false;
    std::vector<unsigned char> descriptor(size);
    if (!GetKernelObjectSecurity(object, wanted, descriptor.data(), size, &size)) return false;
    return IsTrustedDescriptor(descriptor.data(), guardedRights, mapping);
}

// Fills guarded in place: the descriptor points at the list and the owner SID inside the same
// record, so the record must not be copied or moved while the descriptor is in use. SYSTEM and
// Administrators get GENERIC_ALL, and Authenticated Users get an entry only when othersRights is
// not 0.
bool BuildGuardedObjectDescriptor(DWORD othersRights, GuardedObjectDescriptor* guarded)
{
    alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char users[SECURITY_MAX_SID_SIZE];
    PACL acl = (PACL)guarded->acl;
    if (!MakeSid(1, SECURITY_LOCAL_SYSTEM_RID, 0, system, sizeof system) ||
        !MakeSid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, guarded->owner, sizeof guarded->owner) ||
        !MakeSid(1, SECURITY_AUTHENTICATED_USER_RID, 0, users, sizeof users) ||
        !InitializeAcl(acl, sizeof guarded->acl, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, guarded->owner) ||
        (othersRights && !AddAccessAllowedAce(acl, ACL_REVISION, othersRights, users)) ||
        !InitializeSecurityDescriptor(&guarded->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&guarded->descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&guarded->descriptor, guarded->owner, FALSE))
        return false;
    // The protected flag keeps a named object created with this descriptor from taking entries
    // from any container.
    SetSecurityDescriptorControl(&guarded->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    guarded->attributes.nLength = sizeof guarded->attributes;
    guarded->attributes.lpSecurityDescriptor = &guarded->descriptor;
    guarded->attributes.bInheritHandle = FALSE;
    return true;
}
