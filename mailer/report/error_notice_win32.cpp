// Error notice mail: the notice's sender, recipients, authentication and
// texts, from the settings and the mail texts file.
#include <windows.h>
#include <cstdio>
#include <vector>

#include "error_notice_win32.h"
#include "error_notice.h"
#include "delivery_log_win32.h"
#include "control/run.h"
#include "input/job_file.h"

static bool IsAnsiLeadByte(unsigned char byte)
{
    return IsDBCSLeadByte(byte) != FALSE;
}

void BuildMailTextsPath()
{
    JoinMailTextsPath(g_run.mailTextsPath, sizeof g_run.mailTextsPath, g_folders.installDir,
                      IsAnsiLeadByte);
}

void PrepareErrorNotice(int noticeNumber)
{
    g_run.defaultsUsed = 3;
    g_run.languageCharset = LanguageCharsetFor(GetSystemDefaultLangID());

    if (noticeNumber == 0 || noticeNumber == 1) {
        CopyField(g_job.destinationList, g_settings.adminAddr);
    } else if (noticeNumber == 2 || noticeNumber == 3) {
        // The failed job's sender, as message preparation resolved it.
        char sender[sizeof g_job.fromAddress];
        CopyField(sender, g_job.fromAddress);
        CopyField(g_job.destinationList, sender);
    }
    CopyField(g_job.fromAddress, g_settings.adminAddr);
    CopyField(g_job.fromName, g_settings.adminName);

    if (g_settings.useAuth != 0) {
        g_job.authMode = 1;
        if (g_settings.authName[0]) {
            CopyField(g_job.authUser, g_settings.authName);
            CopyField(g_job.authPassword, g_settings.authPass);
        }
    } else {
        g_job.authMode = 0;
    }

    const char* texts = g_run.mailTextsPath;
    GetPrivateProfileStringA("MAIL", "SUBJECT", "", g_job.subject, sizeof g_job.subject, texts);

    // The body is read with room for a whole body field, so that long
    // notice texts are not cut at some smaller read size.
    char key[32];
    snprintf(key, sizeof key, "BODY%02d", noticeNumber);
    char body[sizeof g_job.bodyText] = "";
    GetPrivateProfileStringA("MAIL", key, "", body, sizeof body, texts);
    ConvertLineBreaks(body);

    std::vector<RecipientPair> recipients;
    if (noticeNumber == 2) {
        g_run.refusedAddress[sizeof g_run.refusedAddress - 1] = 0;
        ReadRecipientFiles(g_run.destAddrPath1, g_run.destNamePath1, &recipients);
    }

    GetPrivateProfileStringA("MAIL", "SIGNATURE", "", g_job.signature, sizeof g_job.signature,
                             texts);
    ConvertLineBreaks(g_job.signature);

    BuildNoticeBody(g_job.bodyText, sizeof g_job.bodyText, noticeNumber, body,
                    g_run.refusedAddress, recipients, g_job.signature);
}
