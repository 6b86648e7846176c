// The access lists the installation builds (checked in memory: Wine keeps no
// file access lists), the uninstall list's numbered records and the copy of
// one file section.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "engine/install_log_win32.h"
#include "engine/install_win32.h"
#include "engine/records_win32.h"
#include "engine/uninstall_list_win32.h"
#include "scratch_win32.h"

namespace {

// Renders only the DACL as SDDL text, so one string comparison checks every entry's order,
// inheritance flags and access mask at once. A conversion failure yields "<error>", which then
// fails the comparison instead of crashing.
std::string DaclText(PACL acl)
{
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // The descriptor holds a pointer to acl rather than a copy, which is enough because it is
    // converted before this function returns.
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(&descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "<error>";
    std::string result = text;
    // The converter allocates the text with LocalAlloc, so it is copied into the std::string first
    // and then released with LocalFree.
    LocalFree(text);
    return result;
}

// Reads a whole INI section as one block of NUL-separated key=value pairs in file order and turns
// each NUL into '|'. For example, "[S]\r\nA=1\r\nB=2" becomes "A=1|B=2|", and a missing section
// becomes "". Showing file order lets the tests see where new keys were appended.
std::string Section(const std::string& ini, const char* section)
{
    char buffer[4096];
    // The 4096-byte buffer bounds what is read; every section the tests write is far smaller.
    DWORD length = GetPrivateProfileSectionA(section, buffer, sizeof buffer, ini.c_str());
    std::string text;
    for (DWORD i = 0; i < length; ++i) text += buffer[i] ? buffer[i] : '|';
    return text;
}

// What the engine reported through the progress record, and how its
// questions are answered.
struct ProgressSeen {
    // -1 means the callback was never called, which is different from a callback reporting zero.
    int total = -1;
    int position = -1;
    std::string name;
    std::string lines;
    std::string questions;  // "key subject|" per question
    // This value is returned by every ask call. The tests use 0 to keep an existing file and 1 to
    // replace it.
    int answer = 0;
};

// The lambdas capture nothing, so they convert to plain function pointers and reach the
// ProgressSeen only through context; seen must outlive the install call. step keeps only the
// latest position and name, message appends each line, and ask logs "key subject|".
InstallProgress RecordingProgress(ProgressSeen* seen)
{
    InstallProgress progress = {};
    progress.context = seen;
    progress.start = [](void* context, int total) { static_cast<ProgressSeen*>(context)->total = total; };
    progress.step = [](void* context, int position, const char* name) {
        static_cast<ProgressSeen*>(context)->position = position;
        static_cast<ProgressSeen*>(context)->name = name;
    };
    progress.message = [](void* context, const char* text) {
        static_cast<ProgressSeen*>(context)->lines += std::string(text) + "\n";
    };
    progress.ask = [](void* context, const char* key, const char* englishText, const char* subject, int) {
        ProgressSeen* seen = static_cast<ProgressSeen*>(context);
        seen->questions += std::string(key) + " " + subject + "|";
        // Each question's English template must hold a %s, where the subject is put.
        EXPECT_NE(std::string(englishText).find("%s"), std::string::npos);
        return seen->answer;
    };
    return progress;
}

}  // namespace

TEST(ProductKeyAcl, ReadsSetsAndCreatesForAccountsFullControlForAdministratorsOnly)
{
    // The ACL header and its entries are read as aligned fields, so the raw byte buffer is
    // aligned.
    alignas(8) unsigned char buffer[512];
    ASSERT_EQ(BuildProductKeyAcl(buffer, sizeof buffer), 1);
    EXPECT_EQ(DaclText((PACL)buffer),
              "D:(A;;CCDCLCSWRPRC;;;AU)(A;;KA;;;BA)(A;;CCDCLCSWRPRC;;;BU)(A;;CCDCLCSWRPRC;;;PU)");
    // 40 bytes cannot hold the four entries, so the builder returns 0 rather than writing a
    // truncated list.
    EXPECT_EQ(BuildProductKeyAcl(buffer, 40), 0) << "a list that does not fit is no list";
}

// Nobody but SYSTEM and Administrators may add a file beside the programs:
// a library dropped there would run in every account that starts one.
TEST(InstallFolderAcl, AdministratorsChangeUsersReadAndRun)
{
    alignas(8) unsigned char buffer[256];
    ASSERT_EQ(BuildInstallFolderAcl(buffer, sizeof buffer), 1);
    // OICI marks every entry as inherited by both files and subfolders, so whatever is created
    // inside gets the same three entries.
    EXPECT_EQ(DaclText((PACL)buffer), "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
    EXPECT_EQ(BuildInstallFolderAcl(buffer, 40), 0) << "a list that does not fit is no list";
}

TEST(EveryoneGrantAcl, AppendsOnceAndKeepsTheOldEntries)
{
    // The existing DACL has an allow entry followed by a deny entry, so the test can check that
    // order is kept; the converter's allocation is freed at the end.
    PSECURITY_DESCRIPTOR old = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;FA;;;SY)(D;;FW;;;BG)", SDDL_REVISION_1,
                                                                     &old, nullptr));
    BOOL present, defaulted;
    PACL oldAcl;
    ASSERT_TRUE(GetSecurityDescriptorDacl(old, &present, &oldAcl, &defaulted));
    alignas(8) unsigned char folder[2048], again[2048], data[2048];
    // The Everyone entry is appended after the old entries, even after the deny; existing entries
    // are neither reordered nor dropped.
    ASSERT_EQ(BuildEveryoneGrantAcl(oldAcl, INSTALL_FOLDER_ACCESS, folder, sizeof folder), 1);
    // Read, execute and create files and folders; no delete-child, no
    // change of rights or owner.
    EXPECT_EQ(DaclText((PACL)folder), "D:(A;;FA;;;SY)(D;;FW;;;BG)(A;;0x1200af;;;WD)");
    // This checks the constant itself, so the folder grant can never include deleting, changing
    // rights or changing the owner.
    EXPECT_EQ(INSTALL_FOLDER_ACCESS & (FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE), 0u);
    // The result is fed back in to check that an equal Everyone entry already present prevents a
    // second append.
    ASSERT_EQ(BuildEveryoneGrantAcl((PACL)folder, INSTALL_FOLDER_ACCESS, again, sizeof again), 1);
    EXPECT_EQ(DaclText((PACL)again), DaclText((PACL)folder)) << "a second installation adds nothing";
    ASSERT_EQ(BuildEveryoneGrantAcl(oldAcl, SHARED_DATA_ACCESS, data, sizeof data), 1);
    // The shared-data grant is appended the same way, with only the mask being different.
    EXPECT_EQ(DaclText((PACL)data), "D:(A;;FA;;;SY)(D;;FW;;;BG)(A;;0x1fffff;;;WD)");
    EXPECT_EQ(BuildEveryoneGrantAcl(oldAcl, SHARED_DATA_ACCESS, data, 40), 0);
    LocalFree(old);
}

