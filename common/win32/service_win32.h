// What setup and the uninstaller share about services: a holder for
// service manager and service handles, and the command a service runs.
#pragma once
#include <windows.h>

#include <string>

#include "common/win32/holders.h"

struct ServiceHandleTraits {
    typedef SC_HANDLE Type;
    static SC_HANDLE Empty() { return nullptr; }
    static bool IsOpen(SC_HANDLE h) { return h != nullptr; }
    static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
typedef Holder<ServiceHandleTraits> ServiceHolder;

// The service's command line as the manager holds it (opened with
// SERVICE_QUERY_CONFIG). False when it cannot be read or is unreasonably long.
bool ReadServiceCommand(SC_HANDLE service, std::string* command);
