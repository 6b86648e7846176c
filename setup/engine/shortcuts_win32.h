// Start-menu and startup shortcuts of the setup script's shortcut sections.
#pragma once
#include <windows.h>

#include "engine/install_request.h"

// Creates the shortcuts of one shortcut section ("ShortCut_Common",
// "ShortCut_Deliv", "StartUp_Common", "StartUp_Deliv") of the request's
// script for the program group groupName (for the startup sections: the
// name of the Startup folder). The program-group shortcuts go to the program
// menu folder (Common Programs when the request's allUsers on the NT family)
// \ groupName [\ [ShortCut_File] SubFolder] \ title.lnk, the startup
// shortcuts to the Startup (or Common Startup) folder \ title.lnk; programs
// without a folder of their own are in the request's destinationDir. Needs
// no window of setup's own. Returns 1, or 0 when the item list cannot be
// allocated.
int CreateShortcuts(const InstallRequest& request, const char* section, const char* groupName);

// One shortcut: its title, the program's full path, its arguments and
// folder, and the path of its shortcut file; each up to 259 characters.
struct ShortcutItem {
    char title[PATH_SIZE];
    char programPath[PATH_SIZE];
    char arguments[PATH_SIZE];
    char workingDir[PATH_SIZE];
    char linkPath[PATH_SIZE];
};

// The shortcuts of one call in one group.
struct ShortcutList {
    char listGroupName[PATH_SIZE];
    int itemCount;
    ShortcutItem* items;
};

// Asks the Program Manager service (started from the system's folders when
// none answers, and ended again afterwards) to create the group (a common
// one when common is not 0) and its items. Returns 1 when the conversation
// was completed and ended with a successful disconnect, else 0.
int SendProgmanCommands(const ShortcutList& list, int common);
