// The mailer's run: a hidden window whose creation sets the job up and whose
// posted commands run the delivery and end the run, one after the other on
// this one thread. The process exit code is the run's result code.
#include "entry_win32.h"

#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "after_delivery.h"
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
#include "report/sign_in_notice_win32.h"
#include "smtp/smtp_session_win32.h"
#include "common/win32/lead_bytes_win32.h"

EntryCalls g_entryCalls = {WSAStartup, RegisterClassA, CreateWindowExA, GetMessageA};

static CommandLine g_commandLine;

// A Send-mode job that is not sent: a failure (the code of a missing message
// file), with a log record that names the scan and, through endNote, why.
// The scan stays in the spool folder: nothing was sent, and deleting it would
// lose it.
static void LogUnsentJob()
{
    g_run.resultCode = RESULT_OTHER_FAILURE;
    CopyField(g_attachments.attachmentNames[0], g_run.jobName);
    char scanPath[PATH_SIZE];
    WIN32_FILE_ATTRIBUTE_DATA scan;
    if (JoinRunPath(scanPath, sizeof scanPath, g_folders.spoolDir, g_run.jobName) &&
        GetFileAttributesExA(scanPath, GetFileExInfoStandard, &scan) && scan.nFileSizeHigh == 0)
        g_run.attachmentSize = scan.nFileSizeLow;
    // The record names the job file that stopped the run, so that a typing
    // error in the scan's name shows at once.
    static char why[PATH_SIZE + 64];
    DWORD attributes = g_run.jobFilePath[0] ? GetFileAttributesA(g_run.jobFilePath) : INVALID_FILE_ATTRIBUTES;
    if (!g_run.jobFilePath[0])
        snprintf(why, sizeof why, "no job file name can be made from %s", g_run.jobName);
    else if (attributes == INVALID_FILE_ATTRIBUTES)
        snprintf(why, sizeof why, "no job file %s", g_run.jobFilePath);
    else
        snprintf(why, sizeof why, "the job file %s cannot be read", g_run.jobFilePath);
    if (!g_run.endNote) g_run.endNote = why;
    WriteDeliveryLog(LOG_FILE_PREFIX, g_job, g_attachments, g_run.resultCode);
}

// The set-up's steps that only read: the records zeroed, the folders, the
// mail texts path, the address books, the settings and the job file's path.
static void ReadRunInputs()
{
    memset(&g_job, 0, sizeof g_job);
    memset(&g_attachments, 0, sizeof g_attachments);

    ResolveFolders(&g_folders);
    BuildMailTextsPath();
    LoadAddressBooks(g_folders.addressBookDir, &g_books);
    ReadDeliverySettings(&g_settings);

    if (g_run.jobMode != JOB_NOTICE) CopyField(g_run.jobBaseName, g_commandLine.jobBaseName);
    FormatJobFilePath(g_run.jobFilePath, sizeof g_run.jobFilePath, g_folders.spoolDir, g_run.jobBaseName);
}

static bool ReadRunJobFile()
{
    return g_run.jobFilePath[0] &&
           ReadJobFile(g_run.jobFilePath, g_settings, &g_job, &g_run.defaultsUsed, &g_run.languageCharset);
}

