// Text encoders: base64 both ways (common/core/base64.h), Shift_JIS to
// ISO-2022-JP, the multipart boundary. All work on caller-owned buffers and allocate nothing.
#pragma once
#include <cstdint>

#include "common/core/base64.h"

// Converts at most count steps of NUL-terminated Shift_JIS text to
// ISO-2022-JP (a CR and the byte after it become one LF). Returns the number
// of bytes written, not counting the NUL that the NUL step stores. The output
// never exceeds capacity bytes including that NUL and the closing ESC ( B:
// conversion stops before a character whose output would not fit.
int SjisToIso2022jp(const unsigned char* source, unsigned char* destination, int32_t count,
                    int32_t capacity);

// Seeds the process-wide generator with seedSeconds (the current time in
// seconds) and writes "_" plus 50 characters of the boundary alphabet and a
// NUL into output (at least 52 bytes).
void MakeBoundary(char* output, uint32_t seedSeconds);
