// keeper_ask ACCOUNT WAIT_SECONDS [COUNT]
// Asks the token keeper to refresh ACCOUNT from COUNT threads at the same
// moment and prints one line per answer: "<answer number> <reason>".
// Exits 0 when every answer came.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/oauth/keeper_client_win32.h"

namespace {

struct Ask {
    const char* account;
    uint32_t wait;
    HANDLE go;
    int answer;
    std::string reason;
};

DWORD WINAPI AskOnce(void* parameter)
{
    Ask* ask = static_cast<Ask*>(parameter);
    WaitForSingleObject(ask->go, INFINITE);
    ask->answer = AskKeeperToRefresh(ask->account, ask->wait, &ask->reason);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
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
