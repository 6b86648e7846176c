// The instance mutex: made with the guarded descriptor of the product's
// named objects, and taken as another instance's only when it may be
// trusted (object_trust_win32).
#include "common/win32/instance_mutex_win32.h"

#include "common/win32/object_trust_win32.h"

bool IsTrustedInstanceMutex(HANDLE mutex)
{
    return IsTrustedKernelObject(mutex, MUTEX_GUARDED_RIGHTS, &MUTEX_GENERIC_MAPPING);
}

InstanceMutexResult TakeInstanceMutex(const char* name, HANDLE* held)
{
    *held = nullptr;
    // The 9x family has no object security: a plain mutex.
    if (GetVersion() & 0x80000000) {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
        if (!mutex) return INSTANCE_FAILED;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mutex);
            return INSTANCE_SECOND;
        }
        *held = mutex;
        return INSTANCE_FIRST;
    }

    GuardedObjectDescriptor guarded;
    if (!BuildGuardedObjectDescriptor(0, &guarded)) return INSTANCE_FAILED;
    HANDLE mutex = CreateMutexA(&guarded.attributes, TRUE, name);
    if (!mutex && GetLastError() == ERROR_INVALID_OWNER) {
        // Not an administrator: the account's own default owner, same list.
        SetSecurityDescriptorOwner(&guarded.descriptor, nullptr, FALSE);
        mutex = CreateMutexA(&guarded.attributes, TRUE, name);
    }
    if (!mutex) {
        // Ours gives Administrators every right: a mutex of that name that
        // refuses us, or another kind of object under the name, was made by
        // somebody else.
        DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? INSTANCE_SQUATTED : INSTANCE_FAILED;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        bool genuine = IsTrustedInstanceMutex(mutex);
        CloseHandle(mutex);
        return genuine ? INSTANCE_SECOND : INSTANCE_SQUATTED;
    }
    *held = mutex;
    return INSTANCE_FIRST;
}
