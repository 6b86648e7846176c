/*
 * Tests the Windows delivery log and the error notice against a scratch install folder.
 * ReportFixture resets the run's globals in SetUp, so each test starts from the same state: it
 * points the install, log and work folders at the scratch folder, writes a mail texts INI and sets
 * the set-1 recipient file paths. Log tests call WriteDeliveryLog and compare the appended record.
 * The time line is cut out by WithoutTime because it changes with the second of writing. Notice
 * tests call PrepareErrorNotice with a notice number and read back what it filled into g_job, and
 * a last test checks the INI shipped in data.
 */
#include <gtest/gtest.h>
#include "common/win32/protected_file_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/run.h"
#include "input/job_file.h"
#include "report/delivery_log_win32.h"
#include "report/error_notice_win32.h"
#include "scratch_win32.h"

namespace {

// Set both as the settings' auth password and as the job's, so tests can check it is carried into
// the notice's account but never into a log record, subject or body.
const char* const kPassword = "s3cret-Pa55";

// The mail texts file used by the tests; a real INI file in the folder.
const char* const kMailTexts =
    "[MAIL]\r\n"
    "SUBJECT=Scan delivery notice\r\n"
    "BODY00=Administrator notice zero.\\n\r\n"
    "BODY02=A recipient was refused:\\n\\n\r\n"
    "BODY03=Authentication failed.\\nCheck the account.\\n\r\n"
    "SIGNATURE=--\\nScan administrator\r\n"
    "[MESSAGE]\r\n"
    "REARY=Sent\r\n"
    "SMTP1=Could not connect to the mail server\r\n"
    "SMTP4=The mail server refused a recipient\r\n";

// A temporary install folder with a log folder, the mail texts file and the
// set-1 recipient file paths, wired into the run's globals.
class ReportFixture : public ::testing::Test {
protected:
    ScratchFolder scratch{"report"};
    std::string dir, logDir;

    void SetUp() override
    {
        // The scratch folder serves as both install and work folder, and Log is made inside it
        // because the log writer never creates a folder or file itself.
        dir = scratch.path;
        logDir = dir + "\\Log";
        ASSERT_TRUE(CreateDirectoryA(logDir.c_str(), NULL));

        // Each test zeroes the globals first, so fields overwritten by PrepareErrorNotice or a log
        // call cannot carry over; settings go through SetDefaultSettings instead of plain zeroing.
        memset(&g_run, 0, sizeof g_run);
        memset(&g_job, 0, sizeof g_job);
        memset(&g_attachments, 0, sizeof g_attachments);
        SetDefaultSettings(&g_settings);
        memset(&g_folders, 0, sizeof g_folders);
        CopyField(g_folders.installDir, dir.c_str());
        CopyField(g_folders.logDir, logDir.c_str());
        // Resolved folder records are filled next to the plain paths; LogNeverCreatesFiles redoes
        // the same pair when it switches to a missing folder.
        ASSERT_TRUE(ResolveCheckedFolder(logDir.c_str(), "", &g_folders.log));
        ASSERT_TRUE(ResolveCheckedFolder(dir.c_str(), "", &g_folders.work));
        // mailTextsPath is derived from installDir, so installDir must be set first; the INI is
        // then written at that derived path.
        BuildMailTextsPath();
        ASSERT_TRUE(WriteFileBytes(dir + "\\tarnwick.ini", kMailTexts));
        // Only the paths are set; the files exist only after WriteRecipients, and several tests
        // rely on them being absent.
        CopyField(g_run.destAddrPath1, (dir + "\\TOLVEX_DESTADDR_INFO1_07.tmp").c_str());
        CopyField(g_run.destNamePath1, (dir + "\\TOLVEX_DESTNAME_INFO1_07.tmp").c_str());

        // The administrator's address and name become the notice's sender, and for most notice
        // numbers its recipient too.
        CopyField(g_settings.adminAddr, "admin@example.com");
        CopyField(g_settings.adminName, "Scan Admin");
        CopyField(g_settings.authPass, kPassword);
    }

    // Both lists end each entry with a comma and pair up by position; an empty name, as in "Anna
    // Berg,,", makes that address appear bare.
    void WriteRecipients(const std::string& addresses, const std::string& names)
    {
        ASSERT_TRUE(WriteFileBytes(g_run.destAddrPath1, addresses));
        ASSERT_TRUE(WriteFileBytes(g_run.destNamePath1, names));
    }

