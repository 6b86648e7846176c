/*
 * Runs the SMTP authentication exchange and whole SendMail dialogues against a scripted server,
 * which plays its Send steps and checks each Expect step against what the client wrote. The
 * fixture connects its socket_ to the server and fills the shared mechanism list as an EHLO reply
 * would, and SmtpAuthenticate chooses from that list. After each dialogue the tests compare the
 * bytes the server received, its list of mismatches and often its Trailing text. SendMail is aimed
 * at the server through the shared smtpPort and runs from the greeting through EHLO to QUIT, using
 * a mail job built on temporary files.
 */
#include "scripted_smtp_server_win32.h"

#include <cstring>
#include <memory>

#include "smtp/auth.h"
#include "smtp/auth_win32.h"
#include "smtp/send_loop_win32.h"
#include "smtp/smtp_session_win32.h"
#include "scratch_win32.h"

namespace {

class SmtpAuth : public ScriptedSessionTest {
protected:
    // Connects to the server (which greets first) and sets the mechanism
    // list as an EHLO reply would have.
    void Connect(ScriptedSmtpServer& server, std::vector<int> mechanisms)
    {
        ASSERT_EQ(0, ConnectTo(server));
        authMechanismCount = int(mechanisms.size());
        for (size_t i = 0; i < mechanisms.size(); ++i) authMechanisms[i] = mechanisms[i];
    }
    // Closes the client side and returns what the server received.
    std::string Finish(ScriptedSmtpServer& server)
    {
        TransportClose(&socket_);
        return server.Received();
    }
};

}  // namespace

TEST_F(SmtpAuth, LoginChosenOverDigestMd5AndCramMd5)
{
    // LOGIN is chosen as the first usable mechanism listed. Each 334 prompt is answered with one
    // line: first the user name, then the password.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"),
                               Expect("dGlt\r\n"), Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"),
                               Send("235 ok\r\n")});
    Connect(server, {AUTH_DIGEST_MD5, AUTH_LOGIN, AUTH_CRAM_MD5});
    EXPECT_EQ(0, SmtpAuthenticate(&socket_, "tim", "secret", 1));
    EXPECT_EQ("AUTH LOGIN\r\ndGlt\r\nc2VjcmV0\r\n", Finish(server));
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

TEST_F(SmtpAuth, LoginAcceptedAfterTheUserNameSendsNoPassword)
{
    // A 235 after the user name ends the exchange as a success, and the password is never sent.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"),
                               Expect("dGlt\r\n"), Send("235 welcome\r\n")});
    Connect(server, {AUTH_LOGIN});
    EXPECT_EQ(0, SmtpAuthenticate(&socket_, "tim", "secret", 1));
    EXPECT_EQ("AUTH LOGIN\r\ndGlt\r\n", Finish(server));
}

TEST_F(SmtpAuth, RefusalsAreReturnedAsCodes)
{
    // A refusal returns its reply code. A 334 when there is nothing more to send returns 334, and
    // a connection closed after the command returns TransportFailure.
    struct { std::vector<int> mechanisms; std::vector<ScriptStep> exchange; int result; } cases[] = {
        {{AUTH_LOGIN}, {Expect("AUTH LOGIN\r\n"), Send("504 not here\r\n")}, 504},
        {{AUTH_LOGIN}, {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
                        Send("535 bad user\r\n")}, 535},
        {{AUTH_LOGIN}, {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("dGlt\r\n"),
                        Send("334 UGFzc3dvcmQ6\r\n"), Expect("c2VjcmV0\r\n"), Send("535 bad password\r\n")}, 535},
        {{AUTH_PLAIN}, {Expect("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"), Send("535 no\r\n")}, 535},
        // A 334 to the last response is not success.
        {{AUTH_PLAIN}, {Expect("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"), Send("334 more?\r\n")}, 334},
        {{AUTH_CRAM_MD5}, {Expect("AUTH CRAM-MD5\r\n"), Close()}, TransportFailure},
    };
    for (auto& c : cases) {
        // Every case gets a fresh server with the greeting put first, and its Trailing must be
        // empty afterwards.
        std::vector<ScriptStep> script{Send("220 ready\r\n")};
        script.insert(script.end(), c.exchange.begin(), c.exchange.end());
        ScriptedSmtpServer server(script);
        Connect(server, c.mechanisms);
        EXPECT_EQ(c.result, SmtpAuthenticate(&socket_, "tim", "secret", 1));
        Finish(server);
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
        EXPECT_EQ("", server.Trailing());
    }
}

TEST_F(SmtpAuth, PlainChosenBeforeCramMd5)
{
    // PLAIN carries its response in the AUTH line itself, with no 334 round.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("AUTH PLAIN AHRpbQA=\r\n"), Send("235 ok\r\n")});
    Connect(server, {AUTH_PLAIN, AUTH_CRAM_MD5});
    // An empty password still gives both NUL separators.
    EXPECT_EQ(0, SmtpAuthenticate(&socket_, "tim", "", 1));
    EXPECT_EQ("AUTH PLAIN AHRpbQA=\r\n", Finish(server));
}

TEST_F(SmtpAuth, CramMd5AnswersTheRfc2195Challenge)
{
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("AUTH CRAM-MD5\r\n"),
                               Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
                               Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("235 ok\r\n")});
    // CRAM-MD5, listed first, wins over PLAIN, and the answer is the response that the response
    // builder's test expects for this challenge.
    Connect(server, {AUTH_CRAM_MD5, AUTH_PLAIN});
    EXPECT_EQ(0, SmtpAuthenticate(&socket_, "tim", "tanstaaftanstaaf", 1));
    Finish(server);
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

