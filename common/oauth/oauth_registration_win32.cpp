// The OAuth registrations in the registry, with their secrets protected.
#include "common/oauth/oauth_registration_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <ctime>

#include "common/win32/holders.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "common/win32/system_library_win32.h"
#include "common/oauth/oauth_sasl.h"

namespace {

// Longest value read back: a protected token of a few kilobytes fits many
// times over.
const DWORD OAUTH_VALUE_LIMIT = 64 * 1024;

// Only Administrators and SYSTEM change a registration; the mailer of any
// account reads it.

typedef BOOL(WINAPI* ProtectFunction)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                      DATA_BLOB*);
typedef BOOL(WINAPI* UnprotectFunction)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD,
                                        DATA_BLOB*);

struct DataProtection {
    bool loaded = false;
    ProtectFunction protect = nullptr;
    UnprotectFunction unprotect = nullptr;
};

const DataProtection& Crypt32()
{
    static DataProtection functions;
    if (!functions.loaded) {
        functions.loaded = true;
        // Kept loaded until the process ends.
        if (HMODULE library = LoadSystemLibrary("crypt32.dll")) {
            functions.protect = (ProtectFunction)(void*)GetProcAddress(library, "CryptProtectData");
            functions.unprotect = (UnprotectFunction)(void*)GetProcAddress(library, "CryptUnprotectData");
        }
    }
    return functions;
}

bool AccountKeyPath(const char* account, std::string* path)
{
    if (!IsOAuthAccountName(account)) return false;
    *path = std::string(OAUTH_KEY_PATH) + "\\" + account;
    return true;
}

bool ReadValue(HKEY key, const char* name, DWORD* type, std::string* bytes)
{
    DWORD size = 0;
    bytes->clear();
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS || size > OAUTH_VALUE_LIMIT)
        return false;
    bytes->resize(size);
    if (size == 0) return true;
    if (RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(&(*bytes)[0]), &size) != ERROR_SUCCESS)
        return false;
    bytes->resize(size);
    return true;
}

bool ReadText(HKEY key, const char* name, std::string* text)
{
    DWORD type = 0;
    if (!ReadValue(key, name, &type, text) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        text->clear();
        return false;
    }
    size_t end = text->find('\0');
    if (end != std::string::npos) text->resize(end);
    return true;
}

// -1 unreadable, 0 missing, 1 read.
int ReadSecret(HKEY key, const char* name, std::string* plain)
{
    DWORD type = 0;
    std::string sealed;
    plain->clear();
    if (!ReadValue(key, name, &type, &sealed)) return 0;
    return type == REG_BINARY && UnprotectSecret(sealed, plain) ? 1 : -1;
}

