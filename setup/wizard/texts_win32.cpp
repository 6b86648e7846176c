// Setup's texts: language choice, message.ini, control texts, message boxes.
#include <cstring>
#include <string>

#include "setup_ids.h"
#include "wizard/line_break.h"
#include "wizard/wizard_win32.h"
#include "common/core/path.h"
#include "common/win32/lead_bytes_win32.h"

namespace {

// One row of the page control text table: which control of which page gets
// which text. An empty key gives the control only the font.
struct PageControlText {
    int page;
    int controlId;
    const char* key;
};

// Used by both SetPageControlTexts and ShowPageControls. A key starting with @ names its section
// and key as @section@key; any other key is read from the section named by the control's window
// class.
const PageControlText pageControlTexts[] = {
    {PAGE_WELCOME, IDC_WELCOME_TITLE, "ADMINWEL_01"},
    {PAGE_WELCOME, IDC_WELCOME_TEXT, "ADMINWEL_02"},
    {PAGE_WELCOME, IDC_WELCOME_NOTE, "ADMINWEL_03"},
    {PAGE_LICENSE, IDC_LICENSE_TOP, "LICENSE_01"},
    {PAGE_LICENSE, IDC_LICENSE_BOTTOM, "LICENSE_02"},
    {PAGE_DESTINATION, IDC_DEST_TEXT, "INST_01"},
    {PAGE_DESTINATION, IDC_DEST_GROUPBOX, "@LABEL@INSTALL"},
    {PAGE_DESTINATION, IDC_DEST_PATH, ""},
    {PAGE_DESTINATION, IDC_DEST_BROWSE, "REFERENCE"},
    {PAGE_GROUP, IDC_GROUP_TEXT, "ADINST_02"},
    {PAGE_GROUP, IDC_GROUP_LABEL, "@LABEL@GROUP"},
    {PAGE_GROUP, IDC_GROUP_EXISTING, "@LABEL@EXISTING"},
    {PAGE_GROUP, IDC_GROUP_NAME, ""},
    {PAGE_GROUP, IDC_GROUP_LIST, ""},
    {PAGE_FINISH, IDC_FINISH_TEXT, "ADMINCOMP_01"},
    {PAGE_FINISH, IDC_FINISH_NOTE, "ADMINCOMP_02"},
    {PAGE_SETTINGS, IDC_SETTINGS_TEXT, "USERINFO_01"},
    {PAGE_SETTINGS, IDC_SERVER_LABEL, "USERINFO_02"},
    {PAGE_SETTINGS, IDC_ADMIN_NAME_LABEL, "USERINFO_03"},
    {PAGE_SETTINGS, IDC_ADMIN_ADDR_LABEL, "USERINFO_04"},
    {PAGE_SETTINGS, IDC_SERVER, ""},
    {PAGE_SETTINGS, IDC_ADMIN_NAME, ""},
    {PAGE_SETTINGS, IDC_ADMIN_ADDR, ""},
};

// The language tables live while the language dialog runs.
LanguageTable g_languages;

// Width callback for BreakLines: context is the DC and the result is the text's width in pixels,
// or 0 when measuring fails.
int MeasureWithDc(const char16_t* text, size_t length, void* context)
{
    SIZE extent = {0, 0};
    GetTextExtentPoint32W((HDC)context, (const wchar_t*)text, (int)length, &extent);
    return extent.cx;
}

// Sets a static control's text. Japanese text is broken into lines here,
// by the Japanese rules and at the control's width in the font it shows
// (the control itself would break only at blanks); other text is set as
// it is and the control breaks it at blanks.
void SetStaticText(HWND control, const char* text, HFONT font)
{
    wchar_t wide[2048];
    // The count includes the terminating zero, hence length minus one below; a failed conversion
    // leaves the text empty.
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, sizeof wide / sizeof wide[0]);
    std::u16string unicode;
    if (length > 1) unicode.assign((const char16_t*)wide, size_t(length - 1));
    RECT client = {0, 0, 0, 0};
    HDC dc = nullptr;
    // Text without ideographs, a control narrower than 3 pixels, or a missing DC all fall back to
    // setting the plain ANSI text.
    if (!HasIdeographicText(unicode) || !GetClientRect(control, &client) || client.right <= 2 ||
        !(dc = GetDC(control))) {
        SetWindowTextA(control, text);
        return;
    }
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    // A pixel or two to spare: the control must not break a line again.
    std::u16string broken = BreakLines(unicode, client.right - 2, MeasureWithDc, dc);
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
    // Room for two bytes per UTF-16 unit plus the zero. If converting back writes nothing, the
    // original text is set instead.
    std::string narrow(broken.size() * 2 + 1, '\0');
    int written = WideCharToMultiByte(CP_ACP, 0, (const wchar_t*)broken.c_str(), -1, &narrow[0],
                                      (int)narrow.size(), nullptr, nullptr);
    SetWindowTextA(control, written > 0 ? narrow.c_str() : text);
}

