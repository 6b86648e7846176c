/*
 * Tests SendMail against a scripted SMTP server on the loopback address. Each test builds a
 * MailJob whose message, address-list and name-list handles come from temporary files. It points
 * the global smtpPort at the scripted server, delivers, and checks the result code, the exact
 * bytes the server received, the script mismatches and whether the message handle was closed.
 * Dialogue builds the server side of a three-recipient exchange with one chosen stage refused or
 * cut. The fixture sets the reply-timeout override and port before each test and restores them
 * afterwards, because both are process-wide and later tests depend on them.
 */
#include "scripted_smtp_server_win32.h"

#include <cstring>
#include <memory>
#include <regex>

#include "smtp/send_loop_win32.h"
#include "smtp/smtp_session_win32.h"
#include "scratch_win32.h"

namespace {

// A temporary file with the given bytes, open for reading and writing and
// deleted when closed. Its position is left at the end, so a reader that
// does not rewind finds nothing.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) : handle_(OpenTempFileWith(bytes)) {}
    ~TempFile()
    {
        // Closing only a still-valid handle matters because a successful SendMail closes the
        // message handle itself; closing it again here would close a handle twice.
        if (IsOpen()) CloseHandle(handle_);
    }
    HANDLE Handle() const { return handle_; }
    // False once somebody else closed the handle.
    bool IsOpen() const
    {
        DWORD flags;
        // GetHandleInformation fails for a handle that has already been closed, which is how the
        // tests tell whether SendMail consumed the message file.
        return handle_ != INVALID_HANDLE_VALUE && GetHandleInformation(handle_, &flags);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Used as the job's first part. The client puts its own Date, From, To, Subject and Message-Id
// lines ahead of these bytes, as the expected stream in the byte-exact test shows.
const char kMessage[] =
    "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\nContent-Type: text/plain; charset=us-ascii\r\n"
    "X-Mailer: Tarnwick Version 2.0.0\r\n\r\nHello\r\n";

// Members are constructed in declaration order. The job only borrows their handles, so a JobFiles
// must outlive both its job and the delivery.
struct JobFiles {
    TempFile message, addresses, names;
    JobFiles(const std::string& messageBytes, const std::string& addressList, const std::string& nameList)
        : message(messageBytes), addresses(addressList), names(nameList)
    {
    }
};

std::unique_ptr<MailJob> MakeJob(const JobFiles& files)
{
    std::unique_ptr<MailJob> job(new MailJob());
    // The scripted server listens on loopback; the port is not part of the job and is set through
    // smtpPort in Deliver.
    CopyField(job->smtpServer, "127.0.0.1");
    CopyField(job->fromAddress, "sender@example.com");
    CopyField(job->hostName, "scanner1");
    CopyField(job->subject, "Scan0123");
    CopyField(job->messageIdTag, ".");
    // The handles are stored as they are, so the job and the TempFiles refer to the same open
    // files.
    job->partFiles[0] = files.message.Handle();
    job->destAddrFile = files.addresses.Handle();
    job->destNameFile = files.names.Handle();
    return job;
}

class SendLoop : public ::testing::Test {
protected:
    // Every test starts with an override of 10. Per the comment in
    // RepliesWithoutTextCompleteAtOnce, that is the ten-second wait a reply that never completes
    // would cost.
    void SetUp() override { SetSmtpTimeoutOverride(10); }
    void TearDown() override
    {
        // smtpPort and the timeout override are process-wide, so they are put back here; otherwise
        // the next test would start with this test's settings.
        SetSmtpTimeoutOverride(0);
        smtpPort = 25;
    }
    int Deliver(ScriptedSmtpServer& server, const MailJob& job)
    {
        smtpPort = server.Port();
        // The buffer is filled with '#' and terminated so that STREQ against it passes only if
        // SendMail wrote a terminated string of exactly the expected text.
        std::memset(refused_, '#', sizeof(refused_));
        refused_[sizeof(refused_) - 1] = 0;
        return SendMail(job, refused_, sizeof(refused_));
    }
    char refused_[256];
};

// The points at which Dialogue can inject a refusal or a closed connection. RCPT2 is the second of
// three recipients. NOWHERE matches no stage, so Dialogue(NOWHERE, "") is a complete successful
// exchange.
enum Stage { GREETING, HELLO, RESET, MAIL, RCPT2, DATA, END_OF_DATA, QUIT, NOWHERE };

// The server side of a dialogue with three recipients in which the step
// `stage` gets `reply` ("" closes the connection instead). A refusal after
// the greeting is followed by the client's QUIT.
std::vector<ScriptStep> Dialogue(Stage stage, const std::string& reply)
{
    std::vector<ScriptStep> s;
    // Returns true after pushing the good reply, so the caller keeps building. Returns false after
    // a close or a refusal, so the caller returns the script as it stands. A refusal at GREETING
    // expects no QUIT, and at QUIT the QUIT has already been sent.
    auto answer = [&](Stage at, const char* good) {
        if (stage != at) {
            s.push_back(Send(good));
            return true;
        }
        if (reply.empty()) {
            s.push_back(Close());
            return false;
        }
        s.push_back(Send(reply));
        if (at != GREETING && at != QUIT) {
            s.push_back(Expect("QUIT\r\n"));
            s.push_back(Send("221 bye\r\n"));
        }
        return false;
    };
    // Example: Dialogue(MAIL, "553 bad sender\r\n") gives greeting, EHLO, the 250 lines, RSET, 250
    // reset, MAIL FROM, 553, then QUIT and 221, and stops there.
    if (!answer(GREETING, "220 mail.example.com ready\r\n")) return s;
    s.push_back(Expect("EHLO scanner1\r\n"));
    // The HELLO stage ignores `reply` and never calls answer.
    if (stage == HELLO) {
        // Both greetings refused: the dialogue goes on with RSET.
        s.push_back(Send("502 no EHLO\r\n"));
        s.push_back(Expect("HELO scanner1\r\n"));
        s.push_back(Send("502 no HELO\r\n"));
    } else {
        // This EHLO reply names neither PIPELINING nor SIZE, so the client goes one command at a
        // time and adds no SIZE parameter.
        s.push_back(Send("250-mail.example.com\r\n250 HELP\r\n"));
    }
    s.push_back(Expect("RSET\r\n"));
    if (!answer(RESET, "250 reset\r\n")) return s;
    s.push_back(Expect("MAIL FROM:<sender@example.com>\r\n"));
    if (!answer(MAIL, "250 sender ok\r\n")) return s;
    s.push_back(Expect("RCPT TO:<one@example.org>\r\n"));
    s.push_back(Send("250 ok\r\n"));
    s.push_back(Expect("RCPT TO:<two@example.org>\r\n"));
    if (!answer(RCPT2, "250 ok\r\n")) return s;
    s.push_back(Expect("RCPT TO:<three@example.org>\r\n"));
    s.push_back(Send("250 ok\r\n"));
    s.push_back(Expect("DATA\r\n"));
    if (!answer(DATA, "354 go ahead\r\n")) return s;
    s.push_back(ExpectData());
    if (!answer(END_OF_DATA, "250 queued\r\n")) return s;
    s.push_back(Expect("QUIT\r\n"));
    answer(QUIT, "221 bye\r\n");
    return s;
}

const char kThreeAddresses[] = "one@example.org,two@example.org,three@example.org,";
const char kThreeNames[] = "One,,Three,";

}  // namespace

TEST_F(SendLoop, EveryRefusalMapsToItsResult)
{
    // Codes as this table checks them: 21 for any failure at the greeting; 22 for 421, 451, 452 or
    // a lost connection after it; 23 for 500, 503 and 530; 24 for 550, 552, 553 and 554; 25 for an
    // unknown 600. A refused QUIT still gives a non-zero result even though the mail was accepted.
    struct { Stage stage; std::string reply; int result; } cases[] = {
        {GREETING, "421 busy\r\n", 21}, {GREETING, "554 go away\r\n", 21}, {GREETING, "", 21},
        // EHLO and HELO refused: still RSET, which here says 421.
        {HELLO, "", 22},
        {RESET, "421 closing\r\n", 22}, {RESET, "500 what\r\n", 23}, {RESET, "550 no\r\n", 24},
        {MAIL, "451 later\r\n", 22}, {MAIL, "530 auth first\r\n", 23}, {MAIL, "553 bad sender\r\n", 24},
        // A connection lost after the greeting is worth another try: 22.
        {MAIL, "", 22},
        {RCPT2, "550 no such user\r\n", 24}, {RCPT2, "452 full\r\n", 22}, {RCPT2, "", 22},
        {DATA, "451 later\r\n", 22}, {DATA, "503 order\r\n", 23}, {DATA, "554 no\r\n", 24},
        {END_OF_DATA, "451 later\r\n", 22}, {END_OF_DATA, "552 too big\r\n", 24},
        {END_OF_DATA, "503 order\r\n", 23}, {END_OF_DATA, "", 22},
        {QUIT, "421 odd\r\n", 22}, {QUIT, "500 what\r\n", 23}, {QUIT, "600 weird\r\n", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stage " + std::to_string(c.stage) + " reply " + c.reply);
        JobFiles files(kMessage, kThreeAddresses, kThreeNames);
        std::unique_ptr<MailJob> job = MakeJob(files);
        std::vector<ScriptStep> script =
            c.stage == HELLO ? Dialogue(HELLO, "") : Dialogue(c.stage, c.reply);
        if (c.stage == HELLO) {
            // Replace the good RSET answer by 421 and the rest by the QUIT.
            script.resize(6);
            script.push_back(Send("421 closing\r\n"));
            script.push_back(Expect("QUIT\r\n"));
            script.push_back(Send("221 bye\r\n"));
        }
        ScriptedSmtpServer server(script);
        EXPECT_EQ(c.result, Deliver(server, *job));
        // An empty Mismatches list means each client line matched its Expect. An empty Trailing
        // means the client sent nothing beyond the script.
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
        EXPECT_EQ("", server.Trailing());
        // Only a successful delivery consumes the message file.
        EXPECT_TRUE(files.message.IsOpen());
        // Only a reply at RCPT2 names a recipient. When the server closes the connection there
        // instead, the buffer is not checked.
        if (c.stage == RCPT2 && !c.reply.empty()) {
            EXPECT_STREQ("two@example.org", refused_);
        }
    }
}

TEST_F(SendLoop, NoMessageFileMeansNoConnection)
{
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    // With no message handle, SendMail gives 25 without connecting. The TempFile still owns the
    // handle and closes it in its destructor.
    job->partFiles[0] = 0;
    ScriptedSmtpServer server({Send("220 ready\r\n")});
    EXPECT_EQ(25, Deliver(server, *job));
    // The server reports "no client connected" because its script had a greeting to send and
    // nobody took it.
    EXPECT_EQ(std::vector<std::string>{"no client connected"}, server.Mismatches());
}

TEST_F(SendLoop, EmptyRecipientListGives24AfterQuit)
{
    // With no addresses, the client still sends RSET and MAIL FROM, then quits with 24 and no RCPT
    // or DATA.
    JobFiles files(kMessage, "", "");
    std::unique_ptr<MailJob> job = MakeJob(files);
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250 hi\r\n"),
                               Expect("RSET\r\n"), Send("250 ok\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"),
                               Send("250 ok\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")});
    EXPECT_EQ(24, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    EXPECT_EQ("", server.Trailing());
}

TEST_F(SendLoop, SuccessfulDialogueSendsExactlyTheseBytes)
{
    // A message of several 64 KiB blocks, so that streaming must keep every byte.
    std::string message = kMessage;
    // Appends numbered lines until the message is at least 150000 bytes, past two 64 KiB blocks
    // (131072), so at least three blocks are read.
    for (int i = 0; message.size() < 150000; ++i) message += "line " + std::to_string(i) + " of the message\r\n";
    // The last address lacks its comma and is neither a recipient nor in a To line.
    JobFiles files(message, std::string(kThreeAddresses) + "four@example.org", kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    CopyField(job->fromName, "Scanner Desk");
    // The Message-Id pattern below expects "00" in the field after the 14-digit stamp.
    job->messageIdCounter = 0;
    ScriptedSmtpServer server(Dialogue(NOWHERE, ""));
    DWORD start = GetTickCount();
    EXPECT_EQ(0, Deliver(server, *job));
    // The final pause is part of every successful delivery.
    EXPECT_GE(GetTickCount() - start, 990u);
    // A successful delivery closes the message handle.
    EXPECT_FALSE(files.message.IsOpen());
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());

    std::string received = server.Received();
    std::smatch date, id;
    // Date and Message-Id depend on the clock, so they are matched by pattern and the matched text
    // is spliced into the expected stream.
    ASSERT_TRUE(std::regex_search(received, date,
                                  std::regex("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|"
                                             "Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")));
    ASSERT_TRUE(std::regex_search(received, id,
                                  std::regex("Message-Id: <\\d{14}\\.00\\.[0-9A-F]+\\.[0-9A-F]{16}@example\\.com>\r\n")));
    // Header order as sent: Date, From, the To lines, Subject, Message-Id, then the message bytes
    // unchanged and the ".\r\n" terminator. No line of this message begins with a dot, so SMTP
    // dot-stuffing would not change it.
    std::string expected = "EHLO scanner1\r\n"
                           "RSET\r\n"
                           "MAIL FROM:<sender@example.com>\r\n"
                           "RCPT TO:<one@example.org>\r\n"
                           "RCPT TO:<two@example.org>\r\n"
                           "RCPT TO:<three@example.org>\r\n"
                           "DATA\r\n" +
                           date.str() +
                           "From: Scanner Desk <sender@example.com>\r\n"
                           "To: One<one@example.org>\r\n"
                           "To: two@example.org\r\n"
                           "To: Three<three@example.org>\r\n"
                           "Subject: Scan0123\r\n" +
                           id.str() + message + ".\r\nQUIT\r\n";
    // Comparing the sizes first gives a readable failure; the plain == check avoids printing two
    // 150 KB strings.
    EXPECT_EQ(expected.size(), received.size());
    EXPECT_TRUE(expected == received);
}

TEST_F(SendLoop, LineBreaksInValuesCannotAddCommandsOrHeaders)
{
    // Values from job files and address books; an address-book entry may end with CR LF.
    JobFiles files(kMessage, "a@b\r\nRCPT TO:<evil@x>,", "Name\r\n,");
    std::unique_ptr<MailJob> job = MakeJob(files);
    CopyField(job->fromAddress, "me@example.com\r\n");
    CopyField(job->fromName, "Me\r\nBcc: evil@x");
    CopyField(job->subject, "Scan\r\nBcc: evil@x");
    CopyField(job->hostName, "host\r\nRSET");
    // The expected lines show that CR and LF are removed from values while the rest stays.
    // "host\r\nRSET" becomes "EHLO hostRSET", and the fake RCPT remains inside the single address.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO hostRSET\r\n"), Send("250 hi\r\n"),
                               Expect("RSET\r\n"), Send("250 ok\r\n"), Expect("MAIL FROM:<me@example.com>\r\n"),
                               Send("250 ok\r\n"), Expect("RCPT TO:<a@bRCPT TO:<evil@x>>\r\n"), Send("250 ok\r\n"),
                               Expect("DATA\r\n"), Send("354 go\r\n"), ExpectData(), Send("250 ok\r\n"),
                               Expect("QUIT\r\n"), Send("221 bye\r\n")});
    EXPECT_EQ(0, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    std::string received = server.Received();
    size_t rcptLines = 0;
    // Counts "RCPT TO:" at line starts; the injected text must not have opened a second command
    // line.
    for (size_t at = 0; (at = received.find("\nRCPT TO:", at)) != std::string::npos; ++at) ++rcptLines;
    EXPECT_EQ(1u, rcptLines);
    EXPECT_NE(std::string::npos, received.find("\r\nFrom: MeBcc: evil@x <me@example.com>\r\n"));
    EXPECT_NE(std::string::npos, received.find("\r\nTo: Name<a@bRCPT TO:<evil@x>>\r\n"));
    EXPECT_NE(std::string::npos, received.find("\r\nSubject: ScanBcc: evil@x\r\n"));
    // No line may begin with "Bcc": the fromName and subject values stay within their own header
    // lines.
    EXPECT_EQ(std::string::npos, received.find("\nBcc"));
}

