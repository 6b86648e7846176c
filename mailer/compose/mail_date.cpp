// Date and Message-ID values. Both read the clock through the caller, so the
// texts are pure functions of their arguments.
#include "compose/mail_date.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* const DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The clock never hands out values outside the tables; a corrupted record
// must still not index past them.
const char* DayName(int dayOfWeek) { return DAY_NAMES[((dayOfWeek % 7) + 7) % 7]; }

const char* MonthName(int month)
{
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    return MONTH_NAMES[month - 1];
}

// Locates the host part of address: the second non-empty piece between
// at-signs, else the whole address.
void FindHostPart(const char* address, const char** start, int* length)
{
    const char* p = address;
    int piece = 0;
    while (*p) {
        while (*p == '@') ++p;
        if (!*p) break;
        const char* begin = p;
        while (*p && *p != '@') ++p;
        if (++piece == 2) {
            *start = begin;
            *length = static_cast<int>(p - begin);
            return;
        }
    }
    *start = address;
    *length = static_cast<int>(p - address);
}

}  // namespace

void FormatMailDate(char* output, size_t outputSize, const LocalTime& time, int32_t utcOffsetMinutes)
{
    if (!output || outputSize == 0) return;
    // Computed in 64 bits so that even INT32_MIN has an absolute value.
    long long offset = utcOffsetMinutes;
    long long magnitude = offset < 0 ? -offset : offset;
    char zone[32];
    snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+',
             static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
    snprintf(output, outputSize, "%s, %02d %s %d %02d:%02d:%02d %s", DayName(time.dayOfWeek),
             time.day, MonthName(time.month), time.year, time.hour, time.minute, time.second, zone);
}

void MakeMessageId(char* output, size_t outputSize, const LocalTime& time, const char* address,
                   uint16_t counter, const char* tag, uint32_t processId, uint64_t randomPart)
{
    if (!output || outputSize == 0) return;
    const char* host = "";
    int hostLength = 0;
    if (address) FindHostPart(address, &host, &hostLength);
    // The local part must be a dot-atom: a tag of "." (or any tag that
    // leaves a dot at the end or two dots together) would make an empty
    // field, so empty fields are left out with their dots.
    char local[128];
    snprintf(local, sizeof local, "%04d%02d%02d%02d%02d%02d.%02X.%lX.%016llX%.40s", time.year, time.month,
             time.day, time.hour, time.minute, time.second, static_cast<unsigned>(counter),
             static_cast<unsigned long>(processId), static_cast<unsigned long long>(randomPart), tag ? tag : "");
    char atom[sizeof local];
    size_t n = 0;
    for (const char* p = local; *p; ++p) {
        if (*p == '.' && (n == 0 || atom[n - 1] == '.')) continue;
        atom[n++] = *p;
    }
    if (n > 0 && atom[n - 1] == '.') --n;
    atom[n] = 0;
    snprintf(output, outputSize, "%s@%.*s", atom, hostLength, host);
}
