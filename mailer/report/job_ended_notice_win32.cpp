// Notice 5 from the token keeper's queue key.
#include "job_ended_notice_win32.h"

#include <windows.h>

#include <string>

#include "common/core/job_outcome.h"
#include "common/win32/holders.h"
#include "common/win32/job_queue_win32.h"
#include "common/win32/registry_security_win32.h"
#include "control/run.h"
#include "error_notice.h"
#include "input/job_file.h"
#include "job_ended_notice.h"
#include "mail_texts_win32.h"

namespace {

std::string g_noticeValue;  // the value this run sends
std::string g_noticeNote;   // the log record's note lives as long as the run

// The queue key opened so that this run may delete a notice: only an
// account that may write the key sends one, so nobody else can make the
// notices go out again and again.
int OpenQueueKey(KeyHolder* key)
{
    LONG status = ERROR_SUCCESS;
    if (OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, QUEUE_KEY_PATH, false, KEY_QUERY_VALUE | KEY_SET_VALUE, key,
                                 &status))
        return JOB_ENDED_NOTICE_READY;
    return status == ERROR_FILE_NOT_FOUND ? JOB_ENDED_NOTICE_NONE : JOB_ENDED_NOTICE_REFUSED;
}

}  // namespace

int PrepareJobEndedNotice()
{
    KeyHolder key;
    int opened = OpenQueueKey(&key);
    if (opened != JOB_ENDED_NOTICE_READY) return opened;
    std::vector<std::pair<std::string, std::string>> texts;
    ReadQueueTexts(QUEUE_VALUE_NOTICE, &texts);
    JobOutcome notice = {};
    bool found = false;
    for (const auto& text : texts) {
        JobOutcome read;
        if (!ParseJobOutcome(text.second.data(), text.second.size(), &read)) {
            RegDeleteValueA(key, text.first.c_str());
            continue;
        }
        if (!found || read.time < notice.time) {
            notice = read;
            g_noticeValue = text.first;
            found = true;
        }
    }
    if (!found) return JOB_ENDED_NOTICE_NONE;

    g_run.defaultsUsed = DEFAULTS_SUBJECT_AND_BODY;
    g_run.languageCharset = LanguageCharsetFor(GetSystemDefaultLangID());
    ChooseNoticeFields(NOTICE_JOB_ENDED, g_settings, &g_job);
    CopyField(g_job.destinationList, JobEndedNoticeRecipients(notice, std::string(g_settings.adminAddr, FieldLength(g_settings.adminAddr, sizeof g_settings.adminAddr)).c_str()).c_str());
    ReadMailText("MAIL", "SUBJECT05", g_job.subject, sizeof g_job.subject);
    if (!g_job.subject[0]) CopyField(g_job.subject, JOB_ENDED_NOTICE_SUBJECT);
    char body[sizeof g_job.bodyText] = "";
    ReadMailText("MAIL", "BODY05", body, sizeof body);
    ConvertLineBreaks(body);
    ReadMailText("MAIL", "SIGNATURE", g_job.signature, sizeof g_job.signature);
    ConvertLineBreaks(g_job.signature);
    std::string text = BuildJobEndedNoticeBody(body, notice) + g_job.signature;
    CopyField(g_job.bodyText, text.c_str());
    g_noticeNote = BuildJobEndedLogNote(notice);
    g_run.endNote = g_noticeNote.c_str();
    return JOB_ENDED_NOTICE_READY;
}

bool MarkJobEndedNoticeSent()
{
    KeyHolder key;
    if (g_noticeValue.empty() || OpenQueueKey(&key) != JOB_ENDED_NOTICE_READY) return false;
    LONG status = RegDeleteValueA(key, g_noticeValue.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
