// Double-byte character walking over ANSI code page text. The table says
// which bytes start a two-byte character; the Windows side fills it from the
// system's code page (FillAnsiLeadBytes), tests fill it for Shift_JIS or for
// a single-byte code page. Walking by characters keeps a second byte of
// 0x5C (a backslash in ASCII) from being taken for a path separator.
#pragma once
#include <cstddef>

struct LeadByteTable {
    bool isLead[256];
};

// No lead bytes: every byte is a character (code pages such as 1252).
void FillNoLeadBytes(LeadByteTable* table);

// The lead bytes of Shift_JIS (code page 932): 0x81 to 0x9F and 0xE0 to 0xFC.
void FillShiftJisLeadBytes(LeadByteTable* table);

// The two filled tables as values, for tests and fuzz targets.
LeadByteTable MakeSingleByteTable();
LeadByteTable MakeShiftJisTable();

// Bytes in the character at p: 2 for a lead byte followed by a further
// byte, 1 otherwise (a lead byte right before the NUL stands alone), 0 at
// the NUL.
size_t CharLength(const LeadByteTable& table, const char* p);

// The character after the one at p; p itself at the NUL.
inline const char* NextChar(const LeadByteTable& table, const char* p)
{
    return p + CharLength(table, p);
}

// True when the text's last character is a backslash of its own, not the
// second byte of a double-byte character. False for null or empty text.
bool EndsWithBackslash(const LeadByteTable& table, const char* text);