    // A delivery job as the log receives it.
    void FillDeliveredJob()
    {
        CopyField(g_job.fromName, "Scan Desk");
        CopyField(g_job.fromAddress, "scan@example.com");
        CopyField(g_job.authPassword, kPassword);
        CopyField(g_attachments.attachmentNames[0], "scan0042.tif");
        // 3000000000 is above the signed 32-bit maximum of 2147483647, so the log's size field is
        // checked to print it whole, as "3,000,000,000 bytes".
        g_run.attachmentSize = 3000000000u;
    }
};

// Gives the expected DATE line as day, month and four-digit year, with day and month padded to two
// digits, followed by the opening of the TIME line.
std::string TodayLines()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[64];
    snprintf(text, sizeof text, "DATE: %02d/%02d/%04d\r\nTIME: ", now.wDay, now.wMonth, now.wYear);
    return text;
}

// The record without its time line, which depends on the second of writing.
std::string WithoutTime(const std::string& record)
{
    size_t time = record.find("TIME: ");
    if (time == std::string::npos) return record;
    size_t end = record.find("\r\n", time);
    // time + 6 keeps the six characters of "TIME: " and splices straight to the CR LF that ends
    // the clock value, so a TIME line must be followed by a CR LF.
    return record.substr(0, time + 6) + record.substr(end);
}

TEST_F(ReportFixture, MailTextsPathFromInstallFolder)
{
    EXPECT_EQ(dir + "\\tarnwick.ini", g_run.mailTextsPath);
    // A trailing backslash on the install folder must not produce a doubled separator in the path.
    CopyField(g_folders.installDir, (dir + "\\").c_str());
    BuildMailTextsPath();
    EXPECT_EQ(dir + "\\tarnwick.ini", g_run.mailTextsPath);
}

TEST_F(ReportFixture, LogAppendsRecordToExistingFile)
{
    std::string log = logDir + "\\Tolvex.log";
    ASSERT_TRUE(WriteFileBytes(log, "earlier record\r\n\r\n"));
    WriteRecipients("anna.berg@example.com,plain@example.org,", "Anna Berg,,");
    FillDeliveredJob();
    // LOG WRITE 0 names the single file "<name>.log", and the record is appended after the earlier
    // text.
    g_settings.logWrite = 0;

    std::string date = TodayLines();
    // A refused recipient maps to the SMTP4 status text; the TO list pairs names as "Name
    // <address>" with a space, while FROM has none.
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_RECIPIENT_REFUSED);

    std::string text = ReadFileBytes(log);
    EXPECT_EQ("earlier record\r\n\r\n" + date +
                  "\r\n"
                  "FROM: Scan Desk<scan@example.com>\r\n"
                  "TO: Anna Berg <anna.berg@example.com>\r\n"
                  "plain@example.org\r\n"
                  "STATUS: The mail server refused a recipient\r\n"
                  "ATTACH FILE: scan0042.tif(3,000,000,000 bytes)\r\n\r\n",
              WithoutTime(text));
    EXPECT_EQ(std::string::npos, text.find(kPassword));
    // The recipient files are left as they were, for the notice to read.
    EXPECT_EQ("Anna Berg,,", ReadFileBytes(g_run.destNamePath1));
}

TEST_F(ReportFixture, LogWithoutRecipientFilesOrStatusKey)
{
    std::string log = logDir + "\\Tolvex.log";
    ASSERT_TRUE(WriteFileBytes(log, ""));
    FillDeliveredJob();
    // With no recipient files the TO line is empty, and a result whose status key is missing from
    // the INI gives an empty STATUS.
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OTHER_FAILURE);  // no UNKOWN text
    std::string text = WithoutTime(ReadFileBytes(log));
    EXPECT_NE(std::string::npos, text.find("TO: \r\nSTATUS: \r\nATTACH FILE: scan0042.tif(")) << text;
}

