// The licence, destination, group, settings and finish pages, and the
// helpers only pages use.
#include <cstdio>
#include <cstring>

#include "engine/choices_win32.h"
#include "engine/script_win32.h"
#include "setup_ids.h"
#include "wizard/fit_path.h"
#include "wizard/wizard_win32.h"

namespace {

const int kWidePathSize = 522;

// Built-in texts given to AskFromIni together with their keys; only the upgrade text has a %s,
// which is filled with the installed version.
const char kInstallFailedText[] =
    "Setup could not finish the installation: a file could not be copied, or a record or an access "
    "list could not be written.\n\nWhat was installed so far is listed for the uninstaller. "
    "Correct the cause and run setup again.";
const char kServiceFailedText[] =
    "Setup could not register the Tarnwick Token Keeper service (a service of that name may run another "
    "program).\n\nWhat was installed so far is listed for the uninstaller. Correct the cause and run setup "
    "again.";
const char kUpgradeFailedText[] =
    "Setup could not upgrade Tarnwick: a file could not be replaced, or a record could not be written, or "
    "the token keeper did not start.\n\nThe installed version %s is restored as it was, with everything it "
    "kept. Correct the cause and start setup again.";
const char kEmptyServerText[] =
    "No SMTP server is entered. Without one no scan can be sent until the mail server is set.\n\n"
    "Continue without a mail server?";

// Text measure for FitPathText: context is the HDC with the control's font selected, and the
// result is the width in pixels of length UTF-16 units.
int MeasureText(const char16_t* text, size_t length, void* context)
{
    SIZE extent = {0, 0};
    GetTextExtentPoint32W((HDC)context, (const wchar_t*)text, (int)length, &extent);
    return extent.cx;
}

// Shows the destination shortened to the path control's width in the standard font, while the full
// path stays in request.destinationDir.
void RefreshDestination(HWND page)
{
    char shown[PATH_SIZE];
    FitPathToControl(page, IDC_DEST_PATH, g_setup.request.destinationDir, shown, g_setup.standardFont);
    SetDlgItemTextA(page, IDC_DEST_PATH, shown);
}

// The Programs folder of the start menu, for the group page.
void ProgramsFolder(char* folder, int size)
{
    // The allUsers flag is passed on to choose between the two folder names.
    GetShellFolder("Programs", "Common Programs", g_setup.request.allUsers, folder, size);
}

}  // namespace

// Runs the copy in a modal progress dialog and is called from the settings page during SwitchPage.
// On success, currentPage becomes the finish page, which SwitchPage then shows. On failure, one
// message is shown and setup ends, with an upgrade's message taking precedence over the service
// one.
void InstallAndFinish(HWND page)
{
    DialogBoxParamA(g_setup.instance, MAKEINTRESOURCEA(IDD_COPY_PROGRESS), page, CopyProgressDlgProc, 0);
    if (g_setup.installResult != INSTALL_DONE) {
        // Not the finish page, which says the installation is complete.
        if (g_setup.request.upgrade)
            AskFromIni(page, "UPGRADE_FAILED", kUpgradeFailedText, g_setup.request.installedVersion,
                       MB_OK | MB_ICONEXCLAMATION);
        else if (g_setup.installResult == INSTALL_SERVICE_FAILED)
            AskFromIni(page, "SERVICE_FAILED", kServiceFailedText, nullptr, MB_OK | MB_ICONEXCLAMATION);
        else
            AskFromIni(page, "INSTALL_FAILED", kInstallFailedText, nullptr, MB_OK | MB_ICONEXCLAMATION);
        // currentPage is left as it was, so SwitchPage keeps the settings page while setup ends.
        EndSetup();
        return;
    }
    g_setup.currentPage = PAGE_FINISH;
}

// output first holds the uncut path, cut to PATH_SIZE, so a missing DC or a failed conversion
// leaves it shown as is. Only a successful round trip through UTF-16 replaces it with the fitted
// text.
void FitPathToControl(HWND page, int controlId, const char* path, char* output, HFONT font)
{
    HWND control = GetDlgItem(page, controlId);
    lstrcpynA(output, path, PATH_SIZE);
    HDC dc = GetDC(control);
    if (!dc) return;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    RECT client;
    // client.right is the control's inner width, which is the limit passed to FitPathText.
    GetClientRect(control, &client);
    wchar_t wide[kWidePathSize], fitted[kWidePathSize];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kWidePathSize)) {
        FitPathText((const char16_t*)wide, client.right, MeasureText, dc, (char16_t*)fitted, kWidePathSize);
        char narrow[PATH_SIZE];
        if (WideCharToMultiByte(CP_ACP, 0, fitted, -1, narrow, sizeof narrow, nullptr, nullptr))
            lstrcpynA(output, narrow, PATH_SIZE);
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
}

