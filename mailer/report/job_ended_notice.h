// Notice 5, "a scan is no longer retried", as bytes. When a kept job has
// waited QUEUE DAYS the token keeper gives it up, leaves the notice's
// content in its queue key (which only administrators may write) and starts
// "mailer.exe -E5"; the run reads the content from there, mails it to the
// job's sender and the administrator, and marks it sent.
#pragma once
#include <cstdint>
#include <string>

#include "common/core/job_outcome.h"

#define JOB_ENDED_NOTICE_SUBJECT "Scan delivery notice: a scan could not be delivered"
#define JOB_ENDED_NOTICE_BODY                                                                              \
    "This is a notice from the scan delivery service.\r\n\r\nA scanned document could not be delivered, " \
    "and the scan delivery service has stopped trying. The scan stays in the spool folder of the scan "   \
    "delivery utility: the administrator can send it again or delete it.\r\n"

// "5 days 3 hours" for a number of seconds.
std::string FormatWaitingAge(uint32_t seconds);

// The body before the signature: body (the mail texts' BODY05, line breaks
// converted; empty for the built-in text), then the scan, how long it
// waited (notice.time - notice.firstTime) and its last result and reason,
// lines ended by CR LF.
std::string BuildJobEndedNoticeBody(const std::string& body, const JobOutcome& notice);

// The recipients: the sender recorded with the job (when it is a plain
// address other than the administrator's), then the administrator; comma
// separated.
std::string JobEndedNoticeRecipients(const JobOutcome& notice, const char* adminAddress);

// The note of the log record's status: the scan and its age.
std::string BuildJobEndedLogNote(const JobOutcome& notice);
