// The keeper's pipe with the mailer's client on the other end: answers go
// through, no wait outlasts the asker's bound, an idle client does not hold
// the keeper, and a pipe whose owner is not SYSTEM or Administrators is not
// trusted (a user who took the name first).
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "common/oauth/keeper_client_win32.h"
#include "common/oauth/keeper_protocol.h"
#include "common/win32/holders.h"
#include "keeper_pipe_win32.h"

namespace {

struct SeenRequest {
    std::string account;
    uint32_t waitSeconds = 0;
    uint32_t expirySeen = 0;
    int calls = 0;
};
SeenRequest g_seen;
DWORD g_handlerSleepMs = 0;

int RefuseWithGrantError(const std::string& account, uint32_t waitSeconds, uint32_t expirySeen, std::string* reason)
{
    g_seen.account = account;
    g_seen.waitSeconds = waitSeconds;
    g_seen.expirySeen = expirySeen;
    ++g_seen.calls;
    if (g_handlerSleepMs) Sleep(g_handlerSleepMs);
    *reason = "invalid_grant: AADSTS700082 the refresh token has expired";
    return KEEPER_WORD_REFUSED;
}

// A running keeper pipe for one test.
struct RunningPipe {
    HandleHolder stop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HandleHolder thread;
    bool started = false;
    std::string error;
    RunningPipe()
    {
        g_seen = SeenRequest();
        g_handlerSleepMs = 0;
        HANDLE listener = nullptr;
        started = StartKeeperPipe(stop, RefuseWithGrantError, &listener, &error);
        if (started) thread.Reset(listener);
    }
    ~RunningPipe()
    {
        SetEvent(stop);
        if (thread.IsOpen()) WaitForSingleObject(thread, 10000);
    }
};

DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

// A plain client connection; the keeper makes its next instance just after
// a client connects, so a client right behind another may find it busy.
HANDLE ConnectRaw()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE pipe = CreateFileA(KEEPER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return pipe;
        WaitNamedPipeA(KEEPER_PIPE_NAME, 100);
    }
    return INVALID_HANDLE_VALUE;
}

// A pipe of the keeper's name made by this (non-keeper) process with its own
// user as the owner; it accepts one client and never answers.
struct SquattedPipe {
    HandleHolder pipe;
    SquattedPipe()
    {
        HandleHolder token;
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive());
        char buffer[256];
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return;
        char* sid = nullptr;
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
        std::string sddl = std::string("O:") + sid + "D:(A;;GA;;;WD)";
        LocalFree(sid);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        pipe.Reset(CreateNamedPipeA(KEEPER_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE, 4, 1024, 1024, 0, &attributes));
        LocalFree(descriptor);
    }
};

}  // namespace

TEST(KeeperPipe, AnswerReachesTheAsker)
{
    RunningPipe keeper;
    ASSERT_TRUE(keeper.started) << keeper.error;
    std::string reason;
    EXPECT_EQ(KEEPER_REFUSED, AskKeeperToRefresh("scanner@example.com", 20, &reason));
    EXPECT_EQ("invalid_grant: AADSTS700082 the refresh token has expired", reason);
    EXPECT_EQ("scanner@example.com", g_seen.account);
    EXPECT_EQ(18u, g_seen.waitSeconds);  // a margin for the answer to find the asker
    // The same pipe serves one asker after the other.
    EXPECT_EQ(KEEPER_REFUSED, AskKeeperToRefresh("second@example.com", 20, &reason));
    EXPECT_EQ(2, g_seen.calls);
}

TEST(KeeperPipe, TheKeepersOwnPipeIsTrusted)
{
    RunningPipe keeper;
    ASSERT_TRUE(keeper.started) << keeper.error;
    HandleHolder client(ConnectRaw());
    ASSERT_TRUE(client.IsOpen());
    EXPECT_TRUE(KeeperPipeOwnerTrusted(client));
}

TEST(KeeperPipe, NoKeeperIsToldAtOnce)
{
    std::string reason;
    DWORD start = GetTickCount();
    EXPECT_EQ(KEEPER_NOT_RUNNING, AskKeeperToRefresh("scanner@example.com", 30, &reason));
    EXPECT_LT(Elapsed(start), 2000u);
    EXPECT_EQ("the token keeper is not running", reason);
}

TEST(KeeperPipe, SquattedNameIsNotTrustedAndDoesNotStall)
{
    SquattedPipe squatter;
    ASSERT_TRUE(squatter.pipe.IsOpen()) << GetLastError();
    std::string reason;
    DWORD start = GetTickCount();
    EXPECT_EQ(KEEPER_NOT_RUNNING, AskKeeperToRefresh("scanner@example.com", 30, &reason));
    EXPECT_LT(Elapsed(start), 3000u);
    EXPECT_EQ("the token keeper's pipe is held by an untrusted owner", reason);
    // The keeper finds the name taken and says so rather than serving beside
    // it (Windows refuses it the first instance; Wine gives it one, whose
    // owner is then the squatter's).
    RunningPipe keeper;
    EXPECT_FALSE(keeper.started);
    EXPECT_NE(std::string::npos, keeper.error.find("another program may hold its name")) << keeper.error;
}

