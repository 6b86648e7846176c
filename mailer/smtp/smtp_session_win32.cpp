// SMTP commands and the reply reader.
#include "smtp/smtp_session_win32.h"

#include <cstring>

uint16_t smtpPort = 25;
int authMechanisms[AUTH_MECHANISM_SLOTS];
int authMechanismCount = 0;
char lastReplyLine[SMTP_REPLY_LINE_SIZE];

namespace {
uint32_t timeoutOverride = 0;
}

void SetSmtpTimeoutOverride(uint32_t seconds) { timeoutOverride = seconds; }

uint32_t SmtpWaitSeconds(uint32_t standardSeconds)
{
    return timeoutOverride ? timeoutOverride : standardSeconds;
}

int ReadReply(SocketHandle socket, char* text, size_t textSize, ReplyKind kind)
{
    char block[SMTP_BLOCK_SIZE];
    ReplyState state;
    ReplyStateInit(&state);
    uint32_t wait = SmtpWaitSeconds(ReplyWaitSeconds(kind));
    int length = 0;
    lastReplyLine[0] = 0;
    for (;;) {
        std::memset(block, 0, sizeof(block));
        length = SocketReceive(socket, block, sizeof(block), wait);
        // A closed connection is as final as an error: reading again would
        // only return nothing for ever.
        if (length <= 0) return TransportFailure;
        if (ReplyFeedBlock(&state, block, size_t(length))) break;
    }
    int code = ReplyCode(state);
    if (kind == ReplyKind::Hello)
        authMechanismCount = ParseAuthMechanisms(block, size_t(length), authMechanisms, AUTH_MECHANISM_SLOTS);
    if (kind == ReplyKind::AuthChallenge && text) CopyReplyText(block, size_t(length), text, textSize);
    if (kind != ReplyKind::AuthChallenge && kind != ReplyKind::AuthResult)
        CopyLastReplyLine(block, size_t(length), lastReplyLine, sizeof lastReplyLine);
    if (code == TransportFailure) return TransportFailure;
    return IsAcceptedReply(kind, code) ? 0 : code;
}

int SmtpSendCommand(SocketHandle socket, const char* format, const char* first, const char* second)
{
    char command[SMTP_COMMAND_SIZE];
    std::memset(command, 0, sizeof(command));
    int length = FormatCommandLine(command, sizeof(command), format, first, second);
    if (length < 0) return TransportFailure;
    return SocketSend(socket, command, length, SmtpWaitSeconds(SMTP_COMMAND_SEND_WAIT)) ? 0 : TransportFailure;
}

int SmtpConnect(SocketHandle* socket, const char* host)
{
    // An empty name would resolve to this machine: no server is configured.
    if (!host || !host[0]) return TransportFailure;
    if (!SocketOpen(socket)) return TransportFailure;
    if (!SocketConnect(*socket, host, smtpPort, SmtpWaitSeconds(SMTP_CONNECT_WAIT))) {
        SocketClose(socket);
        return TransportFailure;
    }
    return ReadReply(*socket, nullptr, 0, ReplyKind::Greeting);
}

int SmtpHello(SocketHandle socket, const char* hostName, int32_t* esmtpAccepted)
{
    if (SmtpSendCommand(socket, "EHLO %s\r\n", hostName) != 0) return TransportFailure;
    int result = ReadReply(socket, nullptr, 0, ReplyKind::Hello);
    if (result == 0) {
        *esmtpAccepted = 1;
        return 0;
    }
    *esmtpAccepted = 0;
    if (SmtpSendCommand(socket, "HELO %s\r\n", hostName) != 0) return TransportFailure;
    return ReadReply(socket, nullptr, 0, ReplyKind::Hello);
}

namespace {
int CommandStep(SocketHandle socket, const char* format, const char* value, ReplyKind kind)
{
    if (SmtpSendCommand(socket, format, value) != 0) return TransportFailure;
    return ReadReply(socket, nullptr, 0, kind);
}
}  // namespace

int SmtpReset(SocketHandle socket) { return CommandStep(socket, "RSET\r\n", nullptr, ReplyKind::Reset); }

int SmtpMailFrom(SocketHandle socket, const char* address)
{
    return CommandStep(socket, "MAIL FROM:<%s>\r\n", address, ReplyKind::MailFrom);
}

int SmtpRcptTo(SocketHandle socket, const char* address)
{
    return CommandStep(socket, "RCPT TO:<%s>\r\n", address, ReplyKind::RcptTo);
}

int SmtpData(SocketHandle socket) { return CommandStep(socket, "DATA\r\n", nullptr, ReplyKind::Data); }

int SmtpSendLine(SocketHandle socket, const char* line)
{
    uint32_t wait = SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT);
    size_t length = std::strlen(line);
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n')
        return SocketSend(socket, line, int(length), wait) ? 0 : TransportFailure;
    char buffer[SMTP_COMMAND_SIZE];
    if (length + 2 <= sizeof(buffer)) {
        std::memcpy(buffer, line, length);
        buffer[length] = '\r';
        buffer[length + 1] = '\n';
        return SocketSend(socket, buffer, int(length + 2), wait) ? 0 : TransportFailure;
    }
    if (!SocketSend(socket, line, int(length), wait)) return TransportFailure;
    return SocketSend(socket, "\r\n", 2, wait) ? 0 : TransportFailure;
}

int SmtpSendRaw(SocketHandle socket, const char* bytes, int length)
{
    return SocketSend(socket, bytes, length, SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT)) ? 0 : TransportFailure;
}

int SmtpEndData(SocketHandle socket)
{
    if (!SocketSend(socket, ".\r\n", 3, SmtpWaitSeconds(SMTP_DATA_BLOCK_WAIT))) return TransportFailure;
    return ReadReply(socket, nullptr, 0, ReplyKind::EndOfData);
}

int SmtpQuit(SocketHandle* socket)
{
    if (SmtpSendCommand(*socket, "QUIT\r\n", nullptr) != 0) return TransportFailure;
    int result = ReadReply(*socket, nullptr, 0, ReplyKind::Quit);
    if (result != 0) return result;
    SocketClose(socket);
    return 0;
}
