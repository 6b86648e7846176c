// Delivers one composed job over one SMTP connection.
#pragma once
#include <cstddef>

#include "control/mail_job.h"
#include "smtp/transport_win32.h"

// Sends the job (its own copy): connect, EHLO/HELO, AUTH when asked for and
// offered, RSET, MAIL FROM, RCPT TO per recipient, DATA, the Date, From, To,
// Subject and Message-Id lines, the message file in partFiles[0], the end of
// data and QUIT. Returns 0 on success (the message file is then closed, which
// deletes it; a connection lost at QUIT after the end of data was accepted
// is still a success), 21 when the connection stage failed (an empty server
// name included), 22 for a transport failure after the greeting (timeout,
// dropped connection, failed send: the job is worth another try), otherwise
// 22/23/24/25 from the first refusing reply (MapReplyCode), 24 for an empty
// or unreadable recipient list or an address too long for a command, 25
// without a message file, 30 when authentication failed. A refused
// recipient's entry is copied into refusedAddress, cut to refusedAddressSize;
// when the server refused MAIL FROM, DATA or the end of data, its reply line
// goes into serverReply (may be null), which is emptied otherwise.
//
// With a server that lists PIPELINING (RFC 2920) RSET, MAIL FROM, the RCPT TO
// commands and DATA go as one group; the outcome is the same as one by one.
// With a server that lists SIZE (RFC 1870) MAIL FROM declares the exact size
// of the content sent after DATA; when the server's limit is smaller, nothing
// of the mail is sent: QUIT, result 24 as for a 552 reply, serverReply says
// so (beginning with MESSAGE_TOO_LARGE_TEXT) and smtpMessageTooLarge is set.
int SendMail(MailJob job, char* refusedAddress, size_t refusedAddressSize,
             char* serverReply = nullptr, size_t serverReplySize = 0);

// Set by SendMail when the server's SIZE limit was below the mail's size;
// cleared at the start of each SendMail.
extern bool smtpMessageTooLarge;

// RCPT TO for every comma-terminated entry of destAddrFile (read from its
// start). Returns 0, or a result code after sending QUIT; an accepted QUIT
// closes the socket and leaves *socket invalid.
int SendRecipients(Transport* transport, const MailJob& job, char* refusedAddress, size_t refusedAddressSize);

// One To line per entry of destAddrFile, with the matching destNameFile entry
// as display name when it is not empty.
void WriteToLines(Transport* transport, const MailJob& job);
