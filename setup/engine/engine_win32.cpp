// The install engine as far as the wizard needs it today. The pre-install
// checks and the installation itself come with the engine; until then the
// welcome page passes and the copy progress dialog installs nothing.
#include <cstring>

#include "engine/engine_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

namespace {

const UINT_PTR kInstallTimer = 1;

// The checks of the welcome page; all pass until the engine brings them.
int RunPreInstallChecks(HWND) { return 1; }

}  // namespace

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        lstrcpynA(g_setup.scriptPath, g_setup.setupDir, SETUP_PATH_SIZE);
        if (g_setup.languageDir[0]) AppendPath(g_setup.scriptPath, SETUP_PATH_SIZE, g_setup.languageDir);
        AppendPath(g_setup.scriptPath, SETUP_PATH_SIZE, "copy_ns.ini");
        break;
    case WM_WIZARD_ACTIVATE:
        if (!RunPreInstallChecks(page)) {
            EndSetup();
            break;
        }
        if (g_setup.backgroundWindow)
            SetWindowPos(g_setup.backgroundWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    case WM_WIZARD_NEXT:
        g_setup.currentPage = g_setup.showLicense ? PAGE_LICENSE : PAGE_DESTINATION;
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, nullptr);
        SetTimer(dialog, kInstallTimer, 500, nullptr);
        return TRUE;
    case WM_TIMER:
        KillTimer(dialog, kInstallTimer);
        // The installation runs here once the engine is built.
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}
