// Message preparation on the run's records, at the start of every delivery
// command, for a normal delivery and for an error notice alike.
#pragma once

// PrepareMessageFields (prepare.h) on g_job and g_attachments with the run's
// settings, books and values; then the recipient files of the run's set
// (set 2 while notice 2 is being sent) and the host name (gethostname;
// Windows Sockets must be started).
void PrepareMessage();
