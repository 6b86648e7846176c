// Delivery log: appends one record per normal delivery to the log file of
// the current period in the log folder.
#pragma once
#include <string>
#include <vector>
#include "../control/mail_job.h"
#include "delivery_log.h"
#include "recipient_files_win32.h"

// How long the log file is waited for while another mailer holds it.
const unsigned LOG_OPEN_RETRY_MS = 50;
const unsigned LOG_OPEN_WAIT_MS = 5000;

// Appends the record of a delivery with result resultCode to the log file
// named by LOG WRITE, prefix and the local time. Writes nothing when LOG
// WRITE is outside 0 to 3 or the file does not exist (the mailer never
// creates log files), nor when another process keeps the file open longer
// than busyWaitMs. Uses g_folders, g_settings and g_run.
void WriteDeliveryLog(const char* prefix, MailJob job, MailAttachments attachments, int resultCode,
                      unsigned busyWaitMs = LOG_OPEN_WAIT_MS);
