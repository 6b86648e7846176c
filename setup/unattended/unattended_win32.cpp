// The unattended installation, setup's second front end beside the wizard:
// the wizard's answers from an answers file, the same checks and the same
// installation, no window at all, an exit code per outcome and, on request,
// a log of what was done.
#include "unattended/unattended_win32.h"

#include <windows.h>

#include <cstring>

#include "common/core/path.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "engine/checks_win32.h"
#include "engine/choices_win32.h"
#include "engine/install_win32.h"
#include "engine/script_win32.h"
#include "engine/upgrade_win32.h"
#include "unattended/unattended.h"
#include "wizard/setup_text.h"

namespace {

const char kAnswers[] = "Setup";

// The installation log (the Log answer): one line per step, in the
// system's ANSI code page. Without an open log nothing is written.
HANDLE g_logFile = INVALID_HANDLE_VALUE;

void OpenLog(const char* path)
{
    g_logFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
}

// Appends one line (at most 1023 bytes) and CR LF.
void LogLine(void*, const char* text)
{
    if (g_logFile == INVALID_HANDLE_VALUE) return;
    char line[1024 + 2];
    int length = lstrlenA(text);
    if (length > 1023) length = 1023;
    memcpy(line, text, length);
    line[length++] = '\r';
    line[length++] = '\n';
    WriteAll(g_logFile, line, (size_t)length);
}

void Log(const char* format, const char* value)
{
    char line[1024];
    wsprintfA(line, format, value);
    LogLine(nullptr, line);
}

void CloseLog()
{
    if (g_logFile != INVALID_HANDLE_VALUE) CloseHandle(g_logFile);
    g_logFile = INVALID_HANDLE_VALUE;
}

// The request of this run.
InstallRequest g_request;

// Reads one answer; false when it does not fit size bytes.
bool ReadAnswer(const char* answersPath, const char* key, char* value, int size)
{
    return ReadWholeIniText(answersPath, kAnswers, key, "", value, size) >= 0;
}

// setupDir: the folder of setup.exe.
bool FindSetupFolder()
{
    char module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    if (length == 0 || length >= PATH_SIZE) return false;
    module[length] = '\0';
    char* lastBackslash = nullptr;
    for (char* p = module; *p; p = CharNextA(p))
        if (*p == '\\') lastBackslash = p;
    if (lastBackslash) *lastBackslash = '\0';
    lstrcpynA(g_request.setupDir, module, PATH_SIZE);
    return true;
}

// The language folder: the answer, else the language list's default row.
bool ChooseLanguageFolder(const char* answersPath)
{
    char folder[LANGUAGE_DIR_SIZE];
    if (!ReadAnswer(answersPath, "Language", folder, sizeof folder)) return false;
    if (!folder[0]) {
        char languageIni[PATH_SIZE], defaultName[64];
        lstrcpynA(languageIni, g_request.setupDir, PATH_SIZE);
        if (AppendPath(languageIni, PATH_SIZE, "language.ini", AnsiLeadBytes()) < 0) return false;
        ReadWholeIniText(languageIni, "Language", "Default", "", defaultName, sizeof defaultName);
        static LanguageTable languages;
        memset(&languages, 0, sizeof languages);
        for (int i = 0; i < 100; ++i) {
            char key[16], row[64];
            wsprintfA(key, "Lang%02d", i);
            ReadWholeIniText(languageIni, "Language", key, "", row, sizeof row);
            if (!row[0]) break;
            AddLanguageRow(&languages, row);
        }
        int found = FindLanguageRow(&languages, defaultName);
        lstrcpynA(folder, found >= 0 ? languages.folders[found] : "jpn", sizeof folder);
    }
    // A folder name of the medium, never a path elsewhere.
    if (!IsPlainFileName(folder, AnsiLeadBytes())) return false;
    lstrcpynA(g_request.languageDir, folder, LANGUAGE_DIR_SIZE);
    const char* names[] = {"copy_ns.ini", "message.ini"};
    char* paths[] = {g_request.scriptPath, g_request.messageIniPath};
    for (int i = 0; i < 2; ++i) {
        lstrcpynA(paths[i], g_request.setupDir, PATH_SIZE);
        if (AppendPath(paths[i], PATH_SIZE, folder, AnsiLeadBytes()) < 0 ||
            AppendPath(paths[i], PATH_SIZE, names[i], AnsiLeadBytes()) < 0)
            return false;
    }
    return GetFileAttributesA(g_request.scriptPath) != INVALID_FILE_ATTRIBUTES;
}

// The engine's lines go to the log. Nobody is asked: a file that is there
// already and not the product's is kept (and logged).
InstallProgress LogProgress()
{
    InstallProgress progress = {nullptr, nullptr, nullptr, LogLine, nullptr};
    return progress;
}

int InstallExitCode(int result)
{
    switch (result) {
    case INSTALL_DONE: return UNATTENDED_DONE;
    case INSTALL_COPY_FAILED: return UNATTENDED_COPY_FAILED;
    case INSTALL_RECORD_FAILED: return UNATTENDED_RECORD_FAILED;
    case INSTALL_REGISTRY_FAILED: return UNATTENDED_REGISTRY_FAILED;
    case INSTALL_SERVICE_FAILED: return UNATTENDED_SERVICE_FAILED;
    default: return UNATTENDED_ACCESS_FAILED;
    }
}

// What an exit code of the installation means, for the log's last line.
const char* InstallOutcome(int code)
{
    switch (code) {
    case UNATTENDED_DONE: return g_request.upgrade ? "upgraded" : "installed";
    case UNATTENDED_COPY_FAILED: return "a file could not be copied";
    case UNATTENDED_RECORD_FAILED: return "the uninstall list could not be written";
    case UNATTENDED_REGISTRY_FAILED: return "a registry record could not be written";
    case UNATTENDED_SERVICE_FAILED:
        return g_request.upgrade ? "the token keeper service could not be created or started"
                                 : "the token keeper service could not be created";
    default: return "an access list could not be set";
    }
}

int Finish(int code, const char* what)
{
    if (!what) what = InstallOutcome(code);
    char line[1024];
    wsprintfA(line, "result: %d (%s)", code, what);
    LogLine(nullptr, line);
    CloseLog();
    return code;
}

}  // namespace

