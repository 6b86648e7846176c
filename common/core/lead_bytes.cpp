// Filling lead-byte tables and walking text by characters.
#include "common/core/lead_bytes.h"

void FillNoLeadBytes(LeadByteTable* table)
{
    for (int b = 0; b < 256; ++b) table->isLead[b] = false;
}

void FillShiftJisLeadBytes(LeadByteTable* table)
{
    for (int b = 0; b < 256; ++b)
        table->isLead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

size_t CharLength(const LeadByteTable& table, const char* p)
{
    unsigned char first = static_cast<unsigned char>(p[0]);
    if (!first) return 0;
    // A lead byte counts as a pair only when a byte follows it, so a walk never steps over the
    // NUL.
    return table.isLead[first] && p[1] ? 2 : 1;
}

bool EndsWithBackslash(const LeadByteTable& table, const char* text)
{
    if (!text) return false;
    bool lastIsBackslash = false;
    // The walk runs from the start because a trail byte cannot be told from a single-byte
    // character by looking backwards. With Shift_JIS, "\x95\x5C" ends in a trail byte and gives
    // false.
    for (const char* p = text; *p; p = NextChar(table, p))
        lastIsBackslash = CharLength(table, p) == 1 && *p == '\\';
    return lastIsBackslash;
}

LeadByteTable MakeSingleByteTable()
{
    LeadByteTable table;
    FillNoLeadBytes(&table);
    return table;
}

LeadByteTable MakeShiftJisTable()
{
    LeadByteTable table;
    FillShiftJisLeadBytes(&table);
    return table;
}
