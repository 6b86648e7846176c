// Registry keys as whole trees and keys that only administrators may
// change. Kept apart from the plain reads and writes, so that a program
// that does not use them does not import the security calls.
#pragma once
#include <windows.h>
#include "common/win32/holders.h"

// Deletes root\path with every key below it. Each key is opened as itself,
// so a sub-key that is a registry link is deleted as a link and its target
// is never entered; where the system cannot delete a key through its
// handle (the 9x family, which has no links) RegDeleteKey is used, which
// there takes the sub-keys along. True when the key is gone.
bool DeleteRegistryKeyTree(HKEY root, const char* path);

// Creates root\path when missing and gives it the access list of keys that
// only administrators may change (ADMIN_ONLY_KEY_ACL); the open key, with
// access and WRITE_DAC, is left in *key. False when the key cannot be
// created or the list cannot be set.
bool CreateAdminOnlyKey(HKEY root, const char* path, REGSAM access, KeyHolder* key);
bool CreateAdminOnlyKey(HKEY root, const char* path);
