// The wizard's start, the full-screen background window and the wizard
// frame (main dialog 109) with its page table.
#include <windows.h>
#include <commctrl.h>

#include "common/win32/instance_mutex_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "setup_ids.h"
#include "wizard/wizard_win32.h"

// Shared by the frame and the pages. The page procedures report the next page through currentPage,
// and fonts, buttons, page windows and paths are read from here.
SetupState g_setup;

namespace {

const char kClassName[] = "SetupD";
const UINT_PTR kStartTimer = 4;

// One row of the page table; the row index is the page number.
struct WizardPage {
    int showPicture;           // 1: picture frame shown, page right-aligned
    const char* titleKey;      // [TITLE] key of the frame's caption
    const char* buttonKeys[3]; // Back, Next, Cancel: "UNVIS" hides, "-KEY" disables
    int dialogId;
    DLGPROC pageProc;
    const char* pictureName;   // used when message.ini names no picture
};

// Rows must follow the page numbers, since CreatePages and ShowPage index by them. The welcome
// page hides Back, the licence page labels Next and Cancel with the YES and NO texts and has no
// picture, and the finish page disables Back and Cancel.
const WizardPage wizardPages[PAGE_COUNT] = {
    {1, "WELCOME", {"UNVIS", "NEXT", "CANCEL"}, IDD_WELCOME, WelcomePageProc, "default"},
    {0, "LICENSE", {"PREV", "YES", "NO"}, IDD_LICENSE, LicensePageProc, "default"},
    {1, "SETUPD", {"PREV", "NEXT", "CANCEL"}, IDD_DESTINATION, DestinationPageProc, "directory"},
    {1, "SETUPD", {"PREV", "NEXT", "CANCEL"}, IDD_GROUP, GroupPageProc, "startmenu"},
    {1, "SETUPD", {"-PREV", "FINISH", "-CANCEL"}, IDD_FINISH, FinishPageProc, "default"},
    {1, "SETUPD", {"PREV", "NEXT", "CANCEL"}, IDD_SETTINGS, SettingsPageProc, "default"},
};

// Sets up one frame button from its table key and labels it from [BUTTON]. For example, "-PREV"
// shows the button disabled with the PREV text, while "UNVIS" hides it and leaves its old text.
void DressButton(HWND button, const char* key)
{
    if (lstrcmpA(key, "UNVIS") == 0) {
        ShowWindow(button, SW_HIDE);
        return;
    }
    bool disabled = key[0] == '-';
    if (disabled) ++key;
    ShowWindow(button, SW_SHOW);
    EnableWindow(button, !disabled);
    char text[256];
    ReadWholeIniText(g_setup.request.messageIniPath, "BUTTON", key, "", text, sizeof text);
    SendMessageA(button, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
    SetWindowTextA(button, text);
}

// Picture file name for a page: [bmp] SetupD for all pages, then SetupD00..05,
// then [bmp] <pictureName>, then <pictureName>.bmp.
void ChoosePictureName(int page, char* name, int size)
{
    char key[32];
    // "nothing" marks an absent key at each step, and the first key found wins. For page 3 with no
    // [bmp] entries, SetupD, SetupD03 and startmenu are all missing, so the name becomes
    // startmenu.bmp.
    ReadWholeIniText(g_setup.request.messageIniPath, "bmp", "SetupD", "nothing", name, size);
    if (lstrcmpA(name, "nothing") != 0) return;
    wsprintfA(key, "%s%02d", "SetupD", page);
    ReadWholeIniText(g_setup.request.messageIniPath, "bmp", key, "nothing", name, size);
    if (lstrcmpA(name, "nothing") != 0) return;
    ReadWholeIniText(g_setup.request.messageIniPath, "bmp", wizardPages[page].pictureName, "nothing", name, size);
    if (lstrcmpA(name, "nothing") != 0) return;
    wsprintfA(name, "%s.bmp", wizardPages[page].pictureName);
}

// Sends BACK or NEXT to the current page, whose procedure moves currentPage when the step is
// allowed. Only a new page inside the table is shown and activated with activateParam; an
// unchanged value leaves the page as it was.
void SwitchPage(HWND dialog, HWND focus, UINT message, WPARAM activateParam)
{
    SetFocus(focus);
    int before = g_setup.currentPage;
    SendMessageA(g_setup.pageWindows[before], message, 0, 0);
    if (g_setup.currentPage != before && g_setup.currentPage >= 0 && g_setup.currentPage < PAGE_COUNT) {
        ShowPage(dialog, g_setup.currentPage);
        SendMessageA(g_setup.pageWindows[g_setup.currentPage], WM_WIZARD_ACTIVATE, activateParam, 0);
    } else {
        // Restoring the old number keeps an out-of-range value set by a page out of currentPage.
        g_setup.currentPage = before;
    }
}

// Called in WM_INITDIALOG before the background is repainted, because that repaint draws with the
// background and company fonts. ShowPage puts the standard font on the buttons and the caption.
void MakeFonts(HWND dialog)
{
    const char* ini = g_setup.request.messageIniPath;
    g_setup.standardFont = CreateFontFromSpec(dialog, ParseFontSpec("Standard", ini));
    g_setup.backgroundFont = CreateFontFromSpec(dialog, ParseFontSpec("BackGround", ini));
    g_setup.companyFont = CreateFontFromSpec(dialog, ParseFontSpec("Company", ini));
}

}  // namespace

// Draws a blue gradient, the title at the top left and the company text at the bottom right, each
// text as a black shadow under white. A nonzero useWindowDC draws outside WM_PAINT, as MainDlgProc
// does once the fonts exist.
void PaintBackground(HWND window, int useWindowDC)
{
    PAINTSTRUCT paint;
    HDC dc = useWindowDC ? GetDC(window) : BeginPaint(window, &paint);
    if (!dc) return;
    if (g_setup.palette) {
        SelectPalette(dc, g_setup.palette, FALSE);
        RealizePalette(dc);
    }
    RECT client;
    GetClientRect(window, &client);
    // The +1 makes the 32 bands cover the whole height despite integer division: 768 pixels give
    // bands of 25, which reach 800.
    int bandHeight = (client.bottom - client.top) / 32 + 1;
    for (int i = 0; i < 32; ++i) {
        // Blue falls from 255 in the top band to 255 - 247 = 8 in band 31.
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255 - (255 * i) / 32));
        RECT band = {client.left, client.top + i * bandHeight, client.right, client.top + (i + 1) * bandHeight};
        FillRect(dc, &band, brush);
        DeleteObject(brush);
    }
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = nullptr;
    if (g_setup.backgroundFont) oldFont = SelectObject(dc, g_setup.backgroundFont);
    int titleLength = lstrlenA(g_setup.titleText);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutA(dc, 10, 5, g_setup.titleText, titleLength);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutA(dc, 5, 0, g_setup.titleText, titleLength);
    if (g_setup.companyFont) SelectObject(dc, g_setup.companyFont);
    int companyLength = lstrlenA(g_setup.companyText);
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc, g_setup.companyText, companyLength, &extent);
    int width = client.right - client.left, height = client.bottom - client.top;
    SetTextColor(dc, RGB(0, 0, 0));
    // The text is right- and bottom-aligned by its measured extent, and the shadow lies 5 pixels
    // right of and below the white copy.
    TextOutA(dc, width - extent.cx + 5, height - extent.cy + 5, g_setup.companyText, companyLength);
    SetTextColor(dc, RGB(255, 255, 255));
    TextOutA(dc, width - extent.cx, height - extent.cy, g_setup.companyText, companyLength);
    if (oldFont) SelectObject(dc, oldFont);
    if (useWindowDC)
        ReleaseDC(window, dc);
    else
        EndPaint(window, &paint);
}

