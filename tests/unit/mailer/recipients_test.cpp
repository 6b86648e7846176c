/*
 * Tests the recipient helpers. ParseEntryNumber decides whether a list item is a book number, and
 * MatchDomainPattern matches a domain against a star pattern. DomainAllowed applies the accept or
 * block list chosen by blockNo. ValidateJob runs the Check-mode checks in a fixed order, and
 * BuildRecipientLists turns a comma list into parallel address and name strings. The helpers build
 * zeroed entries, books and settings, so every field the test does not set is empty or zero.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "prepare/recipients.h"

namespace {

// The entry is zeroed first, so bytes past the copied name and address are NUL and the account
// fields are empty.
AddressEntry Entry(int number, const char* name, const char* address)
{
    AddressEntry e;
    memset(&e, 0, sizeof e);
    e.number = number;
    CopyField(e.name, name);
    CopyField(e.address, address);
    return e;
}

struct Books {
    AddressBooks books;
    Books() { memset(&books, 0, sizeof books); }
    // Each call appends at the current count and raises it by one.
    void AddDestination(const AddressEntry& e) { books.destinations[books.destinationCount++] = e; }
    void AddSender(const AddressEntry& e) { books.senders[books.senderCount++] = e; }
};

// blockNo picks the filter mode. destNum and fromNum limit which destination and sender slots can
// be found by number: a value of 0 finds nothing, and destNum 1 reaches only slot 0.
DeliverySettings Filter(int blockNo)
{
    DeliverySettings s;
    SetDefaultSettings(&s);
    s.blockNo = blockNo;
    s.destNum = 250;
    s.fromNum = 100;
    return s;
}

}  // namespace

TEST(ParseEntryNumber, OneToThreeDigitsOnly)
{
    // Only one to three ASCII digits count as a number. Leading zeros are allowed within that
    // length ("007" gives 7), but "0000" and "1000" are too long. Signs, blanks and other
    // characters give -1.
    struct { const char* text; int expected; } cases[] = {
        {"0", 0}, {"7", 7}, {"007", 7}, {"42", 42}, {"999", 999}, {"1000", -1}, {"0000", -1},
        {"", -1}, {"1a", -1}, {" 1", -1}, {"1 ", -1}, {"+1", -1}, {"-1", -1}, {"a@b.c", -1},
    };
    for (auto& c : cases) EXPECT_EQ(c.expected, ParseEntryNumber(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(-1, ParseEntryNumber(nullptr));
}

TEST(MatchDomainPattern, PiecesBetweenStars)
{
    // The pattern splits at '*' into pieces, compared without regard to case. Without a leading
    // star the first piece is tied to the start, and without a trailing star the last piece is
    // tied to the end. The pieces must appear in order without overlapping. For example, "ab"
    // fails "ab*ab" because the two pieces need four characters.
    struct { const char* domain; const char* pattern; bool match; } cases[] = {
        {"mail.example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},         // the dot piece is not in the domain
        {"Mail.EXAMPLE.com", "*.example.COM", true},     // case does not matter
        {"mail.example.com.evil.org", "*.example.com", false},  // must also end with the piece
        {"x.com.y.com", "*.com", true},
        {"anything.at.all", "*", true},
        {"", "***", true},
        {"example.com", "exa*", true},
        {"xexample.com", "exa*", false},                 // first piece tied to the start
        {"a.b.c", "a**b*c", true},                       // repeated stars give no empty piece
        {"abcab", "ab*ab", true},
        {"ab", "ab*ab", false},                          // second piece must follow the first
        {"ex.com", "ex*.com", true},
        {"example.org", "ex*.com", false},
        {"mail.example.com", "*example*", true},
        {"mail.sample.com", "*example*", false},
        {"example.com", "EXAMPLE.com", true},            // no star: the whole domain
        {"example.com.example.com", "example.com", false},
        {"abcabc", "abc", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.match, MatchDomainPattern(c.domain, c.pattern)) << c.domain << " ~ " << c.pattern;
}

TEST(MatchDomainPattern, LongDomainsAndPatterns)
{
    std::string domain(5000, 'a');
    domain += ".example.com";
    EXPECT_TRUE(MatchDomainPattern(domain.c_str(), "*.example.com"));
    EXPECT_TRUE(MatchDomainPattern(domain.c_str(), "a*a*.EXAMPLE.*"));
    // The pattern needs 3000 and then 2100 non-overlapping 'a' characters, 5100 in all, but the
    // domain has only 5000, so it cannot match.
    std::string pattern = "*" + std::string(3000, 'a') + "*" + std::string(2100, 'a');
    EXPECT_FALSE(MatchDomainPattern(domain.c_str(), pattern.c_str()));
    // A star followed by the whole domain makes one final piece equal to the domain. One extra
    // character makes it longer than the domain.
    std::string longPattern = "*" + domain;
    EXPECT_TRUE(MatchDomainPattern(domain.c_str(), longPattern.c_str()));
    longPattern += "x";
    EXPECT_FALSE(MatchDomainPattern(domain.c_str(), longPattern.c_str()));
}

TEST(DomainAllowed, FilterModes)
{
    // Mode 0 allows everything whatever the lists hold, and mode 2 refuses only domains matching a
    // block entry.
    DeliverySettings off = Filter(0);
    CopyField(off.blockDomain[0], "*");
    EXPECT_TRUE(DomainAllowed("u@anything.org", off));

    DeliverySettings block = Filter(2);
    CopyField(block.blockDomain[4], "*.example.com");
    EXPECT_FALSE(DomainAllowed("u@mail.example.com", block));
    EXPECT_TRUE(DomainAllowed("u@example.com", block));
    EXPECT_TRUE(DomainAllowed("u@other.org", block));

    // The second pattern keeps its leading blank and so never matches.
    DeliverySettings accept = Filter(1);
    CopyField(accept.acceptDomain[9], "example.com, example.org");
    EXPECT_TRUE(DomainAllowed("u@example.com", accept));
    EXPECT_TRUE(DomainAllowed("u@EXAMPLE.Com", accept));
    EXPECT_FALSE(DomainAllowed("u@example.org", accept));
    // Entries of the other list are not looked at.
    CopyField(accept.blockDomain[0], "example.net");
    EXPECT_FALSE(DomainAllowed("u@example.net", accept));

    // In accept mode an empty accept list refuses every address.
    DeliverySettings emptyAccept = Filter(1);
    EXPECT_FALSE(DomainAllowed("u@example.com", emptyAccept));

    // Mode 3 refuses every address tested here, including one without an '@'.
    DeliverySettings three = Filter(3);
    CopyField(three.acceptDomain[0], "*");
    CopyField(three.blockDomain[0], "*");
    EXPECT_FALSE(DomainAllowed("u@example.com", three));
    EXPECT_FALSE(DomainAllowed("nobody", three));
}

TEST(DomainAllowed, DomainAfterFirstAtAndEmptyPatterns)
{
    DeliverySettings s = Filter(2);
    CopyField(s.blockDomain[0], "c.com");
    EXPECT_TRUE(DomainAllowed("a@b@c.com", s));   // domain is b@c.com
    EXPECT_FALSE(DomainAllowed("a@C.COM", s));

    // An address without an '@' has an empty domain. It is refused only when the entry yields an
    // empty piece, as with a leading comma or two commas together. A trailing comma yields no
    // empty piece.
    struct { const char* entry; bool emptyDomainAllowed; } cases[] = {
        {"a.com", true}, {"a.com,", true}, {"a.com,,b.com", false}, {",a.com", false}, {",", false},
    };
    for (auto& c : cases) {
        DeliverySettings t = Filter(2);
        CopyField(t.blockDomain[3], c.entry);
        EXPECT_EQ(c.emptyDomainAllowed, DomainAllowed("no-at-sign", t)) << c.entry;
        EXPECT_TRUE(DomainAllowed("u@x.org", t)) << c.entry;
    }
}

TEST(DomainAllowed, LongDomainsAndFullEntries)
{
    // An entry filling its whole field, without a NUL, is read within the field.
    DeliverySettings s = Filter(1);
    // The entry fills the field with no NUL. The match uses exactly the field's bytes, so one
    // extra 'd' in the domain makes it fail.
    memset(s.acceptDomain[0], 'd', sizeof s.acceptDomain[0]);
    std::string full(sizeof s.acceptDomain[0], 'd');
    EXPECT_TRUE(DomainAllowed(("u@" + full).c_str(), s));
    EXPECT_FALSE(DomainAllowed(("u@" + full + "d").c_str(), s));

    DeliverySettings t = Filter(2);
    CopyField(t.blockDomain[0], "*.example.com");
    std::string longDomain = "u@" + std::string(10000, 'x') + ".example.com";
    EXPECT_FALSE(DomainAllowed(longDomain.c_str(), t));
    std::string longOther = "u@" + std::string(10000, 'x') + ".example.org";
    EXPECT_TRUE(DomainAllowed(longOther.c_str(), t));
}

// The fixture blocks "blocked.com" in mode 2. Destination 1 is allowed, destination 2 is blocked,
// and sender 5 is the only sender.
class ValidateJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&job, 0, sizeof job);
        settings = Filter(2);
        CopyField(settings.blockDomain[0], "blocked.com");
        books.AddDestination(Entry(1, "One", "one@ok.org"));
        books.AddDestination(Entry(2, "Two", "two@blocked.com"));
        books.AddSender(Entry(5, "Five", "five@ok.org"));
        CopyField(job.fromAddress, "me@ok.org");
    }
    int Validate() { return ValidateJob(job, settings, books.books); }
    MailJob job;
    DeliverySettings settings;
    Books books;
};

TEST_F(ValidateJobTest, OrderOfChecks)
{
    // The checks run in this order: empty sender, charset (3 is refused, 0 to 2 pass), sender
    // number, then destination items left to right. The first failing item decides the result.
    // "1,77,2" reports the unknown 77 before the blocked 2, and "1,2,77" reports the refusal. Four
    // digits are read as an address, not a number.
    struct { const char* from; uint16_t charset; const char* list; int fromNum, destNum; int result; } cases[] = {
        {"", 9, "77", 100, 250, RESULT_NO_SENDER},
        {"me@ok.org", 3, "77", 100, 250, RESULT_BAD_CHARSET},
        {"9", 0, "77", 100, 250, RESULT_UNKNOWN_SENDER},
        {"5", 0, "", 100, 250, RESULT_OK},
        {"5", 0, "", 0, 250, RESULT_UNKNOWN_SENDER},     // FROM NUM 0 finds nothing
        {"1234", 0, "", 100, 250, RESULT_OK},             // four digits: an address
        {"me@ok.org", 2, "1,77,2", 100, 250, RESULT_UNKNOWN_DESTINATION},
        {"me@ok.org", 1, "1,2,77", 100, 250, RESULT_DOMAIN_REFUSED},
        {"me@ok.org", 0, "c@BLOCKED.com", 100, 250, RESULT_DOMAIN_REFUSED},
        {"me@ok.org", 0, "1,x@ok.org,1234", 100, 250, RESULT_OK},
        {"me@ok.org", 0, "2", 100, 1, RESULT_UNKNOWN_DESTINATION},  // DEST NUM hides slot 1
        {"me@ok.org", 0, "1,,x@ok.org", 100, 250, RESULT_OK},      // empty item: empty domain
    };
    for (auto& c : cases) {
        CopyField(job.fromAddress, c.from);
        job.textCharset = c.charset;
        CopyField(job.destinationList, c.list);
        settings.fromNum = c.fromNum;
        settings.destNum = c.destNum;
        EXPECT_EQ(c.result, Validate()) << c.from << " / " << c.charset << " / " << c.list;
    }
}

// An address book with CR LF line ends leaves a CR after the address; Check
// mode must judge the address that Send mode sends to, without it.
TEST_F(ValidateJobTest, BookAddressWithCarriageReturnIsFilteredWithoutIt)
{
    books.AddDestination(Entry(3, "Three", "three@blocked.com\r"));
    books.AddDestination(Entry(4, "Four", "four@ok.org\r"));
    CopyField(job.destinationList, "3");
    EXPECT_EQ(RESULT_DOMAIN_REFUSED, Validate()) << "block list";
    settings = Filter(1);
    CopyField(settings.acceptDomain[0], "ok.org");
    CopyField(job.destinationList, "4");
    EXPECT_EQ(RESULT_OK, Validate()) << "accept list";
    CopyField(job.destinationList, "3");
    EXPECT_EQ(RESULT_DOMAIN_REFUSED, Validate());
}

TEST_F(ValidateJobTest, EmptyItemMeetsEmptyPattern)
{
    // An empty piece between commas in a block entry matches the empty item in the list, so that
    // item is refused.
    CopyField(settings.blockDomain[1], "x.org,,y.org");
    CopyField(job.destinationList, "1,,x@ok.org");
    EXPECT_EQ(RESULT_DOMAIN_REFUSED, Validate());
}

TEST_F(ValidateJobTest, FieldsWithoutTerminatorStayInside)
{
    // With both fields filled and no NUL, they are read only within their size. The sender becomes
    // one long address, and the list one long item without an '@', whose empty domain passes.
    memset(job.fromAddress, 'f', sizeof job.fromAddress);
    memset(job.destinationList, 'd', sizeof job.destinationList);
    EXPECT_EQ(RESULT_OK, Validate());  // one long item without "@": empty domain passes
}

TEST(BuildRecipientLists, ItemsNumbersAndDroppedNumbers)
{
    // A name's comma is removed so it cannot split the names list: "Smith, John" becomes "Smith
    // John".
    Books b;
    b.AddDestination(Entry(7, "Ann", "ann@b.com\r"));  // a CR LF ended book line keeps its CR
    b.AddDestination(Entry(8, "Smith, John", "js@b.com"));
    std::string addresses, names;

    // Book numbers become the entry's address and name, and literal addresses get an empty name.
    // The unknown 99 disappears from both lists, "1234" is kept as an address, and every item ends
    // with a comma.
    BuildRecipientLists("a@x.org,7,99,1234,8", b.books, 250, &addresses, &names);
    EXPECT_EQ("a@x.org,ann@b.com,1234,js@b.com,", addresses);
    EXPECT_EQ(",Ann,,Smith John,", names);

    // Check mode refuses the same kind of list for its unknown number.
    MailJob job;
    memset(&job, 0, sizeof job);
    CopyField(job.fromAddress, "me@x.org");
    CopyField(job.destinationList, "a@x.org,99,7");
    DeliverySettings s = Filter(0);
    EXPECT_EQ(RESULT_UNKNOWN_DESTINATION, ValidateJob(job, s, b.books));
    // BuildRecipientLists drops the unknown number even though ValidateJob refuses the same list.
    BuildRecipientLists(job.destinationList, b.books, 250, &addresses, &names);
    EXPECT_EQ("a@x.org,ann@b.com,", addresses);
    EXPECT_EQ(",Ann,", names);

    // Both outputs hold text from the earlier call and come back empty, so each call replaces its
    // outputs rather than appending to them.
    BuildRecipientLists("7", b.books, 0, &addresses, &names);  // DEST NUM 0 finds nothing
    EXPECT_EQ("", addresses);
    EXPECT_EQ("", names);
}

TEST(BuildRecipientLists, EmptyItemsTrailingCommaAndLineBreaks)
{
    Books b;
    std::string addresses, names;
    // Empty items are kept as empty entries with their comma. The trailing comma adds no extra
    // item.
    BuildRecipientLists("a@x,,b@y,", b.books, 250, &addresses, &names);
    EXPECT_EQ("a@x,,b@y,", addresses);
    EXPECT_EQ(",,,", names);

    BuildRecipientLists("a@x\n.org,\r\nb@y\r", b.books, 250, &addresses, &names);
    EXPECT_EQ("a@x.org,b@y,", addresses);
    EXPECT_EQ(",,", names);

    BuildRecipientLists("", b.books, 250, &addresses, &names);
    EXPECT_EQ("", addresses);
    BuildRecipientLists(nullptr, b.books, 250, &addresses, &names);
    EXPECT_EQ("", addresses);
}

TEST(BuildRecipientLists, HostileLongListAndCounts)
{
    Books b;
    b.AddDestination(Entry(1, "N", "n@x"));
    // The 4000-character item is copied whole. The 900 nines are too long to be a number, so they
    // pass as an address. A DEST NUM far beyond the table still finds entry 1.
    std::string list(4000, 'z');
    list += ",1,";
    list += std::string(900, '9');
    std::string addresses, names;
    BuildRecipientLists(list.c_str(), b.books, 100000, &addresses, &names);  // DEST NUM beyond the table
    EXPECT_EQ(std::string(4000, 'z') + ",n@x," + std::string(900, '9') + ",", addresses);
    EXPECT_EQ(",N,,", names);
}

TEST(RemoveLineBreaks, DropsEveryCrAndLf)
{
    // Every CR and LF is removed in place, wherever it appears, and the rest of the text keeps its
    // order.
    char text[] = "\ra\r\nb\n\nc\r";
    RemoveLineBreaks(text);
    EXPECT_STREQ("abc", text);
}
