// The OAuth registrations in the registry, with their secrets protected.
#include "common/oauth/oauth_registration_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <ctime>

#include "common/win32/holders.h"
#include "common/win32/key_acl_win32.h"
#include "common/win32/random_win32.h"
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

// The data protection entry points, looked up once. loaded records that the lookup was tried, so a
// missing library or export is not looked for again and its pointer stays null.
struct DataProtection {
    bool loaded = false;
    ProtectFunction protect = nullptr;
    UnprotectFunction unprotect = nullptr;
};

// Resolves the functions on the first call and returns the same static object on every later one.
// Callers must test each pointer before use, because either may be null.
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

// Builds OAUTH_KEY_PATH\account only for a name IsOAuthAccountName accepts, so a name with a
// backslash cannot reach another key. On false, path is left as it was.
bool AccountKeyPath(const char* account, std::string* path)
{
    if (!IsOAuthAccountName(account)) return false;
    *path = std::string(OAUTH_KEY_PATH) + "\\" + account;
    return true;
}

// Asks for the size with a null buffer first, then reads into a buffer of exactly that size. The
// second resize trims to the size the second query reports. A value that grew between the two
// queries fails the second one, and the result is false.
bool ReadValue(HKEY key, const char* name, DWORD* type, std::string* bytes)
{
    DWORD size = 0;
    bytes->clear();
    // A value over OAUTH_VALUE_LIMIT counts the same as a missing one: a 70000-byte value gives
    // false, just as an absent name does.
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS || size > OAUTH_VALUE_LIMIT)
        return false;
    bytes->resize(size);
    // A zero-length value is read as present and empty; this also avoids taking the address of an
    // empty string's first character.
    if (size == 0) return true;
    if (RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(&(*bytes)[0]), &size) != ERROR_SUCCESS)
        return false;
    bytes->resize(size);
    return true;
}

// Accepts only REG_SZ and REG_EXPAND_SZ, with no expansion of environment references, and cuts at
// the first NUL. A stored "abc\0" of 4 bytes comes back as the 3 characters "abc".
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
    // Absent or oversize gives 0. A value that is present but not REG_BINARY, or that does not
    // unprotect, gives -1; ReadOAuthRegistration turns -1 into OAUTH_STORE_UNREADABLE.
    if (!ReadValue(key, name, &type, &sealed)) return 0;
    return type == REG_BINARY && UnprotectSecret(sealed, plain) ? 1 : -1;
}

bool WriteText(HKEY key, const char* name, const std::string& text)
{
    // The size counts the terminating NUL, which ReadText then finds and trims.
    return WriteRegistryValue(key, name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

bool WriteSecret(HKEY key, const char* name, const std::string& plain)
{
    std::string sealed;
    // Sealing happens before any registry write, so a sealing failure leaves the old value
    // untouched.
    if (!ProtectSecret(plain, &sealed)) return false;
    return WriteRegistryValue(key, name, REG_BINARY, sealed.data(), DWORD(sealed.size()));
}

bool SecretsKeyPath(const char* account, std::string* path)
{
    if (!AccountKeyPath(account, path)) return false;
    *path += "\\" OAUTH_SECRETS_SUBKEY;
    return true;
}

bool WriteTime(HKEY key, const char* name, uint32_t when)
{
    // Times are 32-bit seconds stored as REG_DWORD.
    DWORD value = when;
    return WriteRegistryValue(key, name, REG_DWORD, &value, sizeof value);
}

uint32_t ReadTime(HKEY key, const char* name)
{
    // A missing value, a wrong type or a wrong size all read as 0, so 0 also means "not set".
    DWORD value = 0;
    DWORD type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return 0;
    return value;
}

// Opens the account's key when it and the OAuth key above it are trusted.
bool OpenAccountKey(const char* account, REGSAM access, KeyHolder* key)
{
    std::string path;
    KeyHolder parent;
    // The parent is opened and checked first, but only its result matters: its handle closes on
    // return. The account key gets the caller's access.
    return AccountKeyPath(account, &path) &&
           OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, false, KEY_READ, &parent, nullptr) &&
           OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, path.c_str(), false, access, key, nullptr);
}

