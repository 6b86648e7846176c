// Entry of the mailer. The process exit code is the run's result code.
#include "entry_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int)
{
    return RunMailer(instance, previousInstance, commandLine);
}