// Class names are compared without regard to case; a name of 16 bytes or more is cut short and
// cannot match.
bool IsStaticControl(HWND control)
{
    char className[16];
    return GetClassNameA(control, className, sizeof className) && lstrcmpiA(className, "Static") == 0;
}

// Builds setupDir plus language.ini; the path is left empty when it does not fit.
void LanguageIniPath(char* path, int size)
{
    lstrcpynA(path, g_setup.request.setupDir, size);
    if (size <= 0 || AppendPath(path, size_t(size), "language.ini", AnsiLeadBytes()) < 0) path[0] = '\0';
}

// Resets the tables, then lists each row AddLanguageRow accepts, stopping at the first missing or
// empty key, so list items and table rows keep the same order. The Default value selects the first
// item that begins with it. Without a match, OK stays disabled until the selection changes.
void FillLanguageList(HWND dialog)
{
    char iniPath[PATH_SIZE];
    LanguageIniPath(iniPath, sizeof iniPath);
    memset(&g_languages, 0, sizeof g_languages);
    HWND list = GetDlgItem(dialog, IDC_LANGUAGE_LIST);
    // Keys Lang00, Lang01, ... until one is missing or empty; rows that do
    // not fit the tables are left out.
    for (int i = 0; i < 100; ++i) {
        char key[16], value[64];
        wsprintfA(key, "Lang%02d", i);
        ReadWholeIniText(iniPath, "Language", key, "", value, sizeof value);
        if (!value[0]) break;
        if (AddLanguageRow(&g_languages, value))
            SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)g_languages.names[g_languages.count - 1]);
    }
    char defaultName[64];
    ReadWholeIniText(iniPath, "Language", "Default", "", defaultName, sizeof defaultName);
    LRESULT found = SendMessageA(list, LB_FINDSTRING, 0, (LPARAM)defaultName);
    if (found != LB_ERR)
        SendMessageA(list, LB_SETCURSEL, found, 0);
    else
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
}

// Copies the chosen row's folder into languageDir, using row 0 when nothing is selected. A
// selected name too long for a table name, or one not in the table, leaves languageDir unchanged.
void ChooseLanguage(HWND dialog, char* languageDir)
{
    HWND list = GetDlgItem(dialog, IDC_LANGUAGE_LIST);
    LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
    int row = 0;
    if (selected != LB_ERR) {
        char name[LANGUAGE_NAME_SIZE];
        if (SendMessageA(list, LB_GETTEXTLEN, selected, 0) >= (LRESULT)sizeof name) return;
        SendMessageA(list, LB_GETTEXT, selected, (LPARAM)name);
        row = FindLanguageRow(&g_languages, name);
    }
    if (row >= 0 && row < g_languages.count)
        lstrcpynA(languageDir, g_languages.folders[row], LANGUAGE_DIR_SIZE);
}

}  // namespace

// Sets setupDir from the program's path and picks the language folder from the -l switch or the
// language dialog. It then builds the message.ini and licence paths under setupDir and that
// folder, and reads the title and company texts. Returns 0 only when the dialog was cancelled.
int LoadSetupTexts(HWND owner)
{
    // setupDir: the program's own folder.
    char module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    // A failed, buffer-filling or too long module path gives an empty setupDir.
    if (length == 0 || length >= sizeof module - 1 || length >= PATH_SIZE) module[0] = '\0';
    module[length < sizeof module ? length : 0] = '\0';
    char* lastBackslash = nullptr;
    // CharNextA steps over whole characters, so a backslash byte inside a double-byte character is
    // never taken for the separator; C:\Setup\setup.exe becomes C:\Setup.
    for (char* p = module; *p; p = CharNextA(p))
        if (*p == '\\') lastBackslash = p;
    if (lastBackslash) *lastBackslash = '\0';
    lstrcpynA(g_setup.request.setupDir, module, PATH_SIZE);
    lstrcpyA(g_setup.request.languageDir, "jpn");

    if (!FindLanguageSwitch(g_setup.commandLine, g_setup.request.languageDir, LANGUAGE_DIR_SIZE)) {
        char iniPath[PATH_SIZE], first[64];
        LanguageIniPath(iniPath, sizeof iniPath);
        ReadWholeIniText(iniPath, "Language", "Lang00", "", first, sizeof first);
        // Without a Lang00 row there is no language folder, and files are looked for directly in
        // setupDir.
        if (!first[0])
            g_setup.request.languageDir[0] = '\0';
        else if (DialogBoxParamA(g_setup.instance, MAKEINTRESOURCEA(IDD_LANGUAGE), owner,
                                 LanguageDlgProc, (LPARAM)g_setup.request.languageDir) != 1)
            return 0;  // cancelled: setup ends before any page
    }

    char* paths[] = {g_setup.request.messageIniPath, g_setup.licensePath};
    const char* names[] = {"message.ini", "license.txt"};
    for (int i = 0; i < 2; ++i) {
        lstrcpynA(paths[i], g_setup.request.setupDir, PATH_SIZE);
        if (g_setup.request.languageDir[0]) AppendPath(paths[i], PATH_SIZE, g_setup.request.languageDir, AnsiLeadBytes());
        AppendPath(paths[i], PATH_SIZE, names[i], AnsiLeadBytes());
    }
    ReadWholeIniText(g_setup.request.messageIniPath, "TITLE", "SETUPD", "", g_setup.titleText, SETUP_TITLE_SIZE);
    ReadWholeIniText(g_setup.request.messageIniPath, "TITLE", "COMPANY", "", g_setup.companyText, SETUP_TITLE_SIZE);
    return 1;
}