bool HasValue(HKEY key, const char* name)
{
    // Null buffer and size: this tests only that the value exists, whatever its type.
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Moves the refresh token and client secret of a registration stored before
// the split from the account's key into Secrets, as they are (still
// protected). Only an account that may write the keys can; for any other
// nothing changes.
bool MoveSecretsIntoTheirKey(const char* account)
{
    std::string secretsPath;
    KeyHolder key;
    // Needs write access to the account key. An account without it fails here and returns false,
    // and the values stay where they are.
    if (!SecretsKeyPath(account, &secretsPath) || !OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key))
        return false;
    // Nothing left in the old place means there is nothing to move; true is returned without
    // creating Secrets.
    if (!HasValue(key, OAUTH_VALUE_REFRESH_TOKEN) && !HasValue(key, OAUTH_VALUE_CLIENT_SECRET)) return true;
    KeyHolder secrets;
    if (!OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, secretsPath.c_str(), true, KEY_SET_VALUE, &secrets, nullptr))
        return false;
    // The old copy is deleted only when Secrets already holds that name or the copy succeeded, so
    // a failed write keeps the only copy. Values are copied raw with their type, never unsealed.
    for (const char* name : {OAUTH_VALUE_REFRESH_TOKEN, OAUTH_VALUE_CLIENT_SECRET}) {
        DWORD type = 0;
        std::string sealed;
        if (!ReadValue(key, name, &type, &sealed)) continue;
        // A refresh token already in Secrets is the newer one.
        if (HasValue(secrets, name) ||
            WriteRegistryValue(secrets, name, type, sealed.data(), DWORD(sealed.size())))
            RegDeleteValueA(key, name);
    }
    // The refresh token was readable by everybody: without a published
    // token the registration is refreshed at once, and a service that
    // rotates refresh tokens ends the exposed one.
    RegDeleteValueA(key, OAUTH_VALUE_ACCESS_TOKEN);
    // The expiry goes together with the token; a later ReadOAuthRegistration then sees no cached
    // token.
    RegDeleteValueA(key, OAUTH_VALUE_ACCESS_EXPIRES);
    return true;
}

// Deletes an untrusted key as a tree; one whose list shuts administrators
// out is taken over first.
bool DeleteUntrustedKey(const char* path)
{
    // A plain delete is tried first. Only when it fails is the tree seized and the delete tried
    // once more.
    if (DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path)) return true;
    return SeizeKeyTree(HKEY_LOCAL_MACHINE, path) && DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path);
}

// A new Generation, never 0 (the value of a registration stored without one).
uint32_t NewGeneration()
{
    // The 64 random bits are truncated to 32, and 0 is mapped to 1. A fresh Generation therefore
    // never equals the 0 that ReadTime returns for a registration without one.
    uint32_t value = uint32_t(RandomBits64());
    return value ? value : 1;
}

void Wipe(std::string* text)
{
    // The bytes are zeroed in place before clear, since clear alone does not overwrite them.
    if (!text->empty()) std::memset(&(*text)[0], 0, text->size());
    text->clear();
}

}  // namespace

