// Reading the job description file into the job record.
#include "job_file_win32.h"
#include <windows.h>
#include <cstring>
#include "job_file.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"

bool ReadJobFile(const char* path, const DeliverySettings& settings, MailJob* job,
                 int32_t* defaultsUsed, uint16_t* languageCharset, const CheckedFolder* spool,
                 OpenRefusal* refusal)
{
    CheckedFolder own;
    if (!spool) {
        // The folder the path names, taken as it is.
        char folder[PATH_SIZE];
        const char* slash = path ? strrchr(path, '\\') : nullptr;
        if (!slash || size_t(slash - path) >= sizeof folder) return false;
        memcpy(folder, path, size_t(slash - path));
        folder[slash - path] = 0;
        if (!ResolveCheckedFolder(folder, "", &own)) return false;
        spool = &own;
    }
    size_t size = 0;
    // Only the first bytes can hold a field: offsets are 16-bit and no field
    // is read longer than the body.
    static unsigned char data[JOB_FILE_READ_LIMIT];
    {
        HandleHolder file(OpenCheckedFile(*spool, path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                          refusal));
        if (!file.IsOpen()) return false;
        size = ReadUpTo(file, data, JOB_FILE_READ_LIMIT);
    }

    ParseJobFile(data, size, settings, GetSystemDefaultLangID(), job, defaultsUsed,
                 languageCharset);
    return true;
}
