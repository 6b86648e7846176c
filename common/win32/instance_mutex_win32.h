// One running instance of a program at a time, by a named mutex. The name
// is fixed, so anybody can compute it and make an object of that name
// first; only a mutex that may be trusted (owned by SYSTEM or
// Administrators, and nobody else may take it or change its list: see
// object_trust_win32.h) counts as another instance of the program.
#pragma once
#include <windows.h>

enum InstanceMutexResult {
    INSTANCE_FIRST,     // this process holds the mutex now
    INSTANCE_SECOND,    // another instance holds it
    INSTANCE_SQUATTED,  // the name is taken by an object we cannot trust (another owner, a
                        // mutex that refuses us, another kind of object)
    INSTANCE_FAILED,    // no mutex could be made for another reason
};

// Creates and takes the mutex name, owned by Administrators, with an
// access list that gives SYSTEM and Administrators full access and nobody
// else any (an account that cannot set that owner gets its own default
// owner). On the 9x family, which has no object security, a plain mutex.
// With INSTANCE_FIRST *held receives the handle (kept until the process
// ends); otherwise *held is null.
InstanceMutexResult TakeInstanceMutex(const char* name, HANDLE* held);

// Whether an open mutex of the name is another instance's.
bool IsTrustedInstanceMutex(HANDLE mutex);
