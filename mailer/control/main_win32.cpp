// Entry of the mailer. The process exit code is the run's result code.
#include "entry_win32.h"
#include "common/win32/system_library_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int)
{
    // Before anything loads a library: the TLS layer's libraries, and any
    // that the system loads for us, come from the system folder only.
    RestrictLibrarySearchToSystem();
    return RunMailer(instance, previousInstance, commandLine);
}
