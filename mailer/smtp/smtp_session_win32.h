// The client side of the SMTP dialogue: one operation per command and one
// reply reader. Every step returns 0 when the reply was accepted, the
// server's refusing reply code, or TransportFailure (65535) when a send or
// receive failed, timed out or found the connection closed.
#pragma once
#include <cstdint>

#include "smtp/smtp_reply.h"
#include "smtp/socket_win32.h"

// Port of the SMTP server; 25 until the delivery run sets the PORT setting.
extern uint16_t smtpPort;
// Mechanisms (AuthMechanism numbers) the server listed in its last reply to
// EHLO or HELO, in its order.
extern int authMechanisms[AUTH_MECHANISM_SLOTS];
extern int authMechanismCount;
// The last line of the last reply read (not kept for AUTH exchanges).
const int SMTP_REPLY_LINE_SIZE = 256;
extern char lastReplyLine[SMTP_REPLY_LINE_SIZE];

// Replaces every network wait by seconds (the "SMTP TIMEOUT" setting);
// 0 restores the standard waits of each step.
void SetSmtpTimeoutOverride(uint32_t seconds);
// The wait in seconds for a step whose standard wait is standardSeconds.
uint32_t SmtpWaitSeconds(uint32_t standardSeconds);

// Reads one reply of the given kind. text (may be null) receives, for kind
// AuthChallenge, the reply text after the code, cut to textSize. Kind Hello
// rebuilds authMechanisms from the reply's final block.
int ReadReply(SocketHandle socket, char* text, size_t textSize, ReplyKind kind);

// Opens a socket into *socket, connects to host on smtpPort and reads the
// greeting. The socket is closed when opening or connecting failed. An empty
// host fails at once, without any lookup.
int SmtpConnect(SocketHandle* socket, const char* host);
// EHLO, and HELO when EHLO is refused; *esmtpAccepted tells which one won.
int SmtpHello(SocketHandle socket, const char* hostName, int32_t* esmtpAccepted);
int SmtpReset(SocketHandle socket);
int SmtpMailFrom(SocketHandle socket, const char* address);
int SmtpRcptTo(SocketHandle socket, const char* address);
int SmtpData(SocketHandle socket);
// Sends line, adding CR LF when it does not already end with CR LF.
// Returns 0 or TransportFailure.
int SmtpSendLine(SocketHandle socket, const char* line);
// Sends bytes unchanged; 0 or TransportFailure.
int SmtpSendRaw(SocketHandle socket, const char* bytes, int length);
// The end-of-data line ".\r\n"; the content must already end with CR LF.
int SmtpEndData(SocketHandle socket);
// QUIT; when accepted the socket is closed, when refused it stays open.
int SmtpQuit(SocketHandle* socket);

// Formats a command into a 2048-byte buffer (values stripped of CR and LF),
// sends it and returns 0, or TransportFailure when it does not fit or the
// send failed. Used by the steps above and by authentication.
int SmtpSendCommand(SocketHandle socket, const char* format, const char* first,
                    const char* second = nullptr);