// CRYPTPROTECT_LOCAL_MACHINE ties the sealed blob to this machine rather than to one user, so any
// account here can unseal it. UI_FORBIDDEN makes the call fail instead of prompting. The output
// buffer is allocated by the system and freed with LocalFree after the copy.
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
    // An empty sealed value is refused, so a zero-length REG_BINARY value reads as unreadable (-1)
    // rather than as an empty secret.
    if (!crypt.unprotect || sealed.empty()) return false;
    DATA_BLOB in = {DWORD(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out = {0, nullptr};
    if (!crypt.unprotect(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    plain->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's plaintext buffer is zeroed before it is freed. The copy in plain is the
    // caller's to Wipe.
    if (out.cbData) SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

// time() truncated to 32 bits, the width every stored time uses.
uint32_t OAuthClockNow() { return uint32_t(time(nullptr)); }

// Resets the output, then reads the plain settings and the cached access token from the account
// key. Old-layout secrets are moved into Secrets when this account may write. The refresh token
// and client secret are then read from Secrets, or from the old place. A bad name or an unopenable
// key gives MISSING; a secret that will not unseal gives UNREADABLE.
int ReadOAuthRegistration(const char* account, OAuthRegistration* registration)
{
    *registration = OAuthRegistration();
    std::string secretsPath;
    if (!SecretsKeyPath(account, &secretsPath)) return OAUTH_STORE_MISSING;
    KeyHolder key;
    if (!OpenAccountKey(account, KEY_READ, &key)) return OAUTH_STORE_MISSING;
    // Return values are ignored: a missing setting stays an empty string.
    ReadText(key, OAUTH_VALUE_TOKEN_URL, &registration->tokenUrl);
    ReadText(key, OAUTH_VALUE_CLIENT_ID, &registration->clientId);
    ReadText(key, OAUTH_VALUE_SCOPE, &registration->scope);
    ReadText(key, OAUTH_VALUE_SEND_VIA, &registration->sendVia);
    ReadText(key, OAUTH_VALUE_GRAPH_URL, &registration->graphUrl);
    // An access token that cannot be read back is only a lost cache.
    if (ReadSecret(key, OAUTH_VALUE_ACCESS_TOKEN, &registration->accessToken) == 1) {
        // A cached token is usable only with a nonzero expiry, and 0 is what a missing expiry
        // reads as, so such a token is dropped.
        registration->accessExpires = ReadTime(key, OAUTH_VALUE_ACCESS_EXPIRES);
        if (!registration->accessExpires) Wipe(&registration->accessToken);
    }
    registration->generation = ReadTime(key, OAUTH_VALUE_GENERATION);

    // A refresh token or client secret in the account key itself marks the layout from before
    // Secrets existed.
    bool beforeSplit = HasValue(key, OAUTH_VALUE_REFRESH_TOKEN) || HasValue(key, OAUTH_VALUE_CLIENT_SECRET);
    if (beforeSplit && MoveSecretsIntoTheirKey(account)) {
        // Checked again, because the move keeps any value it failed to copy. If one remains and
        // Secrets is missing, the read below falls back to the old place.
        beforeSplit = HasValue(key, OAUTH_VALUE_REFRESH_TOKEN) || HasValue(key, OAUTH_VALUE_CLIENT_SECRET);
        // The move deleted the stored access token, so the copy read above is dropped to match the
        // registry.
        if (!HasValue(key, OAUTH_VALUE_ACCESS_TOKEN)) {
            Wipe(&registration->accessToken);
            registration->accessExpires = 0;
        }
    }
    int refresh = 0, secret = 0;
    KeyHolder secrets;
    LONG status = 0;
    // status tells the failures apart. ERROR_ACCESS_DENIED leaves secretsReadable false. A
    // not-found Secrets with old values reads them in place. Any other failure, including a
    // not-found Secrets with no old values, counts as readable with no secrets.
    if (OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, secretsPath.c_str(), true, KEY_READ, &secrets, &status)) {
        registration->secretsReadable = true;
        refresh = ReadSecret(secrets, OAUTH_VALUE_REFRESH_TOKEN, &registration->refreshToken);
        secret = ReadSecret(secrets, OAUTH_VALUE_CLIENT_SECRET, &registration->clientSecret);
    } else if (status == ERROR_FILE_NOT_FOUND && beforeSplit) {
        // Not moved yet (this account may not write): where they are.
        registration->secretsReadable = true;
        refresh = ReadSecret(key, OAUTH_VALUE_REFRESH_TOKEN, &registration->refreshToken);
        secret = ReadSecret(key, OAUTH_VALUE_CLIENT_SECRET, &registration->clientSecret);
    } else if (status != ERROR_ACCESS_DENIED) {
        // No Secrets key, or one that is not trusted: no secrets at all.
        registration->secretsReadable = true;
    }
    // One unreadable secret discards the refresh token, the client secret and the access token, so
    // a caller never acts on a partial set.
    if (refresh < 0 || secret < 0) {
        Wipe(&registration->refreshToken);
        Wipe(&registration->clientSecret);
        Wipe(&registration->accessToken);
        return OAUTH_STORE_UNREADABLE;
    }
    return OAUTH_STORE_OK;
}

// Validates the name, makes sure the parent exists, deletes any existing account tree, then
// recreates the account key and Secrets and writes the settings, the secrets, the times and last
// the access token. Any failure after the delete removes the new tree, so neither the old nor a
// half-written registration remains.
bool WriteOAuthRegistration(const char* account, const OAuthRegistration& registration, std::string* error)
{
    std::string path, secretsPath;
    if (!AccountKeyPath(account, &path) || !SecretsKeyPath(account, &secretsPath)) {
        *error = "the account name cannot name a registry key (empty, over 255 characters, or with a backslash "
                 "or control character)";
        return false;
    }
    KeyHolder parent;
    // The parent handle is only held; creating the parent with its owner and list is what matters
    // here.
    if (!OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, false, KEY_READ, &parent, nullptr)) {
        *error = "cannot create HKLM\\" OAUTH_KEY_PATH " with its owner and access list (administrators only)";
        return false;
    }
    // The account's keys are made anew: nothing of an earlier registration,
    // above all no published access token, survives.
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, path.c_str()) && !DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path.c_str())) {
        *error = "cannot replace HKLM\\" + path;
        return false;
    }
    KeyHolder key, secrets;
    bool written =
        OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, path.c_str(), false, KEY_SET_VALUE, &key, nullptr) &&
        OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, secretsPath.c_str(), true, KEY_SET_VALUE, &secrets, nullptr) &&
        WriteText(key, OAUTH_VALUE_TOKEN_URL, registration.tokenUrl) &&
        WriteText(key, OAUTH_VALUE_CLIENT_ID, registration.clientId) &&
        WriteText(key, OAUTH_VALUE_SCOPE, registration.scope) &&
        (registration.sendVia.empty() || WriteText(key, OAUTH_VALUE_SEND_VIA, registration.sendVia)) &&
        (registration.graphUrl.empty() || WriteText(key, OAUTH_VALUE_GRAPH_URL, registration.graphUrl));
    // The refresh token is written even when empty, unlike the client secret, which is skipped
    // when empty.
    if (written && !WriteSecret(secrets, OAUTH_VALUE_REFRESH_TOKEN, registration.refreshToken)) {
        *error = "cannot protect the refresh token (the system's data protection failed)";
        written = false;
    } else if (written && !registration.clientSecret.empty() &&
               !WriteSecret(secrets, OAUTH_VALUE_CLIENT_SECRET, registration.clientSecret)) {
        *error = "cannot protect the client secret (the system's data protection failed)";
        written = false;
    } else if (written && (!WriteTime(key, OAUTH_VALUE_REFRESH_ISSUED, OAuthClockNow()) ||
                           !WriteTime(key, OAUTH_VALUE_GENERATION, NewGeneration()))) {
        *error = "cannot write HKLM\\" + path;
        written = false;
    } else if (written && !registration.accessToken.empty() &&
               !StoreOAuthTokens(account, registration.accessToken, registration.accessExpires, std::string())) {
        *error = "cannot store the access token";
        written = false;
    } else if (!written) {
        *error = "cannot make HKLM\\" + path + " and its Secrets key with their owner and access lists";
    }
    if (!written) {
        // The handles are closed before the tree they point into is deleted.
        key.Reset();
        secrets.Reset();
        DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path.c_str());
    }
    return written;
}

