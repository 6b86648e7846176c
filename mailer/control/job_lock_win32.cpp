// The job lock and the outcome record of a Send-mode run.
#include "job_lock_win32.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "run.h"
#include "result_codes.h"
#include "common/core/job_outcome.h"
#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/job_queue_win32.h"
#include "common/win32/protected_file_win32.h"

namespace {

// Filled by TakeJobLock with the job's lock; nothing in this file closes it, so the lock stays
// held for the rest of the process.
HANDLE g_jobLock = nullptr;

// Passed to SetJobOutcomeReason so that it can tell which bytes lead a double-byte character in
// the system ANSI code page.
bool IsAnsiLead(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

bool WriteWhole(HANDLE file, const char* data, size_t length)
{
    // The record is rewritten from its first byte, and SetEndOfFile then cuts off whatever an
    // earlier, longer record left past the new end; a short write also counts as failure.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD written = 0;
    return WriteFile(file, data, DWORD(length), &written, nullptr) && written == length && SetEndOfFile(file);
}

}  // namespace

bool TakeRunJobLock()
{
    // Without a spool folder or a base name there is nothing to lock, and true lets the run go on
    // unlocked.
    if (!g_folders.spoolDir[0] || !g_run.jobBaseName[0]) return true;
    // Only JOB_LOCK_TAKEN gives false; every other result of TakeJobLock, a failure to make the
    // lock included, lets the run continue.
    return TakeJobLock(g_folders.spoolDir, g_run.jobBaseName, &g_jobLock) != JOB_LOCK_TAKEN;
}

void RecordRunOutcome(int resultCode)
{
    // A run that refused one of its files (a link) leaves nothing more behind.
    if (g_run.jobBusy || !g_run.jobSetUp || g_folders.installRefused || g_run.refusal[0] || !g_folders.workDir[0] ||
        !g_run.jobFilePath[0] || !IsPlainSpoolName(g_run.jobName, strlen(g_run.jobName)))
        return;
    JobOutcome outcome;
    std::string path;
    HandleHolder record(OpenJobOutcome(g_folders.work, g_run.jobBaseName, &outcome, &path));
    // Whether the job file is still in the spool folder decides between updating the record and
    // deleting it.
    bool kept = GetFileAttributesA(g_run.jobFilePath) != INVALID_FILE_ATTRIBUTES;
    if (!kept) {
        if (record.IsOpen()) DeleteByHandle(record);
        return;
    }
    DWORD now = UnixTimeNow();
    if (!record.IsOpen()) {
        // A new record starts zeroed, so tries becomes 1 below and its first time is this run's.
        memset(&outcome, 0, sizeof outcome);
        outcome.firstTime = now;
        char made[PATH_SIZE];
        OpenRefusal refusal;
        record.Reset(CreateUniqueCheckedFile(g_folders.work, JOB_OUTCOME_PREFIX, 16, JOB_OUTCOME_SUFFIX,
                                             GENERIC_READ | GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_NORMAL, made,
                                             sizeof made, &refusal));
        if (!record.IsOpen()) return;
    }
    CopyField(outcome.jobBaseName, g_run.jobBaseName);
    CopyField(outcome.scanName, g_run.jobName);
    // The count stops at 0xFFFFFFFF instead of wrapping back to 0.
    if (outcome.tries < 0xFFFFFFFFu) outcome.tries += 1;
    // Only the low byte is kept: 25 stays 25, and 281 would also be stored as 25.
    outcome.code = uint32_t(resultCode) & 0xFF;
    outcome.time = now;
    if (!outcome.firstTime) outcome.firstTime = now;
    CopyField(outcome.account, g_job.authMode != 0 ? g_job.authUser : "");
    // A sender that is no plain address is not copied, and the field keeps what the loaded record
    // held.
    if (IsPlainMailAddress(g_run.senderAddress, strnlen(g_run.senderAddress, sizeof g_run.senderAddress)))
        CopyField(outcome.sender, g_run.senderAddress);
    SetJobOutcomeReason(&outcome, g_run.lastStatus[0] ? g_run.lastStatus : ResultMeaning(resultCode), IsAnsiLead);
    char text[JOB_OUTCOME_MAX + 1];
    size_t length = 0;
    // When formatting fails nothing is written, and a failed write is not reported.
    if (FormatJobOutcome(outcome, text, sizeof text, &length)) WriteWhole(record, text, length);
}