bool WriteText(HKEY key, const char* name, const std::string& text)
{
    return WriteRegistryValue(key, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

bool WriteSecret(HKEY key, const char* name, const std::string& plain)
{
    std::string sealed;
    if (!ProtectSecret(plain, &sealed)) return false;
    return WriteRegistryValue(key, name, REG_BINARY, sealed.data(), DWORD(sealed.size()));
}

// Creates or opens a key below the settings key with the list that lets
// only administrators change it, as the TLS settings have.
bool CreateGuardedKey(const char* path, KeyHolder* key)
{
    return CreateAdminOnlyKey(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE, key);
}

void Wipe(std::string* text)
{
    if (!text->empty()) std::memset(&(*text)[0], 0, text->size());
    text->clear();
}

}  // namespace

bool ProtectSecret(const std::string& plain, std::string* sealed)
{
    sealed->clear();
    const DataProtection& crypt = Crypt32();
    if (!crypt.protect) return false;
    DATA_BLOB in = {DWORD(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out = {0, nullptr};
    if (!crypt.protect(&in, L"Tarnwick OAuth", nullptr, nullptr, nullptr,
                       CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    sealed->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool UnprotectSecret(const std::string& sealed, std::string* plain)
{
    plain->clear();
    const DataProtection& crypt = Crypt32();
    if (!crypt.unprotect || sealed.empty()) return false;
    DATA_BLOB in = {DWORD(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out = {0, nullptr};
    if (!crypt.unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    plain->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    if (out.cbData) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

uint32_t OAuthClockNow() { return uint32_t(time(nullptr)); }

int ReadOAuthRegistration(const char* account, OAuthRegistration* registration)
{
    *registration = OAuthRegistration();
    std::string path;
    if (!AccountKeyPath(account, &path)) return OAUTH_STORE_MISSING;
    KeyHolder key;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, &key)) return OAUTH_STORE_MISSING;
    ReadText(key, OAUTH_VALUE_TOKEN_URL, &registration->tokenUrl);
    ReadText(key, OAUTH_VALUE_CLIENT_ID, &registration->clientId);
    ReadText(key, OAUTH_VALUE_SCOPE, &registration->scope);
    int refresh = ReadSecret(key, OAUTH_VALUE_REFRESH_TOKEN, &registration->refreshToken);
    int secret = ReadSecret(key, OAUTH_VALUE_CLIENT_SECRET, &registration->clientSecret);
    // An access token that cannot be read back is only a lost cache.
    if (ReadSecret(key, OAUTH_VALUE_ACCESS_TOKEN, &registration->accessToken) == 1) {
        DWORD expires = 0;
        if (ReadRegistryValue(key, OAUTH_VALUE_ACCESS_EXPIRES, &expires, sizeof expires))
            registration->accessExpires = expires;
        else
            Wipe(&registration->accessToken);
    }
    if (refresh < 0 || secret < 0) {
        Wipe(&registration->refreshToken);
        Wipe(&registration->clientSecret);
        Wipe(&registration->accessToken);
        return OAUTH_STORE_UNREADABLE;
    }
    return OAUTH_STORE_OK;
}

bool WriteOAuthRegistration(const char* account, const OAuthRegistration& registration, std::string* error)
{
    std::string path;
    if (!AccountKeyPath(account, &path)) {
        *error = "the account name cannot name a registry key (empty, over 255 characters, or with a backslash "
                 "or control character)";
        return false;
    }
    KeyHolder parent;
    if (!CreateGuardedKey(OAUTH_KEY_PATH, &parent)) {
        *error = "cannot create HKLM\\" OAUTH_KEY_PATH " with its access list (administrators only)";
        return false;
    }
    // The account's key is made anew: nothing of an earlier registration,
    // above all no cached access token, survives.
    RegDeleteKeyA(parent, account);
    KeyHolder key;
    bool written = CreateGuardedKey(path.c_str(), &key) &&
                   WriteText(key, OAUTH_VALUE_TOKEN_URL, registration.tokenUrl) &&
                   WriteText(key, OAUTH_VALUE_CLIENT_ID, registration.clientId) &&
                   WriteText(key, OAUTH_VALUE_SCOPE, registration.scope);
    if (written && !WriteSecret(key, OAUTH_VALUE_REFRESH_TOKEN, registration.refreshToken)) {
        *error = "cannot protect the refresh token (the system's data protection failed)";
        written = false;
    } else if (written && !registration.clientSecret.empty() &&
               !WriteSecret(key, OAUTH_VALUE_CLIENT_SECRET, registration.clientSecret)) {
        *error = "cannot protect the client secret (the system's data protection failed)";
        written = false;
    } else if (written && !registration.accessToken.empty() &&
               !StoreOAuthTokens(account, registration.accessToken, registration.accessExpires, std::string())) {
        *error = "cannot store the access token";
        written = false;
    } else if (!written) {
        *error = "cannot write HKLM\\" + path;
    }
    if (!written) {
        key.Reset();
        RegDeleteKeyA(parent, account);
    }
    return written;
}

bool StoreOAuthTokens(const char* account, const std::string& accessToken, uint32_t expires,
                      const std::string& refreshToken)
{
    std::string path;
    if (!AccountKeyPath(account, &path)) return false;
    KeyHolder key;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_SET_VALUE, &key)) return false;
    if (!refreshToken.empty() && !WriteSecret(key, OAUTH_VALUE_REFRESH_TOKEN, refreshToken)) return false;
    DWORD value = expires;
    return WriteSecret(key, OAUTH_VALUE_ACCESS_TOKEN, accessToken) &&
           WriteRegistryValue(key, OAUTH_VALUE_ACCESS_EXPIRES, REG_DWORD, &value, sizeof value);
}

bool DropOAuthAccessToken(const char* account)
{
    std::string path;
    if (!AccountKeyPath(account, &path)) return false;
    KeyHolder key;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_SET_VALUE, &key)) return false;
    LONG token = RegDeleteValueA(key, OAUTH_VALUE_ACCESS_TOKEN);
    RegDeleteValueA(key, OAUTH_VALUE_ACCESS_EXPIRES);
    return token == ERROR_SUCCESS || token == ERROR_FILE_NOT_FOUND;
}

int RemoveOAuthRegistration(const char* account)
{
    if (!IsOAuthAccountName(account)) return 0;
    KeyHolder parent;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, KEY_READ | KEY_WRITE, &parent)) return 0;
    LONG status = RegDeleteKeyA(parent, account);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    return status == ERROR_SUCCESS ? 1 : -1;
}

void ListOAuthAccounts(std::vector<std::string>* accounts)
{
    accounts->clear();
    KeyHolder parent;
    if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, KEY_READ, &parent)) return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        LONG status = RegEnumKeyExA(parent, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        accounts->push_back(std::string(name, size));
    }
}