// Works by path, with no Generation check. A non-empty refresh token is stored first in Secrets,
// any old-place copy is deleted and REFRESH_ISSUED is stamped. Then the access token is sealed
// into the account key with a capped expiry and its issue time. An empty refreshToken leaves the
// stored one untouched.
bool StoreOAuthTokens(const char* account, const std::string& accessToken, uint32_t expires,
                      const std::string& refreshToken)
{
    std::string secretsPath;
    KeyHolder key;
    if (!SecretsKeyPath(account, &secretsPath) || !OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key))
        return false;
    uint32_t now = OAuthClockNow();
    if (!refreshToken.empty()) {
        // The rotated refresh token first: it is the one thing that cannot
        // be got again without a person signing in.
        KeyHolder secrets;
        // If the rotated refresh token cannot be stored, nothing else is written, including the
        // access token.
        if (!OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, secretsPath.c_str(), true, KEY_SET_VALUE, &secrets,
                                      nullptr) ||
            !WriteSecret(secrets, OAUTH_VALUE_REFRESH_TOKEN, refreshToken))
            return false;
        RegDeleteValueA(key, OAUTH_VALUE_REFRESH_TOKEN);
        WriteTime(key, OAUTH_VALUE_REFRESH_ISSUED, now);
    }
    // An expiry later than now plus OAUTH_ACCESS_TOKEN_LIMIT_SECONDS is cut to that sum; with now
    // 1000, an expiry of 1000+limit+50 is stored as 1000+limit. The sum is taken in 64 bits and
    // capped at 0xFFFFFFFF so it cannot wrap.
    uint64_t limit = uint64_t(now) + OAUTH_ACCESS_TOKEN_LIMIT_SECONDS;
    uint32_t published = uint64_t(expires) > limit ? uint32_t(limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit) : expires;
    return WriteSecret(key, OAUTH_VALUE_ACCESS_TOKEN, accessToken) &&
           WriteTime(key, OAUTH_VALUE_ACCESS_EXPIRES, published) && WriteTime(key, OAUTH_VALUE_ACCESS_ISSUED, now);
}

