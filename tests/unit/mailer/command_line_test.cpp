/*
 * Checks ParseCommandLine and ParseNoticeNumber. A dash switch picks the job mode, and the parser
 * fills the job name, its base name and the notice argument into a CommandLine. Each parse takes a
 * lead byte table, which decides whether a 0x5C byte after a lead byte counts as a path separator.
 * Inputs that are too long, that leave the spool folder or that name a device are expected to be
 * refused with JOB_NONE, never cut or passed on.
 */
#include <gtest/gtest.h>
#include <string>
#include "control/command_line.h"
#include "control/mail_job.h"

// Every byte is read as a single-byte character. The function-local static lives for the whole
// test run, so the returned reference stays valid after the call.
static const LeadByteTable& NoLeadBytes()
{
    static LeadByteTable table;
    FillNoLeadBytes(&table);
    return table;
}

// Same as NoLeadBytes but with the Shift_JIS lead bytes, so a lead byte pairs with the byte after
// it.
static const LeadByteTable& ShiftJisLeadBytes()
{
    static LeadByteTable table;
    FillShiftJisLeadBytes(&table);
    return table;
}

// F or f gives JOB_SEND, D or d gives JOB_CHECK, and E or e gives JOB_NOTICE with the rest as the
// argument. Text without a known dash switch gives JOB_NONE and empty fields. The base name stops
// at the first dot after any leading dots, e.g. "scan.01.tif" gives "scan" and "..scan.tif" gives
// "scan".
TEST(CommandLine, SwitchesAndArguments)
{
    struct Case { const char* text; int mode; const char* jobName; const char* baseName; const char* notice; };
    const Case cases[] = {
        {"-Fscan0123.tif", JOB_SEND, "scan0123.tif", "scan0123", ""},
        {"-fscan.01.tif", JOB_SEND, "scan.01.tif", "scan", ""},
        {"-Dscan.tif", JOB_CHECK, "scan.tif", "scan", ""},
        {"-dscan.tif", JOB_CHECK, "scan.tif", "scan", ""},
        {"-F scan.tif", JOB_SEND, " scan.tif", " scan", ""},           // the blank belongs to the name
        {"-F..scan.tif", JOB_SEND, "..scan.tif", "scan", ""},          // leading dots skipped
        {"-F", JOB_SEND, "", "", ""},
        {"-E2", JOB_NOTICE, "", "", "2"},
        {"-eabc", JOB_NOTICE, "", "", "abc"},
        {"-X", JOB_NONE, "", "", ""},
        {"", JOB_NONE, "", "", ""},
        {"F", JOB_NONE, "", "", ""},
        {"scan.tif", JOB_NONE, "", "", ""},
    };
    // Both the return value and the stored jobMode are checked, so the two must agree; the input
    // text is streamed into each failure message.
    for (const Case& c : cases) {
        CommandLine line;
        EXPECT_EQ(c.mode, ParseCommandLine(c.text, NoLeadBytes(), &line)) << c.text;
        EXPECT_EQ(c.mode, line.jobMode) << c.text;
        EXPECT_STREQ(c.jobName, line.jobName) << c.text;
        EXPECT_STREQ(c.baseName, line.jobBaseName) << c.text;
        EXPECT_STREQ(c.notice, line.noticeArgument) << c.text;
    }
}

// Leading blanks and a sign are taken and parsing stops at the first non-digit ("+7x" gives 7).
// Text without digits gives 0, and values beyond the int range clamp to INT_MAX or INT_MIN rather
// than wrapping.
TEST(CommandLine, NoticeNumbers)
{
    struct Case { const char* text; int value; };
    const Case cases[] = {{"2", 2}, {"  3", 3}, {"-1", -1}, {"+7x", 7}, {"abc", 0}, {"", 0},
                          {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1}};
    for (const Case& c : cases) EXPECT_EQ(c.value, ParseNoticeNumber(c.text)) << c.text;
}

