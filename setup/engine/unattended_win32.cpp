// The unattended installation: the wizard's answers from an answers file,
// the same checks and the same installation, no window at all, an exit code
// per outcome and, on request, a log of what was done.
#include "engine/unattended_win32.h"

#include <cstring>

#include "common/core/path.h"
#include "engine/checks_win32.h"
#include "engine/install_log_win32.h"
#include "engine/install_win32.h"
#include "engine/script_win32.h"
#include "engine/unattended.h"
#include "wizard/setup_text.h"
#include "wizard/wizard_win32.h"

namespace {

// Runs setup without a window from an answers file's "Setup" section: an optional log is opened,
// setup's own folder and the language folder are found, and the script and message paths in
// g_setup are built from them. The pre-install checks then run, and the destination, group and
// delivery answers are read and checked as the wizard would. Only then are they stored in g_setup
// and the installation run. Each outcome ends in Finish, which logs the exit code and closes the
// log.
const char kAnswers[] = "Setup";

// Reads one answer; false when it does not fit size bytes.
bool ReadAnswer(const char* answersPath, const char* key, char* value, int size)
{
    // A missing key reads as the empty default, which callers take as "use the default"; only a
    // value too long for size bytes gives false.
    return ReadWholeIniText(answersPath, kAnswers, key, "", value, size) >= 0;
}

// setupDir: the folder of setup.exe.
bool FindSetupFolder()
{
    char module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    // A path that would not fit SETUP_PATH_SIZE is refused, so the lstrcpynA below never cuts the
    // folder short.
    if (length == 0 || length >= SETUP_PATH_SIZE) return false;
    // Terminated here, since a truncated result need not carry its own terminator.
    module[length] = '\0';
    char* lastBackslash = nullptr;
    // CharNextA steps over whole double-byte characters, so a trail byte equal to a backslash is
    // not taken for a separator.
    for (char* p = module; *p; p = CharNextA(p))
        if (*p == '\\') lastBackslash = p;
    // "D:\setup\setup.exe" becomes "D:\setup"; a name with no backslash is kept whole.
    if (lastBackslash) *lastBackslash = '\0';
    lstrcpynA(g_setup.setupDir, module, SETUP_PATH_SIZE);
    return true;
}

// The language folder: the answer, else the language list's default row.
bool ChooseLanguageFolder(const char* answersPath)
{
    char folder[LANGUAGE_DIR_SIZE];
    if (!ReadAnswer(answersPath, "Language", folder, sizeof folder)) return false;
    if (!folder[0]) {
        char languageIni[SETUP_PATH_SIZE], defaultName[64];
        lstrcpynA(languageIni, g_setup.setupDir, SETUP_PATH_SIZE);
        if (AppendPath(languageIni, SETUP_PATH_SIZE, "language.ini") < 0) return false;
        ReadWholeIniText(languageIni, "Language", "Default", "", defaultName, sizeof defaultName);
        static LanguageTable languages;
        // The static table is cleared on every call, so no rows from an earlier call remain.
        memset(&languages, 0, sizeof languages);
        // At most Lang00 to Lang99 are read, stopping at the first empty row.
        for (int i = 0; i < 100; ++i) {
            char key[16], row[64];
            wsprintfA(key, "Lang%02d", i);
            ReadWholeIniText(languageIni, "Language", key, "", row, sizeof row);
            if (!row[0]) break;
            AddLanguageRow(&languages, row);
        }
        int found = FindLanguageRow(&languages, defaultName);
        // Without a matching default row, the fixed folder name is used.
        lstrcpynA(folder, found >= 0 ? languages.folders[found] : "jpn", sizeof folder);
    }
    // A folder name of the medium, never a path elsewhere.
    if (!IsPlainFileName(folder, AnsiLeadBytes())) return false;
    lstrcpynA(g_setup.languageDir, folder, LANGUAGE_DIR_SIZE);
    const char* names[] = {"copy_ns.ini", "message.ini"};
    // Parallel to names: the script and the message file, each at setupDir\folder\name.
    char* paths[] = {g_setup.scriptPath, g_setup.messageIniPath};
    for (int i = 0; i < 2; ++i) {
        lstrcpynA(paths[i], g_setup.setupDir, SETUP_PATH_SIZE);
        if (AppendPath(paths[i], SETUP_PATH_SIZE, folder) < 0 || AppendPath(paths[i], SETUP_PATH_SIZE, names[i]) < 0)
            return false;
    }
    // Only the script must exist; the message file is not checked.
    return GetFileAttributesA(g_setup.scriptPath) != INVALID_FILE_ATTRIBUTES;
}

int Finish(int code, const char* what)
{
    InstallLog("result: %d (%s)", code, what);
    CloseInstallLog();
    return code;
}

}  // namespace

