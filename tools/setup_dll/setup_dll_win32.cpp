// Stand-in for _Setup.dll, the rights library that setup and the uninstaller
// ask before they touch the machine. The real library belongs to another
// product; this one answers from the caller's token: non-zero when the user
// is a member of the local Administrators group (enabled in the token).
// Built with SETUP_DLL_ANSWER_NO it always says no, for the tests of the
// refusal paths.
#include <windows.h>

#ifndef SETUP_DLL_ANSWER_NO
namespace {

BOOL IsAdministrator()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = {SECURITY_NT_AUTHORITY};
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, &administrators))
        return FALSE;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
    return member;
}

}  // namespace
#endif

// Called with 0 and the address of a 32-bit variable that neither caller
// reads; it receives the answer as well.
extern "C" BOOL WINAPI CheckUserPrivilege(DWORD reserved, DWORD* answer)
{
    (void)reserved;
#ifdef SETUP_DLL_ANSWER_NO
    BOOL result = FALSE;
#else
    BOOL result = IsAdministrator();
#endif
    if (answer) *answer = (DWORD)result;
    return result;
}
