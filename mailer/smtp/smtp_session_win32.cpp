// SMTP commands and the reply reader.
#include "smtp/smtp_session_win32.h"

#include "smtp/oauth_auth_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "smtp/smtp_trace_win32.h"

#include <cstring>
#include <string>

// Set by the delivery run before connecting; every connection made here uses the port current at
// that moment.
uint16_t smtpPort = 25;
int smtpSecurity = SMTP_SECURITY_NONE;
bool smtpVerify = true;
int smtpTlsFailure = TLS_FAILURE_NONE;
bool smtpStartTlsOffered = false;
bool smtpPipeliningOffered = false;
bool smtpSizeOffered = false;
uint64_t smtpSizeLimit = 0;
int authMechanisms[AUTH_MECHANISM_SLOTS];
int authMechanismCount = 0;
char lastReplyLine[SMTP_REPLY_LINE_SIZE];

namespace {
// 0 means no override: each step keeps its own standard wait.
uint32_t timeoutOverride = 0;
// Bytes of a reply kept for parsing and for the transcript; the check comes before each append, so
// the kept text can pass this by up to one receive block.
const size_t SMTP_REPLY_TEXT_LIMIT = 16384;
}

void SetSmtpTimeoutOverride(uint32_t seconds) { timeoutOverride = seconds; }

uint32_t SmtpWaitSeconds(uint32_t standardSeconds)
{
    // With an override of 30, a standard wait of 300 becomes 30; with no override (0), it stays
    // 300.
    return timeoutOverride ? timeoutOverride : standardSeconds;
}

namespace {
int ReadReplyOf(Transport* transport, char* text, size_t textSize, ReplyKind kind, bool grouped);
}

int ReadReply(Transport* transport, char* text, size_t textSize, ReplyKind kind)
{
    return ReadReplyOf(transport, text, textSize, kind, false);
}

int ReadGroupReply(Transport* transport, ReplyKind kind) { return ReadReplyOf(transport, nullptr, 0, kind, true); }

namespace {
int ReadReplyOf(Transport* transport, char* text, size_t textSize, ReplyKind kind, bool grouped)
{
    char block[SMTP_BLOCK_SIZE];
    ReplyState state;
    ReplyStateInit(&state);
    uint32_t wait = SmtpWaitSeconds(ReplyWaitSeconds(kind));
    int length = 0;
    // Cleared first, so a reply whose read fails leaves no line from an earlier reply behind.
    lastReplyLine[0] = 0;
    // The whole reply, for the extensions it lists; a reply longer than
    // this is no reply to EHLO worth reading further.
    std::string reply;
    bool replyWhole = true;
    for (;;) {
        // Bytes past what this receive delivered read as zero.
        std::memset(block, 0, sizeof(block));
        length = TransportReceive(transport, block, sizeof(block), wait);
        // A closed connection is as final as an error: reading again would
        // only return nothing for ever.
        if (length <= 0) return TransportFailure;
        bool complete;
        if (grouped) {
            // The next reply of the group may have come along: it stays.
            size_t used = 0;
            // used counts the bytes up to and including the first final line. For a receive of
            // "250 OK\r\n354 go\r\n" (16 bytes), used is 8 and the other 8 bytes go back to the
            // transport for the next ReadGroupReply.
            complete = ReplyFeedUntilFinalLine(&state, block, size_t(length), &used) != 0;
            if (complete && used < size_t(length) &&
                !TransportUnread(transport, block + used, int(size_t(length) - used)))
                return TransportFailure;
            // Trimmed so the kept reply text, the transcript and the last-line copy hold only this
            // reply's bytes.
            length = int(used);
        } else {
            complete = ReplyFeedBlock(&state, block, size_t(length)) != 0;
        }
        // Once the kept text reaches the limit, later blocks are still fed to the state but no
        // longer kept, and replyWhole is cleared.
        if (reply.size() < SMTP_REPLY_TEXT_LIMIT)
            reply.append(block, size_t(length));
        else
            replyWhole = false;
        if (complete) break;
    }
    // The transcript gets the kept text only, never more than the limit plus one block.
    SmtpTraceReply(reply.data(), reply.size());
    int code = ReplyCode(state);
    // Everything below reads the whole reply, never only its last receive:
    // a server may write each line of a reply on its own, and whether they
    // then arrive together is up to the network.
    if (kind == ReplyKind::Hello) {
        // A HELO reply is also read as kind Hello, so these are rebuilt after HELO as well, from
        // whatever that reply lists.
        authMechanismCount = ParseAuthMechanisms(reply.data(), reply.size(), authMechanisms, AUTH_MECHANISM_SLOTS);
        smtpStartTlsOffered = EhloOffersKeyword(reply.data(), reply.size(), "STARTTLS");
        smtpPipeliningOffered = EhloOffersKeyword(reply.data(), reply.size(), "PIPELINING");
        smtpSizeOffered = EhloSizeLimit(reply.data(), reply.size(), &smtpSizeLimit) != 0;
        smtpOAuthMechanisms = ParseOAuthMechanisms(reply.data(), reply.size());
    }
    // The end of a reply longer than the text kept is in its last receive.
    const char* last = replyWhole ? reply.data() : block;
    size_t lastLength = replyWhole ? reply.size() : size_t(length);
    // Only an AuthChallenge passes its text to the caller; for every other kind the text argument
    // is ignored.
    if (kind == ReplyKind::AuthChallenge && text) CopyReplyText(last, lastLength, text, textSize);
    // A refusal during AUTH is kept too (it says why, for the log): only
    // challenges and their answers carry secrets.
    bool authRefusal = (kind == ReplyKind::AuthChallenge || kind == ReplyKind::AuthResult) && code >= 400 &&
                       code < 600;
    if ((kind != ReplyKind::AuthChallenge && kind != ReplyKind::AuthResult) || authRefusal)
        CopyLastReplyLine(last, lastLength, lastReplyLine, sizeof lastReplyLine);
    // A TransportFailure reported by the reply state passes through as a failure, not as a refusal
    // code.
    if (code == TransportFailure) return TransportFailure;
    // Which codes count as accepted depends on the kind, so the same code may be accepted for one
    // command and refused for another.
    return IsAcceptedReply(kind, code) ? 0 : code;
}
}  // namespace

