// Message preparation on the run's records, at the start of every delivery
// command, for a normal delivery and for an error notice alike.
#pragma once

// Settles server, sender (and authentication), recipient files, MIME
// version and transfer encoding, the subject suffix (normal delivery only),
// the body laid out for SMTP in its charset with the text content type, the
// encoded subject, the attachment type, the host name (gethostname; Windows
// Sockets must be started) and the Message-ID tag ".". Works on g_job,
// g_attachments, g_settings, g_books and g_run.
void PrepareMessage();

// SubstituteSenderTokens on g_job.bodyText with g_job.fromName and
// fromAddress, inserted in the body's own charset (ISO-2022-JP when the body
// was converted). For the delivery command in Send mode, after PrepareMessage.
void SubstituteBodySenderTokens();
