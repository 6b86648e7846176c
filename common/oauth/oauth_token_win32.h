// Access tokens for SMTP accounts with an OAuth registration: the refresh
// with the registration's secrets (RFC 6749 section 6) that publishes a new
// access token for every account to read, and the published token itself.
// Refreshes of one account take turns on a named mutex, made with an access
// list for SYSTEM and Administrators only, so that only the first asks the
// service and the others use what it published; a mutex of that name that
// someone else made first is not waited on.
#pragma once
#include <cstdint>
#include <string>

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
int RequestOAuthToken(const char* tokenUrl, const std::string& form, uint32_t waitSeconds, OAuthTokenReply* reply,
                      std::string* failure);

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
// counts and the service is not asked again. Every wait (the turn, the
// service) is bounded by waitSeconds. *reason tells a person why on every
// outcome but READY, naming no token.
int RefreshOAuthAccount(const char* account, uint32_t waitSeconds, std::string* reason);

// The published access token of account and its expiry: READY (*token
// empty when none is published), NO_REGISTRATION without a (trusted)
// registration, REFUSED when the registration's tokens cannot be read back. *secretsReadable (may be null) tells whether this account may
// refresh by itself.
int ReadPublishedOAuthToken(const char* account, std::string* token, uint32_t* expires, bool* secretsReadable,
                            std::string* reason);
