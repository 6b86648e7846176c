// Bitmap files: arbitrary bytes into ParseDibFile. Whatever it accepts must
// lie inside the file and build into a block of exactly the size it states.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "wizard/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeapBytes file(data, size);
    DibLayout layout;
    if (!ParseDibFile(file.bytes(), size, &layout)) return 0;
    FUZZ_CHECK(layout.bitCount == 1 || layout.bitCount == 4 || layout.bitCount == 8 || layout.bitCount == 24);
    FUZZ_CHECK(layout.width > 0 && layout.height != 0);
    FUZZ_CHECK(layout.fileEntries <= layout.entries);
    FUZZ_CHECK(layout.colorTableOffset + size_t(layout.fileEntries) * 4 <= size);
    FUZZ_CHECK(layout.pixelOffset + layout.pixelBytes <= size);
    uint64_t rows = layout.height < 0 ? -int64_t(layout.height) : layout.height;
    uint64_t stride = ((uint64_t(layout.width) * layout.bitCount + 31) / 32) * 4;
    FUZZ_CHECK(stride * rows == layout.pixelBytes);
    FUZZ_CHECK(layout.blockSize == DIB_INFO_HEADER_SIZE + size_t(layout.entries) * 4 + layout.pixelBytes);
    HeapBytes block(layout.blockSize);
    BuildPackedDib(file.bytes(), layout, block.bytes());
    uint32_t header;
    memcpy(&header, block.bytes(), 4);
    FUZZ_CHECK(header == DIB_INFO_HEADER_SIZE);
    return 0;
}
