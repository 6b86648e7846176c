// The mailer's run from its command line to its exit code: a hidden window
// whose creation sets the job up and whose posted commands run the delivery
// and end the run, one after the other on this one thread.
#pragma once
#include <winsock.h>
#include <windows.h>

// The Windows calls on which the run depends before its commands can run.
// The real ones unless a test replaces one to make that step fail.
struct EntryCalls {
    int(WINAPI* startSockets)(WORD version, LPWSADATA data);
    ATOM(WINAPI* registerClass)(const WNDCLASSA* windowClass);
    HWND(WINAPI* createWindow)(DWORD extendedStyle, LPCSTR className, LPCSTR title, DWORD style, int x,
                               int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                               LPVOID parameter);
    BOOL(WINAPI* getMessage)(LPMSG message, HWND window, UINT first, UINT last);
};

extern EntryCalls g_entryCalls;

// Runs the mailer with its argument text and returns the exit code: the run's
// result code. A run that cannot start Windows Sockets, register its window
// class or create its window, or whose message loop ends (GetMessage gives 0
// or -1) before the run's last command, ends with RESULT_OTHER_FAILURE: in
// Send mode the job file and the scan stay in the spool folder and, unless
// the delivery wrote one already, the log gets a record that says why.
int RunMailer(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine);