TEST(SectionRecords, NoDuplicatesGapsFilledAndNoRecordWrittenOver)
{
    ScratchFolder scratch("section_records");
    std::string list = scratch.File("ZTFList.ini");
    // FILE01 is missing: readers see one file; FILE02 belongs to someone.
    ASSERT_TRUE(WriteFileBytes(list, "[Files_Deliv]\r\nFILE00=C:\\P\\a.exe\r\nFILE02=C:\\Other\\keep.dll\r\n"
                                     "[Paths_Deliv]\r\nPATH00=C:\\P\r\n"));
    SectionRecords records;
    // Beginning derives the path section from the file section, swapping "Files" for "Paths", and
    // returns 1.
    ASSERT_EQ(BeginSectionRecords(&records, list.c_str(), "Files_Deliv"), 1);
    EXPECT_STREQ(records.pathSection, "Paths_Deliv");
    RecordFolder(&records, "C:\\P");
    RecordFolder(&records, "c:\\p");  // another case is another value
    // a.exe is already FILE00, so it is not added again.
    RecordFile(&records, "C:\\P\\a.exe");
    // b.ini takes the first free key, FILE01. c.txt then skips FILE02, which is taken, and gets
    // FILE03. The second b.ini is a duplicate and adds nothing.
    RecordFile(&records, "C:\\P\\b.ini");
    RecordFile(&records, "C:\\P\\c.txt");
    RecordFile(&records, "C:\\P\\b.ini");
    EXPECT_EQ(Section(list, "Paths_Deliv"), "PATH00=C:\\P|PATH01=c:\\p|");
    // The new keys appear after FILE02 because records are appended at the end of the section; no
    // existing record is rewritten.
    EXPECT_EQ(Section(list, "Files_Deliv"),
              "FILE00=C:\\P\\a.exe|FILE02=C:\\Other\\keep.dll|FILE01=C:\\P\\b.ini|FILE03=C:\\P\\c.txt|");
    // The two new files are b.ini and c.txt. The one new path is "c:\\p", since "C:\\P" was
    // already PATH00.
    EXPECT_EQ(records.filesAdded, 2);
    EXPECT_EQ(records.pathsAdded, 1);
    // FILE00 to FILE03 are all taken, so the first free number is 4.
    EXPECT_EQ(FirstFreeListKey(list.c_str(), "Files_Deliv", "FILE%02d"), 4);
}

