// Byte-level pieces of the MIME message file.
#include "compose/mime.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "compose/encodings.h"

const char MAILER_NAME[] = "Tarnwick Version 2.0.0";

namespace {

const char CRLF[] = "\r\n";

// "%.*s" wants an int.
template <size_t N>
int PrintLength(const char (&field)[N])
{
    return static_cast<int>(::FieldLength(field, N));
}

}  // namespace


void InitOutputBuffer(OutputBuffer* buffer, char* data, size_t capacity)
{
    buffer->data = data;
    buffer->capacity = capacity;
    buffer->length = 0;
    buffer->overflow = false;
}

bool AppendBytes(OutputBuffer* buffer, const char* bytes, size_t n)
{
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

// The two lines that open every message file.
static void AppendVersionAndEncoding(OutputBuffer* buffer, const MailAttachments& a)
{
    AppendHeaderLine(buffer, "MIME-Version: %.*s\r\n", PrintLength(a.mimeVersion), a.mimeVersion);
    AppendHeaderLine(buffer, "Content-Transfer-Encoding: %.*s\r\n", PrintLength(a.transferEncoding),
                     a.transferEncoding);
}

bool AppendTextOnlyMessage(OutputBuffer* buffer, const MailAttachments& a, const char* text,
                           size_t textLength)
{
    AppendVersionAndEncoding(buffer, a);
    AppendHeaderLine(buffer, "Content-Type: %.*s\r\n", PrintLength(a.textContentType),
                     a.textContentType);
    AppendHeaderLine(buffer, "X-Mailer: %s\r\n", MAILER_NAME);
    AppendBytes(buffer, CRLF, 2);
    AppendBytes(buffer, text, textLength);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

bool AppendMultipartHeader(OutputBuffer* buffer, const MailAttachments& a)
{
    AppendVersionAndEncoding(buffer, a);
    AppendHeaderLine(buffer, "Content-Type: multipart/mixed; boundary=\"%.*s\"\r\n",
                     PrintLength(a.boundary), a.boundary);
    AppendHeaderLine(buffer, "X-Mailer: %s\r\n", MAILER_NAME);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

bool AppendTextPart(OutputBuffer* buffer, const MailAttachments& a, const char* text,
                    size_t textLength)
{
    AppendHeaderLine(buffer, "--%.*s\r\n", PrintLength(a.boundary), a.boundary);
    AppendHeaderLine(buffer, "Content-Type: %.*s\r\n", PrintLength(a.textContentType),
                     a.textContentType);
    AppendHeaderLine(buffer, "Content-Transfer-Encoding: %.*s\r\n", PrintLength(a.transferEncoding),
                     a.transferEncoding);
    AppendBytes(buffer, CRLF, 2);
    AppendBytes(buffer, text, textLength);
    AppendBytes(buffer, "\r\n\r\n", 4);
    return !buffer->overflow;
}

bool AppendAttachmentHeader(OutputBuffer* buffer, const MailAttachments& a)
{
    int typeLength = PrintLength(a.attachmentTypes[0]);
    int nameLength = PrintLength(a.attachmentNames[0]);
    AppendHeaderLine(buffer, "--%.*s\r\n", PrintLength(a.boundary), a.boundary);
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
    AppendHeaderLine(buffer, "--%.*s--\r\n", PrintLength(a.boundary), a.boundary);
    AppendBytes(buffer, CRLF, 2);
    return !buffer->overflow;
}

int FormatMessageFileName(char* output, size_t outputSize, const char* folder, int part,
                          uint32_t runId)
{
    if (!output || outputSize == 0) return -1;
    int n = folder ? snprintf(output, outputSize, "%s\\TmpAttFiles_%d_%08x", folder, part,
                              static_cast<unsigned>(runId))
                   : -1;
    if (n < 0 || static_cast<size_t>(n) >= outputSize) {
        output[0] = 0;  // a cut name could point at somebody else's file
        return -1;
    }
    return n;
}

int FormatEncodedFileName(char* output, size_t outputSize, const char* folder, uint32_t runId)
{
    if (!output || outputSize == 0) return -1;
    int n = folder ? snprintf(output, outputSize, "%s\\encoded_attatch_file_%08x", folder,
                              static_cast<unsigned>(runId))
                   : -1;
    if (n < 0 || static_cast<size_t>(n) >= outputSize) {
        output[0] = 0;
        return -1;
    }
    return n;
}

void InitBase64Lines(Base64LineState* state)
{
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
    size_t whole = n / 3 * 3;
    written += EncodeGroups(state, input, whole, output + written);
    state->pendingCount = static_cast<int>(n - whole);
    if (state->pendingCount > 0) memcpy(state->pending, input + whole, n - whole);
    return written;
}

size_t FinishBase64Lines(Base64LineState* state, char* output)
{
    if (state->pendingCount == 0) return 0;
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
