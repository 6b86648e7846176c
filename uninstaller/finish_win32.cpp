// The uninstaller usually runs from the installation folder, and a running
// program's file cannot be deleted. So when the list names the running
// program, a copy of it in the temp folder, started by its full path (no
// search) with "-finish<pid>",
// waits for this process to end, deletes the program file and removes the
// folders that it kept. The copy's own file is opened delete-on-close by
// this process and the handle is inherited by the copy, so it goes when the
// copy ends.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "core/list_paths.h"
#include "uninstaller_win32.h"

namespace {

// Hand the program's path, the list and the log to the copy (full paths may
// hold blanks, which the command line cannot carry).
const char PROGRAM_VARIABLE[] = "DRAVEL_STONE_SCANER_UNINST_PROGRAM";
const char LIST_VARIABLE[] = "DRAVEL_STONE_SCANER_UNINST_LIST";
const char LOG_VARIABLE[] = "DRAVEL_STONE_SCANER_UNINST_LOG";

template <size_t N>
void TakeVariable(const char* name, char (&field)[N])
{
    char value[N];
    DWORD length = GetEnvironmentVariableA(name, value, N);
    if (length > 0 && length < N) CopyField(field, value);
}

// Whether the list records path as a file of a section this run removes.
bool ListedAsFile(const char* path)
{
    const char* sections[] = {g_uninstall.command.mode, "Files_Common", "Files_DLL"};
    for (const char* section : sections) {
        for (int i = 0;; ++i) {
            char file[LIST_VALUE_SIZE];
            if (!ReadListValue(section, NumberedKey("FILE", i).c_str(), file)) break;
            if (lstrcmpiA(file, path) == 0) return true;
        }
    }
    return false;
}

}  // namespace

void StartFinishingCopy()
{
    if (g_uninstall.ownProgramListed.empty()) return;
    char own[MAX_PATH], temp[MAX_PATH], copy[MAX_PATH + 64];
    DWORD ownLength = GetModuleFileNameA(nullptr, own, sizeof own);
    DWORD tempLength = GetTempPathA(sizeof temp, temp);
    if (ownLength == 0 || ownLength >= sizeof own || tempLength == 0 || tempLength >= sizeof temp)
        return;
    snprintf(copy, sizeof copy, "%suninst_%lu_%lu.exe", temp, GetCurrentProcessId(), GetTickCount());
    if (strlen(copy) >= MAX_PATH || !CopyFileA(own, copy, TRUE)) {
        LogLine("kept %s: no copy in the temp folder", g_uninstall.ownProgramListed.c_str());
        NoteKept();
        return;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HandleHolder copyFile(CreateFileA(copy, DELETE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      &inherited, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!copyFile.IsOpen()) {
        DeleteFileA(copy);
        LogLine("kept %s: the copy cannot be opened", g_uninstall.ownProgramListed.c_str());
        NoteKept();
        return;
    }
    std::string commandLine = "\"";
    commandLine += copy;
    commandLine += "\" -c";
    commandLine += g_uninstall.command.mode;
    char finish[32];
    snprintf(finish, sizeof finish, " -finish%lu", GetCurrentProcessId());
    commandLine += finish;
    SetEnvironmentVariableA(PROGRAM_VARIABLE, g_uninstall.ownProgramListed.c_str());
    SetEnvironmentVariableA(LIST_VARIABLE, g_uninstall.command.listPath);
    SetEnvironmentVariableA(LOG_VARIABLE, g_uninstall.command.logPath[0] ? g_uninstall.command.logPath
                                                                         : nullptr);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(copy, line.data(), nullptr, nullptr, TRUE, 0, nullptr, temp, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        LogLine("started %s", commandLine.c_str());
    } else {
        LogLine("kept %s: the copy does not start (error %lu)", g_uninstall.ownProgramListed.c_str(),
                GetLastError());
        NoteKept();
    }
    SetEnvironmentVariableA(PROGRAM_VARIABLE, nullptr);
    SetEnvironmentVariableA(LIST_VARIABLE, nullptr);
    SetEnvironmentVariableA(LOG_VARIABLE, nullptr);
    // The copy holds its own inherited handle; closing ours leaves the file
    // to be deleted when the copy ends (or now, when it did not start).
}

int RunFinishingCopy()
{
    TakeVariable(LIST_VARIABLE, g_uninstall.command.listPath);
    TakeVariable(LOG_VARIABLE, g_uninstall.command.logPath);
    {
        HandleHolder first(OpenProcess(SYNCHRONIZE, FALSE, g_uninstall.command.finishProcess));
        if (first.IsOpen()) WaitForSingleObject(first, INFINITE);
    }
    if (g_uninstall.command.logPath[0]) OpenRemovalLog(g_uninstall.command.logPath, true);
    char program[MAX_PATH * 2] = "";
    DWORD length = GetEnvironmentVariableA(PROGRAM_VARIABLE, program, sizeof program);
    // Only a file that the list names is deleted, whoever started this copy.
    if (length > 0 && length < sizeof program && AcceptListPath("file", program) &&
        ListedAsFile(program)) {
        LoadProtectedFolders();
        DeleteListedFile(program);
        PrepareSection(g_uninstall.command.mode);
        RemoveSectionFolders(g_uninstall.command.mode);
        DropFinishedRecords(g_uninstall.command.mode, true);
    }
    LogLine("finished");
    CloseRemovalLog();
    return 0;
}
