// The unattended installation (setup.exe -unattended:<answers file>).
#pragma once

// Installs with the answers of the file's [Setup] section: Language (a
// language folder of the medium; default: language.ini's default),
// Destination, Group, Server, AdminName, AdminAddress (defaults: what the
// wizard proposes) and Log (a file that gets one line per step). Runs the
// welcome page's checks first. Returns the exit code (UnattendedExitCode,
// or 1 to 4 for a failed check). Shows no window. instanceNameSquatted:
// the instance mutex's name was taken by an object setup does not trust
// (noted in the log; the installation goes on).
int RunUnattended(const char* answersPath, bool instanceNameSquatted = false);
