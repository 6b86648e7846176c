// Access tokens for SMTP accounts with an OAuth registration: the refresh
// with the registration's secrets (RFC 6749 section 6) that publishes a new
// access token for every account to read, and the published token itself.
// Refreshes of one account take turns on a named mutex, made with an access
// list for SYSTEM and Administrators only, so that only the first asks the
// service and the others use what it published. The token keeper makes the
// mutex of every registration when it starts and keeps it open, so that no
// user can take the name first while it runs; a mutex of that name that
// someone else made is never waited on, and then only the keeper refreshes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/oauth/oauth_sasl.h"

enum OAuthServiceOutcome {
    OAUTH_SERVICE_OK = 0,           // *reply holds the token answer
    OAUTH_SERVICE_REFUSED = 1,      // a 4xx answer: *reply holds error and description when it gave them
    OAUTH_SERVICE_UNREACHABLE = 2,  // no answer, a 5xx, or an answer that is no token answer
};

// POSTs form to tokenUrl and sorts the answer; *failure says what went wrong
// for people (without any secret) on every outcome but OK: for a refusal
// the service's error code and the start of its description
// (OAuthErrorSummary), which may go into the world-readable log.
// Every text of secrets (the refresh token, the client secret, a code) is
// masked in *failure, since a service may quote what it was sent.
int RequestOAuthToken(const char* tokenUrl, const std::string& form, uint32_t waitSeconds, OAuthTokenReply* reply,
                      std::string* failure, const std::vector<std::string>& secrets = {});

// The deadline of a refresh's exchange with the token service. Fixed: a
// service that rotates the refresh token may answer late, and an exchange
// given up after the service rotated loses the only refresh token that
// still works. No asker's wait and no value an ordinary user may write
// (SMTP TIMEOUT) shortens it.
const uint32_t OAUTH_EXCHANGE_SECONDS = 60;

// The turn of one account's refreshes (and of the administrator's tool
// while it replaces or removes the registration).
enum OAuthTurnOutcome {
    OAUTH_TURN_TAKEN = 0,
    OAUTH_TURN_NONE = 1,       // the system makes no such mutex (no access lists): nothing to take turns on
    OAUTH_TURN_UNTRUSTED = 2,  // a mutex of that name that SYSTEM or Administrators do not own alone
    OAUTH_TURN_TIMED_OUT = 3,
};
struct OAuthRefreshTurn {
    void* mutex = nullptr;
    bool owned = false;
    OAuthRefreshTurn() = default;
    OAuthRefreshTurn(const OAuthRefreshTurn&) = delete;
    OAuthRefreshTurn& operator=(const OAuthRefreshTurn&) = delete;
    ~OAuthRefreshTurn();
};
// Takes account's turn, waiting at most waitSeconds; an OAuthTurnOutcome.
int TakeOAuthRefreshTurn(const char* account, uint32_t waitSeconds, OAuthRefreshTurn* turn);
// Makes (or opens) account's turn mutex without taking it and returns it
// (a HANDLE for the caller to close) when it is trusted; null otherwise.
// The keeper keeps these open while it runs.
void* OpenOAuthRefreshTurn(const char* account);

enum OAuthTokenOutcome {
    OAUTH_TOKEN_READY = 0,
    OAUTH_TOKEN_NO_REGISTRATION = 1,  // the password mechanisms apply
    OAUTH_TOKEN_REFUSED = 2,          // the service refused the refresh: sign in again
    OAUTH_TOKEN_UNREACHABLE = 3,      // try again later
};

// Refreshes account's registration now with its secrets (which only SYSTEM
// and Administrators may read), stores a rotated refresh token, publishes
// the new access token with its expiry and records the health values
// (LastRefreshTime, LastRefreshResult, LastRefreshError, LastRefreshSuccess).
// When another process refreshed while this one waited for its turn, or a
// moment ago, and its token is still fresh (OAuthTokenFresh), that refresh
// counts and the service is not asked again. waitSeconds bounds the wait for
// the turn; the exchange itself has OAUTH_EXCHANGE_SECONDS. What the service
// gives is stored only while the registration is still the one read (not
// replaced or removed meanwhile). A turn whose name someone else took is not
// waited on: the keeper (refresher OAUTH_REFRESHER_KEEPER), whose own
// refreshes take turns within it, goes on; any other program does not
// refresh then (UNREACHABLE). *reason tells a person why on every outcome
// but READY, naming no token.
enum OAuthRefresher { OAUTH_REFRESHER_PROGRAM = 0, OAUTH_REFRESHER_KEEPER = 1 };
int RefreshOAuthAccount(const char* account, uint32_t waitSeconds, std::string* reason,
                        int refresher = OAUTH_REFRESHER_PROGRAM);

// The published access token of account and its expiry: READY (*token
// empty when none is published), NO_REGISTRATION without a (trusted)
// registration, REFUSED when the registration's tokens cannot be read back. *secretsReadable (may be null) tells whether this account may
// refresh by itself.
int ReadPublishedOAuthToken(const char* account, std::string* token, uint32_t* expires, bool* secretsReadable,
                            std::string* reason);
