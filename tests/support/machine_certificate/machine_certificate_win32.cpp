// machine_certificate add FILE.pfx PASSWORD: imports the .pfx and adds its
// certificate that has a private key to LocalMachine\My; prints the
// certificate's SHA-1 thumbprint in hex. machine_certificate remove HEX
// deletes it again. Exit code 0 on success.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/oauth/rsa_key_blob.h"

namespace {

// Wine's .pfx import spoils the CRT values of about one key in two hundred;
// the key the import put into the machine's container is written again with
// them worked out from its primes, as a sound import would have left it.
bool MendImportedKey(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return false;
    std::vector<BYTE> infoBytes(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, infoBytes.data(), &size))
        return false;
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(infoBytes.data());
    HCRYPTPROV provider = 0;
    // The import was asked for the machine's key set; Wine's property may
    // not say so.
    if (!CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              CRYPT_MACHINE_KEYSET | CRYPT_SILENT) &&
        !CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType, CRYPT_SILENT)) {
        fprintf(stderr, "acquire %lu flags %lu\n", GetLastError(), info->dwFlags);
        return false;
    }
    bool mended = false;
    HCRYPTKEY key = 0;
    DWORD length = 0;
    // Wine records the key's spec as 3; the key is the exchange key then.
    DWORD keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
    if (CryptGetUserKey(provider, keySpec, &key) &&
        CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length)) {
        std::string blob(length, '\0');
        if (CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, reinterpret_cast<BYTE*>(&blob[0]), &length)) {
            blob.resize(length);
            HCRYPTKEY replaced = 0;
            mended = RepairRsaPrivateKeyBlob(&blob) == RSA_KEY_BLOB_OK &&
                     CryptImportKey(provider, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()), 0,
                                    CRYPT_EXPORTABLE, &replaced);
            if (replaced) CryptDestroyKey(replaced);
        }
    }
    if (!mended) fprintf(stderr, "mend %lu key %d len %lu spec %lu\n", GetLastError(), key != 0, length, info->dwKeySpec);
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(provider, 0);
    return mended;
}

HCERTSTORE OpenMachineStore()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"My");
}

int Add(const char* path, const char* password)
{
    FILE* file = fopen(path, "rb");
    if (!file) return 2;
    std::vector<BYTE> bytes;
    BYTE block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    fclose(file);
    CRYPT_DATA_BLOB blob = {DWORD(bytes.size()), bytes.data()};
    wchar_t widePassword[256];
    MultiByteToWideChar(CP_UTF8, 0, password, -1, widePassword, 256);
    HCERTSTORE imported = PFXImportCertStore(&blob, widePassword, CRYPT_MACHINE_KEYSET | CRYPT_EXPORTABLE);
    if (!imported) return 3;
    HCERTSTORE machine = OpenMachineStore();
    if (!machine) return 4;
    PCCERT_CONTEXT found = nullptr;
    int result = 5;
    while ((found = CertEnumCertificatesInStore(imported, found)) != nullptr) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        if (!MendImportedKey(found)) {
            result = 6;
            CertFreeCertificateContext(found);
            break;
        }
        if (!CertAddCertificateContextToStore(machine, found, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) break;
        BYTE sha1[20];
        size = sizeof sha1;
        CertGetCertificateContextProperty(found, CERT_SHA1_HASH_PROP_ID, sha1, &size);
        for (BYTE b : sha1) printf("%02X", b);
        printf("\n");
        result = 0;
        CertFreeCertificateContext(found);
        break;
    }
    CertCloseStore(machine, 0);
    CertCloseStore(imported, 0);
    return result;
}

int Remove(const char* hex)
{
    BYTE sha1[20];
    for (int i = 0; i < 20; ++i) {
        unsigned value = 0;
        if (sscanf(hex + 2 * i, "%2x", &value) != 1) return 2;
        sha1[i] = BYTE(value);
    }
    HCERTSTORE machine = OpenMachineStore();
    if (!machine) return 4;
    CRYPT_HASH_BLOB hash = {20, sha1};
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(machine, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &hash, nullptr);
    int result = found && CertDeleteCertificateFromStore(found) ? 0 : 5;
    CertCloseStore(machine, 0);
    // Wine 8 drops the certificate from the open store only: the registry
    // key that holds it, where Windows keeps it too, goes here.
    if (result == 0) {
        char name[128] = "Software\\Microsoft\\SystemCertificates\\My\\Certificates\\";
        size_t at = strlen(name);
        for (int i = 0; i < 20; ++i) at += snprintf(name + at, sizeof name - at, "%02X", sha1[i]);
        LONG deleted = RegDeleteKeyA(HKEY_LOCAL_MACHINE, name);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) result = 7;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "add") return Add(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "remove") return Remove(argv[2]);
    fprintf(stderr, "usage: machine_certificate add FILE.pfx PASSWORD | remove HEX\n");
    return 2;
}
