// App credentials in the registry and RS256 through CryptoAPI.
#include "common/oauth/app_credentials_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/core/route_advice.h"
#include "common/oauth/app_key.h"
#include "common/oauth/jwt.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/rsa_key_blob.h"
#include "common/oauth/oauth_token_win32.h"
#include "common/oauth/sha256.h"
#include "common/win32/holders.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "common/win32/system_library_win32.h"

// Windows XP SP3 has SHA-256 in the AES provider; the headers name it only
// for newer targets.
#ifndef CALG_SHA_256
#define CALG_SHA_256 0x0000800C
#endif

namespace {

// Upper bound, 64 KiB, on a registry value or certificate property, checked before its buffer is
// allocated.
const DWORD APP_VALUE_LIMIT = 64 * 1024;
// The encodings that the certificate and decode calls in this file take.
const DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// crypt32's certificate functions, loaded at run time as the mailer loads
// crypt32 elsewhere, so that a program that never signs does not import it.
struct CertFunctions {
    // Set before loading is tried, so a missing crypt32 is looked for once per process, not on
    // every call.
    bool loaded = false;
    // True only when all thirteen entry points resolved. Each public function that uses them
    // checks this first.
    bool ready = false;
    decltype(&::PFXIsPFXBlob) PFXIsPFXBlob = nullptr;
    decltype(&::PFXImportCertStore) PFXImportCertStore = nullptr;
    decltype(&::CertEnumCertificatesInStore) CertEnumCertificatesInStore = nullptr;
    decltype(&::CertGetCertificateContextProperty) CertGetCertificateContextProperty = nullptr;
    decltype(&::CertDuplicateCertificateContext) CertDuplicateCertificateContext = nullptr;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
    decltype(&::CertCloseStore) CertCloseStore = nullptr;
    decltype(&::CertOpenStore) CertOpenStore = nullptr;
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore = nullptr;
    decltype(&::CertCreateCertificateContext) CertCreateCertificateContext = nullptr;
    decltype(&::CertNameToStrA) CertNameToStrA = nullptr;
    decltype(&::CryptDecodeObjectEx) CryptDecodeObjectEx = nullptr;
    decltype(&::CryptImportPublicKeyInfo) CryptImportPublicKeyInfo = nullptr;
};

// Loads on the first call and returns the same table afterwards. The holders and helpers below
// call through it only on paths whose public function has already checked ready.
const CertFunctions& Cert()
{
    static CertFunctions functions;
    if (!functions.loaded) {
        functions.loaded = true;
        // Kept loaded until the process ends.
        HMODULE library = LoadSystemLibrary("crypt32.dll");
        // A missing library leaves every pointer null and ready false.
        if (!library) return functions;
        // GetProcAddress returns a generic procedure pointer; the cast through void* turns it into
        // each function's declared type.
        functions.PFXIsPFXBlob = reinterpret_cast<decltype(&::PFXIsPFXBlob)>(reinterpret_cast<void*>(GetProcAddress(library, "PFXIsPFXBlob")));
        functions.PFXImportCertStore = reinterpret_cast<decltype(&::PFXImportCertStore)>(reinterpret_cast<void*>(GetProcAddress(library, "PFXImportCertStore")));
        functions.CertEnumCertificatesInStore = reinterpret_cast<decltype(&::CertEnumCertificatesInStore)>(reinterpret_cast<void*>(GetProcAddress(library, "CertEnumCertificatesInStore")));
        functions.CertGetCertificateContextProperty = reinterpret_cast<decltype(&::CertGetCertificateContextProperty)>(reinterpret_cast<void*>(GetProcAddress(library, "CertGetCertificateContextProperty")));
        functions.CertDuplicateCertificateContext = reinterpret_cast<decltype(&::CertDuplicateCertificateContext)>(reinterpret_cast<void*>(GetProcAddress(library, "CertDuplicateCertificateContext")));
        functions.CertFreeCertificateContext = reinterpret_cast<decltype(&::CertFreeCertificateContext)>(reinterpret_cast<void*>(GetProcAddress(library, "CertFreeCertificateContext")));
        functions.CertCloseStore = reinterpret_cast<decltype(&::CertCloseStore)>(reinterpret_cast<void*>(GetProcAddress(library, "CertCloseStore")));
        functions.CertOpenStore = reinterpret_cast<decltype(&::CertOpenStore)>(reinterpret_cast<void*>(GetProcAddress(library, "CertOpenStore")));
        functions.CertFindCertificateInStore = reinterpret_cast<decltype(&::CertFindCertificateInStore)>(reinterpret_cast<void*>(GetProcAddress(library, "CertFindCertificateInStore")));
        functions.CertCreateCertificateContext = reinterpret_cast<decltype(&::CertCreateCertificateContext)>(reinterpret_cast<void*>(GetProcAddress(library, "CertCreateCertificateContext")));
        functions.CertNameToStrA = reinterpret_cast<decltype(&::CertNameToStrA)>(reinterpret_cast<void*>(GetProcAddress(library, "CertNameToStrA")));
        functions.CryptDecodeObjectEx = reinterpret_cast<decltype(&::CryptDecodeObjectEx)>(reinterpret_cast<void*>(GetProcAddress(library, "CryptDecodeObjectEx")));
        functions.CryptImportPublicKeyInfo = reinterpret_cast<decltype(&::CryptImportPublicKeyInfo)>(reinterpret_cast<void*>(GetProcAddress(library, "CryptImportPublicKeyInfo")));
        functions.ready = functions.PFXIsPFXBlob &&
               functions.PFXImportCertStore &&
               functions.CertEnumCertificatesInStore &&
               functions.CertGetCertificateContextProperty &&
               functions.CertDuplicateCertificateContext &&
               functions.CertFreeCertificateContext &&
               functions.CertCloseStore &&
               functions.CertOpenStore &&
               functions.CertFindCertificateInStore &&
               functions.CertCreateCertificateContext &&
               functions.CertNameToStrA &&
               functions.CryptDecodeObjectEx &&
               functions.CryptImportPublicKeyInfo;
    }
    return functions;
}

// SecureZeroMemory overwrites the bytes in place in a way the compiler does not drop, before clear
// empties the string.
void Wipe(std::string* text)
{
    if (!text->empty()) SecureZeroMemory(&(*text)[0], text->size());
    text->clear();
}

// Each holder releases its handle in its destructor, so every early return in this file frees what
// was acquired; a zero or null handle is left alone.
struct ProviderHolder {
    HCRYPTPROV handle = 0;
    ~ProviderHolder()
    {
        if (handle) CryptReleaseContext(handle, 0);
    }
};
struct KeyHandleHolder {
    HCRYPTKEY handle = 0;
    ~KeyHandleHolder()
    {
        if (handle) CryptDestroyKey(handle);
    }
};
struct HashHolder {
    HCRYPTHASH handle = 0;
    ~HashHolder()
    {
        if (handle) CryptDestroyHash(handle);
    }
};
// Closes through the loaded crypt32 pointer; a store handle exists only when that pointer was
// loaded.
struct StoreHolder {
    HCERTSTORE handle = nullptr;
    ~StoreHolder()
    {
        if (handle) Cert().CertCloseStore(handle, 0);
    }
};
struct CertificateHolder {
    PCCERT_CONTEXT context = nullptr;
    ~CertificateHolder()
    {
        if (context) Cert().CertFreeCertificateContext(context);
    }
};

// Nothing is checked here; OpenAccount validates the name before building a path with this.
std::string AccountPath(const char* account) { return std::string(OAUTH_KEY_PATH) + "\\" + account; }

// Makes two queries. The first learns the type and size, and refuses a wrong type or more than
// APP_VALUE_LIMIT bytes; the second reads the value. A false return leaves bytes empty.
bool ReadBytes(HKEY key, const char* name, DWORD wanted, std::string* bytes)
{
    DWORD size = 0, type = 0;
    bytes->clear();
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size > APP_VALUE_LIMIT ||
        type != wanted)
        return false;
    bytes->resize(size);
    // A zero-size value skips the read and yields empty bytes.
    if (size && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&(*bytes)[0]), &size) !=
                    ERROR_SUCCESS) {
        bytes->clear();
        return false;
    }
    // The second query reports the size it actually wrote, and that size is kept.
    bytes->resize(size);
    // A REG_SZ is cut at its first NUL, which drops the stored terminator and anything after it.
    if (wanted == REG_SZ) {
        size_t end = bytes->find('\0');
        if (end != std::string::npos) bytes->resize(end);
    }
    return true;
}

