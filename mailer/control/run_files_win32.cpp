// Leftover recipient files of runs that ended without cleaning up.
#include "run_files_win32.h"

#include <windows.h>
#include "run_files.h"
#include "mail_job.h"

bool ProcessIsRunning(uint32_t processId)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int DeleteLeftoverRecipientFiles(const char* workDir, uint32_t ownProcessId)
{
    char pattern[PATH_SIZE];
    if (!JoinRunPath(pattern, sizeof pattern, workDir, RECIPIENT_FILE_PATTERN)) return 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int deleted = 0;
    do {
        uint32_t owner = 0;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!ParseRecipientFileName(found.cFileName, &owner)) continue;
        // This run has written nothing yet: a file with its id is from an
        // earlier process that had the same id.
        if (owner != ownProcessId && ProcessIsRunning(owner)) continue;
        char path[PATH_SIZE];
        if (JoinRunPath(path, sizeof path, workDir, found.cFileName) && DeleteFileA(path)) ++deleted;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return deleted;
}
