// Shortcut entries, the Program Manager command texts and the conversation's
// retry rule, with a recording transaction function in place of DDE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shortcuts.h"

namespace {

// One row of the table: the entry text, the expected return of ParseShortcutEntry and the four
// fields expected afterwards. Refused rows expect all four fields empty.
struct EntryCase {
    const char* entry;
    int expected;
    const char* title;
    const char* program;
    const char* folder;
    const char* arguments;
};

// Fields are split at ';'. A run of separators counts as one, leading separators are skipped and
// anything after the fourth field is dropped. An entry needs a title and a program. The title must
// be a plain file name, so "..", a backslash, a slash or a colon in it refuses the whole entry.
TEST(ParseShortcutEntry, FieldsAndEntriesThatGiveNoShortcut)
{
    const EntryCase cases[] = {
        {"Tarnwick;mailer.exe", 1, "Tarnwick", "mailer.exe", "", ""},
        {"Notes;notepad.exe;@WINDOWSDIR", 1, "Notes", "notepad.exe", "@WINDOWSDIR", ""},
        {"Check;mailer.exe;C:\\Tools;-D job.dat", 1, "Check", "mailer.exe", "C:\\Tools", "-D job.dat"},
        {";;Lead;;a.exe;;;C:\\x;;-v;ignored", 1, "Lead", "a.exe", "C:\\x", "-v"},   // runs count as one
        {"Title only", 0, "", "", "", ""},
        {"Title;", 0, "", "", "", ""},
        {"", 0, "", "", "", ""},
        {"..;a.exe", 0, "", "", "", ""},                // titles are plain file names
        {"..\\..\\Evil;a.exe", 0, "", "", "", ""},
        {"A/B;a.exe", 0, "", "", "", ""},
        {"C:Evil;a.exe", 0, "", "", "", ""},
    };
    // MakeSingleByteTable treats every byte as a character of its own, so 0x5C always counts as a
    // backslash.
    const LeadByteTable bytes = MakeSingleByteTable();
    for (const EntryCase& c : cases) {
        // parsed is not initialised here. The empty-field expectations for refused entries
        // therefore hold only because ParseShortcutEntry writes every field even when it returns
        // 0.
        ShortcutEntry parsed;
        EXPECT_EQ(c.expected, ParseShortcutEntry(c.entry, bytes, &parsed)) << c.entry;
        EXPECT_STREQ(c.title, parsed.title) << c.entry;
        EXPECT_STREQ(c.program, parsed.programFile) << c.entry;
        EXPECT_STREQ(c.folder, parsed.folder) << c.entry;
        EXPECT_STREQ(c.arguments, parsed.arguments) << c.entry;
    }
}

TEST(ParseShortcutEntry, LengthLimitAndDoubleByteTitles)
{
    const LeadByteTable bytes = MakeSingleByteTable();
    ShortcutEntry parsed;
    // 2 bytes of "T;" plus 253 gives 255, which is accepted. One more byte gives 256, which is
    // refused, and programFile is emptied again.
    std::string atLimit = "T;" + std::string(253, 'p');   // 255 bytes
    EXPECT_EQ(1, ParseShortcutEntry(atLimit.c_str(), bytes, &parsed));
    EXPECT_EQ(std::string(253, 'p'), parsed.programFile);
    std::string over = atLimit + "p";
    EXPECT_EQ(0, ParseShortcutEntry(over.c_str(), bytes, &parsed));
    EXPECT_STREQ("", parsed.programFile);
    // "表示" in Shift_JIS ends in the byte 0x5C, which is no backslash there.
    const char japanese[] = "\x95\x5C\x8E\xA6;a.exe";
    // With the Shift_JIS table, 0x95 is a lead byte, so the 0x5C after it belongs to the character
    // and the title counts as a plain name.
    EXPECT_EQ(1, ParseShortcutEntry(japanese, MakeShiftJisTable(), &parsed));
    EXPECT_STREQ("\x95\x5C\x8E\xA6", parsed.title);
    EXPECT_EQ(0, ParseShortcutEntry(japanese, bytes, &parsed));   // in a single-byte code page it is one
}

TEST(ProgmanCommands, TextsByteForByte)
{
    const LeadByteTable bytes = MakeSingleByteTable();
    char command[PROGMAN_COMMAND_SIZE];
    // 62 is the length of the returned command text. The second argument is written as 1 for any
    // nonzero value and as 0 otherwise, while ShowGroup always gets 1.
    EXPECT_EQ(62, FormatCreateGroupCommand("Tarnwick Scan", 1, bytes, command, sizeof command));
    EXPECT_STREQ("[CreateGroup(\"Tarnwick Scan\",1)][ShowGroup(\"Tarnwick Scan\",1)]", command);
    FormatCreateGroupCommand("Startup", 0, bytes, command, sizeof command);
    EXPECT_STREQ("[CreateGroup(\"Startup\",0)][ShowGroup(\"Startup\",1)]", command);
    FormatCreateGroupCommand("G", 7, bytes, command, sizeof command);   // any flag not 0 is a common group
    EXPECT_STREQ("[CreateGroup(\"G\",1)][ShowGroup(\"G\",1)]", command);

    // The arguments follow the closing quote of the path unquoted, then a comma and the quoted
    // title. With no arguments, only a blank stands between the quote and the comma.
    FormatAddItemCommand("C:\\Prog\\mailer.exe", "", "Mailer", bytes, command, sizeof command);
    EXPECT_STREQ("[AddItem(\"C:\\Prog\\mailer.exe\" ,\"Mailer\")]", command);
    FormatAddItemCommand("C:\\Prog\\mailer.exe", "-D job.dat", "Check", bytes, command, sizeof command);
    EXPECT_STREQ("[AddItem(\"C:\\Prog\\mailer.exe\" -D job.dat,\"Check\")]", command);
    EXPECT_STREQ("[ExitProgman(1)]", EXIT_PROGMAN_COMMAND);
}

TEST(ProgmanCommands, RefusesWhatWouldChangeTheCommand)
{
    const LeadByteTable bytes = MakeSingleByteTable();
    char command[PROGMAN_COMMAND_SIZE] = "stale";
    // Any text that could close a quote or a bracketed command gives -1. This covers a quote in
    // the group, path or arguments, a comma or parenthesis in the unquoted arguments and a bracket
    // in the title. The output buffer is emptied, so "stale" does not survive.
    EXPECT_EQ(-1, FormatCreateGroupCommand("G\",0)][DeleteGroup(\"Startup", 1, bytes, command, sizeof command));
    EXPECT_STREQ("", command);
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a.exe", "-x\")][DeleteGroup(\"G", "T", bytes, command, sizeof command));
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a.exe", "-x,Other", "T", bytes, command, sizeof command));
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a.exe", "-x)", "T", bytes, command, sizeof command));
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a\"b.exe", "", "T", bytes, command, sizeof command));
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a.exe", "", "T]", bytes, command, sizeof command));
    // Inside quotes a comma or a parenthesis is text.
    EXPECT_GT(FormatAddItemCommand("C:\\Tools (x86)\\a.exe", "", "A, B", bytes, command, sizeof command), 0);
    // A Shift_JIS second byte 0x5B or 0x5D is no bracket ("ボ" is 0x83 0x7B, "ゼ" 0x83 0x5B).
    EXPECT_GT(FormatAddItemCommand("C:\\a.exe", "", "\x83\x5B\x83\x5D", MakeShiftJisTable(), command, sizeof command), 0);
    // Read single-byte, the same bytes contain 0x5B and 0x5D as bracket characters, so the title
    // is refused.
    EXPECT_EQ(-1, FormatAddItemCommand("C:\\a.exe", "", "\x83\x5B\x83\x5D", bytes, command, sizeof command));
}