// The name check runs first, so a refused name never reaches a registry path. The parent key must
// then open through the same check before the account's own key opens with the access asked for.
bool OpenAccount(const char* account, REGSAM access, KeyHolder* key)
{
    KeyHolder parent;
    return IsOAuthAccountName(account) &&
           OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, false, KEY_READ, &parent, nullptr) &&
           OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, AccountPath(account).c_str(), false, access, key, nullptr);
}

// Any other text, an empty value included, gives APP_KIND_NONE.
int KindOf(const std::string& name)
{
    if (name == APP_KIND_CERTIFICATE_NAME) return APP_KIND_CERTIFICATE;
    if (name == APP_KIND_SERVICE_ACCOUNT_NAME) return APP_KIND_SERVICE_ACCOUNT;
    return APP_KIND_NONE;
}

std::string ErrorNumber()
{
    char text[32];
    // Formats GetLastError as eight hex digits. It must still hold the failing call's code, so
    // SystemError is called right after that call.
    snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(GetLastError()));
    return text;
}

std::string SystemError(const char* what) { return std::string(what) + " failed (" + ErrorNumber() + ")"; }

// Converts in two passes: the first measures the length in UTF-16 units, the second converts. A
// failed measure gives an empty string.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], length);
    return wide;
}

// A verify context has no key container; it serves hashing, key import and verification. The AES
// provider is tried under its current name, then under its Windows XP name.
bool AcquireAesProvider(ProviderHolder* provider)
{
    return CryptAcquireContextW(&provider->handle, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT) ||
           CryptAcquireContextW(&provider->handle, nullptr, MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
}

// Signs input's SHA-256 with keySpec's key of provider; reversed into
// big-endian.
bool SignWith(HCRYPTPROV provider, DWORD keySpec, const std::string& input, std::string* signature,
              std::string* error)
{
    HashHolder hash;
    if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash.handle) ||
        !CryptHashData(hash.handle, reinterpret_cast<const BYTE*>(input.data()), DWORD(input.size()), 0)) {
        *error = SystemError("SHA-256 through CryptoAPI");
        return false;
    }
    DWORD length = 0;
    // The first call measures the signature; a zero length or one above 2048 bytes is treated as
    // failure.
    if (!CryptSignHashW(hash.handle, keySpec, nullptr, 0, nullptr, &length) || length == 0 || length > 2048) {
        *error = SystemError("signing with the private key");
        return false;
    }
    signature->assign(length, '\0');
    if (!CryptSignHashW(hash.handle, keySpec, nullptr, 0, reinterpret_cast<BYTE*>(&(*signature)[0]), &length)) {
        *error = SystemError("signing with the private key");
        signature->clear();
        return false;
    }
    signature->resize(length);
    // CryptoAPI writes the number little-endian.
    for (size_t i = 0, j = signature->size() - 1; i < j; ++i, --j) std::swap((*signature)[i], (*signature)[j]);
    return true;
}

