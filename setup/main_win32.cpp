// Setup's entry: the unattended switch chooses the unattended front end,
// anything else the wizard.
#include <windows.h>

#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/instance_mutex_win32.h"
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
        // Only a mutex owned by SYSTEM or Administrators is another setup's;
        // one of that name made by anybody else must not stop this one.
        HANDLE held = nullptr;
        InstanceMutexResult instance = TakeInstanceMutex("SetupD", &held);
        HandleHolder running(held);
        if (instance == INSTANCE_SECOND || instance == INSTANCE_FAILED) return UNATTENDED_SETUP_RUNNING;
        return RunUnattended(answers, instance == INSTANCE_SQUATTED);
    }
    return RunWizard(instance, commandLine);
}
