// HMAC-MD5 and the authentication responses. Every response is checked
// against its buffer before it is encoded, so over-long credentials are
// refused instead of overrunning anything.
#include "auth.h"

#include <cstring>

#include "compose/encodings.h"
#include "md5.h"

namespace {

// Number of base64 characters for n input bytes.
size_t EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// Computes the base64 length first and refuses, with an empty output, when it exceeds
// AUTH_RESPONSE_MAX or leaves no room for the NUL: 33 bytes give (33+2)/3*4 = 44 characters and
// need an outputSize of 45 or more. Returns the character count.
int EncodeResponse(const unsigned char* bytes, size_t length, char* output, size_t outputSize)
{
    if (!output || outputSize == 0) return -1;
    output[0] = 0;
    size_t encoded = EncodedLength(length);
    if (encoded > size_t(AUTH_RESPONSE_MAX) || encoded + 1 > outputSize) return -1;
    int written = Base64Encode(bytes, int32_t(length), output);
    // An encoder count that differs from the computed length is treated as a failure, and the
    // output is emptied again.
    if (written < 0 || size_t(written) != encoded) {
        output[0] = 0;
        return -1;
    }
    output[written] = 0;
    return written;
}

// Largest input whose base64 form still fits a response.
const size_t kMaxResponseBytes = AUTH_RESPONSE_MAX / 4 * 3;

}  // namespace

const char* AuthMechanismName(int mechanism)
{
    switch (mechanism) {
    case AUTH_CRAM_MD5: return "CRAM-MD5";
    case AUTH_PLAIN: return "PLAIN";
    case AUTH_LOGIN: return "LOGIN";
    case AUTH_DIGEST_MD5: return "DIGEST-MD5";
    default: return 0;
    }
}

// Takes the first usable entry in the server's order, with no ranking among the three: {5, 4, 2}
// gives 4 (LOGIN), not CRAM-MD5. A count of zero or less returns 0.
int ChooseAuthMechanism(const int* mechanisms, int count)
{
    for (int i = 0; i < count; ++i)
        if (mechanisms[i] == AUTH_CRAM_MD5 || mechanisms[i] == AUTH_PLAIN || mechanisms[i] == AUTH_LOGIN)
            return mechanisms[i];
    return 0;
}

// Keys over 64 bytes are first replaced by their 16-byte MD5. The key is then copied into two
// zero-filled 64-byte blocks, which are XORed with 0x36 and 0x5C, and the digest is MD5(outer pad,
// MD5(inner pad, text)).
void HmacMd5(const unsigned char* text, int32_t textLength, const unsigned char* key,
             int32_t keyLength, unsigned char digest[16])
{
    unsigned char keyDigest[16];
    if (keyLength > 64) {
        Md5Context context;
        Md5Init(&context);
        Md5Update(&context, key, uint32_t(keyLength));
        Md5Final(keyDigest, &context);
        key = keyDigest;
        keyLength = 16;
    }
    // Negative lengths are treated as zero, so no negative value becomes a huge size_t for memcpy
    // or Md5Update.
    if (keyLength < 0) keyLength = 0;
    if (textLength < 0) textLength = 0;

    unsigned char innerPad[64] = {0};
    unsigned char outerPad[64] = {0};
    if (keyLength > 0) {
        std::memcpy(innerPad, key, size_t(keyLength));
        std::memcpy(outerPad, key, size_t(keyLength));
    }
    for (int i = 0; i < 64; ++i) {
        innerPad[i] ^= 0x36;
        outerPad[i] ^= 0x5C;
    }

    unsigned char innerDigest[16];
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, innerPad, 64);
    if (textLength > 0) Md5Update(&context, text, uint32_t(textLength));
    Md5Final(innerDigest, &context);

    Md5Init(&context);
    Md5Update(&context, outerPad, 64);
    Md5Update(&context, innerDigest, 16);
    Md5Final(digest, &context);

    // The pads and the hashed key hold key-derived bytes, so they are cleared before return.
    std::memset(innerPad, 0, sizeof(innerPad));
    std::memset(outerPad, 0, sizeof(outerPad));
    std::memset(keyDigest, 0, sizeof(keyDigest));
}

