/*
 * Runs the Win32 SMTP session calls over loopback against a ScriptedSmtpServer, whose script of
 * steps plays the server side. Each test connects through the fixture's socket_ and issues
 * commands in the order the script expects. It checks the returned codes and the state the session
 * leaves behind: the mechanism list, smtpStartTlsOffered and lastReplyLine. The server's Received,
 * Mismatches and Trailing then show what the client actually sent. TransportClose ends a
 * connection before socket_ is reused.
 */
#include "scripted_smtp_server_win32.h"

#include <vector>

#include "smtp/smtp_session_win32.h"

namespace {

class SmtpSession : public ScriptedSessionTest {
protected:
    // Returns 0 after an accepted greeting, otherwise the refusal code or TransportFailure, as the
    // tests below show.
    int Connect(ScriptedSmtpServer& server) { return ConnectTo(server); }
    // Copies the first authMechanismCount entries of the list that the last hello reply filled in.
    std::vector<int> Mechanisms() { return std::vector<int>(authMechanisms, authMechanisms + authMechanismCount); }
};

}  // namespace

TEST_F(SmtpSession, GreetingAcceptedOrRefused)
{
    // A greeting split over receives, or a multi-line refusal, is read whole; a refusal returns
    // its own code.
    struct { std::vector<std::string> blocks; int result; } cases[] = {
        {{"220 mail ready\r\n"}, 0},
        {{"421 too busy\r\n"}, 421},
        // One reply in three receives.
        {{"220 mail", " ready", "\r\n"}, 0},
        {{"554-no\r\n", "554 service\r\n"}, 554},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server({SendBlocks(c.blocks)});
        EXPECT_EQ(c.result, Connect(server)) << c.blocks[0];
        TransportClose(&socket_);
        // In every case Received is empty: the client sends nothing after the greeting.
        EXPECT_EQ("", server.Received());
    }
}

TEST_F(SmtpSession, MultiLineEhloInOneBlockGivesTheMechanisms)
{
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO myhost\r\n"),
                               Send("250-host\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n")});
    ASSERT_EQ(0, Connect(server));
    // Preset to 7, so the test proves SmtpHello writes 1 after an accepted EHLO.
    int32_t esmtp = 7;
    EXPECT_EQ(0, SmtpHello(&socket_, "myhost", &esmtp));
    EXPECT_EQ(1, esmtp);
    // 4 and 3 are AUTH_LOGIN and AUTH_PLAIN, in the order the server listed them.
    EXPECT_EQ((std::vector<int>{4, 3}), Mechanisms());
    TransportClose(&socket_);
    EXPECT_EQ("EHLO myhost\r\n", server.Received());
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
}

TEST_F(SmtpSession, EhloReplyInPiecesGivesTheSameMechanismsAsInOneBlock)
{
    // A server that writes each line on its own: how the lines arrive is up
    // to the network, and the list must not depend on it.
    const std::vector<std::vector<std::string>> splits = {
        {"250-host\r\n250-AUTH LOGIN PLAIN\r\n", "250 HELP\r\n"},
        {"250-host\r\n", "250-AUTH LOGIN PLAIN\r\n", "250-STARTTLS\r\n", "250 HELP\r\n"},
        {"250-host\r\n250-AUTH LOG", "IN PLAIN\r\n250-STARTTLS\r\n250 HELP\r\n"},
    };
    for (const auto& blocks : splits) {
        ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO myhost\r\n"), SendBlocks(blocks),
                                   Expect("RSET\r\n"), Send("250 reset\r\n")});
        ASSERT_EQ(0, Connect(server));
        // Cleared so a list left by the previous split cannot satisfy the check.
        authMechanismCount = 0;
        int32_t esmtp = 0;
        EXPECT_EQ(0, SmtpHello(&socket_, "myhost", &esmtp)) << blocks[0];
        EXPECT_EQ(1, esmtp);
        EXPECT_EQ((std::vector<int>{4, 3}), Mechanisms()) << blocks[0];
        bool listsStartTls = false;
        // smtpStartTlsOffered must follow the reply just read: false for the first split, which
        // lacks STARTTLS, and true for the others.
        for (const auto& block : blocks) listsStartTls = listsStartTls || block.find("STARTTLS") != std::string::npos;
        EXPECT_EQ(listsStartTls, smtpStartTlsOffered) << blocks[0];
        // The next reply is read whole: nothing of the EHLO reply was left over.
        EXPECT_EQ(0, SmtpReset(&socket_));
        TransportClose(&socket_);
        EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    }
}

