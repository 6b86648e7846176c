// CryptoAPI's RSA private key blob (PRIVATEKEYBLOB): an 8-byte BLOBHEADER,
// the RSAPUBKEY ("RSA2", bit length, public exponent as a DWORD), then the
// modulus, the two primes, the two CRT exponents, the CRT coefficient and
// the private exponent, each little-endian in a slot of fixed size (the
// modulus and the private exponent bitlen/8 bytes, the others bitlen/16).
//
// Wine's .pfx import hands back some keys whose CRT values and private
// exponent are wrong (about one key in two hundred; the modulus and the
// primes are right), and every signature made with them fails. So the
// values that follow from the primes and the public exponent are worked
// out again here before a blob is kept or used: on a sound blob this
// changes nothing.
#pragma once
#include <string>

enum RsaKeyBlobResult {
    RSA_KEY_BLOB_OK = 0,
    RSA_KEY_BLOB_MALFORMED = 1,     // not a PRIVATEKEYBLOB of a size it could have
    RSA_KEY_BLOB_MISMATCH = 2,      // the primes do not make the modulus
    RSA_KEY_BLOB_UNUSABLE = 3,      // the public exponent is even, 1, or shares a factor with p-1 or q-1
};

// The largest modulus taken, in bits.
const unsigned RSA_KEY_BLOB_MAX_BITS = 16384;

// Works the CRT exponents, the CRT coefficient and the private exponent
// (modulo (p-1)(q-1)) of blob out again from its primes and public
// exponent, in place. Anything but RSA_KEY_BLOB_OK leaves blob as it was.
int RepairRsaPrivateKeyBlob(std::string* blob);
