// The client side of the SMTP dialogue: one operation per command and one
// reply reader. Every step returns 0 when the reply was accepted, the
// server's refusing reply code, or TransportFailure (65535) when a send or
// receive failed, timed out or found the connection closed. Every byte goes
// through the transport, plain or secured.
#pragma once
#include <cstdint>
#include <string>

#include "smtp/smtp_reply.h"
#include "smtp/tls_records.h"
#include "smtp/transport_win32.h"

// Port of the SMTP server; 25 until the delivery run sets the PORT setting.
extern uint16_t smtpPort;
// SmtpSecurity from "SMTP SECURITY" and whether the server's certificate is
// checked ("SMTP VERIFY"); set by the delivery run like the port.
extern int smtpSecurity;
extern bool smtpVerify;
// Why the last attempt to secure the connection failed (TlsFailure).
extern int smtpTlsFailure;
// Mechanisms (AuthMechanism numbers) the server listed in its last reply to
// EHLO or HELO, in its order.
extern int authMechanisms[AUTH_MECHANISM_SLOTS];
extern int authMechanismCount;
// Whether the last reply to EHLO or HELO listed STARTTLS, PIPELINING
// (RFC 2920) and SIZE (RFC 1870, with the largest message the server takes;
// 0: no limit given). All are forgotten when TLS starts.
extern bool smtpStartTlsOffered;
extern bool smtpPipeliningOffered;
extern bool smtpSizeOffered;
extern uint64_t smtpSizeLimit;
// The last line of the last reply read (of AUTH exchanges only a refusal).
const int SMTP_REPLY_LINE_SIZE = 256;
extern char lastReplyLine[SMTP_REPLY_LINE_SIZE];

// Replaces every network wait by seconds (the "SMTP TIMEOUT" setting);
// 0 restores the standard waits of each step.
void SetSmtpTimeoutOverride(uint32_t seconds);
// The wait in seconds for a step whose standard wait is standardSeconds.
uint32_t SmtpWaitSeconds(uint32_t standardSeconds);

// Reads one reply of the given kind. text (may be null) receives, for kind
// AuthChallenge, the reply text after the code, cut to textSize. Kind Hello
// rebuilds authMechanisms and smtpStartTlsOffered from the whole reply,
// however many receives it took.
int ReadReply(Transport* transport, char* text, size_t textSize, ReplyKind kind);
// Reads one reply of a pipelined group: it ends with its first final line,
// and whatever came after it in the same receive stays for the next reply.
int ReadGroupReply(Transport* transport, ReplyKind kind);

// Connects to host on smtpPort and reads the greeting; with smtpSecurity
// SMTP_SECURITY_IMPLICIT the connection is secured first. The transport is
// closed when connecting or securing failed. An empty host fails at once,
// without any lookup.
int SmtpConnect(Transport* transport, const char* host);
// EHLO, and HELO when EHLO is refused; *esmtpAccepted tells which one won.
int SmtpHello(Transport* transport, const char* hostName, int32_t* esmtpAccepted);
// STARTTLS and the handshake (RFC 3207), checking the certificate against
// serverName when smtpVerify is set. 0 when the connection is secured;
// otherwise smtpTlsFailure says why and the result is the refusing code or
// TransportFailure. The caller says EHLO again afterwards.
int SmtpStartTls(Transport* transport, const char* serverName);
int SmtpReset(Transport* transport);
// MAIL FROM; with sizeParameter (may be null or empty) "MAIL FROM:<a>
// SIZE=n" (RFC 1870).
int SmtpMailFrom(Transport* transport, const char* address, const char* sizeParameter = nullptr);
int SmtpRcptTo(Transport* transport, const char* address);
int SmtpData(Transport* transport);
// Sends line, adding CR LF when it does not already end with CR LF.
// Returns 0 or TransportFailure.
int SmtpSendLine(Transport* transport, const char* line);
// Sends bytes unchanged; 0 or TransportFailure.
int SmtpSendRaw(Transport* transport, const char* bytes, int length);
// The end-of-data line ".\r\n"; the content must already end with CR LF.
int SmtpEndData(Transport* transport);
// QUIT; when accepted the transport is closed, when refused it stays open.
int SmtpQuit(Transport* transport);

// Adds a command to a pipelined group (RFC 2920) without sending it: the
// same formatting and transcript as SmtpSendCommand. 0, or TransportFailure
// when it does not fit a command buffer.
int SmtpQueueCommand(std::string* group, const char* format, const char* first, const char* second = nullptr);
// Sends a group in one go; 0 or TransportFailure.
int SmtpSendGroup(Transport* transport, const std::string& group);

// Formats a command into a 2048-byte buffer (values stripped of CR and LF),
// sends it and returns 0, or TransportFailure when it does not fit or the
// send failed. Used by the steps above and by authentication.
int SmtpSendCommand(Transport* transport, const char* format, const char* first,
                    const char* second = nullptr);