TEST_F(SmtpSession, RefusalLineIsTheWholeLastLineHoweverItArrived)
{
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("MAIL FROM:<me@example.com>\r\n"),
                               SendBlocks({"553-first\r\n553 5.1.8 sender ", "domain refused\r\n"})});
    ASSERT_EQ(0, Connect(server));
    EXPECT_EQ(553, SmtpMailFrom(&socket_, "me@example.com"));
    EXPECT_STREQ("553 5.1.8 sender domain refused", lastReplyLine);
    TransportClose(&socket_);

    // A reply longer than the text kept of it still gives its own last line.
    std::string longLines;
    // 300 lines of 4 + 70 + 2 = 76 bytes each make 22,800 bytes before the final line.
    for (int i = 0; i < 300; ++i) longLines += "550-" + std::string(70, 'x') + "\r\n";
    ScriptedSmtpServer longReply({Send("220 ready\r\n"), Expect("MAIL FROM:<me@example.com>\r\n"),
                                  SendBlocks({longLines, "550 5.7.1 the last line\r\n"})});
    ASSERT_EQ(0, Connect(longReply));
    EXPECT_EQ(550, SmtpMailFrom(&socket_, "me@example.com"));
    EXPECT_STREQ("550 5.7.1 the last line", lastReplyLine);
    TransportClose(&socket_);
}

TEST_F(SmtpSession, RefusedEhloFallsBackToHelo)
{
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("EHLO myhost\r\n"),
                               Send("500-AUTH CRAM-MD5\r\n500 unknown\r\n"), Expect("HELO myhost\r\n"),
                               Send("250 hello\r\n")});
    ASSERT_EQ(0, Connect(server));
    // Preset to 1, so the HELO fallback must clear it to 0.
    int32_t esmtp = 1;
    EXPECT_EQ(0, SmtpHello(&socket_, "myhost", &esmtp));
    EXPECT_EQ(0, esmtp);
    // The list reflects the HELO reply, the last one read.
    EXPECT_EQ(std::vector<int>{}, Mechanisms());
    TransportClose(&socket_);
    EXPECT_EQ("EHLO myhost\r\nHELO myhost\r\n", server.Received());
}

TEST_F(SmtpSession, CommandsAndTheirReplies)
{
    // DATA answered with 250 rather than 354 is still accepted, as IsAcceptedReply allows for
    // Data. QUIT answered with 250 is also taken as success here.
    ScriptedSmtpServer server({
        Send("220 ready\r\n"),
        Expect("RSET\r\n"), Send("250 ok\r\n"),
        Expect("MAIL FROM:<me@example.com>\r\n"), Send("250 ok\r\n"),
        Expect("RCPT TO:<you@example.org>\r\n"), Send("550 no such user\r\n"),
        Expect("DATA\r\n"), Send("250 fine as well\r\n"),
        Expect("Subject: hi\r\n"), Expect("Date: now\r\n"),
        ExpectData(), Send("552 too big\r\n"),
        Expect("QUIT\r\n"), Send("250 bye anyway\r\n"),
    });
    ASSERT_EQ(0, Connect(server));
    EXPECT_EQ(0, SmtpReset(&socket_));
    EXPECT_EQ(0, SmtpMailFrom(&socket_, "me@example.com"));
    EXPECT_EQ(550, SmtpRcptTo(&socket_, "you@example.org"));
    EXPECT_EQ(0, SmtpData(&socket_));
    // SmtpSendLine adds CRLF to a line without one and leaves a line already ending in CRLF as it
    // is, as the Received check shows.
    EXPECT_EQ(0, SmtpSendLine(&socket_, "Subject: hi"));
    EXPECT_EQ(0, SmtpSendLine(&socket_, "Date: now\r\n"));
    EXPECT_EQ(0, SmtpSendRaw(&socket_, "raw bytes\r\n", 11));
    // SmtpEndData sends the terminating dot line and returns the server's 552.
    EXPECT_EQ(552, SmtpEndData(&socket_));
    EXPECT_EQ(0, SmtpQuit(&socket_));
    // An accepted QUIT closes the socket.
    EXPECT_EQ(INVALID_SOCKET, socket_.socket);
    EXPECT_EQ(std::vector<std::string>{}, server.Mismatches());
    EXPECT_EQ("", server.Trailing());
    EXPECT_EQ("RSET\r\nMAIL FROM:<me@example.com>\r\nRCPT TO:<you@example.org>\r\nDATA\r\n"
              "Subject: hi\r\nDate: now\r\nraw bytes\r\n.\r\nQUIT\r\n",
              server.Received());
}

