// ReadInstalledVersion: the pre-install checks ask it whether the delivery
// utility, its sibling file utility or another brand's products are there.
#include "engine/installed_version_win32.h"

#include "common/core/path.h"
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/registry_win32.h"

namespace {

// Reads a value of an open key as text into buffer (size bytes). False,
// with an empty buffer, when the value is missing or does not fit: a version
// cut short would compare as some other version.
bool ReadValueText(HKEY key, const char* name, char* buffer, int size)
{
    if (!buffer || size <= 0) return false;
    buffer[0] = '\0';
    DWORD type = 0;
    DWORD got = (DWORD)size;
    if (RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &got) != ERROR_SUCCESS || got > (DWORD)size) {
        buffer[0] = '\0';
        return false;
    }
    // The stored value may lack its terminator; it must still fit.
    if (got == 0 || buffer[got - 1] != '\0') {
        if (got == (DWORD)size) {
            buffer[0] = '\0';
            return false;
        }
        buffer[got] = '\0';
    }
    return true;
}

}  // namespace

int ReadInstalledVersion(HKEY root, const char* subKey, const char* valueName, char* version, int size)
{
    if (version && size > 0) version[0] = '\0';
    KeyHolder key;
    if (!OpenRegistryKey(root, subKey, KEY_READ, &key)) return INSTALLED_KEY_MISSING;
    if (ReadValueText(key, valueName, version, size)) return INSTALLED_VERSION_READ;
    // Early versions of the utilities wrote no version, only where they went.
    char installPath[PATH_SIZE];
    if (ReadValueText(key, "Installpath", installPath, sizeof installPath) && installPath[0] &&
        installPath[1] == ':') {
        if (version && size > 0) CopyText(version, (size_t)size, size >= 4 ? "1.0" : "");
        return INSTALLED_VERSION_READ;
    }
    return INSTALLED_VERSION_UNKNOWN;
}