// Sixteen random bytes encode as 22 base64url characters without padding (24 with its two "="
// signs). The result is empty when the provider or generator fails, which RequestAppToken checks.
std::string RandomId()
{
    unsigned char random[16] = {};
    ProviderHolder provider;
    bool got = CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_RSA_FULL,
                                    CRYPT_VERIFYCONTEXT | CRYPT_SILENT) &&
               CryptGenRandom(provider.handle, sizeof random, random);
    if (!got) return std::string();
    return Base64UrlNoPad(random, sizeof random);
}

// The provider and key spec a certificate's private key lives in, opened
// with the AES provider (the one that hashes SHA-256) on the same container.
bool OpenCertificateKey(PCCERT_CONTEXT certificate, ProviderHolder* provider, DWORD* keySpec, std::string* error)
{
    DWORD size = 0;
    // The key-provider property names the container that holds the key. Without it, or when it
    // exceeds APP_VALUE_LIMIT, there is no key to open.
    if (!Cert().CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0 ||
        size > APP_VALUE_LIMIT) {
        *error = "the certificate has no private key on this machine";
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!Cert().CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        *error = "the certificate's private key cannot be found";
        return false;
    }
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The keyset the store names first; some systems keep an imported key
    // in the other one whatever the import was asked for.
    DWORD recorded = info->dwFlags & CRYPT_MACHINE_KEYSET;
    bool opened = false;
    // Tries the recorded keyset first, then the other one by flipping the machine flag, so a key
    // recorded in the user keyset is also looked for in the machine keyset.
    for (DWORD keyset : {recorded, recorded ^ DWORD(CRYPT_MACHINE_KEYSET)}) {
        DWORD flags = keyset | CRYPT_SILENT;
        // The AES provider comes first because SignWith hashes SHA-256 with it; then the provider
        // name and type the certificate records.
        opened = CryptAcquireContextW(&provider->handle, info->pwszContainerName, MS_ENH_RSA_AES_PROV_W,
                                      PROV_RSA_AES, flags) ||
                 CryptAcquireContextW(&provider->handle, info->pwszContainerName, info->pwszProvName,
                                      info->dwProvType, flags);
        if (opened) break;
    }
    if (!opened) {
        *error = SystemError("opening the certificate's private key");
        return false;
    }
    // Some stores record a key spec that is neither (3); the key is the
    // exchange pair then.
    *keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
    return true;
}

// The certificate of a store that carries a private key (the first).
PCCERT_CONTEXT CertificateWithKey(HCERTSTORE store)
{
    // Enumeration takes the previous context back each time. The first certificate whose
    // key-provider property exists (its size query succeeds) is returned with a reference added by
    // CertDuplicateCertificateContext, which the caller's holder frees.
    PCCERT_CONTEXT found = nullptr;
    while ((found = Cert().CertEnumCertificatesInStore(store, found)) != nullptr) {
        DWORD size = 0;
        if (Cert().CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
            return Cert().CertDuplicateCertificateContext(found) ? found : nullptr;
    }
    return nullptr;
}

}  // namespace

// Returns APP_KIND_NONE when the account key, its kind value, or a known kind name is missing.
int AppRegistrationKind(const char* account)
{
    KeyHolder key;
    std::string kind;
    if (!OpenAccount(account, KEY_READ, &key) || !ReadBytes(key, OAUTH_VALUE_APP_KIND, REG_SZ, &kind))
        return APP_KIND_NONE;
    return KindOf(kind);
}