TEST_F(ReportFixture, LogWritesToTodaysWeekdayFileOnly)
{
    for (int day = 0; day < 7; ++day)
        ASSERT_TRUE(WriteFileBytes(logDir + "\\Tolvex" + std::to_string(day) + ".log", ""));
    // LOG WRITE 1 picks "<name><d>.log", where d is SYSTEMTIME's wDayOfWeek, 0 to 6.
    g_settings.logWrite = 1;
    FillDeliveredJob();
    SYSTEMTIME now;
    GetLocalTime(&now);
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK);
    for (int day = 0; day < 7; ++day) {
        std::string text = ReadFileBytes(logDir + "\\Tolvex" + std::to_string(day) + ".log");
        if (day == now.wDayOfWeek)
            EXPECT_NE(std::string::npos, text.find("STATUS: Sent\r\n")) << day;
        else
            EXPECT_EQ("", text) << day;
    }
}

TEST_F(ReportFixture, LogNeverCreatesFiles)
{
    // Only the single log exists: LOG WRITE 3 names today's dated file,
    // which is missing, and LOG WRITE 7 names none at all.
    std::string single = logDir + "\\Tolvex.log";
    ASSERT_TRUE(WriteFileBytes(single, "kept\r\n"));
    FillDeliveredJob();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char dated[32];
    // Month then day, each two digits: month 3 and day 5 give "\Tolvex0305.log".
    snprintf(dated, sizeof dated, "\\Tolvex%02d%02d.log", now.wMonth, now.wDay);
    // None of these modes may create a file or touch the single log; 2 and -1 are checked only for
    // that.
    for (int logWrite : {3, 2, 7, -1}) {
        g_settings.logWrite = logWrite;
        WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK);
    }
    EXPECT_FALSE(FileExists(logDir + dated));
    EXPECT_EQ("kept\r\n", ReadFileBytes(single));
    // A missing log folder is no failure either.
    CopyField(g_folders.logDir, (dir + "\\NoSuchFolder").c_str());
    // The result is ignored because the folder does not exist; the log call must then return
    // without creating it.
    ResolveCheckedFolder(g_folders.logDir, "", &g_folders.log);
    g_settings.logWrite = 0;
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK);
    EXPECT_FALSE(FileExists(dir + "\\NoSuchFolder"));
}

// Lives on the test's stack, so the test waits for the releasing thread before returning.
struct HeldFile {
    HANDLE handle;
    DWORD releaseAfterMs;
};

DWORD WINAPI ReleaseLater(void* parameter)
{
    HeldFile* held = static_cast<HeldFile*>(parameter);
    Sleep(held->releaseAfterMs);
    CloseHandle(held->handle);
    return 0;
}

TEST_F(ReportFixture, LogWaitsForAnotherWriterInsteadOfLosingRecord)
{
    std::string log = logDir + "\\Tolvex.log";
    ASSERT_TRUE(WriteFileBytes(log, ""));
    FillDeliveredJob();
    // Another mailer holds the log, not shared, for a moment.
    HeldFile held = {CreateFileA(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, NULL),
                     400};
    ASSERT_NE(INVALID_HANDLE_VALUE, held.handle);
    HANDLE thread = CreateThread(NULL, 0, ReleaseLater, &held, 0, NULL);
    ASSERT_NE(nullptr, thread);

    DWORD start = GetTickCount();
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK);
    // DWORD subtraction stays correct across a tick counter wrap.
    DWORD elapsed = GetTickCount() - start;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    // The lower bound allows for GetTickCount's coarse steps; staying under LOG_OPEN_WAIT_MS shows
    // the writer went on once the file was free rather than waiting out its limit.
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, LOG_OPEN_WAIT_MS);
    EXPECT_NE(std::string::npos, ReadFileBytes(log).find("STATUS: Sent\r\n"));
}

TEST_F(ReportFixture, LogGivesUpOnAWriterThatNeverLetsGo)
{
    std::string log = logDir + "\\Tolvex.log";
    ASSERT_TRUE(WriteFileBytes(log, ""));
    FillDeliveredJob();
    HANDLE held = CreateFileA(log.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const unsigned wait = 600;  // the program waits LOG_OPEN_WAIT_MS
    DWORD start = GetTickCount();
    // The fifth argument replaces the default wait, so giving up takes about 600 ms.
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK, wait);
    DWORD elapsed = GetTickCount() - start;
    CloseHandle(held);
    EXPECT_GE(elapsed, wait - 100);
    EXPECT_LT(elapsed, wait + 2000);
    EXPECT_TRUE(FileExists(log));
    // Giving up writes nothing and leaves the existing file in place.
    EXPECT_EQ("", ReadFileBytes(log));
}

