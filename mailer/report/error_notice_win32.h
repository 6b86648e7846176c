// Error notice mail: fills the job records for one of the numbered notices,
// from the delivery settings and the mail texts file.
#pragma once
#include "mail_texts_win32.h"

// Rewrites g_job for notice noticeNumber: sender and recipients, SMTP
// authentication, subject, body and signature; sets g_run.defaultsUsed to 3
// and g_run.languageCharset from the system default language. Notice 2 also
// lists g_run.refusedAddress (or, when no recipient was refused, the
// server's refusing reply g_run.serverReply) and the recipients of the set-1 recipient files.
void PrepareErrorNotice(int noticeNumber);
