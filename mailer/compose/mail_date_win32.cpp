// Reads the clock and the time zone for the Date and Message-ID values.
#include "compose/mail_date_win32.h"

#include <windows.h>
#include "common/win32/local_time_win32.h"
#include <wincrypt.h>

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

namespace {

// 64 random bits from the system's generator; where it cannot be had, the
// performance counter, the tick count and the process id mixed, which still
// differ between two runs in the same second.
uint64_t RandomPart()
{
    uint64_t value = 0;
    HCRYPTPROV provider = 0;
    if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        BOOL got = CryptGenRandom(provider, sizeof value, reinterpret_cast<BYTE*>(&value));
        CryptReleaseContext(provider, 0);
        if (got) return value;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    value = uint64_t(counter.QuadPart) ^ (uint64_t(GetTickCount()) << 32) ^ (uint64_t(GetCurrentProcessId()) << 16);
    // A 64-bit mix (splitmix64's finaliser), so that close inputs differ everywhere.
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ULL;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

}  // namespace

void FillMessageId(char* output, size_t outputSize, const char* address, uint16_t counter,
                   const char* tag)
{
    LocalTime time;
    ReadLocalClock(&time, nullptr);
    MakeMessageId(output, outputSize, time, address, counter, tag, GetCurrentProcessId(), RandomPart());
}
