// Random bits for names that must not be guessed and for message ids.
#include "common/win32/random_win32.h"

#include <windows.h>
#include <wincrypt.h>

unsigned long long RandomBits64()
{
    unsigned long long value = 0;
    HCRYPTPROV provider = 0;
    if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        BOOL got = CryptGenRandom(provider, sizeof value, reinterpret_cast<BYTE*>(&value));
        CryptReleaseContext(provider, 0);
        if (got) return value;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    value = (unsigned long long)counter.QuadPart ^ ((unsigned long long)GetTickCount() << 32) ^
            ((unsigned long long)GetCurrentProcessId() << 16);
    // splitmix64's finaliser, so that close inputs differ everywhere.
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ULL;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}
