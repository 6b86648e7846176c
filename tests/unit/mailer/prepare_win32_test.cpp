/*
 * Tests PrepareMessage by setting the global run, job, settings, attachment and address-book state
 * to a fixed baseline in SetUp. Each test changes a few fields, calls PrepareMessage, and checks
 * the rewritten job and attachment fields and the recipient files. PrepareMessage leaves the
 * handles of those files open in g_job. ReadWhole reads them back from the start, and TearDown
 * closes the last pair. Winsock is started once per suite because the host-name check calls
 * gethostname.
 */
#include <gtest/gtest.h>
#include "common/win32/protected_file_win32.h"
#include "control/after_delivery.h"
#include <winsock.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "control/run.h"
#include "prepare/prepare_win32.h"
#include "scratch_win32.h"

namespace {

// Returns "<invalid>" for a null or invalid handle, so a missing file shows up as a failed
// comparison and not as a failed read. It rewinds first, so the content is read from offset zero
// wherever the handle's pointer was left.
std::string ReadWhole(FileHandle handle)
{
    HANDLE file = static_cast<HANDLE>(handle);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return "<invalid>";
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string text;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

class PrepareMessageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WSADATA data;
        // gethostname in NormalDeliveryFields needs Winsock started; version 1.1 is requested.
        ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    }
    static void TearDownTestSuite() { WSACleanup(); }

    void SetUp() override
    {
        snprintf(folder, sizeof folder, "%s", scratch.path.c_str());

        // Zeroing the globals keeps earlier tests from leaking state into this one, including
        // stale handles in g_job that TearDown would otherwise close again.
        memset(&g_run, 0, sizeof g_run);
        memset(&g_job, 0, sizeof g_job);
        memset(&g_attachments, 0, sizeof g_attachments);
        memset(&g_books, 0, sizeof g_books);
        SetDefaultSettings(&g_settings);
        ASSERT_TRUE(ResolveCheckedFolder(folder, "", &g_folders.work));
        // These four names are the baseline paths. RecipientFilesAreNewHiddenAndNotShared shows
        // the first-set paths being replaced by new names, and NoticeTwo shows the second set
        // being created instead of the first.
        snprintf(g_run.destAddrPath1, sizeof g_run.destAddrPath1, "%s\\TOLVEX_DESTADDR_INFO1_07.tmp", folder);
        snprintf(g_run.destAddrPath2, sizeof g_run.destAddrPath2, "%s\\TOLVEX_DESTADDR_INFO2_07.tmp", folder);
        snprintf(g_run.destNamePath1, sizeof g_run.destNamePath1, "%s\\TOLVEX_DESTNAME_INFO1_07.tmp", folder);
        snprintf(g_run.destNamePath2, sizeof g_run.destNamePath2, "%s\\TOLVEX_DESTNAME_INFO2_07.tmp", folder);
        // With noticeCode -1 and no delivery result, the run is an ordinary delivery, as checked
        // in NormalDeliveryFields.
        g_run.noticeCode = -1;
        g_run.deliveryResult = NO_DELIVERY_RESULT;
        CopyField(g_run.jobName, "scan0123.tif");
        CopyField(g_run.jobBaseName, "scan0123");

        CopyField(g_settings.serv, "mail.example.org");
        g_settings.destNum = 10;
        g_settings.fromNum = 10;
        g_books.destinations[0] = AddressEntry{7, "Ann", "ann@b.com\r", "", ""};
        g_books.destinationCount = 1;
        // Sender 3 carries an account and password, and sender 4 has none. SenderNumberWithUseAuth
        // uses both.
        g_books.senders[0] = AddressEntry{3, "Sam", "sam@x.com\r", "acct", "secret"};
        g_books.senders[1] = AddressEntry{4, "Nia", "nia@x.com", "", ""};
        g_books.senderCount = 2;

        CopyField(g_job.fromAddress, "me@x.org");
        CopyField(g_job.destinationList, "x@y.org,7,42");
        CopyField(g_job.subject, "Scan");
        // The line starting with "." is expected back as "..end", the SMTP dot-stuffing of body
        // lines.
        CopyField(g_job.bodyText, "Hello\r\n.end\r\n");
    }

