// The copy progress dialog 115: the wizard's front end of the installation.
// Its bar and file label follow the engine's progress.
#include <windows.h>
#include <commctrl.h>

#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "engine/install_win32.h"
#include "engine/script.h"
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
    // The installation runs inside one timer tick, without a message loop:
    // paint now, so that the name is on the screen while its file is copied.
    if (progress->bar) UpdateWindow(progress->bar);
    if (progress->label) UpdateWindow(progress->label);
    // Some window systems (Wine's) put what was painted on the screen only
    // when the thread looks at its queue; nothing is taken from it here.
    MSG pending;
    PeekMessageA(&pending, nullptr, 0, 0, PM_NOREMOVE);
}

// A yes or no from the user, owned by the dialog: the text of message.ini
// (the built-in English one when the key is missing) with the subject in
// place of its %s; No is the default button.
int AskUser(void* context, const char* key, const char* englishText, const char* subject, int)
{
    CopyProgress* progress = static_cast<CopyProgress*>(context);
    return AskFromIni(progress->dialog, key, englishText, subject, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ? 1 : 0;
}

}  // namespace

int AskFromIni(HWND owner, const char* key, const char* englishText, const char* subject, UINT style)
{
    const char* ini = g_setup.request.messageIniPath;
    char title[256], text[1024];
    ReadWholeIniText(ini, "MessageBox", "TITLE_MESSAGE", "", title, sizeof title);
    if (ReadWholeIniText(ini, "MessageBox", key, englishText, text, sizeof text) <= 0)
        lstrcpynA(text, englishText, sizeof text);
    ExpandMessageEscapes(text, sizeof text, AnsiLeadBytes());
    // The subject goes in as text, never as a format: a file name may hold "%".
    if (subject && ReplaceAll(text, sizeof text, "%s", subject, AnsiLeadBytes()) < 0)
        lstrcpynA(text, subject, sizeof text);
    return MessageBoxA(owner, text, title, style | MB_SETFOREGROUND) == IDYES;
}

INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog, nullptr);
        // The wizard's own title, in the chosen language.
        if (g_setup.titleText[0]) SetWindowTextA(dialog, g_setup.titleText);
        SetControlTextFromIni(dialog, IDC_COPY_TEXT, g_setup.request.messageIniPath, "static", "COPYING",
                              g_setup.standardFont);
        SendDlgItemMessageA(dialog, IDC_COPY_FILE, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
        SetTimer(dialog, kInstallTimer, 500, nullptr);
        return TRUE;
    case WM_TIMER:
        if (KillTimer(dialog, kInstallTimer)) {
            CopyProgress copy = {dialog, GetDlgItem(dialog, IDC_COPY_PROGRESS), GetDlgItem(dialog, IDC_COPY_FILE)};
            InstallProgress progress = {&copy, StartSection, StepFile, nullptr, AskUser};
            g_setup.installResult = RunInstallation(g_setup.request, progress);
            EndDialog(dialog, 1);
        }
        return TRUE;
    }
    return FALSE;
}
