// Notice 5: the oldest notice the token keeper left in its queue key about
// a job it gave up, mailed to the job's sender and the administrator.
#pragma once

enum JobEndedNoticeState {
    JOB_ENDED_NOTICE_READY = 1,     // g_job holds the mail
    JOB_ENDED_NOTICE_NONE = 0,      // no notice waits: nothing to send
    JOB_ENDED_NOTICE_REFUSED = -1,  // the queue key is not trusted, or this account may not mark it sent
};

// Rewrites g_job for the oldest waiting notice (sender, recipients and
// authentication as for the other notices; subject and body from the mail
// texts file's SUBJECT05 and BODY05, or the built-in texts; the signature)
// and sets g_run.endNote for the log record. A waiting value that is no
// notice is deleted.
int PrepareJobEndedNotice();

// Deletes the notice's value from the queue key once its mail went out;
// false when it could not.
bool MarkJobEndedNoticeSent();
