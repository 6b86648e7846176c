// Byte-level pieces of SMTP authentication: HMAC-MD5 (RFC 2104) and the
// client responses of CRAM-MD5 (RFC 2195), PLAIN and LOGIN, each built into
// a caller's bounded buffer. The exchange on the wire is in auth_win32.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

// Mechanism numbers as recorded from the server's EHLO reply.
enum AuthMechanism {
    AUTH_CRAM_MD5 = 2,
    AUTH_PLAIN = 3,
    AUTH_LOGIN = 4,
    AUTH_DIGEST_MD5 = 5,            // recognised in the server's list, never chosen
};

// A base64 response holds at most this many characters; the buffers that
// receive one hold one byte more for the NUL.
const int AUTH_RESPONSE_MAX = 511;
const int AUTH_RESPONSE_SIZE = AUTH_RESPONSE_MAX + 1;
// Challenge text kept from a 334 reply, and its decoded form.
const int AUTH_CHALLENGE_TEXT_SIZE = 1024;
const int AUTH_CHALLENGE_DECODED_SIZE = 512;

// Mechanism name as sent in the AUTH command, or 0 for an unknown number.
const char* AuthMechanismName(int mechanism);

// Picks the first of CRAM-MD5, PLAIN or LOGIN in the server's order;
// DIGEST-MD5 and unknown entries are passed over. Returns 0 when none fits.
int ChooseAuthMechanism(const int* mechanisms, int count);

// HMAC of RFC 2104 over MD5 with a 64-byte block; keys longer than 64 bytes
// are replaced by their MD5 digest first.
void HmacMd5(const unsigned char* text, int32_t textLength, const unsigned char* key,
             int32_t keyLength, unsigned char digest[16]);
// The same HMAC as 32 lower-case hexadecimal digits and a NUL (33 bytes).
void HmacMd5Hex(const unsigned char* text, int32_t textLength, const unsigned char* key,
                int32_t keyLength, char* output);

// Each builder writes a NUL-terminated base64 response and returns its
// length, or returns -1 and writes only an empty text when the response
// would exceed AUTH_RESPONSE_MAX characters or outputSize.

// CRAM-MD5: challengeText is the 334 reply's text after the code and its
// separator, line end included; its last two characters (CR LF) are dropped,
// the rest decoded, and "user hexdigest" encoded with the password as key.
int BuildCramMd5Response(const char* challengeText, const char* user, const char* password,
                         char* output, size_t outputSize);
// PLAIN initial response: NUL, user, NUL, password (empty authorisation id).
int BuildPlainResponse(const char* user, const char* password, char* output, size_t outputSize);
// LOGIN response line: one text (the user name or the password) in base64.
int BuildLoginResponse(const char* text, char* output, size_t outputSize);
