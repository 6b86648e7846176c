// The C++ runtime of this toolchain links libwinpthread statically, and that
// library imports GetTickCount64, which Windows XP's kernel32 lacks: a
// program importing it does not even start there. This file serves that one
// import from the program itself: the real function where the system has it,
// else GetTickCount widened to 64 bits.
#include <windows.h>

namespace {

typedef ULONGLONG(WINAPI* TickCount64Function)();

ULONGLONG WINAPI TickCount64()
{
    static TickCount64Function system = reinterpret_cast<TickCount64Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
    if (system) return system();
    // Counts the wraps of the 32-bit counter; the library only measures
    // waits with it, and the mailer runs on one thread.
    static DWORD last = 0;
    static ULONGLONG high = 0;
    DWORD now = GetTickCount();
    if (now < last) high += 0x100000000ULL;
    last = now;
    return high + now;
}

}  // namespace

#if defined(_WIN64)
extern "C" TickCount64Function tickCount64Import __asm__("__imp_GetTickCount64");
#else
extern "C" TickCount64Function tickCount64Import __asm__("__imp__GetTickCount64@0");
#endif
TickCount64Function tickCount64Import = TickCount64;
