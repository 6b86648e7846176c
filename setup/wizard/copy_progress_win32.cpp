// The copy progress dialog 115: the wizard's front end of the installation.
// Its bar and file label follow the engine's progress.
#include <windows.h>
#include <commctrl.h>

#include "engine/install_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

namespace {

const UINT_PTR kInstallTimer = 4;

struct CopyProgress {
    HWND dialog;
    HWND bar;
    HWND label;
};

void StartSection(void* context, int total)
{
    CopyProgress* progress = static_cast<CopyProgress*>(context);
    if (progress->bar) SendMessageA(progress->bar, PBM_SETRANGE, 0, MAKELPARAM(0, LOWORD(total)));
}

void StepFile(void* context, int position, const char* name)
{
    CopyProgress* progress = static_cast<CopyProgress*>(context);
    if (progress->bar) SendMessageA(progress->bar, PBM_SETPOS, (WPARAM)position, 0);
    if (progress->label) SetWindowTextA(progress->label, name);
}

}  // namespace

INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, nullptr);
        SetControlTextFromIni(dialog, IDC_COPY_TEXT, g_setup.request.messageIniPath, "static", "COPYING",
                              g_setup.standardFont);
        SendDlgItemMessageA(dialog, IDC_COPY_FILE, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
        SetTimer(dialog, kInstallTimer, 500, nullptr);
        return TRUE;
    case WM_TIMER:
        if (KillTimer(dialog, kInstallTimer)) {
            CopyProgress copy = {dialog, GetDlgItem(dialog, IDC_COPY_PROGRESS), GetDlgItem(dialog, IDC_COPY_FILE)};
            InstallProgress progress = {&copy, StartSection, StepFile, nullptr, nullptr};
            RunInstallation(g_setup.request, progress);
            EndDialog(dialog, 1);
        }
        return TRUE;
    }
    return FALSE;
}
