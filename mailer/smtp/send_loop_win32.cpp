// The send loop. The message file is streamed in large blocks with one send
// each; the recipient lists are read in small windows. Memory use does not
// depend on the size of either.
#include "smtp/send_loop_win32.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "compose/header_lines.h"
#include "compose/mail_date_win32.h"
#include "smtp/auth_win32.h"
#include "smtp/smtp_session_win32.h"

namespace {

const DWORD MESSAGE_BLOCK_SIZE = 256 * 1024;
const DWORD LIST_WINDOW_SIZE = 512;
// Longest entry a command can carry: "RCPT TO:<" entry ">\r\n" in 2048 bytes.
const size_t LIST_ENTRY_SIZE = SMTP_COMMAND_SIZE - 12;

bool IsOpen(FileHandle file) { return file != 0 && file != INVALID_HANDLE_VALUE; }

// Closes the dialogue's socket on every way out of SendMail.
struct SocketHolder {
    SocketHandle socket = INVALID_SOCKET;
    ~SocketHolder()
    {
        if (socket != INVALID_SOCKET) SocketClose(&socket);
    }
};

// Reads comma-terminated entries of a recipient list from its start.
struct ListReader {
    HANDLE file;
    char window[LIST_WINDOW_SIZE];
    DWORD length;
    DWORD position;
    bool ended;
};

void ListReaderStart(ListReader* reader, FileHandle file)
{
    reader->file = file;
    reader->length = reader->position = 0;
    reader->ended = !IsOpen(file) || SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER;
}

// Returns 1 with the next entry in entry; *tooLong tells that the entry had
// more than entrySize - 1 characters and only its start is kept. Returns 0
// when no further comma-terminated entry exists (a last entry without its
// comma is ignored).
int NextListEntry(ListReader* reader, char* entry, size_t entrySize, bool* tooLong)
{
    size_t n = 0;
    *tooLong = false;
    entry[0] = 0;
    for (;;) {
        if (reader->position == reader->length) {
            if (reader->ended) return 0;
            DWORD got = 0;
            if (!ReadFile(reader->file, reader->window, LIST_WINDOW_SIZE, &got, nullptr) || got == 0) {
                reader->ended = true;
                return 0;
            }
            reader->length = got;
            reader->position = 0;
        }
        char c = reader->window[reader->position++];
        if (c == ',') {
            entry[n] = 0;
            return 1;
        }
        if (n + 1 < entrySize)
            entry[n++] = c;
        else
            *tooLong = true;
    }
}

void CopyCut(char* destination, size_t size, const char* text)
{
    if (!destination || size == 0) return;
    size_t n = 0;
    for (; n + 1 < size && text[n]; ++n) destination[n] = text[n];
    destination[n] = 0;
}

// Formats and sends one header line; false when it could not be sent.
bool SendHeaderLine(SocketHandle socket, const char* format, const char* first, const char* second = nullptr)
{
    char line[SMTP_COMMAND_SIZE];
    if (FormatCommandLine(line, sizeof(line), format, first, second) < 0) return false;
    return SmtpSendLine(socket, line) == 0;
}

// WriteToLines that tells whether every line went out, so that a dead
// connection ends the data phase at once instead of after one wait per line.
bool SendToLines(SocketHandle socket, const MailJob& job)
{
    if (!IsOpen(job.destAddrFile) || !IsOpen(job.destNameFile)) return true;
    ListReader addresses, names;
    ListReaderStart(&addresses, job.destAddrFile);
    ListReaderStart(&names, job.destNameFile);
    char address[LIST_ENTRY_SIZE];
    char name[LIST_ENTRY_SIZE];
    bool addressTooLong = false, nameTooLong = false;
    while (NextListEntry(&addresses, address, sizeof(address), &addressTooLong)) {
        if (!NextListEntry(&names, name, sizeof(name), &nameTooLong)) name[0] = 0;
        // An address that no command could carry has no recipient line; a
        // name that does not fit is left out rather than cut.
        if (addressTooLong) continue;
        char line[HEADER_BLOCK_SIZE];
        bool withName = name[0] && !nameTooLong &&
                        FormatAddressHeader(line, sizeof(line), "To", name, "", address,
                                            job.headerCharset) >= 0;
        if (!withName && FormatAddressHeader(line, sizeof(line), "To", "", "", address, 0) < 0) continue;
        if (SmtpSendLine(socket, line) != 0) return false;
    }
    return true;
}

// Streams the message file from its start. False when a send failed.
bool SendMessageFile(SocketHandle socket, HANDLE file)
{
    DWORD sizeHigh = 0;
    SetLastError(NO_ERROR);
    DWORD sizeLow = GetFileSize(file, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return true;
    unsigned long long size = (unsigned long long)sizeHigh << 32 | sizeLow;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return true;

    std::unique_ptr<char[]> block(new char[MESSAGE_BLOCK_SIZE]);
    unsigned long long done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(file, block.get(), MESSAGE_BLOCK_SIZE, &got, nullptr) || got == 0) break;
        done += got;
        if (SmtpSendRaw(socket, block.get(), int(got)) != 0) return false;
    }
    return true;
}

