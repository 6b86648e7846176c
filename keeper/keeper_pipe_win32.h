// The keeper's end of its pipe: answers "refresh this account now" from the
// mailers of every account. Each client is served on its own thread with
// its own short deadline for sending its request and taking the answer, so
// an idle or slow client holds only itself.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// What the keeper does for one request: refresh account (or find that a
// fresh token was published meanwhile). waitSeconds (from the asker's own
// wait) bounds only how long the answer is waited for, never the refresh.
// Returns a KeeperAnswerWord; *reason is for people and names no token.
typedef int (*KeeperRefreshHandler)(const std::string& account, uint32_t waitSeconds, uint32_t expirySeen,
                                    std::string* reason);

// Starts serving the pipe on a thread of its own until stopEvent is set.
// False when the pipe's first instance cannot be created (another process
// holds the name); *error says why. The thread is in *thread.
bool StartKeeperPipe(HANDLE stopEvent, KeeperRefreshHandler handler, HANDLE* thread, std::string* error);

// The access list of the pipe: SYSTEM and Administrators full control, every
// other local account may connect, read and write but not create an
// instance of its own; nobody from the network.
extern const char KEEPER_PIPE_SDDL[];