int SmtpQueueCommand(std::string* group, const char* format, const char* first, const char* second)
{
    char command[SMTP_COMMAND_SIZE];
    // A negative length means the command did not fit the buffer; nothing is then added to the
    // group.
    int length = FormatCommandLine(command, sizeof(command), format, first, second);
    if (length < 0) return TransportFailure;
    // Each queued command gets its own transcript line, although the group is sent later in one
    // piece.
    SmtpTraceClient(command, size_t(length));
    group->append(command, size_t(length));
    return 0;
}

int SmtpSendGroup(Transport* transport, const std::string& group)
{
    // An empty group sends nothing and counts as success.
    if (group.empty()) return 0;
    // The size is passed to TransportSend as an int, so a larger group is refused before the cast.
    if (group.size() > 0x7FFFFFFF) return TransportFailure;
    return TransportSend(transport, group.data(), int(group.size()), SmtpWaitSeconds(SMTP_COMMAND_SEND_WAIT))
               ? 0
               : TransportFailure;
}

int SmtpSendCommand(Transport* transport, const char* format, const char* first, const char* second)
{
    char command[SMTP_COMMAND_SIZE];
    std::memset(command, 0, sizeof(command));
    int length = FormatCommandLine(command, sizeof(command), format, first, second);
    if (length < 0) return TransportFailure;
    SmtpTraceClient(command, size_t(length));
    // Only the formatted length is sent, never the whole buffer.
    return TransportSend(transport, command, length, SmtpWaitSeconds(SMTP_COMMAND_SEND_WAIT)) ? 0 : TransportFailure;
}

namespace {
// The handshake, with its outcome in the transcript.
bool SecureTransport(Transport* transport, const char* serverName)
{
    // Cleared first, so after a failure the value describes this handshake only.
    smtpTlsFailure = TLS_FAILURE_NONE;
    if (!TransportStartTls(transport, serverName, smtpVerify, SmtpWaitSeconds(SMTP_TLS_HANDSHAKE_WAIT),
                           &smtpTlsFailure)) {
        SmtpTraceNote(TlsFailureText(smtpTlsFailure));
        return false;
    }
    // The protocol and cipher are written just after the five characters of "TLS: ".
    char description[128] = "TLS: ";
    TransportDescribe(*transport, description + 5, sizeof description - 5);
    SmtpTraceNote(description);
    return true;
}
}  // namespace

int SmtpConnect(Transport* transport, const char* host)
{
    // An empty name would resolve to this machine: no server is configured.
    smtpTlsFailure = TLS_FAILURE_NONE;
    // Checked before connecting, so no name lookup takes place.
    if (!host || !host[0]) return TransportFailure;
    if (!TransportConnect(transport, host, smtpPort, SmtpWaitSeconds(SMTP_CONNECT_WAIT))) {
        SmtpTraceNote("no connection");
        return TransportFailure;
    }
    // With implicit TLS the handshake comes before the greeting, which then arrives over the
    // secured connection.
    if (smtpSecurity == SMTP_SECURITY_IMPLICIT && !SecureTransport(transport, host)) {
        TransportClose(transport);
        return TransportFailure;
    }
    // The result of the whole step is that of the greeting: 0, the refusing code or
    // TransportFailure.
    return ReadReply(transport, nullptr, 0, ReplyKind::Greeting);
}

