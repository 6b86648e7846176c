// The keeper's request and answer lines: what is accepted, what is refused,
// and that every line written reads back.
#include <gtest/gtest.h>

#include <string>

#include "common/oauth/keeper_protocol.h"

TEST(KeeperRequest, WrittenLineReadsBack)
{
    std::string line;
    // The line is the keyword, the wait seconds, the expiry the asker saw and the account,
    // separated by single spaces and ended by LF.
    ASSERT_TRUE(FormatKeeperRequest("scanner@contoso.com", 30, 1800000000u, &line));
    EXPECT_EQ("REFRESH 30 1800000000 scanner@contoso.com\n", line);
    KeeperRequest request;
    ASSERT_EQ(KEEPER_LINE_OK, ParseKeeperRequest(line.data(), line.size(), &request));
    EXPECT_EQ(30u, request.waitSeconds);
    EXPECT_EQ(1800000000u, request.expirySeen);
    EXPECT_EQ("scanner@contoso.com", request.account);

    // The longest account name fits the line limit.
    std::string longest(255, 'a');
    // Both numbers at the 32-bit maximum with a 255-byte name still make a line the parser
    // accepts, so the longest request fits under the limit.
    ASSERT_TRUE(FormatKeeperRequest(longest.c_str(), 4294967295u, 4294967295u, &line));
    ASSERT_EQ(KEEPER_LINE_OK, ParseKeeperRequest(line.data(), line.size(), &request));
    EXPECT_EQ(longest, request.account);
    EXPECT_EQ(4294967295u, request.waitSeconds);
}

TEST(KeeperRequest, NamesThatCannotBeRegistrationsAreNotSent)
{
    std::string line = "x";
    // A refused name also leaves line empty instead of holding its earlier content.
    EXPECT_FALSE(FormatKeeperRequest("", 1, 0, &line));
    EXPECT_TRUE(line.empty());
    // 256 bytes is one over the longest name; a backslash or an LF in the name is refused as well,
    // so a name can never add a second line.
    EXPECT_FALSE(FormatKeeperRequest(std::string(256, 'a').c_str(), 1, 0, &line));
    EXPECT_FALSE(FormatKeeperRequest("a\\b", 1, 0, &line));
    EXPECT_FALSE(FormatKeeperRequest("a\nREFRESH 1 0 b", 1, 0, &line));
}

TEST(KeeperRequest, ParserSortsLines)
{
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"", KEEPER_LINE_INCOMPLETE},
        {"REFRESH 30 0 acc", KEEPER_LINE_INCOMPLETE},
        {"REFRESH 30 0 acc\n", KEEPER_LINE_OK},
        {"REFRESH 30 0 a b c\n", KEEPER_LINE_OK},              // spaces belong to the name
        {"REFRESH 30 0 acc\nREFRESH 30 0 b\n", KEEPER_LINE_MALFORMED},  // one line only
        {"REFRESH 30 0 \n", KEEPER_LINE_MALFORMED},           // empty name
        {"REFRESH 30 0 a\\b\n", KEEPER_LINE_MALFORMED},
        {"REFRESH 30 0 a\r\n", KEEPER_LINE_MALFORMED},         // CR is a control byte
        {std::string("REFRESH 30 0 a\0b\n", 17), KEEPER_LINE_MALFORMED},
        {"REFRESH 030 0 a\n", KEEPER_LINE_MALFORMED},          // leading zero
        {"REFRESH -1 0 a\n", KEEPER_LINE_MALFORMED},
        {"REFRESH 4294967296 0 a\n", KEEPER_LINE_MALFORMED},   // over 32 bits
        {"REFRESH 99999999999999999999 0 a\n", KEEPER_LINE_MALFORMED},
        {"REFRESH 30 a\n", KEEPER_LINE_MALFORMED},
        {"refresh 30 0 a\n", KEEPER_LINE_MALFORMED},
        {"REFRESH  30 0 a\n", KEEPER_LINE_MALFORMED},
        {"REFRESH 30 0 " + std::string(KEEPER_REQUEST_MAX, 'a'), KEEPER_LINE_MALFORMED},  // over the limit, no LF
        {"REFRESH 30 0 " + std::string(256, 'a') + "\n", KEEPER_LINE_MALFORMED},
    };
    // Without an LF the bytes are INCOMPLETE so a reader can wait for more, unless they already
    // exceed KEEPER_REQUEST_MAX, which is MALFORMED. Numbers are unsigned decimals that fit in 32
    // bits and have no leading zero. The keyword is upper case, and the separators are single
    // spaces. The name may hold spaces but no control byte or backslash.
    for (const Case& c : cases) {
        KeeperRequest request;
        EXPECT_EQ(c.expected, ParseKeeperRequest(c.bytes.data(), c.bytes.size(), &request)) << c.bytes;
    }
}