void HmacMd5Hex(const unsigned char* text, int32_t textLength, const unsigned char* key,
                int32_t keyLength, char* output)
{
    static const char kHex[] = "0123456789abcdef";
    unsigned char digest[16];
    HmacMd5(text, textLength, key, keyLength, digest);
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7". The output must hold 33
    // bytes.
    for (int i = 0; i < 16; ++i) {
        output[2 * i] = kHex[digest[i] >> 4];
        output[2 * i + 1] = kHex[digest[i] & 15];
    }
    output[32] = 0;
}

int BuildCramMd5Response(const char* challengeText, const char* user, const char* password,
                         char* output, size_t outputSize)
{
    if (output && outputSize > 0) output[0] = 0;
    if (!challengeText || !user || !password) return -1;
    // The length is checked before anything is decoded, so auth_win32.cpp can call this with
    // "\r\n" as a dry run that only the size check decides. kMaxResponseBytes is 511/4*3 = 381, so
    // user names of up to 348 bytes pass.
    size_t userLength = std::strlen(user);
    // "user" + blank + 32 hex digits must fit before anything is computed.
    if (userLength + 33 > kMaxResponseBytes) return -1;

    size_t textLength = std::strlen(challengeText);
    // Drops the trailing CR LF; a text shorter than two characters leaves nothing to decode.
    textLength = textLength >= 2 ? textLength - 2 : 0;
    unsigned char challenge[AUTH_CHALLENGE_DECODED_SIZE];
    int challengeLength = Base64Decode(challengeText, int32_t(textLength), challenge, sizeof(challenge));
    // A challenge that fails to decode is not an error: the HMAC is then taken over an empty text.
    if (challengeLength < 0) challengeLength = 0;

    unsigned char response[kMaxResponseBytes];
    std::memcpy(response, user, userLength);
    response[userLength] = ' ';
    char hex[33];
    HmacMd5Hex(challenge, challengeLength, reinterpret_cast<const unsigned char*>(password),
               int32_t(std::strlen(password)), hex);
    std::memcpy(response + userLength + 1, hex, 32);
    int result = EncodeResponse(response, userLength + 33, output, outputSize);
    // The buffer held the user name and the digest, so it is cleared whatever the result.
    std::memset(response, 0, sizeof(response));
    return result;
}

// Layout is NUL, user, NUL, password: user "ab" and password "xyz" make 7 bytes, which encode to
// 12 base64 characters. The sum may reach 381 bytes.
int BuildPlainResponse(const char* user, const char* password, char* output, size_t outputSize)
{
    if (output && outputSize > 0) output[0] = 0;
    if (!user || !password) return -1;
    size_t userLength = std::strlen(user);
    size_t passwordLength = std::strlen(password);
    if (userLength + passwordLength + 2 > kMaxResponseBytes) return -1;

    unsigned char response[kMaxResponseBytes];
    response[0] = 0;
    std::memcpy(response + 1, user, userLength);
    response[userLength + 1] = 0;
    std::memcpy(response + userLength + 2, password, passwordLength);
    int result = EncodeResponse(response, userLength + passwordLength + 2, output, outputSize);
    std::memset(response, 0, sizeof(response));
    return result;
}

// Encodes the caller's text directly, with no copy left to clear; texts of up to 381 bytes pass
// the first check.
int BuildLoginResponse(const char* text, char* output, size_t outputSize)
{
    if (output && outputSize > 0) output[0] = 0;
    if (!text) return -1;
    size_t length = std::strlen(text);
    if (length > kMaxResponseBytes) return -1;
    return EncodeResponse(reinterpret_cast<const unsigned char*>(text), length, output, outputSize);
}
