// Base64 of RFC 2045 both ways, on caller-owned buffers.
#include "common/core/base64.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define BASE64_VECTOR 1
#endif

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

#ifdef BASE64_VECTOR
// Twelve bytes at a time with SSSE3's byte shuffle (W. Mula's method): the
// 3-byte groups are spread to 32-bit lanes, their four 6-bit values moved
// into separate bytes by two multiplies, and each value turned into its
// character by adding the offset of its range, which one more shuffle looks
// up. Reads 16 bytes for every 12 it encodes, so the caller keeps 4 bytes
// of input beyond the last block. Returns the bytes consumed (a multiple of
// 12), having written 4/3 as many characters.
__attribute__((target("ssse3"))) int32_t EncodeBlocksSsse3(const unsigned char* input, int32_t n, char* output)
{
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i highMask = _mm_set1_epi32(0x0fc0fc00);
    const __m128i highShift = _mm_set1_epi32(0x04000040);
    const __m128i lowMask = _mm_set1_epi32(0x003f03f0);
    const __m128i lowShift = _mm_set1_epi32(0x01000010);
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    int32_t i = 0;
    for (; n - i >= 16; i += 12, output += 16) {
        __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)), spread);
        __m128i values = _mm_or_si128(_mm_mulhi_epu16(_mm_and_si128(in, highMask), highShift),
                                      _mm_mullo_epi16(_mm_and_si128(in, lowMask), lowShift));
        // Range of each value: 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10,
        // 62 -> 11, 63 -> 12; then the offset of that range.
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
        range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
        __m128i characters = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output), characters);
    }
    return i;
}

bool HasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

}  // namespace

int Base64Encode(const unsigned char* input, int32_t n, char* output)
{
    if (n <= 0) return 0;
    int written = 0;
    int32_t i = 0;
#ifdef BASE64_VECTOR
    if (n >= 16 && HasSsse3()) {
        i = EncodeBlocksSsse3(input, n, output);
        written = i / 3 * 4;
    }
#endif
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
