// The write-everything loop and the chunked read loop of every program.
#include "common/win32/file_io_win32.h"

namespace {

// Bytes per read of ReadUpTo: large enough for one call per typical file,
// small enough for a DWORD whatever size the caller passes.
const DWORD READ_CALL_LIMIT = 1 << 20;

}  // namespace

bool WriteAll(HANDLE file, const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        DWORD part = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(n);
        DWORD written = 0;
        if (!WriteFile(file, p, part, &written, nullptr) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

DWORD ReadChunk(HANDLE file, void* buffer, DWORD size)
{
    DWORD got = 0;
    if (size == 0 || !ReadFile(file, buffer, size, &got, nullptr)) return 0;
    return got;
}

size_t ReadUpTo(HANDLE file, void* buffer, size_t size)
{
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        size_t left = size - done;
        DWORD got = ReadChunk(file, p + done, left > READ_CALL_LIMIT ? READ_CALL_LIMIT : DWORD(left));
        if (got == 0) break;
        done += got;
    }
    return done;
}