static void SetUpJob(HWND window)
{
    g_run.jobSetUp = true;
    ReadRunInputs();
    SetSmtpTimeoutOverride(g_settings.smtpTimeoutSeconds);
    g_run.mailCount = StepMailCount(g_settings.mailCount);

    const char* dir = g_folders.workDir;
    uint32_t pid = g_run.processId;
    DeleteLeftoverRecipientFiles(dir, pid);
    FormatRecipientFilePath(g_run.destAddrPath1, sizeof g_run.destAddrPath1, dir, DEST_ADDR_SET1, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destAddrPath2, sizeof g_run.destAddrPath2, dir, DEST_ADDR_SET2, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destNamePath1, sizeof g_run.destNamePath1, dir, DEST_NAME_SET1, g_run.mailCount, pid);
    FormatRecipientFilePath(g_run.destNamePath2, sizeof g_run.destNamePath2, dir, DEST_NAME_SET2, g_run.mailCount, pid);

    g_job.authMode = 0;

    switch (g_run.jobMode) {
    case JOB_SEND:
        g_attachments.attachmentCount = 1;
        g_run.noticeCode = NOTICE_NONE;
        if (!ReadRunJobFile()) {
            LogUnsentJob();
            PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
            break;
        }
        PostMessageA(window, WM_COMMAND, CMD_DELIVER, 0);
        break;
    case JOB_NOTICE: {
        int number = ParseNoticeNumber(g_run.noticeArgument);
        if (number == NOTICE_SIGN_IN_ATTENTION) {
            // Nothing to tell (a sign-in fixed meanwhile): nothing sent, 0.
            if (!PrepareSignInNotice()) {
                PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
                break;
            }
        } else {
            PrepareErrorNotice(number);
        }
        g_attachments.attachmentCount = 0;
        g_run.noticeCode = number;
        PostMessageA(window, WM_COMMAND, CMD_DELIVER, 0);
        break;
    }
    case JOB_CHECK:
        ReadRunJobFile();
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
            EndRun(window);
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

// A run that did not reach its end: nothing it reports can be taken for
// success. In Send mode the job and the scan stay where they are, and unless
// the delivery wrote its record already, the log gets one that says why (the
// set-up's reading steps are done first when the run never got to them).
static int EndUnfinishedRun(const char* why)
{
    g_run.resultCode = RESULT_OTHER_FAILURE;
    if (g_run.jobMode == JOB_SEND && !g_run.recordWritten) {
        if (!g_run.jobSetUp) {
            ReadRunInputs();
            ReadRunJobFile();
        }
        g_run.endNote = why;
        LogUnsentJob();
    }
    return g_run.resultCode;
}

int RunMailer(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine)
{
    if (ParseCommandLine(commandLine, AnsiLeadBytes(), &g_commandLine) == JOB_NONE)
        return RESULT_OTHER_FAILURE;

    memset(&g_run, 0, sizeof g_run);
    g_run.jobMode = g_commandLine.jobMode;
    CopyField(g_run.jobName, g_commandLine.jobName);
    CopyField(g_run.noticeArgument, g_commandLine.noticeArgument);
    g_run.noticeCode = NOTICE_NONE;
    g_run.deliveryResult = NO_DELIVERY_RESULT;
    g_run.processId = GetCurrentProcessId();

    WSADATA wsaData;
    if (g_entryCalls.startSockets(MAKEWORD(1, 1), &wsaData) != 0)
        return EndUnfinishedRun("the run did not finish: Windows Sockets did not start");

    if (!previousInstance) {
        WNDCLASSA windowClass = {};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = DeliveryWndProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
        windowClass.hbrBackground = (HBRUSH)GetStockObject(LTGRAY_BRUSH);
        windowClass.lpszClassName = DELIVERY_WINDOW_CLASS;
        if (!g_entryCalls.registerClass(&windowClass)) {
            WSACleanup();
            return EndUnfinishedRun("the run did not finish: its window class could not be registered");
        }
    }
    HWND window = g_entryCalls.createWindow(0, DELIVERY_WINDOW_CLASS, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                            CW_USEDEFAULT, 120, 100, NULL, NULL, instance, NULL);
    const char* unfinished = "the run did not finish: its window could not be created";
    if (window) {
        ShowWindow(window, SW_HIDE);
        UpdateWindow(window);

        MSG message;
        while (g_entryCalls.getMessage(&message, NULL, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        unfinished = "the run did not finish: its message loop ended before the last command";
        // A loop that ended early leaves the window; its destruction deletes
        // the run's recipient files.
        if (IsWindow(window)) DestroyWindow(window);
    }
    UnregisterClassA(DELIVERY_WINDOW_CLASS, instance);
    WSACleanup();
    return g_run.runEnded ? g_run.resultCode : EndUnfinishedRun(unfinished);
}