TEST(InstallFileSection, CopiesByTheEntryGrammarMovesTheBarAndRecords)
{
    ScratchFolder scratch("install_section");
    std::string medium = scratch.File("medium");
    std::string destination = scratch.File("dest");
    std::string list = scratch.File("list.ini");
    CreateDirectoryA(medium.c_str(), nullptr);
    CreateDirectoryA((medium + "\\program").c_str(), nullptr);
    CreateDirectoryA((medium + "\\program\\sub").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(medium + "\\program\\a.exe", "root file"));
    ASSERT_TRUE(WriteFileBytes(medium + "\\program\\sub\\b.txt", "sub file"));
    std::string script = medium + "\\copy_ns.ini";
    // The second entry's field after two separators is its source; the
    // third is longer than an entry may be and is skipped whole.
    ASSERT_TRUE(WriteFileBytes(script, "[Directry]\r\nSrcDirectry=program\r\n[UnInstLog]\r\nUnInstLog=" + list +
                                           "\r\n[Files_Common]\r\nTotalFiles=50\r\nCountStart=10\r\n"
                                           "file000=a.exe\r\nfile001=b.txt;;\\sub\r\nfile002=c.txt;;\\" +
                                           std::string(520, 'x') + "\r\nfile003=missing.txt\r\n"));
    InstallRequest request = {};
    lstrcpyA(request.setupDir, medium.c_str());
    lstrcpyA(request.scriptPath, script.c_str());
    lstrcpyA(request.destinationDir, destination.c_str());
    lstrcpyA(request.groupName, "Group");
    ProgressSeen seen;

    // The section name selects the entries to copy and the list sections Paths_Common,
    // Files_Common and UNINSTALL_Files_Common.
    ASSERT_EQ(InstallFileSection(request, RecordingProgress(&seen), "Files_Common", nullptr, nullptr), 1);
    EXPECT_EQ(ReadFileBytes(destination + "\\a.exe"), "root file");
    EXPECT_EQ(ReadFileBytes(destination + "\\b.txt"), "sub file");
    // start receives TotalFiles as written (50), not the number of entries (4).
    EXPECT_EQ(seen.total, 50);
    // The last entry copied nothing; its number still moves the bar.
    EXPECT_EQ(seen.position, 14);
    EXPECT_EQ(seen.name, "missing.txt");
    // The installation folder once; files copied, not the missing one.
    std::string paths = Section(list, "Paths_Common");
    // The installation folder is recorded first, and the check below shows it is never recorded a
    // second time.
    EXPECT_EQ(paths.substr(0, paths.find('|')), "PATH00=" + destination);
    EXPECT_EQ(paths.find("PATH01=" + destination + "|"), std::string::npos);
    EXPECT_EQ(Section(list, "Files_Common"),
              "FILE00=" + destination + "\\a.exe|FILE01=" + destination + "\\b.txt|");
    // The uninstall section stores the destination folder under the key PATH.
    EXPECT_EQ(Section(list, "UNINSTALL_Files_Common"), "PATH=" + destination + "|");

    // Without a source folder in the script the section is skipped whole.
    ASSERT_TRUE(WriteFileBytes(script, "[UnInstLog]\r\nUnInstLog=" + list + "\r\n[Files_DLL]\r\nfile000=a.exe\r\n"));
    // A zero-initialised progress record has no callbacks, and the call still returns cleanly.
    EXPECT_EQ(InstallFileSection(request, InstallProgress{}, "Files_DLL", nullptr, nullptr), 0);
    // A skipped section records no paths.
    EXPECT_EQ(Section(list, "Paths_DLL"), "");
}

// A medium with one file section of three files and a destination in a
// scratch folder.
struct SectionFixture : ::testing::Test {
    // Members initialise in declaration order, so scratch must come before the paths built from
    // it.
    ScratchFolder scratch{"install_existing"};
    std::string medium = scratch.File("medium"), destination = scratch.File("dest"), list = scratch.File("list.ini");
    InstallRequest request = {};

    void SetUp() override
    {
        CreateDirectoryA(medium.c_str(), nullptr);
        CreateDirectoryA((medium + "\\program").c_str(), nullptr);
        CreateDirectoryA(destination.c_str(), nullptr);
        for (const char* name : {"a.exe", "b.txt", "c.ini"})
            ASSERT_TRUE(WriteFileBytes(medium + "\\program\\" + name, std::string("new ") + name));
        Script("file000=a.exe\r\nfile001=b.txt\r\nfile002=c.ini\r\n");
        lstrcpyA(request.setupDir, medium.c_str());
        lstrcpyA(request.destinationDir, destination.c_str());
        lstrcpyA(request.groupName, "Group");
        // The first recorded failure lasts beyond a single InstallFileSection call, so it is
        // cleared before each test.
        ResetInstallFailure();
    }
    void Script(const std::string& entries)
    {
        std::string script = medium + "\\copy_ns.ini";
        lstrcpyA(request.scriptPath, script.c_str());
        ASSERT_TRUE(WriteFileBytes(script, "[Directry]\r\nSrcDirectry=program\r\n[UnInstLog]\r\nUnInstLog=" + list +
                                               "\r\n[Files_Common]\r\n" + entries));
    }
};

