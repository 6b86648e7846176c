// The wizard's fonts from their [FONT] descriptions.
#include "wizard/wizard_win32.h"

FontSpec ParseFontSpec(const char* keyName, const char* iniPath)
{
    char text[128];
    // A missing key yields empty text, which the parser turns into the default description; text
    // beyond the 128-byte buffer arrives cut.
    ReadWholeIniText(iniPath, "FONT", keyName, "", text, sizeof text);
    return ParseFontDescription(text);
}

HFONT CreateFontFromSpec(HWND window, const FontSpec& spec)
{
    LOGFONTA font;
    ZeroMemory(&font, sizeof font);
    if (spec.pointUnits) {
        HDC dc = GetDC(window);
        // Points become pixels: 10 points at 96 dots per inch give -MulDiv(10, 96, 72) = -13, and
        // a negative height asks for a character height rather than a cell height.
        font.lfWidth = -MulDiv(spec.width, GetDeviceCaps(dc, LOGPIXELSX), 72);
        font.lfHeight = -MulDiv(spec.height, GetDeviceCaps(dc, LOGPIXELSY), 72);
        ReleaseDC(window, dc);
    } else {
        font.lfWidth = spec.width;
        font.lfHeight = spec.height;
    }
    font.lfWeight = spec.weight;
    font.lfItalic = (BYTE)spec.italic;
    font.lfCharSet = spec.charSet;
    font.lfPitchAndFamily = (BYTE)(spec.pitch | spec.family);
    lstrcpynA(font.lfFaceName, spec.faceName, LF_FACESIZE);
    return CreateFontIndirectA(&font);
}
