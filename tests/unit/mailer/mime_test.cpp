/*
 * Checks how mail bodies are put together in caller-supplied OutputBuffers: MIME header groups,
 * quoted-printable text, the line-wrapped Base64 stream encoder and the temporary file names.
 * Buffer hands each append function only part of its storage and fills the rest with '#' guard
 * bytes, so Untouched can show that nothing was written past the capacity. The Base64 tests
 * compare StreamLines, which feeds the stateful encoder in cycled chunk sizes and ends with
 * FinishBase64Lines, against ReferenceLines, which builds the same text from independent 252-byte
 * encodings. Received and Unstuffed model the receiving side for the quoted-printable round trips.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "compose/encodings.h"
#include "compose/mime.h"

namespace {

// Builds a one-attachment set whose fields later tests either compare exactly or change one at a
// time.
std::unique_ptr<MailAttachments> SampleAttachments()
{
    std::unique_ptr<MailAttachments> a(new MailAttachments());
    CopyField(a->mimeVersion, "1.0");
    CopyField(a->transferEncoding, "7bit");
    CopyField(a->textContentType, "text/plain; charset=ISO-2022-JP");
    CopyField(a->boundary, "_BOUND");
    a->attachmentCount = 1;
    CopyField(a->attachmentNames[0], "scan 0001.tif");
    CopyField(a->attachmentTypes[0], "image/tiff");
    return a;
}

// Holds 16 guard bytes past the capacity it hands to InitOutputBuffer.
struct Buffer {
    std::vector<char> bytes;
    OutputBuffer out;
    explicit Buffer(size_t capacity) : bytes(capacity + 16, '#')
    {
        InitOutputBuffer(&out, bytes.data(), capacity);
    }
    std::string Text() const { return std::string(out.data, out.length); }
    // Any guard byte that is no longer '#' means an append function wrote past out.capacity.
    bool Untouched() const
    {
        for (size_t i = out.capacity; i < bytes.size(); ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

// The reference layout of the encoded attachment: 252-byte chunks, each
// encoded on its own, a CR LF whenever a line reaches 76 characters.
std::string ReferenceLines(const std::string& data)
{
    std::string out;
    int column = 0;
    // A 252-byte chunk is 84 whole groups of three bytes, so only the last chunk can carry '='
    // padding.
    for (size_t at = 0; at < data.size(); at += 252) {
        size_t n = std::min<size_t>(252, data.size() - at);
        // 252 bytes encode to exactly 336 characters, which is why the array has that size.
        char chunk[336];
        int chars = Base64Encode(reinterpret_cast<const unsigned char*>(data.data() + at),
                                 static_cast<int32_t>(n), chunk);
        for (int i = 0; i < chars; ++i) {
            out += chunk[i];
            // The column carries over from one chunk to the next, so a line can span two chunks. A
            // CR LF follows every 76th character, even the last one.
            if (++column == 76) {
                out += "\r\n";
                column = 0;
            }
        }
    }
    return out;
}

// Streams data through the line encoder in the given chunk sizes (cycled).
std::string StreamLines(const std::string& data, const std::vector<size_t>& cuts)
{
    Base64LineState state;
    InitBase64Lines(&state);
    std::string out;
    size_t at = 0, k = 0;
    while (at < data.size()) {
        // Cut sizes repeat in order, so {100, 1, 7} gives chunks of 100, 1, 7, 100 and so on. A
        // zero cut would never advance at, which is why callers pass 1 for empty data.
        size_t n = std::min(cuts[k++ % cuts.size()], data.size() - at);
        // The 8 spare '#' bytes and the EXPECT_LE below catch any write beyond
        // Base64LinesBound(n).
        std::vector<char> buf(Base64LinesBound(n) + 8, '#');
        size_t w = EncodeBase64Lines(&state, reinterpret_cast<const unsigned char*>(data.data() + at),
                                     n, buf.data());
        EXPECT_LE(w, Base64LinesBound(n));
        out.append(buf.data(), w);
        at += n;
    }
    // Whatever the encoder still holds at the end must fit into these 8 bytes.
    char tail[8];
    out.append(tail, FinishBase64Lines(&state, tail));
    return out;
}

std::string Bytes(size_t n, unsigned seed)
{
    // A fixed seed makes the same bytes every time, so the reference and the streamed text are
    // built from identical data.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

TEST(MimeHeader, TextOnlyMessage)
{
    auto a = SampleAttachments();
    Buffer b(4096);
    ASSERT_TRUE(AppendTextOnlyMessage(&b.out, *a, "Hello\r\nWorld", 12));
    EXPECT_EQ("MIME-Version: 1.0\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
              "X-Mailer: Tarnwick Version 2.0.0\r\n"
              "\r\n"
              "Hello\r\nWorld\r\n",
              b.Text());
    Buffer empty(4096);
    ASSERT_TRUE(AppendTextOnlyMessage(&empty.out, *a, "", 0));
    // An empty body still gets the full header block and the blank line, followed by one CR LF of
    // its own.
    EXPECT_EQ(b.Text().substr(0, b.Text().find("\r\n\r\n") + 4) + "\r\n", empty.Text());
}

// What a receiver gets back from a quoted-printable text on the wire: the
// server takes one dot off every line that starts with one, then the
// decoder joins soft breaks and turns "=XX" into bytes.
std::string Received(const std::string& wire)
{
    std::string unstuffed;
    size_t start = 0;
    for (;;) {
        size_t end = wire.find("\r\n", start);
        std::string line = wire.substr(start, end == std::string::npos ? end : end - start);
        // A line may be 76 characters long plus one extra leading dot added by stuffing.
        EXPECT_LE(line.size() - (line[0] == '.' && line.size() > 1 && line[1] == '.'), 76u) << line;
        // Any line that begins with a dot must begin with two dots, or the server would eat a
        // character; a line holding only "." fails here as well.
        EXPECT_FALSE(line[0] == '.' && (line.size() < 2 || line[1] != '.')) << "undoubled dot: " << line;
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        unstuffed += line;
        if (end == std::string::npos) break;
        unstuffed += "\r\n";
        start = end + 2;
    }
    std::string out;
    for (size_t i = 0; i < unstuffed.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(unstuffed[i]);
        // Every character on the wire must be 7-bit.
        EXPECT_LT(c, 0x80u);
        if (c != '=') {
            out += char(c);
        } else if (unstuffed.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += char(std::stoi(unstuffed.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// The text as the sender meant it: the doubling dot of each line taken off.
std::string Unstuffed(const std::string& text)
{
    // The input texts are treated as already dot-stuffed, so the expected result drops one leading
    // dot per line. A bare LF also counts as a line start here.
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(lineStart && text[i] == '.')) out += text[i];
        lineStart = text[i] == '\n';
    }
    return out;
}

TEST(QuotedPrintable, EightBitTextsComeBackExactly)
{
    std::string longLine;
    // Every fourth character is a dot among 0xE9 bytes, each of which becomes "=E9". Soft breaks
    // therefore fall at shifting places and can put a dot at the start of a wire line.
    for (int i = 1; i <= 400; ++i) longLine += char(i % 4 ? 0xE9 : '.');
    const std::string cases[] = {
        "F\xFCr Sie\r\n\xC0 bient\xF4t",
        "a = b\t\r\ntrailing blank \r\n..dot line\r\n..\r\nend ",
        longLine + "\r\n" + std::string(200, '.') + "\xFF",
        std::string(300, 'x') + "\xE4" + std::string(150, ' ') + "\r\n",
        "lone\rCR and lone\nLF \x1B(B\xA0",
    };
    for (const std::string& text : cases) {
        // QuotedPrintableBound must give enough room for each case, and the guard check below
        // shows the encoder stayed inside it.
        Buffer b(QuotedPrintableBound(text.size()));
        ASSERT_TRUE(AppendQuotedPrintable(&b.out, text.data(), text.size())) << text;
        // The round trip must give back the sender's text byte for byte, including lone CR, lone
        // LF and trailing blanks.
        EXPECT_EQ(Unstuffed(text), Received(b.Text())) << b.Text();
        EXPECT_TRUE(b.Untouched());
    }
}

TEST(QuotedPrintable, OnlyEightBitTextsAreEncoded)
{
    auto a = SampleAttachments();
    CopyField(a->textContentType, "text/plain; charset=iso-8859-1");
    Buffer only(4096), part(4096);
    // The 10 bytes include the trailing '=', which has to come out as "=3D".
    ASSERT_TRUE(AppendTextOnlyMessage(&only.out, *a, "Gr\xFC\xDF dich=", 10));
    EXPECT_NE(std::string::npos,
              only.Text().find("Content-Transfer-Encoding: quoted-printable\r\n"
                               "Content-Type: text/plain; charset=iso-8859-1\r\n"));
    EXPECT_NE(std::string::npos, only.Text().find("\r\n\r\nGr=FC=DF dich=3D\r\n"));
    ASSERT_TRUE(AppendMultipartHeader(&part.out, *a));
    ASSERT_TRUE(AppendTextPart(&part.out, *a, "\xE9t\xE9", 3));
    // The top level of the multipart entity stays 7bit, the text part says
    // how it is encoded.
    EXPECT_EQ(0u, part.Text().find("MIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\n"));
    EXPECT_NE(std::string::npos,
              part.Text().find("Content-Transfer-Encoding: quoted-printable\r\n\r\n=E9t=E9\r\n"));
    // A tight buffer is refused, not overrun.
    Buffer tight(8);
    // Three 0xE9 bytes need nine characters ("=E9=E9=E9"), which is more than the 8-byte capacity.
    EXPECT_FALSE(AppendQuotedPrintable(&tight.out, "\xE9\xE9\xE9", 3));
    EXPECT_TRUE(tight.Untouched());
}

TEST(MimeHeader, MultipartGroupsInOrder)
{
    auto a = SampleAttachments();
    Buffer b(4096);
    ASSERT_TRUE(AppendMultipartHeader(&b.out, *a));
    ASSERT_TRUE(AppendTextPart(&b.out, *a, "Body", 4));
    ASSERT_TRUE(AppendAttachmentHeader(&b.out, *a));
    // AppendBytes writes its bytes unchanged; Base64 text for the attachment body is added this
    // way between the attachment header and AppendClosing.
    ASSERT_TRUE(AppendBytes(&b.out, "QUJD", 4));
    ASSERT_TRUE(AppendClosing(&b.out, *a));
    EXPECT_EQ("MIME-Version: 1.0\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "Content-Type: multipart/mixed; boundary=\"_BOUND\"\r\n"
              "X-Mailer: Tarnwick Version 2.0.0\r\n"
              "\r\n"
              "--_BOUND\r\n"
              "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Body\r\n\r\n"
              "--_BOUND\r\n"
              "Content-Type: image/tiff; name=\"scan 0001.tif\"\r\n"
              "Content-Disposition: attachment;\r\n filename=\"scan 0001.tif\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "QUJD"
              "\r\n\r\n--_BOUND--\r\n\r\n",
              b.Text());
}

TEST(MimeHeader, UnterminatedFullWidthFieldsStayWithinTheirWidths)
{
    std::unique_ptr<MailAttachments> a(new MailAttachments());
    // attachmentCount and every text field are filled with 'A', so each string must be bounded by
    // the width of its own field.
    memset(a.get(), 'A', sizeof *a);  // no NUL anywhere
    Buffer b(64 * 1024);
    ASSERT_TRUE(AppendMultipartHeader(&b.out, *a));
    ASSERT_TRUE(AppendAttachmentHeader(&b.out, *a));
    std::string text = b.Text();
    // The boundary is taken as its full 128 characters and nothing beyond them.
    EXPECT_NE(std::string::npos, text.find("boundary=\"" + std::string(128, 'A') + "\"\r\n"));
    EXPECT_NE(std::string::npos, text.find("name=\"" + std::string(PATH_SIZE, 'A') + "\"\r\n"));
    EXPECT_NE(std::string::npos,
              text.find("\r\n filename=\"" + std::string(PATH_SIZE, 'A') + "\"\r\n"));
    // Every line is shorter than the 512-byte line buffer.
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        // Each line, counted with its CR LF, must be shorter than MIME_LINE_SIZE.
        EXPECT_LT(end + 2 - start, MIME_LINE_SIZE);
        start = end + 2;
    }
}

TEST(MimeHeader, OverflowIsRefusedWhole)
{
    auto a = SampleAttachments();
    Buffer b(40);
    EXPECT_TRUE(AppendBytes(&b.out, "0123456789", 10));
    // About 30 bytes remain, too few for the header group, so none of it is kept: the first 10
    // bytes stay and the guard is intact.
    EXPECT_FALSE(AppendMultipartHeader(&b.out, *a));
    EXPECT_TRUE(b.out.overflow);
    EXPECT_LE(b.out.length, 40u);
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(0, b.Text().compare(0, 10, "0123456789"));
    // A line longer than the line buffer is refused even when the buffer has room.
    Buffer wide(4096);
    std::string longValue(MIME_LINE_SIZE, 'v');
    // A value of MIME_LINE_SIZE characters plus the "X: " prefix and CR LF cannot fit the line
    // buffer, so nothing is written.
    EXPECT_FALSE(AppendHeaderLine(&wide.out, "X: %s\r\n", longValue.c_str()));
    EXPECT_EQ(0u, wide.out.length);
}

TEST(MimeNames, PerRunTemporaryFileNames)
{
    char name[300];
    // 32 = 9 folder characters + "\\" + "TmpAttFiles_" (12) + "0" + "_" + 8 hex digits, with the
    // number zero-padded to "01234abc".
    EXPECT_EQ(32, FormatMessageFileName(name, sizeof name, "C:\\Tolvex", 0, 0x1234abcu));
    EXPECT_STREQ("C:\\Tolvex\\TmpAttFiles_0_01234abc", name);

    // A name that would be cut is refused rather than shortened.
    std::string folder(290, 'f');
    // 290 folder characters plus 23 more exceed the 300-byte buffer; the name is left empty rather
    // than cut short.
    EXPECT_EQ(-1, FormatMessageFileName(name, sizeof name, folder.c_str(), 0, 1));
    EXPECT_STREQ("", name);
    // Room for exactly 32 bytes leaves none for the NUL, so this is refused.
    EXPECT_EQ(-1, FormatMessageFileName(name, 32, "C:\\Tolvex", 0, 0x1234abcu));
    EXPECT_EQ(-1, FormatMessageFileName(name, sizeof name, nullptr, 0, 1));
}

TEST(Base64Lines, LineEdgeSizes)
{
    // 57 bytes give 76 characters and so a closing break. 58 give 80, which is 76 + CR LF + 4. 252
    // give 336 = 4 × 76 + 32, and 253 give 340, ending with a 36-character line.
    struct { size_t size; size_t lines; bool endsWithBreak; size_t lastLine; } cases[] = {
        {0, 0, false, 0},  {1, 1, false, 4},  {56, 1, true, 76}, {57, 1, true, 76},
        {58, 2, false, 4}, {114, 2, true, 76}, {252, 5, false, 32}, {253, 5, false, 36},
    };
    for (auto& c : cases) {
        std::string text = StreamLines(Bytes(c.size, 1), {c.size ? c.size : 1});
        EXPECT_EQ(ReferenceLines(Bytes(c.size, 1)), text) << c.size;
        size_t breaks = 0;
        for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2))
            ++breaks;
        // last is the length of the text after the final CR LF, or of the whole text if there is
        // none.
        size_t last = text.size() - (text.rfind("\r\n") == std::string::npos ? 0 : text.rfind("\r\n") + 2);
        bool endsWithBreak = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
        EXPECT_EQ(c.endsWithBreak, endsWithBreak) << c.size;
        // A final line without a break counts as one more line; empty text has none.
        EXPECT_EQ(c.lines, breaks + (endsWithBreak || text.empty() ? 0 : 1)) << c.size;
        if (!endsWithBreak) {
            EXPECT_EQ(c.lastLine, last) << c.size;
        }
    }
    EXPECT_EQ(76u + 2, StreamLines(Bytes(57, 3), {57}).size());
    EXPECT_EQ(76u + 2 + 4, StreamLines(Bytes(58, 3), {58}).size());
}

// Base64LinesLength must equal the streamed output for every size, including sizes just past a
// line boundary and just past 57 × 1024. For 20 MB, 20,971,520 bytes make 6,990,507 groups of four
// characters, and there is one CR LF for each complete 76-character line.
TEST(Base64Lines, LengthAheadOfEncoding)
{
    // The size declared to a server before sending must be what is sent.
    for (size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 115u, 1000u, 57u * 1024 + 1})
        EXPECT_EQ(StreamLines(Bytes(size, 5), {size ? size : 1}).size(), Base64LinesLength(size)) << size;
    // 20 MB: 27,962,028 characters in 367,922 lines of 76 and one of 56.
    EXPECT_EQ(27962028u + 2 * 367921u, Base64LinesLength(20u * 1024 * 1024));
}

TEST(Base64Lines, SameTextHoweverTheInputIsCut)
{
    std::mt19937 rng(99);
    // 57 × 1024 bytes fill exactly 1024 lines, 252 matches the reference chunks, and 1, 2 and 4
    // leave one or two bytes waiting between calls.
    const std::vector<std::vector<size_t>> cuttings = {
        {57 * 1024}, {252}, {1}, {2}, {4}, {76}, {100, 1, 7}, {5000, 3, 58},
    };
    for (size_t size : {1u, 2u, 3u, 55u, 1000u, 7981u, 58368u * 2 + 17}) {
        std::string data = Bytes(size, static_cast<unsigned>(size));
        std::string expected = ReferenceLines(data);
        for (auto& cuts : cuttings) EXPECT_EQ(expected, StreamLines(data, cuts)) << size;
        std::vector<size_t> random;
        // Twenty random cuts of 1 to 300 bytes, taken from a seeded generator, are cycled through
        // the whole input.
        for (int i = 0; i < 20; ++i) random.push_back(1 + rng() % 300);
        EXPECT_EQ(expected, StreamLines(data, random)) << size;
    }
}
