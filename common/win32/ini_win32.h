// Reading INI files (the mail texts file, setup's language and message
// files, the uninstall list) into bounded buffers.
#pragma once
#include <cstddef>

// Reads [section] key of the INI file at path into output (size bytes, cut
// to fit, always NUL-terminated); defaultText (null: empty) when the file,
// the section or the key is missing. Returns the length of what was stored.
size_t ReadIniText(const char* path, const char* section, const char* key,
                   const char* defaultText, char* output, size_t size);

template <size_t N>
inline size_t ReadIniText(const char* path, const char* section, const char* key,
                          const char* defaultText, char (&output)[N])
{
    return ReadIniText(path, section, key, defaultText, output, N);
}

// Reads [section] key into buffer (size bytes) only when the whole value
// fits; otherwise the default (empty when that does not fit either), since
// a cut value could name another file or path. Returns the length stored,
// or -1 when the value did not fit and the default was taken.
int ReadWholeIniText(const char* path, const char* section, const char* key, const char* defaultText,
                     char* buffer, int size);
