// Bitmap file validation: what passes is drawable, everything else is a
// missing picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "wizard/dib.h"

namespace {

// Little-endian, as BMP headers store their fields.
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (8 * i));
}
void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v)
{
    b[at] = (unsigned char)v;
    b[at + 1] = (unsigned char)(v >> 8);
}

// A well-formed file: 14 + 40 header bytes, a full colour table and the
// pixel array, each pixel byte set to 0x5A.
std::vector<unsigned char> MakeBmp(int width, int height, int bits, uint32_t sizeImage = 0)
{
    int entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    // Rows are padded to whole 4-byte words: width 9 at 1 bit is 9 bits, so 4 bytes; width 5 at 24
    // bits is 120 bits, so 16 bytes.
    size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    // A negative height marks top-down rows; the row count is its magnitude.
    size_t rows = size_t(height < 0 ? -height : height);
    // 14 bytes of file header, 40 of info header, then 4 bytes per colour entry.
    size_t offset = 54 + size_t(entries) * 4;
    std::vector<unsigned char> b(offset + stride * rows, 0x5A);
    // Headers and table are zeroed before the fields are set; only the pixel bytes keep 0x5A.
    memset(b.data(), 0, offset);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(offset));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, uint16_t(bits));
    Put32(b, 34, sizeImage);
    // Byte 2 of each entry is red, as entries are stored blue, green, red, reserved.
    for (int i = 0; i < entries; ++i) b[54 + 4 * i + 2] = (unsigned char)i;  // red = index
    return b;
}

TEST(Dib, AcceptsTheFourBitCounts)
{
    // pixelBytes is stride times rows: 4-bit width 9 is 36 bits, padded to 8 bytes, times 3 rows.
    struct { int bits, width, height; size_t pixelBytes; int entries; } cases[] = {
        {1, 9, 3, 4 * 3, 2}, {4, 9, 3, 8 * 3, 16}, {8, 120, 232, 120 * 232, 256}, {24, 5, 2, 16 * 2, 0},
        {8, 3, -4, 4 * 4, 256},  // top-down rows
    };
    for (auto& c : cases) {
        std::vector<unsigned char> file = MakeBmp(c.width, c.height, c.bits);
        DibLayout layout;
        ASSERT_EQ(1, ParseDibFile(file.data(), file.size(), &layout)) << c.bits;
        EXPECT_EQ(c.pixelBytes, layout.pixelBytes);
        EXPECT_EQ(c.entries, layout.entries);
        // The packed block has no 14-byte file header: 40 header bytes, the full table and the
        // pixels.
        EXPECT_EQ(40 + size_t(c.entries) * 4 + c.pixelBytes, layout.blockSize);
    }
}

TEST(Dib, ComputesThePixelArraySizeWhenTheHeaderSaysZero)
{
    // biSizeImage 0 is legal for uncompressed pictures; a wrong nonzero value
    // does not decide how much is copied either.
    for (uint32_t sizeImage : {0u, 1u, 1000000u}) {
        std::vector<unsigned char> file = MakeBmp(10, 10, 8, sizeImage);
        DibLayout layout;
        ASSERT_EQ(1, ParseDibFile(file.data(), file.size(), &layout));
        std::vector<unsigned char> block(layout.blockSize);
        BuildPackedDib(file.data(), layout, block.data());
        uint32_t written;
        // Offset 20 in the block is biSizeImage; width 10 at 8 bits pads to 12 bytes a row, so 120
        // whatever the file said.
        memcpy(&written, &block[20], 4);
        EXPECT_EQ(12u * 10u, written);
        EXPECT_EQ(0x5A, block.back());
        // Entry 255 has red 255 from MakeBmp.
        EXPECT_EQ(255, block[40 + 255 * 4 + 2]);  // colour table copied
    }
}

