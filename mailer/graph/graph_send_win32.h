// Sending a job's mail through Microsoft Graph instead of SMTP, for an
// account whose OAuth registration chose that route.
#pragma once
#include <cstddef>
#include <string>

#include "control/mail_job.h"

// Whether account's mail goes through Graph; *graphUrl gets the service's
// base address (the registration's, or the default).
bool GraphRouteFor(const char* account, std::string* graphUrl);

// Sends the composed job (message file in partFiles slot 0, the scan in
// attachmentSource) as account through Graph at graphUrl. headerBlock holds
// the identifying header lines the SMTP route sends after DATA (headerMade
// false: they could not be made, nothing is sent). Results and the reports
// in refusedAddress and serverReply are those of SendMail: 0 sent (the
// message file is closed, which deletes it); 21 Graph or the token service
// cannot be reached; 22 Graph asks to wait longer than SMTP TIMEOUT, or
// fails on its side; 23 another refusal; 24 a refused recipient, or a scan
// too large (smtpMessageTooLarge set, nothing uploaded); 30 the token or
// the mailbox's permission refused.
int SendMailThroughGraph(MailJob& job, const char* account, const std::string& graphUrl,
                         const std::string& headerBlock, bool headerMade, char* refusedAddress,
                         size_t refusedAddressSize, char* serverReply, size_t serverReplySize);
