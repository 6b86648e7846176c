// The outcome record: what the mailer writes reads back field for field,
// and the reader refuses every record that breaks a rule (others may write
// the work folder).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/job_outcome.h"

namespace {

// A full record whose reason goes through SetJobOutcomeReason, so it gets the same cleaning as any
// other reason.
JobOutcome Sample()
{
    JobOutcome outcome = {};
    strcpy(outcome.jobBaseName, "scan0001");
    strcpy(outcome.scanName, "scan0001.tif");
    outcome.tries = 3;
    outcome.code = 22;
    outcome.time = 1797000000u;
    outcome.firstTime = 1796990000u;
    strcpy(outcome.account, "scanner@contoso.com");
    strcpy(outcome.sender, "alice@contoso.com");
    SetJobOutcomeReason(&outcome, "Server error (432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded)");
    return outcome;
}

std::string Formatted(const JobOutcome& outcome)
{
    // The buffer is one byte over JOB_OUTCOME_MAX; the returned length, not a NUL, sets where the
    // string ends.
    char text[JOB_OUTCOME_MAX + 1];
    size_t length = 0;
    EXPECT_TRUE(FormatJobOutcome(outcome, text, sizeof text, &length));
    return std::string(text, length);
}

// These are the Shift_JIS lead-byte ranges; the function is passed to SetJobOutcomeReason so that
// a two-byte character is never split.
bool IsShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

TEST(JobOutcome, WrittenRecordReadsBack)
{
    JobOutcome written = Sample();
    std::string text = Formatted(written);
    // The record opens with the magic line, then these keys in this order; find at 0 checks only
    // the start of the text.
    EXPECT_EQ(0u, text.find(JOB_OUTCOME_MAGIC "\r\nJOB=scan0001\r\nSCAN=scan0001.tif\r\nTRIES=3\r\nCODE=22\r\n"));
    JobOutcome read;
    ASSERT_TRUE(ParseJobOutcome(text.data(), text.size(), &read));
    // memcmp covers the whole struct, so the reader must fill every byte as Sample has it,
    // including the zeroed tails of the text fields.
    EXPECT_EQ(0, memcmp(&written, &read, sizeof read));
    // Plain LF line ends read the same.
    std::string unix;
    for (char c : text)
        if (c != '\r') unix += c;
    ASSERT_TRUE(ParseJobOutcome(unix.data(), unix.size(), &read));
    EXPECT_EQ(22u, read.code);
    // The optional fields may be missing.
    std::string bare = JOB_OUTCOME_MAGIC "\nJOB=a\nSCAN=a.pdf\nTRIES=1\nCODE=21\nTIME=5\n";
    ASSERT_TRUE(ParseJobOutcome(bare.data(), bare.size(), &read));
    EXPECT_STREQ("", read.reason);
    EXPECT_EQ(0u, read.firstTime);
}

TEST(JobOutcome, ReasonIsCleanedAndCut)
{
    JobOutcome outcome = {};
    SetJobOutcomeReason(&outcome, "line one\r\nline\ttwo");
    // CR, LF and tab each become one blank, so the CRLF leaves two blanks.
    EXPECT_STREQ("line one  line two", outcome.reason);
    std::string longText(300, 'x');
    SetJobOutcomeReason(&outcome, longText.c_str());
    EXPECT_EQ(JOB_OUTCOME_REASON_MAX, strlen(outcome.reason));
    // A double-byte character that would straddle the limit is left out whole.
    std::string japanese(JOB_OUTCOME_REASON_MAX - 1, 'y');
    japanese += "\x82\xa0";
    // JOB_OUTCOME_REASON_MAX - 1 single bytes plus a two-byte character would end one byte past
    // the limit, so the pair is dropped and the length is the limit minus one.
    SetJobOutcomeReason(&outcome, japanese.c_str(), IsShiftJisLead);
    EXPECT_EQ(JOB_OUTCOME_REASON_MAX - 1, strlen(outcome.reason));
    // The longest reason and names still make a record the reader takes.
    JobOutcome big = Sample();
    memset(big.jobBaseName, 'j', sizeof big.jobBaseName - 1);
    memset(big.scanName, 's', sizeof big.scanName - 1);
    memset(big.account, 'a', sizeof big.account - 1);
    SetJobOutcomeReason(&big, longText.c_str());
    std::string text = Formatted(big);
    JobOutcome read;
    EXPECT_TRUE(ParseJobOutcome(text.data(), text.size(), &read));
}

TEST(JobOutcome, RefusedRecords)
{
    const std::string magic = JOB_OUTCOME_MAGIC "\r\n";
    const std::string rest = "SCAN=s.tif\r\nTRIES=1\r\nCODE=22\r\nTIME=7\r\n";
    // Each case breaks one rule that the good record below keeps. The rules cover the magic first
    // line, required keys, keys given once and known, line breaks, file-name rules for JOB and
    // SCAN, number ranges and digit counts, the reason limit, control bytes and NUL, a single
    // plain SENDER, and the overall size.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no first line", "JOB=s\r\n" + rest},
        {"another first line", "TARNWICK JOB OUTCOME 2\r\nJOB=s\r\n" + rest},
        {"no JOB", magic + rest},
        {"no TIME", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=1\r\nCODE=22\r\n"},
        {"a key twice", magic + "JOB=s\r\nJOB=t\r\n" + rest},
        {"an unknown key", magic + "JOB=s\r\nNEXT=1\r\n" + rest},
        {"a line without =", magic + "JOB=s\r\nhello\r\n" + rest},
        {"a last line without its break", magic + "JOB=s\r\n" + rest + "REASON=x"},
        {"JOB a path", magic + "JOB=..\\Windows\\win\r\n" + rest},
        {"JOB with a colon", magic + "JOB=C:x\r\n" + rest},
        {"JOB dot dot", magic + "JOB=..\r\n" + rest},
        {"JOB empty", magic + "JOB=\r\n" + rest},
        {"JOB too long", magic + "JOB=" + std::string(64, 'j') + "\r\n" + rest},
        {"SCAN with a slash", magic + "JOB=s\r\nSCAN=a/b\r\nTRIES=1\r\nCODE=22\r\nTIME=7\r\n"},
        {"TRIES negative", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=-1\r\nCODE=22\r\nTIME=7\r\n"},
        {"TRIES past 32 bits", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=4294967296\r\nCODE=22\r\nTIME=7\r\n"},
        {"TRIES eleven digits", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=00000000001\r\nCODE=22\r\nTIME=7\r\n"},
        {"CODE past 255", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=1\r\nCODE=256\r\nTIME=7\r\n"},
        {"TIME with a blank", magic + "JOB=s\r\nSCAN=s.tif\r\nTRIES=1\r\nCODE=22\r\nTIME= 7\r\n"},
        {"REASON too long", magic + "JOB=s\r\n" + rest + "REASON=" + std::string(121, 'r') + "\r\n"},
        {"REASON with a control byte", magic + "JOB=s\r\n" + rest + "REASON=a\x1b[2Jb\r\n"},
        {"a NUL in a value", magic + "JOB=s" + std::string(1, '\0') + "x\r\n" + rest},
        {"SENDER without @", magic + "JOB=s\r\n" + rest + "SENDER=alice\r\n"},
        {"SENDER two addresses", magic + "JOB=s\r\n" + rest + "SENDER=a@b.c,evil@d.e\r\n"},
        {"SENDER with a blank", magic + "JOB=s\r\n" + rest + "SENDER=a@b.c RCPT\r\n"},
        {"SENDER too long", magic + "JOB=s\r\n" + rest + "SENDER=a@" + std::string(63, 'b') + "\r\n"},
        {"longer than the limit", magic + "JOB=s\r\n" + rest + "ACCOUNT=" + std::string(1000, 'a') + "\r\n"},
    };
    for (const Case& c : cases) {
        JobOutcome read;
        // 0x55 in every byte lets the checks below show that a refused record leaves tries at zero
        // and jobBaseName empty.
        memset(&read, 0x55, sizeof read);
        EXPECT_FALSE(ParseJobOutcome(c.text.data(), c.text.size(), &read)) << c.what;
        EXPECT_EQ(0u, read.tries) << c.what;
        EXPECT_EQ(0, read.jobBaseName[0]) << c.what;
    }
    // This record shares every part the cases kept, so each refusal above comes from that case's
    // own change.
    std::string good = magic + "JOB=s\r\n" + rest;
    JobOutcome read;
    EXPECT_TRUE(ParseJobOutcome(good.data(), good.size(), &read));
}

TEST(JobOutcome, WriterRefusesWhatTheReaderWould)
{
    JobOutcome outcome = Sample();
    strcpy(outcome.scanName, "..\\x");
    char text[JOB_OUTCOME_MAX + 1];
    // A path-like scan name, a code past 255 and a sender carrying CRLF are refused, just as the
    // reader refuses them; a null length pointer is accepted.
    EXPECT_FALSE(FormatJobOutcome(outcome, text, sizeof text, nullptr));
    outcome = Sample();
    outcome.code = 300;
    EXPECT_FALSE(FormatJobOutcome(outcome, text, sizeof text, nullptr));
    outcome = Sample();
    strcpy(outcome.sender, "a@b\r\nRCPT TO:<x@y>");
    EXPECT_FALSE(FormatJobOutcome(outcome, text, sizeof text, nullptr));
    outcome = Sample();
    // 40 bytes cannot hold the record, so the writer fails and leaves an empty string.
    EXPECT_FALSE(FormatJobOutcome(outcome, text, 40, nullptr));
    EXPECT_STREQ("", text);
}

TEST(JobOutcome, PlainMailAddresses)
{
    struct Case { const char* text; bool plain; };
    const Case cases[] = {
        {"alice@contoso.com", true}, {"a@b", true}, {"@contoso.com", false}, {"alice@", false},
        {"alice", false}, {"", false}, {"a b@c.d", false}, {"a@b.c,d@e.f", false}, {"a@b.c;d@e.f", false},
        {"<a@b.c>", false}, {"\"a\"@b.c", false}, {"a@b.c\r\n", false}, {"a\xe9@b.c", false},
    };
    // The cases show a plain address needs text on both sides of an at-sign and no blanks, commas,
    // semicolons, brackets, quotes, line breaks or bytes above 0x7F.
    for (const Case& c : cases) EXPECT_EQ(c.plain, IsPlainMailAddress(c.text, strlen(c.text))) << c.text;
    // a@ plus 62 characters is 64, the longest accepted; one more is refused, which matches the
    // SENDER too long case.
    std::string longest = "a@" + std::string(62, 'b');
    EXPECT_TRUE(IsPlainMailAddress(longest.c_str(), longest.size()));
    longest += "b";
    EXPECT_FALSE(IsPlainMailAddress(longest.c_str(), longest.size()));
}
