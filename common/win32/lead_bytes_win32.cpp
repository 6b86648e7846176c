// Lead bytes of the system's ANSI code page, for the byte-level walkers.
#include "common/win32/lead_bytes_win32.h"
#include <windows.h>

void FillAnsiLeadBytes(LeadByteTable* table)
{
    for (int b = 0; b < 256; ++b) table->isLead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE;
}

const LeadByteTable& AnsiLeadBytes()
{
    static LeadByteTable table;
    static bool filled = false;
    if (!filled) {
        FillAnsiLeadBytes(&table);
        filled = true;
    }
    return table;
}
