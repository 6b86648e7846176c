// Checked opens in shared folders and the installation folder's access
// decision, under Wine. Symbolic links in place of files and folders are
// shown end to end (tests/e2e/mailer/test_links.py): a Win32 program under
// Wine cannot make a Unix symbolic link.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <string>

#include "common/win32/protected_file_win32.h"
#include "tests/support/scratch_win32.h"

namespace {

CheckedFolder FolderOf(const ScratchFolder& scratch)
{
    CheckedFolder folder;
    EXPECT_TRUE(ResolveCheckedFolder(scratch.path.c_str(), "", &folder));
    return folder;
}

}  // namespace

TEST(CheckedOpen, OpensAPlainFileAndRefusesASecondName)
{
    ScratchFolder scratch("checked_open");
    ScratchFolder elsewhere("checked_elsewhere");
    CheckedFolder folder = FolderOf(scratch);
    ASSERT_EQ(1, VerifyCheckedFolder(folder, nullptr));

    ASSERT_TRUE(WriteFileBytes(scratch.File("plain.log"), "plain"));
    OpenRefusal refusal;
    HANDLE file = OpenCheckedFile(folder, scratch.File("plain.log").c_str(), GENERIC_READ, 0, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, &refusal);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_STREQ("", refusal.text);
    CloseHandle(file);

    // A hard link: the target outside keeps every byte, and nothing is
    // deleted through the link.
    ASSERT_TRUE(WriteFileBytes(elsewhere.File("secret.txt"), "secret"));
    ASSERT_TRUE(CreateHardLinkA(scratch.File("hard.log").c_str(), elsewhere.File("secret.txt").c_str(), nullptr));
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
        file = OpenCheckedFile(folder, scratch.File("hard.log").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               disposition, FILE_ATTRIBUTE_NORMAL, &refusal);
        EXPECT_EQ(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
        EXPECT_NE(std::string::npos, std::string(refusal.text).find("hard link")) << refusal.text;
        EXPECT_NE(std::string::npos, std::string(refusal.text).find(scratch.File("hard.log"))) << refusal.text;
    }
    EXPECT_FALSE(DeleteCheckedFile(folder, scratch.File("hard.log").c_str(), &refusal));
    EXPECT_TRUE(FileExists(scratch.File("hard.log")));
    EXPECT_EQ("secret", ReadFileBytes(elsewhere.File("secret.txt")));

    // Only names right inside the folder are taken.
    CreateDirectoryA(scratch.File("sub").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(scratch.File("sub\\deeper.log"), "x"));
    for (const std::string& path : {scratch.File("sub\\deeper.log"), elsewhere.File("secret.txt"),
                                    scratch.File("..\\x")}) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, OpenCheckedFile(folder, path.c_str(), GENERIC_READ, 0, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, &refusal));
        EXPECT_EQ(DWORD(ERROR_INVALID_NAME), GetLastError()) << path;
    }
}

TEST(CheckedOpen, CreatesMissingFilesAndNewUnguessableOnes)
{
    ScratchFolder scratch("checked_create");
    CheckedFolder folder = FolderOf(scratch);
    OpenRefusal refusal;
    HANDLE file = OpenCheckedFile(folder, scratch.File("book.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, &refusal);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    EXPECT_TRUE(FileExists(scratch.File("book.txt")));
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenCheckedFile(folder, scratch.File("book.txt").c_str(), GENERIC_READ, 0,
                                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &refusal));
    EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), GetLastError());

    char first[PATH_SIZE], second[PATH_SIZE];
    HANDLE a = CreateUniqueCheckedFile(folder, "TmpAttFiles_0_", 8, "", GENERIC_READ | GENERIC_WRITE,
                                       FILE_ATTRIBUTE_NORMAL, first, sizeof first, &refusal);
    HANDLE b = CreateUniqueCheckedFile(folder, "TOLVEX_DESTADDR_INFO1_", 16, ".tmp", GENERIC_READ | GENERIC_WRITE,
                                       FILE_ATTRIBUTE_NORMAL, second, sizeof second, &refusal);
    ASSERT_NE(INVALID_HANDLE_VALUE, a);
    ASSERT_NE(INVALID_HANDLE_VALUE, b);
    CloseHandle(a);
    CloseHandle(b);
    std::string prefixA = scratch.File("TmpAttFiles_0_"), prefixB = scratch.File("TOLVEX_DESTADDR_INFO1_");
    EXPECT_EQ(prefixA.size() + 8, strlen(first));
    EXPECT_EQ(0, strncmp(first, prefixA.c_str(), prefixA.size()));
    EXPECT_EQ(prefixB.size() + 16 + 4, strlen(second));
    EXPECT_EQ(0, strncmp(second, prefixB.c_str(), prefixB.size()));
    EXPECT_NE(RandomBits64(), RandomBits64());

    // Deleted through the checked handle.
    EXPECT_TRUE(DeleteCheckedFile(folder, first, &refusal));
    EXPECT_FALSE(FileExists(first));
    EXPECT_TRUE(DeleteCheckedFile(folder, first, &refusal));   // gone already counts
}

