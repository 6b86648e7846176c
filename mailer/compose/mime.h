// Byte-level pieces of the MIME message file: the header groups, formatted
// into bounded buffers, the temporary file names, and a streaming base64
// encoder that breaks the text into 76-character lines across chunks.
#pragma once
#include <cstddef>
#include <cstdint>
#include "control/mail_job.h"

// A header line is formatted into a buffer of this size before it is kept.
const size_t MIME_LINE_SIZE = 512;
const int BASE64_LINE_LENGTH = 76;
extern const char MAILER_NAME[];    // value of the X-Mailer field

// Fixed-capacity byte buffer that pieces are appended to. A piece that does
// not fit is refused whole and sets overflow; nothing is written past
// capacity and no terminator is kept.
struct OutputBuffer {
    char* data;
    size_t capacity;
    size_t length;
    bool overflow;
};

void InitOutputBuffer(OutputBuffer* buffer, char* data, size_t capacity);
// False (and overflow set) when the bytes do not fit.
bool AppendBytes(OutputBuffer* buffer, const char* bytes, size_t n);
// printf-style; the line is formatted into MIME_LINE_SIZE bytes first. False
// when it does not fit there or in the buffer.
bool AppendHeaderLine(OutputBuffer* buffer, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Quoted-printable (RFC 2045 section 6.7) of a text that is laid out for
// SMTP: CR LF line ends, and every line that starts with "." already has its
// dot doubled. Hard line breaks stay, longer lines get soft breaks so that
// no encoded line is over 76 characters (a doubled dot aside); "=", 8-bit
// and control bytes and a blank before a line end become "=XX"; a "." that
// would open a continuation line becomes "=2E", so the dot doubling stays
// right. The doubled dot of a line is sent as it is, and the server takes it
// back. False (and overflow set) when the buffer is too small.
bool AppendQuotedPrintable(OutputBuffer* buffer, const char* text, size_t textLength);
// Longest quoted-printable text of n bytes.
constexpr size_t QuotedPrintableBound(size_t n) { return 3 * n + 3 * (3 * n / 73 + 1); }
// A text with 8-bit bytes goes quoted-printable; a 7-bit text as it is.
bool NeedsQuotedPrintable(const char* text, size_t textLength);

// The header groups. Values are read up to their field width, so a field
// without a NUL cannot make a line run on. Each returns false when the
// buffer overflowed.
//
// A text with 8-bit bytes (NeedsQuotedPrintable) is written quoted-printable
// and its transfer encoding line says so; the top level of a multipart
// message keeps the given encoding, which holds for the whole 7-bit entity.
//
// Whole text-only message: version, transfer encoding, content type, mailer,
// empty line, the text, CR LF.
bool AppendTextOnlyMessage(OutputBuffer* buffer, const MailAttachments& attachments,
                           const char* text, size_t textLength);
// Top level of a multipart message: version, transfer encoding, multipart
// type with the boundary, mailer, empty line.
bool AppendMultipartHeader(OutputBuffer* buffer, const MailAttachments& attachments);
// Text part: delimiter, content type, transfer encoding, empty line, the
// text, CR LF, CR LF.
bool AppendTextPart(OutputBuffer* buffer, const MailAttachments& attachments, const char* text,
                    size_t textLength);
// Attachment part header of slot 0: delimiter, type with name, disposition
// folded onto two lines with filename, base64 encoding, empty line. A name
// with 8-bit bytes goes in its encoded forms (InternationalNameHeaders) made
// from utf8Name, the name converted from the system's code page; without it
// the bytes are taken as Latin-1. A pure-ASCII name goes exactly as held.
bool AppendAttachmentHeader(OutputBuffer* buffer, const MailAttachments& attachments,
                            const char* utf8Name = nullptr);
// What follows the last part: CR LF, CR LF, closing delimiter, CR LF.
bool AppendClosing(OutputBuffer* buffer, const MailAttachments& attachments);

// "folder\TmpAttFiles_<part>_<runId as 8 hex digits>". The run id keeps
// concurrent deliveries in one installation apart. Returns the length, or
// -1 (and an empty output) when the name does not fit outputSize.
int FormatMessageFileName(char* output, size_t outputSize, const char* folder, int part,
                          uint32_t runId);

// Streaming base64 with line breaks: CR LF goes out as soon as a line holds
// 76 characters, so a text whose length is a multiple of 76 ends with CR LF
// and a shorter last line has none. Up to two input bytes are carried to
// the next chunk, so the text does not depend on how the input was cut.
struct Base64LineState {
    int column;
    int pendingCount;
    unsigned char pending[2];
};

void InitBase64Lines(Base64LineState* state);
// Largest output EncodeBase64Lines can produce for n input bytes (two bytes
// carried from the previous chunk included).
constexpr size_t Base64LinesBound(size_t n)
{
    return ((n + 2) / 3 * 4 + 4) + 2 * (((n + 2) / 3 * 4 + 4) / BASE64_LINE_LENGTH + 1);
}
// Encodes n more bytes into output (at least Base64LinesBound(n) bytes).
// Returns the number of characters written.
size_t EncodeBase64Lines(Base64LineState* state, const unsigned char* input, size_t n, char* output);
// Encodes the carried bytes with pads; output holds at least 6 bytes.
size_t FinishBase64Lines(Base64LineState* state, char* output);
// Length of the whole text EncodeBase64Lines and FinishBase64Lines make of
// n bytes: the base64 characters and a CR LF after every full line.
uint64_t Base64LinesLength(uint64_t n);
