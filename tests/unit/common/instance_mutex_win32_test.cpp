// The instance mutex: a second take of the same name is another instance;
// an object of that name made by an account that is neither SYSTEM nor
// Administrators is not; what the mutex is made with.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "common/win32/instance_mutex_win32.h"

namespace {

// The process id and tick count make each name fresh, so a name still held by another test or an
// earlier run does not decide the result.
std::string UniqueName(const char* stem)
{
    char name[96];
    wsprintfA(name, "%s_%lu_%lu", stem, GetCurrentProcessId(), GetTickCount());
    return name;
}

// Reads the chosen parts of an object's security as SDDL. GetSecurityInfo allocates the
// descriptor, which is freed with LocalFree whether or not the conversion works.
std::string SecurityText(HANDLE object, SECURITY_INFORMATION what)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return "(unreadable)";
    char* text = nullptr;
    std::string result = "(unconvertible)";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

// A mutex of the name held by somebody else: made with the given owner
// and list (SDDL).
HANDLE Squat(const std::string& name, const char* ownerSddl, const char* daclSddl = "D:(A;;GA;;;WD)")
{
    // The owner is prepended as "O:". For example, owner "BU" with the default list gives
    // "O:BUD:(A;;GA;;;WD)": Users own a mutex that everyone may fully use.
    std::string sddl = std::string("O:") + ownerSddl + daclSddl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // The mutex is created owned by this thread and held until the test closes it, so the name
    // stays taken.
    HANDLE mutex = CreateMutexA(&attributes, TRUE, name.c_str());
    LocalFree(descriptor);
    return mutex;
}

TEST(InstanceMutex, FirstTakeHoldsSecondTakeSeesAnotherInstanceAndReleaseFreesTheName)
{
    std::string name = UniqueName("TolvexInstanceTest");
    HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(INSTANCE_FIRST, TakeInstanceMutex(name.c_str(), &first));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(INSTANCE_SECOND, TakeInstanceMutex(name.c_str(), &second));
    // A second take returns no handle.
    EXPECT_EQ(nullptr, second);
    CloseHandle(first);
    // With its only handle closed, the name is free, so the next take is first again.
    EXPECT_EQ(INSTANCE_FIRST, TakeInstanceMutex(name.c_str(), &second));
    CloseHandle(second);
}

TEST(InstanceMutex, IsMadeOwnedByAdministratorsWithAnAdminOnlyList)
{
    std::string name = UniqueName("TolvexInstanceAcl");
    HANDLE held = nullptr;
    ASSERT_EQ(INSTANCE_FIRST, TakeInstanceMutex(name.c_str(), &held));
    EXPECT_EQ("O:BA", SecurityText(held, OWNER_SECURITY_INFORMATION));
    // Two entries, SYSTEM and Administrators; nobody else.
    std::string dacl = SecurityText(held, DACL_SECURITY_INFORMATION);
    // "D:P(A;;" means the list is protected from inheritance and starts with an allow entry.
    // Counting "(" counts the entries, so exactly two must be present.
    EXPECT_EQ(0u, dacl.find("D:P(A;;")) << dacl;
    EXPECT_EQ(2, (int)std::count(dacl.begin(), dacl.end(), '(')) << dacl;
    EXPECT_NE(std::string::npos, dacl.find(";;;SY)")) << dacl;
    EXPECT_NE(std::string::npos, dacl.find(";;;BA)")) << dacl;
    // The mutex made here passes the same trust check that squatted names fail below.
    EXPECT_TRUE(IsTrustedInstanceMutex(held));
    CloseHandle(held);
}

TEST(InstanceMutex, ANameHeldByAnotherOwnerOrWithAnOpenListIsSquattedNotAnotherInstance)
{
    struct Case {
        const char* owner;
        const char* dacl;
    } cases[] = {
        {"BU", "D:(A;;GA;;;WD)"},
        {"WD", "D:(A;;GA;;;WD)"},
        {"AU", "D:(A;;GA;;;SY)(A;;GA;;;BA)"},
        // Owned by Administrators, but anybody may take it.
        {"BA", "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100000;;;BU)"},
    };
    for (const Case& c : cases) {
        // Each case is labelled with its owner and list, so a failure names the case.
        SCOPED_TRACE(std::string(c.owner) + c.dacl);
        std::string name = UniqueName("TolvexInstanceSquat");
        HANDLE squatter = Squat(name, c.owner, c.dacl);
        ASSERT_NE(nullptr, squatter);
        EXPECT_FALSE(IsTrustedInstanceMutex(squatter));
        HANDLE held = nullptr;
        // A name held under an untrusted owner or list is reported apart from a genuine second
        // instance, and no handle is returned.
        EXPECT_EQ(INSTANCE_SQUATTED, TakeInstanceMutex(name.c_str(), &held));
        EXPECT_EQ(nullptr, held);
        CloseHandle(squatter);
    }
}

TEST(InstanceMutex, ANameHeldBySystemCountsAsAnotherInstance)
{
    std::string name = UniqueName("TolvexInstanceSystem");
    // A SYSTEM owner with a protected list for SYSTEM and Administrators only is accepted as
    // another instance.
    HANDLE system = Squat(name, "SY", "D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    ASSERT_NE(nullptr, system);
    HANDLE held = nullptr;
    EXPECT_EQ(INSTANCE_SECOND, TakeInstanceMutex(name.c_str(), &held));
    CloseHandle(system);
}

TEST(InstanceMutex, ANameTakenByAnotherKindOfObjectIsSquatted)
{
    std::string name = UniqueName("TolvexInstanceEvent");
    // The name is held by an event rather than a mutex, and the test expects that to count as
    // squatted, not as another instance.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    HANDLE held = nullptr;
    EXPECT_EQ(INSTANCE_SQUATTED, TakeInstanceMutex(name.c_str(), &held));
    CloseHandle(event);
}

}  // namespace