// Every write goes through the one handle opened here. A Generation mismatch, meaning the
// registration was replaced or removed since it was read, gives MISSING. A write failure gives
// UNREADABLE while the account key still exists by path, and MISSING once it is gone.
int StoreRefreshedOAuthTokens(const char* account, uint32_t generation, const std::string& accessToken,
                              uint32_t expires, const std::string& refreshToken)
{
    // Everything goes through the handle of the account's key as it was
    // checked: a key deleted afterwards (oauth remove, or a replacement)
    // takes no value, and Secrets is made below that handle, so a removed
    // registration's path is never made again.
    KeyHolder key;
    if (!OpenAccountKey(account, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key)) return OAUTH_STORE_MISSING;
    // A registration without a Generation reads 0 and so matches a caller that also read 0.
    if (ReadTime(key, OAUTH_VALUE_GENERATION) != generation) return OAUTH_STORE_MISSING;
    uint32_t now = OAuthClockNow();
    if (!refreshToken.empty()) {
        KeyHolder secrets;
        // Secrets is opened, or made, relative to the checked handle. On failure, whether the
        // account path still exists decides between UNREADABLE and MISSING.
        if (!OpenTrustedKeyForWriting(key, OAUTH_SECRETS_SUBKEY, true, KEY_SET_VALUE, &secrets, nullptr))
            return RegistryKeyExists(HKEY_LOCAL_MACHINE, (std::string(OAUTH_KEY_PATH) + "\\" + account).c_str())
                       ? OAUTH_STORE_UNREADABLE
                       : OAUTH_STORE_MISSING;
        if (!WriteSecret(secrets, OAUTH_VALUE_REFRESH_TOKEN, refreshToken)) return OAUTH_STORE_UNREADABLE;
        // The old-place copy is deleted only after the new one is written.
        RegDeleteValueA(key, OAUTH_VALUE_REFRESH_TOKEN);
        WriteTime(key, OAUTH_VALUE_REFRESH_ISSUED, now);
    }
    uint64_t limit = uint64_t(now) + OAUTH_ACCESS_TOKEN_LIMIT_SECONDS;
    uint32_t published = uint64_t(expires) > limit ? uint32_t(limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : limit) : expires;
    if (WriteSecret(key, OAUTH_VALUE_ACCESS_TOKEN, accessToken) &&
        WriteTime(key, OAUTH_VALUE_ACCESS_EXPIRES, published) && WriteTime(key, OAUTH_VALUE_ACCESS_ISSUED, now))
        return OAUTH_STORE_OK;
    return RegistryKeyExists(HKEY_LOCAL_MACHINE, (std::string(OAUTH_KEY_PATH) + "\\" + account).c_str())
               ? OAUTH_STORE_UNREADABLE
               : OAUTH_STORE_MISSING;
}

