// Date and Message-ID values of a mail.
#pragma once
#include <cstddef>
#include <cstdint>
#include "common/core/local_time.h"

// "Thu, 05 Dec 2002 09:07:03 +0900"; utcOffsetMinutes is positive east of
// Greenwich. output holds at least 32 bytes (more for years beyond 9999).
void FormatMailDate(char* output, size_t outputSize, const LocalTime& time, int32_t utcOffsetMinutes);

// "%04d%02d%02d%02d%02d%02d.%02X.%X.%016llX%s@%s": date and time, the
// counter, the process id and a 64-bit random part in upper-case hex, the
// tag (at most 40 bytes of it) and the host part of address (the second
// non-empty piece between at-signs, else the whole address). The counter
// repeats across concurrent runs and after it wraps, so without the process
// id and the random part two runs of one sender in one second would share
// an identifier, and mail stores drop a message whose identifier they have
// seen. The part before the at-sign is kept a valid dot-atom: empty fields
// are left out with their dots, so the tag "." gives
// "20021205090703.00.1F4.0123456789ABCDEF@host". With a tag of "." and an
// address of at most 64 characters the identifier holds at most 110
// characters. Never writes more than outputSize bytes including the NUL.
void MakeMessageId(char* output, size_t outputSize, const LocalTime& time, const char* address,
                   uint16_t counter, const char* tag, uint32_t processId, uint64_t randomPart);