int SmtpHello(Transport* transport, const char* hostName, int32_t* esmtpAccepted)
{
    // A failed EHLO send ends the step without trying HELO.
    if (SmtpSendCommand(transport, "EHLO %s\r\n", hostName) != 0) return TransportFailure;
    int result = ReadReply(transport, nullptr, 0, ReplyKind::Hello);
    // Any nonzero result, a receive failure included, leads on to HELO.
    if (result == 0) {
        *esmtpAccepted = 1;
        return 0;
    }
    *esmtpAccepted = 0;
    if (SmtpSendCommand(transport, "HELO %s\r\n", hostName) != 0) return TransportFailure;
    return ReadReply(transport, nullptr, 0, ReplyKind::Hello);
}

namespace {
int CommandStep(Transport* transport, const char* format, const char* value, ReplyKind kind,
                const char* second = nullptr)
{
    // When the send fails, no reply is read.
    if (SmtpSendCommand(transport, format, value, second) != 0) return TransportFailure;
    return ReadReply(transport, nullptr, 0, kind);
}
}  // namespace

int SmtpStartTls(Transport* transport, const char* serverName)
{
    int result = CommandStep(transport, "STARTTLS\r\n", nullptr, ReplyKind::StartTls);
    if (result != 0) {
        // A lost connection and a refusing reply are kept apart, so the caller can tell why
        // STARTTLS failed.
        smtpTlsFailure = result == TransportFailure ? TLS_FAILURE_CONNECTION_LOST : TLS_FAILURE_REFUSED;
        return result;
    }
    // On a failed handshake, SecureTransport has already set smtpTlsFailure and written it to the
    // transcript.
    if (!SecureTransport(transport, serverName)) return TransportFailure;
    // What the server said before TLS counts for nothing any more.
    authMechanismCount = 0;
    smtpOAuthMechanisms = 0;
    smtpStartTlsOffered = false;
    smtpPipeliningOffered = false;
    smtpSizeOffered = false;
    smtpSizeLimit = 0;
    return 0;
}

int SmtpReset(Transport* transport) { return CommandStep(transport, "RSET\r\n", nullptr, ReplyKind::Reset); }

int SmtpMailFrom(Transport* transport, const char* address, const char* sizeParameter)
{
    // A null or empty sizeParameter leaves out the SIZE parameter.
    if (sizeParameter && sizeParameter[0])
        return CommandStep(transport, "MAIL FROM:<%s> SIZE=%s\r\n", address, ReplyKind::MailFrom, sizeParameter);
    return CommandStep(transport, "MAIL FROM:<%s>\r\n", address, ReplyKind::MailFrom);
}

int SmtpRcptTo(Transport* transport, const char* address)
{
    return CommandStep(transport, "RCPT TO:<%s>\r\n", address, ReplyKind::RcptTo);
}

int SmtpData(Transport* transport) { return CommandStep(transport, "DATA\r\n", nullptr, ReplyKind::Data); }

int SmtpSendLine(Transport* transport, const char* line)
{
    uint32_t wait = SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT);
    size_t length = std::strlen(line);
    // The transcript counts only the line's own bytes, not any CR LF added here.
    SmtpTraceContent(length);
    // A line that already ends with CR LF is sent as it is, in one send.
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n')
        return TransportSend(transport, line, int(length), wait) ? 0 : TransportFailure;
    char buffer[SMTP_COMMAND_SIZE];
    // A shorter line gets CR LF in a local copy, so it still goes out in one send: 10 bytes become
    // 12.
    if (length + 2 <= sizeof(buffer)) {
        std::memcpy(buffer, line, length);
        buffer[length] = '\r';
        buffer[length + 1] = '\n';
        return TransportSend(transport, buffer, int(length + 2), wait) ? 0 : TransportFailure;
    }
    // A line too long for the buffer goes out as two sends, the line and then CR LF.
    if (!TransportSend(transport, line, int(length), wait)) return TransportFailure;
    return TransportSend(transport, "\r\n", 2, wait) ? 0 : TransportFailure;
}

int SmtpSendRaw(Transport* transport, const char* bytes, int length)
{
    // A zero or negative length is not counted in the transcript.
    if (length > 0) SmtpTraceContent(size_t(length));
    return TransportSend(transport, bytes, length, SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT)) ? 0 : TransportFailure;
}

int SmtpEndData(Transport* transport)
{
    // Writing the "." line first flushes the content count, so the note of the content comes
    // before it in the transcript.
    SmtpTraceClient(".", 1);
    if (!TransportSend(transport, ".\r\n", 3, SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT))) return TransportFailure;
    return ReadReply(transport, nullptr, 0, ReplyKind::EndOfData);
}

int SmtpQuit(Transport* transport)
{
    if (SmtpSendCommand(transport, "QUIT\r\n", nullptr) != 0) return TransportFailure;
    int result = ReadReply(transport, nullptr, 0, ReplyKind::Quit);
    // A refusing reply or a failure leaves the transport open for the caller.
    if (result != 0) return result;
    TransportClose(transport);
    return 0;
}
