// The follow-up rules of a delivery command.
#include "after_delivery.h"

#include "result_codes.h"

namespace {

// 21 to 23: the server or the network may let a retry succeed, so the
// delivery utility gets the job back. 24 and 30 keep the files for the
// notice that follows; that notice's own command deletes them.
const ResultRule kResultRules[] = {
    {RESULT_OK, true, NOTICE_NONE},
    {RESULT_CONNECT_FAILED, false, NOTICE_NONE},
    {RESULT_TEMPORARY_FAILURE, false, NOTICE_NONE},
    {RESULT_PERMANENT_FAILURE, false, NOTICE_NONE},
    {RESULT_RECIPIENT_REFUSED, false, NOTICE_RECIPIENT_REFUSED},
    {RESULT_OTHER_FAILURE, true, NOTICE_NONE},
    {RESULT_AUTH_FAILED, false, NOTICE_AUTH_FAILED},
};

}  // namespace

ResultRule FindResultRule(int resultCode)
{
    for (const ResultRule& rule : kResultRules)
        if (rule.resultCode == resultCode) return rule;
    return ResultRule{resultCode, false, NOTICE_NONE};
}

AfterDelivery DecideAfterDelivery(int noticeCode, int resultCode, int deliveryResult)
{
    AfterDelivery after = {false, false, NOTICE_NONE, resultCode};
    switch (noticeCode) {
    case NOTICE_NONE: {
        ResultRule rule = FindResultRule(resultCode);
        after.writeLog = true;
        after.deleteJobFiles = rule.deleteJobFiles;
        after.noticeToPost = rule.noticeToPost;
        break;
    }
    case NOTICE_RECIPIENT_REFUSED:
    case NOTICE_AUTH_FAILED:
        if (resultCode == RESULT_OK) {
            after.deleteJobFiles = true;
        } else if (deliveryResult != NO_DELIVERY_RESULT) {
            // The notice carried the scan; without it nobody has the scan,
            // so the job stays for the delivery utility to try again.
            after.resultCode = deliveryResult;
        } else {
            after.deleteJobFiles = true;
            after.resultCode = RESULT_OTHER_FAILURE;
        }
        break;
    case 0:
    case 1:
        after.resultCode = RESULT_AUTH_FAILED;
        break;
    case NOTICE_SIGN_IN_ATTENTION:
    case NOTICE_JOB_ENDED:
        // The log keeps the alert whether or not its mail went out.
        after.writeLog = true;
        break;
    default:
        break;
    }
    return after;
}
