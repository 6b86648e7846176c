/*
 * Exercises the Windows-side inputs of the mailer. ReadDeliverySettings fills DeliverySettings
 * from a registry key that the SettingsKey fixture writes through SetText, SetDword, SetBytes and
 * SetOpenKeyDword; SETTINGS_LAYOUT rows give each value's kind, read size, field offset and field
 * size. ResolveFolders and ResolveFoldersForClass derive the installation, spool, log and
 * address-book folders from InstallPath and a Windows version class. LoadAddressBooks reads the
 * destination and sender books from a folder, and ReadJobFile merges a job description file with
 * the settings into a MailJob. The protected-file helpers build an everyone-access descriptor and
 * create folder chains and files with it. Several tests prefill outputs with 0x5A, so any field a
 * function fails to write shows up.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "input/address_book.h"
#include "input/address_book_win32.h"
#include "input/job_file.h"
#include "input/job_file_win32.h"
#include "common/win32/protected_file_win32.h"
#include "input/settings_win32.h"
#include "scratch_win32.h"
#include "settings_key_win32.h"

// ---- Delivery settings ----

// Every account may set values in the settings key; the TLS settings are
// taken from the Security sub-key, which only administrators may change.
TEST_F(SettingsKey, TlsSettingsComeFromTheSecuritySubKeyOnly)
{
    // SetOpenKeyDword writes the key every account may change, while SetDword writes where the TLS
    // values are honoured. The first read shows the open-key values are ignored.
    SetText("SERV", "smtp.example.com");
    SetOpenKeyDword("SMTP SECURITY", 0);   // a user switching TLS and verification off
    SetOpenKeyDword("SMTP VERIFY", 0);
    DeliverySettings settings;
    ReadDeliverySettings(&settings);
    EXPECT_EQ(0u, settings.smtpSecurity);   // no sub-key: plain SMTP, as before TLS
    // Verification defaults to 1 when no honoured value is present, although the open key holds 0.
    EXPECT_EQ(1u, settings.smtpVerify);

    SetDword("SMTP SECURITY", 1);
    SetDword("SMTP VERIFY", 1);
    ReadDeliverySettings(&settings);
    EXPECT_EQ(1u, settings.smtpSecurity);
    EXPECT_EQ(1u, settings.smtpVerify);
    EXPECT_STREQ("smtp.example.com", settings.serv);

    SetOpenKeyDword("SMTP SECURITY", 2);   // the open key never overrides it
    SetDword("SMTP VERIFY", 0);
    ReadDeliverySettings(&settings);
    // Security stays at the honoured 1 despite the open key's 2, while the honoured verify value
    // of 0 is taken as written.
    EXPECT_EQ(1u, settings.smtpSecurity);
    EXPECT_EQ(0u, settings.smtpVerify);
}

// A Security key that a user made first (and so owns), or whose list lets
// ordinary users change it, is not trusted: nothing in it counts, and the
// run must not fall back to plain SMTP.
TEST_F(SettingsKey, UntrustedSecuritySubKeyMeansNothingIsSent)
{
    // Both honoured values are 0 first, so getting SMTP_SECURITY_UNREADABLE and verify 1 proves
    // the sub-key's values were ignored rather than read.
    SetDword("SMTP SECURITY", 0);
    SetDword("SMTP VERIFY", 0);
    for (const char* sddl : {"O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", "O:BAD:P(A;CI;KA;;;BA)(A;CI;KW;;;BU)"}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        HKEY key;
        // The key is opened only for WRITE_DAC and WRITE_OWNER, enough to replace its owner and
        // list with each descriptor in turn.
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, SECURITY_KEY_PATH, 0, WRITE_DAC | WRITE_OWNER, &key));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor));
        RegCloseKey(key);
        LocalFree(descriptor);
        DeliverySettings settings;
        ReadDeliverySettings(&settings);
        EXPECT_EQ(SMTP_SECURITY_UNREADABLE, settings.smtpSecurity) << sddl;
        EXPECT_EQ(1u, settings.smtpVerify) << sddl << ": its values count as absent";
    }
}

// Starting from 0x5A bytes, every checked field must be written even though the key does not
// exist. The port comes back as 25, counts and flags as 0, and strings as empty, including
// acceptDomain[9]. Reading also creates the settings key.
TEST_F(SettingsKey, MissingKeyGivesDefaultsAndTheCountsCreateIt)
{
    DeliverySettings settings;
    memset(&settings, 0x5A, sizeof settings);
    ReadDeliverySettings(&settings);
    EXPECT_EQ(25, settings.port);
    EXPECT_EQ(0, settings.mailCount);
    EXPECT_EQ(0, settings.destNum);
    EXPECT_EQ(0, settings.useAuth);
    EXPECT_EQ(0, settings.blockNo);
    EXPECT_EQ(0, settings.logWrite);
    EXPECT_EQ(0u, settings.smtpTimeoutSeconds);
    EXPECT_STREQ("", settings.serv);
    EXPECT_STREQ("", settings.authPass);
    EXPECT_STREQ("", settings.acceptDomain[9]);
    EXPECT_STREQ("", settings.body);
    EXPECT_TRUE(KeyExists(SETTINGS_KEY_PATH));
}

// Numbers are read as little-endian raw bytes. FROM NUM 05 01 gives 5 + 256 = 261, and PORT 4B 02
// gives 0x024B = 587. MailCount is a single byte, 0x2A. AUTHPASS is stored scrambled with its NUL
// and comes back plain. SUBJECT is stored without a NUL yet still ends in one. Text values fill
// their fields up to the read size.
TEST_F(SettingsKey, ValuesAreReadAsRawBytesOfTheirSizes)
{
    char password[] = "n0tice-pass";
    ASSERT_GT(Scramble(password), 0);
    SetText("InstallPath", "C:\\Tolvex");
    SetBytes("MailCount", std::string(1, '\x2A'));
    SetDword("DEST NUM", 12);
    SetBytes("FROM NUM", std::string("\x05\x01\x00\x00", 4));
    SetText("ADMIN ADDR", "admin@example.com");
    SetText("ADMIN NAME", std::string(32, 'N'));
    SetText("SERV", std::string(33, 's'));          // 34 bytes with the NUL: fits the read
    SetBytes("PORT", std::string("\x4B\x02", 2));   // 587
    SetDword("USEAUTH", 1);
    SetText("AUTHNAME", "notice-user");
    SetBytes("AUTHPASS", std::string(password, strlen(password) + 1));
    SetDword("BLOCK NO", 2);
    SetText("ACCEPT DOMAIN00", "example.com");
    SetText("BLOCK DOMAIN09", "spam.example");
    SetBytes("SUBJECT", std::string(1025, 'S'));    // no NUL: the field still ends in one
    SetText("BODY", std::string(7000, 'B'));
    SetText("SIGNATURE", "--\r\nScanner");
    SetDword("LOG WRITE", 3);
    SetDword("SMTP TIMEOUT", 90);

    DeliverySettings settings;
    ReadDeliverySettings(&settings);
    EXPECT_STREQ("C:\\Tolvex", settings.installPath);
    EXPECT_EQ(0x2A, settings.mailCount);
    EXPECT_EQ(12, settings.destNum);
    EXPECT_EQ(261, settings.fromNum);
    EXPECT_STREQ("admin@example.com", settings.adminAddr);
    EXPECT_EQ(std::string(32, 'N'), settings.adminName);
    EXPECT_EQ(std::string(33, 's'), settings.serv);
    EXPECT_EQ(587, settings.port);
    EXPECT_EQ(1, settings.useAuth);
    EXPECT_STREQ("notice-user", settings.authName);
    EXPECT_STREQ("n0tice-pass", settings.authPass);
    EXPECT_EQ(2, settings.blockNo);
    EXPECT_STREQ("example.com", settings.acceptDomain[0]);
    EXPECT_STREQ("", settings.acceptDomain[1]);
    EXPECT_STREQ("spam.example", settings.blockDomain[9]);
    EXPECT_EQ(std::string(1025, 'S'), settings.subject);
    EXPECT_EQ(std::string(7000, 'B'), settings.body);
    EXPECT_STREQ("--\r\nScanner", settings.signature);
    EXPECT_EQ(3, settings.logWrite);
    EXPECT_EQ(90u, settings.smtpTimeoutSeconds);
}

// Every row of the layout table, written the way its kind is stored: a value
// of exactly the read size lands in its field, one byte more keeps the default.
TEST_F(SettingsKey, EveryLayoutRowRoundTripsAtItsReadSize)
{
    std::vector<std::string> expected(SETTINGS_LAYOUT_COUNT);
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) {
        const SettingLayout& row = SETTINGS_LAYOUT[i];
        std::string bytes;
        switch (row.kind) {
        case SETTING_TEXT:
            // The letter follows the row index, so row 27 is filled with 'B'.
            expected[i] = std::string(row.readSize - 1, static_cast<char>('A' + i % 26));
            SetText(row.valueName, expected[i]);
            break;
        case SETTING_SCRAMBLED: {
            expected[i] = std::string(row.readSize - 1, 'p');
            std::string stored = expected[i];
            ASSERT_GT(Scramble(&stored[0]), 0);
            SetBytes(row.valueName, std::string(stored.c_str(), stored.size() + 1));
            break;
        }
        case SETTING_DWORD:
        case SETTING_BINARY_NUMBER:
            // Row i gets bytes i+1, i+2, and so on: row 3 with a read size of 2 stores 04 05.
            for (uint32_t b = 0; b < row.readSize; ++b) bytes.push_back(static_cast<char>(i + b + 1));
            expected[i] = bytes;
            Set(row.valueName, row.kind == SETTING_DWORD ? REG_DWORD : REG_BINARY, bytes.data(),
                bytes.size());
            break;
        }
    }
    DeliverySettings settings;
    ReadDeliverySettings(&settings);
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) {
        const SettingLayout& row = SETTINGS_LAYOUT[i];
        // Text fields are compared as C strings, number fields as exactly readSize raw bytes at
        // the row's offset.
        const char* field = reinterpret_cast<const char*>(&settings) + row.offset;
        if (row.kind == SETTING_TEXT || row.kind == SETTING_SCRAMBLED)
            EXPECT_EQ(expected[i], std::string(field)) << row.valueName;
        else
            EXPECT_EQ(expected[i], std::string(field, row.readSize)) << row.valueName;
    }

    // Second pass: every value is one byte longer than its read size. Each field must then match
    // SetDefaultSettings byte for byte over its whole fieldSize, so an oversized value changes
    // nothing.
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i)
        SetBytes(SETTINGS_LAYOUT[i].valueName, std::string(SETTINGS_LAYOUT[i].readSize + 1, '\x07'));
    ReadDeliverySettings(&settings);
    DeliverySettings defaults;
    SetDefaultSettings(&defaults);
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) {
        const SettingLayout& row = SETTINGS_LAYOUT[i];
        EXPECT_EQ(0, memcmp(reinterpret_cast<const char*>(&defaults) + row.offset,
                            reinterpret_cast<const char*>(&settings) + row.offset, row.fieldSize))
            << row.valueName;
    }
}

TEST_F(SettingsKey, ValuesThatDoNotFitKeepTheirDefaults)
{
    // Each value is one byte or character past what fits. A REG_DWORD is 4 bytes against PORT's
    // 2-byte read, SERV is 35 bytes against the 34 that fit, and the others are one over what
    // ValuesAreReadAsRawBytesOfTheirSizes accepted.
    SetDword("PORT", 587);                          // 4 bytes do not fit the 2-byte read
    SetText("SERV", std::string(34, 's'));          // 35 bytes with the NUL
    SetText("ADMIN NAME", std::string(33, 'N'));
    SetText("BODY", std::string(7001, 'B'));
    SetBytes("DEST NUM", std::string(8, '\x01'));
    SetBytes("MailCount", std::string(2, '\x07'));

    DeliverySettings settings;
    ReadDeliverySettings(&settings);
    EXPECT_EQ(25, settings.port);
    EXPECT_STREQ("", settings.serv);
    EXPECT_STREQ("", settings.adminName);
    EXPECT_STREQ("", settings.body);
    EXPECT_EQ(0, settings.destNum);
    EXPECT_EQ(0, settings.mailCount);
}

// StepMailCount returns the stored count plus one and stores it. The exception is 254, which
// returns 0 but stores 255, and a stored 255 returns 0 and stores 0. So 255 is never used, and 0
// is used twice in a row.
TEST_F(SettingsKey, MailCountSteppingSkips255)
{
    struct { int stored; int used; int storedAfter; } cases[] = {
        {0, 1, 1}, {7, 8, 8}, {253, 254, 254}, {254, 0, 255}, {255, 0, 0},
    };
    for (auto& c : cases) {
        SetBytes("MailCount", std::string(1, static_cast<char>(c.stored)));
        DeliverySettings settings;
        ReadDeliverySettings(&settings);
        ASSERT_EQ(c.stored, settings.mailCount);
        EXPECT_EQ(c.used, StepMailCount(settings.mailCount)) << c.stored;
        EXPECT_EQ(c.storedAfter, StoredMailCount()) << c.stored;
    }

    // Two runs after 254: both use counter 0.
    SetBytes("MailCount", std::string(1, '\xFE'));
    int used[2];
    for (int& u : used) {
        DeliverySettings settings;
        ReadDeliverySettings(&settings);
        u = StepMailCount(settings.mailCount);
    }
    EXPECT_EQ(0, used[0]);
    EXPECT_EQ(0, used[1]);
    EXPECT_EQ(0, StoredMailCount());
}

// With no settings key, the count still steps (4 gives 5), but nothing is stored and the key is
// not created.
TEST_F(SettingsKey, MailCountIsNotStoredWithoutTheKey)
{
    EXPECT_EQ(5, StepMailCount(4));
    EXPECT_FALSE(KeyExists(SETTINGS_KEY_PATH));
}

TEST_F(SettingsKey, FoldersForTheRunningSystem)
{
    ScratchFolder install("install");
    SetText("InstallPath", install.path);

    // Wine reports 6.1 unless configured otherwise: class 0, so the books
    // come from the Windows folder and the two folders are plain ones.
    int versionClass = ClassifyRunningWindows();
    // GetVersionExA's platform, major and minor numbers must classify to the same class as
    // ClassifyRunningWindows, tying the two functions together.
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(ClassifyWindowsVersion(version.dwPlatformId, version.dwMajorVersion,
                                     version.dwMinorVersion),
              versionClass);
    // Only classes up to 5 are checked here. A higher class puts the books elsewhere, which the
    // next test covers.
    if (versionClass > 5) GTEST_SKIP() << "prefix reports a Windows 2000 or XP version";

    // Spool and Log sit under InstallPath and are created. The address books come from the Windows
    // directory.
    DeliveryFolders folders;
    memset(&folders, 0x5A, sizeof folders);
    ResolveFolders(&folders);
    char windowsDir[MAX_PATH];
    GetWindowsDirectoryA(windowsDir, MAX_PATH);
    EXPECT_EQ(install.path, folders.installDir);
    EXPECT_EQ(install.path + "\\Spool", folders.spoolDir);
    EXPECT_EQ(install.path + "\\Log", folders.logDir);
    EXPECT_STREQ(windowsDir, folders.addressBookDir);
    EXPECT_TRUE(IsFolder(folders.spoolDir));
    EXPECT_TRUE(IsFolder(folders.logDir));
}

// Reads the Common Documents path from the shell folders key and skips when it is absent. For
// class 7, the books go into a vendor folder and subfolder beneath it, both created. The test
// removes only the folders that did not exist before it ran.
TEST_F(SettingsKey, FoldersForWindows2000AndXpLiveUnderCommonDocuments)
{
    char common[MAX_PATH] = {0};
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders",
                            0, KEY_READ, &key));
    // One byte is held back, and the buffer starts zeroed, so the path stays NUL-terminated even
    // if the stored value lacks one.
    DWORD size = sizeof common - 1;
    LONG status = RegQueryValueExA(key, "Common Documents", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(common), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || !common[0]) GTEST_SKIP() << "no Common Documents folder";

    std::string vendor = std::string(common) + "\\Dravelstone";
    bool hadVendor = IsFolder(vendor);
    bool hadBooks = IsFolder(vendor + "\\DeliveryUtility");
    ScratchFolder install("install_xp");
    ASSERT_TRUE(CreateDirectoryA((install.path + "\\Program").c_str(), nullptr));
    SetText("InstallPath", install.path + "\\Program");

    DeliveryFolders folders;
    ResolveFoldersForClass(7, &folders);
    EXPECT_EQ(vendor + "\\DeliveryUtility", folders.addressBookDir);
    EXPECT_TRUE(IsFolder(folders.addressBookDir));
    EXPECT_TRUE(IsFolder(install.path + "\\Program\\Spool"));  // parents created too
    EXPECT_TRUE(IsFolder(install.path + "\\Program\\Log"));

    if (!hadBooks) RemoveDirectoryA(folders.addressBookDir);
    if (!hadVendor) RemoveDirectoryA(vendor.c_str());
}

// An installation folder that others may change, or that is not there, is
// refused: nothing is created in it, and the refusal names it and why.
TEST_F(SettingsKey, AnInstallFolderOthersMayChangeIsRefused)
{
    // The folder is given a list granting full access to everyone. Its SID, S-1-1-0, is what the
    // last check expects in the refusal text.
    ScratchFolder install("install_refused");
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                     nullptr));
    ASSERT_TRUE(SetFileSecurityA(install.path.c_str(), DACL_SECURITY_INFORMATION, open));
    LocalFree(open);
    // The open folder and a folder that does not exist are both refused. Neither gets Spool or
    // Work created, and the spool path stays empty.
    for (const std::string& path : {install.path, install.path + "\\missing"}) {
        SetText("InstallPath", path);
        DeliveryFolders folders;
        ResolveFoldersForClass(7, &folders);
        EXPECT_TRUE(folders.installRefused) << path;
        EXPECT_NE(std::string::npos, std::string(folders.refusal).find("the installation folder " + path))
            << folders.refusal;
        EXPECT_FALSE(IsFolder(path + "\\Spool"));
        EXPECT_FALSE(IsFolder(path + "\\Work"));
        EXPECT_STREQ("", folders.spool.path);
    }
    // Resolution runs once more on the open folder, just to read its refusal text.
    EXPECT_NE(std::string::npos, [&] {
        SetText("InstallPath", install.path);
        DeliveryFolders folders;
        ResolveFoldersForClass(7, &folders);
        return std::string(folders.refusal);
    }().find("S-1-1-0 may change it"));
}

TEST_F(SettingsKey, NoFoldersWithoutTheInstallFolder)
{
    // With no InstallPath value, every class overwrites the 0x5A fill with empty paths rather than
    // building anything from an empty base.
    for (int versionClass : {0, 5, 6, 7}) {
        DeliveryFolders folders;
        memset(&folders, 0x5A, sizeof folders);
        ResolveFoldersForClass(versionClass, &folders);
        EXPECT_STREQ("", folders.installDir);
        EXPECT_STREQ("", folders.spoolDir);
        EXPECT_STREQ("", folders.logDir);
        EXPECT_STREQ("", folders.addressBookDir);
    }
}

TEST_F(SettingsKey, InstallFolderTooLongForItsSubfoldersGivesEmptyPaths)
{
    // "C:\\" is 3 characters plus 253, giving 256. The install path itself is still kept.
    std::string longPath = "C:\\" + std::string(253, 'p');  // 256 characters
    SetText("InstallPath", longPath);
    DeliveryFolders folders;
    ResolveFoldersForClass(0, &folders);
    EXPECT_EQ(longPath, folders.installDir);
    EXPECT_STREQ("", folders.spoolDir);                      // "\\Spool" would not fit
    EXPECT_STREQ("", folders.logDir);
}

// ---- Address books ----

TEST(AddressBookFiles, MissingFilesAreCreatedEmpty)
{
    // Both book files are created, with no bytes in them, and both counts come back zero over the
    // 0x5A fill.
    ScratchFolder folder("books_new");
    AddressBooks books;
    memset(&books, 0x5A, sizeof books);
    LoadAddressBooks(folder.path.c_str(), &books);
    EXPECT_EQ(0, books.destinationCount);
    EXPECT_EQ(0, books.senderCount);
    for (const char* name : {"tolvex_d.bin", "tolvex_s.bin"}) {
        std::string path = folder.path + "\\" + name;
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str())) << name;
        EXPECT_EQ("", ReadFileBytes(path));
    }
}

// Lines are split on line feeds only, so each CR LF line keeps its CR in the address field. The
// extra "\r\n\n" yields a line holding only "\r", which is counted, and an empty line, which is
// not: 60 + 1 + 1 = 62. The last line is read without a line end. Sender lines carry number, name,
// address, account and a scrambled password, which comes back unscrambled.
TEST(AddressBookFiles, ReadsBothFilesLineByLine)
{
    ScratchFolder folder("books");
    std::string destinations;
    for (int i = 1; i <= 60; ++i)                   // several 512-byte chunks
        destinations += std::to_string(i) + ";Dest " + std::to_string(i) + ";d" +
                        std::to_string(i) + "@example.com\r\n";
    destinations += "\r\n\n300;Last;last@example.com";
    ASSERT_TRUE(WriteFileBytes(folder.path + "\\tolvex_d.bin", destinations));
    char password[] = "pass word";
    ASSERT_GT(Scramble(password), 0);
    ASSERT_TRUE(WriteFileBytes(folder.path + "\\tolvex_s.bin",
                   std::string("5;Desk;desk@example.com;desk-user;") + password + "\n"));

    AddressBooks books;
    LoadAddressBooks(folder.path.c_str(), &books);
    ASSERT_EQ(62, books.destinationCount);          // the CR-only line takes a slot
    EXPECT_EQ(1, books.destinations[0].number);
    EXPECT_STREQ("Dest 1", books.destinations[0].name);
    EXPECT_STREQ("d1@example.com\r", books.destinations[0].address);
    EXPECT_STREQ("d60@example.com\r", books.destinations[59].address);
    EXPECT_EQ(300, books.destinations[61].number);
    EXPECT_STREQ("last@example.com", books.destinations[61].address);
    ASSERT_EQ(1, books.senderCount);
    EXPECT_STREQ("desk-user", books.senders[0].account);
    EXPECT_STREQ("pass word", books.senders[0].password);
}

TEST(AddressBookFiles, ConcurrentRunsReadTheBooksTogether)
{
    ScratchFolder folder("books_shared");
    std::string path = folder.path + "\\tolvex_d.bin";
    ASSERT_TRUE(WriteFileBytes(path, "1;One;one@example.com\n"));
    ASSERT_TRUE(WriteFileBytes(folder.path + "\\tolvex_s.bin", "2;Two;two@example.com\n"));

    // Another run is reading the destination book at this moment.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    AddressBooks books;
    LoadAddressBooks(folder.path.c_str(), &books);
    CloseHandle(other);
    EXPECT_EQ(1, books.destinationCount);
    EXPECT_EQ(1, books.senderCount);

    // A writer holding the file keeps it from being read half-written.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    LoadAddressBooks(folder.path.c_str(), &books);
    CloseHandle(writer);
    EXPECT_EQ(0, books.destinationCount);
    EXPECT_EQ(1, books.senderCount);
}

TEST(AddressBookFiles, EmptyFolderReadsNothing)
{
    AddressBooks books;
    memset(&books, 0x5A, sizeof books);
    // An empty folder gives zero counts and creates no book file at the drive root.
    LoadAddressBooks("", &books);
    EXPECT_EQ(0, books.destinationCount);
    EXPECT_EQ(0, books.senderCount);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("\\tolvex_d.bin"));
}

// ---- Job description file ----

TEST(JobFileOnDisk, ReadsARealFile)
{
    // The file is built with BuildJobFile. The sender address is trimmed of spaces and cut at its
    // first comma. Spaces and CR LF are removed from the destination list. With no subject in the
    // file, the settings subject is used. The body gets CR LF, then three signature lines each
    // ending in CR LF. The charset class comes through as textCharset 2, and languageCharset
    // follows the system language.
    ScratchFolder folder("job");
    JobFileTexts texts = {};
    texts.senderName = "Scan Desk";
    texts.senderAddress = " desk@example.com ,x";
    texts.destinations = "1, 2,\r\nc@example.com";
    texts.body = "Body";
    texts.signatureLines[0] = "Sig";
    texts.charsetClass = 2;
    std::string bytes;
    ASSERT_TRUE(BuildJobFile(texts, &bytes));
    std::string path = folder.path + "\\scan.dat";
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    DeliverySettings settings;
    SetDefaultSettings(&settings);
    strcpy(settings.subject, "Scanned document");
    std::unique_ptr<MailJob> job(new MailJob);
    memset(job.get(), 0, sizeof *job);
    int32_t defaultsUsed = -1;
    uint16_t languageCharset = 99;
    ASSERT_TRUE(ReadJobFile(path.c_str(), settings, job.get(), &defaultsUsed, &languageCharset));
    EXPECT_STREQ("Scan Desk", job->fromName);
    EXPECT_STREQ("desk@example.com", job->fromAddress);
    EXPECT_STREQ("1,2,c@example.com", job->destinationList);
    EXPECT_STREQ("Scanned document", job->subject);
    EXPECT_STREQ("Body\r\nSig\r\n\r\n\r\n", job->bodyText);
    EXPECT_EQ(1, defaultsUsed);
    EXPECT_EQ(2, job->textCharset);
    EXPECT_EQ(LanguageCharsetFor(GetSystemDefaultLangID()), languageCharset);
    EXPECT_EQ("Body\r\nSig\r\n\r\n\r\n", std::string(job->bodyText));
    EXPECT_EQ(bytes, ReadFileBytes(path));          // reading leaves the file as it was
}

TEST(JobFileOnDisk, LargeFileFieldNearTheLastOffset)
{
    ScratchFolder folder("job_large");
    // The large subject pushes the body near the end of what is read. The 50000 trailing bytes
    // must be ignored, the 6000-byte body read whole and the subject cut to 1023 characters.
    std::string filler(0xFFF0 - 22 - 1, 'f');
    std::string body(6000, 'b');
    JobFileTexts texts = {};
    texts.subject = filler.c_str();                 // pushes the body near the end
    texts.body = body.c_str();
    std::string bytes;
    ASSERT_TRUE(BuildJobFile(texts, &bytes));
    bytes += std::string(50000, 'z');               // beyond what is ever read
    std::string path = folder.path + "\\large.dat";
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    DeliverySettings settings;
    SetDefaultSettings(&settings);
    std::unique_ptr<MailJob> job(new MailJob);
    int32_t defaultsUsed = 0;
    uint16_t languageCharset = 0;
    ASSERT_TRUE(ReadJobFile(path.c_str(), settings, job.get(), &defaultsUsed, &languageCharset));
    EXPECT_EQ(body + "\r\n\r\n\r\n\r\n", job->bodyText);
    EXPECT_EQ(1023u, strlen(job->subject));
}

TEST(JobFileOnDisk, MissingOrBusyFileIsNotRead)
{
    ScratchFolder folder("job_missing");
    DeliverySettings settings;
    SetDefaultSettings(&settings);
    strcpy(settings.subject, "Default");
    std::unique_ptr<MailJob> job(new MailJob);
    strcpy(job->subject, "untouched");
    int32_t defaultsUsed = 7;
    uint16_t languageCharset = 7;
    std::string path = folder.path + "\\none.dat";
    // A missing file returns false, is not created, and leaves the job and defaultsUsed as they
    // were.
    EXPECT_FALSE(ReadJobFile(path.c_str(), settings, job.get(), &defaultsUsed, &languageCharset));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));  // not created
    EXPECT_STREQ("untouched", job->subject);
    EXPECT_EQ(7, defaultsUsed);

    // The file is read unshared: a job file still open elsewhere is not read.
    ASSERT_TRUE(WriteFileBytes(path, std::string(22, '\0')));
    // Even a handle with read access and read sharing blocks the read, so the file is opened
    // without sharing. After the close, a file of 22 zero bytes reads with the settings subject
    // and defaultsUsed 3.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    EXPECT_FALSE(ReadJobFile(path.c_str(), settings, job.get(), &defaultsUsed, &languageCharset));
    CloseHandle(other);
    EXPECT_TRUE(ReadJobFile(path.c_str(), settings, job.get(), &defaultsUsed, &languageCharset));
    EXPECT_STREQ("Default", job->subject);
    EXPECT_EQ(3, defaultsUsed);
}

// ---- Protected file creation ----

TEST(ProtectedFile, DescriptorHoldsOneFullAccessEntryForEveryone)
{
    // The descriptor points into the caller's buffer rather than copying it, so aclBuffer must
    // outlive sd. The list has revision ACL_REVISION, spans exactly OPEN_ACCESS_ACL_SIZE and holds
    // one allow entry with no inheritance flags for S-1-1-0. Its SDDL form confirms the generic
    // rights that the 0xF0000000 mask holds.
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
    // Eight bytes cannot hold the list, so building fails instead of writing past the buffer.
    unsigned char tiny[8] = {0};
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(BuildOpenAccessDescriptor(&sd, tiny, sizeof tiny));
}

TEST(ProtectedFile, ChainIsSplitAsCharactersNotBytes)
{
    // 0x95 0x5C is one Shift_JIS character whose trail byte is a backslash.
    const char* path = "C:\\scan\\\x95\x5C\\jobs";
    std::vector<std::string> chain;
    // Code page 932 makes the splitter walk whole characters, so the trail byte 0x5C does not
    // split a component. Each entry is the cumulative prefix of the path, not a single component.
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
    // Missing parents are created down the chain. Calling again on the full path, or on a prefix
    // that already exists, still returns true.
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
    ASSERT_TRUE(WriteFileBytes(scratch.path + "\\plain", "x"));
    // A plain file at a point in the chain makes creation fail rather than continue below it.
    EXPECT_FALSE(CreateProtectedFolder((scratch.path + "\\plain\\below").c_str()));
}

TEST(ProtectedFile, FileIsCreatedAndAnExistingOneKeepsItsContents)
{
    ScratchFolder scratch("file");
    ASSERT_TRUE(CreateProtectedFolder(scratch.path.c_str()));
    std::string name = scratch.path + "\\new.bin";
    // CreateProtectedFile follows the creation disposition it is given: OPEN_EXISTING on a missing
    // file fails, CREATE_NEW makes it, and OPEN_ALWAYS on an existing file keeps its 3 bytes.
    HANDLE missing = CreateProtectedFile(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing);

    HANDLE created = CreateProtectedFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, created);
    DWORD written = 0;
    WriteFile(created, "abc", 3, &written, nullptr);
    CloseHandle(created);

    HANDLE opened = CreateProtectedFile(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened);
    EXPECT_EQ(3u, GetFileSize(opened, nullptr));
    CloseHandle(opened);
    EXPECT_EQ("abc", ReadFileBytes(name));
}
