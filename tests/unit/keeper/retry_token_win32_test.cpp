// The token of a retry run: Administrators only denies, so the run can
// open what everybody may open and nothing that only administrators may.
// Wine runs everything as one administrator, so the decision is shown with
// AccessCheck against the token the keeper hands the mailer.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "common/win32/holders.h"
#include "retry_token_win32.h"

namespace {

// Whether the token is granted GENERIC_READ on an object with this descriptor.
bool Granted(HANDLE token, const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    HandleHolder impersonation;
    EXPECT_TRUE(DuplicateToken(token, SecurityImpersonation, impersonation.Receive()));
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD wanted = GENERIC_READ;
    MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    EXPECT_TRUE(AccessCheck(descriptor, impersonation, wanted, &mapping, &privileges, &privilegesSize, &granted,
                            &status));
    LocalFree(descriptor);
    return status != FALSE;
}

}  // namespace

TEST(RetryToken, AdministratorsOnlyDenies)
{
    HANDLE made = nullptr;
    int kind = MakeRetryToken(&made);
    HandleHolder token(made);
    ASSERT_NE(RETRY_TOKEN_NONE, kind);
    EXPECT_FALSE(TokenHasAdministrators(token));
    // The groups as the test log shows them; Administrators is there only
    // for denying.
    bool administratorsDenyOnly = false;
    for (const std::string& line : DescribeTokenGroups(token)) {
        printf("retry token group: %s\n", line.c_str());
        if (line.compare(0, 13, "S-1-5-32-544 ") == 0) {
            EXPECT_EQ(std::string::npos, line.find(" enabled")) << line;
            administratorsDenyOnly = line.find("deny-only") != std::string::npos;
        }
    }
    if (kind == RETRY_TOKEN_RESTRICTED) {
        EXPECT_TRUE(administratorsDenyOnly);
    }

    struct Case {
        const char* what;
        const char* sddl;
        bool granted;
    } cases[] = {
        {"the spool, log and work folders (everyone)", "O:BAG:BAD:(A;;FA;;;WD)", true},
        {"the published access token (users read)", "O:BAG:BAD:(A;;FA;;;BA)(A;;FR;;;WD)", true},
        {"the refresh token (administrators and SYSTEM only)", "O:BAG:BAD:(A;;FA;;;BA)(A;;FA;;;SY)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.granted, Granted(token, c.sddl)) << c.what;

    // The keeper's own token (an administrator's under Wine) is granted what
    // the retry token is not: the difference is the token's, not the list's.
    HandleHolder own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, own.Receive()));
    EXPECT_TRUE(Granted(own, "O:BAG:BAD:(A;;FA;;;BA)(A;;FA;;;SY)"));
}
