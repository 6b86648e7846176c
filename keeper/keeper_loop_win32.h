// The keeper's work: keeps every OAuth registration refreshed on its
// schedule, answers "refresh now" over its pipe, and raises the alert when a
// sign-in needs an administrator.
#pragma once
#include <windows.h>

// Runs until stopEvent is set. Returns 0, or 1 when the keeper cannot serve
// (its pipe's name is taken); the reason is in the event log then.
int RunKeeper(HANDLE stopEvent);