int RunUnattended(const char* answersPath, bool instanceNameSquatted)
{
    char logPath[PATH_SIZE];
    memset(&g_request, 0, sizeof g_request);
    g_request.allUsers = 1;
    if (GetFileAttributesA(answersPath) == INVALID_FILE_ATTRIBUTES) return UNATTENDED_BAD_ANSWERS;
    if (ReadAnswer(answersPath, "Log", logPath, sizeof logPath) && logPath[0]) OpenLog(logPath);
    Log("unattended: answers %s", answersPath);
    if (instanceNameSquatted)
        Log("warning: the name %s is held by an object whose owner is neither SYSTEM nor Administrators; "
            "it is no setup and is ignored", "SetupD");
    if (!FindSetupFolder() || !ChooseLanguageFolder(answersPath))
        return Finish(UNATTENDED_BAD_ANSWERS, "no setup script for the language");
    Log("unattended: setup script %s", g_request.scriptPath);

    int verdict = EvaluatePreInstallChecks(&g_request);
    if (verdict != 0) {
        const char* key = PreInstallCheckMessageKey(verdict);
        return Finish(verdict, key ? key : "pre-install check failed");
    }

    // An older installation is upgraded only when the answers say so; the
    // installed folder, group and settings hold.
    if (g_request.installedVersion[0]) {
        char upgrade[16];
        if (!ReadAnswer(answersPath, "Upgrade", upgrade, sizeof upgrade) || lstrcmpiA(upgrade, "yes") != 0) {
            Log("unattended: Tarnwick %s is installed; Upgrade=yes upgrades it", g_request.installedVersion);
            return Finish(CHECK_NEWEST_EXISTS, PreInstallCheckMessageKey(CHECK_NEWEST_EXISTS));
        }
        PrepareUpgrade(&g_request);
        return Finish(InstallExitCode(RunInstallation(g_request, LogProgress())), nullptr);
    }

    // The wizard's pages: their defaults and their rules.
    char* destination = g_request.destinationDir;
    char* group = g_request.groupName;
    if (!ReadAnswer(answersPath, "Destination", destination, PATH_SIZE))
        return Finish(UNATTENDED_BAD_ANSWERS, "Destination over 259 characters");
    if (!destination[0]) ProposeDestination(g_request.scriptPath, destination, PATH_SIZE);
    if (!IsValidInstallPath(destination, PATH_SIZE))
        return Finish(UNATTENDED_BAD_ANSWERS, "Destination is no valid folder on a fixed drive");
    if (!ReadAnswer(answersPath, "Group", group, PATH_SIZE))
        return Finish(UNATTENDED_BAD_ANSWERS, "Group over 259 characters");
    if (!group[0]) ReadWholeIniText(g_request.scriptPath, "ShortCut_Deliv", "group", "Fail", group, PATH_SIZE);
    if (!IsAcceptableGroupName(group, g_request.allUsers))
        return Finish(UNATTENDED_BAD_ANSWERS, "Group is no valid program group");
    if (!ReadAnswer(answersPath, "Server", g_request.server, sizeof g_request.server) ||
        !ReadAnswer(answersPath, "AdminName", g_request.adminName, sizeof g_request.adminName) ||
        !ReadAnswer(answersPath, "AdminAddress", g_request.adminAddress, sizeof g_request.adminAddress))
        return Finish(UNATTENDED_BAD_ANSWERS, "Server, AdminName (32) or AdminAddress (64) too long");
    // Allowed (the mail configuration program can set it later), but no
    // scan goes out until it is set.
    if (!g_request.server[0])
        LogLine(nullptr, "warning: no mail server (Server= is empty): no scan can be sent until SERV is set "
                         "(tolvexctl settings, or the mail configuration program)");

    return Finish(InstallExitCode(RunInstallation(g_request, LogProgress())), nullptr);
}
