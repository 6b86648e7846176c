// The lead-byte table of the system's ANSI code page.
#pragma once
#include "common/core/lead_bytes.h"

// Fills table from the ANSI code page the system runs with.
void FillAnsiLeadBytes(LeadByteTable* table);

// The table of the ANSI code page, filled on first use. The code page does
// not change while a program runs.
const LeadByteTable& AnsiLeadBytes();