TEST_F(SmtpAuth, CramMd5ChallengeSplitAcrossReceivesIsReadWhole)
{
    // The 334 line arrives in two sends, so the reader must collect up to the CR LF before it
    // decodes the challenge.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("AUTH CRAM-MD5\r\n"),
                               SendBlocks({"334 PDE4OTYuNjk3MTcwOTUyQHBvc3", "RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"}),
                               Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("235 ok\r\n")});
    Connect(server, {AUTH_CRAM_MD5});
    EXPECT_EQ(0, SmtpAuthenticate(&socket_, "tim", "tanstaaftanstaaf", 1));
    Finish(server);
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

TEST_F(SmtpAuth, UnusableMechanismsOrCredentialsSendNothing)
{
    // PLAIN of 256 + 256 + 2 bytes needs 688 characters, CRAM-MD5 of 400 + 1 + 32 bytes needs 580,
    // and LOGIN's 400-byte password needs 536. The empty Finish shows that even the AUTH command
    // is held back, so the responses are built before anything is sent.
    struct { std::vector<int> mechanisms; std::string user, password; } cases[] = {
        {{AUTH_DIGEST_MD5}, "tim", "secret"},
        {{}, "tim", "secret"},
        // PLAIN of 256 + 256 characters does not fit a 511-character response.
        {{AUTH_PLAIN}, std::string(256, 'u'), std::string(256, 'p')},
        {{AUTH_CRAM_MD5}, std::string(400, 'u'), "p"},
        {{AUTH_LOGIN}, "tim", std::string(400, 'p')},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server({Send("220 ready\r\n")});
        Connect(server, c.mechanisms);
        EXPECT_EQ(TransportFailure, SmtpAuthenticate(&socket_, c.user.c_str(), c.password.c_str(), 1));
        EXPECT_EQ("", Finish(server));
    }
}

namespace {

// A job with one recipient and a one-line message in temporary files.
struct AuthJob {
    // Temporary file handles for the message part and the recipient list; the destructor closes
    // them.
    HANDLE message, addresses;
    std::unique_ptr<MailJob> job{new MailJob()};
    // hostName is the name that EHLO and HELO send, and the recipient file holds one address
    // followed by a comma.
    AuthJob()
    {
        message = Temp("MIME-Version: 1.0\r\n\r\nHi\r\n");
        addresses = Temp("to@example.org,");
        CopyField(job->smtpServer, "127.0.0.1");
        CopyField(job->fromAddress, "me@example.com");
        CopyField(job->hostName, "scanner1");
        CopyField(job->authUser, "tim");
        CopyField(job->authPassword, "secret");
        job->authMode = 1;
        job->partFiles[0] = message;
        job->destAddrFile = addresses;
    }
    ~AuthJob()
    {
        CloseHandle(message);
        CloseHandle(addresses);
    }
    static HANDLE Temp(const std::string& bytes) { return OpenTempFileWith(bytes); }
};

}  // namespace

// SendMail still sends QUIT and reads the 221 reply before it returns 30.
TEST_F(SmtpAuth, SendMailGives30AfterQuitWhenAuthenticationFails)
{
    struct { std::string ehlo; std::vector<ScriptStep> exchange; } cases[] = {
        // Only DIGEST-MD5 offered: no AUTH on the wire at all.
        {"250-host\r\n250-AUTH DIGEST-MD5\r\n250 OK\r\n", {}},
        {"250-host\r\n250-AUTH PLAIN\r\n250 OK\r\n",
         {Expect("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"), Send("535 credentials invalid\r\n")}},
    };
    for (auto& c : cases) {
        AuthJob job;
        std::vector<ScriptStep> script{Send("220 ready\r\n"), Expect("EHLO scanner1\r\n"), Send(c.ehlo)};
        script.insert(script.end(), c.exchange.begin(), c.exchange.end());
        script.push_back(Expect("QUIT\r\n"));
        script.push_back(Send("221 bye\r\n"));
        ScriptedSmtpServer server(script);
        // smtpPort is shared state that SendMail reads, so it is set again for each server.
        smtpPort = server.Port();
        char refused[256] = "";
        EXPECT_EQ(30, SendMail(*job.job, refused, sizeof(refused)));
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
        EXPECT_EQ("", server.Trailing());
    }
}

TEST_F(SmtpAuth, SendMailSkipsAuthWhenItIsNotOffered)
{
    // AUTH=LOGIN is not a mechanism list; a refused EHLO means no AUTH either.
    struct { std::vector<ScriptStep> hello; } cases[] = {
        {{Send("250-host\r\n250-AUTH=LOGIN\r\n250 OK\r\n")}},
        {{Send("250 host\r\n")}},
        {{Send("500-AUTH LOGIN\r\n500 no\r\n"), Expect("HELO scanner1\r\n"), Send("250-AUTH LOGIN\r\n250 hi\r\n")}},
    };
    for (auto& c : cases) {
        AuthJob job;
        // In the refused-EHLO case the AUTH LOGIN in the HELO reply is not used either, since RSET
        // follows HELO.
        std::vector<ScriptStep> script{Send("220 ready\r\n"), Expect("EHLO scanner1\r\n")};
        script.insert(script.end(), c.hello.begin(), c.hello.end());
        // Refuse RSET to end the dialogue early: the point is that RSET comes next.
        script.push_back(Expect("RSET\r\n"));
        // The 421 reply to RSET makes SendMail return 22, and QUIT is still sent.
        script.push_back(Send("421 closing\r\n"));
        script.push_back(Expect("QUIT\r\n"));
        script.push_back(Send("221 bye\r\n"));
        ScriptedSmtpServer server(script);
        smtpPort = server.Port();
        char refused[256] = "";
        EXPECT_EQ(22, SendMail(*job.job, refused, sizeof(refused)));
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    }
}
