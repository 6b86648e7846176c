// Services: the command a service runs.
#include "common/win32/service_win32.h"

#include <vector>

bool ReadServiceCommand(SC_HANDLE service, std::string* command)
{
    command->clear();
    DWORD needed = 0;
    // This first call has no buffer and is expected to fail; it is made only to learn the size in
    // needed.
    QueryServiceConfigA(service, nullptr, 0, &needed);
    // Needed 0 means the size query failed; above 64 KiB is taken as unreasonable.
    if (needed == 0 || needed > 64 * 1024) return false;
    std::vector<char> buffer(needed);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service, config, needed, &needed) || !config->lpBinaryPathName) return false;
    *command = config->lpBinaryPathName;
    return true;
}
