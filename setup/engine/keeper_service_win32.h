// The token keeper service: registered with the service control manager
// after the files and records, and started.
#pragma once

// Records the service in the uninstall list ([Services_Deliv]), creates it
// (own process, automatic start, LocalSystem, the quoted path of
// programPath) and starts it. A service of that name that runs programPath
// already is kept; one that runs any other program is not taken over: the
// installation stops (INSTALL_SERVICE_FAILED), as it does when the service
// cannot be created. A start that fails is logged: the service starts with
// the system, unless mustRun (an upgrade, which restores the old keeper
// rather than leave none running): then it fails (INSTALL_SERVICE_FAILED).
// Steps and failures go through the install report.
void InstallKeeperService(const char* listPath, const char* programPath, bool mustRun = false);

// Whether the keeper service runs programPath now.
bool KeeperServiceRuns(const char* programPath);
// Starts the keeper service and waits (bounded) until it runs. True when
// it runs.
bool StartKeeperService();

// Before the files are copied: a keeper service that runs programPath
// already (an earlier installation into the same folder) is stopped, with
// a bounded wait, so that its program can be replaced; InstallKeeperService
// starts it again. Any other service is left alone.
void StopKeeperServiceBeforeCopy(const char* programPath);

// How long setup waits for the started service to report that it runs.
const unsigned KEEPER_START_WAIT_MS = 15000;
// How long setup waits for it to stop.
const unsigned KEEPER_STOP_WAIT_MS = 20000;
