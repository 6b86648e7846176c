// The MIME message file: header groups from mime.cpp, the attachment
// encoded straight into it with fixed buffers, so memory does not grow with
// the scan and there is one system call per buffer, not per line.
#include "compose/compose_win32.h"

#include <cstring>
#include <string>
#include "compose/mime.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"

namespace {

// Attachment bytes per read: whole 76-character lines (57 bytes each),
// about 1 MB of base64 per write.
const DWORD READ_CHUNK = 57 * 13 * 1024;
// Header groups and the text (at most 6999 bytes, three times that when it
// goes quoted-printable) fit here with room to spare.
// The header groups, an encoded international name (up to about 5 KB) and
// the text at its longest.
const size_t HEAD_SIZE = 12 * 1024 + QuotedPrintableBound(sizeof(MailJob::bodyText));
const size_t NAME_SIZE = PATH_SIZE + 64;

// Fixed working buffers. The mailer composes once per delivery on its only
// thread; static storage keeps them off the stack and out of the heap.
unsigned char g_readBuffer[READ_CHUNK];
char g_encodeBuffer[Base64LinesBound(READ_CHUNK)];
char g_headBuffer[HEAD_SIZE];

// Exclusive, delete-on-close, read and write; an existing file is opened.
HANDLE CreateTemporaryFile(const char* name)
{
    return CreateProtectedFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

bool Rewind(HANDLE file)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0;
}

// Cuts a reused file at the current position so no stale bytes stay behind.
bool EndHere(HANDLE file) { return SetEndOfFile(file) != 0; }

bool FileSize(HANDLE file, unsigned long long* size)
{
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value) || value.QuadPart < 0) return false;
    *size = static_cast<unsigned long long>(value.QuadPart);
    return true;
}

}  // namespace

bool WriteEncodedAttachment(HANDLE output, const MailAttachments& attachments)
{
    HANDLE input = static_cast<HANDLE>(attachments.attachmentFiles[0]);
    if (!IsHandleOpen(input)) return true;
    unsigned long long size = 0;
    if (!FileSize(input, &size) || size == 0) return true;
    // The handle is meant to stand at the start; make sure of it, so that a
    // handle that was read before still yields the whole scan.
    if (!Rewind(input)) return true;

    Base64LineState state;
    InitBase64Lines(&state);
    unsigned long long done = 0;
    while (done < size) {
        unsigned long long left = size - done;
        DWORD want = left < READ_CHUNK ? static_cast<DWORD>(left) : READ_CHUNK;
        DWORD got = ReadChunk(input, g_readBuffer, want);
        if (got == 0) break;
        size_t n = EncodeBase64Lines(&state, g_readBuffer, got, g_encodeBuffer);
        if (!WriteAll(output, g_encodeBuffer, n)) return false;
        done += got;
    }
    size_t n = FinishBase64Lines(&state, g_encodeBuffer);
    return WriteAll(output, g_encodeBuffer, n);
}

void EncodeAttachmentFile(HANDLE output, const MailAttachments& attachments)
{
    WriteEncodedAttachment(output, attachments);
}

// The scan's name from the system's code page (Shift_JIS on a Japanese
// system) to UTF-8; false when the system cannot convert it.
static bool AnsiToUtf8(const char* name, std::string* utf8)
{
    WCHAR wide[PATH_SIZE];
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, PATH_SIZE);
    if (length <= 0) return false;
    char bytes[PATH_SIZE * 3];
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes, sizeof bytes, nullptr, nullptr);
    if (n <= 0) return false;
    utf8->assign(bytes);
    return true;
}

void ComposeMessage(MailJob& job, const MailAttachments& attachments, const char* folder,
                    uint32_t runId)
{
    job.partCount = 0;
    job.partFiles[0] = nullptr;
    char name[NAME_SIZE];
    bool withAttachment = attachments.attachmentCount > 0;
    size_t textLength = FieldLength(job.bodyText, sizeof job.bodyText);

    // The attachment part is there when the scan has bytes; they are
    // encoded straight into the message file, with no copy in between.
    unsigned long long scanSize = 0;
    if (withAttachment) {
        HANDLE scan = static_cast<HANDLE>(attachments.attachmentFiles[0]);
        if (IsHandleOpen(scan) && !FileSize(scan, &scanSize)) scanSize = 0;
    }

    if (FormatMessageFileName(name, sizeof name, folder, 0, runId) < 0) return;
    HandleHolder message(CreateTemporaryFile(name));
    if (!message.IsOpen()) return;
    if (!Rewind(message)) return;

    // A failed write means a mail with a cut text or scan; closing the file
    // instead makes the send loop report the failure rather than send it.
    OutputBuffer head;
    InitOutputBuffer(&head, g_headBuffer, sizeof g_headBuffer);
    if (!withAttachment) {
        AppendTextOnlyMessage(&head, attachments, job.bodyText, textLength);
        if (head.overflow || !WriteAll(message, head.data, head.length)) return;
    } else {
        AppendMultipartHeader(&head, attachments);
        AppendTextPart(&head, attachments, job.bodyText, textLength);
        if (scanSize > 0) {
            std::string utf8Name;
            bool converted = AnsiToUtf8(attachments.attachmentNames[0], &utf8Name);
            AppendAttachmentHeader(&head, attachments, converted ? utf8Name.c_str() : nullptr);
        }
        if (head.overflow || !WriteAll(message, head.data, head.length)) return;
        if (scanSize > 0 && !WriteEncodedAttachment(message, attachments)) return;
        InitOutputBuffer(&head, g_headBuffer, sizeof g_headBuffer);
        AppendClosing(&head, attachments);
        if (head.overflow || !WriteAll(message, head.data, head.length)) return;
    }
    if (!EndHere(message) || !Rewind(message)) return;
    job.partFiles[0] = message.Release();
}
