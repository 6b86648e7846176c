// Shift_JIS to ISO-2022-JP and the multipart boundary (base64 lives in
// common/core, shared with the OAuth code).
// Everything works on caller-owned buffers; nothing is allocated.
#include "compose/encodings.h"

namespace {

// Ten digits, both cases of the letters and the twelve specials that RFC 2046
// allows in a boundary without quoting trouble.
const char BOUNDARY_ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?";
const int BOUNDARY_ALPHABET_SIZE = 74;
const int BOUNDARY_DRAWS = 50;

// The process-wide generator: the classic linear congruential one, spelled
// out so that every build (MinGW, MSVC, glibc) draws the same sequence.
uint32_t g_randomState = 1;

void SeedRandom(uint32_t seed) { g_randomState = seed; }

int NextRandom()
{
    g_randomState = g_randomState * 214013u + 2531011u;
    return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}


}  // namespace

int SjisToIso2022jp(const unsigned char* source, unsigned char* destination, int32_t count,
                    int32_t capacity)
{
    static const unsigned char TO_KANJI[3] = {0x1B, 0x24, 0x42};  // ESC $ B
    static const unsigned char TO_ASCII[3] = {0x1B, 0x28, 0x42};  // ESC ( B
    if (capacity <= 0) return 0;

    int out = 0;
    bool kanji = false;  // two-byte state
    // Room for a step's output plus what must still follow it: the closing
    // ESC ( B when the step leaves the two-byte state open, and the NUL.
    auto fits = [&](int escape, int chars, bool kanjiAfter) {
        return out + escape + chars + (kanjiAfter ? 3 : 0) + 1 <= capacity;
    };
    auto emit3 = [&](const unsigned char* seq) {
        destination[out++] = seq[0];
        destination[out++] = seq[1];
        destination[out++] = seq[2];
    };

    // One byte in ASCII state, closing a two-byte run first; false when it
    // would not fit.
    auto emitSingle = [&](unsigned char byte) {
        if (!fits(kanji ? 3 : 0, 1, false)) return false;
        if (kanji) {
            emit3(TO_ASCII);
            kanji = false;
        }
        destination[out++] = byte;
        return true;
    };

    int32_t pos = 0;
    bool storeNul = false;
    for (int32_t step = 0; step < count; ++step) {
        unsigned s1 = source[pos];
        if (s1 == 0x00) {
            storeNul = true;
            break;
        }
        if (s1 == 0x0D) {
            if (!emitSingle(0x0A)) {
                storeNul = true;
                break;
            }
            // The CR and the byte after it become one LF (CR LF line ends turn
            // into LF); the terminator is never stepped over.
            pos += source[pos + 1] == 0x00 ? 1 : 2;
            continue;
        }
        unsigned s2 = source[pos + 1];  // the NUL at worst, when s1 is not
        unsigned k = s1 * 256 + s2;
        bool pairRange = (k >= 0x8140 && k <= 0x9FFC) || (k >= 0xE040 && k <= 0xEFFC);
        if (pairRange) {
            unsigned j1, j2;
            if (s2 >= 0x40 && s2 <= 0x9E) {
                j1 = s1 <= 0x9F ? 2 * s1 - 0xE1 : 2 * s1 - 0x161;
                j2 = s2 <= 0x7F ? s2 - 0x1F : s2 - 0x20;
            } else if (s2 >= 0x9F && s2 <= 0xFC) {
                j1 = s1 <= 0x9F ? 2 * s1 - 0xE0 : 2 * s1 - 0x160;
                j2 = s2 - 0x7E;
            } else {
                break;  // impossible trail byte: conversion ends at this character
            }
            if (!fits(kanji ? 0 : 3, 2, true)) {
                storeNul = true;
                break;
            }
            if (!kanji) {
                emit3(TO_KANJI);
                kanji = true;
            }
            destination[out++] = static_cast<unsigned char>(j1 & 255);
            destination[out++] = static_cast<unsigned char>(j2 & 255);
            pos += 2;
            continue;
        }
        // ASCII, half-width katakana and every byte that starts no pair.
        if (!emitSingle(static_cast<unsigned char>(s1))) {
            storeNul = true;
            break;
        }
        pos += 1;
    }
    if (kanji) emit3(TO_ASCII);  // always reserved by fits()
    if (storeNul) destination[out] = 0;
    return out;
}

void MakeBoundary(char* output, uint32_t seedSeconds)
{
    SeedRandom(seedSeconds);
    output[0] = '_';
    for (int i = 0; i < BOUNDARY_DRAWS; ++i)
        output[1 + i] = BOUNDARY_ALPHABET[NextRandom() % BOUNDARY_ALPHABET_SIZE];
    output[1 + BOUNDARY_DRAWS] = 0;
}
