// The kept jobs: the job lock, the spool listing with the outcome records,
// and the keeper's queue key.
#include "common/win32/job_queue_win32.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/core/text.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "common/win32/registry_security_win32.h"

namespace {

// Folds each byte of text into hash after ASCII lower-casing, so the result does not depend on
// case; a null text leaves hash unchanged. JobLockName chains calls over the folder, a backslash
// and the base name.
uint64_t Fnv64(uint64_t hash, const char* text)
{
    for (; text && *text; ++text) {
        hash ^= (unsigned char)AsciiToLower(*text);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Lower-cased copy (ASCII only), used as map keys so that job base names from file names and from
// records match whatever their case.
std::string Lower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower) c = AsciiToLower(c);
    return lower;
}

// Folders and reparse points (links, junctions) are left out of every listing here, so neither
// listing follows them.
bool IsPlainEntry(const WIN32_FIND_DATAA& found)
{
    return !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Anyone may open the lock to take it or wait for it; SYSTEM and
// Administrators may do everything.
const char LOCK_SDDL[] = "D:(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)(A;;0x120001;;;WD)";

// The lock's descriptor from LOCK_SDDL, or null where the system has no
// access lists to give (the 9x family lacks the call: looked up at run
// time, so that the mailer still starts there).
PSECURITY_DESCRIPTOR LockDescriptor()
{
    typedef BOOL(WINAPI * ConvertCall)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    ConvertCall convert = advapi ? reinterpret_cast<ConvertCall>(reinterpret_cast<void*>(GetProcAddress(
                                       advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")))
                                 : nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // When the call is missing or fails the result is null; the SECURITY_ATTRIBUTES built from it
    // then carry no descriptor and CreateMutexA gives the mutex the default security.
    if (!convert || !convert(LOCK_SDDL, SDDL_REVISION_1, &descriptor, nullptr)) return nullptr;
    return descriptor;
}

// Probes an already opened mutex with a zero timeout. WAIT_ABANDONED means its last owner ended
// without releasing it, and ownership passes to us; this is how a killed run's lock is taken over.
// On success the handle moves to *lock, otherwise it is closed; a failed wait gives JOB_LOCK_NONE.
int WaitOnLock(HANDLE mutex, HANDLE* lock)
{
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        *lock = mutex;
        return JOB_LOCK_HELD;
    }
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? JOB_LOCK_TAKEN : JOB_LOCK_NONE;
}

}  // namespace

// Example: any spool folder and base name give "Global\TarnwickJob_" (19 characters) and 16
// zero-padded hex digits, 35 characters plus NUL, well within the 64 bytes.
std::string JobLockName(const char* spoolDir, const char* jobBaseName)
{
    uint64_t hash = Fnv64(14695981039346656037ull, spoolDir);
    hash = Fnv64(hash, "\\");
    hash = Fnv64(hash, jobBaseName);
    char name[64];
    snprintf(name, sizeof name, "Global\\TarnwickJob_%016llx", (unsigned long long)hash);
    return name;
}

int TakeJobLock(const char* spoolDir, const char* jobBaseName, HANDLE* lock)
{
    *lock = nullptr;
    std::string name = JobLockName(spoolDir, jobBaseName);
    PSECURITY_DESCRIPTOR descriptor = LockDescriptor();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexA(&attributes, TRUE, name.c_str());
    // Taken at once: the fallback create and LocalFree below would overwrite it.
    DWORD error = GetLastError();
    if (!mutex && (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME)) {
        // Systems without the Global namespace (9x, NT 4) take the plain name.
        name = name.substr(strlen("Global\\"));
        mutex = CreateMutexA(&attributes, TRUE, name.c_str());
        error = GetLastError();
    }
    // Freed only after every create, since attributes points at it.
    if (descriptor) LocalFree(descriptor);
    // A handle with ERROR_ALREADY_EXISTS is an existing mutex merely opened, and the requested
    // initial ownership is not given then, so it must still be probed.
    if (mutex && error != ERROR_ALREADY_EXISTS) {
        *lock = mutex;
        return JOB_LOCK_HELD;
    }
    if (mutex) return WaitOnLock(mutex, lock);
    if (error == ERROR_ACCESS_DENIED) {
        // There, made by a program that lets us not take it: a run of
        // another account may hold it. Waiting is the safe side.
        HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        return opened ? WaitOnLock(opened, lock) : JOB_LOCK_TAKEN;
    }
    // Any other failure: no lock, and the caller runs without one.
    return JOB_LOCK_NONE;
}

// Tries the Global name, then the plain one, as TakeJobLock may have made either. A mutex that
// refuses even SYNCHRONIZE counts as locked, the same safe side as TakeJobLock.
bool JobIsLocked(const char* spoolDir, const char* jobBaseName)
{
    std::string name = JobLockName(spoolDir, jobBaseName);
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex) mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.substr(strlen("Global\\")).c_str());
    if (!mutex) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD waited = WaitForSingleObject(mutex, 0);
    // When the probe took it, it is released at once, so asking never holds the job's lock.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT;
}

// FILETIME counts 100-nanosecond ticks; times at or before 1970 give 0 and times past 32 bits give
// 0xFFFFFFFF. Example: EPOCH + 25,000,000 ticks is 2.5 s, truncated to 2.
uint32_t UnixTimeOf(const FILETIME& time)
{
    uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const uint64_t EPOCH = 116444736000000000ull;
    if (ticks <= EPOCH) return 0;
    uint64_t seconds = (ticks - EPOCH) / 10000000ull;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(seconds);
}

uint32_t UnixTimeNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return UnixTimeOf(now);
}

