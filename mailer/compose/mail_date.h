// Date and Message-ID values of a mail.
#pragma once
#include <cstddef>
#include <cstdint>
#include "common/core/local_time.h"

// "Thu, 05 Dec 2002 09:07:03 +0900"; utcOffsetMinutes is positive east of
// Greenwich. output holds at least 32 bytes (more for years beyond 9999).
void FormatMailDate(char* output, size_t outputSize, const LocalTime& time, int32_t utcOffsetMinutes);

// "%04d%02d%02d%02d%02d%02d.%02X%s@%s" with the tag (at most 40 bytes of it)
// and the host part of address (the second non-empty piece between
// at-signs, else the whole address). The part before the at-sign is kept a
// valid dot-atom: empty fields are left out with their dots, so the tag "."
// gives "20021205090703.00@host". Never writes more than outputSize bytes
// including the NUL.
void MakeMessageId(char* output, size_t outputSize, const LocalTime& time, const char* address,
                   uint16_t counter, const char* tag);