// Sets the file's whole contents as the control's text. A missing, unreadable or partly read file,
// or one of 8 MiB or more, leaves the control unchanged.
void LoadTextFileIntoControl(HWND control, const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD high = 0, size = GetFileSize(file, &high);
    // An edit control holds far less than this; a larger file is not a licence.
    if (size != INVALID_FILE_SIZE && high == 0 && size < (8u << 20)) {
        // One extra zeroed byte terminates the text for SetWindowTextA.
        char* text = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 1);
        DWORD got = 0;
        if (text && ReadFile(file, text, size, &got, nullptr) && got == size) SetWindowTextA(control, text);
        if (text) HeapFree(GetProcessHeap(), 0, text);
    }
    CloseHandle(file);
}

// Fills listBox with the subfolder names of folder and returns how many were added. Only the first
// call in the process lists anything; every later call returns 0, so repeated activations of the
// group page fill the list once.
int ListSubfolders(HWND listBox, const char* folder)
{
    static int listed;
    if (listed) return 0;
    listed = 1;
    char pattern[PATH_SIZE];
    lstrcpynA(pattern, folder, sizeof pattern);
    if (AppendPath(pattern, sizeof pattern, "*", AnsiLeadBytes()) < 0) return 0;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int added = 0;
    do {
        // Only entries whose attributes are exactly FILE_ATTRIBUTE_DIRECTORY are listed, so a
        // folder with any further attribute is skipped.
        if (entry.dwFileAttributes != FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!lstrcmpA(entry.cFileName, ".") || !lstrcmpA(entry.cFileName, "..")) continue;
        SendMessageA(listBox, LB_ADDSTRING, 0, (LPARAM)entry.cFileName);
        ++added;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return added;
}

INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        HWND edit = GetDlgItem(page, IDC_LICENSE_TEXT);
        SendMessageA(edit, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
        LoadTextFileIntoControl(edit, g_setup.licensePath);
        // Without a licence text there is nothing to agree to: no licence page.
        if (GetWindowTextLengthA(edit) == 0) g_setup.showLicense = 0;
        break;
    }
    case WM_SHOWWINDOW:
        // wParam is nonzero when the page is being shown.
        if (wParam) SetFocus(GetDlgItem(page, IDC_LICENSE_TEXT));
        break;
    case WM_WIZARD_NEXT:
        g_setup.currentPage = PAGE_DESTINATION;
        break;
    case WM_WIZARD_BACK:
        g_setup.currentPage = PAGE_WELCOME;
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK DestinationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // The destination is proposed once, when the page is created.
        ProposeDestination(g_setup.request.scriptPath, g_setup.request.destinationDir, PATH_SIZE);
        break;
    case WM_SHOWWINDOW:
        RefreshDestination(page);
        break;
    case WM_COMMAND:
        if (wParam == IDC_DEST_BROWSE) {
            // The browser receives the destination buffer itself, and the field is refreshed
            // afterwards in either case.
            DialogBoxParamA(g_setup.instance, MAKEINTRESOURCEA(IDD_FOLDER_BROWSER), page, FolderBrowserDlgProc,
                            (LPARAM)g_setup.request.destinationDir);
            RefreshDestination(page);
        }
        break;
    case WM_WIZARD_NEXT:
        g_setup.currentPage = PAGE_GROUP;
        break;
    case WM_WIZARD_BACK:
        g_setup.currentPage = g_setup.showLicense ? PAGE_LICENSE : PAGE_WELCOME;
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK GroupPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    // Runs on each activation. The group name is read anew from the script's [ShortCut_Deliv]
    // section, with "Fail" when the key is absent, replacing a name chosen earlier, while the
    // subfolder list is filled only the first time.
    case WM_WIZARD_ACTIVATE: {
        SendDlgItemMessageA(page, IDC_GROUP_NAME, EM_LIMITTEXT, 64, 0);
        char folder[PATH_SIZE];
        ProgramsFolder(folder, sizeof folder);
        ListSubfolders(GetDlgItem(page, IDC_GROUP_LIST), folder);
        ReadWholeIniText(g_setup.request.scriptPath, "ShortCut_Deliv", "group", "Fail", g_setup.request.groupName, PATH_SIZE);
        SetDlgItemTextA(page, IDC_GROUP_NAME, g_setup.request.groupName);
        break;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_GROUP_LIST && HIWORD(wParam) == LBN_SELCHANGE) {
            HWND list = GetDlgItem(page, IDC_GROUP_LIST);
            LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
            // The length check keeps LB_GETTEXT from writing past groupName's PATH_SIZE bytes.
            if (selected != LB_ERR && SendMessageA(list, LB_GETTEXTLEN, selected, 0) < PATH_SIZE) {
                SendMessageA(list, LB_GETTEXT, selected, (LPARAM)g_setup.request.groupName);
                SetDlgItemTextA(page, IDC_GROUP_NAME, g_setup.request.groupName);
            }
        }
        break;
    case WM_WIZARD_NEXT: {
        char name[PATH_SIZE];
        GetItemText(page, IDC_GROUP_NAME, name, sizeof name);
        // A text too long for the buffer becomes empty instead of cut, so the name check refuses
        // it.
        if (GetWindowTextLengthA(GetDlgItem(page, IDC_GROUP_NAME)) >= (int)sizeof name) name[0] = '\0';
        // On refusal currentPage stays, so SwitchPage keeps this page.
        if (IsAcceptableGroupName(name, g_setup.request.allUsers)) {
            g_setup.currentPage = PAGE_SETTINGS;
            lstrcpynA(g_setup.request.groupName, name, PATH_SIZE);
        } else {
            ShowIniMessage(page, g_setup.request.messageIniPath, "MessageBox", "INPUT_ERROR", "TITLE_ERROR",
                           MB_ICONEXCLAMATION | MB_OK);
        }
        break;
    }
    case WM_WIZARD_BACK:
        g_setup.currentPage = PAGE_DESTINATION;
        break;
    }
    return FALSE;
}

