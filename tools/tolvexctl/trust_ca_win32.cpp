// trust-ca: adds a CA certificate (PEM or DER file) to the local machine's
// trusted roots, or removes it again, so that the mailer's TLS check accepts
// servers whose certificates that CA issued: for tests, and for
// administrators with an internal CA.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "files.h"

namespace {

// DER bytes of the first certificate in a PEM file, or the file itself when
// it is DER already.
bool CertificateBytes(const std::string& file, std::string* der)
{
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    size_t at = file.find(begin);
    if (at == std::string::npos) {
        *der = file;
        return !file.empty();
    }
    size_t end = file.find("-----END CERTIFICATE-----", at);
    if (end == std::string::npos) return false;
    std::string pem = file.substr(at, end + 25 - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr) ||
        size == 0)
        return false;
    der->resize(size);
    return CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                reinterpret_cast<BYTE*>(&(*der)[0]), &size, nullptr, nullptr) != 0;
}

}  // namespace

int CommandTrustCa(Args* args)
{
    bool remove = false;
    std::string path;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--remove") remove = true;
        else if (path.empty() && arg.compare(0, 2, "--") != 0) path = arg;
        else USAGE_ERROR("trust-ca: unknown option %s", arg.c_str());
    }
    if (path.empty()) USAGE_ERROR("trust-ca: name the certificate file (PEM or DER)");
    std::string file, der;
    if (!ReadWholeFile(path, &file)) OPERATION_ERROR("trust-ca: cannot read %s", path.c_str());
    if (!CertificateBytes(file, &der)) OPERATION_ERROR("trust-ca: %s holds no certificate", path.c_str());
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()));
    if (!certificate) OPERATION_ERROR("trust-ca: %s holds no readable certificate", path.c_str());

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
    if (!store) {
        DWORD error = GetLastError();
        CertFreeCertificateContext(certificate);
        OPERATION_ERROR("trust-ca: cannot open the machine's trusted roots (error %lu)", (unsigned long)error);
    }
    bool done;
    DWORD error = 0;
    if (remove) {
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
        // Deleting frees the context it is given.
        done = !found || CertDeleteCertificateFromStore(found);
    } else {
        done = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
    }
    if (!done) error = GetLastError();
    CertFreeCertificateContext(certificate);
    CertCloseStore(store, 0);
    if (!done)
        OPERATION_ERROR("trust-ca: cannot %s the certificate (error %lu)", remove ? "remove" : "add",
                        (unsigned long)error);
    printf("%s %s\n", remove ? "removed from the trusted roots:" : "trusted root:", path.c_str());
    return 0;
}
