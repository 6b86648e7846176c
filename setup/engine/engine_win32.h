// What the wizard calls in the install engine: the welcome page with its
// pre-install checks, the copy progress dialog that installs, and the
// registry and folder helpers the pages use.
#pragma once
#include <windows.h>

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The machine's Program Files folder ("ProgramFilesDir"); "C:\Program Files"
// when the registry does not name one that fits.
void GetProgramFilesDir(char* folder, int size);
// A shell folder: the current user's `userValue` or, for all users on the
// NT family, the machine's `commonValue`.
void GetShellFolder(const char* userValue, const char* commonValue, int allUsers, char* folder, int size);
// Writes one string value (its stored length counts the terminating zero),
// creating the key when needed. Returns 1 or 0.
int WriteRegString(HKEY root, const char* keyPath, const char* name, const char* value);
