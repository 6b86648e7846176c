#!/bin/sh
# Fails when a program imports a Windows function that Windows XP lacks: such
# a program does not even start there. The list holds the functions of
# kernel32, advapi32, user32, ws2, secur32 and crypt32 that came with Vista
# and later and that compilers, runtimes or careless code pull in; libraries
# that XP does not have at all (CNG: bcrypt, ncrypt) must not be imported.
#   scripts/check-xp-imports.sh PROGRAM.exe...
set -e
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
newer="GetTickCount64 InitializeCriticalSectionEx InitOnceExecuteOnce InitOnceBeginInitialize
InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
ReleaseSRWLockShared TryAcquireSRWLockExclusive InitializeConditionVariable
SleepConditionVariableCS SleepConditionVariableSRW WakeConditionVariable WakeAllConditionVariable
CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW CreateSemaphoreExA CreateSemaphoreExW
FlsAlloc FlsFree FlsGetValue FlsSetValue GetFileInformationByHandleEx SetFileInformationByHandle
GetFinalPathNameByHandleA GetFinalPathNameByHandleW CreateSymbolicLinkA CreateSymbolicLinkW
QueryFullProcessImageNameA QueryFullProcessImageNameW GetErrorMode GetLocaleInfoEx
CompareStringEx LCMapStringEx GetUserDefaultLocaleName GetSystemTimePreciseAsFileTime
RegGetValueA RegGetValueW RegDeleteKeyExA RegDeleteKeyExW RegSetKeyValueA RegSetKeyValueW
RegDeleteTreeA RegDeleteTreeW GetDpiForWindow SetProcessDPIAware inet_pton inet_ntop WSAPoll
GetAddrInfoW getaddrinfo freeaddrinfo getnameinfo CancelIoEx GetQueuedCompletionStatusEx
GetCurrentProcessorNumber GetThreadId GetProcessId
SspiEncodeAuthIdentityAsStrings SspiPrepareForCredRead SspiFreeAuthIdentity SetCredentialsAttributesA
SetCredentialsAttributesW ChangeAccountPasswordA CertSelectCertificateChains CryptStringToBinaryEx
CertRetrieveLogoOrBiometricInfo CryptHashCertificate2"
missing_libraries="bcrypt.dll ncrypt.dll"
status=0
for program in "$@"; do
    imports=$("$objdump" -p "$program" | awk '/Import Tables/,/^$/ {print} /Hint\/Ord/ {f=1} f && NF==3 {print $3}')
    dlls=$("$objdump" -p "$program" | awk '/DLL Name:/ {print tolower($3)}')
    for dll in $missing_libraries; do
        if printf '%s\n' "$dlls" | grep -qx "$dll"; then
            echo "$program imports $dll, which Windows XP lacks" >&2
            status=1
        fi
    done
    for name in $newer; do
        if printf '%s\n' "$imports" | grep -qx "$name"; then
            echo "$program imports $name, which Windows XP lacks" >&2
            status=1
        fi
    done
done
[ $status = 0 ] && echo "no import newer than Windows XP in: $*"
exit $status