TEST_F(ReportFixture, NoticeToAdministrator)
{
    CopyField(g_job.destinationList, "left@example.com");
    CopyField(g_job.fromAddress, "sender@example.com");
    g_settings.useAuth = 1;
    CopyField(g_settings.authName, "mailer");
    g_run.defaultsUsed = 0;
    g_run.languageCharset = 99;

    // Notice 1 goes to the administrator from the administrator. With useAuth 1 and an account
    // name, the account comes from the settings with the settings' password. defaultsUsed becomes
    // 3 and the charset is reset from the system language.
    PrepareErrorNotice(1);
    EXPECT_STREQ("admin@example.com", g_job.destinationList);
    EXPECT_STREQ("admin@example.com", g_job.fromAddress);
    EXPECT_STREQ("Scan Admin", g_job.fromName);
    EXPECT_EQ(1, g_job.authMode);
    EXPECT_STREQ("mailer", g_job.authUser);
    EXPECT_STREQ(kPassword, g_job.authPassword);
    EXPECT_EQ(3, g_run.defaultsUsed);
    EXPECT_EQ(LanguageCharsetFor(GetSystemDefaultLangID()), g_run.languageCharset);
    EXPECT_STREQ("Scan delivery notice", g_job.subject);
    // BODY01 is missing: an empty body, still with the signature.
    EXPECT_STREQ("\r\n--\r\nScan administrator", g_job.bodyText);
    EXPECT_STREQ("--\r\nScan administrator", g_job.signature);

    PrepareErrorNotice(0);
    EXPECT_STREQ("admin@example.com", g_job.destinationList);
    EXPECT_STREQ("Administrator notice zero.\r\n\r\n--\r\nScan administrator", g_job.bodyText);
}

// Notice 3 goes back to the job's sender, and the sender becomes the administrator; with useAuth 0
// the job's authMode 1 is cleared.
TEST_F(ReportFixture, NoticeForFailedAuthenticationGoesToJobSender)
{
    CopyField(g_job.fromAddress, "sender@example.com");
    CopyField(g_job.fromName, "Job Sender");
    CopyField(g_job.authUser, "from-book");
    CopyField(g_job.authPassword, "book-pass");
    g_job.authMode = 1;
    g_settings.useAuth = 0;

    PrepareErrorNotice(3);
    EXPECT_STREQ("sender@example.com", g_job.destinationList);
    EXPECT_STREQ("admin@example.com", g_job.fromAddress);
    EXPECT_STREQ("Scan Admin", g_job.fromName);
    EXPECT_EQ(0, g_job.authMode);
    EXPECT_STREQ("Authentication failed.\r\nCheck the account.\r\n\r\n--\r\nScan administrator",
                 g_job.bodyText);

    // Authentication on without an account name keeps the job's account.
    CopyField(g_job.fromAddress, "sender@example.com");
    // The fixture sets no authName, so the job's own account and password stay in use.
    g_settings.useAuth = 1;
    PrepareErrorNotice(3);
    EXPECT_EQ(1, g_job.authMode);
    EXPECT_STREQ("from-book", g_job.authUser);
    EXPECT_STREQ("book-pass", g_job.authPassword);
}

TEST_F(ReportFixture, NoticeForRefusedRecipientListsSetOneRecipients)
{
    CopyField(g_job.fromAddress, "sender@example.com");
    CopyField(g_run.refusedAddress, "plain@example.org");
    g_settings.useAuth = 1;
    CopyField(g_settings.authName, "mailer");
    WriteRecipients("anna.berg@example.com,plain@example.org,", "Anna Berg,,");

    // The body lists the refused address and then the set-1 recipients as "Name<address>" with no
    // space, unlike the log's TO line.
    PrepareErrorNotice(2);
    EXPECT_STREQ("sender@example.com", g_job.destinationList);
    EXPECT_STREQ("A recipient was refused:\r\n\r\n"
                 "plain@example.org\r\n\r\n"
                 "Destination E-Mail Address:\r\n\r\n"
                 "Anna Berg<anna.berg@example.com>\r\n"
                 "plain@example.org\r\n"
                 "\r\n--\r\nScan administrator",
                 g_job.bodyText);
    EXPECT_EQ(nullptr, strstr(g_job.bodyText, kPassword));
    EXPECT_EQ(nullptr, strstr(g_job.subject, kPassword));
}

