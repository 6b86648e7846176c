// SHA-256 (FIPS 180-4), for the code challenge of the browser sign-in
// (RFC 7636 S256): the digest of a short text, nothing streamed.
#pragma once
#include <cstddef>

void Sha256(const unsigned char* data, size_t length, unsigned char digest[32]);
