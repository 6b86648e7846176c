// Installing and starting the token keeper service.
#include "engine/keeper_service_win32.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "common/core/path.h"
#include "common/core/service_command.h"
#include "common/win32/holders.h"
#include "common/win32/service_win32.h"
#include "engine/install_log_win32.h"
#include "engine/install_request.h"
#include "engine/script_win32.h"
#include "engine/uninstall_list_win32.h"
#include "keeper/keeper_alert_win32.h"
#include "keeper/keeper_service.h"

namespace {

// The uninstall list section where RecordOnce writes the service name and the event source, each
// under its own numbered key.
const char kServiceSection[] = "Services_Deliv";
const char kServiceDescription[] =
    "Keeps the OAuth sign-ins of Tarnwick Scan-to-Mail alive and gives the mailer of every account the "
    "current access token.";

// Waits (bounded) until the service runs. True when it does.
bool WaitUntilRunning(SC_HANDLE service)
{
    // Polls every 200 ms from one start tick, and unsigned subtraction of GetTickCount values
    // stays right across the counter's wraparound. It gives up at KEEPER_START_WAIT_MS (15000 ms,
    // about 75 polls) or when a query fails.
    DWORD start = GetTickCount();
    for (;;) {
        SERVICE_STATUS status;
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == SERVICE_RUNNING) return true;
        // A service that was just asked to start may still report stopped for a moment, so stopped
        // counts as failure only after the first second.
        if (status.dwCurrentState == SERVICE_STOPPED && GetTickCount() - start > 1000) return false;
        if (GetTickCount() - start >= KEEPER_START_WAIT_MS) return false;
        Sleep(200);
    }
}

// Writes value under the first free key of keyFormat in [Services_Deliv]
// unless it is listed there already. False when the list failed.
bool RecordOnce(const char* listPath, const char* keyFormat, const char* value)
{
    // A rerun into the same list finds the value and writes nothing, so the uninstaller sees each
    // name once.
    if (FindListedValue(value, listPath, kServiceSection, keyFormat) >= 0) return true;
    int number = FirstFreeListKey(listPath, kServiceSection, keyFormat);
    if (number < 0) {
        InstallFailed(INSTALL_RECORD_FAILED, "list failed: [%s] has no free number for %s", kServiceSection, value);
        return false;
    }
    char key[32];
    // keyFormat takes the number, so "Service%02d" with free number 3 gives "Service03".
    snprintf(key, sizeof key, keyFormat, number);
    WriteListValue(listPath, kServiceSection, key, value);
    // Success is read from the install report, not from WriteListValue, so any failure reported
    // earlier in the run also makes this false.
    return FirstInstallFailure() == INSTALL_DONE;
}

}  // namespace

void StopKeeperServiceBeforeCopy(const char* programPath)
{
    // Connect rights suffice here. A manager or service that cannot be opened lets the copy go
    // ahead without a stop.
    ServiceHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsOpen()) return;
    ServiceHolder service(OpenServiceA(manager, KEEPER_SERVICE_NAME,
                                       SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_STOP));
    std::string command;
    // Only a service whose command runs programPath is stopped; a service of that name that runs
    // any other program is left running.
    if (!service.IsOpen() || !ReadServiceCommand(service, &command) ||
        !ServiceRunsProgram(command.c_str(), programPath))
        return;
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
    // A service that is already stopping gets no second stop request, and the wait below covers
    // it.
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        InstallLog("service: %s could not be stopped (error %lu)", KEEPER_SERVICE_NAME, GetLastError());
        return;
    }
    DWORD start = GetTickCount();
    // Polls every 200 ms for up to KEEPER_STOP_WAIT_MS (20000 ms); a query that fails ends the
    // wait early.
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount() - start < KEEPER_STOP_WAIT_MS)
        Sleep(200);
    // The log reports the last state that was read, and nothing here stops the installation.
    InstallLog(status.dwCurrentState == SERVICE_STOPPED ? "service: %s stopped to replace its program"
                                                         : "service: %s still stopping",
               KEEPER_SERVICE_NAME);
}

