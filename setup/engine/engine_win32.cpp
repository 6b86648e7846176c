// The install engine as far as the wizard needs it today. The installation
// itself comes with the engine; until then the copy progress dialog installs
// nothing. The welcome page and its checks are in checks_win32.cpp.
#include <cstring>

#include "engine/engine_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

namespace {

const UINT_PTR kInstallTimer = 1;

}  // namespace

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
