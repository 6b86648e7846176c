// App-only sign-in on Windows: the certificate or service-account key of a
// registration, the RS256 signature of its assertions through CryptoAPI,
// and the token grant that needs no person (Microsoft's client credentials
// with a certificate, Google's service account with domain-wide
// delegation).
//
// Where things are kept. The account's key (readable by every account that
// runs the mailer) says which kind the registration is and holds only
// public facts: the certificate (an imported one in DER; one in the
// machine's personal store by its SHA-1 thumbprint) or the service
// account's key id. An imported .pfx's or JSON key's private key goes into
// the account's Secrets key (SYSTEM and Administrators only), protected by
// the system's data protection in machine scope, as a CryptoAPI private key
// blob. A certificate named by thumbprint keeps its key where the machine's
// store keeps it.
#pragma once
#include <cstdint>
#include <string>

#include "common/oauth/oauth_registration_win32.h"

// Values under the account's key.
#define OAUTH_VALUE_APP_KIND "AppKind"                  // REG_SZ: APP_KIND_*_NAME; absent: a person's sign-in
#define OAUTH_VALUE_APP_CERTIFICATE "AppCertificate"    // REG_BINARY: DER of an imported certificate
#define OAUTH_VALUE_APP_THUMBPRINT "AppThumbprint"      // REG_SZ: SHA-1 hex of a certificate in LocalMachine\My
#define OAUTH_VALUE_APP_KEY_ID "AppKeyId"               // REG_SZ: the service account's private_key_id
#define OAUTH_VALUE_APP_EXPIRY_WARNED "AppExpiryWarned" // REG_DWORD: when the last expiry warning went out
// Under Secrets.
#define OAUTH_VALUE_APP_PRIVATE_KEY "AppPrivateKey"     // REG_BINARY, protected private key blob

#define APP_KIND_CERTIFICATE_NAME "certificate"
#define APP_KIND_SERVICE_ACCOUNT_NAME "service-account"

enum AppKind {
    APP_KIND_NONE = 0,              // a person's (delegated) sign-in
    APP_KIND_CERTIFICATE = 1,       // Microsoft: client credentials with a certificate
    APP_KIND_SERVICE_ACCOUNT = 2,   // Google: service account
};

struct AppCredentials {
    int kind = APP_KIND_NONE;
    std::string certificate;        // DER: imported, or found in the store by thumbprint
    std::string thumbprint;         // hex, when the certificate is named by thumbprint
    std::string keyId;              // the service account's key id
    std::string privateKeyBlob;     // imported keys only, and only for an account that may read Secrets
};

struct CertificateFacts {
    unsigned char sha1[20] = {};
    unsigned char sha256[32] = {};
    std::string subject;            // as Windows writes an X.500 name ("CN=..., O=...")
    uint64_t notAfter = 0;          // seconds since 1970 (UTC)
};

// The kind of account's registration (APP_KIND_NONE without one, or for a
// person's sign-in).
int AppRegistrationKind(const char* account);

// Reads account's app credentials: OAUTH_STORE_OK, OAUTH_STORE_MISSING (no
// app registration) or OAUTH_STORE_UNREADABLE (the protected key cannot be
// read back). A certificate named by thumbprint is looked up in the store
// (certificate stays empty when it is not there).
int ReadAppCredentials(const char* account, AppCredentials* credentials);

// Writes a whole app registration: registration (no refresh token) through
// WriteOAuthRegistration, then the app values and the protected private
// key. Nothing half-written stays on failure.
bool WriteAppRegistration(const char* account, const OAuthRegistration& registration,
                          const AppCredentials& credentials, std::string* error);

// Records when the expiry warning last went out.
bool RecordAppExpiryWarning(const char* account, uint32_t when);
uint32_t ReadAppExpiryWarning(const char* account);

// The certificate and private key of a .pfx (password in UTF-8, may be
// empty): the certificate that has a key, and its key as a private key
// blob. The key container the import makes is deleted again. *error says
// why otherwise, without the password.
bool ImportPfx(const std::string& pfx, const std::string& password, std::string* certificate, std::string* keyBlob,
               std::string* error);

// The certificate with this SHA-1 thumbprint in LocalMachine\My; false when
// it is not there or has no private key this process can use.
bool FindMachineCertificate(const unsigned char sha1[20], std::string* certificate, std::string* error);

// A PEM private key (PKCS#8 or PKCS#1, RSA) as a private key blob.
bool PrivateKeyBlobFromPem(const std::string& pem, std::string* keyBlob, std::string* error);

// Thumbprints, subject and end of a DER certificate.
bool DescribeCertificate(const std::string& certificate, CertificateFacts* facts);

// RS256 (RSASSA-PKCS1-v1_5 with SHA-256) of input with the private key
// blob, or with the key of the machine's certificate of thumbprint sha1;
// *signature big-endian, as a JWT carries it.
bool SignRs256WithBlob(const std::string& keyBlob, const std::string& input, std::string* signature,
                       std::string* error);
bool SignRs256WithMachineCertificate(const unsigned char sha1[20], const std::string& input, std::string* signature,
                                     std::string* error);

// Whether signature (big-endian, as a JWT carries it) is the RS256 of input
// under the certificate's public key: the key a registration keeps must
// belong to its certificate, or every sign-in would be refused.
bool CertificateVerifiesRs256(const std::string& certificate, const std::string& input, const std::string& signature);

// Gets a new access token for account's app registration with a freshly
// signed assertion and publishes it (there is no refresh token). An
// OAuthTokenOutcome; *reason for people (with the fix where the cause-and-
// fix table knows the refusal), *health for the health values.
int RequestAppToken(const char* account, const OAuthRegistration& registration, uint32_t waitSeconds,
                    std::string* reason, std::string* health);

// The expiry warning of account's certificate at now, or empty when none
// is due (no certificate, or more than 30 days left).
std::string AppCertificateExpiryWarning(const char* account, uint32_t now);