    void TearDown() override
    {
        // A handle stays null when the test never reached PrepareMessage, so both null and
        // INVALID_HANDLE_VALUE are skipped.
        for (FileHandle h : {g_job.destAddrFile, g_job.destNameFile})
            if (h && h != INVALID_HANDLE_VALUE) CloseHandle(static_cast<HANDLE>(h));
    }

    ScratchFolder scratch{"prepare"};
    char folder[MAX_PATH];
};

TEST_F(PrepareMessageTest, NormalDeliveryFields)
{
    PrepareMessage();
    EXPECT_STREQ("mail.example.org", g_job.smtpServer);
    EXPECT_STREQ("me@x.org", g_job.fromAddress);
    EXPECT_EQ(0, g_job.authMode);
    EXPECT_STREQ("", g_job.destinationList);
    // The list leaves destinationList empty and goes into the file, with a comma after every item.
    // The names file has an empty name for the literal address and "Ann" for entry 7.
    EXPECT_EQ("x@y.org,ann@b.com,", ReadWhole(g_job.destAddrFile));
    EXPECT_EQ(",Ann,", ReadWhole(g_job.destNameFile));
    EXPECT_STREQ("1.0", g_attachments.mimeVersion);
    EXPECT_STREQ("7bit", g_attachments.transferEncoding);
    EXPECT_STREQ("Scan0123", g_job.subject);
    EXPECT_STREQ("Hello\r\n..end\r\n", g_job.bodyText);
    EXPECT_STREQ("text/plain; charset=us-ascii", g_attachments.textContentType);
    EXPECT_STREQ("image/tiff", g_attachments.attachmentTypes[0]);
    EXPECT_STREQ(".", g_job.messageIdTag);
    char host[257] = {0};
    ASSERT_EQ(0, gethostname(host, 256));
    // The host name must equal what gethostname reports for this machine, and must not be empty.
    EXPECT_STREQ(host, g_job.hostName);
    EXPECT_GT(strlen(g_job.hostName), 0u);
}

TEST_F(PrepareMessageTest, RecipientFilesAreNewHiddenAndNotShared)
{
    // A file at the run's name (put there by anyone who may write in the
    // work folder) is neither used nor changed: the list goes into a new
    // file under a new random part.
    std::string planted = g_run.destAddrPath1;
    HANDLE old = CreateFileA(planted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN,
                             nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, old);
    DWORD written = 0;
    WriteFile(old, "stale@old.org,", 14, &written, nullptr);
    CloseHandle(old);

    PrepareMessage();
    EXPECT_NE(planted, g_run.destAddrPath1);
    // All but the last twelve characters ("00000000.tmp") must match, so only the eight-character
    // part before ".tmp" is new.
    EXPECT_EQ(0, strncmp(g_run.destAddrPath1, planted.c_str(), planted.size() - strlen("00000000.tmp")));
    // The pre-existing file keeps its content, showing that PrepareMessage neither opened nor
    // truncated it.
    EXPECT_EQ("stale@old.org,", ReadFileBytes(planted));
    DeleteFileA(planted.c_str());
    EXPECT_EQ("x@y.org,ann@b.com,", ReadWhole(g_job.destAddrFile));
    for (const char* path : {g_run.destAddrPath1, g_run.destNamePath1}) {
        DWORD attributes = GetFileAttributesA(path);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << path;
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << path;
        // Opening the file a second time with full sharing must fail, so PrepareMessage holds each
        // file without sharing it.
        HANDLE second = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, second) << path;
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    }
    // An ordinary delivery creates no second-set file.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(g_run.destAddrPath2));
}