TEST_F(ReportFixture, NoticeFromCommandLineWithoutJobOrRecipientFiles)
{
    // Notice mode: no job was read, the recipient files do not exist.
    PrepareErrorNotice(2);
    EXPECT_STREQ("", g_job.destinationList);
    EXPECT_STREQ("A recipient was refused:\r\n\r\n\r\n\r\n"
                 "Destination E-Mail Address:\r\n\r\n"
                 "\r\n--\r\nScan administrator",
                 g_job.bodyText);

    // Any other number leaves the recipients alone.
    CopyField(g_job.destinationList, "kept@example.com");
    // A number with no BODY key gives an empty body before the signature and leaves
    // destinationList as it was.
    PrepareErrorNotice(7);
    EXPECT_STREQ("kept@example.com", g_job.destinationList);
    EXPECT_STREQ("\r\n--\r\nScan administrator", g_job.bodyText);
}

TEST_F(ReportFixture, NoticeTextsLongerThan255CharactersAreKept)
{
    std::string body(3000, 'b'), signature(1000, 's');
    // Both texts are far over 255 characters and must come through whole; this INI has no SUBJECT,
    // so the subject is empty.
    ASSERT_TRUE(WriteFileBytes(dir + "\\tarnwick.ini", "[MAIL]\r\nBODY03=" + body + "\\n\r\nSIGNATURE=" +
                                              signature + "\r\n"));
    PrepareErrorNotice(3);
    EXPECT_EQ(body + "\r\n\r\n" + signature, g_job.bodyText);
    EXPECT_STREQ("", g_job.subject);
}

TEST_F(ReportFixture, MissingMailTextsFileGivesEmptyTexts)
{
    DeleteFileA((dir + "\\tarnwick.ini").c_str());
    CopyField(g_job.fromAddress, "sender@example.com");
    PrepareErrorNotice(3);
    EXPECT_STREQ("", g_job.subject);
    // Without the INI, subject, body and signature are empty, leaving only the CR LF separator.
    EXPECT_STREQ("\r\n", g_job.bodyText);
    EXPECT_STREQ("sender@example.com", g_job.destinationList);

    FillDeliveredJob();
    ASSERT_TRUE(WriteFileBytes(logDir + "\\Tolvex.log", ""));
    WriteDeliveryLog("Tolvex", g_job, g_attachments, RESULT_OK);
    // The log also falls back to an empty STATUS text.
    EXPECT_NE(std::string::npos, ReadFileBytes(logDir + "\\Tolvex.log").find("STATUS: \r\n"));
}

// The texts file shipped with installations has every key the mailer reads.
TEST(ShippedMailTexts, HasEveryKey)
{
    // This source file lives in tests/unit; Wine shows the Unix root as Z:.
    std::string source = __FILE__;
    // __FILE__ holds the Unix build path; everything before "/tests/unit/" is the source root, and
    // the "Z:" prefix plus backslashes turn it into a Windows path.
    size_t tests = source.rfind("/tests/unit/");
    ASSERT_NE(std::string::npos, tests) << source;
    std::string path = "Z:" + source.substr(0, tests) + "/data/tarnwick.ini";
    for (char& c : path)
        if (c == '/') c = '\\';
    ASSERT_TRUE(FileExists(path)) << path;
    const char* mailKeys[] = {"SUBJECT", "BODY00", "BODY01", "BODY02", "BODY03", "SIGNATURE"};
    const char* messageKeys[] = {"REARY", "SMTP1", "SMTP2", "SMTP3", "SMTP4", "SMTP5", "UNKOWN"};
    char text[1024];
    for (const char* key : mailKeys) {
        // An empty default makes a missing key read as "", which fails the check that follows.
        GetPrivateProfileStringA("MAIL", key, "", text, sizeof text, path.c_str());
        EXPECT_STRNE("", text) << key;
        // MAIL values must stay under 255 characters and MESSAGE values under 128.
        EXPECT_LT(strlen(text), 255u) << key;
    }
    for (const char* key : messageKeys) {
        GetPrivateProfileStringA("MESSAGE", key, "", text, sizeof text, path.c_str());
        EXPECT_STRNE("", text) << key;
        EXPECT_LT(strlen(text), 128u) << key;
    }
}

}  // namespace