TEST_F(SectionFixture, AFileThatWasThereIsReplacedAndRecordedOnlyWhenTheUserSaysYes)
{
    // b.txt is somebody else's; c.ini was recorded by an earlier installation.
    ASSERT_TRUE(WriteFileBytes(destination + "\\b.txt", "the user's"));
    ASSERT_TRUE(WriteFileBytes(destination + "\\c.ini", "older c.ini"));
    // c.ini is already in the list, so the engine treats it as its own and replaces it without
    // asking.
    ASSERT_TRUE(WriteFileBytes(list, "[Files_Common]\r\nFILE00=" + destination + "\\c.ini\r\n"));
    // The same run is repeated for both answers; the lines at the end of the loop restore b.txt,
    // the list and a.exe.
    for (int answer : {0, 1}) {
        ProgressSeen seen;
        seen.answer = answer;
        ASSERT_EQ(InstallFileSection(request, RecordingProgress(&seen), "Files_Common", nullptr, nullptr), 1);
        // Only about the file nobody recorded; no question without a file there.
        EXPECT_EQ(seen.questions, "OVERWRITE_FILE " + destination + "\\b.txt|") << answer;
        EXPECT_EQ(ReadFileBytes(destination + "\\a.exe"), "new a.exe");
        EXPECT_EQ(ReadFileBytes(destination + "\\c.ini"), "new c.ini");
        EXPECT_EQ(FirstInstallFailure(), INSTALL_DONE);
        if (answer == 0) {
            EXPECT_EQ(ReadFileBytes(destination + "\\b.txt"), "the user's");
            EXPECT_NE(seen.lines.find("kept: " + destination + "\\b.txt"), std::string::npos) << seen.lines;
            // When b.txt is kept, it is not recorded, and a.exe takes FILE01, the first free key.
            EXPECT_EQ(Section(list, "Files_Common"),
                      "FILE00=" + destination + "\\c.ini|FILE01=" + destination + "\\a.exe|");
        } else {
            EXPECT_EQ(ReadFileBytes(destination + "\\b.txt"), "new b.txt");
            // When the answer is yes, the replaced b.txt is recorded after a.exe, as FILE02.
            EXPECT_EQ(Section(list, "Files_Common"), "FILE00=" + destination + "\\c.ini|FILE01=" + destination +
                                                         "\\a.exe|FILE02=" + destination + "\\b.txt|");
        }
        ASSERT_TRUE(WriteFileBytes(destination + "\\b.txt", "the user's"));
        ASSERT_TRUE(WriteFileBytes(list, "[Files_Common]\r\nFILE00=" + destination + "\\c.ini\r\n"));
        // a.exe is removed so that the next round does not find an unrecorded a.exe and ask a
        // second question about it.
        DeleteFileA((destination + "\\a.exe").c_str());
    }
    // A front end that cannot ask keeps the file.
    EXPECT_EQ(InstallFileSection(request, InstallProgress{}, "Files_Common", nullptr, nullptr), 1);
    // Without an ask callback the answer counts as keep.
    EXPECT_EQ(ReadFileBytes(destination + "\\b.txt"), "the user's");
}

TEST_F(SectionFixture, AFailedCopyStopsTheInstallationWithWhatWasCopiedRecorded)
{
    Script("file000=a.exe\r\nfile001=missing.txt\r\nfile002=c.ini\r\n");
    ProgressSeen seen;
    ASSERT_EQ(InstallFileSection(request, RecordingProgress(&seen), "Files_Common", nullptr, nullptr), 1);
    // The missing source is recorded as the installation's first failure.
    EXPECT_EQ(FirstInstallFailure(), INSTALL_COPY_FAILED);
    EXPECT_NE(seen.lines.find("copy failed"), std::string::npos) << seen.lines;
    EXPECT_EQ(ReadFileBytes(destination + "\\a.exe"), "new a.exe");
    // Copying stops at the failed entry, so c.ini is neither copied nor recorded.
    EXPECT_FALSE(FileExists(destination + "\\c.ini")) << "nothing after the failed copy";
    EXPECT_EQ(Section(list, "Files_Common"), "FILE00=" + destination + "\\a.exe|");
    // The failed entry's index 1 plus one gives 2, since no CountStart is given.
    EXPECT_EQ(seen.position, 2);
    // The failure is cleared so it does not leak into later tests.
    ResetInstallFailure();
}