INT_PTR CALLBACK SettingsPageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(page, IDC_SERVER, EM_LIMITTEXT, 32, 0);
        SendDlgItemMessageA(page, IDC_ADMIN_NAME, EM_LIMITTEXT, 32, 0);
        SendDlgItemMessageA(page, IDC_ADMIN_ADDR, EM_LIMITTEXT, 64, 0);
        break;
    case WM_WIZARD_NEXT: {
        InstallRequest& request = g_setup.request;
        // The mailer reads these values into fields of these widths: a longer
        // text (the edits' limits do not hold for text set from outside) is
        // refused rather than cut.
        if (GetWindowTextLengthA(GetDlgItem(page, IDC_SERVER)) >= (int)sizeof request.server ||
            GetWindowTextLengthA(GetDlgItem(page, IDC_ADMIN_NAME)) >= (int)sizeof request.adminName ||
            GetWindowTextLengthA(GetDlgItem(page, IDC_ADMIN_ADDR)) >= (int)sizeof request.adminAddress) {
            ShowIniMessage(page, g_setup.request.messageIniPath, "MessageBox", "INPUT_ERROR", "TITLE_ERROR",
                           MB_ICONEXCLAMATION | MB_OK);
            break;
        }
        // Each copy fits, because the lengths were checked just above.
        GetItemText(page, IDC_SERVER, request.server, sizeof request.server);
        GetItemText(page, IDC_ADMIN_NAME, request.adminName, sizeof request.adminName);
        GetItemText(page, IDC_ADMIN_ADDR, request.adminAddress, sizeof request.adminAddress);
        // An empty server is allowed (it can be set later), but only when
        // the user says so: No, the default, stays on the page.
        if (!request.server[0] &&
            !AskFromIni(page, "EMPTY_SERVER", kEmptyServerText, nullptr,
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)) {
            // Focus returns to the empty server field.
            SetFocus(GetDlgItem(page, IDC_SERVER));
            break;
        }
        // The installation writes the three anew first (values of an earlier
        // installation go), then installs.
        InstallAndFinish(page);
        break;
    }
    case WM_WIZARD_BACK:
        g_setup.currentPage = PAGE_GROUP;
        break;
    }
    return FALSE;
}

// On activation, moves the focus to the main dialog, then blocks this thread for one second before
// setting the focus again.
INT_PTR CALLBACK FinishPageProc(HWND, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_WIZARD_ACTIVATE:
        SetFocus(g_setup.mainDialog);
        Sleep(1000);
        SetFocus(g_setup.mainDialog);
        break;
    case WM_WIZARD_NEXT:
        // Finish ends setup; Back and Cancel are disabled on this page by its table row.
        EndSetup();
        break;
    }
    return FALSE;
}
