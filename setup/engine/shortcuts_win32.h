// Start-menu and startup shortcuts of the setup script's shortcut sections.
#pragma once
#include <windows.h>

// Creates the shortcuts of one shortcut section ("ShortCut_Common",
// "ShortCut_Deliv", "StartUp_Common", "StartUp_Deliv") of g_setup.scriptPath
// for the program group groupName (for the startup sections: the name of the
// Startup folder). The program-group shortcuts go to the program menu folder
// (Common Programs when g_setup.allUsers on the NT family) \ groupName
// [\ [ShortCut_File] SubFolder] \ title.lnk, the startup shortcuts to the
// Startup (or Common Startup) folder \ title.lnk; programs without a folder
// of their own are in g_setup.destinationDir. Needs no window of setup's own.
// Returns 1, or 0 when the item list cannot be allocated.
int CreateShortcuts(const char* section, const char* groupName);
