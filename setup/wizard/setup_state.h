// SetupState: setup's one process-wide record, shared by the wizard and the
// install engine. Everything starts zero or empty unless noted.
#pragma once
#include <windows.h>

#include "wizard/setup_text.h"
#include "wizard/wizard_messages.h"

enum { SETUP_PATH_SIZE = 260, LANGUAGE_DIR_SIZE = 36, SETUP_TITLE_SIZE = 128 };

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
    char setupDir[SETUP_PATH_SIZE];
    char languageDir[LANGUAGE_DIR_SIZE];
    char messageIniPath[SETUP_PATH_SIZE];
    char licensePath[SETUP_PATH_SIZE];
    char titleText[SETUP_TITLE_SIZE];
    char companyText[SETUP_TITLE_SIZE];
    char scriptPath[SETUP_PATH_SIZE];
    char destinationDir[SETUP_PATH_SIZE];
    char groupName[SETUP_PATH_SIZE];
    int allUsers;  // start value 1
    // Set by the welcome page's checks, read by the installation.
    char productVersion[64];  // [Application] Version of the setup script
    int installCommonFiles;   // 1: install the files shared with the file utility
    HFONT standardFont, backgroundFont, companyFont;
    // The current wizard picture.
    char picturePath[SETUP_PATH_SIZE];
    unsigned char* pictureData;  // packed DIB, or null
    int pictureWidth, pictureHeight;
    int paletteEntries;
    HPALETTE palette;
};

extern SetupState g_setup;
