// hold_file <path> [seconds]: opens an existing file without sharing it,
// prints "ready" and keeps it open for the given number of seconds (default
// 60) or until its input ends. Tests use it to play another program that
// holds a file (a scanner driver still writing the scan, for example).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: hold_file <path> [seconds]\n");
        return 2;
    }
    int seconds = argc > 2 ? atoi(argv[2]) : 60;
    if (seconds <= 0 || seconds > 3600) seconds = 60;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold_file: cannot open %s (%lu)\n", argv[1], GetLastError());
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
    CloseHandle(file);
    return 0;
}
