// GetPrivateProfileString with the buffer size checked once, here.
#include "common/win32/ini_win32.h"
#include <windows.h>
#include <cstring>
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

int ReadWholeIniText(const char* path, const char* section, const char* key, const char* defaultText,
                     char* buffer, int size)
{
    if (!buffer || size <= 0) return -1;
    if (!defaultText) defaultText = "";
    // Longer than any value our files hold; a value that fills it is taken
    // as too long rather than read in part.
    char value[4096];
    DWORD length = GetPrivateProfileStringA(section, key, defaultText, value, sizeof value, path);
    if (length < (DWORD)size && length < sizeof value - 2) {
        memcpy(buffer, value, length + 1);
        return (int)length;
    }
    size_t defaultLength = strlen(defaultText);
    if (defaultLength < (size_t)size)
        memcpy(buffer, defaultText, defaultLength + 1);
    else
        buffer[0] = '\0';
    return -1;
}
