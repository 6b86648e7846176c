// A small dialog for the GUI driver's own tests: an edit and a button that
// greets, a disabled and a hidden button, a sorted list box, a lazily filled
// tree, a question box. The dialog's result is the process exit code:
// 7 for OK, 3 for Cancel, Esc or the close box. Started with -crash it
// shows itself and then writes through a null pointer, as a crashing
// program under test would.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

namespace {

int g_expansions = 0;
// Kept in a global so the handle outlives WM_INITDIALOG, since a font set with WM_SETFONT stays
// owned by the caller and not by the edit.
HFONT g_boldFont = NULL;
bool g_crash = false;
const UINT_PTR kCrashTimer = 1;

void InsertItem(HWND tree, HTREEITEM parent, const char *text) {
    TVINSERTSTRUCTA ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_SORT;
    ins.item.mask = TVIF_TEXT | TVIF_CHILDREN;
    ins.item.pszText = (LPSTR)text;
    // A child count of 1 gives every new item an expand button before it has children, so the
    // first expand raises TVN_ITEMEXPANDING, where children are added.
    ins.item.cChildren = 1;
    SendMessageA(tree, TVM_INSERTITEMA, 0, (LPARAM)&ins);
}

INT_PTR CALLBACK SampleProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        HWND list = GetDlgItem(dlg, 106);
        const char *items[] = {"beta", "alpha", "gamma"};
        for (const char *item : items) SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)item);
        InsertItem(GetDlgItem(dlg, 107), TVI_ROOT, "C:");
        // Height -13 asks for a character height of 13 pixels, not a cell height; the TRUE makes
        // it italic.
        g_boldFont = CreateFontA(-13, 0, 0, 0, FW_BOLD, TRUE, 0, 0, ANSI_CHARSET, 0, 0, 0,
                                 FF_SWISS, "Arial");
        SendMessageA(GetDlgItem(dlg, 101), WM_SETFONT, (WPARAM)g_boldFont, FALSE);
        SendMessageA(GetDlgItem(dlg, 101), EM_LIMITTEXT, 20, 0);
        // The timer fires about 300 ms after init, once the dialog is showing, so the crash hits a
        // visible window.
        if (g_crash) SetTimer(dlg, kCrashTimer, 300, NULL);
        return TRUE;
    }
    case WM_TIMER:
        if (wp == kCrashTimer) {
            // Volatile keeps the compiler from dropping the write through null.
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        }
        return TRUE;
    case WM_NOTIFY: {
        NMHDR *hdr = (NMHDR *)lp;
        if (hdr->idFrom == 107 && hdr->code == TVN_ITEMEXPANDINGA) {
            NMTREEVIEWA *nm = (NMTREEVIEWA *)lp;
            // Only expanding counts: collapsing also notifies, but without TVE_EXPAND.
            if (nm->action & TVE_EXPAND) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "expansions %d", ++g_expansions);
                SetDlgItemTextA(dlg, 108, buf);
                // Children are added only if the item has none, so expanding C: again adds no
                // duplicates; TVI_SORT puts Data before Program Files, and each of them can be
                // expanded in turn.
                if (!SendMessageA(hdr->hwndFrom, TVM_GETNEXTITEM, TVGN_CHILD,
                                  (LPARAM)nm->itemNew.hItem)) {
                    InsertItem(hdr->hwndFrom, nm->itemNew.hItem, "Program Files");
                    InsertItem(hdr->hwndFrom, nm->itemNew.hItem, "Data");
                }
            }
        }
        // FALSE leaves the notify result at zero, which lets the expansion go ahead.
        return FALSE;
    }
    case WM_COMMAND: {
        char text[256], line[300];
        switch (LOWORD(wp)) {
        case 102:
            GetDlgItemTextA(dlg, 101, text, sizeof text);
            // Text holds at most 255 characters, so Hello, plus it fits in line's 300.
            std::snprintf(line, sizeof line, "Hello, %s", text);
            SetDlgItemTextA(dlg, 103, line);
            return TRUE;
        case 106:
            if (HIWORD(wp) == LBN_SELCHANGE || HIWORD(wp) == LBN_DBLCLK) {
                HWND list = (HWND)lp;
                int sel = (int)SendMessageA(list, LB_GETCURSEL, 0, 0);
                SendMessageA(list, LB_GETTEXT, sel, (LPARAM)text);
                std::snprintf(line, sizeof line, "%s %s",
                              HIWORD(wp) == LBN_DBLCLK ? "double" : "picked", text);
                SetDlgItemTextA(dlg, 103, line);
            }
            return TRUE;
        case 109: {
            int answer = MessageBoxA(dlg, "Really?", "Question", MB_YESNO | MB_ICONQUESTION);
            SetDlgItemTextA(dlg, 103, answer == IDYES ? "answer yes" : "answer no");
            return TRUE;
        }
        case IDOK:
            // This value comes back from DialogBoxParamA in WinMain and becomes the exit code; Esc
            // and the close box arrive as IDCANCEL.
            EndDialog(dlg, 7);
            return TRUE;
        case IDCANCEL:
            EndDialog(dlg, 3);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    // Matches -crash anywhere in the command line, even inside a longer word.
    g_crash = std::strstr(commandLine, "-crash") != nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TREEVIEW_CLASSES};
    // Registers the tree view class before the dialog template creates control 107.
    InitCommonControlsEx(&icc);
    return (int)DialogBoxParamA(instance, MAKEINTRESOURCEA(1), NULL, SampleProc, 0);
}
