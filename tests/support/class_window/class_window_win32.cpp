// class_window <class name> [seconds]: registers a window class of the given
// name, shows no window but keeps one top-level window of that class alive,
// prints "ready" once it exists and exits after the given number of seconds
// (default 120) or when it is closed. Tests use it to play a running program
// that setup and the uninstaller must refuse to work beside.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char** argv)
{
    if (argc < 2 || !argv[1][0] || lstrlenA(argv[1]) > 255) {
        fprintf(stderr, "usage: class_window <class name> [seconds]\n");
        return 2;
    }
    int seconds = argc > 2 ? atoi(argv[2]) : 120;
    if (seconds <= 0 || seconds > 3600) seconds = 120;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = argv[1];
    if (!RegisterClassA(&windowClass)) {
        fprintf(stderr, "class_window: RegisterClass failed (%lu)\n", GetLastError());
        return 1;
    }
    HWND window = CreateWindowA(argv[1], argv[1], WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    if (!window) {
        fprintf(stderr, "class_window: CreateWindow failed (%lu)\n", GetLastError());
        return 1;
    }
    SetTimer(window, 1, (UINT)seconds * 1000, nullptr);
    printf("ready\n");
    fflush(stdout);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
