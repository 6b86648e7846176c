// Registry access of every program, one place for opening, reading with a
// size limit and writing.
#include "common/win32/registry_win32.h"
#include <cstring>

namespace {

// Largest value read at once: the longest setting is 7001 bytes.
const DWORD REGISTRY_READ_LIMIT = 8192;

}  // namespace

// On failure the holder is reset too, so a caller that reuses a KeyHolder never keeps a key from
// an earlier open.
bool OpenRegistryKey(HKEY root, const char* path, REGSAM access, KeyHolder* key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, path, 0, access, &opened) != ERROR_SUCCESS) {
        key->Reset();
        return false;
    }
    key->Reset(opened);
    return true;
}

// An existing key is opened just as a new one is made; the disposition is filled but not looked
// at.
bool CreateRegistryKey(HKEY root, const char* path, REGSAM access, KeyHolder* key)
{
    HKEY created = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &created,
                        &disposition) != ERROR_SUCCESS) {
        key->Reset();
        return false;
    }
    key->Reset(created);
    return true;
}

bool RegistryKeyExists(HKEY root, const char* path)
{
    KeyHolder key;
    return OpenRegistryKey(root, path, KEY_READ, &key);
}

bool ReadRegistryValue(HKEY key, const char* name, void* target, DWORD size)
{
    // The value lands in this stack buffer first, so target is written only after the read
    // succeeded and fit.
    BYTE buffer[REGISTRY_READ_LIMIT];
    if (size > sizeof buffer) return false;
    DWORD got = size;
    DWORD type = 0;
    // got starts at size, so a value longer than size fails here with the system's "more data"
    // status: a 6-byte value read with size 4 returns false and leaves target untouched.
    if (RegQueryValueExA(key, name, nullptr, &type, buffer, &got) != ERROR_SUCCESS) return false;
    if (got > size) return false;
    // Only the bytes read are copied: a 2-byte value read with size 4 leaves target's last 2 bytes
    // as they were.
    memcpy(target, buffer, got);
    return true;
}

bool ReadRegistryBytes(HKEY root, const char* path, const char* name, void* target, DWORD size)
{
    KeyHolder key;
    if (!OpenRegistryKey(root, path, KEY_READ, &key)) return false;
    return ReadRegistryValue(key, name, target, size);
}

bool WriteRegistryValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size)
{
    return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}
