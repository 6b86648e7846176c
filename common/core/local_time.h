// A local calendar time as the Windows clock gives it, without windows.h,
// for the Date header, the Message-ID and the delivery log's names.
#pragma once

struct LocalTime {
    int year, month, day;           // month 1 to 12
    int dayOfWeek;                  // 0 Sunday to 6 Saturday
    int hour, minute, second;
};
