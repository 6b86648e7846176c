// The send loop. The message is streamed in large blocks with one send
// each, the scan encoded on the way; the recipient lists are read in small
// windows. Memory use does not depend on the size of either.
#include "smtp/send_loop_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/text.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "compose/compose_win32.h"
#include "compose/header_lines.h"
#include "compose/mail_date_win32.h"
#include "graph/graph_send_win32.h"
#include "smtp/auth_win32.h"
#include "smtp/oauth_auth_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"
#include "smtp/tls_win32.h"
#include "report/delivery_log.h"
#include "report/delivery_log_win32.h"

bool smtpMessageTooLarge = false;

namespace {

// Longest entry a command can carry: "RCPT TO:<" entry ">\r\n" in 2048 bytes.
const size_t LIST_ENTRY_SIZE = SMTP_COMMAND_SIZE - 12;

// Appends a header line as SmtpSendLine would send it: CR LF added when
// the line lacks it.
void AppendHeaderLine(std::string* block, const char* line)
{
    size_t length = std::strlen(line);
    block->append(line, length);
    if (length < 2 || line[length - 2] != '\r' || line[length - 1] != '\n') block->append("\r\n");
}

// Closes the dialogue's connection on every way out of SendMail.
struct TransportHolder {
    Transport transport;
    ~TransportHolder()
    {
        if (TransportIsOpen(transport)) TransportClose(&transport);
    }
};

// Calls take(line) for the To line of each recipient; false as soon as
// take refuses one.
template <typename Take>
bool ForEachToLine(const MailJob& job, Take take)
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
        if (!take(static_cast<const char*>(line))) return false;
    }
    return true;
}

// One To line per recipient, in the form SendToLines sends.
void AppendToLines(std::string* block, const MailJob& job)
{
    ForEachToLine(job, [&](const char* line) {
        AppendHeaderLine(block, line);
        return true;
    });
}

// WriteToLines that tells whether every line went out, so that a dead
// connection ends the data phase at once instead of after one wait per line.
bool SendToLines(Transport* transport, const MailJob& job)
{
    return ForEachToLine(job, [&](const char* line) { return SmtpSendLine(transport, line) == 0; });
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

bool StreamMessageBytes(void* stream, const char* bytes, size_t length)
{
    SmtpTraceContent(length);
    return TlsStreamWrite(static_cast<TlsStream*>(stream), bytes, length) != 0;
}

// The content after DATA: the identifying header lines, then the message.
// Over TLS the records are encrypted and sent by a second thread while the
// scan's next lines are read and encoded, so that neither waits for the
// other. False when a send failed.
bool SendContent(Transport* transport, const MailJob& job, const std::string& headerBlock)
{
    if (!transport->tls)
        return SmtpSendRaw(transport, headerBlock.data(), int(headerBlock.size())) == 0 &&
               SendMessageFile(transport, job);
    TlsStream* stream =
        TlsStreamBegin(transport->tls, transport->socket, SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT));
    bool sent = StreamMessageBytes(stream, headerBlock.data(), headerBlock.size()) &&
                EmitMessage(job, StreamMessageBytes, stream);
    return TlsStreamEnd(stream) != 0 && sent;
}

// QUIT after a refusal; its own outcome does not change the result.
void QuitAfterFailure(Transport* transport) { SmtpQuit(transport); }

