// Whether a key or a named kernel object (mutex, event, pipe) that this
// product uses may be trusted: its owner must be SYSTEM or Administrators,
// and its access list may grant the rights that matter to nobody else. An
// ordinary user who made the key or took the name first stays its owner
// and could rewrite its list at any time, so such an object is never
// trusted, whatever its list says now.
//
// The list is weighed, not compared as text: Wine forgets key lists when its
// wineserver restarts and then shows D:(A;CIIO;GR;;;BU)(A;;KA;;;BA), which
// grants nothing to anyone else on the key itself and must stay trusted.
#pragma once
#include <windows.h>

// Rights over a key that let their holder change what the key holds or who
// may change it.
const DWORD KEY_CHANGE_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// Rights over a key that let their holder read its values.
const DWORD KEY_VALUE_READ_RIGHTS = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;

// What a mutex's list may let only SYSTEM and Administrators do: take it
// (and so hold every other run up), or change its list or owner.
const DWORD MUTEX_GUARDED_RIGHTS = SYNCHRONIZE | WRITE_DAC | WRITE_OWNER | DELETE;

// The generic rights of keys and of mutexes, for weighing GENERIC_* entries.
extern const GENERIC_MAPPING KEY_GENERIC_MAPPING;
extern const GENERIC_MAPPING MUTEX_GENERIC_MAPPING;

// True when descriptor names SYSTEM or Administrators as owner and has an
// access list whose allowing entries that apply to the object itself (not
// inherit-only) grant none of guardedRights to any other account (generic
// rights mapped through mapping first). No owner, no list or a null list
// (everyone may do everything) is never trusted; an allowing entry of a
// kind that cannot be weighed (object or compound entries) neither.
bool IsTrustedDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD guardedRights, const GENERIC_MAPPING* mapping);

// The same for an open key (opened with READ_CONTROL, as KEY_READ is):
// nobody else may change it; with secret, nobody else may read it either.
bool IsTrustedKey(HKEY key, bool secret);

// The same for an open kernel object (opened with READ_CONTROL).
bool IsTrustedKernelObject(HANDLE object, DWORD guardedRights, const GENERIC_MAPPING* mapping);

// A security descriptor for a named object this product makes: owner
// Administrators, a protected list granting everything to SYSTEM and
// Administrators and, when othersRights is not 0, othersRights to
// Authenticated Users. Kept in the record, which must outlive its use.
struct GuardedObjectDescriptor {
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
    alignas(8) unsigned char acl[256];
    alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE];
};
// False when a part cannot be built.
bool BuildGuardedObjectDescriptor(DWORD othersRights, GuardedObjectDescriptor* guarded);