TEST_F(SmtpSession, RefusedQuitLeavesTheSocketOpen)
{
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("QUIT\r\n"), Send("500 what\r\n")});
    ASSERT_EQ(0, Connect(server));
    // A refused QUIT returns the code and leaves the handle unchanged.
    SocketHandle before = socket_.socket;
    EXPECT_EQ(500, SmtpQuit(&socket_));
    EXPECT_EQ(before, socket_.socket);
}

TEST_F(SmtpSession, ClosedConnectionIsTransportFailure)
{
    // The server closes after reading RSET, so the reply read sees the connection end.
    ScriptedSmtpServer server({Send("220 ready\r\n"), Expect("RSET\r\n"), Close()});
    ASSERT_EQ(0, Connect(server));
    EXPECT_EQ(TransportFailure, SmtpReset(&socket_));

    ScriptedSmtpServer early({Close()});
    // socket_ is closed first so the second connection starts afresh. A close before the greeting
    // makes Connect fail.
    TransportClose(&socket_);
    EXPECT_EQ(TransportFailure, Connect(early));
}

TEST_F(SmtpSession, NothingListeningIsTransportFailure)
{
    uint16_t port;
    {
        // The server lives only in this block, so once it is gone its port is expected to have no
        // listener.
        ScriptedSmtpServer unused({});
        port = unused.Port();
    }
    // SmtpConnect takes its port from smtpPort, so it dials the port the server had.
    smtpPort = port;
    EXPECT_EQ(TransportFailure, SmtpConnect(&socket_, "127.0.0.1"));
    EXPECT_EQ(INVALID_SOCKET, socket_.socket);
}

TEST_F(SmtpSession, SilentServerTimesOut)
{
    // A one-second timeout. The 900 to 5000 ms bounds allow for the coarse GetTickCount clock
    // while proving the wait both happened and ended.
    SetSmtpTimeoutOverride(1);
    ScriptedSmtpServer server({Silent()});
    DWORD start = GetTickCount();
    EXPECT_EQ(TransportFailure, Connect(server));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(SmtpSession, ServerThatStopsReadingTimesOutTheSend)
{
    SetSmtpTimeoutOverride(1);
    ScriptedSmtpServer server({Send("220 ready\r\n"), Silent()}, 4096);
    ASSERT_EQ(0, Connect(server));
    std::string block(64 * 1024, 'x');
    DWORD start = GetTickCount();
    int result = 0;
    // Up to 1000 blocks of 64 KiB go out until a send fails. Once the peer stops reading, the
    // buffers fill and a send must wait; the one-second timeout ends it well within ten seconds.
    for (int i = 0; i < 1000 && result == 0; ++i) result = SmtpSendRaw(&socket_, block.data(), int(block.size()));
    EXPECT_EQ(TransportFailure, result);
    EXPECT_LT(GetTickCount() - start, 10000u);
}

TEST_F(SmtpSession, EachAddressIsTriedInTurn)
{
    // Nothing listens at the first addresses on this port (127.0.0.2 is
    // loopback too, but the server is bound to 127.0.0.1 only): the
    // connection falls to the next address, and the greeting comes from there.
    struct { std::vector<const char*> hosts; bool connects; } cases[] = {
        {{"127.0.0.2", "127.0.0.1"}, true},
        {{"::1", "127.0.0.1"}, true},
        {{"", "127.0.0.1"}, true},
        {{"127.0.0.2", "::1"}, false},
        {{"not:an:address:", "127.0.0.1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts[0]);
        ScriptedSmtpServer server({Send("220 second address\r\n")});
        SocketHandle socket = INVALID_SOCKET;
        // Returns 1 once any address in the list connects and 0 when none does. The empty string
        // and the malformed address are passed over rather than ending the attempt.
        EXPECT_EQ(c.connects ? 1 : 0, SocketConnectFirst(&socket, c.hosts.data(), c.hosts.size(), server.Port(), 5));
        if (c.connects) {
            char reply[64] = "";
            // 20 is the length of the greeting. reply was zero-filled by its initializer, so the
            // string ends right after it.
            EXPECT_EQ(20, SocketReceive(socket, reply, sizeof reply, 5));
            EXPECT_STREQ("220 second address\r\n", reply);
            SocketClose(&socket);
        } else {
            // With no address reachable, the handle is left at INVALID_SOCKET.
            EXPECT_EQ(INVALID_SOCKET, socket);
        }
    }
}