TEST(CommandLine, LimitsRefuseInsteadOfCutting)
{
    CommandLine line;
    std::string name(251, 'a');   // "-Fx." plus 251 characters: 255 in all
    // The limit is 64 'b' characters before ".tif" refused and 63 accepted, so the base name holds
    // at most 63 characters.
    EXPECT_EQ(JOB_NONE, ParseCommandLine(("-F" + std::string(64, 'b') + ".tif").c_str(), NoLeadBytes(), &line))
        << "a base name of 64 characters does not fit";
    EXPECT_EQ(JOB_SEND, ParseCommandLine(("-F" + std::string(63, 'b') + ".tif").c_str(), NoLeadBytes(), &line));
    EXPECT_EQ(63u, strlen(line.jobBaseName));
    EXPECT_EQ(JOB_SEND, ParseCommandLine(("-Fx." + name).c_str(), NoLeadBytes(), &line));
    EXPECT_EQ(JOB_NONE, ParseCommandLine(("-Fx." + name + "a").c_str(), NoLeadBytes(), &line))
        << "command lines hold at most 255 characters";
    // A notice argument of 26 blanks plus a digit (27 characters) is taken, and one of 28
    // characters is refused.
    EXPECT_EQ(JOB_NOTICE, ParseCommandLine(("-E" + std::string(26, ' ') + "1").c_str(), NoLeadBytes(), &line));
    EXPECT_EQ(JOB_NONE, ParseCommandLine(("-E" + std::string(27, ' ') + "1").c_str(), NoLeadBytes(), &line));
    // A 100000-character run of dashes must be refused as over the length limit, not read as a
    // switch.
    EXPECT_EQ(JOB_NONE, ParseCommandLine(std::string(100000, '-').c_str(), NoLeadBytes(), &line));
}

// Refused names include those with either slash, a drive colon, a stream colon, or dots only. An
// accepted job name therefore always names a file directly in the spool folder.
TEST(CommandLine, JobNamesCannotLeaveTheSpoolFolder)
{
    const char* refused[] = {"-F..\\..\\Windows\\win.ini", "-F../x.tif", "-FC:x.tif", "-F..", "-D.",
                             "-Dsub\\scan.tif", "-Fscan.tif:stream"};
    CommandLine line;
    for (const char* text : refused) EXPECT_EQ(JOB_NONE, ParseCommandLine(text, NoLeadBytes(), &line)) << text;

    // In Shift_JIS the second byte of a character may be 0x5C; it is no separator.
    const char japanese[] = "-F\x95\x5C" "scan.tif";
    // Under the Shift_JIS table, 0x95 opens a two-byte character, so the following 0x5C belongs to
    // it and the base name keeps both bytes.
    EXPECT_EQ(JOB_SEND, ParseCommandLine(japanese, ShiftJisLeadBytes(), &line));
    EXPECT_STREQ("\x95\x5C" "scan", line.jobBaseName);
    EXPECT_EQ(JOB_NONE, ParseCommandLine(japanese, NoLeadBytes(), &line))
        << "without the code page's lead bytes the same bytes hold a backslash";
}

// Reserved device names are refused in any letter case, with any extension, after leading dots,
// with a blank before the dot, and for CONOUT$.
TEST(CommandLine, DeviceNamesAreNoJobNames)
{
    // Each would open a device in place of the scan or of its job file.
    const char* refused[] = {"-FNUL", "-Fnul.tif", "-FCON.dat", "-DAux.tif", "-FPRN",
                             "-FCOM1.tif", "-Flpt9.pdf", "-F..NUL.tif", "-FNUL .tif",
                             "-Fconout$.tif"};
    for (const char* text : refused) {
        CommandLine line;
        EXPECT_EQ(JOB_NONE, ParseCommandLine(text, NoLeadBytes(), &line)) << text;
    }
    // Names that only begin like a device are plain files.
    const char* accepted[] = {"-FNULL.tif", "-FCOM10.tif", "-FCOM0.tif", "-Fconsole.tif",
                              "-Fscan.NUL", "-FLPT.tif"};
    // Only the exact device word counts: longer words, COM0, COM10, a bare LPT and a device word
    // used as the extension are accepted.
    for (const char* text : accepted) {
        CommandLine line;
        EXPECT_NE(JOB_NONE, ParseCommandLine(text, NoLeadBytes(), &line)) << text;
    }
}

// Accepted notices are 0 through 5. Negative values and values above 5 are refused, including a
// clamped INT_MAX or INT_MIN. "abc" parses to 0 and passes, and a blank before the digit is
// allowed.
TEST(CommandLine, OnlyNoticesZeroToFiveAreValid)
{
    struct Case { const char* text; int mode; };
    const Case cases[] = {{"-E0", JOB_NOTICE}, {"-E3", JOB_NOTICE}, {"-E 2", JOB_NOTICE},
                          {"-Eabc", JOB_NOTICE}, {"-E-1", JOB_NONE}, {"-E4", JOB_NOTICE}, {"-E5", JOB_NOTICE}, {"-E6", JOB_NONE},
                          {"-E99999999999999999999", JOB_NONE}, {"-e-2147483648", JOB_NONE}};
    for (const Case& c : cases) {
        CommandLine line;
        EXPECT_EQ(c.mode, ParseCommandLine(c.text, NoLeadBytes(), &line)) << c.text;
    }
}