TEST_F(SendLoop, LongEntriesAreNeitherCutNorOverrun)
{
    // Entries cross the 512-byte reading windows. An address longer than the
    // usual 127 characters goes out whole; one longer than any command can
    // carry is reported as refused instead of being cut into another address.
    std::string longAddress = std::string(300, 'l') + "@example.org";
    std::string crossing = std::string(250, 'c') + "@example.org";
    std::string huge = std::string(3000, 'h') + "@example.org";
    // Layout: "first@x," takes bytes 0 to 7 and the 312-byte long address ends at 319. The
    // 262-byte crossing entry runs from 321 to 582, over the 512-byte boundary, and the 3012-byte
    // huge entry spans several windows.
    JobFiles files(kMessage, "first@x," + longAddress + "," + crossing + "," + huge + ",last@x,", "");
    std::unique_ptr<MailJob> job = MakeJob(files);
    // The script ends after the crossing address. The client refuses the huge entry, sends QUIT,
    // and never sends last@x or DATA.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250 hi\r\n"),
                               Expect("RSET\r\n"), Send("250 ok\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"),
                               Send("250 ok\r\n"), Expect("RCPT TO:<first@x>\r\n"), Send("250 ok\r\n"),
                               Expect("RCPT TO:<" + longAddress + ">\r\n"), Send("250 ok\r\n"),
                               Expect("RCPT TO:<" + crossing + ">\r\n"), Send("250 ok\r\n"), Expect("QUIT\r\n"),
                               Send("221 bye\r\n")});
    smtpPort = server.Port();
    char refused[20];
    std::memset(refused, '#', sizeof(refused));
    // Passes 16 as the size of a 20-byte array. The huge address comes back cut to 15 'h' plus a
    // terminator, and refused[16] keeps its '#', showing nothing was written past the stated size.
    EXPECT_EQ(24, SendMail(*job, refused, 16));
    EXPECT_EQ(std::string(15, 'h'), std::string(refused));
    EXPECT_EQ('#', refused[16]);
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    EXPECT_EQ("", server.Trailing());
}

