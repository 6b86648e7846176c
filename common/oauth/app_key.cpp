// Service-account key files, PEM and the PKCS#8 layer around RSA keys.
#include "common/oauth/app_key.h"

#include <cstring>

#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"

namespace {

// One DER element: its tag, and where its contents lie in der.
struct DerElement {
    unsigned char tag = 0;
    size_t start = 0;       // first content byte
    size_t length = 0;
};

// Reads the element at *offset (definite lengths of at most four bytes,
// as DER has) and moves *offset past it. False when it runs past end.
bool ReadElement(const std::string& der, size_t* offset, size_t end, DerElement* element)
{
    size_t at = *offset;
    if (at + 2 > end) return false;
    element->tag = static_cast<unsigned char>(der[at++]);
    size_t length = static_cast<unsigned char>(der[at++]);
    if (length & 0x80) {
        size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || at + bytes > end) return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(der[at++]);
    }
    if (length > end - at) return false;
    element->start = at;
    element->length = length;
    *offset = at + length;
    return true;
}

// rsaEncryption, 1.2.840.113549.1.1.1.
const unsigned char RSA_ENCRYPTION_OID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

const unsigned char TAG_INTEGER = 0x02, TAG_OCTET_STRING = 0x04, TAG_OID = 0x06, TAG_SEQUENCE = 0x30;

}  // namespace

int ReadServiceAccountKey(const char* text, size_t length, ServiceAccountKey* key, std::string* missing)
{
    *key = ServiceAccountKey();
    if (missing) missing->clear();
    if (length > APP_KEY_FILE_LIMIT) return SERVICE_KEY_MALFORMED;
    std::string type;
    int found = JsonObjectString(text, length, "type", &type);
    if (found == JSON_MALFORMED) return SERVICE_KEY_MALFORMED;
    if (found == JSON_FOUND && type != "service_account") return SERVICE_KEY_WRONG_TYPE;
    const std::pair<const char*, std::string*> members[] = {
        {"client_email", &key->clientEmail}, {"private_key", &key->privateKey}, {"private_key_id", &key->privateKeyId}};
    for (const auto& member : members) {
        if (JsonObjectString(text, length, member.first, member.second) != JSON_FOUND || member.second->empty()) {
            if (missing) *missing = member.first;
            *key = ServiceAccountKey();
            return SERVICE_KEY_INCOMPLETE;
        }
    }
    JsonObjectString(text, length, "token_uri", &key->tokenUri);
    return SERVICE_KEY_OK;
}

bool PemDecode(const std::string& text, const char* label, std::string* der)
{
    der->clear();
    std::string begin = std::string("-----BEGIN ") + label + "-----";
    std::string end = std::string("-----END ") + label + "-----";
    size_t first = text.find(begin);
    if (first == std::string::npos) return false;
    first += begin.size();
    size_t last = text.find(end, first);
    if (last == std::string::npos) return false;
    // Only the alphabet, padding and line breaks may stand between the
    // lines (RFC 7468 leaves out the old headers of encrypted PEM).
    std::string body;
    for (size_t i = first; i < last; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!alphabet) return false;
        body += c;
    }
    if (body.empty() || body.size() % 4 != 0 || body.size() > 0x7FFFFFF0) return false;
    size_t padding = body.find('=');
    if (padding != std::string::npos && padding < body.size() - 2) return false;
    for (size_t i = padding == std::string::npos ? body.size() : padding; i < body.size(); ++i)
        if (body[i] != '=') return false;
    der->resize(body.size() / 4 * 3);
    int written = Base64Decode(body.data(), int32_t(body.size()), reinterpret_cast<unsigned char*>(&(*der)[0]),
                               int32_t(der->size()));
    der->resize(size_t(written));
    return !der->empty();
}

int Pkcs8ToPkcs1(const std::string& der, std::string* pkcs1)
{
    pkcs1->clear();
    // PrivateKeyInfo ::= SEQUENCE { version INTEGER, privateKeyAlgorithm
    //   AlgorithmIdentifier, privateKey OCTET STRING, [0] attributes OPTIONAL }
    size_t offset = 0;
    DerElement outer, version, algorithm, oid, key;
    if (!ReadElement(der, &offset, der.size(), &outer) || outer.tag != TAG_SEQUENCE) return PRIVATE_KEY_MALFORMED;
    size_t inner = outer.start, end = outer.start + outer.length;
    if (!ReadElement(der, &inner, end, &version) || version.tag != TAG_INTEGER || version.length != 1 ||
        (der[version.start] != 0 && der[version.start] != 1))
        return PRIVATE_KEY_MALFORMED;
    if (!ReadElement(der, &inner, end, &algorithm) || algorithm.tag != TAG_SEQUENCE) return PRIVATE_KEY_MALFORMED;
    size_t inAlgorithm = algorithm.start;
    if (!ReadElement(der, &inAlgorithm, algorithm.start + algorithm.length, &oid) || oid.tag != TAG_OID)
        return PRIVATE_KEY_MALFORMED;
    if (oid.length != sizeof RSA_ENCRYPTION_OID ||
        std::memcmp(der.data() + oid.start, RSA_ENCRYPTION_OID, sizeof RSA_ENCRYPTION_OID) != 0)
        return PRIVATE_KEY_NOT_RSA;
    if (!ReadElement(der, &inner, end, &key) || key.tag != TAG_OCTET_STRING) return PRIVATE_KEY_MALFORMED;
    // The RSAPrivateKey inside is itself one SEQUENCE filling the string.
    size_t inKey = key.start;
    DerElement rsa;
    if (!ReadElement(der, &inKey, key.start + key.length, &rsa) || rsa.tag != TAG_SEQUENCE ||
        inKey != key.start + key.length)
        return PRIVATE_KEY_MALFORMED;
    pkcs1->assign(der, key.start, key.length);
    return PRIVATE_KEY_OK;
}

int RsaPrivateKeyFromPem(const std::string& pem, std::string* pkcs1)
{
    pkcs1->clear();
    std::string der;
    if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) return PRIVATE_KEY_ENCRYPTED;
    if (PemDecode(pem, "PRIVATE KEY", &der)) {
        int result = Pkcs8ToPkcs1(der, pkcs1);
        der.assign(der.size(), '\0');
        return result;
    }
    if (PemDecode(pem, "RSA PRIVATE KEY", &der)) {
        size_t offset = 0;
        DerElement rsa;
        if (!ReadElement(der, &offset, der.size(), &rsa) || rsa.tag != TAG_SEQUENCE || offset != der.size()) {
            der.assign(der.size(), '\0');
            return PRIVATE_KEY_MALFORMED;
        }
        pkcs1->swap(der);
        return PRIVATE_KEY_OK;
    }
    return pem.find("-----BEGIN") == std::string::npos ? PRIVATE_KEY_NONE : PRIVATE_KEY_MALFORMED;
}