// Whether the open recipient list holds anything: an unreadable size counts
// as empty, as no recipient can be read from it then.
bool RecipientListHasBytes(HANDLE list)
{
    if (!IsHandleOpen(list)) return false;
    DWORD sizeHigh = 0;
    SetLastError(NO_ERROR);
    DWORD sizeLow = GetFileSize(list, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    return sizeLow != 0 || sizeHigh != 0;
}

// SendRecipients on the caller's transport, so that the QUIT it sends on
// failure closes the connection the caller holds.
int SendRecipientsOn(Transport* transport, const MailJob& job, char* refusedAddress, size_t refusedAddressSize)
{
    if (job.destAddrFile == 0) return 0;
    if (!RecipientListHasBytes(job.destAddrFile)) {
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

// The Date, From, To, Subject and Message-Id lines, in the order they go
// out after DATA. False when one could not be made (the mail is then not
// sent, as if the connection had failed).
bool MakeHeaderBlock(MailJob* job, std::string* block)
{
    char line[HEADER_BLOCK_SIZE];
    bool made = true;
    FillMailDate(job->dateText, sizeof(job->dateText));
    if (FormatCommandLine(line, sizeof line, "Date: %s\r\n", job->dateText) >= 0)
        AppendHeaderLine(block, line);
    else
        made = false;
    if (made && FormatAddressHeader(line, sizeof(line), "From", job->fromName, " ", job->fromAddress,
                                    job->headerCharset) >= 0)
        AppendHeaderLine(block, line);
    else
        made = false;
    if (made) AppendToLines(block, *job);
    if (made && FormatSubjectHeader(line, sizeof(line), job->subject, job->headerCharset) >= 0)
        AppendHeaderLine(block, line);
    else
        made = false;
    FillMessageId(job->messageId, sizeof(job->messageId), job->fromAddress, job->messageIdCounter,
                  job->messageIdTag);
    ++job->messageIdCounter;
    if (made && FormatCommandLine(line, sizeof line, "Message-Id: <%s>\r\n", job->messageId) >= 0)
        AppendHeaderLine(block, line);
    else
        made = false;
    return made;
}

// What the envelope steps need and what they report.
struct Envelope {
    Transport* transport;
    const MailJob* job;
    const char* sizeParameter;          // "SIZE=" value for MAIL FROM, or empty
    char* refusedAddress;
    size_t refusedAddressSize;
    char* serverReply;
    size_t serverReplySize;
};

// A refusal of the mail itself, not of a recipient: QUIT unless the
// connection is gone, and keep the server's words for the log and the
// notice.
int RefusedMail(const Envelope& e, int reply, const char* replyLine = nullptr)
{
    if (reply != TransportFailure) {
        CopyText(e.serverReply, e.serverReplySize, replyLine ? replyLine : lastReplyLine);
        QuitAfterFailure(e.transport);
    }
    return MapStepFailure(reply);
}

// RSET, MAIL FROM, the recipients and DATA, one command per wait. 0 when
// the server waits for the content.
int SendEnvelopeStepwise(const Envelope& e)
{
    int result = SmtpReset(e.transport);
    if (result == 0) result = SmtpMailFrom(e.transport, e.job->fromAddress, e.sizeParameter);
    if (result != 0) return RefusedMail(e, result);

    result = SendRecipientsOn(e.transport, *e.job, e.refusedAddress, e.refusedAddressSize);
    if (result != 0) return result;

    result = SmtpData(e.transport);
    if (result != 0) return RefusedMail(e, result);
    return 0;
}

// The recipients as SendRecipientsOn walks them: the entries in order up
// to the first that no command can carry.
struct RecipientPlan {
    bool listMissing = false;           // no list at all: no RCPT TO, on to DATA
    bool listEmpty = false;             // an empty or unreadable list: 24 after QUIT
    std::vector<std::string> entries;
    bool stoppedAtLongEntry = false;
    std::string longEntry;
};

RecipientPlan PlanRecipients(const MailJob& job)
{
    RecipientPlan plan;
    if (job.destAddrFile == 0) {
        plan.listMissing = true;
        return plan;
    }
    if (!RecipientListHasBytes(job.destAddrFile)) {
        plan.listEmpty = true;
        return plan;
    }
    std::string list;
    ReadRecipientList(job.destAddrFile, &list);
    size_t position = 0;
    std::string entry;
    while (NextTerminatedEntry(list, &position, &entry)) {
        if (entry.size() >= LIST_ENTRY_SIZE) {
            plan.stoppedAtLongEntry = true;
            plan.longEntry = entry;
            break;
        }
        plan.entries.push_back(entry);
    }
    return plan;
}

// One command of a pipelined group and what the server answered.
struct GroupCommand {
    ReplyKind kind;
    int recipient;                      // index into the plan's entries, or -1
    int reply;                          // 0 accepted, a code, or TransportFailure; -1 not read
    std::string replyLine;
};

// Commands of one group are sent together up to this many bytes; then the
// replies so far are read before more is sent, so that neither side can be
// held up writing while the other is writing too (RFC 2920 section 3.5).
const size_t GROUP_BYTES = 2 * SMTP_COMMAND_SIZE;

// RSET, MAIL FROM, every RCPT TO and DATA as one group (RFC 2920), the
// replies read in order afterwards. The outcome is the one the stepwise
// dialogue gives: the first refusal in command order decides, with the same
// result, refused address and server reply.
int SendEnvelopeGrouped(const Envelope& e)
{
    RecipientPlan plan = PlanRecipients(*e.job);
    std::vector<GroupCommand> commands;
    commands.push_back({ReplyKind::Reset, -1, -1, ""});
    commands.push_back({ReplyKind::MailFrom, -1, -1, ""});
    for (size_t i = 0; i < plan.entries.size(); ++i) commands.push_back({ReplyKind::RcptTo, int(i), -1, ""});
    bool withData = !plan.listEmpty && !plan.stoppedAtLongEntry;
    if (withData) commands.push_back({ReplyKind::Data, -1, -1, ""});

    // Send in groups of at most GROUP_BYTES, reading each group's replies.
    bool connectionLost = false;
    size_t next = 0;
    while (next < commands.size() && !connectionLost) {
        std::string group;
        size_t first = next;
        while (next < commands.size()) {
            std::string command;
            const GroupCommand& c = commands[next];
            int queued = 0;
            if (c.kind == ReplyKind::Reset)
                queued = SmtpQueueCommand(&command, "RSET\r\n", nullptr);
            else if (c.kind == ReplyKind::MailFrom)
                queued = e.sizeParameter[0]
                             ? SmtpQueueCommand(&command, "MAIL FROM:<%s> SIZE=%s\r\n", e.job->fromAddress,
                                                e.sizeParameter)
                             : SmtpQueueCommand(&command, "MAIL FROM:<%s>\r\n", e.job->fromAddress);
            else if (c.kind == ReplyKind::RcptTo)
                queued = SmtpQueueCommand(&command, "RCPT TO:<%s>\r\n", plan.entries[size_t(c.recipient)].c_str());
            else
                queued = SmtpQueueCommand(&command, "DATA\r\n", nullptr);
            if (queued != 0) return MapStepFailure(TransportFailure);
            if (!group.empty() && group.size() + command.size() > GROUP_BYTES) break;
            group += command;
            ++next;
        }
        if (SmtpSendGroup(e.transport, group) != 0) return MapStepFailure(TransportFailure);
        for (size_t i = first; i < next; ++i) {
            commands[i].reply = ReadGroupReply(e.transport, commands[i].kind);
            commands[i].replyLine = lastReplyLine;
            if (commands[i].reply == TransportFailure) {
                connectionLost = true;
                break;
            }
        }
    }

    // The first refusal in command order decides, as in the stepwise dialogue.
    const GroupCommand* refusal = nullptr;
    int acceptedRecipients = 0;
    for (const GroupCommand& c : commands) {
        if (c.reply == -1) break;
        if (c.kind == ReplyKind::RcptTo && c.reply == 0) ++acceptedRecipients;
        if (c.reply != 0 && !refusal) refusal = &c;
    }
    bool dataAccepted = withData && commands.back().reply == 0;
    if (!refusal) {
        if (dataAccepted) return 0;
        if (plan.listEmpty) {
            QuitAfterFailure(e.transport);
            return RESULT_RECIPIENT_REFUSED;
        }
        // A recipient that no command can carry, after all others were taken.
        QuitAfterFailure(e.transport);
        CopyText(e.refusedAddress, e.refusedAddressSize, plan.longEntry.c_str());
        return RESULT_RECIPIENT_REFUSED;
    }
    if (refusal->reply == TransportFailure) return MapStepFailure(TransportFailure);

    int result = MapStepFailure(refusal->reply);
    if (refusal->kind == ReplyKind::RcptTo)
        CopyText(e.refusedAddress, e.refusedAddressSize, plan.entries[size_t(refusal->recipient)].c_str());
    else
        CopyText(e.serverReply, e.serverReplySize, refusal->replyLine.c_str());

    if (dataAccepted) {
        // The server waits for content although the mail is not to go out.
        // Without an accepted recipient a lone end of data delivers nothing
        // (RFC 2920 section 3.1); with one it would deliver an empty mail,
        // so the connection is closed instead, which makes the server drop
        // the transaction (RFC 5321 section 3.3).
        if (acceptedRecipients > 0 || connectionLost) {
            TransportClose(e.transport);
            return result;
        }
        if (SmtpEndData(e.transport) == TransportFailure) return result;
    }
    if (!connectionLost) QuitAfterFailure(e.transport);
    return result;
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
    // An account that signs in (USEAUTH) and is registered for Microsoft
    // Graph: the same message goes there, and no SMTP connection is made.
    std::string graphUrl;
    if (IsHandleOpen(job.partFiles[0]) && job.authMode != 0 && GraphRouteFor(job.authUser, &graphUrl)) {
        SmtpTraceBeginGraph(graphUrl.c_str());
        std::string headerBlock;
        bool headerMade = MakeHeaderBlock(&job, &headerBlock);
        int result = SendMailThroughGraph(job, job.authUser, graphUrl, headerBlock, headerMade, refusedAddress,
                                          refusedAddressSize, serverReply, serverReplySize);
        char note[64];
        snprintf(note, sizeof note, "result %d", result);
        SmtpTraceNote(note);
        return result;
    }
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
    smtpMessageTooLarge = false;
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
    if (!job.smtpServer[0]) {
        CopyText(serverReply, serverReplySize, NO_MAIL_SERVER_TEXT);
        return RESULT_CONNECT_FAILED;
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

    // An account with an OAuth registration signs in with its token where
    // the server takes one; otherwise the password mechanisms apply.
    int oauth = OAUTH_SIGN_IN_NOT_USED;
    if (job.esmtpAccepted == 1 && job.authMode != 0)
        oauth = SmtpSignInWithOAuth(transport, job.authUser, job.smtpServer, smtpPort,
                                    SmtpWaitSeconds(SMTP_CONNECT_WAIT), serverReply, serverReplySize);
    if (oauth != OAUTH_SIGN_IN_NOT_USED && oauth != 0) {
        QuitAfterFailure(transport);
        return oauth;
    }
    if (oauth == OAUTH_SIGN_IN_NOT_USED && job.esmtpAccepted == 1 && job.authMode != 0 && authMechanismCount > 0) {
        if (SmtpAuthenticate(transport, job.authUser, job.authPassword, job.authMode) != 0) {
            CopyText(serverReply, serverReplySize, lastReplyLine);
            QuitAfterFailure(transport);
            return RESULT_AUTH_FAILED;
        }
    }

    // The identifying header lines are made before the envelope, so that
    // the size of what goes out after DATA is known for SIZE.
    std::string headerBlock;
    bool headerMade = MakeHeaderBlock(&job, &headerBlock);
    // Extensions count only when EHLO was accepted: a reply to HELO lists none.
    bool esmtp = job.esmtpAccepted == 1;
    std::string sizeParameter;
    if (esmtp && smtpSizeOffered) {
        uint64_t messageSize = 0;
        if (MessageSize(job, &messageSize)) {
            uint64_t total = messageSize + headerBlock.size();
            sizeParameter = std::to_string(total);
            // The server said beforehand that it takes no message this
            // large: nothing of it goes out, and the outcome is that of a
            // refusal at the end of data.
            if (smtpSizeLimit > 0 && total > smtpSizeLimit) {
                smtpMessageTooLarge = true;
                char text[SMTP_REPLY_LINE_SIZE], size[32], limit[32];
                FormatByteCount(total, size, sizeof size);
                FormatByteCount(smtpSizeLimit, limit, sizeof limit);
                snprintf(text, sizeof text, "%s: %s bytes, the server takes at most %s", MESSAGE_TOO_LARGE_TEXT,
                         size, limit);
                CopyText(serverReply, serverReplySize, text);
                SmtpTraceNote(text);
                QuitAfterFailure(transport);
                return MapReplyCode(552);
            }
        }
    }

    Envelope envelope = {transport, &job, sizeParameter.c_str(), refusedAddress, refusedAddressSize,
                         serverReply, serverReplySize};
    int result = esmtp && smtpPipeliningOffered ? SendEnvelopeGrouped(envelope) : SendEnvelopeStepwise(envelope);
    if (result != 0) return result;

    // From here on the server takes every line as message content, so a
    // failed send cannot be followed by a meaningful QUIT: the dialogue ends
    // at once with the transport failure instead of one wait per line.
    if (!headerMade || !SendContent(transport, job, headerBlock)) return MapStepFailure(TransportFailure);

    result = SmtpEndData(transport);
    if (result != 0) return RefusedMail(envelope, result);
    // The server has taken the message with its reply to the end of data; a
    // connection lost at QUIT does not undo that.
    result = SmtpQuit(transport);
    if (result != 0 && result != TransportFailure) return MapReplyCode(result);

    CloseHandle(message);
    Sleep(1000);
    return RESULT_OK;
}
}  // namespace
