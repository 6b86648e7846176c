// The services the uninstall list records ([Services_Deliv] ServiceNN):
// stopped and deleted before any file goes, so that no service is left
// pointing at a removed file. Only a service that runs a file this
// product's section records in its installation folder is touched.
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "common/core/service_command.h"
#include "common/win32/holders.h"
#include "common/win32/service_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "core/list_paths.h"
#include "uninstaller_win32.h"

namespace {

const char kServiceSection[] = "Services_Deliv";

// The recorded file of the product's section that the command runs (or,
// without asCommand, that the path names), when that file lies directly in
// the recorded installation folder; empty otherwise.
std::string RecordedProgramOf(const std::string& command, bool asCommand = true)
{
    char folder[LIST_VALUE_SIZE];
    std::string location = "UNINSTALL_";
    location += g_uninstall.command.mode;
    if (!ReadListValue(location.c_str(), "PATH", folder) || strlen(folder) >= PATH_SIZE) return "";
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
    for (int i = 0;; ++i) {
        char file[LIST_VALUE_SIZE];
        if (!ReadListValue(g_uninstall.command.mode, NumberedKey("FILE", i).c_str(), file)) break;
        if (strlen(file) >= PATH_SIZE || CheckListPath(file, AnsiLeadBytes()) != LIST_PATH_OK) continue;
        // Directly in the installation folder, not below it.
        if (lstrlenA(file) <= (int)prefix.size() ||
            CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, file, (int)prefix.size(), prefix.c_str(),
                           (int)prefix.size()) != CSTR_EQUAL ||
            strchr(file + prefix.size(), '\\'))
            continue;
        if (asCommand ? ServiceRunsProgram(command.c_str(), file) : lstrcmpiA(command.c_str(), file) == 0)
            return file;
    }
    return "";
}

// Asks the service to stop and waits, bounded, until it has. True when it
// is stopped.
bool StopService(SC_HANDLE service, const char* name)
{
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
        LogLine("service %s: stop refused (error %lu)", name, GetLastError());
        return false;
    }
    DWORD start = GetTickCount();
    while (GetTickCount() - start < SERVICE_STOP_WAIT_MS) {
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        Sleep(200);
    }
    LogLine("service %s: still running after %u s", name, SERVICE_STOP_WAIT_MS / 1000);
    return false;
}

// 1: gone (or never there); 0: kept.
bool RemoveOneService(SC_HANDLE manager, const char* name)
{
    ServiceHolder service(OpenServiceA(manager, name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_STOP |
                                                          DELETE));
    if (!service.IsOpen()) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            LogLine("service %s: not there", name);
            return true;
        }
        LogLine("service %s: cannot be opened (error %lu): kept", name, GetLastError());
        NoteKept();
        return false;
    }
    std::string command;
    if (!ReadServiceCommand(service, &command)) {
        LogLine("service %s: its configuration cannot be read: kept", name);
        NoteKept();
        return false;
    }
    std::string program = RecordedProgramOf(command);
    if (program.empty()) {
        // Somebody else's service of that name (or one that a later setup
        // pointed elsewhere): not ours to stop or delete, and it runs no
        // file this removal takes.
        LogLine("service %s: runs %s, not a file of this installation: left alone", name, command.c_str());
        return true;
    }
    ShowRemoving(name);
    bool stopped = StopService(service, name);
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
        LogLine("service %s: cannot be deleted (error %lu): kept, and so is %s", name, GetLastError(),
                program.c_str());
        g_uninstall.serviceFiles.push_back(program);
        NoteKept();
        return false;
    }
    if (!stopped) {
        // Marked for deletion; it goes when it stops. Its program stays so
        // that the running service never runs from a removed file.
        LogLine("service %s: deleted, but still running: %s is kept", name, program.c_str());
        g_uninstall.serviceFiles.push_back(program);
        NoteKept();
        return false;
    }
    LogLine("service %s: stopped and deleted (it ran %s)", name, program.c_str());
    return true;
}