// Credentials are reset first, so every outcome starts from empty fields. Missing registration or
// kind gives OAUTH_STORE_MISSING.
int ReadAppCredentials(const char* account, AppCredentials* credentials)
{
    *credentials = AppCredentials();
    KeyHolder key;
    std::string kind;
    if (!OpenAccount(account, KEY_READ, &key) || !ReadBytes(key, OAUTH_VALUE_APP_KIND, REG_SZ, &kind) ||
        KindOf(kind) == APP_KIND_NONE)
        return OAUTH_STORE_MISSING;
    credentials->kind = KindOf(kind);
    ReadBytes(key, OAUTH_VALUE_APP_KEY_ID, REG_SZ, &credentials->keyId);
    // With a thumbprint, the key stays in LocalMachine\My. The certificate is fetched from there
    // for its facts; a failed fetch leaves it empty, and no private key blob is read.
    if (ReadBytes(key, OAUTH_VALUE_APP_THUMBPRINT, REG_SZ, &credentials->thumbprint)) {
        unsigned char sha1[20];
        std::string ignored;
        if (ParseThumbprint(credentials->thumbprint, sha1))
            FindMachineCertificate(sha1, &credentials->certificate, &ignored);
        return OAUTH_STORE_OK;
    }
    // Without a thumbprint, the stored certificate is read; if there is none, it stays empty.
    ReadBytes(key, OAUTH_VALUE_APP_CERTIFICATE, REG_BINARY, &credentials->certificate);
    KeyHolder secrets;
    std::string sealed;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, (AccountPath(account) + "\\" OAUTH_SECRETS_SUBKEY).c_str(), true,
                                  KEY_READ, &secrets, nullptr))
        return OAUTH_STORE_OK;  // not this account's to read
    // No stored key gives OK with an empty blob; RequestAppToken refuses that case when there is
    // no thumbprint either.
    if (!ReadBytes(secrets, OAUTH_VALUE_APP_PRIVATE_KEY, REG_BINARY, &sealed)) return OAUTH_STORE_OK;
    // A key that is stored but cannot be unsealed gives OAUTH_STORE_UNREADABLE.
    if (!UnprotectSecret(sealed, &credentials->privateKeyBlob)) return OAUTH_STORE_UNREADABLE;
    return OAUTH_STORE_OK;
}

// The delegated registration is written first, then the app's values over it. Any failure removes
// the whole registration again, so no half-written app stays behind.
bool WriteAppRegistration(const char* account, const OAuthRegistration& registration,
                          const AppCredentials& credentials, std::string* error)
{
    if (!WriteOAuthRegistration(account, registration, error)) return false;
    std::string path = AccountPath(account);
    KeyHolder key, secrets;
    std::string sealed;
    // Any kind other than certificate is written under the service-account name.
    const char* kind = credentials.kind == APP_KIND_CERTIFICATE ? APP_KIND_CERTIFICATE_NAME : APP_KIND_SERVICE_ACCOUNT_NAME;
    bool written =
        OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, path.c_str(), false, KEY_SET_VALUE, &key, nullptr) &&
        OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, (path + "\\" OAUTH_SECRETS_SUBKEY).c_str(), true,
                                 KEY_SET_VALUE, &secrets, nullptr);
    // No refresh token belongs to an app: the empty one the delegated
    // layout writes goes again.
    if (written) RegDeleteValueA(secrets, OAUTH_VALUE_REFRESH_TOKEN);
    // A short-circuit chain that writes each value only when present: the thumbprint, the
    // certificate only when there is no thumbprint, then the key id. REG_SZ sizes count the NUL,
    // so "abc" writes 4 bytes.
    written = written && WriteRegistryValue(key, OAUTH_VALUE_APP_KIND, REG_SZ, kind, DWORD(strlen(kind) + 1)) &&
              (credentials.thumbprint.empty() ||
               WriteRegistryValue(key, OAUTH_VALUE_APP_THUMBPRINT, REG_SZ, credentials.thumbprint.c_str(),
                                  DWORD(credentials.thumbprint.size() + 1))) &&
              (!credentials.thumbprint.empty() || credentials.certificate.empty() ||
               WriteRegistryValue(key, OAUTH_VALUE_APP_CERTIFICATE, REG_BINARY, credentials.certificate.data(),
                                  DWORD(credentials.certificate.size()))) &&
              (credentials.keyId.empty() ||
               WriteRegistryValue(key, OAUTH_VALUE_APP_KEY_ID, REG_SZ, credentials.keyId.c_str(),
                                  DWORD(credentials.keyId.size() + 1)));
    // The private key is sealed with ProtectSecret and written only into the secrets subkey, never
    // into the account key.
    if (written && !credentials.privateKeyBlob.empty()) {
        written = ProtectSecret(credentials.privateKeyBlob, &sealed) &&
                  WriteRegistryValue(secrets, OAUTH_VALUE_APP_PRIVATE_KEY, REG_BINARY, sealed.data(),
                                     DWORD(sealed.size()));
        if (!written) *error = "cannot protect the private key (the system's data protection failed)";
    } else if (!written) {
        *error = "cannot write the app's values into HKLM\\" + path;
    }
    // The holders are reset first, so neither key is still open while RemoveOAuthRegistration
    // deletes them.
    if (!written) {
        key.Reset();
        secrets.Reset();
        RemoveOAuthRegistration(account);
    }
    return written;
}

// The time is kept as a REG_DWORD; the account key must also open with KEY_SET_VALUE.
bool RecordAppExpiryWarning(const char* account, uint32_t when)
{
    KeyHolder key;
    DWORD value = when;
    return OpenAccount(account, KEY_READ | KEY_SET_VALUE, &key) &&
           WriteRegistryValue(key, OAUTH_VALUE_APP_EXPIRY_WARNED, REG_DWORD, &value, sizeof value);
}

