// The send loop. The message is streamed in large blocks with one send
// each, the scan encoded on the way; the recipient lists are read in small
// windows. Memory use does not depend on the size of either.
#include "smtp/send_loop_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/text.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "compose/compose_win32.h"
#include "compose/header_lines.h"
#include "compose/mail_date_win32.h"
#include "smtp/auth_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"
#include "report/delivery_log.h"
#include "report/delivery_log_win32.h"

namespace {

// Longest entry a command can carry: "RCPT TO:<" entry ">\r\n" in 2048 bytes.
const size_t LIST_ENTRY_SIZE = SMTP_COMMAND_SIZE - 12;

// Closes the dialogue's connection on every way out of SendMail.
struct TransportHolder {
    Transport transport;
    ~TransportHolder()
    {
        if (TransportIsOpen(transport)) TransportClose(&transport);
    }
};

// Formats and sends one header line; false when it could not be sent.
bool SendHeaderLine(Transport* transport, const char* format, const char* first, const char* second = nullptr)
{
    char line[SMTP_COMMAND_SIZE];
    if (FormatCommandLine(line, sizeof(line), format, first, second) < 0) return false;
    return SmtpSendLine(transport, line) == 0;
}

// WriteToLines that tells whether every line went out, so that a dead
// connection ends the data phase at once instead of after one wait per line.
bool SendToLines(Transport* transport, const MailJob& job)
{
    if (!IsHandleOpen(job.destAddrFile) || !IsHandleOpen(job.destNameFile)) return true;
    std::string addresses, names;
    ReadRecipientList(job.destAddrFile, &addresses);
    ReadRecipientList(job.destNameFile, &names);
    size_t addressPosition = 0, namePosition = 0;
    std::string address, name;
    while (NextTerminatedEntry(addresses, &addressPosition, &address)) {
        if (!NextTerminatedEntry(names, &namePosition, &name)) name.clear();
        // An address that no command could carry has no recipient line; a
        // name that does not fit is left out rather than cut.
        if (address.size() >= LIST_ENTRY_SIZE) continue;
        char line[HEADER_BLOCK_SIZE];
        bool withName = !name.empty() && name.size() < LIST_ENTRY_SIZE &&
                        FormatAddressHeader(line, sizeof(line), "To", name.c_str(), "", address.c_str(),
                                            job.headerCharset) >= 0;
        if (!withName && FormatAddressHeader(line, sizeof(line), "To", "", "", address.c_str(), 0) < 0)
            continue;
        if (SmtpSendLine(transport, line) != 0) return false;
    }
    return true;
}

bool SendMessageBytes(void* transport, const char* bytes, size_t length)
{
    // EmitMessage's blocks are about 1 MB; a larger one would be a fault.
    if (length > 0x7FFFFFFF) return false;
    return SmtpSendRaw(static_cast<Transport*>(transport), bytes, int(length)) == 0;
}

// Streams the message from the start of its file, the scan encoded on the
// way. False when a send failed.
bool SendMessageFile(Transport* transport, const MailJob& job)
{
    return EmitMessage(job, SendMessageBytes, transport);
}

// Sends a header line made by the header-line formatter (7-bit, folded).
bool SendFormattedHeader(Transport* transport, const char* line, int length)
{
    return length >= 0 && SmtpSendLine(transport, line) == 0;
}

// QUIT after a refusal; its own outcome does not change the result.
void QuitAfterFailure(Transport* transport) { SmtpQuit(transport); }

// SendRecipients on the caller's transport, so that the QUIT it sends on
// failure closes the connection the caller holds.
int SendRecipientsOn(Transport* transport, const MailJob& job, char* refusedAddress, size_t refusedAddressSize)
{
    if (job.destAddrFile == 0) return 0;
    DWORD sizeHigh = 0;
    DWORD sizeLow = INVALID_FILE_SIZE;
    bool sizeKnown = false;
    if (IsHandleOpen(job.destAddrFile)) {
        SetLastError(NO_ERROR);
        sizeLow = GetFileSize(job.destAddrFile, &sizeHigh);
        sizeKnown = sizeLow != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
    }
    if (!sizeKnown || (sizeLow == 0 && sizeHigh == 0)) {
        QuitAfterFailure(transport);
        return RESULT_RECIPIENT_REFUSED;
    }

    std::string list;
    ReadRecipientList(job.destAddrFile, &list);
    size_t position = 0;
    std::string entry;
    while (NextTerminatedEntry(list, &position, &entry)) {
        // An address longer than any command can carry is not cut into a
        // different address: it is reported as a refused recipient.
        bool tooLong = entry.size() >= LIST_ENTRY_SIZE;
        int result = tooLong ? 0 : SmtpRcptTo(transport, entry.c_str());
        if (result == TransportFailure) return MapStepFailure(result);
        if (tooLong || result != 0) {
            QuitAfterFailure(transport);
            CopyText(refusedAddress, refusedAddressSize, entry.c_str());
            return tooLong ? RESULT_RECIPIENT_REFUSED : MapStepFailure(result);
        }
    }
    return 0;
}

}  // namespace

int SendRecipients(Transport* transport, const MailJob& job, char* refusedAddress, size_t refusedAddressSize)
{
    return SendRecipientsOn(transport, job, refusedAddress, refusedAddressSize);
}

void WriteToLines(Transport* transport, const MailJob& job) { SendToLines(transport, job); }

namespace {
int SendMailTraced(MailJob job, char* refusedAddress, size_t refusedAddressSize, char* serverReply,
                   size_t serverReplySize);
}

