// Reading the job description file into the job record.
#include "job_file_win32.h"
#include <windows.h>
#include "job_file.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"

bool ReadJobFile(const char* path, const DeliverySettings& settings, MailJob* job,
                 int32_t* defaultsUsed, uint16_t* languageCharset)
{
    size_t size = 0;
    // Only the first bytes can hold a field: offsets are 16-bit and no field
    // is read longer than the body.
    static unsigned char data[JOB_FILE_READ_LIMIT];
    {
        HandleHolder file(CreateProtectedFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen()) return false;
        size = ReadUpTo(file, data, JOB_FILE_READ_LIMIT);
    }

    ParseJobFile(data, size, settings, GetSystemDefaultLangID(), job, defaultsUsed,
                 languageCharset);
    return true;
}