bool ResolveQueueFolders(const char* installDir, CheckedFolder* spool, CheckedFolder* work)
{
    // Short-circuits: an empty installDir gives false, and Work is not resolved when Spool fails.
    return installDir && installDir[0] && ResolveCheckedFolder(installDir, "Spool", spool) &&
           ResolveCheckedFolder(installDir, "Work", work);
}

bool ReadJobOutcomeFile(HANDLE file, JobOutcome* outcome)
{
    // One byte more than a record may hold, so that a longer file reads as JOB_OUTCOME_MAX + 1
    // bytes instead of looking complete.
    char data[JOB_OUTCOME_MAX + 1];
    DWORD read = 0;
    // Rewinds first, so a handle already read from (as in OpenJobOutcome) is read again from its
    // start.
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    if (!ReadFile(file, data, sizeof data, &read, nullptr)) return false;
    return ParseJobOutcome(data, read, outcome);
}

namespace {

// Every record of the work folder by lower-case base name: the newest of
// each (others may plant more than one).
void ReadOutcomes(const CheckedFolder& work, size_t limit, std::map<std::string, std::pair<JobOutcome, std::string>>* found,
                  OutcomeCache* cache = nullptr)
{
    // The cache rebuilt from this listing only; swapped in at the end, so records that are gone
    // drop out of it.
    OutcomeCache seen;
    char pattern[PATH_SIZE];
    // A pattern that does not fit lists nothing rather than a cut path.
    if (snprintf(pattern, sizeof pattern, "%s\\%s", work.path, JOB_OUTCOME_PATTERN) >= int(sizeof pattern)) return;
    WIN32_FIND_DATAA entry;
    FindHolder search(FindFirstFileA(pattern, &entry));
    if (!search.IsOpen()) return;
    size_t looked = 0;
    do {
        // Entries skipped here do not count toward limit; only candidate records of a fitting size
        // do.
        if (!IsPlainEntry(entry) || entry.nFileSizeHigh || entry.nFileSizeLow > JOB_OUTCOME_MAX) continue;
        if (++looked > limit) break;
        char path[PATH_SIZE];
        if (snprintf(path, sizeof path, "%s\\%s", work.path, entry.cFileName) >= int(sizeof path)) continue;
        uint64_t written = (uint64_t(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime;
        JobOutcome outcome;
        // Keyed by the exact file name as listed; a hit is used only when both write time and size
        // are unchanged.
        auto cached = cache ? cache->find(entry.cFileName) : OutcomeCache::iterator();
        if (cache && cached != cache->end() && cached->second.writeTime == written &&
            cached->second.size == entry.nFileSizeLow) {
            seen[entry.cFileName] = cached->second;
            if (!cached->second.valid) continue;
            outcome = cached->second.outcome;
        } else {
            OpenRefusal refusal;
            HandleHolder file(OpenCheckedFile(work, path, GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, &refusal));
            OutcomeCacheEntry made;
            made.writeTime = written;
            made.size = entry.nFileSizeLow;
            made.valid = file.IsOpen() && ReadJobOutcomeFile(file, &made.outcome);
            // A refused or unreadable file is looked at again next time.
            if (file.IsOpen()) seen[entry.cFileName] = made;
            if (!made.valid) continue;
            outcome = made.outcome;
        }
        // Keyed by the base name inside the record, not by the record's file name.
        std::string key = Lower(outcome.jobBaseName);
        auto known = found->find(key);
        // The record with the greater time wins; on equal times the one found first is kept.
        if (known == found->end() || known->second.first.time < outcome.time)
            (*found)[key] = std::make_pair(outcome, std::string(path));
    } while (FindNextFileA(search, &entry));
    if (cache) cache->swap(seen);
}

}  // namespace

void ListSpoolJobs(const CheckedFolder& spool, const CheckedFolder& work, std::vector<SpoolJob>* jobs, size_t limit,
                   OutcomeCache* cache)
{
    // Cleared first, so every early return leaves an empty list.
    jobs->clear();
    char pattern[PATH_SIZE];
    if (snprintf(pattern, sizeof pattern, "%s\\*", spool.path) >= int(sizeof pattern)) return;
    // One listing: the job files, and every other plain file by the base
    // name a run gives it (its name up to the first dot).
    std::map<std::string, SpoolJob> byName;
    std::map<std::string, std::pair<std::string, uint32_t>> scans;
    WIN32_FIND_DATAA entry;
    {
        FindHolder search(FindFirstFileA(pattern, &entry));
        if (!search.IsOpen()) return;
        size_t looked = 0;
        do {
            if (!IsPlainEntry(entry)) continue;
            // Each job has a job file, a scan and maybe more, so up to four entries per job are
            // looked at.
            if (++looked > 4 * limit) break;
            std::string name = entry.cFileName;
            std::string lower = Lower(name);
            // Base is the name up to its first dot: "Scan01.DAT" gives "scan01"; a name with no
            // dot is its own base.
            std::string base = lower.substr(0, lower.find('.'));
            // Base must fit jobBaseName with its NUL, the same bound a record's name has.
            if (base.empty() || base.size() >= sizeof(JobOutcome().jobBaseName)) continue;
            // Only exactly base plus ".dat" is a job file: "scan01.tar.dat" has base "scan01" but
            // is taken as a scan candidate.
            if (lower == base + ".dat") {
                // The base name in the file's own case, for the lock name and later opens.
                std::string original = name.substr(0, base.size());
                // Once limit jobs are kept, further job files are dropped but scans are still
                // gathered.
                if (!IsPlainSpoolName(original.c_str(), original.size()) || byName.size() >= limit) continue;
                SpoolJob job;
                job.baseName = original;
                job.completeTime = UnixTimeOf(entry.ftLastWriteTime);
                byName[base] = job;
            } else if (!scans.count(base) || name < scans[base].first) {
                scans[base] = std::make_pair(name, UnixTimeOf(entry.ftLastWriteTime));
            }
        } while (FindNextFileA(search, &entry));
    }
    std::map<std::string, std::pair<JobOutcome, std::string>> outcomes;
    ReadOutcomes(work, limit, &outcomes, cache);
    // byName is ordered by lower-case base, which gives the sorted output.
    for (auto& item : byName) {
        SpoolJob& job = item.second;
        auto scan = scans.find(item.first);
        // A job file with no scan beside it is left out.
        if (scan == scans.end()) continue;
        job.scanName = scan->second.first;
        job.completeTime = std::max(job.completeTime, scan->second.second);
        auto outcome = outcomes.find(item.first);
        if (outcome != outcomes.end()) {
            job.hasOutcome = true;
            job.outcome = outcome->second.first;
            job.outcomePath = outcome->second.second;
        }
        jobs->push_back(job);
    }
}

HANDLE OpenJobOutcome(const CheckedFolder& work, const char* jobBaseName, JobOutcome* outcome, std::string* path)
{
    std::map<std::string, std::pair<JobOutcome, std::string>> outcomes;
    // No cache: a fresh read of every record just before opening one.
    ReadOutcomes(work, 10000, &outcomes);
    auto found = outcomes.find(Lower(jobBaseName));
    if (found == outcomes.end()) return INVALID_HANDLE_VALUE;
    OpenRefusal refusal;
    // Others may only read while this handle is open, so the record cannot be written or deleted
    // under the caller; DELETE lets the caller delete it itself.
    HANDLE file = OpenCheckedFile(work, found->second.second.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &refusal);
    if (file == INVALID_HANDLE_VALUE) return file;
    // Read again through this handle: what is written next is based on it.
    if (!ReadJobOutcomeFile(file, outcome) || !AsciiEqualNoCase(outcome->jobBaseName, jobBaseName, strlen(jobBaseName) + 1)) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    *path = found->second.second;
    return file;
}

bool ReadQueueValues(std::vector<std::pair<std::string, uint32_t>>* values)
{
    values->clear();
    KeyHolder key;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, QUEUE_KEY_PATH, false, KEY_READ, &key, nullptr)) return false;
    // Values with long names or data fail with a status other than success and are skipped, not
    // ended on; only ERROR_NO_MORE_ITEMS ends the walk.
    for (DWORD index = 0; index < 100000; ++index) {
        char name[300];
        DWORD nameSize = sizeof name, type = 0, value = 0, size = sizeof value;
        LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) values->push_back({name, value});
    }
    return true;
}