TEST(KeeperAnswer, WordsAndReasonsReadBack)
{
    // Each of the three answer words formats and parses back to the same word and reason.
    for (int word : {KEEPER_WORD_REFRESHED, KEEPER_WORD_REFUSED, KEEPER_WORD_UNREACHABLE}) {
        std::string line;
        FormatKeeperAnswer(word, "invalid_grant: AADSTS700082 expired", &line);
        int parsed = -1;
        std::string reason;
        ASSERT_EQ(KEEPER_LINE_OK, ParseKeeperAnswer(line.data(), line.size(), &parsed, &reason)) << line;
        EXPECT_EQ(word, parsed);
        EXPECT_EQ("invalid_grant: AADSTS700082 expired", reason);
    }
}

TEST(KeeperAnswer, ReasonStaysOneBoundedLine)
{
    std::string line;
    // The reason mixes CR, LF, a control byte, a high byte and 1000 more bytes.
    FormatKeeperAnswer(KEEPER_WORD_REFUSED, "a\r\nREFRESHED x\n\x01\xff" + std::string(1000, 'z'), &line);
    ASSERT_LE(line.size(), KEEPER_ANSWER_MAX);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    int word = -1;
    std::string reason;
    ASSERT_EQ(KEEPER_LINE_OK, ParseKeeperAnswer(line.data(), line.size(), &word, &reason));
    EXPECT_EQ(KEEPER_WORD_REFUSED, word);
    // CR and LF become two question marks, and the later LF, 0x01 and 0xFF three more, so the
    // reason cannot end the line or start a second answer. It is then cut to KEEPER_REASON_MAX.
    EXPECT_EQ(0u, reason.find("a??REFRESHED x???zz"));
    EXPECT_EQ(KEEPER_REASON_MAX, reason.size());
    // A word outside the table is sent as "unreachable", never as "refreshed".
    FormatKeeperAnswer(7, "", &line);
    EXPECT_EQ("UNREACHABLE \n", line);
}

TEST(KeeperAnswer, ParserSortsLines)
{
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {"REFRESHED ", KEEPER_LINE_INCOMPLETE},
        {"REFRESHED \n", KEEPER_LINE_OK},
        {"REFUSED invalid_grant\n", KEEPER_LINE_OK},
        {"REFRESHED\n", KEEPER_LINE_MALFORMED},
        {"REFRESHEDX \n", KEEPER_LINE_MALFORMED},
        {"OK \n", KEEPER_LINE_MALFORMED},
        {"REFUSED a\tb\n", KEEPER_LINE_MALFORMED},
        {"REFUSED a\n\n", KEEPER_LINE_MALFORMED},
        {"REFUSED " + std::string(KEEPER_ANSWER_MAX, 'a'), KEEPER_LINE_MALFORMED},
    };
    // An answer needs its word, one space and an LF even when the reason is empty. A tab or a
    // second line is MALFORMED, and an unterminated answer longer than KEEPER_ANSWER_MAX is
    // MALFORMED rather than INCOMPLETE.
    for (const Case& c : cases) {
        int word = -1;
        std::string reason;
        EXPECT_EQ(c.expected, ParseKeeperAnswer(c.bytes.data(), c.bytes.size(), &word, &reason)) << c.bytes;
    }
}
