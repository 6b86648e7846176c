// Base64 of RFC 2045 both ways, on caller-owned buffers.
#include "common/core/base64.h"

#include <cstring>

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, 64 for the pad, -1 for anything to skip.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

const int PAD = 64;

// The two characters of every 12-bit value, so that a 3-byte group takes
// two look-ups and two 2-byte stores: the encoder turns whole scans into
// base64 while they are sent, and this is its inner loop.
struct CharacterPairs {
    char pairs[4096 * 2];
};

constexpr CharacterPairs MakeCharacterPairs()
{
    CharacterPairs table{};
    for (int v = 0; v < 4096; ++v) {
        table.pairs[2 * v] = BASE64_ALPHABET[v >> 6];
        table.pairs[2 * v + 1] = BASE64_ALPHABET[v & 63];
    }
    return table;
}

constexpr CharacterPairs CHARACTER_PAIRS = MakeCharacterPairs();

}  // namespace

int Base64Encode(const unsigned char* input, int32_t n, char* output)
{
    if (n <= 0) return 0;
    int written = 0;
    int32_t i = 0;
    for (; n - i >= 3; i += 3) {
        uint32_t group = uint32_t(input[i]) << 16 | uint32_t(input[i + 1]) << 8 | input[i + 2];
        std::memcpy(output + written, CHARACTER_PAIRS.pairs + 2 * (group >> 12), 2);
        std::memcpy(output + written + 2, CHARACTER_PAIRS.pairs + 2 * (group & 4095), 2);
        written += 4;
    }
    int left = n - i;
    if (left == 1) {
        unsigned b0 = input[i];
        output[written++] = BASE64_ALPHABET[b0 >> 2];
        output[written++] = BASE64_ALPHABET[(b0 & 3) << 4];
        output[written++] = '=';
        output[written++] = '=';
    } else if (left == 2) {
        unsigned b0 = input[i], b1 = input[i + 1];
        output[written++] = BASE64_ALPHABET[b0 >> 2];
        output[written++] = BASE64_ALPHABET[((b0 & 3) << 4) | (b1 >> 4)];
        output[written++] = BASE64_ALPHABET[(b1 & 15) << 2];
        output[written++] = '=';
    }
    return written;
}

int Base64Decode(const char* input, int32_t n, unsigned char* output, int32_t capacity)
{
    if (n <= 0 || capacity <= 0) return 0;
    int written = 0;
    int group[4];
    int collected = 0;
    for (int32_t i = 0; i < n; ++i) {
        int v = Base64Value(static_cast<unsigned char>(input[i]));
        if (v < 0) continue;
        group[collected++] = v;
        if (collected < 4) continue;
        collected = 0;
        // A pad in the third place wins over one in the fourth.
        int bytes = group[2] == PAD ? 1 : group[3] == PAD ? 2 : 3;
        if (capacity - written < bytes) break;
        // The pad marker (64) still takes part in the arithmetic, masked to a
        // byte, so that malformed groups decode the same way every time.
        unsigned p = group[0], q = group[1], r = group[2], t = group[3];
        output[written++] = static_cast<unsigned char>(((p << 2) | (q >> 4)) & 255);
        if (bytes >= 2) output[written++] = static_cast<unsigned char>(((q << 4) | (r >> 2)) & 255);
        if (bytes == 3) output[written++] = static_cast<unsigned char>(((r << 6) | t) & 255);
    }
    return written;
}
