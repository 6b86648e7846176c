// What a run does once a delivery command has sent, or failed to send: write
// a log record (its status key is in result_codes.h), keep or delete the
// job's spool files, post an error notice, and the exit code. One table, one
// decision function; the delivery command only carries the decision out.
#pragma once

#include "control/mail_job.h"   // the notice numbers

// How a normal delivery's outcome is followed up, by result code.
struct ResultRule {
    int resultCode;
    bool deleteJobFiles;    // after a normal delivery with this result
    int noticeToPost;       // NOTICE_NONE, or the notice that follows in the same run
};

// The rule of a result code; codes without a row keep the job files and post
// no notice.
ResultRule FindResultRule(int resultCode);

struct AfterDelivery {
    bool writeLog;          // a log record for this delivery command
    bool deleteJobFiles;    // the job file and the scan in the spool folder
    int noticeToPost;       // NOTICE_NONE, or the notice to send next
    int resultCode;         // the run's result code from now on
};

// The follow-up of one delivery command. noticeCode is NOTICE_NONE for a
// normal delivery, else the number of the notice that was just sent;
// deliveryResult is the result of the normal delivery that notice follows in
// the same run (24 or 30), or NO_DELIVERY_RESULT for a notice started from
// the command line.
//   normal delivery: log; the table decides files and notice; code kept.
//   notice 2 or 3 that went out: no log, the job's files go (the sender got
//     the scan with the notice), 0.
//   notice 2 or 3 after a failed delivery that did not go out: no log, the
//     job's files stay (nobody has the scan), the delivery's own code.
//   notice 2 or 3 from the command line that did not go out: no log, 25.
//   notice 0 or 1: no log, files kept, always 30.
//   notice 4 (an OAuth sign-in needs attention): log, files kept, code kept.
//   any other notice number: no log, files kept, code kept.
const int NO_DELIVERY_RESULT = -1;
AfterDelivery DecideAfterDelivery(int noticeCode, int resultCode, int deliveryResult = NO_DELIVERY_RESULT);
