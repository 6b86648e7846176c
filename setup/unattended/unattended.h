// The unattended installation's switch: "-unattended:<answers file>" (or
// "/unattended:"), the path quoted when it holds blanks.
#pragma once
#include <cstddef>

// Exit codes of an unattended installation. The wizard always ends with 0;
// 1 to 4 are the failed pre-install checks (other brand, installed already,
// not an administrator, a program running).
enum UnattendedExitCode {
    UNATTENDED_DONE = 0,
    UNATTENDED_BAD_ANSWERS = 5,    // no answers file, or an answer the wizard would refuse
    UNATTENDED_SETUP_RUNNING = 6,  // another setup runs
    // The installation stopped at a failed step (what it had put in place
    // stays in the uninstall list; the product is not marked as installed):
    UNATTENDED_COPY_FAILED = 8,      // a program file could not be copied
    UNATTENDED_RECORD_FAILED = 9,    // the uninstall list could not be written
    UNATTENDED_REGISTRY_FAILED = 10, // a registry record could not be written
    UNATTENDED_ACCESS_FAILED = 11,   // an access list could not be set
    UNATTENDED_SERVICE_FAILED = 12,  // the token keeper service could not be created
};

// Looks for the switch in the command line (any case, at the start of a
// word). Returns 1 with the answers file's path in path, 0 when there is no
// such switch, -1 when the switch names no path or one that does not fit
// size bytes (path empty).
int FindUnattendedSwitch(const char* commandLine, char* path, size_t size);
