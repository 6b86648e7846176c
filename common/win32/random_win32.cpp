// Random bits for names that must not be guessed and for message ids.
#include "common/win32/random_win32.h"

#include <windows.h>
#include <wincrypt.h>

namespace {

// advapi32's RtlGenRandom (exported as SystemFunction036 since Windows XP)
// draws from the system's generator without loading a cryptographic
// provider: a run asks for several values, and acquiring and releasing a
// provider for each one loaded and unloaded its library every time.
typedef BOOLEAN(WINAPI* GenRandomFunction)(PVOID, ULONG);

GenRandomFunction SystemGenerator()
{
    static GenRandomFunction generator = nullptr;
    static volatile LONG looked = 0;
    if (!looked) {
        HMODULE advapi = GetModuleHandleA("advapi32.dll");
        if (!advapi) advapi = LoadLibraryA("advapi32.dll");
        FARPROC found = advapi ? GetProcAddress(advapi, "SystemFunction036") : nullptr;
        generator = reinterpret_cast<GenRandomFunction>(reinterpret_cast<void*>(found));
        InterlockedExchange(&looked, 1);
    }
    return generator;
}

bool ProviderRandom(unsigned long long* value)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    BOOL got = CryptGenRandom(provider, sizeof *value, reinterpret_cast<BYTE*>(value));
    CryptReleaseContext(provider, 0);
    return got != FALSE;
}

}  // namespace

unsigned long long RandomBits64()
{
    unsigned long long value = 0;
    GenRandomFunction generator = SystemGenerator();
    if (generator && generator(&value, sizeof value)) return value;
    if (ProviderRandom(&value)) return value;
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
