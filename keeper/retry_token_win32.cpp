// The retry run's token.
#include "retry_token_win32.h"

#include <sddl.h>

#include "common/win32/holders.h"

namespace {

bool AdministratorsSid(BYTE* buffer, DWORD size)
{
    // size is a copy, so the byte count CreateWellKnownSid writes back is dropped. Callers pass
    // SECURITY_MAX_SID_SIZE, which is enough for any SID.
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size) != FALSE;
}

HANDLE LocalServiceToken()
{
    HANDLE token = nullptr;
    // When LogonUserA fails, the null return sends MakeRetryToken on to the restricted own token.
    if (!LogonUserA("LocalService", "NT AUTHORITY", nullptr, LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT,
                    &token))
        return nullptr;
    if (TokenHasAdministrators(token)) {
        // Not what was asked for (a system that hands out its own token).
        CloseHandle(token);
        return nullptr;
    }
    return token;
}

HANDLE RestrictedOwnToken()
{
    HandleHolder own;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, own.Receive()))
        return nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    if (!AdministratorsSid(administrators, sizeof administrators)) return nullptr;
    // The keeper's own user (SYSTEM, for the service) only denies too:
    // every list that admits SYSTEM names it by that user, so a token that
    // kept it enabled would keep SYSTEM's rights without Administrators.
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD userSize = 0;
    if (!GetTokenInformation(own, TokenUser, user, sizeof user, &userSize)) return nullptr;
    SID_AND_ATTRIBUTES disable[2] = {{administrators, 0}, {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, 0}};
    HANDLE restricted = nullptr;
    // DISABLE_MAX_PRIVILEGE removes every privilege except SeChangeNotifyPrivilege. The two listed
    // SIDs stay in the token as deny-only, so access checks can refuse on them but never grant.
    if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 2, disable, 0, nullptr, 0, nullptr, &restricted))
        return nullptr;
    return restricted;
}

}  // namespace

bool TokenHasAdministrators(HANDLE token)
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    // Each failure (building the SID, duplicating, checking) returns true. A token whose
    // membership cannot be proven therefore counts as administrative, and MakeRetryToken rejects
    // it.
    if (!AdministratorsSid(administrators, sizeof administrators)) return true;
    // CheckTokenMembership wants an impersonation token.
    HandleHolder impersonation;
    if (!DuplicateToken(token, SecurityIdentification, impersonation.Receive())) return true;
    BOOL member = TRUE;
    if (!CheckTokenMembership(impersonation, administrators, &member)) return true;
    return member != FALSE;
}

int MakeRetryToken(HANDLE* token)
{
    *token = LocalServiceToken();
    if (*token) return RETRY_TOKEN_LOCAL_SERVICE;
    *token = RestrictedOwnToken();
    // The restricted token is checked again. If it still counts Administrators, it is closed and
    // RETRY_TOKEN_NONE is returned.
    if (*token && !TokenHasAdministrators(*token)) return RETRY_TOKEN_RESTRICTED;
    if (*token) CloseHandle(*token);
    *token = nullptr;
    return RETRY_TOKEN_NONE;
}

std::vector<std::string> DescribeTokenGroups(HANDLE token)
{
    std::vector<std::string> lines;
    DWORD size = 0;
    // This first call only learns the buffer size. A size left at 0 means the groups could not be
    // read, and an empty list is returned.
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    if (size == 0) return lines;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return lines;
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        char* text = nullptr;
        // A SID that cannot be converted is left out. The string is allocated by the call, hence
        // LocalFree once it has been copied.
        if (!ConvertSidToStringSidA(groups->Groups[i].Sid, &text)) continue;
        std::string line = text;
        LocalFree(text);
        DWORD attributes = groups->Groups[i].Attributes;
        if (attributes & SE_GROUP_ENABLED) line += " enabled";
        if (attributes & SE_GROUP_USE_FOR_DENY_ONLY) line += " deny-only";
        if (attributes & SE_GROUP_OWNER) line += " owner";
        lines.push_back(line);
    }
    return lines;
}
