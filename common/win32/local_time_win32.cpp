// SYSTEMTIME to LocalTime, in one place.
#include "common/win32/local_time_win32.h"

// A field-by-field copy. wMilliseconds has no counterpart and is dropped, and dayOfWeek keeps the
// SYSTEMTIME numbering, in which Sunday is 0.
LocalTime ToLocalTime(const SYSTEMTIME& time)
{
    LocalTime result;
    result.year = time.wYear;
    result.month = time.wMonth;
    result.day = time.wDay;
    result.dayOfWeek = time.wDayOfWeek;
    result.hour = time.wHour;
    result.minute = time.wMinute;
    result.second = time.wSecond;
    return result;
}

LocalTime ReadLocalTime()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return ToLocalTime(now);
}