// Returns 0 when no warning is recorded or the value cannot be read.
uint32_t ReadAppExpiryWarning(const char* account)
{
    KeyHolder key;
    DWORD value = 0;
    if (!OpenAccount(account, KEY_READ, &key) || !ReadRegistryValue(key, OAUTH_VALUE_APP_EXPIRY_WARNED, &value, sizeof value))
        return 0;
    return value;
}

// Imports the .pfx into a temporary key container and exports the private key as a CryptoAPI blob.
// It then deletes the container, and returns the certificate's DER bytes and the repaired blob.
bool ImportPfx(const std::string& pfx, const std::string& password, std::string* certificate, std::string* keyBlob,
               std::string* error)
{
    if (!Cert().ready) {
        *error = "the system's certificate functions (crypt32) are missing";
        return false;
    }
    certificate->clear();
    keyBlob->clear();
    // The PFX functions take a non-const blob pointer, hence the cast on the string's data.
    CRYPT_DATA_BLOB blob = {DWORD(pfx.size()), reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()))};
    if (!Cert().PFXIsPFXBlob(&blob)) {
        *error = "the file is no .pfx (PKCS#12)";
        return false;
    }
    std::wstring widePassword = Wide(password);
    StoreHolder store;
    // CRYPT_EXPORTABLE lets the key be exported below; CRYPT_USER_KEYSET puts the container in
    // this account's keyset, which the deletion below clears again.
    store.handle = Cert().PFXImportCertStore(&blob, widePassword.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
    // The wide copy of the password is wiped right after the import, whether the import succeeded
    // or not.
    if (!widePassword.empty()) SecureZeroMemory(&widePassword[0], widePassword.size() * sizeof(wchar_t));
    if (!store.handle) {
        *error = "the .pfx cannot be opened: the password is wrong or the file is damaged (" + ErrorNumber() + ")";
        return false;
    }
    CertificateHolder found;
    found.context = CertificateWithKey(store.handle);
    if (!found.context) {
        *error = "the .pfx holds no certificate with a private key";
        return false;
    }
    // Where the import put the key: read it out, then delete the container
    // so that no copy stays in this account's key store.
    DWORD size = 0;
    // Read now, while the certificate is open, so the container can be found and deleted after the
    // export whatever its outcome. A size of 0 leaves info null, and nothing is deleted.
    Cert().CertGetCertificateContextProperty(found.context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
    // At least one byte, so data() is valid even for a zero size.
    std::vector<BYTE> infoBytes(size ? size : 1);
    const CRYPT_KEY_PROV_INFO* info = nullptr;
    if (size && Cert().CertGetCertificateContextProperty(found.context, CERT_KEY_PROV_INFO_PROP_ID, infoBytes.data(), &size))
        info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(infoBytes.data());
    bool exported = false;
    {
        ProviderHolder provider;
        DWORD keySpec = AT_KEYEXCHANGE;
        if (OpenCertificateKey(found.context, &provider, &keySpec, error)) {
            KeyHandleHolder key;
            DWORD length = 0;
            // The key is measured, then exported; a zero length or one above APP_VALUE_LIMIT
            // leaves exported false.
            if (CryptGetUserKey(provider.handle, keySpec, &key.handle) &&
                CryptExportKey(key.handle, 0, PRIVATEKEYBLOB, 0, nullptr, &length) && length > 0 &&
                length <= APP_VALUE_LIMIT) {
                keyBlob->assign(length, '\0');
                exported = CryptExportKey(key.handle, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE*>(&(*keyBlob)[0]),
                                          &length) != FALSE;
                // A failed second export wipes whatever it may have written.
                if (exported) keyBlob->resize(length);
                else Wipe(keyBlob);
            }
            // Sets the error only when OpenCertificateKey succeeded; otherwise that function's own
            // message stays.
            if (!exported) *error = SystemError("reading the private key out of the .pfx");
        }
    }
    // Runs on success and failure alike. CRYPT_DELETEKEYSET removes the container from the keyset
    // the property names and leaves no handle to release.
    if (info && info->pwszContainerName) {
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                             CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT);
    }
    if (!exported) return false;
    // The exported blob is checked and repaired before it is accepted; a blob that fails the check
    // is wiped.
    if (RepairRsaPrivateKeyBlob(keyBlob) != RSA_KEY_BLOB_OK) {
        Wipe(keyBlob);
        *error = "the .pfx's private key is no RSA key whose primes make its modulus";
        return false;
    }
    // Copies the DER bytes as held by the certificate context.
    certificate->assign(reinterpret_cast<const char*>(found.context->pbCertEncoded), found.context->cbCertEncoded);
    return true;
}

