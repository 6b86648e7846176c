// Byte-level pieces of the MIME message file.
#include "compose/mime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include "compose/encodings.h"
#include "compose/file_name_params.h"

const char MAILER_NAME[] = "Tarnwick Version 2.0.0";

namespace {

// Line end used between header fields, for the blank line that ends a header block and after
// bodies.
const char CRLF[] = "\r\n";

// "%.*s" wants an int.
template <size_t N>
int PrintLength(const char (&field)[N])
{
    // FieldLength is given the array's size N, so the length it returns is bounded by the array.
    // The result is cast to int because the "%.*s" precision must be an int.
    return static_cast<int>(::FieldLength(field, N));
}

}  // namespace


// The buffer writes into the caller's data array and does not own it. length counts the bytes used
// so far, and overflow starts cleared.
void InitOutputBuffer(OutputBuffer* buffer, char* data, size_t capacity)
{
    buffer->data = data;
    buffer->capacity = capacity;
    buffer->length = 0;
    buffer->overflow = false;
}

bool AppendBytes(OutputBuffer* buffer, const char* bytes, size_t n)
{
    // Written as a subtraction so that length + n cannot wrap. This needs length <= capacity,
    // which holds because only this function adds to length. overflow stays set once set, so
    // callers can check it once after a run of appends.
    if (n > buffer->capacity - buffer->length) {
        buffer->overflow = true;
        return false;
    }
    if (n) memcpy(buffer->data + buffer->length, bytes, n);
    buffer->length += n;
    return true;
}

bool AppendHeaderLine(OutputBuffer* buffer, const char* format, ...)
{
    // The line is formatted on the stack first. A line that vsnprintf had to cut is never appended
    // partly; it marks overflow instead.
    char line[MIME_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        buffer->overflow = true;
        return false;
    }
    return AppendBytes(buffer, line, static_cast<size_t>(n));
}

