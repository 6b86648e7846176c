// Access tokens for SMTP accounts with an OAuth registration: the cached one
// while it is fresh, otherwise a new one from the token service (RFC 6749
// section 6), stored for the next runs. Runs that need a refresh at the same
// time take turns on a named mutex per account, so that only the first asks
// the service and the others use what it stored.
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
// for people (without any secret) on every outcome but OK.
int RequestOAuthToken(const char* tokenUrl, const std::string& form, uint32_t waitSeconds, OAuthTokenReply* reply,
                      std::string* failure);

enum OAuthTokenOutcome {
    OAUTH_TOKEN_READY = 0,
    OAUTH_TOKEN_NO_REGISTRATION = 1,  // the password mechanisms apply
    OAUTH_TOKEN_REFUSED = 2,          // the service refused the refresh: sign in again
    OAUTH_TOKEN_UNREACHABLE = 3,      // try again later
};

// The access token of account, refreshed when it has no more than five
// minutes left. Every wait (the other runs' refresh, the service) is
// bounded by waitSeconds. *reason tells a person why on every outcome but
// READY and NO_REGISTRATION, naming no token.
int ObtainOAuthAccessToken(const char* account, uint32_t waitSeconds, std::string* token, std::string* reason);