// Gives true with 0 when the key opens but holds no Generation, and false with 0 when the key
// cannot be opened.
bool ReadOAuthGeneration(const char* account, uint32_t* generation)
{
    KeyHolder key;
    *generation = 0;
    if (!OpenAccountKey(account, KEY_READ, &key)) return false;
    *generation = ReadTime(key, OAUTH_VALUE_GENERATION);
    return true;
}

// Succeeds when the token was deleted or was already absent; the result of deleting the expiry is
// not checked.
bool DropOAuthAccessToken(const char* account)
{
    KeyHolder key;
    if (!OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key)) return false;
    LONG token = RegDeleteValueA(key, OAUTH_VALUE_ACCESS_TOKEN);
    RegDeleteValueA(key, OAUTH_VALUE_ACCESS_EXPIRES);
    return token == ERROR_SUCCESS || token == ERROR_FILE_NOT_FOUND;
}

// Returns 0 when there is nothing to remove (the name is refused or no key exists), 1 when the key
// was deleted, and -1 when the delete failed. No trust check is made, so any key at the path is
// deleted.
int RemoveOAuthRegistration(const char* account)
{
    std::string path;
    if (!AccountKeyPath(account, &path) || !RegistryKeyExists(HKEY_LOCAL_MACHINE, path.c_str())) return 0;
    return DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, path.c_str()) ? 1 : -1;
}

void ListOAuthAccounts(std::vector<std::string>* accounts)
{
    accounts->clear();
    KeyHolder parent;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, false, KEY_READ, &parent, nullptr)) return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD size = sizeof name;
        // A name too long for the buffer gives ERROR_MORE_DATA and is skipped, since the loop
        // still advances index. Any other status, including the end of the list, stops. Names are
        // not validated here.
        LONG status = RegEnumKeyExA(parent, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        accounts->push_back(std::string(name, size));
    }
}

// A missing parent needs nothing. An untrusted parent is deleted with everything below it.
// Otherwise each account key, and then its Secrets, is checked, and the first untrusted one is
// deleted. Trusted accounts have old secrets moved. Returns false only when some untrusted key
// could not be deleted; replaced lists the removed paths.
bool EnsureTrustedOAuthKeys(std::vector<std::string>* replaced)
{
    if (replaced) replaced->clear();
    bool allTrusted = true;
    KeyHolder parent;
    LONG status = 0;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, false, KEY_READ, &parent, &status)) {
        // Any failure other than not-found, access denied included, treats the parent as
        // untrusted.
        if (status == ERROR_FILE_NOT_FOUND) return true;
        // Whatever its owner put below it is not trusted either.
        if (!DeleteUntrustedKey(OAUTH_KEY_PATH)) return false;
        if (replaced) replaced->push_back("HKLM\\" OAUTH_KEY_PATH);
        return true;
    }
    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    for (const std::string& account : accounts) {
        std::string path = std::string(OAUTH_KEY_PATH) + "\\" + account;
        std::string secretsPath = path + "\\" OAUTH_SECRETS_SUBKEY;
        KeyHolder key;
        std::string untrusted;
        if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, path.c_str(), false, KEY_READ, &key, &status)) {
            if (status != ERROR_FILE_NOT_FOUND) untrusted = path;
        } else if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, secretsPath.c_str(), true, KEY_READ, &key,
                                             &status)) {
            if (status != ERROR_FILE_NOT_FOUND) untrusted = secretsPath;
        }
        // key is closed before an untrusted tree is deleted, so no handle stays open inside it.
        key.Reset();
        if (untrusted.empty()) {
            // A name IsOAuthAccountName refuses is left alone, since every path builder would
            // refuse it too.
            if (IsOAuthAccountName(account.c_str())) MoveSecretsIntoTheirKey(account.c_str());
        } else if (DeleteUntrustedKey(untrusted.c_str())) {
            if (replaced) replaced->push_back("HKLM\\" + untrusted);
        } else {
            allTrusted = false;
        }
    }
    return allTrusted;
}

