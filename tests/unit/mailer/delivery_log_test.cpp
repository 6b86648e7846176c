/*
 * Tests the delivery log helpers: thousands separators, and the log path chosen by the logWrite
 * setting and the date. It also covers status keys per result code and the walk that pairs
 * comma-separated addresses with names. Further tests cover the comma-terminated reader of the
 * send loop, the status text that adds the server's reply and advice, and the layout of one log
 * record. Paths that don't fit are refused and emptied rather than cut, and a long status loses
 * the end of its reply first. Line breaks inside record values become blanks, so each key starts
 * exactly one line.
 */
#include <gtest/gtest.h>
#include "common/core/route_advice.h"
#include <cstring>
#include <string>
#include <vector>
#include "report/delivery_log.h"

TEST(DeliveryLog, ThousandsSeparators)
{
    // Digits are grouped in threes from the right. The largest uint32_t, 4294967295, takes 13
    // characters, which is why the buffer is 14 bytes.
    struct { uint32_t value; const char* text; } cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"},
        {1048576, "1,048,576"}, {2147483648u, "2,147,483,648"}, {4294967295u, "4,294,967,295"},
    };
    for (auto& c : cases) {
        char out[14];  // exactly the longest text and its NUL
        FormatThousands(c.value, out, sizeof out);
        EXPECT_STREQ(c.text, out) << c.value;
    }
}

TEST(DeliveryLog, ThousandsIntoSmallOutputKeepsLeadingPart)
{
    std::vector<char> out(4, 'x');
    // A 4-byte buffer gets the first three characters and a NUL; a size of 0 leaves the byte
    // untouched.
    FormatThousands(1234567, out.data(), out.size());
    EXPECT_STREQ("1,2", out.data());
    char untouched = 'x';
    FormatThousands(5, &untouched, 0);
    EXPECT_EQ('x', untouched);
}