// Sends a header line made by the header-line formatter (7-bit, folded).
bool SendFormattedHeader(SocketHandle socket, const char* line, int length)
{
    return length >= 0 && SmtpSendLine(socket, line) == 0;
}

// QUIT after a refusal; its own outcome does not change the result.
void QuitAfterFailure(SocketHandle* socket) { SmtpQuit(socket); }

// SendRecipients on the caller's socket variable, so that the QUIT it sends
// on failure closes the socket the caller holds.
int SendRecipientsOn(SocketHandle* socket, const MailJob& job, char* refusedAddress, size_t refusedAddressSize)
{
    if (job.destAddrFile == 0) return 0;
    DWORD sizeHigh = 0;
    DWORD sizeLow = INVALID_FILE_SIZE;
    bool sizeKnown = false;
    if (IsOpen(job.destAddrFile)) {
        SetLastError(NO_ERROR);
        sizeLow = GetFileSize(job.destAddrFile, &sizeHigh);
        sizeKnown = sizeLow != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
    }
    if (!sizeKnown || (sizeLow == 0 && sizeHigh == 0)) {
        QuitAfterFailure(socket);
        return RESULT_RECIPIENT_REFUSED;
    }

    ListReader reader;
    ListReaderStart(&reader, job.destAddrFile);
    char entry[LIST_ENTRY_SIZE];
    bool tooLong = false;
    while (NextListEntry(&reader, entry, sizeof(entry), &tooLong)) {
        // An address longer than any command can carry is not cut into a
        // different address: it is reported as a refused recipient.
        int result = tooLong ? 0 : SmtpRcptTo(*socket, entry);
        if (tooLong || result != 0) {
            QuitAfterFailure(socket);
            CopyCut(refusedAddress, refusedAddressSize, entry);
            return tooLong ? RESULT_RECIPIENT_REFUSED : MapReplyCode(result);
        }
    }
    return 0;
}

}  // namespace

int SendRecipients(SocketHandle* socket, const MailJob& job, char* refusedAddress, size_t refusedAddressSize)
{
    return SendRecipientsOn(socket, job, refusedAddress, refusedAddressSize);
}

void WriteToLines(SocketHandle socket, const MailJob& job) { SendToLines(socket, job); }

int SendMail(MailJob job, char* refusedAddress, size_t refusedAddressSize)
{
    HANDLE message = job.partFiles[0];
    if (!IsOpen(message)) return RESULT_OTHER_FAILURE;

    SocketHolder connection;
    if (SmtpConnect(&connection.socket, job.smtpServer) != 0) return RESULT_CONNECT_FAILED;
    SocketHandle socket = connection.socket;

    // Refused EHLO and HELO do not stop the dialogue.
    SmtpHello(socket, job.hostName, &job.esmtpAccepted);

    if (job.esmtpAccepted == 1 && job.authMode != 0 && authMechanismCount > 0) {
        if (SmtpAuthenticate(socket, job.authUser, job.authPassword, job.authMode) != 0) {
            QuitAfterFailure(&connection.socket);
            return RESULT_AUTH_FAILED;
        }
    }

    int result = SmtpReset(socket);
    if (result == 0) result = SmtpMailFrom(socket, job.fromAddress);
    if (result != 0) {
        QuitAfterFailure(&connection.socket);
        return MapReplyCode(result);
    }

    result = SendRecipientsOn(&connection.socket, job, refusedAddress, refusedAddressSize);
    if (result != 0) return result;

    result = SmtpData(socket);
    if (result != 0) {
        QuitAfterFailure(&connection.socket);
        return MapReplyCode(result);
    }

    // From here on the server takes every line as message content, so a
    // failed send cannot be followed by a meaningful QUIT: the dialogue ends
    // at once with the transport failure instead of one wait per line.
    bool sent = true;
    FillMailDate(job.dateText, sizeof(job.dateText));
    sent = sent && SendHeaderLine(socket, "Date: %s\r\n", job.dateText);
    char header[HEADER_BLOCK_SIZE];
    sent = sent && SendFormattedHeader(socket, header,
                                       FormatAddressHeader(header, sizeof(header), "From", job.fromName,
                                                           " ", job.fromAddress, job.headerCharset));
    sent = sent && SendToLines(socket, job);
    sent = sent && SendFormattedHeader(socket, header,
                                       FormatSubjectHeader(header, sizeof(header), job.subject,
                                                           job.headerCharset));
    FillMessageId(job.messageId, sizeof(job.messageId), job.fromAddress, job.messageIdCounter, job.messageIdTag);
    ++job.messageIdCounter;
    sent = sent && SendHeaderLine(socket, "Message-Id: <%s>\r\n", job.messageId);
    sent = sent && SendMessageFile(socket, message);
    if (!sent) return MapReplyCode(TransportFailure);

    result = SmtpEndData(socket);
    if (result != 0) {
        QuitAfterFailure(&connection.socket);
        return MapReplyCode(result);
    }
    result = SmtpQuit(&connection.socket);
    if (result != 0) return MapReplyCode(result);

    CloseHandle(message);
    Sleep(1000);
    return RESULT_OK;
}
