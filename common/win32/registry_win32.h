// Registry reads and writes with the layouts the programs share: every value
// is read as raw bytes into a buffer of a given size, whatever its type.
#pragma once
#include <windows.h>
#include "common/win32/holders.h"

// Opens root\path with access into *key. False (and *key not open) when it
// cannot be opened.
bool OpenRegistryKey(HKEY root, const char* path, REGSAM access, KeyHolder* key);

// Opens root\path with access, creating it when missing.
bool CreateRegistryKey(HKEY root, const char* path, REGSAM access, KeyHolder* key);

// True when root\path can be opened for reading (it is closed at once).
bool RegistryKeyExists(HKEY root, const char* path);

// Reads the raw bytes of the value name of an open key into target when
// they fit size bytes (at most 8192); otherwise target keeps what it held. A
// value shorter than size overwrites only its own bytes.
bool ReadRegistryValue(HKEY key, const char* name, void* target, DWORD size);

// The same after opening root\path for reading.
bool ReadRegistryBytes(HKEY root, const char* path, const char* name, void* target, DWORD size);

// Stores size bytes of data under name with the given type.
bool WriteRegistryValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size);