// The event sources of the services ([Services_Deliv] EventSourceNN): a
// source's key names the program whose messages the event viewer shows, and
// would be left pointing at a removed file. Only a source whose message
// file is a recorded file of the installation folder is deleted. False when
// one of ours stays.
bool RemoveOneEventSource(const char* name)
{
    std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
    key += name;
    char file[PATH_SIZE] = "";
    {
        KeyHolder source;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, source.Receive()) != ERROR_SUCCESS) {
            LogLine("event source %s: not there", name);
            return true;
        }
        DWORD type = 0, size = sizeof file - 1;
        if (RegQueryValueExA(source, "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            file[0] = '\0';
        file[size < sizeof file ? size : sizeof file - 1] = '\0';
    }
    if (!file[0] || RecordedProgramOf(file, false).empty()) {
        LogLine("event source %s: its messages come from %s, not a file of this installation: left alone", name,
                file[0] ? file : "(none)");
        return true;
    }
    ShowRemoving(name);
    if (DeleteMachineKey(key.c_str())) return true;
    NoteKept();
    return false;
}

// Rewrites the numbered records stem%02d of the section with what stays.
void KeepRecords(const char* stem, const std::vector<std::string>& records, const std::vector<std::string>& kept)
{
    for (size_t i = 0; i < records.size(); ++i)
        WritePrivateProfileStringA(kServiceSection, NumberedKey(stem, (int)i).c_str(), nullptr,
                                   g_uninstall.command.listPath);
    for (size_t i = 0; i < kept.size(); ++i)
        WritePrivateProfileStringA(kServiceSection, NumberedKey(stem, (int)i).c_str(), kept[i].c_str(),
                                   g_uninstall.command.listPath);
}

// A service or event source name of a record: at most 256 characters, no
// backslash (it must name one key, not a path below another).
bool IsPlainName(const char* name)
{
    return strlen(name) <= 256 && !strchr(name, '\\') && !strchr(name, '/');
}

}  // namespace

void RemoveRecordedServices()
{
    // The 9x family has no services.
    if (GetVersion() & 0x80000000) return;
    char first[LIST_VALUE_SIZE], firstSource[LIST_VALUE_SIZE];
    if (!ReadListValue(kServiceSection, NumberedKey("Service", 0).c_str(), first) &&
        !ReadListValue(kServiceSection, NumberedKey("EventSource", 0).c_str(), firstSource))
        return;
    ServiceHolder manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsOpen()) {
        LogLine("services: the service control manager cannot be opened (error %lu): kept", GetLastError());
        NoteKept();
        return;
    }
    std::vector<std::string> records, kept;
    for (int i = 0;; ++i) {
        char name[LIST_VALUE_SIZE];
        if (!ReadListValue(kServiceSection, NumberedKey("Service", i).c_str(), name)) break;
        records.push_back(name);
        if (!IsPlainName(name)) {
            LogLine("refused service record %.60s: no service name", name);
            continue;
        }
        if (!RemoveOneService(manager, name)) kept.push_back(name);
    }
    std::vector<std::string> sources, keptSources;
    for (int i = 0;; ++i) {
        char name[LIST_VALUE_SIZE];
        if (!ReadListValue(kServiceSection, NumberedKey("EventSource", i).c_str(), name)) break;
        sources.push_back(name);
        if (!IsPlainName(name)) {
            LogLine("refused event source record %.60s: no source name", name);
            continue;
        }
        if (!RemoveOneEventSource(name)) keptSources.push_back(name);
    }
    // The records of what went are dropped; what stays is listed from 00.
    KeepRecords("Service", records, kept);
    KeepRecords("EventSource", sources, keptSources);
    if (kept.empty() && keptSources.empty())
        WritePrivateProfileStringA(kServiceSection, nullptr, nullptr, g_uninstall.command.listPath);
}

bool IsServiceProgram(const char* file)
{
    for (const std::string& program : g_uninstall.serviceFiles)
        if (lstrcmpiA(program.c_str(), file) == 0) return true;
    return false;
}
