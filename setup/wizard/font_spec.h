// Font descriptions of message.ini's [FONT] section: "width,height,weight,
// charset,pitch,family,italic,spare,[DIALOG,]face". Byte-level; the font
// itself is made in fonts_win32.cpp.
#pragma once

struct FontSpec {
    int width;
    int height;
    int weight;
    unsigned char charSet;
    unsigned char pitch;
    unsigned char family;
    int italic;
    int spareFlag;   // recorded only; no font property follows from it
    int pointUnits;  // 1: width and height are points ("DIALOG")
    char faceName[32];
};

// The description used when a key is missing: 8 by 16 logical units,
// weight 400, default character set and pitch, roman family, no face name.
FontSpec DefaultFontSpec();

// Parses one description (any length; NULL counts as empty). Fields may stop
// anywhere; consecutive commas count as one separator. Unknown names leave
// the field at its default; a face name longer than 31 bytes is ignored.
FontSpec ParseFontDescription(const char* text);
