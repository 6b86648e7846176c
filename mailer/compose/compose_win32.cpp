// The MIME message file: header groups from mime.cpp and the text; the scan
// is encoded with fixed buffers while it is sent, so memory does not grow
// with the scan, the scan is read once, and there is one system call per
// buffer, not per line.
#include "compose/compose_win32.h"

#include <cstring>
#include <string>
#include "compose/mime.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "common/win32/lead_bytes_win32.h"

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

// Exclusive, delete-on-close, read and write, always a new file: the name
// (TmpAttFiles_0_<run id>_<random>) is taken new with CREATE_NEW in the
// checked folder, never through anything placed at it.
HANDLE CreateTemporaryFile(const CheckedFolder& folder, const char* runName)
{
    const char* name = EntryNameIn(runName, folder.path, AnsiLeadBytes());
    if (!name) return INVALID_HANDLE_VALUE;
    std::string prefix = std::string(name) + "_";
    char path[PATH_SIZE];
    return CreateUniqueCheckedFile(folder, prefix.c_str(), 8, "", GENERIC_READ | GENERIC_WRITE,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, path, sizeof path, nullptr);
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

bool EncodeAttachment(FileHandle scan, MessageSink sink, void* context)
{
    HANDLE input = static_cast<HANDLE>(scan);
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
        if (!sink(context, g_encodeBuffer, n)) return false;
        done += got;
    }
    size_t n = FinishBase64Lines(&state, g_encodeBuffer);
    return n == 0 || sink(context, g_encodeBuffer, n);
}

namespace {

// Passes bytes [from, to) of the message file to the sink, in blocks of the
// encode buffer (the scan is not being encoded meanwhile). A read that
// returns nothing ends the part early, as a short file would.
bool EmitFileRange(HANDLE file, unsigned long long from, unsigned long long to, MessageSink sink,
                   void* context)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(from);
    if (from >= to || !SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return true;
    unsigned long long done = from;
    while (done < to) {
        unsigned long long left = to - done;
        DWORD want = left < sizeof g_encodeBuffer ? static_cast<DWORD>(left) : DWORD(sizeof g_encodeBuffer);
        DWORD got = ReadChunk(file, g_encodeBuffer, want);
        if (got == 0) break;
        if (!sink(context, g_encodeBuffer, got)) return false;
        done += got;
    }
    return true;
}

}  // namespace

bool EmitMessage(const MailJob& job, MessageSink sink, void* context)
{
    HANDLE file = static_cast<HANDLE>(job.partFiles[0]);
    if (!IsHandleOpen(file)) return true;
    unsigned long long size = 0;
    if (!FileSize(file, &size)) return true;
    if (!IsHandleOpen(job.attachmentSource)) return EmitFileRange(file, 0, size, sink, context);
    unsigned long long split = job.attachmentOffset < size ? job.attachmentOffset : size;
    return EmitFileRange(file, 0, split, sink, context) &&
           EncodeAttachment(job.attachmentSource, sink, context) &&
           EmitFileRange(file, split, size, sink, context);
}

bool MessageSize(const MailJob& job, uint64_t* size)
{
    *size = 0;
    HANDLE file = static_cast<HANDLE>(job.partFiles[0]);
    unsigned long long fileSize = 0;
    if (!IsHandleOpen(file)) return true;
    if (!FileSize(file, &fileSize)) return false;
    *size = fileSize;
    HANDLE scan = static_cast<HANDLE>(job.attachmentSource);
    if (!IsHandleOpen(scan)) return true;
    unsigned long long scanSize = 0;
    if (!FileSize(scan, &scanSize)) return false;
    *size += Base64LinesLength(scanSize);
    return true;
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
    CheckedFolder checked;
    if (!folder || !folder[0] || !ResolveCheckedFolder(folder, "", &checked)) memset(&checked, 0, sizeof checked);
    ComposeMessage(job, attachments, checked, runId);
}

void ComposeMessage(MailJob& job, const MailAttachments& attachments, const CheckedFolder& folder,
                    uint32_t runId)
{
    job.partCount = 0;
    job.partFiles[0] = nullptr;
    job.attachmentSource = nullptr;
    job.attachmentOffset = 0;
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

    uint64_t attachmentOffset = 0;
    if (!folder.path[0] || FormatMessageFileName(name, sizeof name, folder.path, 0, runId) < 0) return;
    HandleHolder message(CreateTemporaryFile(folder, name));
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
        // The scan's lines belong here; the send loop encodes them from the
        // scan as it sends, so that encoding overlaps the transfer and the
        // scan is not written out a second time.
        if (scanSize > 0) attachmentOffset = head.length;
        InitOutputBuffer(&head, g_headBuffer, sizeof g_headBuffer);
        AppendClosing(&head, attachments);
        if (head.overflow || !WriteAll(message, head.data, head.length)) return;
    }
    if (!EndHere(message) || !Rewind(message)) return;
    job.partFiles[0] = message.Release();
    if (attachmentOffset > 0) {
        job.attachmentSource = attachments.attachmentFiles[0];
        job.attachmentOffset = attachmentOffset;
    }
}