// Centres window over another window, or over the whole screen when over is null; only the
// position changes. For example, a 400 by 300 window on a 1024 by 768 screen goes to 312, 234.
void CenterWindow(HWND window, HWND over)
{
    RECT area, own;
    if (over) {
        GetWindowRect(over, &area);
    } else {
        area.left = area.top = 0;
        area.right = GetSystemMetrics(SM_CXSCREEN);
        area.bottom = GetSystemMetrics(SM_CYSCREEN);
    }
    GetWindowRect(window, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// On Yes, frees the picture and posts WM_QUIT, which ends RunWizard's message loop. On No, the
// wizard goes on.
void ConfirmQuit(HWND owner)
{
    if (ShowIniMessage(owner, g_setup.request.messageIniPath, "MessageBox", "QUIT_SETUP", "TITLE_MESSAGE",
                       MB_YESNO) == IDYES) {
        FreePictureData();
        PostQuitMessage(0);
    }
}

// With the background window present, ending means quitting the whole message loop. Otherwise the
// main dialog is asked to close itself through WM_WIZARD_END.
void EndSetup()
{
    if (g_setup.backgroundWindow && IsWindow(g_setup.backgroundWindow)) {
        FreePictureData();
        PostQuitMessage(0);
    } else if (g_setup.mainDialog) {
        SendMessageA(g_setup.mainDialog, WM_WIZARD_END, 0, 0);
    }
}

// Creates every page as a child of the main dialog and positions it. All pages are shown here, so
// ShowPage must run afterwards to hide all but one.
void CreatePages(HWND mainDialog)
{
    for (int i = 0; i < PAGE_COUNT; ++i)
        g_setup.pageWindows[i] = CreateDialogParamA(g_setup.instance, MAKEINTRESOURCEA(wizardPages[i].dialogId),
                                                    mainDialog, wizardPages[i].pageProc, 0);
    RECT first, client;
    GetWindowRect(g_setup.pageWindows[0], &first);
    GetClientRect(mainDialog, &client);
    // Page 0's width places every page: with a 500-pixel client and 340-pixel pages, picture pages
    // sit at x = 160 and the others at x = 0.
    int pageWidth = first.right - first.left;
    for (int i = 0; i < PAGE_COUNT; ++i) {
        int x = wizardPages[i].showPicture ? client.right - pageWidth : 0;
        SetWindowPos(g_setup.pageWindows[i], nullptr, x, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    g_setup.backButton = GetDlgItem(mainDialog, IDC_BACK);
    g_setup.nextButton = GetDlgItem(mainDialog, IDC_NEXT);
    g_setup.cancelButton = GetDlgItem(mainDialog, IDC_CANCEL_BUTTON);
    SetPageControlTexts();
}

// Shows one page and hides and disables the others, so only the shown page takes input. It then
// sets the caption and buttons from the page's row and, for picture pages, loads and draws the
// picture.
void ShowPage(HWND mainDialog, int page)
{
    if (!g_setup.pictureFrame) g_setup.pictureFrame = GetDlgItem(mainDialog, IDC_PICTURE_FRAME);
    for (int i = 0; i < PAGE_COUNT; ++i) {
        EnableWindow(g_setup.pageWindows[i], i == page);
        ShowWindow(g_setup.pageWindows[i], i == page ? SW_SHOWNORMAL : SW_HIDE);
    }
    ShowPageControls(page);
    const WizardPage& row = wizardPages[page];
    char caption[256];
    ReadWholeIniText(g_setup.request.messageIniPath, "TITLE", row.titleKey, "", caption, sizeof caption);
    SendMessageA(mainDialog, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
    SetWindowTextA(mainDialog, caption);
    HWND buttons[3] = {g_setup.backButton, g_setup.nextButton, g_setup.cancelButton};
    for (int i = 0; i < 3; ++i) DressButton(buttons[i], row.buttonKeys[i]);
    ShowWindow(g_setup.pictureFrame, row.showPicture ? SW_SHOW : SW_HIDE);
    if (!row.showPicture) return;
    char name[256];
    ChoosePictureName(page, name, sizeof name);
    lstrcpynA(g_setup.picturePath, g_setup.request.setupDir, PATH_SIZE);
    // The path is left empty when setupDir plus the name does not fit in PATH_SIZE.
    if (AppendPath(g_setup.picturePath, PATH_SIZE, name, AnsiLeadBytes()) < 0) g_setup.picturePath[0] = '\0';
    FreePictureData();
    HDC dc = GetDC(mainDialog);
    if (dc) {
        DrawWizardPicture(dc);
        ReleaseDC(mainDialog, dc);
    }
}

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // A second WM_INITDIALOG after the wizard is set up is ignored, so fonts and pages are
        // made only once.
        if (g_setup.mainDialog) return TRUE;
        HMENU menu = GetSystemMenu(dialog, FALSE);
        DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
        DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
        MakeFonts(dialog);
        if (g_setup.backgroundWindow) PaintBackground(g_setup.backgroundWindow, 1);
        // Set before the pages are created, because the finish page and EndSetup reach the frame
        // through it.
        g_setup.mainDialog = dialog;
        CreatePages(dialog);
        g_setup.currentPage = PAGE_WELCOME;
        ShowPage(dialog, PAGE_WELCOME);
        CenterWindow(dialog, nullptr);
        SendMessageA(g_setup.pageWindows[PAGE_WELCOME], WM_WIZARD_ACTIVATE, 1, 0);
        return TRUE;
    }
    case WM_COMMAND:
        // wParam is compared whole, so only notifications whose code is zero, such as button
        // clicks, match.
        switch (wParam) {
        case IDOK:
        case IDCANCEL:
        case IDC_CANCEL_BUTTON:
            ConfirmQuit(dialog);
            break;
        case IDC_BACK:
            SwitchPage(dialog, g_setup.backButton, WM_WIZARD_BACK, 0);
            break;
        case IDC_NEXT:
            SwitchPage(dialog, g_setup.nextButton, WM_WIZARD_NEXT, 1);
            break;
        }
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(dialog, &paint);
        if (dc) DrawWizardPicture(dc);
        EndPaint(dialog, &paint);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        // The picture is drawn onto the dialog over the frame: the frame
        // itself must not paint its background over it.
        if ((HWND)lParam == g_setup.pictureFrame) return (INT_PTR)GetStockObject(NULL_BRUSH);
        return FALSE;
    case WM_QUERYNEWPALETTE:
        // When the palette is realized anew, the whole dialog is repainted with it.
        if (RealizeWizardPalette(dialog, FALSE)) InvalidateRect(dialog, nullptr, FALSE);
        return TRUE;
    case WM_PALETTECHANGED:
        // Ignoring its own palette change keeps the dialog from realizing its palette in a loop.
        if ((HWND)wParam != dialog) RealizeWizardPalette(dialog, TRUE);
        return TRUE;
    case WM_WIZARD_END:
        FreePictureData();
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        FreePictureData();
        return FALSE;
    }
    return FALSE;
}

LRESULT CALLBACK BackgroundWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // The wizard starts from a timer half a second after creation, by which time RunWizard's
        // UpdateWindow has painted the background.
        SetTimer(window, kStartTimer, 500, nullptr);
        return 0;
    case WM_TIMER:
        // The timer is killed first so the start runs only once. DialogBoxParamA is modal and
        // returns only when the main dialog ends.
        KillTimer(window, kStartTimer);
        if (!LoadSetupTexts(window)) return 0;
        SetWindowTextA(window, g_setup.titleText);
        DialogBoxParamA(g_setup.instance, MAKEINTRESOURCEA(IDD_MAIN), window, MainDlgProc, 0);
        return 0;
    case WM_PAINT:
        PaintBackground(window, 0);
        return 0;
    case WM_DESTROY:
        FreePictureData();
        PostQuitMessage(0);
        return 0;
    case WM_QUERYNEWPALETTE:
        if (RealizeWizardPalette(window, FALSE)) InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PALETTECHANGED:
        if ((HWND)wParam != window) RealizeWizardPalette(window, TRUE);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int RunWizard(HINSTANCE instance, const char* commandLine)
{
    g_setup.instance = instance;
    g_setup.request.allUsers = 1;

    WNDCLASSA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = BackgroundWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "setupd");
    windowClass.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassA(&windowClass)) return 0;

    StoreCommandLine(g_setup.commandLine, commandLine);
    // The licence page is shown unless the command line has the no-licence switch; LicensePageProc
    // can still turn it off.
    g_setup.showLicense = !HasNoLicenseSwitch(g_setup.commandLine);

    // One setup at a time: a second start brings the first one forward.
    // Only a mutex owned by SYSTEM or Administrators is another setup's.
    // Anybody can make an object of the name first; such a squatted name
    // tells nothing, so then the window alone says whether a setup runs.
    HANDLE mutex = nullptr;
    InstanceMutexResult taken = TakeInstanceMutex(kClassName, &mutex);
    // The window is searched for whenever this process did not take the mutex as its first owner.
    HWND first = taken == INSTANCE_FIRST ? nullptr : FindWindowA(kClassName, nullptr);
    // Gives up when another setup owns the mutex, when the mutex check failed, or when a setup
    // window exists. Only a found window is brought forward.
    if (taken == INSTANCE_SECOND || taken == INSTANCE_FAILED || first) {
        if (first) {
            if (IsIconic(first)) ShowWindow(first, SW_RESTORE);
            SetForegroundWindow(first);
        }
        return 0;
    }

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    g_setup.backgroundWindow = CreateWindowExA(
        0, kClassName, "", WS_VISIBLE | WS_MAXIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX,
        0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, instance, nullptr);
    if (g_setup.backgroundWindow) UpdateWindow(g_setup.backgroundWindow);

    MSG message;
    // The loop ends on WM_QUIT, posted by ConfirmQuit, EndSetup or the background window's
    // WM_DESTROY, or on an error from GetMessageA.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;  // the mutex is held until the process ends
}
