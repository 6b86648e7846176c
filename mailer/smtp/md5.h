// MD5 message digest (RFC 1321). Used only inside HMAC-MD5 for CRAM-MD5
// authentication; no other part of the mailer needs a hash.
#pragma once
#include <cstdint>

struct Md5Context {
    uint32_t state[4];              // chaining values A, B, C, D
    uint32_t count[2];              // bits processed so far, modulo 2^64, low word first
    unsigned char buffer[64];       // input not yet processed (less than one block)
};

// Starts a digest: the four initial chaining values, no bits counted.
void Md5Init(Md5Context* context);

// Adds length bytes to the digest, processing every complete 64-byte block.
void Md5Update(Md5Context* context, const unsigned char* input, uint32_t length);

// Appends the fill bytes and the bit count, writes the 16-byte digest and
// zeroes the whole context so that no trace of the input stays in memory.
void Md5Final(unsigned char digest[16], Md5Context* context);
