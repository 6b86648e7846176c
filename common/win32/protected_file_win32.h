// Every folder and file of the programs is created through these two, so that
// new ones give Everyone full access: the delivery utility, the mail
// configuration program and the mailer may run under different accounts.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Size of the zero-filled buffer that holds the one-entry access list.
const DWORD OPEN_ACCESS_ACL_SIZE = 1024;

// Creates the folder and any missing parents, each with the open access
// list. True when the whole chain exists afterwards.
bool CreateProtectedFolder(const char* path);

// CreateFileA with the open access list for a file that gets created, when
// the caller passes no security attributes. INVALID_HANDLE_VALUE on failure.
HANDLE CreateProtectedFile(const char* name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile);

// Builds the open access descriptor into sd, with its list in aclBuffer
// (aclSize bytes, zero-filled by the caller): revision 1, list present and
// not defaulted, one access-allowed entry for Everyone (S-1-1-0) with the
// mask 0xF0000000. False when any step fails.
bool BuildOpenAccessDescriptor(SECURITY_DESCRIPTOR* sd, void* aclBuffer, DWORD aclSize);

// The chain of folders that CreateProtectedFolder walks for path: the first
// component (the drive), then each longer prefix. The path is split as
// characters of codePage, so the second byte of a double-byte character is
// never taken for a backslash; empty components (leading or doubled
// backslashes) are dropped. False when the path cannot be converted.
bool SplitFolderChain(const char* path, UINT codePage, std::vector<std::string>* chain);
