// Reads the clock and the time zone for the Date and Message-ID values.
#include "compose/mail_date_win32.h"

#include <windows.h>
#include "common/win32/local_time_win32.h"
#include "common/win32/random_win32.h"

void ReadLocalClock(LocalTime* time, int32_t* utcOffsetMinutes)
{
    if (time) *time = ReadLocalTime();
    if (!utcOffsetMinutes) return;
    // Bias is UTC minus local time in minutes; the zone id says which of the
    // two extra biases is in effect right now.
    TIME_ZONE_INFORMATION zone;
    DWORD id = GetTimeZoneInformation(&zone);
    LONG bias = 0;
    if (id != TIME_ZONE_ID_INVALID) {
        bias = zone.Bias;
        if (id == TIME_ZONE_ID_DAYLIGHT)
            bias += zone.DaylightBias;
        else if (id == TIME_ZONE_ID_STANDARD)
            bias += zone.StandardBias;
    }
    *utcOffsetMinutes = -bias;
}

void FillMailDate(char* output, size_t outputSize)
{
    LocalTime time;
    int32_t offset = 0;
    ReadLocalClock(&time, &offset);
    FormatMailDate(output, outputSize, time, offset);
}

void FillMessageId(char* output, size_t outputSize, const char* address, uint16_t counter,
                   const char* tag)
{
    LocalTime time;
    ReadLocalClock(&time, nullptr);
    MakeMessageId(output, outputSize, time, address, counter, tag, GetCurrentProcessId(), RandomBits64());
}
