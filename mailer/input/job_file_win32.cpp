// Reading the job description file into the job record.
#include "job_file_win32.h"
#include <windows.h>
#include "job_file.h"
#include "common/win32/protected_file_win32.h"

bool ReadJobFile(const char* path, const DeliverySettings& settings, MailJob* job,
                 int32_t* defaultsUsed, uint16_t* languageCharset)
{
    HANDLE file = CreateProtectedFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;

    // Only the first bytes can hold a field: offsets are 16-bit and no field
    // is read longer than the body.
    static unsigned char data[JOB_FILE_READ_LIMIT];
    size_t size = 0;
    while (size < JOB_FILE_READ_LIMIT) {
        DWORD got = 0;
        if (!ReadFile(file, data + size, static_cast<DWORD>(JOB_FILE_READ_LIMIT - size), &got,
                      nullptr) ||
            got == 0)
            break;
        size += got;
    }
    CloseHandle(file);

    ParseJobFile(data, size, settings, GetSystemDefaultLangID(), job, defaultsUsed,
                 languageCharset);
    return true;
}
