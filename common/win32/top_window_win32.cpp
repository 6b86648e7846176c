// FindTopWindow: setup and the uninstaller refuse to run while one of the
// product's programs is open, and know those programs by their window class.
#include "common/win32/top_window_win32.h"
#include <cstring>

HWND FindTopWindow(const char* prefix, TopWindowName which)
{
    if (!prefix) return nullptr;
    size_t prefixLength = strlen(prefix);
    for (HWND window = GetWindow(GetDesktopWindow(), GW_CHILD); window;
         window = GetWindow(window, GW_HWNDNEXT)) {
        char name[256] = "";
        if (which == MATCH_WINDOW_TEXT)
            GetWindowTextA(window, name, sizeof name);
        else
            GetClassNameA(window, name, sizeof name);
        if (strncmp(name, prefix, prefixLength) == 0) return window;
    }
    return nullptr;
}