void InstallKeeperService(const char* listPath, const char* programPath, bool mustRun)
{
    // Room for the path, the two quotes around it and the terminator.
    char command[PATH_SIZE + 3];
    if (!QuoteServiceProgram(programPath, command, sizeof command)) {
        InstallFailed(INSTALL_SERVICE_FAILED, "service: %s: no usable program path %s", KEEPER_SERVICE_NAME,
                      programPath);
        return;
    }
    // Recorded before it is made, so that a service made by a run that
    // stops later is still the uninstaller's to remove; so is the event
    // source the service registers when it starts (its message file is the
    // program, which the event viewer would look for after the removal).
    if (!RecordOnce(listPath, "Service%02d", KEEPER_SERVICE_NAME) ||
        !RecordOnce(listPath, "EventSource%02d", KEEPER_EVENT_SOURCE))
        return;

    // Create rights are asked for as well, because the service is normally made here.
    ServiceHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager.IsOpen()) {
        InstallFailed(INSTALL_SERVICE_FAILED, "service: the service control manager cannot be opened (error %lu)",
                      GetLastError());
        return;
    }
    // A null account name makes the service run as LocalSystem. The handle gets change-config
    // rights so that the description can be set right after.
    ServiceHolder service(CreateServiceA(manager, KEEPER_SERVICE_NAME, KEEPER_DISPLAY_NAME,
                                         SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                             SERVICE_START,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                         command, nullptr, nullptr, nullptr, nullptr /* LocalSystem */, nullptr));
    if (service.IsOpen()) {
        InstallLog("service: %s (%s) created: %s, automatic start, LocalSystem", KEEPER_SERVICE_NAME,
                   KEEPER_DISPLAY_NAME, command);
        SERVICE_DESCRIPTIONA description = {const_cast<char*>(kServiceDescription)};
        ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description);
    } else if (GetLastError() == ERROR_SERVICE_EXISTS) {
        // The existing service is reopened with read and start rights only, so its configuration
        // is not changed.
        service.Reset(OpenServiceA(manager, KEEPER_SERVICE_NAME,
                                   SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START));
        std::string existing;
        if (!service.IsOpen() || !ReadServiceCommand(service, &existing)) {
            InstallFailed(INSTALL_SERVICE_FAILED, "service: %s exists already and cannot be read (error %lu)",
                          KEEPER_SERVICE_NAME, GetLastError());
            return;
        }
        // A service of the name that runs another program is somebody
        // else's (or a forgotten installation's): setup does not take it over.
        if (!ServiceRunsProgram(existing.c_str(), programPath)) {
            InstallFailed(INSTALL_SERVICE_FAILED, "service: %s exists already and runs %s, not %s",
                          KEEPER_SERVICE_NAME, existing.c_str(), command);
            return;
        }
        InstallLog("kept: service %s (there already, runs %s)", KEEPER_SERVICE_NAME, existing.c_str());
    } else {
        InstallFailed(INSTALL_SERVICE_FAILED, "service: %s cannot be created (error %lu)", KEEPER_SERVICE_NAME,
                      GetLastError());
        return;
    }

    // Already running counts as success, for example a kept service that was never stopped.
    if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        if (mustRun)
            InstallFailed(INSTALL_SERVICE_FAILED, "service: %s did not start (error %lu)", KEEPER_SERVICE_NAME,
                          GetLastError());
        else
            InstallLog("service: %s did not start (error %lu); it starts with the system", KEEPER_SERVICE_NAME,
                       GetLastError());
        return;
    }
    // The wait tells a start that the manager accepted apart from one that actually reaches
    // running.
    if (WaitUntilRunning(service))
        InstallLog("service: %s runs", KEEPER_SERVICE_NAME);
    else if (mustRun)
        InstallFailed(INSTALL_SERVICE_FAILED, "service: %s does not report running", KEEPER_SERVICE_NAME);
    else
        InstallLog("service: %s does not report running yet; it starts with the system", KEEPER_SERVICE_NAME);
}

// True only when every step holds: the service opens, its command names programPath and it reports
// running. A service of that name that runs another program gives false.
bool KeeperServiceRuns(const char* programPath)
{
    ServiceHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsOpen()) return false;
    ServiceHolder service(OpenServiceA(manager, KEEPER_SERVICE_NAME, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    std::string command;
    SERVICE_STATUS status;
    return service.IsOpen() && ReadServiceCommand(service, &command) &&
           ServiceRunsProgram(command.c_str(), programPath) && QueryServiceStatus(service, &status) &&
           status.dwCurrentState == SERVICE_RUNNING;
}

// Unlike KeeperServiceRuns, this does not compare the service's program, so any service named
// KEEPER_SERVICE_NAME is started.
bool StartKeeperService()
{
    ServiceHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsOpen()) return false;
    ServiceHolder service(OpenServiceA(manager, KEEPER_SERVICE_NAME, SERVICE_QUERY_STATUS | SERVICE_START));
    if (!service.IsOpen()) return false;
    if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
    return WaitUntilRunning(service);
}
