// gui_probe.dll: loaded into a program under test by gui_driver, which runs
// GuiProbeFont there on a block in that program's memory: it asks a control
// for its font and describes it. Font handles only mean something inside the
// process that created them.
#include <windows.h>

// Keep in step with gui_driver.cpp.

struct ProbeBlock {
    HWND window;
    HFONT font;
    LOGFONTA logFont;
    int ok;
};

extern "C" __declspec(dllexport) DWORD WINAPI GuiProbeFont(void *param) {
    ProbeBlock *block = (ProbeBlock *)param;
    DWORD_PTR font = 0;
    // Within the driver's wait for this thread (5 s), so that a slow control
    // ends the probe before the driver gives up on it.
    SendMessageTimeoutA(block->window, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG, 4000, &font);
    block->font = (HFONT)font;
    if (!font) return 0;
    block->ok = GetObjectA(block->font, sizeof block->logFont, &block->logFont) ==
                (int)sizeof block->logFont;
    return block->ok;
}
