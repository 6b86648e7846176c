// Leftover recipient files of runs that ended without cleaning up.
#include "run_files_win32.h"

#include <windows.h>
#include <cstdio>
#include "run_files.h"
#include "mail_job.h"
#include "common/win32/protected_file_win32.h"

namespace {

// Only tells whether anything answers to the path.
bool FileExistsPlain(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool CheckLogFilesBeforeSending(const CheckedFolder& logFolder, const char* periodLogPath, bool withTrace,
                                char* refusal, size_t size)
{
    char tracePath[PATH_SIZE] = "";
    // A join that fails leaves tracePath empty, and the loop skips it.
    if (withTrace) JoinRunPath(tracePath, sizeof tracePath, logFolder.path, "SmtpTrace.log");
    for (const char* path : {periodLogPath, static_cast<const char*>(tracePath)}) {
        if (!path || !path[0]) continue;
        OpenRefusal why;
        // The open only tests the file: attributes access and full sharing leave any writer
        // undisturbed.
        HANDLE file = OpenCheckedFile(logFolder, path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, &why);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        // Only a refusal text stops the run; a failed open without one, as for a file that is not
        // there, passes.
        if (why.text[0]) {
            snprintf(refusal, size, "%s", why.text);
            return false;
        }
    }
    return true;
}

bool ProcessIsRunning(uint32_t processId)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    // Access denied means the process exists; any other failure to open it counts as not running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    // A zero wait on an exited process returns at once as signalled, which counts as not running.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

int DeleteLeftoverRecipientFiles(const char* workDir, uint32_t ownProcessId)
{
    CheckedFolder folder;
    if (!workDir || !ResolveCheckedFolder(workDir, "", &folder)) return 0;
    return DeleteLeftoverRecipientFiles(folder, ownProcessId);
}

int DeleteLeftoverRecipientFiles(const CheckedFolder& workFolder, uint32_t ownProcessId)
{
    const char* workDir = workFolder.path;
    char pattern[PATH_SIZE];
    if (!JoinRunPath(pattern, sizeof pattern, workDir, RECIPIENT_FILE_PATTERN)) return 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    // A folder with no matching file gives 0.
    if (search == INVALID_HANDLE_VALUE) return 0;
    int deleted = 0;
    do {
        uint32_t owner = 0;
        // In a do-while, continue jumps to the FindNextFileA test, so a skipped entry does not end
        // the search.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!ParseRecipientFileName(found.cFileName, &owner)) continue;
        // This run has written nothing yet: a file with its id is from an
        // earlier process that had the same id.
        if (owner != ownProcessId && ProcessIsRunning(owner)) continue;
        char path[PATH_SIZE];
        // A file counts only if it existed before the checked delete and is gone after it.
        if (JoinRunPath(path, sizeof path, workDir, found.cFileName) && FileExistsPlain(path) &&
            DeleteCheckedFile(workFolder, path, nullptr) && !FileExistsPlain(path))
            ++deleted;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return deleted;
}
