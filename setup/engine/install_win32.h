// The installation: file sections copied and recorded, shortcuts, registry
// records, folder rights and the uninstall entry. One sequence serves the
// copy progress dialog and the unattended mode.
#pragma once
#include <windows.h>

// Everyone's rights on the installation folder: what the mailer's own runs
// need there (read and run its files, create its files and its Log and
// Spool folders), without deleting other files, changing rights or taking
// ownership. Files the mailer creates give Everyone full access themselves.
const DWORD INSTALL_FOLDER_ACCESS = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
// Everyone's rights on the log and spool folders and on the files that
// [AddSecurity_XP] names: all standard and specific rights.
const DWORD SHARED_DATA_ACCESS = 0x1FFFFF;

// The whole installation from g_setup (scriptPath, destinationDir,
// groupName, allUsers, productVersion, installCommonFiles, setupDir).
// progressBar and fileLabel may be null.
void RunInstallation(HWND progressBar, HWND fileLabel);

// Copies one file section of the script into destinationDir and records
// it; shortcutSection and startupSection (null: none) are recorded as the
// shortcut files they will give. Returns 1, or 0 when the section was
// skipped because the script names no source folder.
int InstallFileSection(const char* scriptPath, const char* destinationDir, HWND progressBar, HWND fileLabel,
                       const char* groupName, const char* fileSection, const char* shortcutSection,
                       const char* startupSection, int allUsers);

// Gives every destination file of a file section the attributes; missing
// files are passed over.
void SetSectionAttributes(const char* scriptPath, const char* destinationDir, const char* fileSection,
                          DWORD attributes, int allUsers);

// Creates the chain of folders of path; new folders give Everyone full
// access. A folder that cannot be created is passed over. Returns 1, or 0
// (nothing created) when the access list cannot be built.
int CreateAccessibleFolder(const char* path);

// Builds into buffer (size bytes) a copy of oldAcl (null: none) with one
// more access-allowed entry for Everyone with the mask, unless the list
// holds that very entry already. Returns 1, or 0 when it does not fit.
int BuildEveryoneGrantAcl(PACL oldAcl, DWORD mask, void* buffer, DWORD size);

// Adds Everyone with the mask to the access list of an existing file or
// folder. Returns 1 when the list was set; 0 leaves it unchanged.
int GrantEveryoneAccess(const char* path, DWORD mask);

// Deletes the delivery settings key (values of an earlier installation go)
// and writes SERV, ADMIN NAME and ADMIN ADDR anew.
void WriteDeliverySettings(const char* server, const char* adminName, const char* adminAddress);

INT_PTR CALLBACK CopyProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
