// The wizard's Windows shell: entry and frame, texts, fonts, picture, pages
// and folder browser. Byte-level rules live in the headers without windows.h.
#pragma once
#include <windows.h>

#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"

#include "common/core/lead_bytes.h"
#include "wizard/font_spec.h"
#include "wizard/setup_state.h"

// frame_win32.cpp
LRESULT CALLBACK BackgroundWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CreatePages(HWND mainDialog);
void ShowPage(HWND mainDialog, int page);
void PaintBackground(HWND window, int useWindowDC);
void CenterWindow(HWND window, HWND over);
void ConfirmQuit(HWND owner);
// Ends setup after the finish page or a failed welcome-page check.
void EndSetup();

// texts_win32.cpp
// Joins with one backslash in the system's code page; -1 when it would not fit.
int AppendPath(char* path, int capacity, const char* name);
// Returns 1, or 0 when the language dialog was cancelled (setup then ends).
int LoadSetupTexts(HWND owner);
INT_PTR CALLBACK LanguageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void SetPageControlTexts();
// Shows or hides the controls that the page control text table gives to page.
void ShowPageControls(int page);
void SetControlTextFromIni(HWND dialog, int controlId, const char* iniPath, const char* section,
                           const char* key, HFONT font);
void SetItemText(HWND dialog, int controlId, const char* text);
void GetItemText(HWND dialog, int controlId, char* text, int capacity);
int ShowIniMessage(HWND owner, const char* iniPath, const char* section, const char* textKey,
                   const char* titleKey, UINT style);

// fonts_win32.cpp
FontSpec ParseFontSpec(const char* keyName, const char* iniPath);
HFONT CreateFontFromSpec(HWND window, const FontSpec& spec);

// picture_win32.cpp
unsigned char* LoadDibFile(const char* path, int* width, int* height);
int CreateDibPalette(const unsigned char* block);
void DrawWizardPicture(HDC dc);
int ScreenRectToClient(HWND window, RECT* rect);
void FreePictureData();
// Selects and realises the wizard palette in the window's DC; for the palette
// messages. Returns the number of entries that changed.
int RealizeWizardPalette(HWND window, BOOL background);

// pages_win32.cpp
INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DestinationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK GroupPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FinishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SettingsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
void FitPathToControl(HWND page, int controlId, const char* path, char* output, HFONT font);
int IsValidInstallPath(const char* path, int capacity);
// The destination page's proposal: the script's DstDirectry under the
// machine's Program Files folder.
void ProposeDestination(char* destination, int size);
// The group page's rule: not empty, no backslash byte, and the Programs
// folder joined with it passes IsValidInstallPath.
int IsAcceptableGroupName(const char* name);
void LoadTextFileIntoControl(HWND control, const char* path);
int ListSubfolders(HWND listBox, const char* folder);

// folder_browser_win32.cpp
INT_PTR CALLBACK FolderBrowserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
