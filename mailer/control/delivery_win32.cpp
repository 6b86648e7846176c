// One delivery: prepare the job, compose the message, send it, log the
// outcome, clean up the job's files, and decide what happens next.
#include <winsock.h>
#include <windows.h>
#include <cstdio>
#include <ctime>
#include <string>

#include "delivery_win32.h"
#include "run.h"
#include "after_delivery.h"
#include "run_files.h"
#include "compose/compose_win32.h"
#include "control/result_codes.h"
#include "compose/encodings.h"
#include "compose/mail_date_win32.h"
#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "prepare/prepare_win32.h"
#include "report/delivery_log_win32.h"
#include "report/error_notice_win32.h"
#include "report/job_ended_notice_win32.h"
#include "smtp/send_loop_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"

void DeleteRunFile(const char* path)
{
    if (path && path[0]) DeleteCheckedFile(g_folders.work, path, nullptr);
}

void NoteRefusal(const char* text)
{
    if (text && text[0] && !g_run.refusal[0]) CopyField(g_run.refusal, text);
}

void EndRun(HWND window)
{
    g_run.runEnded = true;
    DestroyWindow(window);
}

// Opens the scan file as the job's only attachment; a scan that is missing or
// locked makes the mail go out without attachment. It is opened through the
// checked open (a link in its place is refused, and the run then sends
// nothing) with the right to delete it, so that the job's clean-up deletes
// through this very handle what was checked and sent.
static void OpenScanAttachment()
{
    char path[PATH_SIZE];
    HANDLE file = INVALID_HANDLE_VALUE;
    if (JoinRunPath(path, sizeof path, g_folders.spoolDir, g_run.jobName)) {
        OpenRefusal refusal;
        file = OpenCheckedFile(g_folders.spool, path, GENERIC_READ | DELETE, 0, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, &refusal);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && !refusal.text[0])
            file = OpenCheckedFile(g_folders.spool, path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                   &refusal);
        NoteRefusal(refusal.text);
    }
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
    // The sender as resolved: the outcome record keeps it for the notice
    // sent when the job is given up.
    if (g_run.noticeCode == NOTICE_NONE)
        CopyField(g_run.senderAddress,
                  std::string(g_job.fromAddress, FieldLength(g_job.fromAddress, sizeof g_job.fromAddress)).c_str());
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
    // Nothing goes out once a file of the run was refused.
    bool refused = g_run.refusal[0] != 0;
    if (g_folders.workDir[0] && !refused)
        ComposeMessage(g_job, g_attachments, g_folders.work, g_run.processId);
    smtpPort = g_settings.port;
    smtpSecurity = int(g_settings.smtpSecurity > 0x7FFFFFFF ? 0x7FFFFFFF : g_settings.smtpSecurity);
    smtpVerify = g_settings.smtpVerify != 0;
    smtpTraceEnabled = g_settings.smtpTrace != 0;
    if (refused) {
        g_run.resultCode = RESULT_OTHER_FAILURE;
    } else {
        g_run.resultCode = SendMail(g_job, g_run.refusedAddress, sizeof g_run.refusedAddress,
                                    g_run.serverReply, sizeof g_run.serverReply);
        // The notice that a job was given up is sent once: marked sent in
        // the keeper's queue key as soon as it went out.
        if (g_run.noticeCode == NOTICE_JOB_ENDED && g_run.resultCode == RESULT_OK && !MarkJobEndedNoticeSent())
            g_run.resultCode = RESULT_OTHER_FAILURE;
        OpenRefusal traceRefusal;
        SmtpTraceWrite(g_folders.log, &traceRefusal);
        NoteRefusal(traceRefusal.text);
    }

    CloseHandleSlot(g_job.destAddrFile);
    CloseHandleSlot(g_job.destNameFile);
    AfterDelivery after = DecideAfterDelivery(g_run.noticeCode, g_run.resultCode, g_run.deliveryResult);
    // A refused file or folder (a link where the run's files belong) ends the
    // run with 25 and keeps the job; the log record names the path.
    int loggedCode = g_run.resultCode;
    if (g_run.refusal[0]) {
        loggedCode = RESULT_OTHER_FAILURE;
        g_run.endNote = g_run.refusal;
    }
    if (after.writeLog || g_run.refusal[0]) WriteDeliveryLog(LOG_FILE_PREFIX, g_job, g_attachments, loggedCode);
    if (g_run.refusal[0]) {
        after.deleteJobFiles = false;
        after.noticeToPost = NOTICE_NONE;
        after.resultCode = RESULT_OTHER_FAILURE;
    }
    // The scan goes through the handle it was read by.
    bool scanMarked = false;
    if (after.deleteJobFiles && g_attachments.attachmentCount > 0 &&
        IsHandleOpen(g_attachments.attachmentFiles[0]))
        scanMarked = DeleteByHandle(g_attachments.attachmentFiles[0]);
    for (int i = 0; i < g_attachments.attachmentCount && i < ATTACHMENT_SLOTS; ++i)
        CloseHandleSlot(g_attachments.attachmentFiles[i]);
    // The send loop closes (and so deletes) the message file only after a
    // successful transmission.
    if (g_run.resultCode == 0) g_job.partFiles[0] = 0;
    else CloseHandleSlot(g_job.partFiles[0]);

    if (after.deleteJobFiles) {
        DeleteCheckedFile(g_folders.spool, g_run.jobFilePath, nullptr);
        if (!scanMarked && g_attachments.attachmentPaths[0][0])
            DeleteCheckedFile(g_folders.spool, g_attachments.attachmentPaths[0], nullptr);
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
