// The retry queue: the keeper delivers kept jobs of the spool folder by
// starting the installed mailer on them again, on the retry schedule, at
// most two at once, with a token that has none of the keeper's rights.
#pragma once
#include <windows.h>

// Starts the queue's thread; it ends when stopEvent is set (and lets runs
// that it started go on). False when the thread could not start.
bool StartRetryQueue(HANDLE stopEvent, HANDLE* thread);

// The text of event 5, "a kept job is no longer retried" (also for tests).
#include <string>
std::string JobEndedText(const std::string& scan, unsigned long ageSeconds, unsigned code, const std::string& reason);
