// Entry of the token keeper. Started by the service control manager it runs
// as the service; "-console" runs the same loop in the foreground until
// Ctrl-C (for tests and for an administrator who wants to watch it).
#include <windows.h>

#include <cstring>

#include "common/win32/system_library_win32.h"
#include "keeper_loop_win32.h"
#include "keeper_service.h"

namespace {

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status = {};
HANDLE g_stopEvent = nullptr;

void ReportStatus(DWORD state, DWORD exitCode, DWORD waitHintMs)
{
    if (!g_statusHandle) return;
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = waitHintMs;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 70000);  // a refresh under way ends first
        SetEvent(g_stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_statusHandle = RegisterServiceCtrlHandlerExA(KEEPER_SERVICE_NAME, ControlHandler, nullptr);
    if (!g_statusHandle) return;
    ReportStatus(SERVICE_START_PENDING, NO_ERROR, 3000);
    ReportStatus(SERVICE_RUNNING, NO_ERROR, 0);
    int result = RunKeeper(g_stopEvent);
    if (result != 0) g_status.dwServiceSpecificExitCode = DWORD(result);
    ReportStatus(SERVICE_STOPPED, result != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR, 0);
}

BOOL WINAPI ConsoleHandler(DWORD)
{
    SetEvent(g_stopEvent);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    RestrictLibrarySearchToSystem();
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g_stopEvent) return 1;
    if (argc > 1 && std::strcmp(argv[1], "-console") == 0) {
        SetConsoleCtrlHandler(ConsoleHandler, TRUE);
        return RunKeeper(g_stopEvent);
    }
    char name[] = KEEPER_SERVICE_NAME;
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
