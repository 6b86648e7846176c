/*
 * Tests the protected-file helpers against the real Win32 file system. BuildOpenAccessDescriptor
 * fills a SECURITY_DESCRIPTOR whose access list is written into a caller-supplied buffer of
 * OPEN_ACCESS_ACL_SIZE bytes. SplitFolderChain turns a path into its growing folder prefixes,
 * splitting on characters of a given code page rather than on raw bytes. CreateProtectedFolder and
 * CreateProtectedFile build on that chain, and the file call takes the same arguments as
 * CreateFileA. Each disk test works inside its own ScratchFolder, and results are checked with
 * plain file calls through IsFolder, WriteFileBytes and ReadFileBytes.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "input/protected_file_win32.h"

namespace {

// A fresh scratch folder under the temp folder, removed with its contents.
struct ScratchFolder {
    std::string path;
    // GetTempPathA ends with a backslash, so the name needs no separator; the tag and process id
    // keep tests and concurrent runs apart, and removing first clears leftovers from an earlier
    // run.
    explicit ScratchFolder(const char* tag)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        char name[MAX_PATH];
        snprintf(name, sizeof name, "%sinput_test_%s_%lu", temp, tag, GetCurrentProcessId());
        path = name;
        RemoveTree(path);
    }
    ~ScratchFolder() { RemoveTree(path); }
    // Depth first: files and subfolders go before RemoveDirectoryA, which removes only empty
    // folders, and "." and ".." are skipped or the walk would recurse into itself. Every failure
    // is ignored.
    static void RemoveTree(const std::string& folder)
    {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                if (name == "." || name == "..") continue;
                std::string child = folder + "\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(child);
                else
                    DeleteFileA(child.c_str());
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        RemoveDirectoryA(folder.c_str());
    }
};

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    // A failed ASSERT here returns only from this helper, not from the test that called it.
    ASSERT_TRUE(f != nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file reads as empty bytes.
    if (!f) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

}  // namespace

// ---- Protected file creation ----

TEST(ProtectedFile, DescriptorHoldsOneFullAccessEntryForEveryone)
{
    // The descriptor keeps a pointer into aclBuffer, as checked below, so the buffer must outlive
    // every use of sd.
    std::vector<unsigned char> aclBuffer(OPEN_ACCESS_ACL_SIZE, 0);
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(BuildOpenAccessDescriptor(&sd, aclBuffer.data(), OPEN_ACCESS_ACL_SIZE));

    EXPECT_EQ(SECURITY_DESCRIPTOR_REVISION, sd.Revision);
    BOOL present = FALSE, defaulted = TRUE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &acl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_EQ(static_cast<void*>(aclBuffer.data()), static_cast<void*>(acl));
    EXPECT_EQ(ACL_REVISION, acl->AclRevision);
    EXPECT_EQ(OPEN_ACCESS_ACL_SIZE, acl->AclSize);
    ASSERT_EQ(1, acl->AceCount);

    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
    EXPECT_EQ(0u, allowed->Header.AceFlags);
    // The four generic rights bits, matching GAGXGWGR in the SDDL checked below.
    EXPECT_EQ(0xF0000000u, allowed->Mask);
    char* sidText = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(&allowed->SidStart, &sidText));
    EXPECT_STREQ("S-1-1-0", sidText);
    LocalFree(sidText);

    char* sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        &sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr));
    EXPECT_STREQ("D:(A;;GAGXGWGR;;;WD)", sddl);
    LocalFree(sddl);
}

TEST(ProtectedFile, DescriptorFailsWhenTheListBufferIsTooSmall)
{
    // Eight bytes leaves no room for the entry after the list header, so building must fail.
    unsigned char tiny[8] = {0};
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(BuildOpenAccessDescriptor(&sd, tiny, sizeof tiny));
}

TEST(ProtectedFile, ChainIsSplitAsCharactersNotBytes)
{
    // 0x95 0x5C is one Shift_JIS character whose trail byte is a backslash.
    const char* path = "C:\\scan\\\x95\x5C\\jobs";
    std::vector<std::string> chain;
    // Code page 932 makes the trail byte 0x5C part of a character rather than a separator, giving
    // four prefixes instead of five.
    ASSERT_TRUE(SplitFolderChain(path, 932, &chain));
    ASSERT_EQ(4u, chain.size());
    EXPECT_EQ("C:", chain[0]);
    EXPECT_EQ("C:\\scan", chain[1]);
    EXPECT_EQ("C:\\scan\\\x95\x5C", chain[2]);
    EXPECT_EQ("C:\\scan\\\x95\x5C\\jobs", chain[3]);

    // Leading and doubled backslashes give no empty components.
    ASSERT_TRUE(SplitFolderChain("\\\\host\\share\\\\dir\\", 932, &chain));
    ASSERT_EQ(3u, chain.size());
    EXPECT_EQ("host", chain[0]);
    EXPECT_EQ("host\\share\\dir", chain[2]);
}

TEST(ProtectedFile, FolderChainIsCreatedAndAnExistingChainIsFine)
{
    ScratchFolder scratch("chain");
    std::string deep = scratch.path + "\\one\\two\\three";
    // Every missing folder along the chain is created, and the calls after the checks show that
    // folders that already exist count as success.
    ASSERT_TRUE(CreateProtectedFolder(deep.c_str()));
    EXPECT_TRUE(IsFolder(scratch.path + "\\one"));
    EXPECT_TRUE(IsFolder(scratch.path + "\\one\\two"));
    EXPECT_TRUE(IsFolder(deep));
    EXPECT_TRUE(CreateProtectedFolder(deep.c_str()));
    EXPECT_TRUE(CreateProtectedFolder((scratch.path + "\\one").c_str()));
}

TEST(ProtectedFile, FolderFailsWhenAParentIsAFile)
{
    ScratchFolder scratch("blocked");
    ASSERT_TRUE(CreateProtectedFolder(scratch.path.c_str()));
    WriteFileBytes(scratch.path + "\\plain", "x");
    // The chain cannot pass through plain, which is a file, so creation fails.
    EXPECT_FALSE(CreateProtectedFolder((scratch.path + "\\plain\\below").c_str()));
}

TEST(ProtectedFile, FileIsCreatedAndAnExistingOneKeepsItsContents)
{
    ScratchFolder scratch("file");
    ASSERT_TRUE(CreateProtectedFolder(scratch.path.c_str()));
    std::string name = scratch.path + "\\new.bin";
    // OPEN_EXISTING on a missing file fails as it would with CreateFileA.
    HANDLE missing = CreateProtectedFile(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing);

    HANDLE created = CreateProtectedFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, created);
    DWORD written = 0;
    WriteFile(created, "abc", 3, &written, nullptr);
    CloseHandle(created);

    // OPEN_ALWAYS on the existing file opens it without truncating, so the three bytes written
    // remain.
    HANDLE opened = CreateProtectedFile(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened);
    EXPECT_EQ(3u, GetFileSize(opened, nullptr));
    CloseHandle(opened);
    EXPECT_EQ("abc", ReadFileBytes(name));
}
