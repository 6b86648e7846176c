// One delivery: prepare the job, compose the message, send it, log the
// outcome, clean up the job's files, and decide what happens next.
#include <winsock.h>
#include <windows.h>
#include <cstdio>
#include <ctime>

#include "delivery_win32.h"
#include "run.h"
#include "after_delivery.h"
#include "run_files.h"
#include "compose/compose_win32.h"
#include "compose/encodings.h"
#include "compose/mail_date_win32.h"
#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "prepare/prepare_win32.h"
#include "report/delivery_log_win32.h"
#include "report/error_notice_win32.h"
#include "smtp/send_loop_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"

void DeleteRunFile(const char* path)
{
    if (path && path[0]) DeleteFileA(path);
}

void EndRun(HWND window)
{
    g_run.runEnded = true;
    DestroyWindow(window);
}

// Opens the scan file as the job's only attachment; a scan that is missing or
// locked makes the mail go out without attachment.
static void OpenScanAttachment()
{
    char path[PATH_SIZE];
    HANDLE file = INVALID_HANDLE_VALUE;
    if (JoinRunPath(path, sizeof path, g_folders.spoolDir, g_run.jobName))
        file = CreateProtectedFile(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    CopyField(g_attachments.attachmentPaths[0], path);
    CopyField(g_attachments.attachmentNames[0], g_run.jobName);
    if (file == INVALID_HANDLE_VALUE) {
        g_attachments.attachmentFiles[0] = 0;
        g_attachments.attachmentCount -= 1;
        g_run.attachmentSize = 0;      // the log then reports the name with 0 bytes
        return;
    }
    g_attachments.attachmentFiles[0] = file;
    DWORD size = GetFileSize(file, NULL);
    g_run.attachmentSize = size == INVALID_FILE_SIZE ? 0 : size;
}

void RunDelivery(HWND window)
{
    PrepareMessage();
    FillMailDate(g_job.dateText, sizeof g_job.dateText);
    FillMessageId(g_job.messageId, sizeof g_job.messageId, g_job.fromAddress, g_run.mailCount,
                  g_job.messageIdTag);
    MakeBoundary(g_attachments.boundary, (uint32_t)time(NULL));
    // The notice about a scan the server's SIZE limit kept out goes without
    // the scan: with it, the notice would be kept out the same way and the
    // sender would never hear of the failure.
    if (g_run.noticeCode == NOTICE_RECIPIENT_REFUSED && smtpMessageTooLarge) g_attachments.attachmentCount = 0;
    if (g_attachments.attachmentCount > 0) OpenScanAttachment();

    // The message files live in the work folder; without one there is
    // nothing to compose into, and the send loop reports the missing file.
    if (g_folders.workDir[0])
        ComposeMessage(g_job, g_attachments, g_folders.workDir, g_run.processId);
    smtpPort = g_settings.port;
    smtpSecurity = int(g_settings.smtpSecurity > 0x7FFFFFFF ? 0x7FFFFFFF : g_settings.smtpSecurity);
    smtpVerify = g_settings.smtpVerify != 0;
    smtpTraceEnabled = g_settings.smtpTrace != 0;
    g_run.resultCode = SendMail(g_job, g_run.refusedAddress, sizeof g_run.refusedAddress,
                                g_run.serverReply, sizeof g_run.serverReply);
    SmtpTraceWrite(g_folders.logDir);

    CloseHandleSlot(g_job.destAddrFile);
    CloseHandleSlot(g_job.destNameFile);
    AfterDelivery after = DecideAfterDelivery(g_run.noticeCode, g_run.resultCode, g_run.deliveryResult);
    if (after.writeLog) WriteDeliveryLog(LOG_FILE_PREFIX, g_job, g_attachments, g_run.resultCode);
    for (int i = 0; i < g_attachments.attachmentCount && i < ATTACHMENT_SLOTS; ++i)
        CloseHandleSlot(g_attachments.attachmentFiles[i]);
    // The send loop closes (and so deletes) the message file only after a
    // successful transmission.
    if (g_run.resultCode == 0) g_job.partFiles[0] = 0;
    else CloseHandleSlot(g_job.partFiles[0]);

    if (after.deleteJobFiles) {
        DeleteRunFile(g_run.jobFilePath);
        DeleteRunFile(g_attachments.attachmentPaths[0]);
    }
    g_run.resultCode = after.resultCode;
    if (after.noticeToPost != NOTICE_NONE) {
        PrepareErrorNotice(after.noticeToPost);
        g_run.deliveryResult = after.resultCode;
        PostMessageA(window, WM_COMMAND, CMD_DELIVER, 0);
        g_run.noticeCode = after.noticeToPost;
        return;
    }
    EndRun(window);
}
