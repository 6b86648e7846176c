// The folder browser (dialog 113): an edit with the folder path and a tree
// of the fixed drives, whose folders are added when an item first expands.
#include <windows.h>
#include <commctrl.h>

#include "setup_ids.h"
#include "engine/choices_win32.h"
#include "wizard/wizard_win32.h"

namespace {

// The image indexes follow the order in which CreateFolderImageList adds the icons.
enum { IMAGE_OPEN = 0, IMAGE_CLOSED = 1, IMAGE_DRIVE_SELECTED = 2, IMAGE_DRIVE = 3 };

// Set from the dialog's creation parameter. OK writes the chosen folder back into it; Cancel
// leaves it as it was.
char* g_folderBuffer;  // the caller's PATH_SIZE buffer while the dialog is open

// Every item is inserted with a child count of 1, so it shows an expand button before its folders
// are read. SetChildCount corrects the count after the first expansion. TVI_SORT keeps siblings in
// alphabetical order.
HTREEITEM InsertItem(HWND tree, HTREEITEM parent, const char* text, int image, int selectedImage)
{
    TVINSERTSTRUCTA insert;
    ZeroMemory(&insert, sizeof insert);
    insert.hParent = parent;
    insert.hInsertAfter = TVI_SORT;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    insert.item.pszText = (LPSTR)text;
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.cChildren = 1;
    return (HTREEITEM)SendMessageA(tree, TVM_INSERTITEMA, 0, (LPARAM)&insert);
}

// The root and a null item never count as expanded, so drives can always be added under the root.
bool ExpandedOnce(HWND tree, HTREEITEM item)
{
    if (!item || item == TVI_ROOT) return false;
    return (TreeView_GetItemState(tree, item, TVIS_EXPANDEDONCE) & TVIS_EXPANDEDONCE) != 0;
}

// A count of zero removes the expand button from a folder that turned out to be empty.
void SetChildCount(HWND tree, HTREEITEM item, int count)
{
    if (!item || item == TVI_ROOT) return;
    TVITEMA update;
    ZeroMemory(&update, sizeof update);
    update.mask = TVIF_CHILDREN | TVIF_HANDLE;
    update.hItem = item;
    update.cChildren = count;
    SendMessageA(tree, TVM_SETITEMA, 0, (LPARAM)&update);
}

// The text is cleared first, so a failed query yields an empty string.
void ItemText(HWND tree, HTREEITEM item, char* text, int size)
{
    TVITEMA query;
    ZeroMemory(&query, sizeof query);
    query.mask = TVIF_TEXT | TVIF_HANDLE;
    query.hItem = item;
    query.pszText = text;
    query.cchTextMax = size;
    text[0] = '\0';
    SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&query);
}

}  // namespace

// The icons are added in the order of the image enum. The same drive icon serves both selected and
// unselected drives. Each loaded icon is destroyed once added, because the image list keeps its
// own copy.
HIMAGELIST CreateFolderImageList(HWND, HINSTANCE instance)
{
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR | ILC_MASK, 4, 0);
    const int icons[4] = {IDI_FOLDER_OPEN, IDI_FOLDER_CLOSED, IDI_FIXED_DRIVE, IDI_FIXED_DRIVE};
    for (int id : icons) {
        HICON icon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0);
        ImageList_AddIcon(list, icon);
        if (icon) DestroyIcon(icon);
    }
    return list;
}

// Probes each letter's root, "X:\", with GetDriveTypeA. The item text is only "X:", and
// GetTreeItemPath supplies the backslash.
int AddFixedDrives(HWND tree, HTREEITEM parent)
{
    if (ExpandedOnce(tree, parent)) return 0;
    int count = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char name[3] = {letter, ':', '\0'};
        char root[4] = {letter, ':', '\\', '\0'};
        if (GetDriveTypeA(root) != DRIVE_FIXED) continue;
        InsertItem(tree, parent, name, IMAGE_DRIVE, IMAGE_DRIVE_SELECTED);
        ++count;
    }
    SetChildCount(tree, parent, count);
    return count;
}

