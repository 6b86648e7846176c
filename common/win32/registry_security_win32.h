// Registry keys as whole trees and keys that only administrators may
// change. Kept apart from the plain reads and writes, so that a program
// that does not use them does not import the security calls.
#pragma once
#include <windows.h>

// Deletes root\path with every key below it. Each key is opened as itself,
// so a sub-key that is a registry link is deleted as a link and its target
// is never entered; where the system cannot delete a key through its
// handle (the 9x family, which has no links) RegDeleteKey is used, which
// there takes the sub-keys along. True when the key is gone.
bool DeleteRegistryKeyTree(HKEY root, const char* path);

// The access list of keys that hold settings only administrators may
// change (the TLS settings, OAuth registrations): full control for SYSTEM
// and Administrators, reading for Authenticated Users, Users and Power
// Users; no entry for Anonymous Logon or Guests; nothing inherited from the
// parent, inherited by sub-keys. Built into buffer (size bytes; 512 do);
// false when it cannot be built.
bool BuildAdminOnlyKeyAcl(void* buffer, DWORD size);

// Creates root\path when missing and gives it that access list. False when
// the key cannot be created or the list cannot be set.
bool CreateAdminOnlyKey(HKEY root, const char* path);