TEST_F(PrepareMessageTest, NoticeTwoWritesSecondSetWithoutSuffix)
{
    // Notice code 2 writes the list to the second-set paths and leaves the first set uncreated.
    // The subject stays "Scan", while in NormalDeliveryFields it becomes "Scan0123".
    g_run.noticeCode = 2;
    CopyField(g_job.destinationList, "me@x.org");
    PrepareMessage();
    EXPECT_EQ("me@x.org,", ReadWhole(g_job.destAddrFile));
    EXPECT_EQ(",", ReadWhole(g_job.destNameFile));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(g_run.destAddrPath2));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(g_run.destNamePath2));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(g_run.destAddrPath1));
    EXPECT_STREQ("Scan", g_job.subject);
}

TEST_F(PrepareMessageTest, SenderNumberWithUseAuth)
{
    // With useAuth set, the sender number 3 resolves to book entry 3. The address loses its CR,
    // and the entry's account and password become the credentials.
    g_settings.useAuth = 1;
    CopyField(g_job.fromAddress, "3");
    PrepareMessage();
    EXPECT_STREQ("sam@x.com", g_job.fromAddress);
    EXPECT_STREQ("Sam", g_job.fromName);
    EXPECT_EQ(1, g_job.authMode);
    EXPECT_STREQ("acct", g_job.authUser);
    EXPECT_STREQ("secret", g_job.authPassword);
    // The handles are closed before the second call because PrepareMessage stores new ones in
    // g_job, and TearDown closes only the last pair.
    CloseHandle(static_cast<HANDLE>(g_job.destAddrFile));
    CloseHandle(static_cast<HANDLE>(g_job.destNameFile));

    // An entry without account turns authentication on but keeps the values.
    CopyField(g_job.fromAddress, "4");
    CopyField(g_job.authUser, "kept");
    CopyField(g_job.authPassword, "keptpw");
    g_job.authMode = 0;
    PrepareMessage();
    EXPECT_STREQ("nia@x.com", g_job.fromAddress);
    EXPECT_EQ(1, g_job.authMode);
    EXPECT_STREQ("kept", g_job.authUser);
    EXPECT_STREQ("keptpw", g_job.authPassword);
}

TEST_F(PrepareMessageTest, GermanSystemDefaultSubjectWithJapaneseBody)
{
    g_job.textCharset = CHARSET_ISO2022JP;
    // With defaults in use, the subject is a base64 encoded word in the language charset, while
    // the body is converted to the job's ISO-2022-JP charset.
    g_run.defaultsUsed = 1;                 // subject from the SUBJECT setting
    g_run.languageCharset = CHARSET_ISO8859_1;
    CopyField(g_job.bodyText, "\x88\x9f\r\nA\r\n");
    PrepareMessage();
    EXPECT_STREQ("=?iso-8859-1?B?U2NhbjAxMjM=?=", g_job.subject);  // "Scan0123"
    EXPECT_STREQ("text/plain; charset=iso-2022-jp", g_attachments.textContentType);
    EXPECT_STREQ("\x1b$B0!\x1b(B\r\nA\r\n", g_job.bodyText);
}

TEST_F(PrepareMessageTest, JapaneseJobSubjectAndBodyTokens)
{
    // In Send mode, $NAME and $ADDR in the body are replaced by the sender's name and address. The
    // leading "." of the address puts a dot at a line start, which is then doubled.
    g_run.jobMode = JOB_SEND;
    g_job.textCharset = CHARSET_ISO2022JP;
    CopyField(g_job.subject, "\x88\x9f");
    CopyField(g_job.fromName, "\x88\x9f");
    CopyField(g_job.bodyText, "$NAME\r\n$ADDR");
    CopyField(g_job.fromAddress, ".me@x.org");
    PrepareMessage();
    // ESC $ B 0 ! ESC ( B 0 1 2 3 in base64.
    EXPECT_STREQ("=?iso-2022-jp?B?GyRCMCEbKEIwMTIz?=", g_job.subject);
    EXPECT_STREQ("\x1b$B0!\x1b(B\r\n..me@x.org", g_job.bodyText);
}

}  // namespace
