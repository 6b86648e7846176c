// Writes the MIME message file of a prepared job: the MIME header fields,
// the text and, when the job has one, the scan file in base64. The fields
// that identify the mail (Date, From, To, Subject, Message-Id) are not in
// it: the send loop writes them in front of it.
#pragma once
#include <windows.h>
#include <cstdint>
#include "control/mail_job.h"
#include "common/core/checked_path.h"

// Creates the message file "folder\TmpAttFiles_0_<runId>" (delete-on-close,
// not shared) and leaves it open, positioned at its start, in partFiles
// slot 0; partCount becomes 0. When attachmentCount is greater than 0 and
// the scan has bytes, the scan's base64 lines are not written: the file
// holds everything around them, attachmentOffset tells where they go and
// attachmentSource is the scan (attachmentFiles slot 0), which EmitMessage
// encodes as it goes. On any failure (a file cannot be created, a name does
// not fit, a write fails) slot 0 stays 0 and no message file is left
// behind. runId keeps concurrent deliveries apart; the run passes its
// process id.
// The same in a checked folder (the work folder that set-up checked): the
// message file is made new under TmpAttFiles_0_<runId>_<random part>.
void ComposeMessage(MailJob& job, const MailAttachments& attachments, const CheckedFolder& folder,
                    uint32_t runId);
void ComposeMessage(MailJob& job, const MailAttachments& attachments, const char* folder,
                    uint32_t runId);

// Where EmitMessage and EncodeAttachment put the mail's bytes; false stops
// the output.
typedef bool (*MessageSink)(void* context, const char* bytes, size_t length);

// The base64 form of the scan, read from its start, in lines of 76
// characters with CR LF, in blocks of about 1 MB. A read that returns no
// data before the file's size is reached ends it. False only when the sink
// refused bytes.
bool EncodeAttachment(FileHandle scan, MessageSink sink, void* context);

// The whole message as composed: the message file in partFiles slot 0 from
// its start, with the scan's base64 lines at attachmentOffset when
// attachmentSource is set. False only when the sink refused bytes; a file
// that cannot be read ends the output early.
bool EmitMessage(const MailJob& job, MessageSink sink, void* context);

// The number of bytes EmitMessage gives for the job as its files stand now
// (the message file and the base64 length of the scan). False when a size
// cannot be read.
bool MessageSize(const MailJob& job, uint64_t* size);
