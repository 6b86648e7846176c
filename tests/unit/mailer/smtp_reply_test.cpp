/*
 * Tests the SMTP helpers that the session code builds on; none of them touch a socket. They cover
 * detecting a complete reply across receive blocks and reading its code, and which codes each
 * command kind accepts. Others parse the AUTH mechanism list and the SIZE extension and map reply
 * codes to result numbers. The rest cover bounded copies of reply text and of the last line,
 * command formatting that strips CR and LF from inserted values, the waits per command, and byte
 * counts with separators. ReplyState is initialised with ReplyStateInit, then fed block by block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "smtp/auth.h"
#include "smtp/smtp_reply.h"

namespace {

// Feeds blocks in order; returns the number of blocks after which the reply
// was complete (0 when never) and the code.
int BlocksToComplete(const std::vector<std::string>& blocks, int* code)
{
    // A fresh state per call. The code is read even when the reply never completed, so cases
    // expecting 0 still check what was parsed so far.
    ReplyState state;
    ReplyStateInit(&state);
    for (size_t i = 0; i < blocks.size(); ++i)
        if (ReplyFeedBlock(&state, blocks[i].data(), blocks[i].size())) {
            *code = ReplyCode(state);
            return int(i + 1);
        }
    *code = ReplyCode(state);
    return 0;
}

std::vector<int> Mechanisms(const std::string& block)
{
    // The capacity passed equals the array size, so ParseAuthMechanisms returns at most
    // AUTH_MECHANISM_SLOTS entries.
    int list[AUTH_MECHANISM_SLOTS];
    int n = ParseAuthMechanisms(block.data(), block.size(), list, AUTH_MECHANISM_SLOTS);
    return std::vector<int>(list, list + n);
}

}  // namespace

TEST(SmtpReply, CompletenessRule)
{
    // Each case gives the blocks, the 1-based block after which the reply is complete (0 when
    // never) and the expected code. A reply ends at a line where the code is followed by a space
    // or by the line end, not by a hyphen. Lines without a valid code read as TransportFailure: an
    // empty line completes, abc never does.
    struct { std::vector<std::string> blocks; int completeAfter; int code; } cases[] = {
        {{"220 mail ready\r\n"}, 1, 220},
        {{"421 busy\r\n"}, 1, 421},
        // Split greeting: the code stays that of the first block.
        {{"220 mail", " ready", "\r\n"}, 3, 220},
        {{"220 mail ready\r", "\n"}, 2, 220},
        // Multi-line reply in one block: the pattern "250 " occurs.
        {{"250-host\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n"}, 1, 250},
        {{"250-host\r\n250-AUTH LOGIN PLAIN\r\n", "250 HELP\r\n"}, 2, 250},
        // A continuation line does not end the reply.
        {{"250-host\r\n", "250-SIZE\r\n", "250 OK\r\n"}, 3, 250},
        // A final line cut across blocks is still recognised.
        {{"250-host\r\n25", "0 HELP\r\n"}, 2, 250},
        {{"250-host\r\n250 HE", "LP\r\n"}, 2, 250},
        // A final line without text (RFC 5321 4.2), alone or after others.
        {{"250\r\n"}, 1, 250},
        {{"250-host\r\n250\r\n"}, 1, 250},
        {{"250-host\r\n", "250\r\n"}, 2, 250},
        {{"25", "0\r\n"}, 2, 250},
        {{"250-host\r\n250"}, 0, 250},
        // No line end yet.
        {{"250 OK"}, 0, 250},
        // Garbage never reads as a success code.
        {{"000 zero\r\n"}, 1, TransportFailure},
        {{"abc\r\n"}, 0, TransportFailure},
        {{"\r\n"}, 1, TransportFailure},
    };
    for (const auto& c : cases) {
        int code = 0;
        EXPECT_EQ(c.completeAfter, BlocksToComplete(c.blocks, &code)) << c.blocks[0];
        EXPECT_EQ(c.code, code) << c.blocks[0];
    }
}

TEST(SmtpReply, AcceptedCodesPerKind)
{
    // Data accepts 250 as well as 354, and EndOfData refuses 354. AuthChallenge takes 334 or a
    // direct 235, while AuthResult takes only 235. Quit takes 221 where Reset does not, and an
    // out-of-range kind refuses even 250.
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::Greeting, 220));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind::Greeting, 421));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::Data, 354));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::Data, 250));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind::EndOfData, 354));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::AuthChallenge, 334));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::AuthChallenge, 235));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind::AuthResult, 334));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::AuthResult, 235));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind::Reset, 221));
    EXPECT_TRUE(IsAcceptedReply(ReplyKind::Quit, 221));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind::Hello, 220));
    EXPECT_FALSE(IsAcceptedReply(ReplyKind(42), 250));
}

TEST(SmtpReply, MechanismList)
{
    // Names follow AUTH and a space and are recognised in upper case only; they keep their order
    // and duplicates. The AUTH= form yields nothing, and a block without a line end is still
    // parsed.
    struct { std::string block; std::vector<int> expected; } cases[] = {
        {"250-host\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n", {AUTH_LOGIN, AUTH_PLAIN}},
        {"250-AUTH DIGEST-MD5 LOGIN CRAM-MD5\r\n250 OK\r\n", {AUTH_DIGEST_MD5, AUTH_LOGIN, AUTH_CRAM_MD5}},
        {"250-AUTH=LOGIN\r\n250 OK\r\n", {}},
        {"250-AUTH LOGIN LOGIN\r\n250 OK\r\n", {AUTH_LOGIN, AUTH_LOGIN}},
        {"250-AUTH login plain\r\n250 OK\r\n", {}},
        {"250-AUTH PLAIN\r\n250-AUTH=LOGIN\r\n250 OK\r\n", {AUTH_PLAIN}},
        // Only the line of the first AUTH counts.
        {"250-AUTH=PLAIN\r\n250-AUTH LOGIN\r\n250 OK\r\n", {}},
        {"250 HELP\r\n", {}},
        {"250 AUTH CRAM-MD5", {AUTH_CRAM_MD5}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Mechanisms(c.block)) << c.block;

    std::string many = "250-AUTH";
    // Twelve listed mechanisms fill only the AUTH_MECHANISM_SLOTS places; the rest are dropped.
    for (int i = 0; i < 12; ++i) many += " PLAIN";
    EXPECT_EQ(std::vector<int>(AUTH_MECHANISM_SLOTS, AUTH_PLAIN), Mechanisms(many + "\r\n"));
}

TEST(SmtpReply, MapReplyCodeTable)
{
    // From the sampled bounds: 400 to 499 map to 22; 500 to 549 and 560 to 599 map to 23; 550 to
    // 559 map to 24. Anything else, including 354, 0, negatives and 600 up, maps to 25.
    struct { int code, result; } cases[] = {
        {421, 22}, {450, 22}, {400, 22}, {499, 22}, {500, 23}, {530, 23}, {549, 23}, {550, 24},
        {553, 24}, {554, 24}, {559, 24}, {560, 23}, {599, 23}, {354, 25}, {399, 25}, {600, 25},
        {65535, 25}, {-1, 25}, {0, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, MapReplyCode(c.code)) << c.code;
}

TEST(SmtpReply, CopyReplyTextIsBounded)
{
    const char block[] = "334 PDE4OTY+\r\n";
    char text[64];
    // The copy starts after the three-digit code and its space, and keeps the line end.
    CopyReplyText(block, sizeof(block) - 1, text, sizeof(text));
    EXPECT_STREQ("PDE4OTY+\r\n", text);
    char small[6];
    std::memset(small, '#', sizeof(small));
    // With a size of 5, only four characters and the NUL are written; small[5], beyond the given
    // size, stays untouched.
    CopyReplyText(block, sizeof(block) - 1, small, 5);
    EXPECT_STREQ("PDE4", small);
    EXPECT_EQ('#', small[5]);
    // A block that is only a code yields an empty string.
    CopyReplyText("334", 3, text, sizeof(text));
    EXPECT_STREQ("", text);
}

TEST(SmtpReply, CommandFormattingRemovesCrLfFromValues)
{
    char line[SMTP_COMMAND_SIZE];
    // CR and LF are removed only from the inserted value, so an embedded second command merges
    // into the address. The return value is the formatted length.
    EXPECT_EQ(int(std::strlen("RCPT TO:<a@bRCPT TO:<evil@x>>\r\n")),
              FormatCommandLine(line, sizeof(line), "RCPT TO:<%s>\r\n", "a@b\r\nRCPT TO:<evil@x>"));
    EXPECT_STREQ("RCPT TO:<a@bRCPT TO:<evil@x>>\r\n", line);

    // Each %s value is stripped on its own, while the format's own line end stays.
    FormatCommandLine(line, sizeof(line), "From: %s <%s>\r\n", "Name\r", "me@example.com\n");
    EXPECT_STREQ("From: Name <me@example.com>\r\n", line);
    FormatCommandLine(line, sizeof(line), "To: %s<%s>\r\n", "Bob", "bob@x");
    EXPECT_STREQ("To: Bob<bob@x>\r\n", line);
    FormatCommandLine(line, sizeof(line), "EHLO %s\r\n", "host\r\nQUIT");
    EXPECT_STREQ("EHLO hostQUIT\r\n", line);
    FormatCommandLine(line, sizeof(line), "RSET\r\n", nullptr);
    EXPECT_STREQ("RSET\r\n", line);
}

TEST(SmtpReply, CommandFormattingRefusesWhatDoesNotFit)
{
    char line[32];
    std::memset(line, '#', sizeof(line));
    // "MAIL FROM:<" + 17 + ">\r\n" = 31 characters: exactly fits 32 bytes.
    EXPECT_EQ(31, FormatCommandLine(line, 32, "MAIL FROM:<%s>\r\n", "abcdefghij@klmnop"));
    std::memset(line, '#', sizeof(line));
    // One byte short: the result is -1 and line is left as an empty string, with nothing written
    // at index 31.
    EXPECT_EQ(-1, FormatCommandLine(line, 31, "MAIL FROM:<%s>\r\n", "abcdefghij@klmnop"));
    EXPECT_STREQ("", line);
    EXPECT_EQ('#', line[31]);
    // Stripped characters do not count against the size.
    EXPECT_EQ(31, FormatCommandLine(line, 32, "MAIL FROM:<%s>\r\n", "abcdefghij@klmnop\r\n\r\n"));
}

TEST(SmtpReply, WaitsFollowRfc5321)
{
    EXPECT_EQ(300u, ReplyWaitSeconds(ReplyKind::Greeting));
    EXPECT_EQ(300u, ReplyWaitSeconds(ReplyKind::MailFrom));
    EXPECT_EQ(300u, ReplyWaitSeconds(ReplyKind::RcptTo));
    EXPECT_EQ(120u, ReplyWaitSeconds(ReplyKind::Data));
    EXPECT_EQ(600u, ReplyWaitSeconds(ReplyKind::EndOfData));
    EXPECT_EQ(180u, SMTP_DATA_BLOCK_WAIT);
}

TEST(SmtpReply, LastReplyLineForTheRecord)
{
    // The kept line is the block's last line without its line end. A bare LF also ends a line, a
    // missing line end keeps the text and a tab becomes a space. A size of 8 keeps seven
    // characters plus the NUL.
    struct { std::string block; size_t size; const char* line; } cases[] = {
        {"554 5.7.1 Message rejected\r\n", 256, "554 5.7.1 Message rejected"},
        {"550-first\r\n550 5.6.0 improper use of 8-bit data\r\n", 256, "550 5.6.0 improper use of 8-bit data"},
        {"550 bare LF\n", 256, "550 bare LF"},
        {"550 no line end", 256, "550 no line end"},
        {"550 tab\there\r\n", 256, "550 tab here"},
        {"550 a long text\r\n", 8, "550 a l"},
        {"\r\n", 256, ""},
        {"", 256, ""},
    };
    for (const auto& c : cases) {
        char line[256];
        CopyLastReplyLine(c.block.data(), c.block.size(), line, c.size);
        EXPECT_STREQ(c.line, line) << c.block;
    }
}

TEST(SmtpReply, TransportFailureAfterTheGreetingIsTransient)
{
    // After the greeting, a transport failure counts as 22, the result 4xx codes give, where
    // MapReplyCode alone gives 25. The other codes map as in the reply table.
    EXPECT_EQ(22, MapStepFailure(TransportFailure));
    EXPECT_EQ(22, MapStepFailure(451));
    EXPECT_EQ(23, MapStepFailure(530));
    EXPECT_EQ(24, MapStepFailure(554));
    EXPECT_EQ(25, MapStepFailure(354));
    EXPECT_EQ(25, MapReplyCode(TransportFailure));  // the reply table itself is unchanged
}

TEST(SmtpReply, GroupedRepliesEndAtTheirFirstFinalLine)
{
    // Replies of a pipelined group may share a receive, or be cut anywhere.
    const std::string stream = "250 2.0.0 reset\r\n250-sender\r\n250 ok\r\n550 5.1.1 no\r\n354\r\n";
    const std::vector<std::string> expected = {"250 2.0.0 reset\r\n", "250-sender\r\n250 ok\r\n",
                                               "550 5.1.1 no\r\n", "354\r\n"};
    const std::vector<int> codes = {250, 250, 550, 354};
    // Cuts of 1, 3 and 7 bytes split replies and lines at many points; the whole stream at once
    // puts all four replies into one receive.
    for (size_t cut : {size_t(1), size_t(3), size_t(7), stream.size()}) {
        SCOPED_TRACE(cut);
        // pending holds received bytes not yet used by a reply. They carry over to the next reply,
        // which starts on a fresh ReplyState.
        std::string pending;
        size_t position = 0;
        for (size_t r = 0; r < expected.size(); ++r) {
            ReplyState state;
            ReplyStateInit(&state);
            std::string reply;
            for (;;) {
                if (pending.empty()) {
                    // A reply needing more bytes than the stream holds fails here instead of
                    // looping.
                    ASSERT_LT(position, stream.size());
                    pending = stream.substr(position, cut);
                    position += pending.size();
                }
                size_t used = 0;
                // used counts the bytes of pending that belong to this reply. Consumption stops at
                // the end of the first final line, even when further replies share the block.
                int complete = ReplyFeedUntilFinalLine(&state, pending.data(), pending.size(), &used);
                reply += pending.substr(0, used);
                pending.erase(0, used);
                if (complete) break;
            }
            EXPECT_EQ(expected[r], reply);
            EXPECT_EQ(codes[r], ReplyCode(state));
        }
        // Every byte of the stream went to exactly one reply.
        EXPECT_EQ("", pending);
    }
}

TEST(SmtpReply, SizeExtension)
{
    // listed is 1 only when a line after the first names SIZE as a whole word, in either case. The
    // limit is the number after it, or 0 when absent, zero or beyond uint64_t; UINT64_MAX itself
    // is kept.
    struct { const char* reply; int listed; uint64_t limit; } cases[] = {
        {"250-mail.example.com\r\n250-PIPELINING\r\n250-SIZE 1000000\r\n250 HELP\r\n", 1, 1000000},
        {"250-mail.example.com\r\n250 size 52428800\r\n", 1, 52428800},
        {"250-mail.example.com\r\n250 SIZE\r\n", 1, 0},
        {"250-mail.example.com\r\n250 SIZE 0\r\n", 1, 0},
        {"250-mail.example.com\r\n250 SIZE 99999999999999999999999\r\n", 1, 0},
        {"250-mail.example.com\r\n250 SIZE 18446744073709551615\r\n", 1, UINT64_MAX},
        // The greeting text is no extension; SIZEX and a word that contains it are none.
        {"250 SIZE 1000\r\n", 0, 0},
        {"250-mail.example.com\r\n250-SIZEX 10\r\n250 X-SIZE 10\r\n", 0, 0},
        {"250-mail.example.com\r\n250 8BITMIME\r\n", 0, 0},
    };
    for (const auto& c : cases) {
        // Preset to 7, so each case shows the limit is overwritten, to 0 as well when SIZE is not
        // listed.
        uint64_t limit = 7;
        EXPECT_EQ(c.listed, EhloSizeLimit(c.reply, std::strlen(c.reply), &limit)) << c.reply;
        EXPECT_EQ(c.limit, limit) << c.reply;
    }
}

TEST(SmtpReply, ByteCountsWithThousandsSeparators)
{
    // A comma goes between each group of three digits, counted from the right.
    struct { uint64_t count; const char* text; } cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"}, {27962028, "27,962,028"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        char text[32];
        FormatByteCount(c.count, text, sizeof text);
        EXPECT_STREQ(c.text, text);
    }
    char small[4];
    // The four-byte buffer keeps the first three characters of 123,456 and the NUL.
    FormatByteCount(123456, small, sizeof small);
    EXPECT_STREQ("123", small);
}