TEST_F(SendLoop, SilentServerEndsAtTheConnectionStage)
{
    // With an override of 1 and a server that never greets, the run must give 21 well inside five
    // seconds, with nothing sent.
    SetSmtpTimeoutOverride(1);
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    ScriptedSmtpServer server({Silent()});
    DWORD start = GetTickCount();
    EXPECT_EQ(21, Deliver(server, *job));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ("", server.Received());
}

TEST_F(SendLoop, ServerSilentAfterMailFromTimesOut)
{
    SetSmtpTimeoutOverride(1);
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250 hi\r\n"),
                               Expect("RSET\r\n"), Send("250 ok\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"),
                               Silent()});
    DWORD start = GetTickCount();
    // A timeout after MAIL FROM counts as retryable, 22, like a lost connection.
    EXPECT_EQ(22, Deliver(server, *job));
    // One wait for the reply; a connection that timed out gets no QUIT.
    EXPECT_LT(GetTickCount() - start, 3500u);
    EXPECT_EQ("", server.Trailing());
}

TEST_F(SendLoop, ServerThatStopsReadingMidDataTimesOut)
{
    SetSmtpTimeoutOverride(1);
    // A 16 MiB body, far more than a peer that has stopped reading will take in.
    std::string message = kMessage + std::string(16 * 1024 * 1024, 'x') + "\r\n";
    JobFiles files(message, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    std::vector<ScriptStep> script = Dialogue(NOWHERE, "");
    // Cut the dialogue after the 354 and stop reading.
    while (script.back().kind != ScriptStep::SEND || script.back().blocks[0] != "354 go ahead\r\n") script.pop_back();
    script.push_back(Silent());
    ScriptedSmtpServer server(script, 4096);
    DWORD start = GetTickCount();
    EXPECT_EQ(22, Deliver(server, *job));
    EXPECT_LT(GetTickCount() - start, 6000u);
    // A failed delivery leaves the message handle open.
    EXPECT_TRUE(files.message.IsOpen());
}

TEST_F(SendLoop, EmptyServerNameConnectsNowhere)
{
    // An empty name would resolve to this machine, where this server listens.
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    job->smtpServer[0] = 0;
    ScriptedSmtpServer server({Send("220 ready\r\n")});
    EXPECT_EQ(21, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{"no client connected"}, server.Mismatches());
}

TEST_F(SendLoop, RepliesWithoutTextCompleteAtOnce)
{
    JobFiles files(kMessage, "one@example.org,", "");
    std::unique_ptr<MailJob> job = MakeJob(files);
    // Each reply is a bare code followed by CR LF, with no text and no space after the code.
    ScriptedSmtpServer server({Send("220\r\n"), Expect("EHLO scanner1\r\n"), Send("250\r\n"),
                               Expect("RSET\r\n"), Send("250\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"),
                               Send("250\r\n"), Expect("RCPT TO:<one@example.org>\r\n"), Send("250\r\n"),
                               Expect("DATA\r\n"), Send("354\r\n"), ExpectData(), Send("250\r\n"),
                               Expect("QUIT\r\n"), Send("221\r\n")});
    DWORD start = GetTickCount();
    EXPECT_EQ(0, Deliver(server, *job));
    // The one-second pause after a delivery, not a ten-second wait per reply.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

// When the server refuses the mail itself, no recipient is to blame: its
// reply line is kept for the log and the notice.
TEST_F(SendLoop, RefusalOfTheMailKeepsTheServersReply)
{
    // `kept` is the server's reply line without CR LF. For a multi-line reply only its last line
    // is kept. A recipient refusal or a lost connection leaves it empty.
    struct { Stage stage; std::string reply; int result; const char* kept; } cases[] = {
        {MAIL, "553 5.7.1 sender rejected\r\n", 24, "553 5.7.1 sender rejected"},
        {DATA, "554 5.5.1 no valid recipients\r\n", 24, "554 5.5.1 no valid recipients"},
        {END_OF_DATA, "550-5.6.0 improper use\r\n550 5.6.0 of 8-bit data in header\r\n", 24,
         "550 5.6.0 of 8-bit data in header"},
        {END_OF_DATA, "451 4.3.0 later\r\n", 22, "451 4.3.0 later"},
        {RCPT2, "550 5.1.1 no such user\r\n", 24, ""},
        {END_OF_DATA, "", 22, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        JobFiles files(kMessage, kThreeAddresses, kThreeNames);
        std::unique_ptr<MailJob> job = MakeJob(files);
        ScriptedSmtpServer server(Dialogue(c.stage, c.reply));
        smtpPort = server.Port();
        char refused[256] = "";
        char reply[256];
        // No terminator is written here, so the STREQ below passes only if SendMail writes a
        // terminated string, even when it keeps nothing.
        std::memset(reply, '#', sizeof reply);
        EXPECT_EQ(c.result, SendMail(*job, refused, sizeof refused, reply, sizeof reply));
        EXPECT_STREQ(c.kept, reply);
        // The refused buffer names an address only for the RCPT2 case and otherwise stays empty.
        EXPECT_EQ(c.stage == RCPT2 ? std::string("two@example.org") : std::string(), std::string(refused));
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    }
}

TEST_F(SendLoop, ConnectionLostAtQuitAfterAcceptedDataIsDelivered)
{
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    // The connection closes instead of answering QUIT. The content already got "250 queued", so
    // the result is 0 and the message handle is closed.
    ScriptedSmtpServer server(Dialogue(QUIT, ""));
    EXPECT_EQ(0, Deliver(server, *job));
    EXPECT_FALSE(files.message.IsOpen());
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

// With TLS required, a server that cannot give it hears nothing in clear
// but QUIT: no AUTH, no envelope. The run ends at the connection stage.
class RequiredTls : public SendLoop {
protected:
    void TearDown() override
    {
        // smtpSecurity is process-wide too, so it is reset before the base class restores the port
        // and timeout.
        smtpSecurity = SMTP_SECURITY_NONE;
        SendLoop::TearDown();
    }
    // Turns authentication on with a user and password, so any AUTH or envelope line sent in clear
    // would show in the received bytes. The files live until the function returns, which covers
    // the SendMail call.
    int DeliverSecured(ScriptedSmtpServer& server, int security, std::string* reason)
    {
        // A single recipient with one empty name.
        JobFiles files(kMessage, "you@example.org,", ",");
        std::unique_ptr<MailJob> job = MakeJob(files);
        job->authMode = 1;
        CopyField(job->authUser, "tim");
        CopyField(job->authPassword, "secret");
        smtpSecurity = security;
        smtpPort = server.Port();
        char reply[256];
        int result = SendMail(*job, refused_, sizeof(refused_), reply, sizeof(reply));
        *reason = reply;
        return result;
    }
};

TEST_F(RequiredTls, ServerWithoutStartTlsOrRefusingItGetsOnlyQuit)
{
    struct {
        std::vector<ScriptStep> script;
        std::string sent;
        std::string reason;
    } cases[] = {
        {{Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250-hi\r\n250 AUTH PLAIN LOGIN\r\n"),
          Expect("QUIT\r\n"), Send("221 bye\r\n")},
         "EHLO scanner1\r\nQUIT\r\n", "TLS: the server does not offer STARTTLS"},
        // EHLO refused: HELO cannot offer STARTTLS.
        {{Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("500 no\r\n"), Expect("HELO scanner1\r\n"),
          Send("250 hi\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")},
         "EHLO scanner1\r\nHELO scanner1\r\nQUIT\r\n", "TLS: the server does not offer STARTTLS"},
        {{Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250-hi\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"),
          Expect("STARTTLS\r\n"), Send("454 TLS not available\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")},
         "EHLO scanner1\r\nSTARTTLS\r\nQUIT\r\n", "TLS: the server refused STARTTLS"},
    };
    for (auto& c : cases) {
        ScriptedSmtpServer server(c.script);
        std::string reason;
        EXPECT_EQ(RESULT_CONNECT_FAILED, DeliverSecured(server, SMTP_SECURITY_STARTTLS, &reason));
        EXPECT_EQ(c.reason, reason);
        // The whole clear-text stream is compared: only EHLO, HELO, STARTTLS and QUIT may appear.
        EXPECT_EQ(c.sent, server.Received());
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    }
}

TEST_F(RequiredTls, GarbageInsteadOfAHandshakeSendsNothingMore)
{
    // The server says yes to STARTTLS and then answers the handshake in
    // plain text: that is no TLS record, and the client stops at once.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send("250-hi\r\n250 STARTTLS\r\n"),
                               Expect("STARTTLS\r\n"), Send("220 go\r\n"), Send("250 this is no TLS\r\n"), Silent()});
    std::string reason;
    EXPECT_EQ(RESULT_CONNECT_FAILED, DeliverSecured(server, SMTP_SECURITY_STARTTLS, &reason));
    EXPECT_EQ("TLS: the handshake failed", reason);
    std::string received = server.Received();
    // Received holds only client bytes, so the first "STARTTLS\r\n" is the client's command; 10 is
    // its length.
    std::string afterStartTls = received.substr(received.find("STARTTLS\r\n") + 10);
    ASSERT_FALSE(afterStartTls.empty());
    // 0x16 is the TLS record type for handshake messages.
    EXPECT_EQ('\x16', afterStartTls[0]);        // the client's hello, and nothing in clear
    EXPECT_EQ(std::string::npos, afterStartTls.find("AUTH"));
    EXPECT_EQ(std::string::npos, afterStartTls.find("MAIL"));
}

TEST_F(RequiredTls, UnknownSecurityValueConnectsNowhere)
{
    ScriptedSmtpServer server({Send("220 ready\r\n")});
    std::string reason;
    // 3 is not a security value the client accepts, and it refuses before opening any connection.
    EXPECT_EQ(RESULT_CONNECT_FAILED, DeliverSecured(server, 3, &reason));
    EXPECT_EQ("TLS: unknown SMTP SECURITY value, nothing sent", reason);
    EXPECT_EQ(std::vector<std::string>{"no client connected"}, server.Mismatches());
}

namespace {

// An EHLO reply that offers PIPELINING, which makes the client send its envelope in groups.
const char kPipeliningHello[] = "250-mail.example.com\r\n250-PIPELINING\r\n250 HELP\r\n";

// The envelope of kThreeAddresses as one pipelined group.
std::vector<ScriptStep> GroupExpected()
{
    return {Expect("RSET\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"), Expect("RCPT TO:<one@example.org>\r\n"),
            Expect("RCPT TO:<two@example.org>\r\n"), Expect("RCPT TO:<three@example.org>\r\n"), Expect("DATA\r\n")};
}

// `a` is taken by value, so the caller's vector is left unchanged and the joined copy is returned.
std::vector<ScriptStep> Join(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(SendLoop, PipelinedEnvelopeGoesAsOneGroupWithTheSameBytes)
{
    // All replies of the group in one block: the reader must take them apart.
    JobFiles files(kMessage, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    // All seven replies arrive in one block, including the multi-line "250-ok"/"250 really" for
    // the second recipient, so the reader has to split them by line and continuation mark.
    ScriptedSmtpServer server(Join(Join({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send(kPipeliningHello)},
                                        GroupExpected()),
                                   {Send("250 reset\r\n250 sender ok\r\n250 ok\r\n250-ok\r\n250 really\r\n250 ok\r\n"
                                         "354 go ahead\r\n"),
                                    ExpectData(), Send("250 queued\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")}));
    EXPECT_EQ(0, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    EXPECT_FALSE(files.message.IsOpen());
    std::string received = server.Received();
    // Nothing of the content before the 354: the group ends with DATA.
    EXPECT_EQ(0u, received.find("EHLO scanner1\r\nRSET\r\nMAIL FROM:<sender@example.com>\r\nRCPT TO:<one@example.org>\r\n"
                                "RCPT TO:<two@example.org>\r\nRCPT TO:<three@example.org>\r\nDATA\r\nDate: "));
    EXPECT_NE(std::string::npos, received.find("To: One<one@example.org>\r\nTo: two@example.org\r\n"));
}

// A refused recipient in the middle of a group gives what the stepwise
// dialogue gives: result, refused address, no mail to the others.
TEST_F(SendLoop, PipelinedRefusalsGiveTheStepwiseOutcome)
{
    struct {
        const char* name;
        std::string replies;
        int result;
        const char* refused;
        const char* serverReply;
        std::vector<ScriptStep> after;      // what the client does next
        bool closes;                        // the connection is dropped instead of QUIT
    } cases[] = {
        {"recipient refused, DATA refused as RFC 2920 says",
         "250 reset\r\n250 ok\r\n250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n554 5.5.1 no valid recipients\r\n",
         24, "two@example.org", "", {Expect("QUIT\r\n"), Send("221 bye\r\n")}, false},
        {"recipient refused, DATA taken: no end of data, the connection is dropped",
         "250 reset\r\n250 ok\r\n250 ok\r\n550 5.1.1 no such user\r\n250 ok\r\n354 go\r\n", 24, "two@example.org",
         "", {}, true},
        {"no recipient taken but DATA taken: a lone end of data, then QUIT",
         "250 reset\r\n250 ok\r\n550 no\r\n550 no\r\n550 no\r\n354 go\r\n", 24, "one@example.org", "",
         {Expect(".\r\n"), Send("554 no valid recipients\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")}, false},
        {"sender refused: its reply counts, not the recipients' 503",
         "250 reset\r\n553 5.7.1 sender rejected\r\n503 need MAIL\r\n503 need MAIL\r\n503 need MAIL\r\n"
         "503 need MAIL\r\n",
         24, "", "553 5.7.1 sender rejected", {Expect("QUIT\r\n"), Send("221 bye\r\n")}, false},
        {"RSET refused", "421 closing\r\n250 ok\r\n250 ok\r\n250 ok\r\n250 ok\r\n503 no\r\n", 22, "", "421 closing",
         {Expect("QUIT\r\n"), Send("221 bye\r\n")}, false},
        {"temporary refusal of a recipient", "250 reset\r\n250 ok\r\n452 4.5.3 too many\r\n250 ok\r\n250 ok\r\n354 go\r\n",
         22, "one@example.org", "", {}, true},
    };
    // In each case the six pipelined commands are sent, all replies arrive in one block, and then
    // the case's `after` steps follow.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobFiles files(kMessage, kThreeAddresses, kThreeNames);
        std::unique_ptr<MailJob> job = MakeJob(files);
        std::vector<ScriptStep> script = Join({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send(kPipeliningHello)},
                                              GroupExpected());
        // One Send carrying every reply of the group, in command order.
        script.push_back(Send(c.replies));
        script = Join(script, c.after);
        ScriptedSmtpServer server(script);
        smtpPort = server.Port();
        char refused[256] = "";
        char reply[256] = "";
        EXPECT_EQ(c.result, SendMail(*job, refused, sizeof refused, reply, sizeof reply));
        EXPECT_STREQ(c.refused, refused);
        EXPECT_STREQ(c.serverReply, reply);
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
        // Nothing after what the script expects: no content, no "." where
        // the mail must not go out.
        EXPECT_EQ("", server.Trailing());
        // None of these cases delivers, so the message handle stays open in each.
        EXPECT_TRUE(files.message.IsOpen());
    }
}

TEST_F(SendLoop, PipelinedEmptyOrUncarriableListsEndBeforeData)
{
    std::string huge = std::string(3000, 'h') + "@example.org";
    // Case one has no recipients: the group is only RSET and MAIL. Case two holds one address and
    // then one too long for any command, so the group stops before it. Neither sends DATA, and
    // both quit with 24.
    struct { std::string addresses; std::vector<ScriptStep> group; std::string refused; } cases[] = {
        {"", {Expect("RSET\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"), Send("250 ok\r\n250 ok\r\n")}, ""},
        {"one@example.org," + huge + ",",
         {Expect("RSET\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n"), Expect("RCPT TO:<one@example.org>\r\n"),
          Send("250 ok\r\n250 ok\r\n250 ok\r\n")},
         huge},
    };
    for (auto& c : cases) {
        JobFiles files(kMessage, c.addresses, "");
        std::unique_ptr<MailJob> job = MakeJob(files);
        std::vector<ScriptStep> script = Join({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send(kPipeliningHello)},
                                              c.group);
        script = Join(script, {Expect("QUIT\r\n"), Send("221 bye\r\n")});
        ScriptedSmtpServer server(script);
        smtpPort = server.Port();
        // 4096 bytes hold the 3012-byte address and its terminator, so it is reported whole,
        // unlike the 16-byte buffer earlier.
        std::vector<char> refused(4096, 0);
        EXPECT_EQ(24, SendMail(*job, refused.data(), refused.size()));
        EXPECT_EQ(c.refused, std::string(refused.data()));
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
        EXPECT_EQ("", server.Trailing());
    }
}

TEST_F(SendLoop, ManyRecipientsGoInSeveralGroups)
{
    // More commands than one group may hold: each group's replies are read
    // before the next group is sent, so neither side waits on the other.
    std::string addresses;
    std::vector<ScriptStep> script = {Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send(kPipeliningHello),
                                      Expect("RSET\r\n"), Expect("MAIL FROM:<sender@example.com>\r\n")};
    std::string replies = "250 ok\r\n250 ok\r\n";
    std::vector<std::string> commands;
    for (int i = 0; i < 300; ++i) {
        std::string address = "recipient" + std::to_string(1000 + i) + "@example.org";
        commands.push_back("RCPT TO:<" + address + ">\r\n");
        addresses += address + ",";
    }
    commands.push_back("DATA\r\n");
    // The test models groups of at most 4096 bytes. The first group starts with RSET (6 bytes) and
    // the MAIL line (32 bytes), and each RCPT line is 37 bytes. That gives 109 RCPTs in group one
    // (4071 bytes), 110 in group two (4070), and the last 81 RCPTs plus DATA in group three.
    size_t groupBytes = 6 + 32, groups = 1;
    for (const std::string& command : commands) {
        // When the next command would push the group past 4096 bytes, the replies gathered so far
        // are sent. The client has to read them all before its next group arrives.
        if (groupBytes + command.size() > 4096) {
            script.push_back(Send(replies));
            replies.clear();
            groupBytes = 0;
            ++groups;
        }
        groupBytes += command.size();
        script.push_back(Expect(command));
        // DATA is answered with 354 and every RCPT with 250.
        replies += command == "DATA\r\n" ? "354 go\r\n" : "250 ok\r\n";
    }
    EXPECT_EQ(3u, groups);
    script.push_back(Send(replies));
    script = Join(script, {ExpectData(), Send("250 queued\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n")});
    JobFiles files(kMessage, addresses, "");
    std::unique_ptr<MailJob> job = MakeJob(files);
    ScriptedSmtpServer server(script);
    EXPECT_EQ(0, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

TEST_F(SendLoop, SizeDeclaresExactlyWhatFollowsData)
{
    std::string message = kMessage + std::string(5000, 'x') + "\r\n";
    JobFiles files(message, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    // The EHLO reply offers SIZE but not PIPELINING, so the envelope goes one command at a time.
    // The MAIL and RCPT steps use Expect(""), and the MAIL line is checked by the pattern below.
    std::vector<ScriptStep> script = {Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"),
                                      Send("250-mail.example.com\r\n250 SIZE 10000000\r\n"), Expect("RSET\r\n"),
                                      Send("250 ok\r\n"), Expect(""), Send("250 ok\r\n")};
    for (int i = 0; i < 3; ++i) script = Join(script, {Expect(""), Send("250 ok\r\n")});
    script = Join(script, {Expect("DATA\r\n"), Send("354 go\r\n"), ExpectData(), Send("250 queued\r\n"),
                           Expect("QUIT\r\n"), Send("221 bye\r\n")});
    ScriptedSmtpServer server(script);
    EXPECT_EQ(0, Deliver(server, *job));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    std::string received = server.Received();
    std::smatch size;
    ASSERT_TRUE(std::regex_search(received, size, std::regex("MAIL FROM:<sender@example.com> SIZE=(\\d+)\r\n")));
    // Content starts after "DATA\r\n" (6 bytes) and ends at the final ".\r\nQUIT". The declared
    // SIZE must equal exactly the bytes in between: generated headers plus message.
    size_t contentStart = received.find("DATA\r\n") + 6;
    size_t contentEnd = received.rfind(".\r\nQUIT\r\n");
    EXPECT_EQ(std::to_string(contentEnd - contentStart), size[1].str());
}

TEST_F(SendLoop, MailOverTheSizeLimitIsNotSentAtAll)
{
    // With PIPELINING too: the limit is checked before anything is sent.
    std::string message = kMessage + std::string(5000, 'x') + "\r\n";
    JobFiles files(message, kThreeAddresses, kThreeNames);
    std::unique_ptr<MailJob> job = MakeJob(files);
    // SIZE 1000 is below the 5000-plus-byte message. Even with PIPELINING offered, the client
    // sends only QUIT after EHLO.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"),
                               Send("250-mail.example.com\r\n250-PIPELINING\r\n250 SIZE 1000\r\n"), Expect("QUIT\r\n"),
                               Send("221 bye\r\n")});
    smtpPort = server.Port();
    char refused[256] = "", reply[256] = "";
    EXPECT_EQ(24, SendMail(*job, refused, sizeof refused, reply, sizeof reply));
    EXPECT_TRUE(smtpMessageTooLarge);
    EXPECT_STREQ("", refused);
    EXPECT_EQ(0u, std::string(reply).find("the scan is too large for the server: "));
    // The limit appears with a thousands separator: 1000 is shown as "1,000".
    EXPECT_NE(std::string::npos, std::string(reply).find("the server takes at most 1,000"));
    EXPECT_EQ("EHLO scanner1\r\nQUIT\r\n", server.Received());
    EXPECT_TRUE(files.message.IsOpen());
}
