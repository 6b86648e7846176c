// The welcome page: it names the setup script when it is created and runs
// the install engine's pre-install checks each time it becomes current; a
// failed check's message is shown here and ends setup. An older
// installation is offered its upgrade here.
#include "common/win32/lead_bytes_win32.h"
#include "engine/checks_win32.h"
#include "engine/script.h"
#include "engine/upgrade_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

namespace {

// The page's timer that asks the question shortly after its activation:
// the wizard is on the screen then (a modal dialog shows itself only once
// its queue is idle).
const UINT_PTR kAskForUpgradeTimer = 32;

const char kUpgradeQuestion[] =
    "Tarnwick %1 is installed. Upgrade it to %2?\n\nIts settings, address books, sign-ins and waiting scans "
    "are kept.";

// The upgrade question ([MessageBox] UPGRADE_OFFER, %1 the installed and %2
// the medium's version). True when the answer is yes.
bool AskForUpgrade(HWND page)
{
    const InstallRequest& request = g_setup.request;
    char title[256], text[1024];
    ReadWholeIniText(request.messageIniPath, "MessageBox", "TITLE_MESSAGE", "", title, sizeof title);
    if (ReadWholeIniText(request.messageIniPath, "MessageBox", "UPGRADE_OFFER", "", text, sizeof text) <= 0)
        lstrcpynA(text, kUpgradeQuestion, sizeof text);
    ExpandMessageEscapes(text, sizeof text, AnsiLeadBytes());
    // Versions go in as text, never as a format.
    if (ReplaceAll(text, sizeof text, "%1", request.installedVersion, AnsiLeadBytes()) < 0 ||
        ReplaceAll(text, sizeof text, "%2", request.productVersion, AnsiLeadBytes()) < 0)
        lstrcpynA(text, kUpgradeQuestion, sizeof text);
    return MessageBoxA(page, text, title, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES;
}

}  // namespace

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

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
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
        if (request.upgrade) break;
        if (!RunPreInstallChecks(page)) {
            EndSetup();
        } else if (request.installedVersion[0]) {
            // Asked over the welcome page once it is on the screen.
            SetTimer(page, kAskForUpgradeTimer, 300, nullptr);
        }
        break;
    case WM_TIMER:
        if (wParam != kAskForUpgradeTimer || !KillTimer(page, kAskForUpgradeTimer)) break;
        // No: as for an installed version that is not older.
        if (!AskForUpgrade(page)) {
            EndSetup();
            break;
        }
        // Yes: the installed folder, group and settings hold; the progress
        // follows at once.
        PrepareUpgrade(&request);
        PostMessageA(g_setup.mainDialog, WM_COMMAND, IDC_NEXT, 0);
        break;
    case WM_WIZARD_NEXT:
        if (request.upgrade)
            InstallAndFinish(page);
        else
            g_setup.currentPage = g_setup.showLicense ? PAGE_LICENSE : PAGE_DESTINATION;
        break;
    }
    return FALSE;
}
