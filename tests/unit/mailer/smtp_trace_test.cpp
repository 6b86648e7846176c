/*
 * Tests the SMTP transcript helpers. TraceClientLine shows a client line without its line end and
 * masks anything that may hold credentials. TraceShowBytes escapes bytes, and TraceServerLines
 * does the same while stamping each server line. TraceAppend caps one run at SMTP_TRACE_RUN_LIMIT,
 * and TrimTranscript keeps the file within a size by dropping the oldest dialogues.
 */
#include <gtest/gtest.h>

#include <string>

#include "smtp/smtp_trace.h"

namespace {

// inAuth tells TraceClientLine that the line falls inside an AUTH exchange.
std::string Client(const std::string& line, bool inAuth = false)
{
    return TraceClientLine(line.data(), line.size(), inAuth);
}

}  // namespace

TEST(SmtpTrace, CommandsShownAndEveryAuthResponseMasked)
{
    EXPECT_EQ("EHLO scanner1", Client("EHLO scanner1\r\n"));
    EXPECT_EQ("MAIL FROM:<a@example.com>", Client("MAIL FROM:<a@example.com>\r\n"));
    // The initial response of PLAIN holds user and password in base64.
    EXPECT_EQ("AUTH PLAIN " SMTP_TRACE_MASK, Client("AUTH PLAIN AHRpbQBzZWNyZXQ=\r\n"));
    EXPECT_EQ("auth plain " SMTP_TRACE_MASK, Client("auth plain AHRpbQBzZWNyZXQ=\r\n", true));
    EXPECT_EQ("AUTH LOGIN", Client("AUTH LOGIN\r\n", true));
    EXPECT_EQ("AUTH CRAM-MD5", Client("AUTH CRAM-MD5\r\n", true));
    // Within the exchange every other line is a response: user name,
    // password, CRAM-MD5 digest.
    for (const char* response : {"dGlt\r\n", "c2VjcmV0\r\n", "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n", "\r\n"})
        EXPECT_EQ(SMTP_TRACE_MASK, Client(response, true)) << response;
}

TEST(SmtpTrace, BytesShownSafelyAndCut)
{
    // Control bytes, bytes from 0x80 up, the backslash and NUL each become a backslash, x and two
    // upper-case hex digits.
    EXPECT_EQ("a\\x1Bb\\xE9\\x5C\\x00", TraceShowBytes("a\x1b" "b\xe9\\\0", 6));
    std::string longLine(2000, 'x');
    // A line longer than SMTP_TRACE_LINE_LIMIT is cut to exactly that length.
    EXPECT_EQ(SMTP_TRACE_LINE_LIMIT, Client(longLine).size());

    std::string out;
    const char reply[] = "250-mail.example.com\r\n250-STARTTLS\r\n250 AUTH\tPLAIN\r\n";
    // Each reply line gets the time, S: and a CRLF, with the tab escaped.
    TraceServerLines(reply, sizeof reply - 1, "10:00:00.000", &out);
    EXPECT_EQ("10:00:00.000 S: 250-mail.example.com\r\n10:00:00.000 S: 250-STARTTLS\r\n"
              "10:00:00.000 S: 250 AUTH\\x09PLAIN\r\n",
              out);
}

TEST(SmtpTrace, OneRunStaysWithinItsLimit)
{
    std::string run;
    // 10000 appends far exceed the limit, so the run must end with the note once it is full.
    for (int i = 0; i < 10000; ++i) TraceAppend(&run, "10:00:00.000", "C: ", "RCPT TO:<someone@example.com>");
    EXPECT_LE(run.size(), SMTP_TRACE_RUN_LIMIT);
    const std::string note = "(transcript of this run full: the rest is left out)\r\n";
    ASSERT_GE(run.size(), note.size());
    EXPECT_EQ(note, run.substr(run.size() - note.size()));
    std::string before = run;
    // After the note, further appends change nothing.
    TraceAppend(&run, "10:00:01.000", "S: ", "250 ok");
    EXPECT_EQ(before, run);
}

TEST(SmtpTrace, FileKeepsTheNewestDialogues)
{
    auto dialogue = [](int n) {
        return std::string(SMTP_TRACE_RUN_MARK) + "run " + std::to_string(n) + "\r\nC: QUIT\r\nS: 221 bye\r\n";
    };
    std::string file;
    // Under a 10000-byte limit, all five dialogues are kept in order.
    for (int i = 0; i < 5; ++i) file = TrimTranscript(file, dialogue(i), 10000);
    EXPECT_EQ(dialogue(0) + dialogue(1) + dialogue(2) + dialogue(3) + dialogue(4), file);

    // The dialogues are of equal length, so a limit of twice one plus five holds two: only
    // dialogue 4 and the added 5 remain.
    size_t limit = dialogue(0).size() * 2 + 5;
    std::string trimmed = TrimTranscript(file, dialogue(5), limit);
    EXPECT_EQ(dialogue(4) + dialogue(5), trimmed);
    EXPECT_LE(trimmed.size(), limit);
    // A single dialogue beyond the limit keeps its newest whole lines.
    std::string big = std::string(SMTP_TRACE_RUN_MARK) + "big\r\n";
    for (int i = 0; i < 50; ++i) big += "S: 250-line " + std::to_string(i) + "\r\n";
    std::string kept = TrimTranscript("", big, 100);
    EXPECT_LE(kept.size(), 100u);
    EXPECT_EQ("S: 250-line 49\r\n", kept.substr(kept.size() - 16));
    EXPECT_EQ("S: ", kept.substr(0, 3));
}