// Reads only directories, skipping "." and "..". A folder name of 256 bytes or more is never
// searched, so the item ends up with no children.
int AddSubfolders(HWND tree, HTREEITEM item, const char* folder)
{
    if (ExpandedOnce(tree, item)) return 0;
    char pattern[256];
    lstrcpynA(pattern, folder, sizeof pattern);
    int count = 0;
    WIN32_FIND_DATAA entry;
    HANDLE find = INVALID_HANDLE_VALUE;
    // The length check makes sure the copy into pattern was not truncated before "*" is appended.
    if (lstrlenA(folder) < (int)sizeof pattern && AppendPath(pattern, sizeof pattern, "*", AnsiLeadBytes()) >= 0)
        find = FindFirstFileA(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            if (!lstrcmpA(entry.cFileName, ".") || !lstrcmpA(entry.cFileName, "..")) continue;
            InsertItem(tree, item, entry.cFileName, IMAGE_CLOSED, IMAGE_OPEN);
            ++count;
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    SetChildCount(tree, item, count);
    return count;
}

// The folder of an item, always ending with a backslash ("C:\", "C:\A\B\").
// Empty when it would not fit PATH_SIZE bytes.
void GetTreeItemPath(HWND tree, HTREEITEM item, char* path)
{
    // Walks from the item up to its drive, putting each ancestor's text in front of the path built
    // so far. Any overflow of PATH_SIZE empties the result, and callers treat an empty path as
    // nothing to do.
    path[0] = '\0';
    for (; item; item = TreeView_GetParent(tree, item)) {
        char text[PATH_SIZE], joined[PATH_SIZE];
        ItemText(tree, item, text, sizeof text);
        lstrcpynA(joined, text, sizeof joined);
        if (AppendPath(joined, PATH_SIZE, path, AnsiLeadBytes()) < 0) {
            path[0] = '\0';
            return;
        }
        lstrcpyA(path, joined);
    }
}

void SelectPathInTree(HWND tree, const char* path)
{
    // The copy is split in place, and each component points into it.
    char copy[PATH_SIZE];
    lstrcpynA(copy, path, sizeof copy);
    // Split at backslashes, walking characters so that a double-byte
    // character's second byte never splits a name.
    char* components[PATH_SIZE];
    int count = 0;
    char* start = copy;
    char* p = copy;
    // Empty components are skipped, so a doubled or trailing backslash gives the same list.
    while (*p) {
        if (*p == '\\') {
            *p = '\0';
            if (*start) components[count++] = start;
            start = p = p + 1;
            continue;
        }
        p = CharNextA(p);
    }
    if (*start) components[count++] = start;
    if (count == 0) return;
    // Matching starts at the first drive and goes down one level per matched component, ignoring
    // case. Expanding a match triggers TVN_ITEMEXPANDING, which fills in its folders, so the
    // GetChild call that follows sees them.
    HTREEITEM item = TreeView_GetFirstVisible(tree);
    HTREEITEM parent = nullptr, lastMatch = nullptr;
    int index = 0;
    while (item) {
        char text[256];
        ItemText(tree, item, text, sizeof text);
        if (lstrcmpiA(text, components[index]) == 0) {
            lastMatch = item;
            TreeView_Expand(tree, item, TVE_EXPAND);
            if (++index == count) {
                // Selecting raises TVN_SELCHANGED, which writes the item's path into the edit.
                // WM_INITDIALOG then sets the edit to the caller's text again, after this runs.
                TreeView_SelectItem(tree, item);
                return;
            }
            parent = item;
            item = TreeView_GetChild(tree, item);
            if (!item) {
                // The matched folder has no sub-folders: select its parent.
                TreeView_SelectItem(tree, TreeView_GetParent(tree, lastMatch));
                return;
            }
            continue;
        }
        item = TreeView_GetNextSibling(tree, item);
    }
    // A component that is not found leaves the deepest matched folder selected. Example: for
    // C:\Tools\New with no New folder, C: and Tools expand and Tools is selected. Nothing is
    // selected if even the drive does not match.
    if (parent) TreeView_SelectItem(tree, parent);
}

INT_PTR CALLBACK FolderBrowserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Without a buffer, none of the controls are set up.
        if (!lParam) return TRUE;
        g_folderBuffer = (char*)lParam;
        CenterWindow(dialog, g_setup.mainDialog);
        HWND tree = GetDlgItem(dialog, IDC_BROWSE_TREE);
        TreeView_SetImageList(tree, CreateFolderImageList(dialog, g_setup.instance), TVSIL_NORMAL);
        AddFixedDrives(tree, TVI_ROOT);
        // This must run after the drives are added, because matching starts at the tree's first
        // visible item.
        SelectPathInTree(tree, g_folderBuffer);
        SendDlgItemMessageA(dialog, IDC_BROWSE_EDIT, EM_LIMITTEXT, 230, 0);
        char caption[PATH_SIZE];
        ReadWholeIniText(g_setup.request.messageIniPath, "TITLE", "DIRECTRY", "", caption, sizeof caption);
        SetWindowTextA(dialog, caption);
        const char* ini = g_setup.request.messageIniPath;
        HFONT font = g_setup.standardFont;
        SetControlTextFromIni(dialog, IDC_BROWSE_TEXT, ini, "static", "FOLDER_01", font);
        SetControlTextFromIni(dialog, IDC_BROWSE_TREE_LABEL, ini, "LABEL", "PATH", font);
        SetControlTextFromIni(dialog, IDC_BROWSE_EDIT_LABEL, ini, "LABEL", "FOLDER", font);
        SetControlTextFromIni(dialog, IDOK, ini, "button", "OK", font);
        SetControlTextFromIni(dialog, IDCANCEL, ini, "button", "CANCEL", font);
        SendDlgItemMessageA(dialog, IDC_BROWSE_EDIT, WM_SETFONT, (WPARAM)font, FALSE);
        SendDlgItemMessageA(dialog, IDC_BROWSE_TREE, WM_SETFONT, (WPARAM)font, FALSE);
        SetItemText(dialog, IDC_BROWSE_EDIT, g_folderBuffer);
        return TRUE;
    }
    case WM_NOTIFY: {
        NMHDR* header = (NMHDR*)lParam;
        // Only the tree's notifications are handled; all others go to the default handling.
        if (header->idFrom != IDC_BROWSE_TREE) return FALSE;
        NMTREEVIEWA* view = (NMTREEVIEWA*)lParam;
        char path[PATH_SIZE];
        if (header->code == TVN_ITEMEXPANDINGA) {
            GetTreeItemPath(header->hwndFrom, view->itemNew.hItem, path);
            // An empty path means the folder's path did not fit PATH_SIZE. Its children are then
            // never read.
            if (path[0]) AddSubfolders(header->hwndFrom, view->itemNew.hItem, path);
        } else if (header->code == TVN_SELCHANGEDA) {
            GetTreeItemPath(header->hwndFrom, view->itemNew.hItem, path);
            SetItemText(dialog, IDC_BROWSE_EDIT, path);
        }
        return TRUE;
    }
    case WM_COMMAND:
        if (wParam == IDOK) {
            char typed[PATH_SIZE];
            // The length is checked separately because GetItemText would silently truncate.
            // Without this check, a too-long entry would be accepted as a shorter, different path.
            bool fits = GetWindowTextLengthA(GetDlgItem(dialog, IDC_BROWSE_EDIT)) < (int)sizeof typed;
            GetItemText(dialog, IDC_BROWSE_EDIT, typed, sizeof typed);
            if (fits && IsValidInstallPath(typed, PATH_SIZE)) {
                lstrcpynA(g_folderBuffer, typed, PATH_SIZE);
                EndDialog(dialog, 1);
            } else {
                ShowIniMessage(dialog, g_setup.request.messageIniPath, "MessageBox", "INPUT_ERROR", "TITLE_ERROR",
                               MB_ICONEXCLAMATION | MB_OK);
            }
        } else if (wParam == IDCANCEL) {
            // Cancel returns the same value as OK. Only the buffer's contents tell the two results
            // apart.
            EndDialog(dialog, 1);
        }
        return TRUE;
    case WM_CREATE:
        return TRUE;
    }
    return FALSE;
}
