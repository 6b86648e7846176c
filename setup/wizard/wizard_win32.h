// The wizard's Windows shell: entry and frame, texts, fonts, picture, pages
// and folder browser. Byte-level rules live in the headers without windows.h.
#pragma once
#include <windows.h>

#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"

#include "common/core/lead_bytes.h"
#include "common/core/path.h"
#include "wizard/font_spec.h"
#include "wizard/setup_state.h"

// frame_win32.cpp
// The wizard from the program's start to its end: the background window,
// one setup at a time, the message loop. Returns the exit code (0).
int RunWizard(HINSTANCE instance, const char* commandLine);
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

// welcome_win32.cpp
// The pre-install checks with the wizard around them: a failed check shows
// its message (owned by the page) and returns 0; when all pass, the
// background window is brought to the top and it returns 1.
int RunPreInstallChecks(HWND page);
INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// copy_progress_win32.cpp
// The copy progress dialog 115: runs the installation of g_setup.request
// half a second after it is shown, reporting into its bar and label.
// Sets g_setup.installResult.
INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A message box (style: its buttons and icon) with the [MessageBox] key of
// message.ini (englishText when the key is missing), the subject put in
// place of %s, titled by TITLE_MESSAGE. Returns 1 when the answer was Yes.
int AskFromIni(HWND owner, const char* key, const char* englishText, const char* subject, UINT style);

// pages_win32.cpp
// Runs the copy progress dialog over page: the finish page follows, or,
// after a failure, its message and the end of setup.
void InstallAndFinish(HWND page);
INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DestinationPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK GroupPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FinishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SettingsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
void FitPathToControl(HWND page, int controlId, const char* path, char* output, HFONT font);
void LoadTextFileIntoControl(HWND control, const char* path);
int ListSubfolders(HWND listBox, const char* folder);

// folder_browser_win32.cpp
INT_PTR CALLBACK FolderBrowserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
