// Access lists for registry keys built from well-known accounts: setup's
// product keys and the keys only administrators may change (the TLS
// settings, the OAuth registrations) share the building and the setting,
// each with its own table of entries.
#pragma once
#include <windows.h>

enum WellKnownAccount {
    ACCOUNT_AUTHENTICATED_USERS,
    ACCOUNT_ADMINISTRATORS,
    ACCOUNT_USERS,
    ACCOUNT_POWER_USERS,
    ACCOUNT_SYSTEM,
};

struct KeyAclEntry {
    WellKnownAccount account;
    DWORD access;
    BYTE aceFlags;  // inheritance (CONTAINER_INHERIT_ACE); 0 for none
};

// Keys that hold settings only administrators may change (the TLS settings,
// the OAuth registrations): full control for SYSTEM and Administrators,
// reading for Authenticated Users, Users and Power Users, inherited by
// sub-keys; no entry for Anonymous Logon or Guests.
extern const KeyAclEntry ADMIN_ONLY_KEY_ACL[];
extern const int ADMIN_ONLY_KEY_ACL_COUNT;

// Builds an access list with one allowing entry per row, in order, into
// buffer (size bytes, aligned for an ACL). Returns 1, or 0 when a SID cannot
// be made or the list does not fit.
int BuildKeyAcl(const KeyAclEntry* entries, int count, void* buffer, DWORD size);

// Replaces the access list of an open key (opened with WRITE_DAC) with the
// one built from entries; the list is protected, so the parent key's
// entries are not inherited. Returns 1, or 0 when it could not be set.
int SetKeyAcl(HKEY key, const KeyAclEntry* entries, int count);

// Keys that hold secrets (the OAuth refresh tokens and client secrets):
// SYSTEM and Administrators only; nobody else may even read them.
extern const KeyAclEntry SECRET_KEY_ACL[];
extern const int SECRET_KEY_ACL_COUNT;

// Takes over root\path and every key below it so that an administrator can
// delete them: each key gets Administrators as its owner (with the
// take-ownership privilege where its list shuts administrators out) and the
// secret list (SECRET_KEY_ACL). Links are taken over as links and never
// followed. For keys a user made with a list that denies SYSTEM and
// Administrators; true when every key was taken over.
bool SeizeKeyTree(HKEY root, const char* path);
