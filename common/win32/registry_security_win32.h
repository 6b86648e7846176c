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

// Creates root\path when missing and gives it the list of keys that hold
// secrets (SECRET_KEY_ACL: SYSTEM and Administrators only); otherwise as
// CreateAdminOnlyKey.
bool CreateSecretKey(HKEY root, const char* path, REGSAM access, KeyHolder* key);

// Opens root\path for writing as a key that holds secrets or security
// settings, made so that it can be trusted: a key that is there but not
// trusted (IsTrustedKey: another owner, or a list that lets others change
// it, or with secret read it) is deleted as a tree first, because its owner
// could change it again at any time; then the key is made or opened with
// the admin-only list (secret: the secret list) and Administrators as its
// owner, and checked once more. *replaced (may be null) tells whether an
// untrusted key was deleted. False when no trusted key could be made.
bool OpenTrustedKeyForWriting(HKEY root, const char* path, bool secret, REGSAM access, KeyHolder* key,
                              bool* replaced);

// Opens root\path for reading when it is there and trusted (see above);
// false when it is missing, cannot be opened or is not trusted, with
// *status (may be null) ERROR_FILE_NOT_FOUND, the open's error, or
// ERROR_INVALID_OWNER for a key that is there but not trusted.
bool OpenTrustedKeyForReading(HKEY root, const char* path, bool secret, REGSAM access, KeyHolder* key,
                              LONG* status);
