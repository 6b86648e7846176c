// Every folder and file of the programs is created through these two, so that
// new ones give Everyone full access: the delivery utility, the mail
// configuration program and the mailer may run under different accounts.
#pragma once
#include "common/win32/random_win32.h"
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

// ---------------------------------------------------------------------------
// Checked opens in folders that other accounts may write (the spool, log and
// work folders, the address books' folder). A program that runs with more
// rights than the user who planted a link there must never read, write or
// delete the link's target, so every file there is opened through these,
// and the open handle is checked, not the name: it must not be a reparse
// point, the file must have one name only (no hard link), and its final path
// must be the folder meant followed by the name asked for. The folder itself
// or a parent being a link or mount point shows in the final path. Where the
// system cannot tell a handle's final path (Windows XP and 2003 have no
// GetFinalPathNameByHandle), each folder below the trusted base is checked
// for being a reparse point (junction, mount point) instead, and the file by
// its handle: hard links and junctions are caught, a folder swapped between
// that check and the open is not.

#include "common/core/checked_path.h"

// Fills folder for base (trusted: the installation folder, the common
// documents folder) and rest ("Spool", "Dravelstone\DeliveryUtility"; empty
// for base itself), with base resolved to its final path. False when base
// cannot be opened or a path would not fit.
bool ResolveCheckedFolder(const char* base, const char* rest, CheckedFolder* folder);

// Why an open was refused; empty when it was not.
struct OpenRefusal {
    char text[PATH_SIZE + 160];
};

// Whether the folder is where it is meant to be and no link: 1 yes, 0 it is
// missing or cannot be opened, -1 refused (refusal says why, with the path).
int VerifyCheckedFolder(const CheckedFolder& folder, OpenRefusal* refusal);

// Opens path, which must be folder.path, a backslash and a plain name, with
// CreateProtectedFile and FILE_FLAG_OPEN_REPARSE_POINT, then checks the
// handle. disposition is OPEN_EXISTING, CREATE_NEW or OPEN_ALWAYS (done as
// an open of an existing file, else CREATE_NEW, so that a link planted at
// the name never makes its target). A refused file is closed (one this call
// created is deleted first) and INVALID_HANDLE_VALUE returned with refusal
// filled and the last error ERROR_ACCESS_DENIED; any other failure leaves
// refusal empty and the system's last error.
HANDLE OpenCheckedFile(const CheckedFolder& folder, const char* path, DWORD access, DWORD shareMode,
                       DWORD disposition, DWORD flagsAndAttributes, OpenRefusal* refusal);

// Creates a new file "<prefix><random><suffix>" in the folder with
// CREATE_NEW, a new random part from the system's generator for each try
// when the name is taken (at most 16 tries); the path in pathOut (size
// bytes). INVALID_HANDLE_VALUE on failure, refusal as OpenCheckedFile.
// randomDigits is 8 or 16 hex digits.
HANDLE CreateUniqueCheckedFile(const CheckedFolder& folder, const char* prefix, int randomDigits,
                               const char* suffix, DWORD access, DWORD flagsAndAttributes, char* pathOut,
                               size_t size, OpenRefusal* refusal);

// Marks an open file to be deleted when its last handle closes, through the
// handle itself, so that what goes is what was checked. The handle needs
// DELETE access. False when the system refused.
bool DeleteByHandle(HANDLE file);

// Deletes path (in folder, as OpenCheckedFile) when the checked open takes
// it: a link is never deleted, nor its target. True when it was deleted or
// was not there.
bool DeleteCheckedFile(const CheckedFolder& folder, const char* path, OpenRefusal* refusal);


// ---------------------------------------------------------------------------
// Folders only administrators may change.

// Whether a folder's descriptor leaves it to SYSTEM, Administrators,
// TrustedInstaller and ownUser (the account that runs the program; null for
// none): its owner must be one of them, and no entry that applies to the
// folder itself may allow anyone else to add, write, append or delete
// entries, or to change its access list or owner. A missing access list
// lets everybody do everything. Entries that only pass to what is created
// inside (inherit-only) and entries that deny do not count. False with why
// ("owned by S-1-5-21-...", "S-1-1-0 may change it") otherwise.
bool IsFolderClosedToOthers(PSECURITY_DESCRIPTOR descriptor, PSID ownUser, std::string* why);

// The same for the folder at path, read through an open handle of it, with
// the process's own account as ownUser.
bool IsFolderClosedToOthersAt(const char* path, std::string* why);

// Gives the folder the installation folder's access list: SYSTEM and
// Administrators full control, Users read and run, inherited by what is in
// it, nothing inherited from above. True when it was set.
bool CloseFolderToOthers(const char* path);
