// Writes the MIME message file of a prepared job: the MIME header fields,
// the text and, when the job has one, the scan file in base64. The fields
// that identify the mail (Date, From, To, Subject, Message-Id) are not in
// it: the send loop writes them in front of it.
#pragma once
#include <windows.h>
#include <cstdint>
#include "control/mail_job.h"

// Creates the message file "folder\TmpAttFiles_0_<runId>" (delete-on-close,
// not shared) and leaves it open, positioned at its start, in partFiles
// slot 0; partCount becomes 0. The attachment of slot 0 goes in when
// attachmentCount is greater than 0 and the scan has bytes, encoded
// straight into the message file. On any failure (a file cannot be created, a name does not fit,
// a write fails) slot 0 stays 0 and no message file is left behind. runId
// keeps concurrent deliveries apart; the run passes its process id.
void ComposeMessage(MailJob& job, const MailAttachments& attachments, const char* folder,
                    uint32_t runId);

// Writes the base64 form of the attachment in attachmentFiles slot 0, read
// from its start, to output in lines of 76 characters with CR LF. A read
// that returns no data before the file's size is reached ends it.
void EncodeAttachmentFile(HANDLE output, const MailAttachments& attachments);

// As EncodeAttachmentFile; false when a write to output failed.
bool WriteEncodedAttachment(HANDLE output, const MailAttachments& attachments);