TEST(ProgmanCommands, AtMost511Characters)
{
    const LeadByteTable bytes = MakeSingleByteTable();
    char command[PROGMAN_COMMAND_SIZE];
    // "[AddItem(\"" + path + "\" ,\"T\")]" is 18 bytes around the path.
    std::string path(493, 'p');
    // 18 framing bytes plus a 493-byte path gives 511, the largest length accepted. A 494-byte
    // path gives 512 and -1 whatever the buffer size.
    EXPECT_EQ(511, FormatAddItemCommand(path.c_str(), "", "T", bytes, command, sizeof command));
    path += "p";
    EXPECT_EQ(-1, FormatAddItemCommand(path.c_str(), "", "T", bytes, command, sizeof command));
    EXPECT_STREQ("", command);
    char large[2048];   // a larger buffer does not lift the limit
    EXPECT_EQ(-1, FormatAddItemCommand(path.c_str(), "", "T", bytes, large, sizeof large));
}

// A service that refuses the transactions whose numbers (from 1) are listed.
struct ScriptedService {
    // refused holds the numbers of the transactions to fail, counted from 1 over every command
    // sent, retries included. sent records each command text in order, and taken records whether
    // each was accepted.
    std::vector<int> refused;
    std::vector<std::string> sent;
    std::vector<bool> taken;
};

// The transaction function given to RunProgmanCommands, with a ScriptedService as its context. It
// returns 1 when the transaction is taken and 0 when it is refused.
int Transact(void* context, const char* command)
{
    ScriptedService* service = static_cast<ScriptedService*>(context);
    service->sent.push_back(command);
    int number = (int)service->sent.size();
    bool ok = true;
    for (int n : service->refused)
        if (n == number) ok = false;
    service->taken.push_back(ok);
    return ok ? 1 : 0;
}

// Two items under group "G" and the exact texts that group flag 1 and these items produce.
const ProgmanItem kItems[] = {
    {"C:\\P\\mailer.exe", "", "Mailer"},
    {"C:\\P\\mailer.exe", "-D", "Check"},
};
const char kGroup[] = "[CreateGroup(\"G\",1)][ShowGroup(\"G\",1)]";
const char kFirst[] = "[AddItem(\"C:\\P\\mailer.exe\" ,\"Mailer\")]";
const char kSecond[] = "[AddItem(\"C:\\P\\mailer.exe\" -D,\"Check\")]";

