// The welcome page: it names the setup script when it is created and runs
// the install engine's pre-install checks each time it becomes current; a
// failed check's message is shown here and ends setup.
#include "common/win32/lead_bytes_win32.h"
#include "engine/checks_win32.h"
#include "wizard/wizard_win32.h"

int RunPreInstallChecks(HWND page)
{
    int allChecksRan = 0;
    int result = EvaluatePreInstallChecks(&g_setup.request, &allChecksRan);
    if (result != CHECK_PASSED) {
        ShowIniMessage(page, g_setup.request.messageIniPath, "MessageBox", PreInstallCheckMessageKey(result),
                       "TITLE_ERROR", MB_ICONEXCLAMATION);
        return 0;
    }
    if (allChecksRan && g_setup.backgroundWindow)
        SetWindowPos(g_setup.backgroundWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    return 1;
}

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    InstallRequest& request = g_setup.request;
    switch (message) {
    case WM_INITDIALOG:
        // A path that does not fit stays empty rather than naming another file.
        lstrcpynA(request.scriptPath, request.setupDir, PATH_SIZE);
        if ((request.languageDir[0] &&
             AppendPath(request.scriptPath, PATH_SIZE, request.languageDir, AnsiLeadBytes()) < 0) ||
            AppendPath(request.scriptPath, PATH_SIZE, "copy_ns.ini", AnsiLeadBytes()) < 0)
            request.scriptPath[0] = '\0';
        break;
    case WM_WIZARD_ACTIVATE:
        if (!RunPreInstallChecks(page)) EndSetup();
        break;
    case WM_WIZARD_NEXT:
        g_setup.currentPage = g_setup.showLicense ? PAGE_LICENSE : PAGE_DESTINATION;
        break;
    }
    return FALSE;
}
