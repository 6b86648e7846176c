// Notice 5's body, recipients and log note.
#include "job_ended_notice.h"

#include <cstdio>
#include <cstring>

#include "common/core/text.h"

std::string FormatWaitingAge(uint32_t seconds)
{
    char text[64];
    // Minutes and seconds are dropped. 443000 seconds gives 5 days (432000) and 11000 seconds
    // over, which is 3 hours: "5 days 3 hours". 86400 gives "1 day 0 hours".
    unsigned long days = seconds / 86400, hours = seconds % 86400 / 3600;
    snprintf(text, sizeof text, "%lu day%s %lu hour%s", days, days == 1 ? "" : "s", hours, hours == 1 ? "" : "s");
    return text;
}

static uint32_t WaitedSeconds(const JobOutcome& notice)
{
    // A time not after firstTime gives 0 rather than a wrapped unsigned difference.
    return notice.time > notice.firstTime ? notice.time - notice.firstTime : 0;
}

std::string BuildJobEndedNoticeBody(const std::string& body, const JobOutcome& notice)
{
    std::string text = body.empty() ? std::string(JOB_ENDED_NOTICE_BODY) : body;
    // Without a CR LF at the end of the body, the scan line would run onto the body's last line.
    // Adding one keeps exactly one blank line before "Scan:".
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    text += "\r\nScan: ";
    text += notice.scanName;
    text += "\r\nWaiting for: " + FormatWaitingAge(WaitedSeconds(notice));
    text += "\r\nLast result: " + std::to_string(notice.code) + " " + notice.reason + "\r\n\r\n";
    return text;
}

std::string JobEndedNoticeRecipients(const JobOutcome& notice, const char* adminAddress)
{
    std::string list;
    // strnlen stays inside the fixed sender field even when it has no NUL.
    size_t sender = strnlen(notice.sender, sizeof notice.sender);
    size_t admin = adminAddress ? strlen(adminAddress) : 0;
    // The sender is listed only when it is a plain address that differs from the administrator's,
    // ignoring ASCII case. "Admin@x" with an administrator of "admin@x" yields just "admin@x".
    if (sender && IsPlainMailAddress(notice.sender, sender) &&
        !(sender == admin && AsciiEqualNoCase(notice.sender, adminAddress, sender)))
        list = notice.sender;
    if (admin) {
        if (!list.empty()) list += ",";
        list += adminAddress;
    }
    return list;
}

std::string BuildJobEndedLogNote(const JobOutcome& notice)
{
    return std::string("no longer retried: ") + notice.scanName + ", waiting for " +
           FormatWaitingAge(WaitedSeconds(notice));
}
