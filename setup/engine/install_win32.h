// The installation: file sections copied and recorded, shortcuts, registry
// records, folder rights and the uninstall entry. One sequence serves every
// front end (the wizard's copy progress dialog, the unattended mode): it
// takes their request and reports through their progress record.
#pragma once
#include <windows.h>

#include "engine/install_request.h"

// Everyone's rights on the installation folder as setup gave them before it
// closed the folder; kept for the access list tests of GrantEveryoneAccess.
const DWORD INSTALL_FOLDER_ACCESS = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
// Everyone's rights on the log, spool and work folders and on the files
// that [AddSecurity_XP] names: all standard and specific rights.
const DWORD SHARED_DATA_ACCESS = 0x1FFFFF;

// The installation folder's access list: it holds the programs, so only
// SYSTEM and Administrators may change what is in it; Users read and run.
// Inherited by everything below (the files copied already included) and
// nothing inherited from above. A library that anybody could drop beside
// mailer.exe would run in every account that starts it. Built into buffer
// (size bytes); 1, or 0 when it does not fit.
int BuildInstallFolderAcl(void* buffer, DWORD size);
// Gives the installation folder that list. 1 when it was set.
int CloseInstallFolder(const char* path);

// The whole installation of the request (after the pre-install checks
// have set its productVersion, installCommonFiles and allUsers): the
// delivery settings first, then the sequence. Stops at the first failed
// copy, record, registry or access step; returns INSTALL_DONE or that
// step's InstallResult. A file that is there already and that the section
// does not record is replaced only when the progress record's question is
// answered yes (without a question it is kept, and not recorded).
int RunInstallation(const InstallRequest& request, const InstallProgress& progress);

// Copies one file section of the request's script into its destinationDir
// and records it; shortcutSection and startupSection (null: none) are
// recorded as the shortcut files they will give. Returns 1, or 0 when the
// section was skipped because the script names no source folder.
int InstallFileSection(const InstallRequest& request, const InstallProgress& progress, const char* fileSection,
                       const char* shortcutSection, const char* startupSection);

// Gives every destination file of a file section the attributes; missing
// files are passed over.
void SetSectionAttributes(const InstallRequest& request, const char* fileSection, DWORD attributes);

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
