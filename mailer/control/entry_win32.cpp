// The mailer's run: a hidden window whose creation sets the job up and whose
// posted commands run the delivery and end the run, one after the other on
// this one thread. The process exit code is the run's result code.
#include "entry_win32.h"

#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "after_delivery.h"
#include "delivery_win32.h"
#include "job_lock_win32.h"
#include "run.h"
#include "run_files.h"
#include "run_files_win32.h"
#include "report/delivery_log_win32.h"
#include "input/address_book_win32.h"
#include "input/job_file_win32.h"
#include "input/settings_win32.h"
#include "prepare/recipients.h"
#include "report/error_notice_win32.h"
#include "report/job_ended_notice_win32.h"
#include "report/sign_in_notice_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/tls_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/local_time_win32.h"
#include "common/win32/protected_file_win32.h"
#include "report/delivery_log.h"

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
    // The size through the checked open: a link's target is not measured.
    if (!g_folders.installRefused && JoinRunPath(scanPath, sizeof scanPath, g_folders.spoolDir, g_run.jobName)) {
        OpenRefusal refusal;
        HANDLE scan = OpenCheckedFile(g_folders.spool, scanPath, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, &refusal);
        DWORD high = 0;
        DWORD size = scan != INVALID_HANDLE_VALUE ? GetFileSize(scan, &high) : INVALID_FILE_SIZE;
        if (size != INVALID_FILE_SIZE && high == 0) g_run.attachmentSize = size;
        if (scan != INVALID_HANDLE_VALUE) CloseHandle(scan);
        NoteRefusal(refusal.text);
    }
    if (g_run.refusal[0]) g_run.endNote = g_run.refusal;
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
    NoteRefusal(g_folders.refusal);
    BuildMailTextsPath();
    if (!g_folders.installRefused) {
        OpenRefusal refusal;
        LoadAddressBooks(g_folders.addressBook, &g_books, &refusal);
        NoteRefusal(refusal.text);
    }
    ReadDeliverySettings(&g_settings);

    if (g_run.jobMode != JOB_NOTICE) CopyField(g_run.jobBaseName, g_commandLine.jobBaseName);
    FormatJobFilePath(g_run.jobFilePath, sizeof g_run.jobFilePath, g_folders.spoolDir, g_run.jobBaseName);
}

static bool ReadRunJobFile()
{
    if (!g_run.jobFilePath[0] || g_folders.installRefused) return false;
    OpenRefusal refusal;
    bool read = ReadJobFile(g_run.jobFilePath, g_settings, &g_job, &g_run.defaultsUsed, &g_run.languageCharset,
                            &g_folders.spool, &refusal);
    NoteRefusal(refusal.text);
    return read;
}

// A file or folder of the run was refused by the checked open (a link where
// the run's files belong, an installation folder others may change): the
// run uses nothing of it, ends with 25 and keeps the job; in Send mode the
// log record names what was refused.
static bool EndRefusedRun(HWND window)
{
    if (!g_run.refusal[0]) return false;
    g_run.resultCode = RESULT_OTHER_FAILURE;
    if (g_run.jobMode == JOB_SEND) LogUnsentJob();
    PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
    return true;
}

static void SetUpJob(HWND window)
{
    g_run.jobSetUp = true;
    ReadRunInputs();
    // One run per job: held from here, before the job file is read, until
    // the process ends. A second run touches nothing.
    if (g_run.jobMode == JOB_SEND && !TakeRunJobLock()) {
        g_run.jobBusy = true;
        g_run.resultCode = RESULT_JOB_BUSY;
        PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
        return;
    }
    SetSmtpTimeoutOverride(g_settings.smtpTimeoutSeconds);
    if (g_run.jobMode == JOB_SEND && !g_run.refusal[0]) {
        char logPath[PATH_SIZE];
        if (!BuildLogPath(logPath, sizeof logPath, g_folders.logDir, LOG_FILE_PREFIX, g_settings.logWrite,
                          ReadLocalTime()))
            logPath[0] = 0;
        CheckLogFilesBeforeSending(g_folders.log, logPath, g_settings.smtpTrace != 0, g_run.refusal,
                                   sizeof g_run.refusal);
    }
    if (EndRefusedRun(window)) return;
    g_run.mailCount = StepMailCount(g_settings.mailCount);

    const char* dir = g_folders.work.path;
    uint32_t pid = g_run.processId;
    DeleteLeftoverRecipientFiles(g_folders.work, pid);
    FormatRecipientFilePath(g_run.destAddrPath1, sizeof g_run.destAddrPath1, dir, DEST_ADDR_SET1, g_run.mailCount, pid,
                            uint32_t(RandomBits64()));
    FormatRecipientFilePath(g_run.destAddrPath2, sizeof g_run.destAddrPath2, dir, DEST_ADDR_SET2, g_run.mailCount, pid,
                            uint32_t(RandomBits64()));
    FormatRecipientFilePath(g_run.destNamePath1, sizeof g_run.destNamePath1, dir, DEST_NAME_SET1, g_run.mailCount, pid,
                            uint32_t(RandomBits64()));
    FormatRecipientFilePath(g_run.destNamePath2, sizeof g_run.destNamePath2, dir, DEST_NAME_SET2, g_run.mailCount, pid,
                            uint32_t(RandomBits64()));

    g_job.authMode = 0;

    switch (g_run.jobMode) {
    case JOB_SEND:
        g_attachments.attachmentCount = 1;
        g_run.noticeCode = NOTICE_NONE;
        if (!ReadRunJobFile()) {
            if (EndRefusedRun(window)) break;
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
        } else if (number == NOTICE_JOB_ENDED) {
            // Nothing waits: nothing sent, 0. An account that may not mark
            // the notice sent sends nothing: 25.
            int state = PrepareJobEndedNotice();
            if (state != JOB_ENDED_NOTICE_READY) {
                if (state == JOB_ENDED_NOTICE_REFUSED) g_run.resultCode = RESULT_OTHER_FAILURE;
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
        if (EndRefusedRun(window)) break;
        g_run.resultCode = ValidateJob(g_job, g_settings, g_books);
        PostMessageA(window, WM_COMMAND, CMD_FINISH, 0);
        break;
    }
}

// A run that will speak TLS gets Schannel's libraries and, when it checks a
// certificate, the machine's store of trusted roots ready on threads of
// their own while it starts, reads its job and composes: under Wine the
// roots alone take about a quarter of a second in every process. A run
// that signs in counts too: OAuth's token service and Graph are reached
// over HTTPS, always with the certificate checked. The settings are read
// here only for that; the run reads them again as it always does.
static void PrepareSecureChannel()
{
    static DeliverySettings settings;
    ReadDeliverySettings(&settings);
    bool speaksTls = settings.smtpSecurity != 0 || settings.useAuth != 0;
    bool checksCertificates = settings.useAuth != 0 || (settings.smtpSecurity != 0 && settings.smtpVerify != 0);
    SecureZeroMemory(&settings, sizeof settings);
    // The roots first: their thread then loads crypt32 before the channel's
    // thread holds the loader for Schannel's packages.
    if (checksCertificates) TlsPrepareRoots();
    if (speaksTls) TlsPrepare();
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
            if (!g_run.jobBusy) Sleep(1000);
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

    if (g_run.jobMode == JOB_SEND || g_run.jobMode == JOB_NOTICE) PrepareSecureChannel();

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
    int result = g_run.runEnded ? g_run.resultCode : EndUnfinishedRun(unfinished);
    if (g_run.jobMode == JOB_SEND) RecordRunOutcome(result);
    return result;
}
