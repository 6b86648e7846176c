// Error notice mail: the notice's sender, recipients, authentication and
// texts, from the settings and the mail texts file.
#include <windows.h>
#include <cstdio>
#include <vector>

#include "error_notice_win32.h"
#include "error_notice.h"
#include "mail_texts_win32.h"
#include "recipient_files_win32.h"
#include "control/run.h"
#include "input/job_file.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"

void PrepareErrorNotice(int noticeNumber)
{
    g_run.defaultsUsed = DEFAULTS_SUBJECT_AND_BODY;
    g_run.languageCharset = LanguageCharsetFor(GetSystemDefaultLangID());

    ChooseNoticeFields(noticeNumber, g_settings, &g_job);

    ReadMailText("MAIL", "SUBJECT", g_job.subject, sizeof g_job.subject);

    // The body is read with room for a whole body field, so that long
    // notice texts are not cut at some smaller read size.
    char key[32];
    snprintf(key, sizeof key, "BODY%02d", noticeNumber);
    char body[sizeof g_job.bodyText] = "";
    ReadMailText("MAIL", key, body, sizeof body);
    ConvertLineBreaks(body);

    std::vector<RecipientPair> recipients;
    if (noticeNumber == NOTICE_RECIPIENT_REFUSED) {
        g_run.refusedAddress[sizeof g_run.refusedAddress - 1] = 0;
        g_run.serverReply[sizeof g_run.serverReply - 1] = 0;
        ReadRecipientFiles(g_run.destAddrPath1, g_run.destNamePath1, &recipients);
    }

    ReadMailText("MAIL", "SIGNATURE", g_job.signature, sizeof g_job.signature);
    ConvertLineBreaks(g_job.signature);

    // A refusal of the mail itself or of the sign-in: the advice table may
    // know what to do about the server's answer.
    std::string advice;
    if ((noticeNumber == NOTICE_RECIPIENT_REFUSED && !g_run.refusedAddress[0]) ||
        noticeNumber == NOTICE_AUTH_FAILED) {
        g_run.serverReply[sizeof g_run.serverReply - 1] = 0;
        advice = NoticeAdvice(g_run.serverReply);
    }
    BuildNoticeBody(g_job.bodyText, sizeof g_job.bodyText, noticeNumber, body,
                    NoticeRefusalText(g_run.refusedAddress, g_run.serverReply), recipients,
                    g_job.signature, advice);
}