// Writes one value of the queue key (type and bytes), or deletes it.
static bool WriteQueueData(const std::string& name, DWORD type, const void* data, DWORD size, bool remove)
{
    KeyHolder key;
    if (!OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, QUEUE_KEY_PATH, false, KEY_SET_VALUE | KEY_QUERY_VALUE, &key,
                                  nullptr))
        return false;
    if (remove) {
        LONG status = RegDeleteValueA(key, name.c_str());
        // Deleting a value that is not there counts as done.
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    return RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool WriteQueueValue(const std::string& name, uint32_t value, bool remove)
{
    DWORD data = value;
    return WriteQueueData(name, REG_DWORD, &data, sizeof data, remove);
}

bool ReadQueueTexts(const char* prefix, std::vector<std::pair<std::string, std::string>>* texts, size_t limit)
{
    texts->clear();
    KeyHolder key;
    if (!OpenTrustedKeyForReading(HKEY_LOCAL_MACHINE, QUEUE_KEY_PATH, false, KEY_READ, &key, nullptr)) return false;
    size_t prefixLength = strlen(prefix);
    // Only matching values count toward limit.
    for (DWORD index = 0; index < 100000 && texts->size() < limit; ++index) {
        char name[300];
        char data[JOB_OUTCOME_MAX + 2];
        // One byte held back for the terminator.
        DWORD nameSize = sizeof name, type = 0, size = sizeof data - 1;
        LONG status = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ || nameSize < prefixLength ||
            !AsciiEqualNoCase(name, prefix, prefixLength))
            continue;
        // A value that fills the space is cut to JOB_OUTCOME_MAX bytes; strnlen below also drops
        // the NUL a REG_SZ stores.
        data[size < sizeof data - 1 ? size : sizeof data - 2] = 0;
        texts->push_back({name, std::string(data, strnlen(data, size))});
    }
    return true;
}

bool WriteQueueText(const std::string& name, const std::string& text, bool remove)
{
    // The size includes the terminating NUL.
    return WriteQueueData(name, REG_SZ, text.c_str(), DWORD(text.size() + 1), remove);
}

bool FindQueueValue(const std::vector<std::pair<std::string, uint32_t>>& values, const std::string& name,
                    uint32_t* value)
{
    for (const auto& item : values)
        if (item.first.size() == name.size() && AsciiEqualNoCase(item.first.c_str(), name.c_str(), name.size())) {
            *value = item.second;
            return true;
        }
    return false;
}

bool ReadSettingDword(const char* name, uint32_t* value)
{
    KeyHolder key;
    // A plain open of the settings key, not the trusted open used for the queue key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD data = 0, type = 0, size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    *value = data;
    return true;
}
