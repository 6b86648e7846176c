#include <gtest/gtest.h>
#include "control/after_delivery.h"
#include "control/mail_job.h"

// Every row of what a run does after a delivery command, by the notice that
// was sent (-1: a normal delivery) and the send result.
TEST(AfterDelivery, RulesByNoticeAndResult)
{
    struct Case { int notice; int result; bool log; bool deleteFiles; int nextNotice; int finalResult;
                  int deliveryResult = NO_DELIVERY_RESULT; };
    const Case cases[] = {
        // Normal delivery: sent, or failed for good, deletes the job.
        {-1, 0, true, true, -1, 0},
        {-1, 25, true, true, -1, 25},
        // Worth another try: the delivery utility gets the job back.
        {-1, 21, true, false, -1, 21},
        {-1, 22, true, false, -1, 22},
        {-1, 23, true, false, -1, 23},
        // Refused recipient or authentication: the files wait for the notice.
        {-1, 24, true, false, 2, 24},
        {-1, 30, true, false, 3, 30},
        // A code without a row changes nothing.
        {-1, 11, true, false, -1, 11},
        // The notice after a failed delivery went out with the scan: no
        // record, the job goes.
        {2, 0, false, true, -1, 0, 24},
        {3, 0, false, true, -1, 0, 30},
        // It did not go out: nobody has the scan, so the job stays and the
        // run ends with the delivery's own code.
        {2, 24, false, false, -1, 24, 24},
        {3, 22, false, false, -1, 30, 30},
        {3, 30, false, false, -1, 30, 30},
        // Notices 2 and 3 from the command line have no job: 0 or 25.
        {2, 0, false, true, -1, 0},
        {2, 24, false, true, -1, 25},
        {3, 22, false, true, -1, 25},
        // Notices to the administrator always end with 30.
        {0, 0, false, false, -1, 30},
        {1, 25, false, false, -1, 30},
        // The sign-in alert is logged whatever became of its mail.
        {4, 0, true, false, -1, 0},
        {4, 30, true, false, -1, 30},
        // So is the notice that a kept job was given up; it never touches the job.
        {5, 0, true, false, -1, 0},
        {5, 21, true, false, -1, 21},
        // Numbers without a notice keep everything.
        {7, 24, false, false, -1, 24},
    };
    for (const Case& c : cases) {
        AfterDelivery after = DecideAfterDelivery(c.notice, c.result, c.deliveryResult);
        SCOPED_TRACE(::testing::Message() << "notice " << c.notice << ", result " << c.result
                                          << ", after delivery result " << c.deliveryResult);
        EXPECT_EQ(c.log, after.writeLog);
        EXPECT_EQ(c.deleteFiles, after.deleteJobFiles);
        EXPECT_EQ(c.nextNotice, after.noticeToPost);
        EXPECT_EQ(c.finalResult, after.resultCode);
    }
}
