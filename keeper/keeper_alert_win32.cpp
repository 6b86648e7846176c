// Events and the sign-in alert.
#include "keeper_alert_win32.h"

#include <windows.h>

#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/sign_in_alert.h"
#include "common/win32/holders.h"
#include "keeper_service.h"

namespace {

// The source's key in the registry; its last part is KEEPER_EVENT_SOURCE, joined at compile time,
// so renaming the source moves the key.
const char EVENT_SOURCE_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" KEEPER_EVENT_SOURCE;

}  // namespace

std::string KeeperFolder()
{
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut to fit the buffer, so a cut path counts as
    // unknown rather than being used.
    if (length == 0 || length >= MAX_PATH) return std::string();
    std::string folder(path, length);
    size_t slash = folder.find_last_of('\\');
    // For example "C:\Keeper\keeper.exe" gives "C:\Keeper\": the backslash is kept so callers
    // append a file name directly.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

void RegisterKeeperEventSource()
{
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    KeyHolder key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        return;
    // The size length + 1 includes the terminating zero that GetModuleFileNameA writes after the
    // path.
    RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), length + 1);
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
}

bool WriteKeeperEvent(int kind, int id, const std::string& text)
{
    HANDLE source = RegisterEventSourceA(nullptr, KEEPER_EVENT_SOURCE);
    if (!source) return false;
    // Any kind other than error or warning, an unknown value included, is written as information.
    WORD type = kind == KEEPER_EVENT_ERROR     ? EVENTLOG_ERROR_TYPE
                : kind == KEEPER_EVENT_WARNING ? EVENTLOG_WARNING_TYPE
                                               : EVENTLOG_INFORMATION_TYPE;
    const char* strings[1] = {text.c_str()};
    // One insertion string, with no category, user or raw data; the id goes to the log unchanged.
    BOOL written = ReportEventA(source, type, 0, DWORD(id), nullptr, 1, 0, strings, nullptr);
    // The source is opened and closed for each event, so no handle is kept between calls.
    DeregisterEventSource(source);
    return written != FALSE;
}

void RaiseSignInAlert(const std::string& account, bool refused, const std::string& error)
{
    // A refused refresh is an error and any other failure a warning; the last argument tells the
    // text whether the account is an app registration.
    WriteKeeperEvent(refused ? KEEPER_EVENT_ERROR : KEEPER_EVENT_WARNING, KEEPER_EVENT_NEEDS_ATTENTION,
                     SignInAlertText(account, refused, error,
                                     AppRegistrationKind(account.c_str()) != APP_KIND_NONE));
    // The mailer's notice 4 reads every registration's health itself and
    // writes the log record and the mail; the keeper does not wait for it.
    StartAdministratorNotice();
}

void StartAdministratorNotice()
{
    std::string folder = KeeperFolder();
    if (folder.empty()) return;
    std::string mailer = folder + "mailer.exe";
    // Without an installed mailer the event already written is the whole alert.
    if (GetFileAttributesA(mailer.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    std::string commandLine = "\"" + mailer + "\" -E4";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(mailer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       folder.c_str(), &startup, &process)) {
        // Both handles close at once: nothing waits for the mailer or reads its exit code.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