TEST(ProgmanRetryRule, FourFailuresAnywhereStillComplete)
{
    ScriptedService service;
    // Trace: transactions 1 and 2 refuse the group and 3 takes it, 4 refuses the first item and 5
    // takes it, 6 refuses the second and 7 takes it, and 8 is the close. Each command is resent
    // until taken, and the four failures are counted across the whole conversation, not per
    // command.
    service.refused = {1, 2, 4, 6};   // two on the group, one on each item
    ProgmanOutcome outcome = RunProgmanCommands("G", 1, kItems, 2, 1, Transact, &service, MakeSingleByteTable());
    EXPECT_EQ(1, outcome.completed);
    EXPECT_EQ(1, outcome.closed);
    EXPECT_EQ(4, outcome.failures);
    std::vector<std::string> expected = {kGroup, kGroup, kGroup, kFirst, kFirst, kSecond, kSecond,
                                         EXIT_PROGMAN_COMMAND};
    EXPECT_EQ(expected, service.sent);
}

TEST(ProgmanRetryRule, FifthFailureBeforeTheCloseEndsTheConversation)
{
    ScriptedService service;
    // The group is taken at 1, then transactions 2 to 6 refuse the first item. The fifth failure
    // overall ends everything, so neither the second item nor the close command is sent.
    service.refused = {2, 3, 4, 5, 6};   // the first item is refused five times
    ProgmanOutcome outcome = RunProgmanCommands("G", 1, kItems, 2, 1, Transact, &service, MakeSingleByteTable());
    EXPECT_EQ(0, outcome.completed);
    EXPECT_EQ(0, outcome.closed);
    EXPECT_EQ(5, outcome.failures);
    std::vector<std::string> expected = {kGroup, kFirst, kFirst, kFirst, kFirst, kFirst};
    EXPECT_EQ(expected, service.sent);   // neither the second item nor the close command

    ScriptedService refusing;
    // Five refusals of the group itself also end the conversation after exactly five sends.
    refusing.refused = {1, 2, 3, 4, 5};
    outcome = RunProgmanCommands("G", 0, kItems, 2, 0, Transact, &refusing, MakeSingleByteTable());
    EXPECT_EQ(0, outcome.completed);
    EXPECT_EQ(5u, refusing.sent.size());
}

TEST(ProgmanRetryRule, FailuresOnTheCloseCommandOnlyGiveItUp)
{
    ScriptedService service;
    // 1 group, 2 refuses the first item, 3 takes it, 4 takes the second, and 5 to 8 refuse the
    // close. The fifth failure comes at 8, so 9 is never sent. The items still count as completed,
    // but closed stays 0.
    service.refused = {2, 5, 6, 7, 8, 9};   // one on the first item, then the close command
    ProgmanOutcome outcome = RunProgmanCommands("G", 1, kItems, 2, 1, Transact, &service, MakeSingleByteTable());
    EXPECT_EQ(1, outcome.completed);
    EXPECT_EQ(0, outcome.closed);
    EXPECT_EQ(5, outcome.failures);
    std::vector<std::string> expected = {kGroup, kFirst, kFirst, kSecond, EXIT_PROGMAN_COMMAND,
                                         EXIT_PROGMAN_COMMAND, EXIT_PROGMAN_COMMAND, EXIT_PROGMAN_COMMAND};
    EXPECT_EQ(expected, service.sent);
}

TEST(ProgmanRetryRule, NoCloseUnlessAskedAndUnsafeItemsPassedOver)
{
    // The first item's arguments would change the command, so it is passed over without being
    // sent. Close flag 0 means no ExitProgman command is sent.
    const ProgmanItem items[] = {
        {"C:\\P\\a.exe", "-x\")][DeleteGroup(\"Startup", "Bad"},
        {"C:\\P\\b.exe", "", "Good"},
    };
    ScriptedService service;
    ProgmanOutcome outcome = RunProgmanCommands("G", 0, items, 2, 0, Transact, &service, MakeSingleByteTable());
    EXPECT_EQ(1, outcome.completed);
    EXPECT_EQ(0, outcome.closed);
    std::vector<std::string> expected = {"[CreateGroup(\"G\",0)][ShowGroup(\"G\",1)]",
                                         "[AddItem(\"C:\\P\\b.exe\" ,\"Good\")]"};
    EXPECT_EQ(expected, service.sent);

    ScriptedService untouched;
    // A group name that would break the CreateGroup command stops the run before anything is sent.
    outcome = RunProgmanCommands("G\"]", 0, items, 2, 1, Transact, &untouched, MakeSingleByteTable());
    EXPECT_EQ(0, outcome.completed);
    EXPECT_TRUE(untouched.sent.empty());
}

TEST(ProgmanRetryRule, EmptyGroupSendsOnlyTheGroup)
{
    ScriptedService service;
    // With no items, the group command alone is sent and the run counts as completed.
    ProgmanOutcome outcome = RunProgmanCommands("G", 1, nullptr, 0, 0, Transact, &service, MakeSingleByteTable());
    EXPECT_EQ(1, outcome.completed);
    ASSERT_EQ(1u, service.sent.size());
    EXPECT_EQ(kGroup, service.sent[0]);
}

}  // namespace