bool FindMachineCertificate(const unsigned char sha1[20], std::string* certificate, std::string* error)
{
    if (!Cert().ready) {
        *error = "the system's certificate functions (crypt32) are missing";
        return false;
    }
    certificate->clear();
    StoreHolder store;
    // Opens the store read-only and only if it already exists, so a missing store is reported,
    // never created.
    store.handle = Cert().CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                                     CERT_STORE_OPEN_EXISTING_FLAG,
                                 L"My");
    if (!store.handle) {
        *error = "the machine's personal certificate store (LocalMachine\\My) cannot be opened";
        return false;
    }
    // The thumbprint is the certificate's SHA-1 hash, 20 bytes.
    CRYPT_HASH_BLOB hash = {20, const_cast<BYTE*>(sha1)};
    CertificateHolder found;
    found.context = Cert().CertFindCertificateInStore(store.handle, ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
    if (!found.context) {
        *error = "no certificate with this thumbprint is in LocalMachine\\My";
        return false;
    }
    certificate->assign(reinterpret_cast<const char*>(found.context->pbCertEncoded), found.context->cbCertEncoded);
    return true;
}

// Reads the PEM text into PKCS#1 DER; CryptDecodeObjectEx then turns that into a CryptoAPI
// PRIVATEKEYBLOB, which is repaired like an imported one.
bool PrivateKeyBlobFromPem(const std::string& pem, std::string* keyBlob, std::string* error)
{
    if (!Cert().ready) {
        *error = "the system's certificate functions (crypt32) are missing";
        return false;
    }
    keyBlob->clear();
    std::string pkcs1;
    switch (RsaPrivateKeyFromPem(pem, &pkcs1)) {
    case PRIVATE_KEY_OK:
        break;
    case PRIVATE_KEY_NOT_RSA:
        *error = "the private key is not an RSA key";
        return false;
    case PRIVATE_KEY_ENCRYPTED:
        *error = "the private key is encrypted";
        return false;
    // Covers any other result of reading the PEM.
    default:
        *error = "the private key is no PEM RSA key";
        return false;
    }
    BYTE* decoded = nullptr;
    DWORD length = 0;
    // With CRYPT_DECODE_ALLOC_FLAG and no allocation parameters, the system allocates decoded,
    // which LocalFree releases below.
    bool ok = Cert().CryptDecodeObjectEx(ENCODING, PKCS_RSA_PRIVATE_KEY, reinterpret_cast<const BYTE*>(pkcs1.data()),
                                  DWORD(pkcs1.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &length) != FALSE;
    // The DER copy is wiped as soon as decoding has run, whether it worked or not.
    Wipe(&pkcs1);
    if (!ok || !decoded) {
        *error = "the private key cannot be decoded";
        return false;
    }
    keyBlob->assign(reinterpret_cast<const char*>(decoded), length);
    // The decoded key is zeroed before its memory goes back to the system.
    SecureZeroMemory(decoded, length);
    LocalFree(decoded);
    if (RepairRsaPrivateKeyBlob(keyBlob) != RSA_KEY_BLOB_OK) {
        Wipe(keyBlob);
        *error = "the private key is no RSA key whose primes make its modulus";
        return false;
    }
    return true;
}

bool DescribeCertificate(const std::string& certificate, CertificateFacts* facts)
{
    // Facts are reset on both paths, so any false return leaves them empty.
    if (!Cert().ready) {
        *facts = CertificateFacts();
        return false;
    }
    *facts = CertificateFacts();
    CertificateHolder context;
    context.context = Cert().CertCreateCertificateContext(ENCODING, reinterpret_cast<const BYTE*>(certificate.data()),
                                                   DWORD(certificate.size()));
    if (!context.context) return false;
    // Gets both thumbprints MicrosoftAssertionHeader takes: SHA-1 from the context's property,
    // SHA-256 computed over the DER bytes.
    DWORD size = sizeof facts->sha1;
    if (!Cert().CertGetCertificateContextProperty(context.context, CERT_SHA1_HASH_PROP_ID, facts->sha1, &size)) return false;
    Sha256(reinterpret_cast<const unsigned char*>(certificate.data()), certificate.size(), facts->sha256);
    char subject[512];
    // The returned count includes the NUL, so more than 1 means a non-empty subject.
    if (Cert().CertNameToStrA(ENCODING, &context.context->pCertInfo->Subject, CERT_X500_NAME_STR, subject, sizeof subject) > 1)
        facts->subject = subject;
    ULARGE_INTEGER end;
    end.LowPart = context.context->pCertInfo->NotAfter.dwLowDateTime;
    end.HighPart = context.context->pCertInfo->NotAfter.dwHighDateTime;
    // FILETIME counts 100-nanosecond steps from 1601, and this is the count at 1970. Subtracting
    // it and dividing by 10,000,000 gives Unix seconds; an end before 1970 gives 0.
    const uint64_t EPOCH = 116444736000000000ull;
    facts->notAfter = end.QuadPart > EPOCH ? (end.QuadPart - EPOCH) / 10000000ull : 0;
    return true;
}

// The blob is imported into a verify-context provider for this one signature; key and provider are
// released when they leave scope.
bool SignRs256WithBlob(const std::string& keyBlob, const std::string& input, std::string* signature,
                       std::string* error)
{
    signature->clear();
    ProviderHolder provider;
    if (!AcquireAesProvider(&provider)) {
        *error = SystemError("opening the system's RSA and AES provider");
        return false;
    }
    // A key registered before its blob was checked may still carry what
    // Wine's .pfx import spoilt; the values are worked out again for each
    // signature (a few milliseconds).
    std::string usable = keyBlob;
    RepairRsaPrivateKeyBlob(&usable);
    KeyHandleHolder key;
    bool loaded = usable.size() >= sizeof(BLOBHEADER) &&
                  CryptImportKey(provider.handle, reinterpret_cast<const BYTE*>(usable.data()), DWORD(usable.size()),
                                 0, 0, &key.handle);
    if (!loaded) *error = SystemError("loading the private key");
    // The repaired copy is wiped whether the import worked or not.
    Wipe(&usable);
    if (!loaded) return false;
    // The key spec comes from the caller's blob header, since the copy is already wiped.
    // CALG_RSA_SIGN selects the signature pair; any other algorithm selects the exchange pair.
    const BLOBHEADER* header = reinterpret_cast<const BLOBHEADER*>(keyBlob.data());
    return SignWith(provider.handle, header->aiKeyAlg == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE, input,
                    signature, error);
}

// True only when the certificate parses, the provider opens, the public key imports and the
// signature verifies over input's SHA-256. Any failure gives false with no reason.
bool CertificateVerifiesRs256(const std::string& certificate, const std::string& input, const std::string& signature)
{
    if (!Cert().ready || signature.empty()) return false;
    CertificateHolder context;
    context.context = Cert().CertCreateCertificateContext(ENCODING, reinterpret_cast<const BYTE*>(certificate.data()),
                                                          DWORD(certificate.size()));
    ProviderHolder provider;
    if (!context.context || !AcquireAesProvider(&provider)) return false;
    KeyHandleHolder key;
    HashHolder hash;
    // CryptoAPI takes the number little-endian.
    std::string reversed(signature.rbegin(), signature.rend());
    return Cert().CryptImportPublicKeyInfo(provider.handle, X509_ASN_ENCODING,
                                           &context.context->pCertInfo->SubjectPublicKeyInfo, &key.handle) &&
           CryptCreateHash(provider.handle, CALG_SHA_256, 0, 0, &hash.handle) &&
           CryptHashData(hash.handle, reinterpret_cast<const BYTE*>(input.data()), DWORD(input.size()), 0) &&
           CryptVerifySignatureW(hash.handle, reinterpret_cast<const BYTE*>(reversed.data()), DWORD(reversed.size()),
                                 key.handle, nullptr, 0);
}

// The key never leaves its container: the certificate is found by thumbprint and the hash is
// signed in place.
bool SignRs256WithMachineCertificate(const unsigned char sha1[20], const std::string& input, std::string* signature,
                                     std::string* error)
{
    if (!Cert().ready) {
        *error = "the system's certificate functions (crypt32) are missing";
        return false;
    }
    signature->clear();
    StoreHolder store;
    store.handle = Cert().CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                                     CERT_STORE_OPEN_EXISTING_FLAG,
                                 L"My");
    CRYPT_HASH_BLOB hash = {20, const_cast<BYTE*>(sha1)};
    CertificateHolder found;
    // A store that does not open ends with the same message as a missing certificate.
    if (store.handle)
        found.context = Cert().CertFindCertificateInStore(store.handle, ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
    if (!found.context) {
        *error = "no certificate with this thumbprint is in LocalMachine\\My";
        return false;
    }
    ProviderHolder provider;
    DWORD keySpec = AT_KEYEXCHANGE;
    return OpenCertificateKey(found.context, &provider, &keySpec, error) &&
           SignWith(provider.handle, keySpec, input, signature, error);
}

// Reads the credentials, builds and signs a JWT assertion, exchanges it at the token URL, and
// stores the access token. health gets the bare text, reason the same with a prefix for whoever
// shows it.
int RequestAppToken(const char* account, const OAuthRegistration& registration, uint32_t waitSeconds,
                    std::string* reason, std::string* health)
{
    AppCredentials credentials;
    int read = ReadAppCredentials(account, &credentials);
    // Wipes the private key blob on every return below.
    struct WipeKey {
        std::string* key;
        ~WipeKey() { Wipe(key); }
    } wipeKey{&credentials.privateKeyBlob};
    // With neither a thumbprint nor a stored key, there is nothing to sign with.
    if (read != OAUTH_STORE_OK || (credentials.thumbprint.empty() && credentials.privateKeyBlob.empty())) {
        *health = "the app's private key cannot be read";
        *reason = "OAuth: the app's private key cannot be read; register it again with tolvexctl oauth app";
        return OAUTH_TOKEN_REFUSED;
    }
    // The assertion's unique id; empty only when random generation failed.
    std::string jti = RandomId();
    // health gets the bare text; reason then gets the same with "OAuth: " in front.
    if (jti.empty()) {
        *health = *reason = "the system's random generator failed";
        *reason = "OAuth: " + *reason;
        return OAUTH_TOKEN_UNREACHABLE;
    }
    uint64_t now = OAuthClockNow();
    std::string header, claims;
    // Certificate registrations get the assertion built from the certificate's two thumbprints.
    // Other registrations get the service-account form with the stored key id, and the mail scope
    // when the registration names none.
    if (credentials.kind == APP_KIND_CERTIFICATE) {
        CertificateFacts facts;
        if (!DescribeCertificate(credentials.certificate, &facts)) {
            *health = "the app's certificate cannot be found or read";
            *reason = "OAuth: " + *health + (credentials.thumbprint.empty()
                                                  ? std::string("; register it again with tolvexctl oauth app")
                                                  : "; is thumbprint " + credentials.thumbprint +
                                                        " still in LocalMachine\\My?");
            return OAUTH_TOKEN_REFUSED;
        }
        header = MicrosoftAssertionHeader(facts.sha1, facts.sha256);
        claims = MicrosoftAssertionClaims(registration.tokenUrl, registration.clientId, jti, now,
                                          JWT_MICROSOFT_LIFETIME_LIMIT);
    } else {
        header = GoogleAssertionHeader(credentials.keyId);
        claims = GoogleAssertionClaims(registration.clientId, account,
                                       registration.scope.empty() ? APP_SCOPE_GOOGLE_MAIL : registration.scope,
                                       registration.tokenUrl, now, JWT_GOOGLE_LIFETIME_LIMIT);
    }
    std::string input = JwtSigningInput(header, claims);
    std::string signature, error;
    bool signed_ = false;
    unsigned char sha1[20];
    // A thumbprint signs in the machine store. A thumbprint that does not parse ends as a failed
    // signature whose error is empty.
    if (!credentials.thumbprint.empty())
        signed_ = ParseThumbprint(credentials.thumbprint, sha1) &&
                  SignRs256WithMachineCertificate(sha1, input, &signature, &error);
    else
        signed_ = SignRs256WithBlob(credentials.privateKeyBlob, input, &signature, &error);
    if (!signed_) {
        *health = "the assertion cannot be signed: " + error;
        *reason = "OAuth: " + *health;
        return OAUTH_TOKEN_REFUSED;
    }
    std::string assertion = JwtAssertion(input, signature);
    std::string form = credentials.kind == APP_KIND_CERTIFICATE
                           ? MicrosoftAppTokenForm(registration.clientId, registration.scope, assertion)
                           : GoogleAppTokenForm(assertion);
    OAuthTokenReply reply;
    std::string failure;
    // health takes the service's failure text as it stands, whatever the outcome.
    int outcome = RequestOAuthToken(registration.tokenUrl.c_str(), form, waitSeconds, &reply, &failure);
    // The form holds the signed assertion and is wiped once it has been sent.
    Wipe(&form);
    *health = failure;
    if (outcome == OAUTH_SERVICE_UNREACHABLE) {
        *reason = "OAuth: " + failure;
        return OAUTH_TOKEN_UNREACHABLE;
    }
    // The reason starts with APP_REASON_PREFIX, so StatusWithAdvice looks it up in the app table.
    // Because the fix already stands in the text, it adds only the cause. For example: "OAuth app:
    // the token service refused the sign-in; <fix> (<failure>)".
    if (outcome == OAUTH_SERVICE_REFUSED) {
        // The fix first, where the table knows the refusal: a long
        // description may be cut in the log.
        const RouteAdvice* advice = FindAppRouteAdviceText(failure.c_str());
        // The fix alone: whoever shows the reason puts the table's cause
        // before it (the mailer's status does), and the room is for the
        // service's words.
        *reason = APP_REASON_PREFIX "the token service refused the sign-in" +
                  (advice ? std::string("; ") + advice->fix : std::string()) + " (" + failure + ")";
        return OAUTH_TOKEN_REFUSED;
    }
    // Uses 3600 seconds when the reply gives no positive lifetime, and at most 0x7FFFFFFF seconds.
    long long lifetime = reply.expiresIn > 0 ? reply.expiresIn : 3600;
    if (lifetime > 0x7FFFFFFF) lifetime = 0x7FFFFFFF;
    // The expiry is clamped to 32 bits when stored, and the refresh token is stored empty.
    uint64_t expires = uint64_t(OAuthClockNow()) + uint64_t(lifetime);
    // Only into the registration that was read: one replaced or removed
    // meanwhile takes nothing from this exchange.
    bool stored = StoreRefreshedOAuthTokens(account, registration.generation, reply.accessToken,
                                            expires > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expires),
                                            std::string()) == OAUTH_STORE_OK;
    // Both tokens are wiped whether storing worked or not.
    Wipe(&reply.accessToken);
    Wipe(&reply.refreshToken);
    if (!stored) {
        *health = "the new token cannot be stored in the registration";
        *reason = "OAuth: " + *health;
        return OAUTH_TOKEN_UNREACHABLE;
    }
    return OAUTH_TOKEN_READY;
}

// Returns empty when there is nothing to warn of: no readable app, not a certificate app, an
// unreadable certificate, or a warning not yet due. The key blob is wiped at once, since only the
// certificate is needed.
std::string AppCertificateExpiryWarning(const char* account, uint32_t now)
{
    AppCredentials credentials;
    if (ReadAppCredentials(account, &credentials) != OAUTH_STORE_OK) return std::string();
    Wipe(&credentials.privateKeyBlob);
    CertificateFacts facts;
    if (credentials.kind != APP_KIND_CERTIFICATE || !DescribeCertificate(credentials.certificate, &facts) ||
        !CertificateExpiryWarningDue(facts.notAfter, now))
        return std::string();
    return CertificateExpiryText(facts.notAfter, now);
}
