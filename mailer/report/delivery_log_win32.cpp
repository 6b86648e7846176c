// Delivery log: gathers the record (clock, recipient files, status text),
// then appends it to the existing log file of the period.
#include <windows.h>
#include <string>

#include "delivery_log_win32.h"
#include "recipient_files_win32.h"
#include "control/run.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/local_time_win32.h"
#include "common/win32/protected_file_win32.h"
#include "report/mail_texts_win32.h"

namespace {

// The log file of the period, in the log folder that set-up checked; a
// link there is refused (and the run ends with 25, the job kept).
HANDLE OpenExistingUnshared(const char* path)
{
    OpenRefusal refusal;
    HANDLE file = OpenCheckedFile(g_folders.log, path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, &refusal);
    if (refusal.text[0] && !g_run.refusal[0]) CopyField(g_run.refusal, refusal.text);
    if (refusal.text[0]) SetLastError(ERROR_ACCESS_DENIED);
    return file;
}

// Opens the log file for appending. Another mailer may be writing its own
// record right now (the file is never shared): wait for it a bounded time
// instead of losing this record. Any other failure, above all a missing
// file, gives up at once.
HANDLE OpenLogFile(const char* path, unsigned busyWaitMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE file = OpenExistingUnshared(path);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_SHARING_VIOLATION) return INVALID_HANDLE_VALUE;
        if (GetTickCount() - start >= busyWaitMs) return INVALID_HANDLE_VALUE;
        Sleep(LOG_OPEN_RETRY_MS);
    }
}

}  // namespace

void WriteDeliveryLog(const char* prefix, MailJob job, MailAttachments attachments, int resultCode,
                      unsigned busyWaitMs)
{
    g_run.recordWritten = true;
    LocalTime time = ReadLocalTime();

    char path[PATH_SIZE];
    if (!BuildLogPath(path, sizeof path, g_folders.logDir, prefix, g_settings.logWrite, time))
        return;

    // Everything is gathered before the log is opened, so that the file is
    // held only for the write itself.
    std::vector<RecipientPair> recipients;
    bool haveRecipients = ReadRecipientFiles(g_run.destAddrPath1, g_run.destNamePath1, &recipients);

    char status[128] = "";
    if (const char* key = StatusKeyFor(resultCode)) ReadMailText("MESSAGE", key, status, sizeof status);
    g_run.serverReply[sizeof g_run.serverReply - 1] = 0;
    g_run.refusedAddress[sizeof g_run.refusedAddress - 1] = 0;
    std::string statusLine =
        LogStatusText(status, resultCode, g_run.refusedAddress, g_run.serverReply, g_run.endNote);
    CopyField(g_run.lastStatus, statusLine.c_str());

    // Fixed fields of the copies may arrive without their NUL; cut them.
    job.fromName[sizeof job.fromName - 1] = 0;
    job.fromAddress[sizeof job.fromAddress - 1] = 0;
    attachments.attachmentNames[0][PATH_SIZE - 1] = 0;

    LogRecordValues values;
    values.time = time;
    values.fromName = job.fromName;
    values.fromAddress = job.fromAddress;
    values.recipients = haveRecipients ? &recipients : nullptr;
    values.statusText = statusLine.c_str();
    values.attachmentName = attachments.attachmentNames[0];
    values.attachmentSize = g_run.attachmentSize;
    std::string record;
    FormatLogRecord(values, &record);

    HandleHolder log(OpenLogFile(path, busyWaitMs));
    if (!log.IsOpen()) return;
    LONG high = 0;  // a log past 4 GB still takes records at its end
    if (SetFilePointer(log, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
        return;
    WriteAll(log, record.data(), record.size());
}
