// The kept jobs of the spool folder as the token keeper, the mailer and
// tolvexctl see them: the one-run-per-job lock, the jobs waiting in the
// spool folder with their outcome records from the work folder, and the
// keeper's own queue values (a key only administrators may change).
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/core/checked_path.h"
#include "common/core/job_outcome.h"
#include "common/core/settings_key.h"

// ---------------------------------------------------------------------------
// One run per job: a named mutex per job file, held from before the job file
// is read until its files are deleted or kept.

enum JobLockResult {
    JOB_LOCK_HELD = 1,      // this process holds it now
    JOB_LOCK_TAKEN = 0,     // another run holds it
    JOB_LOCK_NONE = -1,     // no lock could be made (the run goes on without one)
};

// The lock's name for the job file spoolDir\jobBaseName.dat (case does not
// matter): "Global\TarnwickJob_" and a hash of both.
std::string JobLockName(const char* spoolDir, const char* jobBaseName);

// Takes the job's lock without waiting; *lock (a mutex handle) is held
// until it is released or the process ends. A lock left by a run that was
// killed is taken over.
int TakeJobLock(const char* spoolDir, const char* jobBaseName, HANDLE* lock);

// Whether a run holds the job's lock now.
bool JobIsLocked(const char* spoolDir, const char* jobBaseName);

// ---------------------------------------------------------------------------
// The jobs in the spool folder.

struct SpoolJob {
    std::string baseName;       // the job file is baseName.dat
    std::string scanName;       // the scan beside it ("baseName" or "baseName.ext")
    uint32_t completeTime = 0;  // the newer write time of the two files
    bool hasOutcome = false;
    JobOutcome outcome = {};    // its record from the work folder, when it has one
    std::string outcomePath;
};

// What a caller that lists the jobs again and again (the keeper) keeps of
// the records it read: a record whose size and write time did not change is
// not opened again.
struct OutcomeCacheEntry {
    uint64_t writeTime = 0;
    uint32_t size = 0;
    bool valid = false;
    JobOutcome outcome = {};
};
typedef std::map<std::string, OutcomeCacheEntry> OutcomeCache;  // by record file name

// Every job of the spool folder that has both its job file and a scan,
// sorted by base name, with its outcome record (the newest, when others
// planted more). Entries that are folders or links are left out; at most
// limit jobs and limit records are looked at. Each folder is listed once.
void ListSpoolJobs(const CheckedFolder& spool, const CheckedFolder& work, std::vector<SpoolJob>* jobs,
                   size_t limit = 10000, OutcomeCache* cache = nullptr);

// The outcome record of one job in the work folder (the newest), opened
// through the checked open for reading and writing; INVALID_HANDLE_VALUE
// when there is none.
HANDLE OpenJobOutcome(const CheckedFolder& work, const char* jobBaseName, JobOutcome* outcome, std::string* path);

// Reads one record through an open handle; false when it is no record.
bool ReadJobOutcomeFile(HANDLE file, JobOutcome* outcome);

// Seconds since 1970 of a file time.
uint32_t UnixTimeOf(const FILETIME& time);
uint32_t UnixTimeNow();

// The spool and work folders of an installation folder, checked as the
// mailer checks them. False when a path does not fit.
bool ResolveQueueFolders(const char* installDir, CheckedFolder* spool, CheckedFolder* work);

// ---------------------------------------------------------------------------
// The keeper's queue key: what it must remember across its restarts, and
// what an administrator asks of it. Only SYSTEM and Administrators may
// change the key; a key that others may change is not read.

#define QUEUE_KEY_PATH SETTINGS_KEY_PATH "\\Queue"
// "Retry <base name>": an administrator asked for a retry now (any value).
#define QUEUE_VALUE_RETRY "Retry "
// "Ended <base name>": when the keeper gave the job up (QUEUE DAYS) and sent its notice.
#define QUEUE_VALUE_ENDED "Ended "
// "Notice <base name>" (text): the notice that the job was given up, left
// by the keeper for "mailer.exe -E5", which sends it and deletes the value.
// It is the job's outcome record as it stood then (common/core/job_outcome),
// with TIME when the job was given up and FIRST since when it waited.
#define QUEUE_VALUE_NOTICE "Notice "
// "SignIn <account>": when the account last signed in anew.
#define QUEUE_VALUE_SIGN_IN "SignIn "
// Seconds of a queue minute: for tests only; absent means 60.
#define QUEUE_VALUE_MINUTE "TestMinuteSeconds"

// The settings that switch the queue and bound it (in the settings key).
#define QUEUE_RETRY_SETTING "QUEUE RETRY"
#define QUEUE_DAYS_SETTING "QUEUE DAYS"

// Every DWORD value of the queue key by name; false when the key is
// missing or not trusted.
bool ReadQueueValues(std::vector<std::pair<std::string, uint32_t>>* values);

// Sets (or, with remove, deletes) a DWORD value of the queue key, making
// the key with its access list when needed. False when it cannot.
bool WriteQueueValue(const std::string& name, uint32_t value, bool remove = false);

// Every text value of the queue key whose name starts with prefix (ASCII
// case ignored), at most limit of them, each at most JOB_OUTCOME_MAX bytes;
// false when the key is missing or not trusted.
bool ReadQueueTexts(const char* prefix, std::vector<std::pair<std::string, std::string>>* texts, size_t limit = 1000);

// Sets (or, with remove, deletes) a text value of the queue key as
// WriteQueueValue does.
bool WriteQueueText(const std::string& name, const std::string& text, bool remove = false);

// The value for name among values; false when absent. Names compare
// without regard to ASCII case.
bool FindQueueValue(const std::vector<std::pair<std::string, uint32_t>>& values, const std::string& name,
                    uint32_t* value);

// A DWORD of the settings key; false when absent or not a DWORD.
bool ReadSettingDword(const char* name, uint32_t* value);
