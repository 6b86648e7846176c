// GetPrivateProfileString with the buffer size checked once, here.
#include "common/win32/ini_win32.h"
#include <windows.h>
#include "common/core/text.h"

size_t ReadIniText(const char* path, const char* section, const char* key,
                   const char* defaultText, char* output, size_t size)
{
    if (!output || size == 0) return 0;
    if (!path || !section || !key) return CopyText(output, size, defaultText);
    // The API takes a DWORD size; no INI text of ours comes near this.
    DWORD capacity = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD length = GetPrivateProfileStringA(section, key, defaultText ? defaultText : "", output,
                                            capacity, path);
    if (length >= capacity) length = capacity - 1;
    output[length] = 0;
    return length;
}
