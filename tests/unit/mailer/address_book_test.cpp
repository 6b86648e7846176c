/*
 * Exercises the address book reader, which is started on a caller's table, fed bytes in chunks of
 * any size and finished, and which sets the count of filled entries through a pointer. The cases
 * cover how lines and semicolon-separated fields are split in destination and sender files, the
 * width of each field, the 511-character line cap, the table's capacity and the clamping of
 * numbers. They also check the reversible byte-wise scrambling of stored passwords and the
 * passwords it refuses, and that a lookup by number stays within the filled slots.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include "input/address_book.h"

namespace {

// Reads the bytes of one file into a table, fed in chunks of chunkSize.
struct Book {
    std::unique_ptr<AddressEntry[]> table;
    // Starts at -1 so that a result of 0 shows the reader set the count.
    int filled = -1;
    explicit Book(const std::string& bytes, bool senderFile, int capacity = 5,
                  size_t chunkSize = 7)
        : table(new AddressEntry[capacity])
    {
        // Filling with 0x5A bytes means any empty field in a result was written by the reader and
        // was not already in the memory.
        memset(table.get(), 0x5A, sizeof(AddressEntry) * capacity);
        AddressBookReader reader;
        AddressBookBegin(&reader, table.get(), capacity, &filled, senderFile);
        for (size_t i = 0; i < bytes.size(); i += chunkSize)
            AddressBookFeed(&reader, bytes.data() + i, std::min(chunkSize, bytes.size() - i));
        AddressBookFinish(&reader);
    }
    const AddressEntry& operator[](int i) const { return table[i]; }
};

// Returns the password scrambled as a line would store it; the 300-byte buffer limits the
// passwords it can take.
std::string Scrambled(const char* password)
{
    char buffer[300];
    strcpy(buffer, password);
    EXPECT_EQ(static_cast<int>(strlen(password)), Scramble(buffer));
    return buffer;
}

}  // namespace

TEST(AddressBook, PasswordsRoundTripThroughScrambleAndDescramble)
{
    const char* passwords[] = {"", "a", "secret", "Pa55;word with blanks",
                               "\x82\xa0\x82\xa2\x95\x5c long Shift_JIS password"};
    for (const char* password : passwords) {
        char buffer[300];
        strcpy(buffer, password);
        ASSERT_EQ(static_cast<int>(strlen(password)), Scramble(buffer));
        // An empty password has nothing to change, so only a non-empty one must differ once
        // scrambled.
        if (*password) {
            EXPECT_STRNE(password, buffer);
        }
        EXPECT_EQ(static_cast<int>(strlen(password)), Descramble(buffer));
        EXPECT_STREQ(password, buffer);
    }
}

TEST(AddressBook, ScrambleAddsTheKeyBytesModulo256)
{
    // Key "Tv3#q": 'a'+'T' = 0xB5, 'b'+'v' = 0xD8, ... 0xFF+'v' wraps to 0x75.
    char text[] = "ab\xff";
    ASSERT_EQ(3, Scramble(text));
    EXPECT_EQ(0xB5, static_cast<unsigned char>(text[0]));
    EXPECT_EQ(0xD8, static_cast<unsigned char>(text[1]));
    EXPECT_EQ((0xFF + '3') & 0xFF, static_cast<unsigned char>(text[2]));
    EXPECT_EQ(3, Descramble(text));
    EXPECT_STREQ("ab\xff", text);
}

TEST(AddressBook, ScrambleRefusesAPasswordThatWouldHoldANul)
{
    // 256 - 'T' = 0xAC: scrambling it gives 0, which a text cannot store.
    char text[] = "\xAC" "bc";
    EXPECT_EQ(-1, Scramble(text));
    EXPECT_STREQ("\xAC" "bc", text);
}

TEST(AddressBook, ScrambleRefusesPasswordsThatWouldBreakTheLine)
{
    // '\n' - 'T' and '\r' - 'T' modulo 256: scrambled, they would end the line.
    char lf[] = "\xB6" "bc";
    char cr[] = "\xB9" "bc";
    EXPECT_EQ(-1, Scramble(lf));
    EXPECT_EQ(-1, Scramble(cr));
}

TEST(AddressBook, PasswordOfACrLfLineKeepsNoCr)
{
    // In a sender line the password loses the CR before the LF, unlike a destination address,
    // which keeps it.
    std::string line = "4;Desk;desk@example.com;user;" + Scrambled("pass") + "\r\n";
    Book book(line, true);
    ASSERT_EQ(1, book.filled);
    EXPECT_STREQ("pass", book[0].password);
}

TEST(AddressBook, DestinationLinesKeepAddressAsRestOfLineWithCr)
{
    // The blank line gives no entry. Leading blanks and a sign are read, and the number stops at
    // the first non-digit, so +3x is 3. The address is the rest of the line, semicolons and CR
    // included.
    Book book("7;Alice;alice@example.com\n"
              "\n"
              "  -12;Bob;bob@example.com;extra\r\n"
              "+3x;Carol;carol@example.com",
              false);
    ASSERT_EQ(3, book.filled);
    EXPECT_EQ(7, book[0].number);
    EXPECT_STREQ("Alice", book[0].name);
    EXPECT_STREQ("alice@example.com", book[0].address);
    EXPECT_STREQ("", book[0].account);
    EXPECT_STREQ("", book[0].password);
    EXPECT_EQ(-12, book[1].number);
    EXPECT_STREQ("bob@example.com;extra\r", book[1].address);
    EXPECT_EQ(3, book[2].number);                       // no LF at the end: still a line
    EXPECT_STREQ("carol@example.com", book[2].address);
}

TEST(AddressBook, SenderLinesWithAndWithoutAccount)
{
    std::string line1 = "1;Scan Desk;desk@example.com;desk-user;" + Scrambled("s3cret;x") + "\n";
    // The password is the rest of the line, so it may hold a semicolon. Without the account fields
    // the address is the last field and keeps the CR.
    Book book(line1 + "2;Plain;plain@example.com\r\n" + "3;NoPass;np@example.com;acct\n", true);
    ASSERT_EQ(3, book.filled);
    EXPECT_STREQ("desk@example.com", book[0].address);
    EXPECT_STREQ("desk-user", book[0].account);
    EXPECT_STREQ("s3cret;x", book[0].password);       // the password is the rest of the line
    EXPECT_STREQ("plain@example.com\r", book[1].address);
    EXPECT_STREQ("", book[1].account);
    EXPECT_STREQ("", book[1].password);
    EXPECT_STREQ("acct", book[2].account);
    EXPECT_STREQ("", book[2].password);
}

TEST(AddressBook, LinesWithoutSeparatorsGiveWhatFieldsThereAre)
{
    // A line without separators still gives an entry with what it has: 42 is a number, abc reads
    // as 0, and a line of only CR counts as one.
    Book book("42\nabc\n5;OnlyName\n\r\n", false);
    ASSERT_EQ(4, book.filled);
    EXPECT_EQ(42, book[0].number);
    EXPECT_STREQ("", book[0].name);
    EXPECT_EQ(0, book[1].number);                        // no digits
    EXPECT_STREQ("OnlyName", book[2].name);
    EXPECT_STREQ("", book[2].address);
    EXPECT_EQ(0, book[3].number);                        // a lone CR is a line of one character
}

TEST(AddressBook, OverlongFieldsAreCutToTheirWidths)
{
    std::string name(100, 'n'), address(300, 'a'), account(600, 'c');
    Book dest("1;" + name + ";" + address + "\n", false);
    ASSERT_EQ(1, dest.filled);
    EXPECT_EQ(std::string(32, 'n'), dest[0].name);
    EXPECT_EQ(std::string(64, 'a'), dest[0].address);

    // The line is cut at 511 characters: the account keeps what lies inside
    // the line and the password is gone with the rest.
    Book sender("1;n;a;" + account + ";" + Scrambled("pw") + "\n2;Next;next@x\n", true);
    ASSERT_EQ(2, sender.filled);
    // The account comes back as 257 characters, and the password starts at character 607, past the
    // cut.
    EXPECT_EQ(std::string(257, 'c'), sender[0].account);
    EXPECT_STREQ("", sender[0].password);
    EXPECT_EQ(2, sender[1].number);
    EXPECT_STREQ("Next", sender[1].name);
}

TEST(AddressBook, LineLongerThan511CharactersIsCutAndTheRestSkipped)
{
    // 511 characters fit; the line's tail, even if it looks like an entry,
    // is not read as a new line.
    std::string head = "9;Name;";
    // The head and the x's fill exactly 511 characters, so the fake entry starts right after the
    // cut. The chunk sizes place the cut at different points within and between chunks.
    std::string longLine = head + std::string(511 - head.size(), 'x') + "10;Fake;fake@x";
    for (size_t chunk : {size_t(1), size_t(100), size_t(512), size_t(4096)}) {
        Book book(longLine + "\n11;Real;real@x\n", false, 5, chunk);
        ASSERT_EQ(2, book.filled) << chunk;
        EXPECT_EQ(9, book[0].number);
        EXPECT_EQ(std::string(64, 'x'), book[0].address);
        EXPECT_EQ(11, book[1].number);
        EXPECT_STREQ("real@x", book[1].address);
    }
}

TEST(AddressBook, ChunkBoundariesDoNotChangeTheResult)
{
    std::string file;
    for (int i = 0; i < 40; ++i)
        file += std::to_string(i) + ";Name " + std::to_string(i) + ";user" + std::to_string(i) +
                "@example.com\r\n";
    // The whole file fed as one chunk is the reference; chunk sizes 511 and 512 put chunk ends
    // near the line cap.
    Book whole(file, false, 50, file.size());
    for (size_t chunk : {size_t(1), size_t(3), size_t(512), size_t(511)}) {
        Book split(file, false, 50, chunk);
        ASSERT_EQ(40, split.filled);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(whole[i].number, split[i].number);
            EXPECT_STREQ(whole[i].address, split[i].address);
        }
    }
}

TEST(AddressBook, LinesBeyondTheCapacityAreIgnored)
{
    std::string file;
    for (int i = 1; i <= 8; ++i) file += std::to_string(i) + ";N;a" + std::to_string(i) + "\n";
    // With capacity 3, lines four to eight are read past and dropped.
    Book book(file, false, 3);
    ASSERT_EQ(3, book.filled);
    EXPECT_EQ(3, book[2].number);
}

TEST(AddressBook, FindSearchesOnlyTheCountedAndFilledSlots)
{
    // Number 5 appears twice, so a match returns the first slot.
    Book book("5;First;first@x\n6;Second;second@x\n5;Dup;dup@x\n", false, 10);
    ASSERT_EQ(3, book.filled);
    const AddressEntry* table = book.table.get();
    // Memory beyond the filled slots holds garbage that must never match.
    memset(const_cast<AddressEntry*>(&table[3]), 0, sizeof(AddressEntry));
    // Slot 3 is past the filled count, so its number 77 must not be found even with a search count
    // of 1000.
    const_cast<AddressEntry*>(&table[3])->number = 77;

    // The search covers the smaller of the filled count and searchCount; a zero or negative count
    // finds nothing.
    struct { int searchCount, number; int slot; } cases[] = {
        {3, 5, 0},   {3, 6, 1},    {1, 6, -1},  {0, 5, -1},    {-4, 5, -1},
        {2, 5, 0},   {1000, 6, 1}, {1000, 77, -1}, {3, 99, -1},
    };
    for (auto& c : cases) {
        const AddressEntry* found = FindAddressEntry(table, book.filled, c.searchCount, c.number);
        if (c.slot < 0)
            EXPECT_EQ(nullptr, found) << c.searchCount << " " << c.number;
        else
            EXPECT_EQ(&table[c.slot], found) << c.searchCount << " " << c.number;
    }
}

TEST(AddressBook, NumbersBeyond32BitsAreHeldAtTheLimit)
{
    // Twenty-digit numbers clamp to INT32_MAX and INT32_MIN instead of wrapping.
    Book book("99999999999999999999;Big;big@x\n-99999999999999999999;Small;small@x\n", false);
    ASSERT_EQ(2, book.filled);
    EXPECT_EQ(INT32_MAX, book[0].number);
    EXPECT_EQ(INT32_MIN, book[1].number);
}

TEST(AddressBook, EmptyInputGivesAnEmptyTable)
{
    Book book("", true);
    // The count is set to 0, not left at -1, and blank lines add no entries.
    EXPECT_EQ(0, book.filled);
    Book blanks("\n\n\n", true);
    EXPECT_EQ(0, blanks.filled);
}