TEST(Dib, RefusesWhatCannotBeDrawnSafely)
{
    struct Mutation {
        const char* what;
        void (*apply)(std::vector<unsigned char>&);
    } cases[] = {
        {"truncated pixel array", [](std::vector<unsigned char>& b) { b.pop_back(); }},
        {"truncated colour table", [](std::vector<unsigned char>& b) { b.resize(54 + 100); }},
        {"header only", [](std::vector<unsigned char>& b) { b.resize(53); }},
        {"no BM", [](std::vector<unsigned char>& b) { b[0] = 'X'; }},
        {"16 bits", [](std::vector<unsigned char>& b) { Put16(b, 28, 16); }},
        {"32 bits", [](std::vector<unsigned char>& b) { Put16(b, 28, 32); }},
        {"0 bits", [](std::vector<unsigned char>& b) { Put16(b, 28, 0); }},
        {"compressed", [](std::vector<unsigned char>& b) { Put32(b, 30, 1); }},
        {"two planes", [](std::vector<unsigned char>& b) { Put16(b, 26, 2); }},
        {"header size 12", [](std::vector<unsigned char>& b) { Put32(b, 14, 12); }},
        {"header size huge", [](std::vector<unsigned char>& b) { Put32(b, 14, 0xFFFFFFF0u); }},
        {"width 0", [](std::vector<unsigned char>& b) { Put32(b, 18, 0); }},
        {"negative width", [](std::vector<unsigned char>& b) { Put32(b, 18, uint32_t(-4)); }},
        {"height 0", [](std::vector<unsigned char>& b) { Put32(b, 22, 0); }},
        {"height INT_MIN", [](std::vector<unsigned char>& b) { Put32(b, 22, 0x80000000u); }},
        {"huge dimensions", [](std::vector<unsigned char>& b) { Put32(b, 18, 0x7FFFFFFF); Put32(b, 22, 0x7FFFFFFF); }},
        {"pixel offset past the end", [](std::vector<unsigned char>& b) { Put32(b, 10, 0xFFFFFFFFu); }},
    };
    // Each mutation is applied to a fresh valid 10 by 10, 8-bit file.
    for (auto& c : cases) {
        std::vector<unsigned char> file = MakeBmp(10, 10, 8);
        c.apply(file);
        DibLayout layout;
        EXPECT_EQ(0, ParseDibFile(file.data(), file.size(), &layout)) << c.what;
    }
    DibLayout layout;
    // A null buffer of length zero is refused as well.
    EXPECT_EQ(0, ParseDibFile(nullptr, 0, &layout));
}

TEST(Dib, ShortColourTableOfBiClrUsedIsFilledWithBlack)
{
    // 8 bits, 4 colours in the file, pixels right after them.
    std::vector<unsigned char> full = MakeBmp(4, 1, 8);
    // The 54 header bytes plus 4 of the 256 entries, followed by one row of 4 pixel bytes.
    std::vector<unsigned char> file(full.begin(), full.begin() + 54 + 16);
    file.insert(file.end(), {1, 2, 3, 3});
    Put32(file, 10, 54 + 16);
    Put32(file, 46, 4);  // biClrUsed
    DibLayout layout;
    ASSERT_EQ(1, ParseDibFile(file.data(), file.size(), &layout));
    // The layout still carries the full 256 entries for 8 bits, while only 4 come from the file.
    EXPECT_EQ(256, layout.entries);
    EXPECT_EQ(4, layout.fileEntries);
    // The 0xEE fill shows entries 4 to 255 are written as black rather than left alone.
    std::vector<unsigned char> block(layout.blockSize, 0xEE);
    BuildPackedDib(file.data(), layout, block.data());
    EXPECT_EQ(3, block[40 + 3 * 4 + 2]);   // red of entry 3 from the file
    EXPECT_EQ(0, block[40 + 4 * 4 + 2]);   // entry 4 black
    // Pixels start after the full 1024-byte table, not after the 16 bytes the file had.
    EXPECT_EQ(0, memcmp(&block[40 + 1024], "\x01\x02\x03\x03", 4));
}

TEST(Dib, LongerInfoHeaderAndAGapBeforeThePixels)
{
    // A 108-byte header and a pixel offset past the colour table.
    std::vector<unsigned char> base = MakeBmp(2, 2, 24);
    // The first 54 bytes of a 2 by 2, 24-bit file; 68 more header bytes make 108, then a 10-byte
    // gap.
    std::vector<unsigned char> file(base.begin(), base.begin() + 54);
    file.insert(file.end(), 68 + 10, 0);  // rest of the header, then a gap
    // Two rows of 6 pixel bytes, each padded to 8.
    file.insert(file.end(), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0});
    Put32(file, 14, 108);
    // The pixels start at 14 + 108 + 10 = 132.
    Put32(file, 10, 14 + 108 + 10);
    DibLayout layout;
    ASSERT_EQ(1, ParseDibFile(file.data(), file.size(), &layout));
    std::vector<unsigned char> block(layout.blockSize);
    BuildPackedDib(file.data(), layout, block.data());
    EXPECT_EQ(40, block[0]);  // the block always carries a 40-byte header
    // 24 bits has no colour table, so the pixels follow the 40-byte header directly and the gap is
    // skipped.
    EXPECT_EQ(0, memcmp(&block[40], "\x01\x02\x03\x04\x05\x06\x00\x00\x07", 9));
}

}  // namespace
