// Notice 5, a kept scan no longer retried: who gets it and what it says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "report/job_ended_notice.h"

namespace {

// Every test starts from this outcome: code 21, a last reason, a sender, and a time 5 days, 3
// hours and 59 seconds after firstTime, so the age text must drop the 59 seconds.
JobOutcome Given()
{
    JobOutcome notice = {};
    strcpy(notice.jobBaseName, "scan0001");
    strcpy(notice.scanName, "scan0001.tif");
    notice.code = 21;
    notice.firstTime = 1797000000u;
    notice.time = notice.firstTime + 5 * 86400 + 3 * 3600 + 59;
    strcpy(notice.reason, "Could not connect to the mail server");
    strcpy(notice.sender, "alice@contoso.com");
    return notice;
}

}  // namespace

TEST(JobEndedNotice, RecipientsAreTheSenderAndTheAdministrator)
{
    struct Case { const char* sender; const char* admin; const char* list; };
    // The cases show the list is sender, then administrator, joined by a comma. An empty or
    // malformed sender is left out, a sender equal to the administrator apart from letter case
    // appears once, and an empty administrator leaves the sender alone.
    const Case cases[] = {
        {"alice@contoso.com", "admin@contoso.com", "alice@contoso.com,admin@contoso.com"},
        {"", "admin@contoso.com", "admin@contoso.com"},                   // no sender known
        {"ADMIN@contoso.com", "admin@contoso.com", "admin@contoso.com"},  // once, not twice
        {"not an address", "admin@contoso.com", "admin@contoso.com"},
        {"alice@contoso.com", "", "alice@contoso.com"},
    };
    for (const Case& c : cases) {
        JobOutcome notice = Given();
        strcpy(notice.sender, c.sender);
        EXPECT_EQ(c.list, JobEndedNoticeRecipients(notice, c.admin)) << c.sender;
    }
}

TEST(JobEndedNotice, BodyNamesTheScanItsAgeAndTheLastReason)
{
    // An empty site text selects the built-in JOB_ENDED_NOTICE_BODY; find must return 0, so the
    // expected lines must open the body, though more text may follow them.
    std::string body = BuildJobEndedNoticeBody("", Given());
    EXPECT_EQ(0u, body.find(JOB_ENDED_NOTICE_BODY "\r\nScan: scan0001.tif\r\nWaiting for: 5 days 3 hours\r\n"
                                                  "Last result: 21 Could not connect to the mail server\r\n"))
        << body;
    // The site's own text replaces the built-in one; a text without a final
    // line break gets one.
    body = BuildJobEndedNoticeBody("Ihr Scan wurde nicht zugestellt.", Given());
    EXPECT_EQ(0u, body.find("Ihr Scan wurde nicht zugestellt.\r\n\r\nScan: scan0001.tif\r\n")) << body;
    EXPECT_EQ("no longer retried: scan0001.tif, waiting for 5 days 3 hours", BuildJobEndedLogNote(Given()));
    // 90000 seconds gives singular units, while zero keeps plural ones.
    EXPECT_EQ("1 day 1 hour", FormatWaitingAge(86400 + 3600));
    EXPECT_EQ("0 days 0 hours", FormatWaitingAge(0));
}
