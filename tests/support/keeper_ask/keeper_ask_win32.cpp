// keeper_ask ACCOUNT WAIT_SECONDS [COUNT [EXPIRY]]
// Asks the token keeper to refresh ACCOUNT from COUNT threads at the same
// moment and prints one line per answer: "<answer number> <reason>".
// With EXPIRY the asks claim to have seen that access token expiry (as any
// account could claim) instead of the published one. Exits 0 when every
// answer came.
//
// keeper_ask --squat SECONDS
// Takes the keeper's pipe name first, as an ordinary user could, owned by
// this program's own user (neither SYSTEM nor Administrators); takes every
// client and never answers; prints "squatting" when the name is held and
// ends after SECONDS.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/oauth/keeper_client_win32.h"

namespace {

struct Ask {
    const char* account;
    uint32_t wait;
    bool claims = false;
    uint32_t expirySeen = 0;
    HANDLE go;
    int answer;
    std::string reason;
};

DWORD WINAPI AskOnce(void* parameter)
{
    Ask* ask = static_cast<Ask*>(parameter);
    WaitForSingleObject(ask->go, INFINITE);
    ask->answer = ask->claims ? AskKeeperToRefreshSeen(ask->account, ask->wait, ask->expirySeen, &ask->reason)
                              : AskKeeperToRefresh(ask->account, ask->wait, &ask->reason);
    return 0;
}

DWORD WINAPI EndAfter(void* seconds)
{
    Sleep(DWORD(reinterpret_cast<uintptr_t>(seconds)) * 1000);
    ExitProcess(0);
}

int Squat(unsigned seconds)
{
    HANDLE token = nullptr;
    char buffer[256];
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        return 1;
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return 1;
    std::string sddl = std::string("O:") + sid + "D:(A;;GA;;;WD)";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return 1;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    CloseHandle(CreateThread(nullptr, 0, EndAfter, reinterpret_cast<void*>(uintptr_t(seconds)), 0, nullptr));
    DWORD first = FILE_FLAG_FIRST_PIPE_INSTANCE;
    for (bool announced = false;; first = 0) {
        HANDLE pipe = CreateNamedPipeA(KEEPER_PIPE_NAME, PIPE_ACCESS_DUPLEX | first, PIPE_TYPE_BYTE,
                                       PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) return 1;
        if (!announced) {
            printf("squatting\n");
            fflush(stdout);
            announced = true;
        }
        // Connected clients are kept, unanswered, until the end.
        ConnectNamedPipe(pipe, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--squat") return Squat(unsigned(strtoul(argv[2], nullptr, 10)));
    if (argc < 3) return 2;
    int count = argc > 3 ? atoi(argv[3]) : 1;
    if (count < 1 || count > 64) return 2;
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Ask asks[64];
    HANDLE threads[64];
    for (int i = 0; i < count; ++i) {
        asks[i].account = argv[1];
        asks[i].wait = uint32_t(strtoul(argv[2], nullptr, 10));
        asks[i].go = go;
        asks[i].claims = argc > 4;
        asks[i].expirySeen = argc > 4 ? uint32_t(strtoul(argv[4], nullptr, 10)) : 0;
        asks[i].answer = -1;
        threads[i] = CreateThread(nullptr, 0, AskOnce, &asks[i], 0, nullptr);
    }
    SetEvent(go);
    WaitForMultipleObjects(DWORD(count), threads, TRUE, INFINITE);
    int unanswered = 0;
    for (int i = 0; i < count; ++i) {
        printf("%d %s\n", asks[i].answer, asks[i].reason.c_str());
        if (asks[i].answer == KEEPER_NOT_RUNNING) ++unanswered;
    }
    return unanswered ? 1 : 0;
}