// Any byte above 127 switches the body to quoted-printable. Empty text gives false.
bool NeedsQuotedPrintable(const char* text, size_t textLength)
{
    for (size_t i = 0; i < textLength; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

// Soft line breaks keep each encoded line within 76 characters: 75 characters of text plus the
// "=". Example: at column 74, the byte 0xE3 becomes "=E3" of length 3. Since 74 + 3 > 75, "=" CR
// LF is written first and "=E3" then starts the next line at column 3.
bool AppendQuotedPrintable(OutputBuffer* buffer, const char* text, size_t textLength)
{
    static const char HEX[] = "0123456789ABCDEF";
    // Characters on the current encoded line; a soft break "=" needs one more.
    const size_t LINE_ROOM = 75;
    size_t column = 0;
    bool lineStart = true;  // at the start of a line of the text itself
    size_t i = 0;
    while (i < textLength) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only a CR that is followed by LF is a line break of the text. A lone CR or LF fails the
        // literal test and is written as =0D or =0A.
        if (c == '\r' && i + 1 < textLength && text[i + 1] == '\n') {
            AppendBytes(buffer, CRLF, 2);
            column = 0;
            lineStart = true;
            i += 2;
            continue;
        }
        // A blank just before a line break or at the end of the text is encoded (=20 or =09),
        // because trailing white space may be dropped in transport.
        bool atLineEnd = i + 1 == textLength || (text[i + 1] == '\r' && i + 2 < textLength &&
                                                 text[i + 2] == '\n');
        bool blank = c == ' ' || c == '\t';
        bool literal = (c >= 33 && c <= 126 && c != '=') || (blank && !atLineEnd);
        char token[3];
        size_t length = 1;
        token[0] = static_cast<char>(c);
        if (!literal) {
            token[0] = '=';
            token[1] = HEX[c >> 4];
            token[2] = HEX[c & 15];
            length = 3;
        }
        // The doubled dot that opens a line does not count: it is gone once
        // the server has taken the mail.
        bool stuffing = lineStart && c == '.';
        if (!stuffing && column + length > LINE_ROOM) {
            AppendBytes(buffer, "=\r\n", 3);
            column = 0;
            // After a soft break, a dot would open the new encoded line. It is written as =2E
            // instead, so no encoded line starts with a dot.
            if (c == '.') {
                token[0] = '=';
                token[1] = '2';
                token[2] = 'E';
                length = 3;
            }
        }
        AppendBytes(buffer, token, length);
        if (!stuffing) column += length;
        lineStart = false;
        ++i;
    }
    return !buffer->overflow;
}

// The two lines that open every message file.
static void AppendVersionAndEncoding(OutputBuffer* buffer, const MailAttachments& a,
                                     bool quotedPrintable = false)
{
    // For a quoted-printable body, the encoding line names quoted-printable in place of
    // a.transferEncoding.
    AppendHeaderLine(buffer, "MIME-Version: %.*s\r\n", PrintLength(a.mimeVersion), a.mimeVersion);
    if (quotedPrintable)
        AppendHeaderLine(buffer, "Content-Transfer-Encoding: quoted-printable\r\n");
    else
        AppendHeaderLine(buffer, "Content-Transfer-Encoding: %.*s\r\n",
                         PrintLength(a.transferEncoding), a.transferEncoding);
}

static void AppendText(OutputBuffer* buffer, const char* text, size_t textLength, bool quotedPrintable)
{
    if (quotedPrintable)
        AppendQuotedPrintable(buffer, text, textLength);
    else
        AppendBytes(buffer, text, textLength);
}

// Header fields, a blank line, the body and a final CR LF. The sticky overflow flag makes the
// result cover every step.
bool AppendTextOnlyMessage(OutputBuffer* buffer, const MailAttachments& a, const char* text,
                           size_t textLength)
{
    bool quotedPrintable = NeedsQuotedPrintable(text, textLength);
    AppendVersionAndEncoding(buffer, a, quotedPrintable);
    AppendHeaderLine(buffer, "Content-Type: %.*s\r\n", PrintLength(a.textContentType),
                     a.textContentType);
    AppendHeaderLine(buffer, "X-Mailer: %s\r\n", MAILER_NAME);
    AppendBytes(buffer, CRLF, 2);
    AppendText(buffer, text, textLength, quotedPrintable);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

// This top-level header always uses a.transferEncoding, whatever the parts contain. The boundary
// is quoted in the Content-Type line.
bool AppendMultipartHeader(OutputBuffer* buffer, const MailAttachments& a)
{
    AppendVersionAndEncoding(buffer, a);
    AppendHeaderLine(buffer, "Content-Type: multipart/mixed; boundary=\"%.*s\"\r\n",
                     PrintLength(a.boundary), a.boundary);
    AppendHeaderLine(buffer, "X-Mailer: %s\r\n", MAILER_NAME);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

// The part opens with the "--" delimiter line and its own header. After the body, two CR LFs
// separate it from the next delimiter.
bool AppendTextPart(OutputBuffer* buffer, const MailAttachments& a, const char* text,
                    size_t textLength)
{
    bool quotedPrintable = NeedsQuotedPrintable(text, textLength);
    AppendHeaderLine(buffer, "--%.*s\r\n", PrintLength(a.boundary), a.boundary);
    AppendHeaderLine(buffer, "Content-Type: %.*s\r\n", PrintLength(a.textContentType),
                     a.textContentType);
    if (quotedPrintable)
        AppendHeaderLine(buffer, "Content-Transfer-Encoding: quoted-printable\r\n");
    else
        AppendHeaderLine(buffer, "Content-Transfer-Encoding: %.*s\r\n",
                         PrintLength(a.transferEncoding), a.transferEncoding);
    AppendBytes(buffer, CRLF, 2);
    AppendText(buffer, text, textLength, quotedPrintable);
    AppendBytes(buffer, "\r\n\r\n", 4);
    return !buffer->overflow;
}

// Only the first attachment's type and name are read. A name with 8-bit bytes uses utf8Name when
// given, else its bytes taken as Latin-1. InternationalNameHeaders ends each of its fields with CR
// LF.
bool AppendAttachmentHeader(OutputBuffer* buffer, const MailAttachments& a, const char* utf8Name)
{
    int typeLength = PrintLength(a.attachmentTypes[0]);
    int nameLength = PrintLength(a.attachmentNames[0]);
    AppendHeaderLine(buffer, "--%.*s\r\n", PrintLength(a.boundary), a.boundary);
    if (NameNeedsEncoding(a.attachmentNames[0], size_t(nameLength))) {
        std::string utf8 = utf8Name ? std::string(utf8Name) : Latin1ToUtf8(a.attachmentNames[0], size_t(nameLength));
        std::string headers = InternationalNameHeaders(a.attachmentTypes[0], size_t(typeLength), utf8);
        AppendBytes(buffer, headers.data(), headers.size());
        AppendHeaderLine(buffer, "Content-Transfer-Encoding: base64\r\n");
        AppendBytes(buffer, CRLF, 2);
        return !buffer->overflow;
    }
    AppendHeaderLine(buffer, "Content-Type: %.*s; name=\"%.*s\"\r\n", typeLength,
                     a.attachmentTypes[0], nameLength, a.attachmentNames[0]);
    AppendHeaderLine(buffer, "Content-Disposition: attachment;\r\n filename=\"%.*s\"\r\n",
                     nameLength, a.attachmentNames[0]);
    AppendHeaderLine(buffer, "Content-Transfer-Encoding: base64\r\n");
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

bool AppendClosing(OutputBuffer* buffer, const MailAttachments& a)
{
    AppendBytes(buffer, "\r\n\r\n", 4);
    // The closing delimiter "--boundary--" ends the multipart body.
    AppendHeaderLine(buffer, "--%.*s--\r\n", PrintLength(a.boundary), a.boundary);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

int FormatMessageFileName(char* output, size_t outputSize, const char* folder, int part,
                          uint32_t runId)
{
    if (!output || outputSize == 0) return -1;
    // Example: folder "C:\tmp", part 2, runId 0x1F4 gives "C:\tmp\TmpAttFiles_2_000001f4". A null
    // folder returns -1 with an empty output.
    int n = folder ? snprintf(output, outputSize, "%s\\TmpAttFiles_%d_%08x", folder, part,
                              static_cast<unsigned>(runId))
                   : -1;
    if (n < 0 || static_cast<size_t>(n) >= outputSize) {
        output[0] = 0;  // a cut name could point at somebody else's file
        return -1;
    }
    return n;
}

void InitBase64Lines(Base64LineState* state)
{
    // Must run before the first EncodeBase64Lines call of each encoded attachment.
    state->column = 0;
    state->pendingCount = 0;
    state->pending[0] = state->pending[1] = 0;
}

namespace {

// Writes whole groups (count a multiple of 3). The column always stands on a
// group boundary because 76 is a multiple of 4, so breaks fall between
// groups and each run up to the next break is one Base64Encode call.
size_t EncodeGroups(Base64LineState* state, const unsigned char* input, size_t count, char* output)
{
    size_t written = 0;
    while (count > 0) {
        // The column is a multiple of 4 and below 76 here, so at least one group fits. Example: at
        // column 72, one group (4 characters) fits before the break. output must have room for the
        // characters plus the CR LFs.
        size_t groupsLeftInLine = static_cast<size_t>(BASE64_LINE_LENGTH - state->column) / 4;
        size_t groups = count / 3;
        if (groups > groupsLeftInLine) groups = groupsLeftInLine;
        int chars = Base64Encode(input, static_cast<int32_t>(groups * 3), output + written);
        written += static_cast<size_t>(chars);
        state->column += chars;
        input += groups * 3;
        count -= groups * 3;
        if (state->column >= BASE64_LINE_LENGTH) {
            output[written++] = '\r';
            output[written++] = '\n';
            state->column = 0;
        }
    }
    return written;
}

}  // namespace

size_t EncodeBase64Lines(Base64LineState* state, const unsigned char* input, size_t n, char* output)
{
    size_t written = 0;
    // Bytes left over from the last call are completed first from the new input. Example: 2
    // pending bytes plus 1 new byte make one group. If the input runs out first, nothing is
    // written and the bytes stay pending.
    if (state->pendingCount > 0) {
        unsigned char group[3];
        int have = state->pendingCount;
        memcpy(group, state->pending, static_cast<size_t>(have));
        while (have < 3 && n > 0) {
            group[have++] = *input++;
            --n;
        }
        if (have < 3) {
            memcpy(state->pending, group, static_cast<size_t>(have));
            state->pendingCount = have;
            return 0;
        }
        state->pendingCount = 0;
        written += EncodeGroups(state, group, 3, output);
    }
    // Only whole 3-byte groups are encoded now; the 0 to 2 remaining bytes wait for the next call
    // or for FinishBase64Lines.
    size_t whole = n / 3 * 3;
    written += EncodeGroups(state, input, whole, output + written);
    state->pendingCount = static_cast<int>(n - whole);
    if (state->pendingCount > 0) memcpy(state->pending, input + whole, n - whole);
    return written;
}

uint64_t Base64LinesLength(uint64_t n)
{
    // Predicts what EncodeBase64Lines and FinishBase64Lines write together. Example: 57 bytes give
    // 76 characters plus one CR LF, 78 in all. 58 bytes give 80 characters plus one CR LF, 82. A
    // full last line also counts its CR LF.
    uint64_t characters = (n / 3 + (n % 3 ? 1 : 0)) * 4;
    return characters + 2 * (characters / BASE64_LINE_LENGTH);
}

size_t FinishBase64Lines(Base64LineState* state, char* output)
{
    if (state->pendingCount == 0) return 0;
    // The 1 or 2 leftover bytes go to Base64Encode as a last group. Before this the column was a
    // multiple of 4 below 76, so the group can at most reach 76 and force one final break.
    size_t written = static_cast<size_t>(Base64Encode(state->pending, state->pendingCount, output));
    state->pendingCount = 0;
    state->column += static_cast<int>(written);
    if (state->column >= BASE64_LINE_LENGTH) {
        output[written++] = '\r';
        output[written++] = '\n';
        state->column = 0;
    }
    return written;
}