bool ReadOAuthHealth(const char* account, OAuthHealth* health)
{
    *health = OAuthHealth();
    KeyHolder key;
    if (!OpenAccountKey(account, KEY_READ, &key)) return false;
    // Missing values read as 0, and a missing error as an empty string.
    health->accessIssued = ReadTime(key, OAUTH_VALUE_ACCESS_ISSUED);
    health->refreshIssued = ReadTime(key, OAUTH_VALUE_REFRESH_ISSUED);
    health->lastRefreshTime = ReadTime(key, OAUTH_VALUE_LAST_REFRESH_TIME);
    health->lastRefreshResult = ReadTime(key, OAUTH_VALUE_LAST_REFRESH_RESULT);
    health->lastRefreshSuccess = ReadTime(key, OAUTH_VALUE_LAST_REFRESH_SUCCESS);
    health->lastAlert = ReadTime(key, OAUTH_VALUE_LAST_ALERT);
    ReadText(key, OAUTH_VALUE_LAST_REFRESH_ERROR, &health->lastRefreshError);
    return true;
}

bool RecordOAuthRefresh(const char* account, int result, const std::string& error)
{
    KeyHolder key;
    if (!OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key)) return false;
    uint32_t now = OAuthClockNow();
    bool written = WriteTime(key, OAUTH_VALUE_LAST_REFRESH_TIME, now) &&
                   WriteTime(key, OAUTH_VALUE_LAST_REFRESH_RESULT, uint32_t(result));
    if (result == OAUTH_REFRESH_OK) {
        RegDeleteValueA(key, OAUTH_VALUE_LAST_REFRESH_ERROR);
        return written && WriteTime(key, OAUTH_VALUE_LAST_REFRESH_SUCCESS, now);
    }
    // Bounded whatever the caller passed: the key is readable by everybody.
    size_t colon = error.find(": ");
    // An error of the form "prefix: detail" is split at its first ": " into the two arguments of
    // OAuthErrorSummary; without one, the whole text is passed as the detail with an empty prefix.
    std::string kept = colon == std::string::npos
                           ? OAuthErrorSummary(std::string(), error, {})
                           : OAuthErrorSummary(error.substr(0, colon), error.substr(colon + 2), {});
    // When no prefix was given, the first two characters of the summary are dropped; "timeout" is
    // summarized with an empty prefix, and two characters are cut from that result.
    if (colon == std::string::npos && kept.size() >= 2) kept.erase(0, 2);
    return written && WriteText(key, OAUTH_VALUE_LAST_REFRESH_ERROR, kept);
}

bool RecordOAuthAlert(const char* account, uint32_t when)
{
    KeyHolder key;
    return OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key) && WriteTime(key, OAUTH_VALUE_LAST_ALERT, when);
}

bool RecordOAuthRefreshTokenIssued(const char* account)
{
    KeyHolder key;
    return OpenAccountKey(account, KEY_READ | KEY_SET_VALUE, &key) &&
           WriteTime(key, OAUTH_VALUE_REFRESH_ISSUED, OAuthClockNow());
}
