// Trust in keys and named kernel objects: the owner and what the access
// list grants decide, not the list's text.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "common/win32/holders.h"
#include "common/win32/object_trust_win32.h"

namespace {

struct DescriptorHolder {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~DescriptorHolder()
    {
        if (descriptor) LocalFree(descriptor);
    }
};

bool FromSddl(const char* text, DescriptorHolder* holder)
{
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1, &holder->descriptor,
                                                                nullptr) != FALSE;
}

std::string OwnerAndListOf(HANDLE object)
{
    DWORD size = 0;
    GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string buffer(size ? size : 1, '\0');
    if (!GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &buffer[0], size,
                                 &size))
        return "<unreadable>";
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(&buffer[0], SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "<error>";
    std::string result = text;
    LocalFree(text);
    return result;
}

}  // namespace

TEST(ObjectTrust, WeighsOwnerAndGrantsOfKeyLists)
{
    struct Case {
        const char* sddl;
        bool secret;
        bool trusted;
    } cases[] = {
        // The admin-only list of the settings that only administrators change.
        {"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)", false, true},
        {"O:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)", false, true},
        // ...which lets everyone read, so it will not do for secrets.
        {"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)", true, false},
        {"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", true, true},
        // Wine's list after a wineserver restart: the Users entry is only inherited.
        {"O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)", false, true},
        {"O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)", true, true},
        // Owned by an ordinary group or user: never, whatever the list.
        {"O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", false, false},
        {"O:S-1-5-21-1-2-3-1000D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", false, false},
        // Write rights for someone else, spelled in several ways.
        {"O:BAD:(A;;KA;;;BA)(A;;KW;;;BU)", false, false},
        {"O:BAD:(A;;KA;;;BA)(A;;GW;;;AU)", false, false},
        {"O:BAD:(A;;KA;;;BA)(A;;GA;;;WD)", false, false},
        {"O:BAD:(A;;KA;;;BA)(A;;WD;;;BU)", false, false},
        {"O:BAD:(A;;KA;;;BA)(A;;0x4;;;BU)", false, false},   // create sub-key
        {"O:BAD:(A;;KA;;;BA)(A;;SD;;;BU)", false, false},
        // Reading for someone else, for a secret key.
        {"O:BAD:(A;;KA;;;BA)(A;;GR;;;BU)", true, false},
        {"O:BAD:(A;;KA;;;BA)(A;;0x1;;;BU)", true, false},   // query value
        // A denying entry grants nothing.
        {"O:BAD:(D;;KA;;;BU)(A;;KA;;;BA)", true, true},
        // No list at all is as bad as a null one (below).
        {"O:BA", false, false},
    };
    for (const Case& c : cases) {
        DescriptorHolder holder;
        ASSERT_TRUE(FromSddl(c.sddl, &holder)) << c.sddl;
        DWORD guarded = KEY_CHANGE_RIGHTS | (c.secret ? KEY_VALUE_READ_RIGHTS : 0);
        EXPECT_EQ(IsTrustedDescriptor(holder.descriptor, guarded, &KEY_GENERIC_MAPPING), c.trusted)
            << c.sddl << (c.secret ? " (secret)" : "");
    }

    // A null list lets everyone do everything (built by hand: Wine reads
    // "NO_ACCESS_CONTROL" as an empty list).
    DescriptorHolder owned;
    ASSERT_TRUE(FromSddl("O:BAD:(A;;KA;;;BA)", &owned));
    ASSERT_TRUE(IsTrustedDescriptor(owned.descriptor, KEY_CHANGE_RIGHTS, &KEY_GENERIC_MAPPING));
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(owned.descriptor, &owner, &defaulted));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, owner, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(IsTrustedDescriptor(&open, KEY_CHANGE_RIGHTS, &KEY_GENERIC_MAPPING));
}

TEST(ObjectTrust, GuardedMutexIsTrustedAndOneOwnedByUsersIsNot)
{
    GuardedObjectDescriptor guarded;
    ASSERT_TRUE(BuildGuardedObjectDescriptor(0, &guarded));
    std::string name = "Local\\TarnwickTrustTest" + std::to_string(GetCurrentProcessId());
    HandleHolder mutex(CreateMutexA(&guarded.attributes, FALSE, name.c_str()));
    ASSERT_TRUE(mutex.IsOpen());
    EXPECT_TRUE(IsTrustedKernelObject(mutex, MUTEX_GUARDED_RIGHTS, &MUTEX_GENERIC_MAPPING)) << OwnerAndListOf(mutex);

    // The name taken first by a Users-owned object whose list lets everyone in.
    DescriptorHolder squatted;
    ASSERT_TRUE(FromSddl("O:BUD:(A;;GA;;;WD)", &squatted));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, squatted.descriptor, FALSE};
    std::string other = name + "-squatted";
    HandleHolder taken(CreateMutexA(&attributes, FALSE, other.c_str()));
    ASSERT_TRUE(taken.IsOpen());
    EXPECT_FALSE(IsTrustedKernelObject(taken, MUTEX_GUARDED_RIGHTS, &MUTEX_GENERIC_MAPPING))
        << OwnerAndListOf(taken);
}
