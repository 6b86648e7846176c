// SetupState: the wizard's one process-wide record: its windows, texts,
// fonts and picture, and the install engine's request that its pages fill
// in (the engine reads only that). Everything starts zero or empty unless
// noted.
#pragma once
#include <windows.h>

#include "common/core/path.h"
#include "engine/install_request.h"
#include "wizard/setup_text.h"
#include "wizard/wizard_messages.h"

enum { SETUP_TITLE_SIZE = 128 };

struct SetupState {
    HINSTANCE instance;
    HWND backgroundWindow;
    HWND mainDialog;
    HWND pageWindows[PAGE_COUNT];
    HWND backButton, nextButton, cancelButton;
    HWND pictureFrame;
    int currentPage;
    char commandLine[COMMAND_LINE_SIZE];
    int showLicense;  // 1: the welcome page leads to the licence page
    char licensePath[PATH_SIZE];
    char titleText[SETUP_TITLE_SIZE];
    char companyText[SETUP_TITLE_SIZE];
    // The medium and language folders, the script and message.ini, the
    // folder and group the pages choose, the settings page's fields; the
    // welcome page's checks complete it (allUsers starts at 1).
    InstallRequest request;
    int installResult;  // how the copy progress dialog's installation ended (InstallResult)
    HFONT standardFont, backgroundFont, companyFont;
    // The current wizard picture.
    char picturePath[PATH_SIZE];
    unsigned char* pictureData;  // packed DIB, or null
    int pictureWidth, pictureHeight;
    int paletteEntries;
    HPALETTE palette;
};

extern SetupState g_setup;
