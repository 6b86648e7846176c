// Defaults of the delivery settings and the Windows version classes.
#include "settings.h"
#include <cstring>

void SetDefaultSettings(DeliverySettings* settings)
{
    memset(settings, 0, sizeof *settings);
    settings->port = 25;
}

int ClassifyWindowsVersion(unsigned platformId, unsigned major, unsigned minor)
{
    enum { PLATFORM_WIN32S = 0, PLATFORM_WINDOWS = 1, PLATFORM_NT = 2 };
    switch (platformId) {
    case PLATFORM_WIN32S:
        return 1;
    case PLATFORM_WINDOWS:
        if (minor == 0) return 2;
        if (minor == 10) return 3;
        if (minor == 90) return 4;
        return 0;
    case PLATFORM_NT:
        if (major == 3 || major == 4) return 5;
        if (major == 5 && minor == 0) return 6;
        if (major == 5 && minor == 1) return 7;
        return 0;
    default:
        return 0;
    }
}
