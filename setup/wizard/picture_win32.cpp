// The wizard picture: a validated bitmap file, its palette, and drawing it
// into the picture frame of the main dialog.
#include <cstring>

#include "setup_ids.h"
#include "wizard/dib.h"
#include "wizard/wizard_win32.h"

namespace {

// Larger files are not pictures this wizard ships.
const DWORD kMaxPictureFile = 32u << 20;

}  // namespace

// Reads the whole file into a heap buffer, lets ParseDibFile check it and compute the layout, then
// has BuildPackedDib write a packed DIB into a new block of layout.blockSize bytes. The read
// buffer is freed on every path. Returns the block, which is later freed with HeapFree on the
// process heap, or null on any failure. Width and height may be null and are set only on success.
unsigned char* LoadDibFile(const char* path, int* width, int* height)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    unsigned char* contents = nullptr;
    DWORD got = 0;
    // A file whose size needs the high part, or one larger than kMaxPictureFile, is rejected
    // before anything is allocated.
    if (size != INVALID_FILE_SIZE && high == 0 && size <= kMaxPictureFile) {
        // An empty file still gets one byte, so a null buffer means only a failed allocation, and
        // ParseDibFile then sees a size of 0.
        contents = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
        if (contents && (!ReadFile(file, contents, size, &got, nullptr) || got != size)) {
            HeapFree(GetProcessHeap(), 0, contents);
            contents = nullptr;
        }
    }
    CloseHandle(file);
    if (!contents) return nullptr;
    DibLayout layout;
    unsigned char* block = nullptr;
    if (ParseDibFile(contents, size, &layout)) {
        block = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, layout.blockSize);
        if (block) {
            BuildPackedDib(contents, layout, block);
            if (width) *width = layout.width;
            if (height) *height = layout.height;
        } else {
            MessageBoxA(nullptr, "Memory allocate error.", "Error", MB_OK);
        }
    }
    HeapFree(GetProcessHeap(), 0, contents);
    return block;
}

// Colour table length of a 1-, 4- or 8-bit DIB; any other depth gives 0, which callers treat as
// having no table.
static int EntriesForBitCount(WORD bitCount)
{
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

int CreateDibPalette(const unsigned char* block)
{
    if (!block) return 0;
    const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)block;
    int entries = EntriesForBitCount(header->biBitCount);
    if (entries == 0) return 0;  // a 24-bit picture is drawn without a palette
    // Laid out as a LOGPALETTE with room for 256 entries, so it can be passed to CreatePalette by
    // a cast.
    struct {
        WORD version;
        WORD count;
        PALETTEENTRY entries[256];
    } logical;
    logical.version = 0x300;
    logical.count = (WORD)entries;
    // The table starts biSize bytes into the block, and 2, 16 or 256 entries are copied according
    // to the bit count alone.
    const RGBQUAD* table = (const RGBQUAD*)(block + header->biSize);
    for (int i = 0; i < entries; ++i) {
        logical.entries[i].peRed = table[i].rgbRed;
        logical.entries[i].peGreen = table[i].rgbGreen;
        logical.entries[i].peBlue = table[i].rgbBlue;
        logical.entries[i].peFlags = 0;
    }
    HPALETTE palette = CreatePalette((const LOGPALETTE*)&logical);
    // If CreatePalette fails, the earlier palette is kept, but the entry count is still returned.
    if (palette) {
        if (g_setup.palette) DeleteObject(g_setup.palette);
        g_setup.palette = palette;
    }
    return entries;
}

// Converts both corners in place and returns 0 if a conversion fails; by then the left and top may
// already have been converted.
int ScreenRectToClient(HWND window, RECT* rect)
{
    POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
    for (int i = 0; i < 2; ++i) {
        if (!ScreenToClient(window, &corners[i])) return 0;
        if (i == 0) rect->left = corners[0].x, rect->top = corners[0].y;
        else rect->right = corners[1].x, rect->bottom = corners[1].y;
    }
    return 1;
}

void FreePictureData()
{
    if (g_setup.pictureData) HeapFree(GetProcessHeap(), 0, g_setup.pictureData);
    g_setup.pictureData = nullptr;
}

void DrawWizardPicture(HDC dc)
{
    if (!g_setup.pictureFrame) g_setup.pictureFrame = GetDlgItem(g_setup.mainDialog, IDC_PICTURE_FRAME);
    RECT frame;
    if (!GetWindowRect(g_setup.pictureFrame, &frame)) return;
    ScreenRectToClient(g_setup.mainDialog, &frame);
    // Loaded on the first draw and kept until FreePictureData clears pictureData.
    if (!g_setup.pictureData) {
        if (!g_setup.picturePath[0]) return;
        g_setup.pictureData = LoadDibFile(g_setup.picturePath, &g_setup.pictureWidth, &g_setup.pictureHeight);
        if (!g_setup.pictureData) return;
        g_setup.paletteEntries = CreateDibPalette(g_setup.pictureData);
        if (g_setup.paletteEntries == 0 && g_setup.palette) {
            // A picture without a colour table keeps no palette of an earlier one.
            DeleteObject(g_setup.palette);
            g_setup.palette = nullptr;
        }
    }
    if (g_setup.palette) {
        SelectPalette(dc, g_setup.palette, FALSE);
        RealizePalette(dc);
    }
    const BITMAPINFOHEADER* header = (const BITMAPINFOHEADER*)g_setup.pictureData;
    int entries = EntriesForBitCount(header->biBitCount);
    // A negative height marks a top-down DIB, while StretchDIBits takes the source height as a
    // positive count.
    int sourceHeight = g_setup.pictureHeight < 0 ? -g_setup.pictureHeight : g_setup.pictureHeight;
    // Drawn one pixel inside the frame on every side: a frame from x 10 to 110 gives x 11 and
    // width 98. The bits begin after the header and 4 bytes per table entry, so an 8-bit picture
    // with a 40-byte header has them 1064 bytes in.
    StretchDIBits(dc, frame.left + 1, frame.top + 1, frame.right - frame.left - 2,
                  frame.bottom - frame.top - 2, 0, 0, g_setup.pictureWidth, sourceHeight,
                  g_setup.pictureData + header->biSize + entries * 4,
                  (const BITMAPINFO*)g_setup.pictureData, DIB_RGB_COLORS, SRCCOPY);
}

// Realizes the palette in the window's DC, in the background when asked, and returns how many
// entries changed. A background realization that changed entries also calls UpdateColors, and the
// old palette is selected back before the DC is released.
int RealizeWizardPalette(HWND window, BOOL background)
{
    if (!g_setup.palette) return 0;
    HDC dc = GetDC(window);
    HPALETTE old = SelectPalette(dc, g_setup.palette, background);
    int changed = (int)RealizePalette(dc);
    if (changed && background) UpdateColors(dc);
    SelectPalette(dc, old, TRUE);
    ReleaseDC(window, dc);
    return changed;
}