TEST(KeeperPipe, AKeeperThatTakesTooLongEndsTheWaitOnTime)
{
    RunningPipe keeper;
    ASSERT_TRUE(keeper.started) << keeper.error;
    g_handlerSleepMs = 5000;
    std::string reason;
    DWORD start = GetTickCount();
    EXPECT_EQ(KEEPER_NOT_RUNNING, AskKeeperToRefresh("scanner@example.com", 2, &reason));
    DWORD took = Elapsed(start);
    EXPECT_GE(took, 1800u);
    EXPECT_LT(took, 4000u);
    EXPECT_EQ("the token keeper did not answer in time", reason);
    Sleep(3500);  // the handler ends before the pipe stops
}

TEST(KeeperPipe, IdleAndMalformedClientsDoNotHoldTheKeeper)
{
    RunningPipe keeper;
    ASSERT_TRUE(keeper.started) << keeper.error;
    // Two clients connect and send nothing.
    HandleHolder idle1(ConnectRaw());
    HandleHolder idle2(ConnectRaw());
    ASSERT_TRUE(idle1.IsOpen() && idle2.IsOpen());
    std::string reason;
    DWORD start = GetTickCount();
    EXPECT_EQ(KEEPER_REFUSED, AskKeeperToRefresh("scanner@example.com", 10, &reason));
    EXPECT_LT(Elapsed(start), 2000u);

    // A line that is no request gets a refusal, never reaches the refresh.
    HandleHolder raw(ConnectRaw());
    ASSERT_TRUE(raw.IsOpen());
    const char junk[] = "REFRESH 10 0 a\\..\\b\n";
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(raw, junk, sizeof junk - 1, &moved, nullptr));
    char answer[KEEPER_ANSWER_MAX];
    ASSERT_TRUE(ReadFile(raw, answer, sizeof answer, &moved, nullptr));
    EXPECT_EQ("REFUSED the request was not understood\n", std::string(answer, moved));
    EXPECT_EQ(1, g_seen.calls);
}

// Any account may open connections and send nothing, reopening each one
// the keeper drops: however many it holds, an asker is still answered.
TEST(KeeperPipe, HeldConnectionsDoNotShutAskersOut)
{
    RunningPipe keeper;
    ASSERT_TRUE(keeper.started) << keeper.error;
    struct Flood {
        HandleHolder stop{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        volatile LONG open = 0;
    } flood;
    auto hold = [](void* context) -> DWORD {
        Flood* flood = static_cast<Flood*>(context);
        HANDLE pipes[96];
        for (HANDLE& pipe : pipes) pipe = INVALID_HANDLE_VALUE;
        while (WaitForSingleObject(flood->stop, 5) == WAIT_TIMEOUT) {
            LONG open = 0;
            for (HANDLE& pipe : pipes) {
                DWORD available = 0;
                if (pipe != INVALID_HANDLE_VALUE && PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
                    ++open;
                    continue;
                }
                if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
                pipe = CreateFileA(KEEPER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
            }
            InterlockedExchange(&flood->open, open);
        }
        for (HANDLE pipe : pipes)
            if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        return 0;
    };
    HandleHolder holder(CreateThread(nullptr, 0, hold, &flood, 0, nullptr));
    DWORD start = GetTickCount();
    while (flood.open < 8 && Elapsed(start) < 10000) Sleep(50);
    ASSERT_GE(flood.open, 8) << "the idle connections are held";
    for (int ask = 0; ask < 3; ++ask) {
        std::string reason;
        EXPECT_EQ(KEEPER_REFUSED, AskKeeperToRefresh("scanner@example.com", 15, &reason)) << ask << ": " << reason;
    }
    EXPECT_EQ(3, g_seen.calls);
    SetEvent(flood.stop);
    WaitForSingleObject(holder, 10000);
}

TEST(KeeperPipe, AccessListKeepsInstancesAndTheNetworkToTheKeeper)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(KEEPER_PIPE_SDDL, SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl);
    bool everyoneSeen = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&header)));
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            EXPECT_EQ(0u, i) << "the network's denial comes first";
            continue;
        }
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        char* sid = nullptr;
        ConvertSidToStringSidA(&ace->SidStart, &sid);
        std::string name = sid;
        LocalFree(sid);
        if (name == "S-1-1-0") {
            everyoneSeen = true;
            EXPECT_EQ(0u, ace->Mask & FILE_CREATE_PIPE_INSTANCE);
            EXPECT_EQ(0u, ace->Mask & (WRITE_DAC | WRITE_OWNER | DELETE));
            EXPECT_EQ(FILE_READ_DATA | FILE_WRITE_DATA, ace->Mask & (FILE_READ_DATA | FILE_WRITE_DATA));
        } else {
            EXPECT_TRUE(name == "S-1-5-18" || name == "S-1-5-32-544") << name;
        }
    }
    EXPECT_TRUE(everyoneSeen);
    LocalFree(descriptor);
}