INT_PTR CALLBACK LanguageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The target buffer has to last across messages; it is set from the dialog parameter at
    // WM_INITDIALOG.
    static char* languageDir;
    switch (message) {
    case WM_INITDIALOG:
        languageDir = (char*)lParam;
        CenterWindow(dialog, nullptr);
        FillLanguageList(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_LANGUAGE_LIST) {
            if (HIWORD(wParam) == LBN_SELCHANGE) EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
            // A double-click on the list falls through to the same choice as OK.
            if (HIWORD(wParam) != LBN_DBLCLK) return TRUE;
        } else if (wParam == IDCANCEL) {
            // Cancel also posts a quit message, and the dialog returns 0, which makes
            // LoadSetupTexts return 0.
            PostQuitMessage(0);
            EndDialog(dialog, 0);
            return TRUE;
        } else if (wParam != IDOK) {
            return TRUE;
        }
        if (languageDir) ChooseLanguage(dialog, languageDir);
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

// Gives each table control its font and, when its key is not empty, its text from message.ini with
// newline escapes converted. Static controls go through SetStaticText for line breaking.
void SetPageControlTexts()
{
    for (const PageControlText& row : pageControlTexts) {
        HWND control = GetDlgItem(g_setup.pageWindows[row.page], row.controlId);
        if (!control) continue;
        if (row.key[0]) {
            char section[64], key[64];
            if (row.key[0] == '@') {
                const char* rest = row.key + 1;
                const char* at = strchr(rest, '@');
                size_t sectionLength = at ? size_t(at - rest) : strlen(rest);
                // lstrcpynA counts the zero, so sectionLength + 1 copies the section name alone:
                // @LABEL@INSTALL gives section LABEL and key INSTALL.
                lstrcpynA(section, rest, int(sectionLength + 1));
                lstrcpynA(key, at ? at + 1 : "", sizeof key);
            } else {
                if (!GetClassNameA(control, section, sizeof section)) section[0] = '\0';
                lstrcpynA(key, row.key, sizeof key);
            }
            char text[1024];
            ReadWholeIniText(g_setup.request.messageIniPath, section, key, "", text, sizeof text);
            ConvertControlNewlines(text, AnsiLeadBytes());
            if (IsStaticControl(control))
                SetStaticText(control, text, g_setup.standardFont);
            else
                SetWindowTextA(control, text);
        }
        SendMessageA(control, WM_SETFONT, (WPARAM)g_setup.standardFont, FALSE);
    }
}

void ShowPageControls(int page)
{
    for (const PageControlText& row : pageControlTexts) {
        HWND control = GetDlgItem(g_setup.pageWindows[row.page], row.controlId);
        if (!control) continue;
        // Controls of other pages are both hidden and disabled, so they take no input.
        EnableWindow(control, row.page == page);
        ShowWindow(control, row.page == page ? SW_SHOW : SW_HIDE);
    }
}

// The font is set before the text and is also used to measure the lines of a static control. With
// a null font, the control's own font is left as it is.
void SetControlTextFromIni(HWND dialog, int controlId, const char* iniPath, const char* section,
                           const char* key, HFONT font)
{
    char text[256];
    ReadWholeIniText(iniPath, section, key, "", text, sizeof text);
    if (font) SendDlgItemMessageA(dialog, controlId, WM_SETFONT, (WPARAM)font, FALSE);
    ConvertControlNewlines(text, AnsiLeadBytes());
    HWND control = GetDlgItem(dialog, controlId);
    if (control && IsStaticControl(control))
        SetStaticText(control, text, font);
    else
        SetDlgItemTextA(dialog, controlId, text);
}

void SetItemText(HWND dialog, int controlId, const char* text)
{
    SetDlgItemTextA(dialog, controlId, text);
}

void GetItemText(HWND dialog, int controlId, char* text, int capacity)
{
    // The buffer is emptied first, so a failed read leaves empty text.
    if (capacity <= 0) return;
    text[0] = '\0';
    GetDlgItemTextA(dialog, controlId, text, capacity);
}

// A missing text reads as ERROR and a missing title as empty. Escapes are expanded before the box
// is shown, and the box's result is returned.
int ShowIniMessage(HWND owner, const char* iniPath, const char* section, const char* textKey,
                   const char* titleKey, UINT style)
{
    char title[256], text[512];
    ReadWholeIniText(iniPath, section, titleKey, "", title, sizeof title);
    ReadWholeIniText(iniPath, section, textKey, "ERROR", text, sizeof text);
    ExpandMessageEscapes(text, sizeof text, AnsiLeadBytes());
    return MessageBoxA(owner, text, title, style | MB_SETFOREGROUND);
}
