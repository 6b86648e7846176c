// Bitmap file validation; see dib.h.
#include "wizard/dib.h"

#include <cstring>

namespace {

// Assembles a little-endian value, so the bytes 0x28 0x00 0x00 0x00 read as 40 whatever the host's
// byte order.
uint32_t Read32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Read16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void Write32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// The file header holds 'B', 'M', the file size, reserved words and, at offset 10, the offset of
// the pixel array. The info header starts right after it.
const size_t kFileHeaderSize = 14;
const uint32_t kMaxInfoHeaderSize = 124;  // BITMAPV5HEADER

}  // namespace

// All sizes are computed in 64 bits, so width times bit count times rows cannot wrap before it is
// compared with the file size. Example: width 10 at 24 bits gives (240 + 31) / 32 = 8 words, a
// 32-byte stride, and 5 rows give 160 pixel bytes.
int ParseDibFile(const unsigned char* file, size_t size, DibLayout* layout)
{
    // The size check comes before any field is read, so every read from the two headers stays
    // inside the buffer.
    if (!file || size < kFileHeaderSize + DIB_INFO_HEADER_SIZE) return 0;
    if (file[0] != 'B' || file[1] != 'M') return 0;
    const unsigned char* info = file + kFileHeaderSize;
    uint32_t infoSize = Read32(info);
    int32_t width = int32_t(Read32(info + 4));
    int32_t height = int32_t(Read32(info + 8));
    uint16_t planes = Read16(info + 12);
    uint16_t bitCount = Read16(info + 14);
    uint32_t compression = Read32(info + 16);
    uint32_t clrUsed = Read32(info + 32);
    // Bounding the header size keeps the colour table's offset within a small distance of the file
    // start.
    if (infoSize < DIB_INFO_HEADER_SIZE || infoSize > kMaxInfoHeaderSize) return 0;
    if (planes != 1 || compression != 0) return 0;
    int entries;
    // A palette picture keeps the full table for its depth (2, 16 or 256 entries). At 24 bits
    // there is no table. Every other depth is refused.
    switch (bitCount) {
    case 1: entries = 2; break;
    case 4: entries = 16; break;
    case 8: entries = 256; break;
    case 24: entries = 0; break;
    default: return 0;
    }
    if (width <= 0 || width > DIB_MAX_SIDE) return 0;
    // Height may have either sign but not be zero. Its magnitude gives the row count.
    if (height == 0 || height < -DIB_MAX_SIDE || height > DIB_MAX_SIDE) return 0;
    int fileEntries = entries;
    // A clrUsed value smaller than the full table shortens only what is read from the file; zero
    // or a larger value is ignored. Example: at 8 bits with clrUsed 16, 64 table bytes are read,
    // but the block still holds 256 entries.
    if (clrUsed != 0 && clrUsed < uint32_t(entries)) fileEntries = int(clrUsed);
    uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
    uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
    uint64_t pixelBytes = stride * rows;
    uint64_t tableOffset = kFileHeaderSize + uint64_t(infoSize);
    uint64_t tableEnd = tableOffset + uint64_t(fileEntries) * 4;
    // The pixel array starts where the file header says, when that is past
    // the colour table; otherwise right after the table.
    uint64_t pixelOffset = Read32(file + 10);
    if (pixelOffset < tableEnd) pixelOffset = tableEnd;
    // tableEnd and pixelOffset are compared with size first, so size - pixelOffset cannot wrap
    // below zero.
    if (tableEnd > size || pixelOffset > size || pixelBytes > size - pixelOffset) return 0;
    layout->width = width;
    layout->height = height;
    layout->bitCount = bitCount;
    layout->entries = entries;
    layout->fileEntries = fileEntries;
    layout->colorTableOffset = size_t(tableOffset);
    layout->pixelOffset = size_t(pixelOffset);
    layout->pixelBytes = size_t(pixelBytes);
    // The block reserves the full table (entries, not fileEntries), so the pixels always start at
    // the same place for a given depth.
    layout->blockSize = DIB_INFO_HEADER_SIZE + size_t(entries) * 4 + size_t(pixelBytes);
    return 1;
}

// Expects a layout that ParseDibFile filled from this same file. Only the first 40 header bytes
// are kept, and a larger header's extra fields are dropped.
void BuildPackedDib(const unsigned char* file, const DibLayout& layout, unsigned char* block)
{
    memcpy(block, file + kFileHeaderSize, DIB_INFO_HEADER_SIZE);
    // Offset 20 is biSizeImage and offset 32 is biClrUsed. With clrUsed 0, a reader assumes the
    // full table the block now holds.
    Write32(block, DIB_INFO_HEADER_SIZE);
    Write32(block + 20, uint32_t(layout.pixelBytes));
    Write32(block + 32, 0);
    unsigned char* table = block + DIB_INFO_HEADER_SIZE;
    // The whole table is zeroed before the file's entries are copied, so the entries the file
    // lacks stay black.
    memset(table, 0, size_t(layout.entries) * 4);
    memcpy(table, file + layout.colorTableOffset, size_t(layout.fileEntries) * 4);
    memcpy(table + size_t(layout.entries) * 4, file + layout.pixelOffset, layout.pixelBytes);
}
