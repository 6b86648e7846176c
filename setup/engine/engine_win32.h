// What the wizard calls in the install engine: the welcome page with its
// pre-install checks, the copy progress dialog that installs, and the
// registry and folder helpers the pages use.
#pragma once
#include <windows.h>

#include "engine/script_win32.h"

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
