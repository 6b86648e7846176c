// Setup's entry: the unattended switch chooses the unattended front end,
// anything else the wizard.
#include <windows.h>

#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/system_library_win32.h"
#include "unattended/unattended.h"
#include "unattended/unattended_win32.h"
#include "wizard/wizard_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    // Before anything loads a library: setup runs from a medium or a
    // download folder where anybody may have put a library of a known name.
    RestrictLibrarySearchToSystem();
    // Unattended: no window at all, one setup at a time all the same.
    char answers[PATH_SIZE];
    int unattended = FindUnattendedSwitch(commandLine, answers, sizeof answers);
    if (unattended < 0) return UNATTENDED_BAD_ANSWERS;
    if (unattended > 0) {
        HandleHolder running(CreateMutexA(nullptr, TRUE, "SetupD"));
        if (!running.IsOpen() || GetLastError() == ERROR_ALREADY_EXISTS) return UNATTENDED_SETUP_RUNNING;
        return RunUnattended(answers);
    }
    return RunWizard(instance, commandLine);
}