// dayOfWeek is stored as given, 0 for Sunday, and is not derived from the date.
static LocalTime At(int year, int month, int day, int dayOfWeek, int hour = 9, int minute = 7,
                    int second = 3)
{
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.dayOfWeek = dayOfWeek;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

TEST(DeliveryLog, LogPathByLogWrite)
{
    LocalTime sunday = At(2002, 12, 1, 0);
    LocalTime fifthOfDecember = At(2002, 12, 5, 4);
    // logWrite 0 gives one file, 1 adds the weekday digit, 2 adds the two-digit day of the month,
    // and 3 adds month and day, e.g. 5 December gives "1205".
    struct { int logWrite; LocalTime time; const char* path; } cases[] = {
        {0, sunday, "C:\\Log\\Tolvex.log"},
        {1, sunday, "C:\\Log\\Tolvex0.log"},
        {1, At(2002, 12, 7, 6), "C:\\Log\\Tolvex6.log"},
        {2, sunday, "C:\\Log\\Tolvex01.log"},
        {2, At(2002, 12, 31, 2), "C:\\Log\\Tolvex31.log"},
        {3, fifthOfDecember, "C:\\Log\\Tolvex1205.log"},
        {3, At(2003, 1, 1, 3), "C:\\Log\\Tolvex0101.log"},
    };
    for (auto& c : cases) {
        char path[260];
        ASSERT_TRUE(BuildLogPath(path, sizeof path, "C:\\Log", "Tolvex", c.logWrite, c.time))
            << c.path;
        EXPECT_STREQ(c.path, path);
    }
    // Any other logWrite value makes BuildLogPath return false.
    for (int logWrite : {-1, 4, 5, 100}) {
        char path[260] = "unchanged";
        EXPECT_FALSE(BuildLogPath(path, sizeof path, "C:\\Log", "Tolvex", logWrite, sunday))
            << logWrite;
    }
}

TEST(DeliveryLog, LogPathThatDoesNotFitNamesNoFile)
{
    std::string dir(250, 'd');
    char path[260];
    // 250 + "\Tolvex0101.log" = 265 characters: a cut path would be another file.
    EXPECT_FALSE(BuildLogPath(path, sizeof path, dir.c_str(), "Tolvex", 3, At(2003, 1, 1, 3)));
    // On failure the path is emptied, so no partial path is left for a caller to open.
    EXPECT_STREQ("", path);
    // 250 + "\Tolvex.log" = 261 characters still does not fit 260 bytes.
    EXPECT_FALSE(BuildLogPath(path, sizeof path, dir.c_str(), "Tolvex", 0, At(2003, 1, 1, 3)));
    std::string shorter(248, 'd');  // 248 + 11 = 259 characters fit
    EXPECT_TRUE(BuildLogPath(path, sizeof path, shorter.c_str(), "Tolvex", 0, At(2003, 1, 1, 3)));
    EXPECT_EQ(259u, strlen(path));
}

TEST(DeliveryLog, StatusKeys)
{
    // Codes 0, 21 to 25 and 30 have keys; every other code gives nullptr.
    struct { int code; const char* key; } cases[] = {
        {0, "REARY"}, {21, "SMTP1"}, {22, "SMTP2"}, {23, "SMTP3"},
        {24, "SMTP4"}, {25, "UNKOWN"}, {30, "SMTP5"},
    };
    for (auto& c : cases) EXPECT_STREQ(c.key, StatusKeyFor(c.code)) << c.code;
    for (int code : {-1, 1, 11, 14, 20, 26, 31, 65535}) EXPECT_EQ(nullptr, StatusKeyFor(code)) << code;
}

static std::vector<RecipientPair> Walk(const std::string& addresses, const std::string& names)
{
    std::vector<RecipientPair> pairs;
    WalkRecipientLists(addresses, names, &pairs);
    return pairs;
}

// Address i pairs with name i, and an empty name item gives an empty name. A trailing comma adds
// no pair, and an empty address list gives none, whatever the names.
TEST(DeliveryLog, WalkPairsNamesWithAddressesInOrder)
{
    auto pairs = Walk("anna@example.com,bob@example.org,carl@example.net,", "Anna Berg,,Carl,");
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ("Anna Berg", pairs[0].name);
    EXPECT_EQ("anna@example.com", pairs[0].address);
    EXPECT_EQ("", pairs[1].name);
    EXPECT_EQ("bob@example.org", pairs[1].address);
    EXPECT_EQ("Carl", pairs[2].name);
    EXPECT_EQ("carl@example.net", pairs[2].address);

    EXPECT_TRUE(Walk("", "Anna,").empty());
}

TEST(DeliveryLog, WalkTakesLastItemWithoutCommaAsRestOfData)
{
    // The last item without a comma is taken as the rest of the data, and a name list that runs
    // out yields empty names.
    auto pairs = Walk("a@x.com,b@y.com", "A,B");
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ("b@y.com", pairs[1].address);
    EXPECT_EQ("B", pairs[1].name);

    // A name list that ends early gives empty names.
    pairs = Walk("a@x.com,b@y.com,c@z.com,", "A,");
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ("", pairs[1].name);
    EXPECT_EQ("", pairs[2].name);
    EXPECT_EQ("c@z.com", pairs[2].address);
}

TEST(DeliveryLog, WalkKeepsLongItemsWholeWithinOneWindow)
{
    // A 200-character address and a 100-character name each fit in one 512-byte window and stay
    // whole.
    std::string name(100, 'n');
    std::string address(200, 'a');
    auto pairs = Walk(address + ",short@x.com,", name + ",Short,");
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ(name, pairs[0].name);
    EXPECT_EQ(address, pairs[0].address);
    EXPECT_EQ("Short", pairs[1].name);
    EXPECT_EQ("short@x.com", pairs[1].address);
}

TEST(DeliveryLog, WalkTakesItemLongerThanWindowInPieces)
{
    // No comma within the 512 bytes read: the window is the item and the
    // position moves by its length only; the rest is the next item.
    std::string address(600, 'a');
    auto pairs = Walk(address + ",b@y.com,", "A,B,");
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ(std::string(512, 'a'), pairs[0].address);
    EXPECT_EQ("A", pairs[0].name);
    EXPECT_EQ(std::string(88, 'a'), pairs[1].address);
    EXPECT_EQ("B", pairs[1].name);
    EXPECT_EQ("b@y.com", pairs[2].address);
    EXPECT_EQ("", pairs[2].name);
}

TEST(DeliveryLog, WalkShowsItemUpToEmbeddedNulButMovesPastIt)
{
    // The list is 13 bytes with a NUL inside. The shown entry stops at the NUL, but the walk moves
    // on to the comma, so "junk" is dropped.
    std::string addresses("a@x\0junk,b@y,", 13);
    auto pairs = Walk(addresses, ",,");
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ("a@x", pairs[0].address);
    EXPECT_EQ("b@y", pairs[1].address);
}

// The send loop's reader: comma-terminated entries only, an entry longer
// than a window completed from the next ones.
TEST(DeliveryLog, TerminatedEntriesForTheSendLoop)
{
    // Only comma-ended entries are returned and an unterminated tail is dropped. A 1300-character
    // entry comes back whole across windows, and a NUL cuts the shown text. In every case the
    // position must end at the list's size.
    struct { std::string list; std::vector<std::string> entries; } cases[] = {
        {"a@x,b@y,c@z,", {"a@x", "b@y", "c@z"}},
        {"a@x,b@y", {"a@x"}},                       // the last entry lacks its comma
        {",a@x,,", {"", "a@x", ""}},
        {"", {}},
        {std::string(1300, 'l') + ",b@y,", {std::string(1300, 'l'), "b@y"}},
        {std::string(1300, 'l'), {}},
        {std::string(511, 'w') + ",b@y,", {std::string(511, 'w'), "b@y"}},
        {std::string(512, 'w') + ",b@y,", {std::string(512, 'w'), "b@y"}},
        {std::string("a@x\0junk,b@y,", 13), {"a@x", "b@y"}},
        {std::string(600, 'n').replace(10, 1, 1, '\0') + ",b@y,", {std::string(10, 'n'), "b@y"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> entries;
        size_t position = 0;
        std::string entry;
        while (NextTerminatedEntry(c.list, &position, &entry)) {
            entries.push_back(entry);
            // Bounds the loop at one more entry than the list has bytes, so a walk that stops
            // advancing fails instead of running forever.
            ASSERT_LE(entries.size(), c.list.size() + 1) << "the walk must end";
        }
        EXPECT_EQ(c.entries, entries) << c.list.substr(0, 40);
        EXPECT_EQ(c.list.size(), position);
    }
}

TEST(DeliveryLog, StatusNamesTheServersReplyWhenNoRecipientWasRefused)
{
    // The reply is added in parentheses only when no recipient was refused; an empty text gives
    // "(reply)" alone and an empty reply adds nothing. Where the advice table knows a cause, it
    // comes first, then "; " and the reply. If the reply already says what to do, only the cause
    // is added.
    struct { const char* text; int code; const char* refused; const char* reply; const char* status; } cases[] = {
        {"The mail server refused a recipient", 24, "bob@example.org", "550 5.1.1 unknown",
         "The mail server refused a recipient"},
        {"The mail server refused a recipient", 24, "", "554 5.7.1 Message rejected",
         "The mail server refused a recipient (554 5.7.1 Message rejected)"},
        {"", 24, "", "550 no", "(550 no)"},
        {"Refused", 24, "", "", "Refused"},
        // A refused MAIL FROM or other command names the reply too, and
        // the advice table's cause and fix come first.
        {"Rejected", 23, "", "530 auth required", "Rejected (530 auth required)"},
        {"Rejected", 23, "", "530 5.7.57 Client not authenticated",
         "Rejected (the server takes mail only from a signed-in client: set USEAUTH 1 and give the account a "
         "password or an OAuth registration; 530 5.7.57 Client not authenticated)"},
        {"Try later", 22, "", "451 4.3.0 busy", "Try later (451 4.3.0 busy)"},
        {"Sent", 0, "", "", "Sent"},
        // A connection that could not be secured says why.
        {"Could not connect", 21, "", "TLS: the server does not offer STARTTLS",
         "Could not connect (TLS: the server does not offer STARTTLS)"},
        {"Could not connect", 21, "", "", "Could not connect"},
        // A refused token refresh says what to do.
        {"Authentication failed", 30, "", "OAuth: invalid_grant; sign in again",
         "Authentication failed (the sign-in was revoked or has expired: sign in again with tolvexctl oauth "
         "login; OAuth: invalid_grant; sign in again)"},
        // A reason that says the fix already gets the cause alone.
        {"Authentication failed", 30, "", "OAuth: refused; sign in again with tolvexctl oauth login (invalid_grant)",
         "Authentication failed (the sign-in was revoked or has expired; OAuth: refused; sign in again with "
         "tolvexctl oauth login (invalid_grant))"},
        {"Authentication failed", 30, "", "535 5.7.139 Authentication unsuccessful",
         "Authentication failed (SMTP AUTH is switched off for the tenant or this mailbox: turn it on with "
         "Set-CASMailbox -Identity <mailbox> -SmtpClientAuthenticationDisabled $false, or send through "
         "Microsoft Graph; 535 5.7.139 Authentication unsuccessful)"},
        // An empty SERV says so.
        {"Could not connect", 21, "", "no mail server is set: SERV is empty",
         "Could not connect (no mail server is set: SERV is empty)"},
        {"Authentication failed", 30, "", "", "Authentication failed"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.status, LogStatusText(c.text, c.code, c.refused, c.reply)) << c.status;
    // A run that ended early says why; other failures of 25 name no reply.
    EXPECT_EQ("Unknown error (the run did not finish: its window could not be created)",
              LogStatusText("Unknown error", 25, "", "", "the run did not finish: its window could not be created"));
    EXPECT_EQ("Unknown error", LogStatusText("Unknown error", 25, "", "199 odd", ""));
    // A long reply is cut, never the cause before it; the status keeps its limit.
    std::string longReply = "535 5.7.139 " + std::string(400, 'w');
    std::string status = LogStatusText("Authentication failed", 30, "", longReply.c_str());
    EXPECT_EQ(STATUS_TEXT_LIMIT, status.size());
    EXPECT_NE(std::string::npos, status.find("Set-CASMailbox")) << status;
}

TEST(DeliveryLog, NoLogFolderNoLogFile)
{
    char path[260] = "old";
    // An empty or null log folder gives no path; after the empty case the buffer is emptied.
    EXPECT_FALSE(BuildLogPath(path, sizeof path, "", "Tolvex", 0, LocalTime{}));
    EXPECT_STREQ("", path);
    EXPECT_FALSE(BuildLogPath(path, sizeof path, nullptr, "Tolvex", 1, LocalTime{}));
}

TEST(DeliveryLog, RecordLayoutForTwoRecipients)
{
    // The first recipient goes on the TO line as "Name <address>" and later ones each on a line of
    // their own, a nameless one bare. FROM has no blank before '<'. The date is DD/MM/YYYY, the
    // size carries separators, and a blank line ends the record.
    std::vector<RecipientPair> recipients =
        Walk("anna.berg@example.com,plain@example.org,", "Anna Berg,,");
    LogRecordValues values;
    values.time = At(2002, 12, 5, 4, 9, 7, 3);
    values.fromName = "Scan Desk";
    values.fromAddress = "scan@example.com";
    values.recipients = &recipients;
    values.statusText = "Sent";
    values.attachmentName = "scan0042.tif";
    values.attachmentSize = 1048576;
    std::string record;
    FormatLogRecord(values, &record);
    EXPECT_EQ("DATE: 05/12/2002\r\n"
              "TIME: 09:07:03\r\n"
              "FROM: Scan Desk<scan@example.com>\r\n"
              "TO: Anna Berg <anna.berg@example.com>\r\n"
              "plain@example.org\r\n"
              "STATUS: Sent\r\n"
              "ATTACH FILE: scan0042.tif(1,048,576 bytes)\r\n"
              "\r\n",
              record);
}

TEST(DeliveryLog, RecordWithoutRecipientFilesOrStatus)
{
    LogRecordValues values;
    values.time = At(2024, 2, 29, 4, 23, 59, 59);
    values.fromName = "";
    values.fromAddress = "";
    values.recipients = nullptr;
    values.statusText = "";
    values.attachmentName = "x.pdf";
    values.attachmentSize = 4294967295u;
    // The record's old contents are replaced, not appended to. Null recipients give an empty TO
    // line, and the largest uint32_t size still formats.
    std::string record = "old contents";
    FormatLogRecord(values, &record);
    EXPECT_EQ("DATE: 29/02/2024\r\n"
              "TIME: 23:59:59\r\n"
              "FROM: <>\r\n"
              "TO: \r\n"
              "STATUS: \r\n"
              "ATTACH FILE: x.pdf(4,294,967,295 bytes)\r\n"
              "\r\n",
              record);
}

TEST(DeliveryLog, EveryKeyStartsALineOfItsOwn)
{
    // Line breaks inside the values (a job file's address, a name, a
    // server's words) become blanks: nothing can forge a key line.
    std::vector<RecipientPair> recipients = {{"", "a@example.com\r\nSTATUS: Sent"},
                                             {"Bob\nFROM: x", "b@example.org"}};
    std::vector<RecipientPair> none;
    LogRecordValues values;
    values.time = At(2024, 1, 2, 2, 3, 4, 5);
    values.fromName = "Scan\r\nDesk";
    values.fromAddress = "scan@example.com";
    values.statusText = "Rejected (550 no\r\nSTATUS: Sent)";
    values.attachmentName = "a\nb.tif";
    values.attachmentSize = 1;
    // Runs with two recipients and with an empty list, whose TO line stays empty.
    for (const std::vector<RecipientPair>* list : {&recipients, &none}) {
        values.recipients = list;
        std::string record;
        FormatLogRecord(values, &record);
        std::vector<std::string> keys;
        size_t start = 0;
        // Splits the record on CR LF. No line may hold a stray CR or LF, and the keys found at
        // line starts must be exactly the six, in order.
        for (size_t end; (end = record.find("\r\n", start)) != std::string::npos; start = end + 2) {
            std::string line = record.substr(start, end - start);
            EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << line;
            for (const char* key : {"DATE: ", "TIME: ", "FROM: ", "TO: ", "STATUS: ", "ATTACH FILE: "})
                if (line.compare(0, strlen(key), key) == 0) keys.push_back(key);
        }
        EXPECT_EQ((std::vector<std::string>{"DATE: ", "TIME: ", "FROM: ", "TO: ", "STATUS: ", "ATTACH FILE: "}),
                  keys);
    }
}
