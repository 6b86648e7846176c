/*
 * Checks how a scan job's message fields are prepared: charset choice, attachment type, sender
 * lookup, subject suffix and encoded subject. It also checks body normalization, layout and
 * folding, and the replacement of $NAME and $ADDR. Most tests give a single step a fixed-size
 * field, since every step rewrites its field in place and must keep it NUL-terminated and within
 * size. Preparation sets up zeroed settings, address books, job and attachments, and then runs
 * PrepareMessageFields as a whole. Lines splits on CR LF and OnlyCrLfPairs checks the line endings
 * that every layout result must keep.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "prepare/prepare.h"

namespace {

const std::string KANJI = "\x88\x9f";                 // Shift_JIS, JIS row/cell 0x30 0x21
const std::string KANJI_JIS = "\x1b$B0!\x1b(B";       // the same as ISO-2022-JP

// True when every CR is followed by LF and every LF follows a CR.
bool OnlyCrLfPairs(const std::string& text)
{
    // A CR at the very end, or an LF at the very start, also fails.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        // The piece after the last CR LF is always added, so text ending in CR LF gives an empty
        // last element.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

struct Body {
    char text[7000];
    // The 7000-byte array matches the body field size used with NormalizeBody and LayOutBody, so
    // at most 6999 text bytes fit.
    explicit Body(const std::string& s) { CopyField(text, s.c_str()); }
    std::string str() const { return text; }
};

// Decodes "=?charset?B?...?=" and checks its frame.
std::string DecodeWord(const std::string& word, const std::string& charset)
{
    std::string head = "=?" + charset + "?B?";
    EXPECT_EQ(0u, word.find(head)) << word;
    EXPECT_EQ("?=", word.substr(word.size() - 2)) << word;
    std::string base64 = word.substr(head.size(), word.size() - head.size() - 2);
    // Decoded bytes never outnumber the Base64 characters, so this buffer is large enough.
    std::vector<unsigned char> out(base64.size());
    int n = Base64Decode(base64.c_str(), int32_t(base64.size()), out.data(), int32_t(out.size()));
    return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

}  // namespace

TEST(CharsetChoice, BodyAndHeaderClasses)
{
    // languageCharset 2, textCharset 1
    struct { int defaultsUsed; int body; int header; } cases[] = {
        {0, 1, 1}, {1, 1, 2}, {2, 2, 1}, {3, 2, 2},
    };
    for (auto& c : cases) {
        // With languageCharset 2 and textCharset 1, bit 1 of defaultsUsed selects 2 for the body
        // and bit 0 selects 2 for the header.
        EXPECT_EQ(c.body, BodyCharsetClass(c.defaultsUsed, 2, 1)) << c.defaultsUsed;
        EXPECT_EQ(c.header, HeaderCharsetClass(c.defaultsUsed, 2, 1)) << c.defaultsUsed;
    }
    char type[128];
    struct { int cls; const char* text; } types[] = {
        {0, "text/plain; charset=us-ascii"}, {1, "text/plain; charset=iso-2022-jp"},
        {2, "text/plain; charset=iso-8859-1"}, {3, ""}, {-1, ""},
    };
    for (auto& t : types) {
        // Filling with 'x' first shows that classes 3 and -1 still write an empty, terminated
        // string.
        memset(type, 'x', sizeof type);
        FormatTextContentType(t.cls, type, sizeof type);
        EXPECT_STREQ(t.text, type) << t.cls;
    }
}

TEST(AttachmentTypeFor, SecondDotToken)
{
    struct { const char* name; const char* type; } cases[] = {
        {"scan0123.tif", "image/tiff"}, {"scan.TIF", "image/tiff"}, {"scan.tiff", ""},
        {"scan.jpg", ""}, {"scan.pdf", "application/octet-stream"},
        {"scan.PdF", "application/octet-stream"}, {"scan", ""}, {"", ""},
        {".scan.tif", "image/tiff"}, {"scan..tif", "image/tiff"}, {"scan.01.tif", ""},
        {"scan.tif.pdf", "image/tiff"}, {"...", ""},
    };
    // The name is split at dots with empty pieces skipped, and the second piece decides, ignoring
    // case. Only "tif" and "pdf" are known, so ".scan.tif" and "scan.tif.pdf" give TIFF, and
    // "scan.01.tif" gives nothing.
    for (auto& c : cases) EXPECT_STREQ(c.type, AttachmentTypeFor(c.name)) << c.name;
}

TEST(ResolveSender, NumberEntryAuthenticationAndCleanValues)
{
    AddressBooks* books = new AddressBooks();
    // The trailing CR on Sam's address must not reach the job.
    books->senders[0] = AddressEntry{3, "Sam", "sam@x.com\r", "acct", "pw"};
    books->senders[1] = AddressEntry{4, "Nia", "nia@x.com", "", ""};
    books->senderCount = 2;
    DeliverySettings settings;
    SetDefaultSettings(&settings);
    settings.fromNum = 2;
    settings.useAuth = 1;

    struct { const char* from; int useAuth; int fromNum; const char* address; const char* name;
             int authMode; const char* user; const char* password; } cases[] = {
        {"3", 1, 2, "sam@x.com", "Sam", 1, "acct", "pw"},
        {"003", 0, 2, "sam@x.com", "Sam", 0, "old", "oldpw"},
        {"4", 1, 2, "nia@x.com", "Nia", 1, "old", "oldpw"},     // empty account keeps values
        {"4", 1, 1, "4", "Job\r\nName", 0, "old", "oldpw"},        // hidden by FROM NUM
        {"9", 1, 2, "9", "Job\r\nName", 0, "old", "oldpw"},
        {"me@\r\nx.org", 1, 2, "me@x.org", "Job\r\nName", 0, "old", "oldpw"},
    };
    // Each row sets the sender field, authentication and fromNum. A number like "003" matches
    // entry 3; fromNum 1 leaves only the first entry visible, so "4" stays a literal; unknown
    // numbers stay as typed. Every result has CR and LF removed from address and name.
    for (auto& c : cases) {
        MailJob* job = new MailJob();
        CopyField(job->fromAddress, c.from);
        CopyField(job->fromName, "Job\r\nName");
        CopyField(job->authUser, "old");
        CopyField(job->authPassword, "oldpw");
        settings.useAuth = c.useAuth;
        settings.fromNum = c.fromNum;
        ResolveSender(job, settings, *books);
        std::string cleanName = c.name;
        cleanName.erase(std::remove(cleanName.begin(), cleanName.end(), '\r'), cleanName.end());
        cleanName.erase(std::remove(cleanName.begin(), cleanName.end(), '\n'), cleanName.end());
        EXPECT_STREQ(c.address, job->fromAddress) << c.from;
        EXPECT_EQ(cleanName, job->fromName) << c.from;
        // authMode becomes 1 only when a book entry is used while useAuth is set. An entry with an
        // empty account keeps the old user and password.
        EXPECT_EQ(c.authMode, job->authMode) << c.from;
        EXPECT_STREQ(c.user, job->authUser) << c.from;
        EXPECT_STREQ(c.password, job->authPassword) << c.from;
        delete job;
    }
    delete books;
}

TEST(AppendSubjectSuffix, LastFourOfBaseName)
{
    struct { const char* subject; const char* base; const char* result; } cases[] = {
        {"Scan", "scan0123", "Scan0123"}, {"Scan", "ab", "Scanab"}, {"", "x1234", "1234"},
        {"Scan", "", "Scan"},
    };
    for (auto& c : cases) {
        char subject[1024];
        CopyField(subject, c.subject);
        // Up to the last four bytes of the base name are appended; a shorter base is appended
        // whole, and an empty one adds nothing.
        AppendSubjectSuffix(subject, sizeof subject, c.base);
        EXPECT_STREQ(c.result, subject);
    }
    char full[1024];
    // 1021 's' bytes leave room for two more in the 1024-byte field, so only "01" of "0123" fits.
    memset(full, 's', sizeof full - 3);
    full[sizeof full - 3] = 0;
    AppendSubjectSuffix(full, sizeof full, "scan0123");
    EXPECT_EQ(1023u, strlen(full));
    EXPECT_EQ("01", std::string(full + 1021));
}

TEST(AppendSubjectSuffix, LastFourCharactersNotBytes)
{
    LeadByteTable table;
    FillShiftJisLeadBytes(&table);
    const LeadByteTable* sjis = &table;
    struct { std::string base; std::string suffix; } cases[] = {
        {"scan" + KANJI + KANJI, "an" + KANJI + KANJI},
        {KANJI + KANJI + KANJI + KANJI + KANJI, KANJI + KANJI + KANJI + KANJI},
        {"a" + KANJI + "b", "a" + KANJI + "b"},
        {"x" + KANJI + "123", KANJI + "123"},
    };
    for (auto& c : cases) {
        char subject[1024] = "S";
        // With the Shift_JIS lead-byte table, a two-byte character counts as one of the four.
        AppendSubjectSuffix(subject, sizeof subject, c.base.c_str(), sjis);
        EXPECT_EQ("S" + c.suffix, std::string(subject)) << c.base;
    }
    // A subject field with room for one byte more takes no half character.
    char subject[8] = "Subjec";
    // "Subjec" leaves room for one byte. The suffix is all of "ab" plus the kanji, so only "a"
    // fits.
    AppendSubjectSuffix(subject, sizeof subject, ("ab" + KANJI).c_str(), sjis);
    EXPECT_STREQ("Subjeca", subject);
    CopyField(subject, "Subjec");
    // Here the first suffix byte is a kanji lead byte, and half a character is never written.
    AppendSubjectSuffix(subject, sizeof subject, (KANJI + "ab").c_str(), sjis);
    EXPECT_STREQ("Subjec", subject);
}

TEST(EncodeSubject, WordsDecodeBack)
{
    char subject[1024];
    CopyField(subject, (KANJI + "A").c_str());
    EncodeSubject(subject, sizeof subject, CHARSET_ISO2022JP);
    // The kanji becomes its two-byte JIS run inside the escape codes, and the 'A' follows after
    // the switch back.
    EXPECT_EQ(KANJI_JIS.substr(0, 5) + "\x1b(BA", DecodeWord(subject, "iso-2022-jp"));

    CopyField(subject, "Gr\xfc\xdf" "e0123");
    EncodeSubject(subject, sizeof subject, CHARSET_ISO8859_1);
    EXPECT_STREQ("=?iso-8859-1?B?R3L832UwMTIz?=", subject);
    EXPECT_EQ("Gr\xfc\xdf" "e0123", DecodeWord(subject, "iso-8859-1"));

    CopyField(subject, "Scan\r\n0123\r");
    EncodeSubject(subject, sizeof subject, CHARSET_US_ASCII);
    // An ASCII subject is not wrapped in a word, but its CR and LF bytes are still removed; the
    // unknown class 7 is treated the same way.
    EXPECT_STREQ("Scan0123", subject);
    CopyField(subject, "Plain\n");
    EncodeSubject(subject, sizeof subject, 7);
    EXPECT_STREQ("Plain", subject);

    CopyField(subject, ("a\r\n" + KANJI).c_str());  // a line break never reaches the word
    EncodeSubject(subject, sizeof subject, CHARSET_ISO2022JP);
    EXPECT_EQ("a" + KANJI_JIS, DecodeWord(subject, "iso-2022-jp"));
}

TEST(EncodeSubject, LongSubjectsStayOneFittingWord)
{
    char subject[1024];
    memset(subject, 'a', 1023);
    subject[1023] = 0;
    EncodeSubject(subject, sizeof subject, CHARSET_ISO8859_1);
    EXPECT_LE(strlen(subject), 1023u);
    // The frame "=?iso-8859-1?B?" and "?=" takes 17 bytes, which leaves 1006 of 1023. That is 251
    // Base64 groups, or 753 input bytes.
    EXPECT_EQ(std::string(753, 'a'), DecodeWord(subject, "iso-8859-1"));

    std::string kanji;
    for (int i = 0; i < 511; ++i) kanji += KANJI;
    kanji += "Z";
    CopyField(subject, kanji.c_str());
    EncodeSubject(subject, sizeof subject, CHARSET_ISO2022JP);
    EXPECT_LE(strlen(subject), 1023u);
    std::string decoded = DecodeWord(subject, "iso-2022-jp");
    ASSERT_GE(decoded.size(), 8u);
    EXPECT_LE(decoded.size(), 753u);
    EXPECT_EQ("\x1b$B", decoded.substr(0, 3));
    // A cut JIS word still switches back with ESC ( B and keeps only whole two-byte pairs, so the
    // trailing 'Z' is dropped.
    EXPECT_EQ("\x1b(B", decoded.substr(decoded.size() - 3));
    std::string inner = decoded.substr(3, decoded.size() - 6);
    EXPECT_EQ(0u, inner.size() % 2);
    EXPECT_EQ(std::string::npos, inner.find_first_not_of("0!"));
}

TEST(NormalizeBody, LineRules)
{
    struct { std::string in, out; } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\nc", "abc"},                       // bare LF joins lines
        {".end\r\n", "..end\r\n"},
        {"x\r\n.\r\n", "x\r\n..\r\n"},
        {"\r\n\r\nz", "\r\n\r\nz"},               // empty CR LF lines survive
        {"last", "last"},
        {"a\r", "a\r\n"},
        {"\n\n.a\n", "..a"},                       // leading LFs give no piece
        {"", ""},
    };
    for (auto& c : cases) {
        Body b(c.in);
        // A bare LF is dropped and joins the lines, a lone CR at the end gets its LF, and a
        // leading dot is doubled.
        NormalizeBody(b.text, sizeof b.text);
        EXPECT_EQ(c.out, b.str()) << c.in;
    }
}

TEST(NormalizeBody, GrowthIsCutAfterWholeLine)
{
    std::string dots;
    while (dots.size() + 3 <= 6999) dots += ".\r\n";
    Body b(dots);
    NormalizeBody(b.text, sizeof b.text);
    std::string out = b.str();
    EXPECT_LE(out.size(), 6999u);
    EXPECT_EQ("\r\n", out.substr(out.size() - 2));
    for (auto& line : Lines(out.substr(0, out.size() - 2))) EXPECT_EQ("..", line);
}

TEST(LayOutBody, EveryLineEndsWithCrLf)
{
    struct { std::string in; int cls; std::string out; } cases[] = {
        {KANJI + "\r\nA\r\n", 1, KANJI_JIS + "\r\nA\r\n"},
        {"a" + KANJI + "\r\n" + KANJI + "b" + KANJI, 1,
         "a" + KANJI_JIS + "\r\n" + KANJI_JIS + "b" + KANJI_JIS},
        {"a\rb\r\n", 0, "a\r\nb\r\n"},             // lone CR becomes CR LF
        {"a\r.\r\n", 0, "a\r\n..\r\n"},            // a line opened by the repair gets its dot doubled
        {"a\r.x\rb", 0, "a\r\n..x\r\nb"},
        {"a\r\r.", 2, "a\r\n\r\n.."},
        {"x\r" + KANJI + "\r\n", 1, "x\r\n" + KANJI_JIS + "\r\n"},  // no byte eaten after a lone CR
        {".a\r\nb\nc\r\n", 3, "..a\r\nbc\r\n"},    // unknown class: laid out, not converted
        {"p\r\n" + KANJI + "\r\n", 3, "p\r\n" + KANJI + "\r\n"},
    };
    for (auto& c : cases) {
        Body b(c.in);
        // The class picks the conversion: 1 turns Shift_JIS into JIS runs and 3 only lays out. A
        // lone CR becomes CR LF, and a line opened that way gets its leading dot doubled.
        LayOutBody(b.text, sizeof b.text, c.cls);
        EXPECT_EQ(c.out, b.str()) << c.in;
        EXPECT_TRUE(OnlyCrLfPairs(b.str())) << c.in;
    }
}

TEST(LayOutBody, LongLinesAreFolded)
{
    Body plain(std::string(2500, 'a') + "\r\n" + std::string(998, 'b') + ".c");
    LayOutBody(plain.text, sizeof plain.text, CHARSET_US_ASCII);
    std::vector<std::string> lines = Lines(plain.str());
    ASSERT_EQ(5u, lines.size());
    // 2500 'a' fold into 998 + 998 + 504.
    EXPECT_EQ(std::string(998, 'a'), lines[0]);
    EXPECT_EQ(std::string(998, 'a'), lines[1]);
    EXPECT_EQ(std::string(504, 'a'), lines[2]);
    // 998 'b' followed by ".c" is 1000 bytes, so ".c" moves to its own line and its dot is
    // doubled.
    EXPECT_EQ(std::string(998, 'b'), lines[3]);
    EXPECT_EQ("..c", lines[4]);                    // continuation starting with "." is doubled

    std::string kanji;
    for (int i = 0; i < 1500; ++i) kanji += KANJI;
    Body japanese(kanji + "x");
    LayOutBody(japanese.text, sizeof japanese.text, CHARSET_ISO2022JP);
    std::string out = japanese.str();
    EXPECT_TRUE(OnlyCrLfPairs(out));
    std::string rows;
    lines = Lines(out);
    ASSERT_GE(lines.size(), 4u);
    // Each folded line is its own JIS run, opened with ESC $ B and closed with ESC ( B, so no line
    // depends on the shift state of the one before.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), BODY_LINE_LIMIT);
        if (i + 1 == lines.size()) {
            EXPECT_EQ("x", lines[i].substr(lines[i].size() - 1));
            continue;
        }
        ASSERT_EQ("\x1b$B", lines[i].substr(0, 3));
        ASSERT_EQ("\x1b(B", lines[i].substr(lines[i].size() - 3));
        rows += lines[i].substr(3, lines[i].size() - 6);
    }
    // The last line ends in 'x'. Dropping the 3-byte escape at each end and the 'x' leaves its
    // pairs, unless the line is only "x".
    if (lines.back().size() > 1) rows += lines.back().substr(3, lines.back().size() - 7);
    std::string expected;
    for (int i = 0; i < 1500; ++i) expected += "0!";
    EXPECT_EQ(expected, rows);
}

TEST(LayOutBody, HostileBodiesFitAndKeepPairs)
{
    // Lone CRs and LFs, dots after line breaks, and long kanji text are each run through every
    // class from 0 to 3.
    std::string crs(6999, '\r');
    std::string lfs(6999, '\n');
    std::string mixed;
    while (mixed.size() < 6990) mixed += "\r.\n\r\n" + KANJI + "\r";
    std::string longJapanese;
    while (longJapanese.size() < 6998) longJapanese += KANJI + "a";
    const std::string inputs[] = {crs, lfs, mixed, longJapanese};
    for (const std::string& in : inputs) {
        for (int cls = 0; cls <= 3; ++cls) {
            char field[7000];
            memset(field, 0, sizeof field);
            memcpy(field, in.data(), std::min(in.size(), sizeof field - 1));
            LayOutBody(field, sizeof field, cls);
            std::string out(field);
            EXPECT_LE(out.size(), 6999u);
            EXPECT_TRUE(OnlyCrLfPairs(out)) << cls;
            for (auto& line : Lines(out)) {
                EXPECT_LE(line.size(), BODY_LINE_LIMIT);
                // A line made of one dot must never appear, because in SMTP it marks the end of
                // the data.
                EXPECT_NE(".", line);
            }
        }
    }
    // A field without any NUL is read within the field.
    char noNul[64];
    memset(noNul, 'q', sizeof noNul);
    // With no NUL in the field, the last byte is used as the terminator and 63 bytes remain.
    LayOutBody(noNul, sizeof noNul, CHARSET_US_ASCII);
    EXPECT_EQ(std::string(63, 'q'), std::string(noNul));
}

TEST(SubstituteSenderTokens, TokensReplacedOnce)
{
    struct { std::string in, name, address; std::string out; } cases[] = {
        {"Hi $NAME <$ADDR>\r\n", "Bob", "b@x.org", "Hi Bob <b@x.org>\r\n"},
        {"$name $Addr $NAM", "Bob", "b@x", "$name $Addr $NAM"},
        {"$NAME$NAME", "$ADDR", "b@x", "$ADDR$ADDR"},          // inserted text not rescanned
        {"[$NAME]", "Bo\r\nb", "b@x", "[Bob]"},                 // no line break inserted
        {"$NAME\r\n", ".x", "", "..x\r\n"},                     // dot starting a line doubled
        {"a\r\n$ADDR\r\nb", "", ".", "a\r\n..\r\nb"},
        {"$NAME.\r\n", "", "", "..\r\n"},                       // empty value exposes a dot
        {"$NAME$ADDR\r\n", "", ".a", "..a\r\n"},
        {"..a\r\n.$NAME", "N", "", "..a\r\n.N"},                // existing doubling left alone
        {"x$NAME", ".y", "", "x.y"},
    };
    // Only the exact tokens $NAME and $ADDR are replaced, and inserted text is not scanned again.
    // CR and LF in values are dropped, and a dot that ends up starting a line is doubled unless it
    // is already doubled.
    for (auto& c : cases) {
        Body b(c.in);
        SubstituteSenderTokens(b.text, sizeof b.text, c.name.c_str(), c.address.c_str());
        EXPECT_EQ(c.out, b.str()) << c.in;
    }
}

TEST(SubstituteSenderTokens, TokenBytesInsideATwoByteRunStay)
{
    // Shift_JIS 82 CC 91 6C 93 40 becomes the run 24 4E 41 4D 45 21: "$NAME!".
    const std::string jis = "\x1B$B$NAME!\x1B(B $NAME\r\n";
    Body b(jis);
    // Inside ESC $ B ... ESC ( B the bytes are two-byte characters, so the "$NAME" there is not a
    // token; only the one after ESC ( B is replaced.
    SubstituteSenderTokens(b.text, sizeof b.text, "Taro", "t@x", CHARSET_ISO2022JP);
    EXPECT_EQ("\x1B$B$NAME!\x1B(B Taro\r\n", b.str());
}

TEST(SubstituteSenderTokens, JapaneseBodyAndOverflow)
{
    Body b("A $NAME\r\n");
    // With class CHARSET_ISO2022JP, a Shift_JIS value is converted to a JIS run before it is
    // inserted.
    SubstituteSenderTokens(b.text, sizeof b.text, KANJI.c_str(), "a@x", CHARSET_ISO2022JP);
    EXPECT_EQ("A " + KANJI_JIS + "\r\n", b.str());

    std::string lines;
    while (lines.size() < 6900) lines += "$NAME $ADDR\r\n";
    Body big(lines);
    // Each 13-byte line grows to 255 + 1 + 64 + 2 = 322 bytes, so only 21 whole lines (6762 bytes)
    // fit into 6999.
    SubstituteSenderTokens(big.text, sizeof big.text, std::string(255, 'n').c_str(),
                           std::string(64, 'a').c_str());
    std::string out = big.str();
    EXPECT_LE(out.size(), 6999u);
    EXPECT_EQ("\r\n", out.substr(out.size() - 2));
    EXPECT_EQ(std::string(255, 'n') + " " + std::string(64, 'a'), Lines(out)[0]);
}

namespace {

struct Preparation {
    DeliverySettings settings;
    AddressBooks books;
    MailJob job;
    MailAttachments attachments;
    PreparationInput input;
    std::string addresses, names;

    Preparation()
    {
        // Everything starts at zero, so textCharset 0 and any settings not set here take their
        // zero value.
        memset(&settings, 0, sizeof settings);
        memset(&books, 0, sizeof books);
        memset(&job, 0, sizeof job);
        memset(&attachments, 0, sizeof attachments);
        CopyField(settings.serv, "mail.example.org");
        settings.destNum = 10;
        // Destination 7 carries a trailing CR that must not reach the recipient list.
        books.destinations[0] = AddressEntry{7, "Ann", "ann@b.com\r", "", ""};
        books.destinationCount = 1;
        input = PreparationInput{&settings, &books, JOB_SEND, -1, "scan0123.tif", "scan0123", 0, 0, nullptr};
        CopyField(job.fromAddress, "me@x.org");
        CopyField(job.fromName, "Me");
        CopyField(job.destinationList, "x@y.org,7,42");
        CopyField(job.subject, "Scan");
    }
    void Run() { PrepareMessageFields(input, &job, &attachments, &addresses, &names); }
};

}  // namespace

TEST(PrepareMessageFields, RecordsAndRecipientLists)
{
    Preparation p;
    CopyField(p.job.bodyText, "Hello $NAME\r\n.end\r\n");
    p.Run();
    EXPECT_STREQ("mail.example.org", p.job.smtpServer);
    // Each known recipient is followed by a comma; 42 is dropped.
    EXPECT_EQ("x@y.org,ann@b.com,", p.addresses);
    // Names line up with addresses, and a literal address has an empty name.
    EXPECT_EQ(",Ann,", p.names);
    EXPECT_STREQ("", p.job.destinationList);
    // The last four characters of the base name "scan0123" are appended.
    EXPECT_STREQ("Scan0123", p.job.subject);
    EXPECT_STREQ("Hello Me\r\n..end\r\n", p.job.bodyText);
    EXPECT_STREQ("1.0", p.attachments.mimeVersion);
    EXPECT_STREQ("7bit", p.attachments.transferEncoding);
    EXPECT_STREQ("text/plain; charset=us-ascii", p.attachments.textContentType);
    EXPECT_STREQ("image/tiff", p.attachments.attachmentTypes[0]);
    EXPECT_STREQ(".", p.job.messageIdTag);
}

TEST(PrepareMessageFields, ModeDecidesSuffixAndTokens)
{
    Preparation notice;
    // A nonzero noticeCode skips the suffix, but the tokens are still replaced.
    notice.input.noticeCode = 2;           // a notice: no suffix
    CopyField(notice.job.bodyText, "$ADDR");
    notice.Run();
    EXPECT_STREQ("Scan", notice.job.subject);
    EXPECT_STREQ("me@x.org", notice.job.bodyText);

    Preparation fromCommandLine;
    // In JOB_NOTICE mode the body is left with its tokens as written.
    fromCommandLine.input.jobMode = JOB_NOTICE;   // Notice mode keeps its tokens
    CopyField(fromCommandLine.job.bodyText, "$ADDR");
    fromCommandLine.Run();
    EXPECT_STREQ("$ADDR", fromCommandLine.job.bodyText);
}

TEST(PrepareMessageFields, OverlongServerNameIsNotCut)
{
    Preparation p;
    // The job field holds 32 characters, so a 33-character server name is left out entirely rather
    // than cut.
    CopyField(p.settings.serv, std::string(33, 'm').c_str());   // fits the setting, not the field
    p.Run();
    EXPECT_STREQ("", p.job.smtpServer);
    Preparation fits;
    CopyField(fits.settings.serv, std::string(32, 'm').c_str());
    fits.Run();
    EXPECT_EQ(std::string(32, 'm'), fits.job.smtpServer);
}

// Values replace the tokens before lines are folded: a line that only a long
// name makes too long is folded all the same.
TEST(PrepareMessageFields, SubstitutedLinesStayWithinTheLimit)
{
    for (int bodyClass : {CHARSET_US_ASCII, CHARSET_ISO2022JP}) {
        Preparation p;
        p.job.textCharset = uint16_t(bodyClass);
        CopyField(p.job.fromName, std::string(200, 'N').c_str());
        // 990 + 200 + 5 = 1195 bytes exceed the line limit only after $NAME is replaced, so
        // folding must run after replacement.
        std::string line = std::string(990, 'a') + "$NAME" + std::string(5, 'b');
        CopyField(p.job.bodyText, (line + "\r\nend").c_str());
        p.Run();
        std::vector<std::string> lines = Lines(p.job.bodyText);
        for (const std::string& l : lines) EXPECT_LE(l.size(), BODY_LINE_LIMIT) << bodyClass;
        std::string joined;
        for (const std::string& l : lines) joined += l;
        if (bodyClass == CHARSET_US_ASCII)
            EXPECT_EQ(std::string(990, 'a') + std::string(200, 'N') + "bbbbbend", joined);
        else
            EXPECT_NE(std::string::npos, joined.find(std::string(200, 'N')));
    }
}
