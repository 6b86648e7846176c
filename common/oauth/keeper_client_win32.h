// The mailer's (and tolvexctl's) side of the token keeper's pipe: asks the
// keeper service to refresh one account's access token now and waits for
// its answer. The keeper runs as SYSTEM and alone may read the refresh
// tokens; what it publishes (the access token and its expiry) every account
// can read from the registration afterwards.
#pragma once
#include <cstdint>
#include <string>

// The keeper's pipe. Its server end must be owned by SYSTEM or
// Administrators; one with another owner is not trusted (a user who took
// the name first).
#define KEEPER_PIPE_NAME "\\\\.\\pipe\\TarnwickTokenKeeper"

enum KeeperAnswer {
    KEEPER_REFRESHED = 0,       // a fresh access token is published in the registration
    KEEPER_REFUSED = 1,         // the token service refused the refresh: sign in again (*reason says why)
    KEEPER_UNREACHABLE = 2,     // the keeper could not reach the token service (*reason says why)
    KEEPER_NOT_RUNNING = 3,     // no keeper answered in time, or the pipe's owner is not trusted
};

// Asks the keeper to refresh account now; the asker's waits (connecting,
// the answer) are bounded by waitSeconds in total. A keeper that turns the
// asker away (every place taken) is asked again within that time. The
// keeper's own exchange with the token service has its own deadline and
// goes on when the asker stops waiting. *reason is for people and names no
// token.
int AskKeeperToRefresh(const char* account, uint32_t waitSeconds, std::string* reason);
// The same, telling the keeper that the asker saw the access token expiry
// expirySeen (AskKeeperToRefresh reads the published one).
int AskKeeperToRefreshSeen(const char* account, uint32_t waitSeconds, uint32_t expirySeen, std::string* reason);

// Whether the keeper service is installed on this machine (its service key
// is there). Then only the keeper refreshes: a mailer that gets no answer
// does not refresh by itself.
bool KeeperServiceInstalled();

// True when the server end of the open pipe (a HANDLE) is owned by SYSTEM
// or Administrators.
bool KeeperPipeOwnerTrusted(void* pipe);
