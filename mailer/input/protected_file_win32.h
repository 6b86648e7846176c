// Every folder and file of the mailer is created through these two, so that
// new ones give Everyone full access: the delivery utility, the mail
// configuration program and the mailer may run under different accounts.
#pragma once
#include <windows.h>

// Creates the folder and any missing parents, each with the open access
// list. True when the whole chain exists afterwards.
bool CreateProtectedFolder(const char* path);

// CreateFileA with the open access list for a file that gets created, when
// the caller passes no security attributes. INVALID_HANDLE_VALUE on failure.
HANDLE CreateProtectedFile(const char* name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile);