int SendMail(MailJob job, char* refusedAddress, size_t refusedAddressSize, char* serverReply,
             size_t serverReplySize)
{
    if (IsHandleOpen(job.partFiles[0])) SmtpTraceBegin(job.smtpServer, smtpPort, smtpSecurity, smtpVerify);
    int result = SendMailTraced(job, refusedAddress, refusedAddressSize, serverReply, serverReplySize);
    if (IsHandleOpen(job.partFiles[0]) || result != RESULT_OTHER_FAILURE) {
        char note[64];
        snprintf(note, sizeof note, "result %d", result);
        SmtpTraceNote(note);
    }
    return result;
}

namespace {
int SendMailTraced(MailJob job, char* refusedAddress, size_t refusedAddressSize, char* serverReply,
                   size_t serverReplySize)
{
    CopyText(serverReply, serverReplySize, "");
    HANDLE message = job.partFiles[0];
    if (!IsHandleOpen(message)) return RESULT_OTHER_FAILURE;

    TransportHolder connection;
    Transport* transport = &connection.transport;
    // The connection stage failed for want of TLS: the job is kept like for
    // an unreachable server, and the log says why.
    auto insecure = [&]() {
        CopyText(serverReply, serverReplySize, TlsFailureText(smtpTlsFailure));
        // Handshake failures are in the transcript already, from the handshake.
        if (smtpTlsFailure == TLS_FAILURE_UNKNOWN_MODE || smtpTlsFailure == TLS_FAILURE_NOT_OFFERED ||
            smtpTlsFailure == TLS_FAILURE_REFUSED)
            SmtpTraceNote(TlsFailureText(smtpTlsFailure));
        return RESULT_CONNECT_FAILED;
    };
    if (smtpSecurity != SMTP_SECURITY_NONE && smtpSecurity != SMTP_SECURITY_STARTTLS &&
        smtpSecurity != SMTP_SECURITY_IMPLICIT) {
        smtpTlsFailure = TLS_FAILURE_UNKNOWN_MODE;
        return insecure();
    }
    if (SmtpConnect(transport, job.smtpServer) != 0)
        return smtpTlsFailure != TLS_FAILURE_NONE ? insecure() : RESULT_CONNECT_FAILED;

    // Refused EHLO and HELO do not stop the dialogue.
    SmtpHello(transport, job.hostName, &job.esmtpAccepted);

    if (smtpSecurity == SMTP_SECURITY_STARTTLS) {
        // Without TLS nothing more is said in clear than QUIT: no AUTH, no
        // envelope, no content.
        if (job.esmtpAccepted != 1 || !smtpStartTlsOffered) {
            smtpTlsFailure = TLS_FAILURE_NOT_OFFERED;
            QuitAfterFailure(transport);
            return insecure();
        }
        int secured = SmtpStartTls(transport, job.smtpServer);
        if (secured != 0) {
            if (secured != TransportFailure && smtpTlsFailure == TLS_FAILURE_REFUSED) QuitAfterFailure(transport);
            return insecure();
        }
        SmtpHello(transport, job.hostName, &job.esmtpAccepted);
    }

    if (job.esmtpAccepted == 1 && job.authMode != 0 && authMechanismCount > 0) {
        if (SmtpAuthenticate(transport, job.authUser, job.authPassword, job.authMode) != 0) {
            QuitAfterFailure(transport);
            return RESULT_AUTH_FAILED;
        }
    }

    // A refusal of the mail itself, not of a recipient: QUIT unless the
    // connection is gone, and keep the server's words for the log and the
    // notice.
    auto refused = [&](int reply) {
        if (reply != TransportFailure) {
            CopyText(serverReply, serverReplySize, lastReplyLine);
            QuitAfterFailure(transport);
        }
        return MapStepFailure(reply);
    };

    int result = SmtpReset(transport);
    if (result == 0) result = SmtpMailFrom(transport, job.fromAddress);
    if (result != 0) return refused(result);

    result = SendRecipientsOn(transport, job, refusedAddress, refusedAddressSize);
    if (result != 0) return result;

    result = SmtpData(transport);
    if (result != 0) return refused(result);

    // From here on the server takes every line as message content, so a
    // failed send cannot be followed by a meaningful QUIT: the dialogue ends
    // at once with the transport failure instead of one wait per line.
    bool sent = true;
    FillMailDate(job.dateText, sizeof(job.dateText));
    sent = sent && SendHeaderLine(transport, "Date: %s\r\n", job.dateText);
    char header[HEADER_BLOCK_SIZE];
    sent = sent && SendFormattedHeader(transport, header,
                                       FormatAddressHeader(header, sizeof(header), "From", job.fromName,
                                                           " ", job.fromAddress, job.headerCharset));
    sent = sent && SendToLines(transport, job);
    sent = sent && SendFormattedHeader(transport, header,
                                       FormatSubjectHeader(header, sizeof(header), job.subject,
                                                           job.headerCharset));
    FillMessageId(job.messageId, sizeof(job.messageId), job.fromAddress, job.messageIdCounter, job.messageIdTag);
    ++job.messageIdCounter;
    sent = sent && SendHeaderLine(transport, "Message-Id: <%s>\r\n", job.messageId);
    sent = sent && SendMessageFile(transport, job);
    if (!sent) return MapStepFailure(TransportFailure);

    result = SmtpEndData(transport);
    if (result != 0) return refused(result);
    // The server has taken the message with its reply to the end of data; a
    // connection lost at QUIT does not undo that.
    result = SmtpQuit(transport);
    if (result != 0 && result != TransportFailure) return MapReplyCode(result);

    CloseHandle(message);
    Sleep(1000);
    return RESULT_OK;
}
}  // namespace
