// Validation of a Windows bitmap file before setup draws it. Only what can
// be drawn safely passes: an uncompressed picture of 1, 4, 8 or 24 bits per
// pixel whose colour table and pixel array lie inside the file. Anything
// else counts as a missing picture.
#pragma once
#include <cstddef>
#include <cstdint>

enum { DIB_INFO_HEADER_SIZE = 40, DIB_MAX_SIDE = 8192 };

struct DibLayout {
    int32_t width;
    int32_t height;           // as stored (negative: top-down rows)
    int bitCount;             // 1, 4, 8 or 24
    int entries;              // colour table entries the block holds: 2, 16, 256 or 0
    int fileEntries;          // entries present in the file (biClrUsed may shorten the table)
    size_t colorTableOffset;  // in the file
    size_t pixelOffset;       // in the file
    size_t pixelBytes;        // size of the pixel array, computed from the dimensions
    size_t blockSize;         // 40-byte header + entries * 4 + pixelBytes
};

// Checks a whole file held in memory; returns 1 and fills `layout`, or 0.
int ParseDibFile(const unsigned char* file, size_t size, DibLayout* layout);

// Builds the packed picture: a 40-byte info header (biSize 40, biSizeImage
// set, biClrUsed 0), the full colour table (missing entries black) and the
// pixel array. `block` must hold layout.blockSize bytes.
void BuildPackedDib(const unsigned char* file, const DibLayout& layout, unsigned char* block);
