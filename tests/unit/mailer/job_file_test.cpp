/*
 * These tests check how ParseJobFile turns a job file into a MailJob, and that BuildJobFile writes
 * files the parser reads back. A file opens with eleven little-endian 16-bit words (22 bytes). The
 * tests use words 1 to 5 as the offsets of sender name, sender address, destinations, subject and
 * body, word 6 as the first signature line's offset and word 10 as the charset class. Parse gives
 * the parser an exact-size copy of the bytes and fills the MailJob with 0x5A first. DefaultTexts
 * supplies a recognisable default subject, body and signature.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "input/job_file.h"

namespace {

struct Parsed {
    std::unique_ptr<MailJob> job{new MailJob};
    // These start at -1 and 99, so an expectation of 0 can only pass if the parser wrote the
    // value.
    int32_t defaultsUsed = -1;
    uint16_t languageCharset = 99;
};

// Settings with recognizable default texts.
DeliverySettings* DefaultTexts()
{
    // It is static so that Parse's default argument can point at it; the three texts are written
    // again on every call, which undoes changes made by an earlier test.
    static DeliverySettings settings;
    SetDefaultSettings(&settings);
    strcpy(settings.subject, "Default subject");
    strcpy(settings.body, "Default body");
    strcpy(settings.signature, "Default signature");
    return &settings;
}

// Parses an exact copy of bytes in a buffer of its own size, so that the
// sanitizers see any read beyond the end.
Parsed Parse(const std::string& bytes, uint16_t languageId = 0x0409,
             const DeliverySettings* settings = DefaultTexts())
{
    Parsed parsed;
    // 0x5A in every byte means a field the parser never writes cannot pass as an empty string.
    memset(parsed.job.get(), 0x5A, sizeof(MailJob));
    std::vector<unsigned char> data(bytes.begin(), bytes.end());
    // An empty input reaches the parser as a null pointer with size 0, which is the case the
    // empty-file check in TruncatedHeadersReadAsZeroWords depends on.
    ParseJobFile(data.empty() ? nullptr : data.data(), data.size(), *settings, languageId,
                 parsed.job.get(), &parsed.defaultsUsed, &parsed.languageCharset);
    return parsed;
}

std::string Build(const JobFileTexts& texts)
{
    std::string bytes;
    EXPECT_TRUE(BuildJobFile(texts, &bytes));
    return bytes;
}

// Writes value little-endian into header word n, at bytes 2n and 2n+1; the string must already
// hold those bytes.
void SetWord(std::string* bytes, int word, uint16_t value)
{
    (*bytes)[2 * word] = static_cast<char>(value & 0xFF);
    (*bytes)[2 * word + 1] = static_cast<char>(value >> 8);
}

}  // namespace

TEST(JobFile, TrimListCases)
{
    // Commas separate items, and 0x20 blanks around each item are removed. Empty items from
    // doubled, leading or trailing commas also vanish, while tabs and line breaks are kept.
    struct { const char* input; const char* expected; } cases[] = {
        {"a@x, b@x ,  c@x", "a@x,b@x,c@x"},
        {",,a@x,,,b@x,", "a@x,b@x"},
        {"   ", ""},
        {",,,", ""},
        {"", ""},
        {"a@x,   ,b@x", "a@x,,b@x"},             // an item of blanks stays as an empty item
        {" \tx@y\t ", "\tx@y\t"},                 // only 0x20 is a blank
        {"\r\n001, 002\r\n", "\r\n001,002\r\n"},
    };
    for (auto& c : cases) {
        char text[64];
        strcpy(text, c.input);
        TrimList(text);
        EXPECT_STREQ(c.expected, text) << "input: " << c.input;
    }
}

TEST(JobFile, JoinLinesCases)
{
    // The cases fit this rule: split at every CR, drop one LF from the start of each piece (the
    // first piece included), then join the pieces. For example, a CR CR CR LF b splits into a,
    // empty, empty and LF b, which gives ab.
    struct { const char* input; const char* expected; } cases[] = {
        {"a\r\nb\r\nc", "abc"},
        {"a\rb", "ab"},
        {"a\r\r\r\nb", "ab"},
        {"a\nb", "a\nb"},                         // LF without CR stays
        {"a\r\n\nb", "a\nb"},                     // only one LF goes with the CR
        {"\nab\n", "ab\n"},                       // the first piece loses its LF too
        {"\r\n\r\n", ""},
        {"", ""},
    };
    for (auto& c : cases) {
        char text[64];
        strcpy(text, c.input);
        JoinLines(text);
        EXPECT_STREQ(c.expected, text);
    }
}

TEST(JobFile, LanguageCharsetTable)
{
    struct { uint16_t id, cls; } cases[] = {
        {0x0411, 1}, {0x0409, 0}, {0x0407, 2}, {0x0406, 2}, {0x0436, 2}, {0x500A, 2},
        {0x0809, 2}, {0x081D, 2}, {0x0816, 2}, {0x0804, 0}, {0x0419, 0}, {0x0000, 0},
        {0x0412, 0}, {0x0C0A, 2}, {0x180C, 2}, {0x1C0C, 0},
    };
    // The id is streamed in hex so that a failing case reads as it does in the table.
    for (auto& c : cases) EXPECT_EQ(c.cls, LanguageCharsetFor(c.id)) << std::hex << c.id;
}

TEST(JobFile, ElevenZeroWordsTakeEveryDefault)
{
    // With every offset zero, all fields are absent. The sender fields stay empty, subject and
    // body take the defaults (defaultsUsed 3), and the body gets the default signature after a
    // CRLF.
    Parsed p = Parse(std::string(22, '\0'));
    EXPECT_STREQ("", p.job->fromName);
    EXPECT_STREQ("", p.job->fromAddress);
    EXPECT_STREQ("", p.job->destinationList);
    EXPECT_STREQ("Default subject", p.job->subject);
    EXPECT_STREQ("Default body\r\nDefault signature", p.job->bodyText);
    EXPECT_STREQ("Default signature", p.job->signature);
    EXPECT_EQ(3, p.defaultsUsed);
    EXPECT_EQ(0, p.job->textCharset);
    EXPECT_EQ(0, p.languageCharset);
}

TEST(JobFile, AllFieldsWithCleanUps)
{
    JobFileTexts texts = {};
    texts.senderName = "Scan Desk,ignored";
    texts.senderAddress = "  desk@example.com  , other@example.com";
    texts.destinations = "a@example.com, b@example.com,\r\n012 ,\r\nc@example.com";
    texts.subject = "Scan";
    texts.body = "Hello";
    texts.signatureLines[0] = "Line 1";
    texts.signatureLines[2] = "Line 3";
    texts.charsetClass = 1;
    Parsed p = Parse(Build(texts), 0x0411);
    EXPECT_STREQ("Scan Desk", p.job->fromName);
    EXPECT_STREQ("desk@example.com", p.job->fromAddress);
    EXPECT_STREQ("a@example.com,b@example.com,012,c@example.com", p.job->destinationList);
    EXPECT_STREQ("Scan", p.job->subject);
    EXPECT_STREQ("Line 1\r\n\r\nLine 3\r\n", p.job->signature);
    EXPECT_STREQ("Hello\r\nLine 1\r\n\r\nLine 3\r\n", p.job->bodyText);
    // No field came from the defaults. With charset class 1 in the file and language 0x0411, both
    // charset outputs read 1.
    EXPECT_EQ(0, p.defaultsUsed);
    EXPECT_EQ(1, p.job->textCharset);
    EXPECT_EQ(1, p.languageCharset);
}

TEST(JobFile, BodyWithoutSignatureLinesGetsFourLineBreaks)
{
    JobFileTexts texts = {};
    texts.subject = "s";
    texts.body = "Body";
    Parsed p = Parse(Build(texts));
    // Four line breaks: the CRLF after the body, plus the three that join four empty signature
    // lines.
    EXPECT_STREQ("Body\r\n\r\n\r\n\r\n", p.job->bodyText);
    EXPECT_EQ(0, p.defaultsUsed);
}

TEST(JobFile, DefaultsUsedFollowsWhichFieldsAreAbsent)
{
    JobFileTexts noSubject = {};
    noSubject.body = "b";
    Parsed p1 = Parse(Build(noSubject));
    // The cases give defaultsUsed 1 for a default subject, 2 for a default body and 3 for both.
    EXPECT_EQ(1, p1.defaultsUsed);
    EXPECT_STREQ("Default subject", p1.job->subject);
    EXPECT_STREQ("b\r\n\r\n\r\n\r\n", p1.job->bodyText);

    JobFileTexts noBody = {};
    noBody.subject = "s";
    Parsed p2 = Parse(Build(noBody));
    EXPECT_EQ(2, p2.defaultsUsed);
    EXPECT_STREQ("Default body\r\nDefault signature", p2.job->bodyText);

    // Signature lines without a body: the body stays empty, no defaults.
    JobFileTexts linesOnly = {};
    linesOnly.subject = "s";
    linesOnly.signatureLines[3] = "four";
    Parsed p3 = Parse(Build(linesOnly));
    EXPECT_EQ(0, p3.defaultsUsed);
    // A signature line alone keeps the default body out. The result is an empty body, its CRLF,
    // then the four joined lines with only the last one filled.
    EXPECT_STREQ("\r\n\r\n\r\n\r\nfour", p3.job->bodyText);
}

TEST(JobFile, SenderFieldsWithoutAToken)
{
    JobFileTexts texts = {};
    texts.senderName = ",,,";
    texts.senderAddress = ",  007 ,x";
    Parsed p = Parse(Build(texts));
    // Only the first non-empty item is kept, trimmed; when there is none, the field is empty.
    EXPECT_STREQ("", p.job->fromName);
    EXPECT_STREQ("007", p.job->fromAddress);
}

TEST(JobFile, TruncatedHeadersReadAsZeroWords)
{
    // Every prefix of a full file parses without reading past its end; a
    // header cut inside a word loses that word and the ones after it.
    JobFileTexts texts = {};
    texts.senderName = "Name";
    texts.subject = "Subject";
    texts.charsetClass = 2;
    std::string full = Build(texts);
    // Each prefix gets its own exact-size buffer, so any read past its end shows up under the
    // sanitizers; the parsed results are not checked in this loop.
    for (size_t size = 0; size <= full.size(); ++size) Parse(full.substr(0, size));

    Parsed empty = Parse("");
    EXPECT_STREQ("Default subject", empty.job->subject);
    EXPECT_EQ(3, empty.defaultsUsed);
    // Word 10 spans bytes 20 and 21. With 21 bytes it is only half there, so it reads as zero even
    // though the file holds class 2.
    Parsed cut = Parse(full.substr(0, 21));             // word 10 is cut in half
    EXPECT_EQ(0, cut.job->textCharset);
    EXPECT_STREQ("Subject", Parse(full.substr(0, full.size())).job->subject);
}

TEST(JobFile, OffsetsAtOrBeyondTheEndReadNothing)
{
    std::string bytes(22, '\0');
    bytes += "Subject";                                // no NUL: the data just ends
    // Word 1 points far past the data, word 3 exactly at its end, word 4 at the unterminated
    // Subject right after the header, and word 5 at 5000, past the end.
    SetWord(&bytes, 1, 0xFFFF);
    SetWord(&bytes, 3, static_cast<uint16_t>(bytes.size()));
    SetWord(&bytes, 4, 22);
    SetWord(&bytes, 5, 5000);
    Parsed p = Parse(bytes);
    EXPECT_STREQ("", p.job->fromName);
    EXPECT_STREQ("", p.job->destinationList);
    EXPECT_STREQ("Subject", p.job->subject);           // read up to the end of the data
    EXPECT_STREQ("\r\n\r\n\r\n\r\n", p.job->bodyText);  // present but unreadable body
    // Subject and body both have non-zero offsets, so neither counts as absent and no default is
    // used, even though the body could not be read.
    EXPECT_EQ(0, p.defaultsUsed);
}

TEST(JobFile, FieldsWithoutTheirNulAreCutToTheirSize)
{
    // Each entry pairs a header word with its field's capacity. The field starts right after the
    // header and runs 500 bytes beyond that capacity with no NUL, so the parser must stop at
    // capacity minus one.
    struct { int word; size_t size; } fields[] = {
        {1, 256}, {2, 65}, {3, 5000}, {4, 1024}, {5, 7000}, {6, 130},
    };
    for (auto& f : fields) {
        std::string bytes(22, '\0');
        SetWord(&bytes, f.word, 22);
        bytes += std::string(f.size + 500, 'A');       // no NUL within the field's size
        Parsed p = Parse(bytes);
        size_t expected = f.size - 1;
        switch (f.word) {
        case 1: EXPECT_EQ(expected, strlen(p.job->fromName)); break;
        case 2: EXPECT_EQ(expected, strlen(p.job->fromAddress)); break;
        case 3: EXPECT_EQ(expected, strlen(p.job->destinationList)); break;
        case 4: EXPECT_EQ(expected, strlen(p.job->subject)); break;
        // The body is compared with the size of bodyText because it ends full, whatever the joined
        // signature would have added.
        case 5: EXPECT_EQ(sizeof p.job->bodyText - 1, strlen(p.job->bodyText)); break;
        // Only word 6 is set. The first signature line is cut to 129 bytes and followed by the
        // CRLFs that join three empty lines.
        case 6: EXPECT_EQ(std::string(129, 'A') + "\r\n\r\n\r\n", p.job->signature); break;
        }
    }
}

TEST(JobFile, BodyPlusSignatureIsCutToTheBodyField)
{
    std::string body(6990, 'b');
    JobFileTexts texts = {};
    texts.subject = "s";
    texts.body = body.c_str();
    texts.signatureLines[0] = "0123456789";
    Parsed p = Parse(Build(texts));
    // bodyText holds 6999 characters. 6990 body bytes plus the CRLF leave room for 7, so the
    // signature is cut to 0123456 and the joins after it are lost.
    std::string expected = body + "\r\n" + "0123456";
    EXPECT_EQ(expected, p.job->bodyText);
    EXPECT_EQ(sizeof p.job->bodyText - 1, strlen(p.job->bodyText));
    // The signature field itself is not cut: it holds all four lines joined.
    EXPECT_STREQ("0123456789\r\n\r\n\r\n", p.job->signature);

    // Defaults at their full sizes do not overrun either.
    DeliverySettings settings;
    SetDefaultSettings(&settings);
    memset(settings.subject, 'S', sizeof settings.subject - 1);
    memset(settings.body, 'B', sizeof settings.body - 1);
    memset(settings.signature, 'G', sizeof settings.signature - 1);
    Parsed d = Parse(std::string(22, '\0'), 0x0409, &settings);
    EXPECT_EQ(sizeof d.job->subject - 1, strlen(d.job->subject));
    // The default body fills bodyText on its own, so neither the CRLF nor any part of the default
    // signature follows it.
    EXPECT_EQ(std::string(6999, 'B'), d.job->bodyText);
    EXPECT_EQ(std::string(501, 'G'), d.job->signature);
}

TEST(JobFile, RoundTripThroughTheWriter)
{
    JobFileTexts texts = {};
    texts.senderName = "\x93\xfa\x96\x7b Sender";      // Shift_JIS text passes through
    texts.senderAddress = "12";
    texts.destinations = "1,22,333,d@example.com";
    texts.subject = "Subject line";
    texts.body = "Body\r\nsecond line";
    texts.signatureLines[0] = "a";
    texts.signatureLines[1] = "b";
    texts.signatureLines[2] = "c";
    texts.signatureLines[3] = "d";
    texts.charsetClass = 2;
    std::string bytes = Build(texts);
    // The size is the 22-byte header plus each text with its NUL: name 12, address 3, destinations
    // 23, subject 13, body 18, and four one-letter signature lines of 2 bytes each.
    EXPECT_EQ(22u + 12 + 3 + 23 + 13 + 18 + 8, bytes.size());
    Parsed p = Parse(bytes, 0x0407);
    EXPECT_STREQ(texts.senderName, p.job->fromName);
    EXPECT_STREQ("12", p.job->fromAddress);
    EXPECT_STREQ(texts.destinations, p.job->destinationList);
    EXPECT_STREQ(texts.subject, p.job->subject);
    // The CRLF inside the body is kept as written; only the signature lines are joined on after
    // it.
    EXPECT_STREQ("Body\r\nsecond line\r\na\r\nb\r\nc\r\nd", p.job->bodyText);
    EXPECT_EQ(2, p.job->textCharset);
    EXPECT_EQ(2, p.languageCharset);
}

TEST(JobFile, WriterRefusesFieldsBeyondSixteenBitOffsets)
{
    std::string big(70000, 'x');
    JobFileTexts texts = {};
    texts.body = big.c_str();
    texts.signatureLines[0] = "late";
    std::string bytes = "unchanged";
    // The 70000-byte body pushes the signature line past any 16-bit offset, so the writer fails
    // and leaves the output string as it was.
    EXPECT_FALSE(BuildJobFile(texts, &bytes));
    EXPECT_EQ("unchanged", bytes);

    // A field may start at the last 16-bit offset.
    std::string fits(0xFFFF - 22 - 1, 'x');
    texts.body = fits.c_str();
    ASSERT_TRUE(BuildJobFile(texts, &bytes));
    EXPECT_EQ(0xFF, static_cast<unsigned char>(bytes[12]));
    EXPECT_EQ(0xFF, static_cast<unsigned char>(bytes[13]));
}
