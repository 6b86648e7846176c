// The machine's clock for the Date and Message-ID values.
#pragma once
#include <cstddef>
#include <cstdint>
#include "compose/mail_date.h"

// Local wall-clock time and its offset from UTC in minutes, positive east of
// Greenwich, daylight saving included when it is in effect.
void ReadLocalClock(LocalTime* time, int32_t* utcOffsetMinutes);

// The Date value for now, for example "Thu, 05 Dec 2002 09:07:03 +0900".
void FillMailDate(char* output, size_t outputSize);

// The Message-ID value for now (without angle brackets).
void FillMessageId(char* output, size_t outputSize, const char* address, uint16_t counter,
                   const char* tag);