int RunUnattended(const char* answersPath)
{
    char logPath[SETUP_PATH_SIZE];
    // A missing answers file returns before any log is opened, so Finish is not called.
    if (GetFileAttributesA(answersPath) == INVALID_FILE_ATTRIBUTES) return UNATTENDED_BAD_ANSWERS;
    if (ReadAnswer(answersPath, "Log", logPath, sizeof logPath) && logPath[0]) OpenInstallLog(logPath);
    InstallLog("unattended: answers %s", answersPath);
    // FindSetupFolder must come first: ChooseLanguageFolder builds its paths on setupDir.
    if (!FindSetupFolder() || !ChooseLanguageFolder(answersPath))
        return Finish(UNATTENDED_BAD_ANSWERS, "no setup script for the language");
    InstallLog("unattended: setup script %s", g_setup.scriptPath);

    // A failing check's verdict is itself the exit code.
    int verdict = EvaluatePreInstallChecks();
    if (verdict != 0) {
        const char* key = PreInstallCheckMessageKey(verdict);
        return Finish(verdict, key ? key : "pre-install check failed");
    }

    // The wizard's pages: their defaults and their rules.
    char destination[SETUP_PATH_SIZE], group[SETUP_PATH_SIZE];
    // One byte over each length limit for the terminator: 32, 32 and 64 characters.
    char server[33], adminName[33], adminAddress[65];
    if (!ReadAnswer(answersPath, "Destination", destination, sizeof destination))
        return Finish(UNATTENDED_BAD_ANSWERS, "Destination over 259 characters");
    // A proposed destination goes through the same check as an answered one.
    if (!destination[0]) ProposeDestination(destination, sizeof destination);
    if (!IsValidInstallPath(destination, SETUP_PATH_SIZE))
        return Finish(UNATTENDED_BAD_ANSWERS, "Destination is no valid folder on a fixed drive");
    if (!ReadAnswer(answersPath, "Group", group, sizeof group))
        return Finish(UNATTENDED_BAD_ANSWERS, "Group over 259 characters");
    // Without an answer, the script's ShortCut_Deliv group is used, "Fail" when the script has
    // none.
    if (!group[0]) ReadWholeIniText(g_setup.scriptPath, "ShortCut_Deliv", "group", "Fail", group, sizeof group);
    if (!IsAcceptableGroupName(group)) return Finish(UNATTENDED_BAD_ANSWERS, "Group is no valid program group");
    if (!ReadAnswer(answersPath, "Server", server, sizeof server) ||
        !ReadAnswer(answersPath, "AdminName", adminName, sizeof adminName) ||
        !ReadAnswer(answersPath, "AdminAddress", adminAddress, sizeof adminAddress))
        return Finish(UNATTENDED_BAD_ANSWERS, "Server, AdminName (32) or AdminAddress (64) too long");
    lstrcpynA(g_setup.destinationDir, destination, SETUP_PATH_SIZE);
    lstrcpynA(g_setup.groupName, group, SETUP_PATH_SIZE);

    WriteDeliverySettings(server, adminName, adminAddress);
    RunInstallation(nullptr, nullptr);
    return Finish(UNATTENDED_DONE, "installed");
}
