// Notice 4: finds the OAuth registrations whose refresh failed and fills the
// job records with the mail to the administrator.
#pragma once

// Rewrites g_job for notice 4 (sender, recipients and authentication as for
// notices 0 and 1; subject, body, the signature of the mail texts file) and
// sets g_run.endNote for the log record. False, with nothing changed, when
// no registration needs attention.
bool PrepareSignInNotice();
