// The system clock as a LocalTime.
#pragma once
#include <windows.h>
#include "common/core/local_time.h"

// Copies the fields of a SYSTEMTIME (milliseconds are dropped).
LocalTime ToLocalTime(const SYSTEMTIME& time);

// The current local time.
LocalTime ReadLocalTime();
