// Entry of the mailer: a hidden window whose creation sets the job up and
// whose posted commands run the delivery and end the run, one after the other
// on this one thread. The process exit code is the run's result code.
#include <winsock.h>
#include <windows.h>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "delivery_win32.h"
#include "run.h"
#include "run_files.h"
#include "run_files_win32.h"
#include "report/delivery_log_win32.h"
#include "input/address_book_win32.h"
#include "input/job_file_win32.h"
#include "input/settings_win32.h"
#include "prepare/recipients.h"
#include "report/error_notice_win32.h"
#include "smtp/smtp_session_win32.h"
#include "common/win32/lead_bytes_win32.h"

static CommandLine g_commandLine;

// A Send-mode job whose job file cannot be read cannot be sent: a failure
// (the code of a missing message file), with a log record that names the
// scan. The scan stays in the spool folder: nothing was sent, and deleting
// it would lose it.
static void ReportMissingJobFile()
{
    g_run.resultCode = RESULT_OTHER_FAILURE;
    CopyField(g_attachments.attachmentNames[0], g_run.jobName);
    char scanPath[PATH_SIZE];
    WIN32_FILE_ATTRIBUTE_DATA scan;
    if (JoinRunPath(scanPath, sizeof scanPath, g_folders.spoolDir, g_run.jobName) &&
        GetFileAttributesExA(scanPath, GetFileExInfoStandard, &scan) && scan.nFileSizeHigh == 0)
        g_run.attachmentSize = scan.nFileSizeLow;
    WriteDeliveryLog(LOG_FILE_PREFIX, g_job, g_attachments, g_run.resultCode);
}

static void SetUpJob(HWND window)
{
    memset(&g_job, 0, sizeof g_job);
    memset(&g_attachments, 0, sizeof g_attachments);

    ResolveFolders(&g_folders);
    BuildMailTextsPath();
    LoadAddressBooks(g_folders.addressBookDir, &g_books);
    ReadDeliverySettings(&g_settings);
    SetSmtpTimeoutOverride(g_settings.smtpTimeoutSeconds);
    g_run.mailCount = StepMailCount(g_settings.mailCount);

    const char* dir = g_folders.installDir;
    uint32_t pid = g_run.processId;
    DeleteLeftoverRecipientFiles(dir, pid);
    FormatRecipientFilePath(g_run.destAddrPath1, sizeof g_run.destAddrPath1, dir, DEST_ADDR_SET1, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destAddrPath2, sizeof g_run.destAddrPath2, dir, DEST_ADDR_SET2, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destNamePath1, sizeof g_run.destNamePath1, dir, DEST_NAME_SET1, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destNamePath2, sizeof g_run.destNamePath2, dir, DEST_NAME_SET2, g_run.mailCount, pid);

    if (g_run.jobMode != JOB_NOTICE) CopyField(g_run.jobBaseName, g_commandLine.jobBaseName);
    FormatJobFilePath(g_run.jobFilePath, sizeof g_run.jobFilePath, g_folders.spoolDir, g_run.jobBaseName);

    g_job.authMode = 0;

    switch (g_run.jobMode) {
    case JOB_SEND:
        g_attachments.attachmentCount = 1;
        g_run.noticeCode = NOTICE_NONE;
        if (!g_run.jobFilePath[0] || !ReadJobFile(g_run.jobFilePath, g_settings, &g_job,
                                                  &g_run.defaultsUsed, &g_run.languageCharset)) {
            ReportMissingJobFile();
            PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
            break;
        }
        PostMessageA(window, WM_COMMAND, CMD_DELIVER, 0);
        break;
    case JOB_NOTICE: {
        int number = ParseNoticeNumber(g_run.noticeArgument);
        PrepareErrorNotice(number);
        g_attachments.attachmentCount = 0;
        g_run.noticeCode = number;
        PostMessageA(window, WM_COMMAND, CMD_DELIVER, 0);
        break;
    }
    case JOB_CHECK:
        if (g_run.jobFilePath[0])
            ReadJobFile(g_run.jobFilePath, g_settings, &g_job, &g_run.defaultsUsed, &g_run.languageCharset);
        g_run.resultCode = ValidateJob(g_job, g_settings, g_books);
        PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
        break;
    }
}

static LRESULT CALLBACK DeliveryWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        SetUpJob(window);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case CMD_DELIVER:
            RunDelivery(window);
            break;
        case CMD_FINISH:
            Sleep(1000);
            DestroyWindow(window);
            break;
        }
        return 0;
    case WM_DESTROY:
        DeleteRunFile(g_run.destAddrPath1);
        DeleteRunFile(g_run.destNamePath1);
        if (g_run.noticeCode == NOTICE_RECIPIENT_REFUSED) {
            DeleteRunFile(g_run.destAddrPath2);
            DeleteRunFile(g_run.destNamePath2);
        }
        PostQuitMessage(0);
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int)
{
    if (ParseCommandLine(commandLine, AnsiLeadBytes(), &g_commandLine) == JOB_NONE)
        return RESULT_OTHER_FAILURE;

    memset(&g_run, 0, sizeof g_run);
    g_run.jobMode = g_commandLine.jobMode;
    CopyField(g_run.jobName, g_commandLine.jobName);
    CopyField(g_run.noticeArgument, g_commandLine.noticeArgument);
    g_run.noticeCode = NOTICE_NONE;
    g_run.processId = GetCurrentProcessId();

    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0) return g_run.resultCode;

    if (!previousInstance) {
        WNDCLASSA windowClass = {};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = DeliveryWndProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
        windowClass.hbrBackground = (HBRUSH)GetStockObject(LTGRAY_BRUSH);
        windowClass.lpszClassName = DELIVERY_WINDOW_CLASS;
        if (!RegisterClassA(&windowClass)) {
            WSACleanup();
            return 0;
        }
    }
    HWND window = CreateWindowExA(0, DELIVERY_WINDOW_CLASS, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 120, 100, NULL, NULL, instance, NULL);
    if (!window) {
        WSACleanup();
        return 0;
    }
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    WSACleanup();
    return g_run.resultCode;
}
