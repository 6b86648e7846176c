// The private keys of app-only sign-in as files bring them: a Google
// service account's JSON key (client_email, private_key, private_key_id,
// token_uri) whose private_key is PEM text, PEM itself (RFC 7468), and the
// outer PKCS#8 layer (RFC 5208 PrivateKeyInfo) around an RSA key, which is
// taken off here so that the system's decoder gets the PKCS#1 RSAPrivateKey
// (RFC 8017 appendix A.1.2) it reads.
#pragma once
#include <cstddef>
#include <string>

// A JSON key file is never longer than this (Google's are about 2.3 KB).
const size_t APP_KEY_FILE_LIMIT = 64 * 1024;

struct ServiceAccountKey {
    std::string clientEmail;
    std::string privateKey;     // PEM text
    std::string privateKeyId;
    std::string tokenUri;       // empty when the file names none
};

enum ServiceAccountKeyResult {
    SERVICE_KEY_OK = 0,
    SERVICE_KEY_MALFORMED = 1,      // no JSON object, or too long
    SERVICE_KEY_INCOMPLETE = 2,     // client_email, private_key or private_key_id missing
    SERVICE_KEY_WRONG_TYPE = 3,     // "type" is there but is not "service_account"
};

// Reads a service account's JSON key. *missing (may be null) names the
// first member that was missing for SERVICE_KEY_INCOMPLETE.
int ReadServiceAccountKey(const char* text, size_t length, ServiceAccountKey* key, std::string* missing);

// The DER bytes of the first PEM block labelled label ("PRIVATE KEY",
// "RSA PRIVATE KEY", "CERTIFICATE"). False when there is none, its end line
// is missing or its base64 is broken.
bool PemDecode(const std::string& text, const char* label, std::string* der);

enum PrivateKeyResult {
    PRIVATE_KEY_OK = 0,
    PRIVATE_KEY_MALFORMED = 1,      // not DER as expected
    PRIVATE_KEY_NOT_RSA = 2,        // PKCS#8 of another algorithm (EC, Ed25519)
    PRIVATE_KEY_ENCRYPTED = 3,      // "ENCRYPTED PRIVATE KEY": needs a password
    PRIVATE_KEY_NONE = 4,           // no private key block in the text
};

// The PKCS#1 RSAPrivateKey inside a PKCS#8 PrivateKeyInfo.
int Pkcs8ToPkcs1(const std::string& der, std::string* pkcs1);

// The PKCS#1 RSAPrivateKey of PEM text that holds "PRIVATE KEY" (PKCS#8) or
// "RSA PRIVATE KEY" (PKCS#1).
int RsaPrivateKeyFromPem(const std::string& pem, std::string* pkcs1);
