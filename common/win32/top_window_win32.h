// Finding a running program by its top-level window.
#pragma once
#include <windows.h>

// What FindTopWindow compares with the prefix.
enum TopWindowName { MATCH_CLASS_NAME = 0, MATCH_WINDOW_TEXT = 1 };

// The first top-level window, in Z order from the top, whose class name (or
// window text) begins with prefix: a byte comparison, case-sensitive, over
// the length of the prefix, of names read into 256 bytes. NULL when none.
HWND FindTopWindow(const char* prefix, TopWindowName which);
