// Base64 of RFC 2045, used by the mail writer and the OAuth responses.
#pragma once
#include <cstdint>

// Base64 of RFC 2045 as one unbroken line; n <= 0 encodes nothing. Writes
// 4 * ceil(n / 3) characters and no terminator; returns that count.
int Base64Encode(const unsigned char* input, int32_t n, char* output);

// Tolerant decoder: characters outside the alphabet are skipped, a trailing
// partial group is dropped, decoding stops at the last group that fits the
// capacity. Returns the number of bytes written; no terminator.
int Base64Decode(const char* input, int32_t n, unsigned char* output, int32_t capacity);
