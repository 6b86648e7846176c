// hold_mutex <account> <SDDL> [seconds]: makes the refresh mutex of an OAuth
// account (the global name the programs use; or, with name:NAME for the
// account, the mutex NAME) with the owner and access list
// of the SDDL text, takes it, prints "ready" and holds it for the given
// number of seconds (default 60) or until its input ends. Tests use it to
// play a user who took the name first, or a run that holds its turn. When
// the name is there already it prints the owner and list of the mutex
// found ("found <SDDL>") and exits 1.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/oauth/oauth_sasl.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: hold_mutex <account> <SDDL> [seconds]\n");
        return 2;
    }
    int seconds = argc > 3 ? atoi(argv[3]) : 60;
    if (seconds <= 0 || seconds > 3600) seconds = 60;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(argv[2], SDDL_REVISION_1, &descriptor, nullptr)) {
        fprintf(stderr, "hold_mutex: not an SDDL text: %s\n", argv[2]);
        return 2;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // "name:NAME" holds a mutex of that very name (setup's, the uninstaller's).
    std::string name = strncmp(argv[1], "name:", 5) == 0 ? std::string(argv[1] + 5)
                                                          : "Global\\" + OAuthRefreshMutexName(argv[1]);
    HANDLE mutex = CreateMutexA(&attributes, TRUE, name.c_str());
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        HANDLE found = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
        char buffer[1024];
        DWORD size = 0;
        char* text = nullptr;
        const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        if (found && GetKernelObjectSecurity(found, parts, buffer, sizeof buffer, &size) &&
            ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer, SDDL_REVISION_1, parts, &text, nullptr)) {
            printf("found %s\n", text);
            LocalFree(text);
        }
        if (found) CloseHandle(found);
        fprintf(stderr, "hold_mutex: cannot take %s first (%lu)\n", name.c_str(), GetLastError());
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    // Ends early when the test closes our input.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < (DWORD)seconds * 1000) {
        if (WaitForSingleObject(input, 100) == WAIT_OBJECT_0) {
            char byte;
            DWORD got = 0;
            if (!ReadFile(input, &byte, 1, &got, nullptr) || got == 0) break;
        }
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    LocalFree(descriptor);
    return 0;
}
