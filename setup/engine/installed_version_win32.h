// What the registry says about an installed product: its version, or at
// least that it was installed somewhere.
#pragma once
#include <windows.h>

// Statuses of ReadInstalledVersion.
enum InstalledVersionStatus {
    INSTALLED_VERSION_READ = 1,      // a version is in the buffer
    INSTALLED_KEY_MISSING = -1,      // the key cannot be opened for reading
    INSTALLED_VERSION_UNKNOWN = -2   // the key exists, but says nothing usable
};

// Opens root\subKey for reading and returns a status:
//  1 when valueName was read into version (size bytes, NUL-terminated; a
//    value that does not fit is not read), or when it is missing but the
//    key's "Installpath" value (any case) names a folder on a drive (its
//    second character is ":"); version is then "1.0";
// -1 when the key cannot be opened;
// -2 when the key exists but neither holds.
// version is an empty text whenever the status is not 1.
int ReadInstalledVersion(HKEY root, const char* subKey, const char* valueName, char* version, int size);