TEST(CheckedOpen, DeleteByHandleRemovesTheFileOnClose)
{
    ScratchFolder scratch("checked_delete");
    ASSERT_TRUE(WriteFileBytes(scratch.File("scan.tif"), "scan"));
    HANDLE file = CreateFileA(scratch.File("scan.tif").c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(DeleteByHandle(file));
    CloseHandle(file);
    EXPECT_FALSE(FileExists(scratch.File("scan.tif")));
}

TEST(CheckedOpen, AFolderThatIsNotWhereMeantIsRefused)
{
    ScratchFolder scratch("checked_meant");
    CheckedFolder folder = FolderOf(scratch);
    // As if the base had resolved elsewhere: the real folder is not the one meant.
    strcat(folder.meant, "_other");
    OpenRefusal refusal;
    EXPECT_EQ(-1, VerifyCheckedFolder(folder, &refusal));
    EXPECT_NE(std::string::npos, std::string(refusal.text).find(scratch.path)) << refusal.text;
    ASSERT_TRUE(WriteFileBytes(scratch.File("a.log"), "a"));
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenCheckedFile(folder, scratch.File("a.log").c_str(), GENERIC_READ, 0,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &refusal));
    // A new file that lands in the wrong place does not stay there.
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenCheckedFile(folder, scratch.File("new.log").c_str(), GENERIC_WRITE, 0,
                                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &refusal));
    EXPECT_FALSE(FileExists(scratch.File("new.log")));

    CheckedFolder missing;
    ASSERT_TRUE(ResolveCheckedFolder(scratch.path.c_str(), "not_there", &missing));
    EXPECT_EQ(0, VerifyCheckedFolder(missing, &refusal));
}

// The installation folder's decision, on descriptors built in memory.
TEST(FolderTrust, OnlySystemAdministratorsAndTheOwnAccountMayChangeIt)
{
    const char* own = "S-1-5-21-1-2-3-1001";
    struct Case { const char* sddl; bool closed; const char* why; };
    const Case cases[] = {
        // setup's list, owned by Administrators or by SYSTEM
        {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true, ""},
        {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true, ""},
        // what Wine reports for a folder of mode 755: owned by the account itself
        {"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;0x1200a9;;;WD)", true, ""},
        // inherit-only entries reach only what is made inside; deny entries take away
        {"O:BAD:(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICIIO;FA;;;AU)(D;;FA;;;WD)", true, ""},
        {"O:BAD:", true, ""},   // an empty list: nobody at all
        // owned by an ordinary account, which may always rewrite the list
        {"O:S-1-5-21-1-2-3-1002D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, "owned by S-1-5-21-1-2-3-1002"},
        {"O:BUD:P(A;OICI;FA;;;SY)", false, "owned by S-1-5-32-545"},
        // ordinary users may change it, each right on its own
        {"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301ff;;;WD)", false, "S-1-1-0 may change it"},     // Wine, mode 777
        {"O:BAD:(A;;0x100002;;;BU)", false, "S-1-5-32-545 may change it"},                   // add a file
        {"O:BAD:(A;;0x100004;;;AU)", false, "S-1-5-11 may change it"},                       // add a folder
        {"O:BAD:(A;;0x10000;;;S-1-5-21-1-2-3-1002)", false, "S-1-5-21-1-2-3-1002 may change it"},  // delete
        {"O:BAD:(A;;0x40;;;BU)", false, "S-1-5-32-545 may change it"},                       // delete an entry
        {"O:BAD:(A;;WD;;;BU)", false, "S-1-5-32-545 may change it"},                         // its list
        {"O:BAD:(A;;WO;;;BU)", false, "S-1-5-32-545 may change it"},                         // its owner
        {"O:BAD:(A;;GW;;;IU)", false, "S-1-5-4 may change it"},
        // no list at all lets everybody do everything
        {"O:BA", false, "no access list"},
    };
    PSID ownSid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(own, &ownSid));
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
            << c.sddl;
        std::string why;
        EXPECT_EQ(c.closed, IsFolderClosedToOthers(descriptor, ownSid, &why)) << c.sddl;
        EXPECT_NE(std::string::npos, why.find(c.why)) << c.sddl << ": " << why;
        LocalFree(descriptor);
    }
    // A list that is there but null: everybody may do everything too.
    SECURITY_DESCRIPTOR nullList;
    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-544", &administrators));
    ASSERT_TRUE(InitializeSecurityDescriptor(&nullList, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&nullList, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nullList, TRUE, nullptr, FALSE));
    std::string why;
    EXPECT_FALSE(IsFolderClosedToOthers(&nullList, ownSid, &why));
    EXPECT_NE(std::string::npos, why.find("no access list")) << why;
    LocalFree(administrators);

    // Without the own account, Wine's report of a 755 folder names its owner.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
    EXPECT_FALSE(IsFolderClosedToOthers(descriptor, nullptr, nullptr));
    LocalFree(descriptor);
    LocalFree(ownSid);
}

// On disk under Wine: a folder's list follows its Unix mode, so giving
// Everyone write access shows as a folder ordinary users can change.
TEST(FolderTrust, ReadsTheFolderThroughItsHandle)
{
    ScratchFolder scratch("folder_trust");
    std::string why;
    EXPECT_TRUE(CloseFolderToOthers(scratch.path.c_str()));
    EXPECT_TRUE(IsFolderClosedToOthersAt(scratch.path.c_str(), &why)) << why;

    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                     nullptr));
    ASSERT_TRUE(SetFileSecurityA(scratch.path.c_str(), DACL_SECURITY_INFORMATION, open));
    LocalFree(open);
    EXPECT_FALSE(IsFolderClosedToOthersAt(scratch.path.c_str(), &why));
    EXPECT_NE(std::string::npos, why.find("S-1-1-0 may change it")) << why;

    EXPECT_FALSE(IsFolderClosedToOthersAt(scratch.File("missing").c_str(), &why));
    EXPECT_NE(std::string::npos, why.find("cannot be opened")) << why;
}
