// OAuth 2.0 registrations of SMTP accounts, kept in the registry below the
// delivery settings key. "OAuth\<account>" holds what every account that runs
// the mailer may read: the token service's address, the client, the scope,
// the published access token (valid an hour at most) with its expiry and the
// health of the refreshes. "OAuth\<account>\Secrets" holds the refresh token
// and the client secret, readable by SYSTEM and Administrators only. Tokens
// and the client secret are stored only in protected form (the system's data
// protection in machine scope, so that the mailer can read the access token
// whichever account it runs under); all keys are writable by Administrators
// and SYSTEM only, and a key with another owner or a list that lets anybody
// else change it (or, for Secrets, read it) is not trusted: its values count
// as absent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/settings_key.h"

#define OAUTH_KEY_PATH SETTINGS_KEY_PATH "\\OAuth"
#define OAUTH_SECRETS_SUBKEY "Secrets"

// Value names under each account's key.
#define OAUTH_VALUE_TOKEN_URL "TokenURL"               // REG_SZ
#define OAUTH_VALUE_CLIENT_ID "ClientID"               // REG_SZ
#define OAUTH_VALUE_SCOPE "Scope"                      // REG_SZ
#define OAUTH_VALUE_ACCESS_TOKEN "AccessToken"         // REG_BINARY, protected; absent until published
#define OAUTH_VALUE_ACCESS_EXPIRES "AccessTokenExpires"  // REG_DWORD, seconds since 1970 (UTC)
#define OAUTH_VALUE_SEND_VIA "SendVia"                 // REG_SZ "smtp" or "graph"; absent: smtp
#define OAUTH_VALUE_GRAPH_URL "GraphURL"               // REG_SZ; absent: OAUTH_DEFAULT_GRAPH_URL
#define OAUTH_DEFAULT_GRAPH_URL "https://graph.microsoft.com/v1.0"
// Under Secrets (and, in a registration stored before the split, under the
// account's own key until it is moved).
#define OAUTH_VALUE_CLIENT_SECRET "ClientSecret"       // REG_BINARY, protected; absent without one
#define OAUTH_VALUE_REFRESH_TOKEN "RefreshToken"       // REG_BINARY, protected
// Health of the registration, under the account's key; times are REG_DWORD
// seconds since 1970 (UTC).
#define OAUTH_VALUE_ACCESS_ISSUED "AccessTokenIssued"
#define OAUTH_VALUE_REFRESH_ISSUED "RefreshTokenIssued"
#define OAUTH_VALUE_LAST_REFRESH_TIME "LastRefreshTime"
#define OAUTH_VALUE_LAST_REFRESH_RESULT "LastRefreshResult"  // an OAuthRefreshResult
#define OAUTH_VALUE_LAST_REFRESH_ERROR "LastRefreshError"    // REG_SZ: the service's error code and description
#define OAUTH_VALUE_LAST_REFRESH_SUCCESS "LastRefreshSuccess"
#define OAUTH_VALUE_LAST_ALERT "LastAlert"                   // the last "sign-in needs attention" alert
// REG_DWORD, new with each registration stored: a refresh stores its tokens
// only while the registration is still the one it read.
#define OAUTH_VALUE_GENERATION "Generation"

// The longest an access token is published for, whatever the service says:
// an account that may read it keeps it no longer than this.
const uint32_t OAUTH_ACCESS_TOKEN_LIMIT_SECONDS = 3600;

enum OAuthRefreshResult {
    OAUTH_REFRESH_OK = 0,
    OAUTH_REFRESH_REFUSED = 1,      // the service refused: sign in again
    OAUTH_REFRESH_UNREACHABLE = 2,  // no answer, a 5xx, or no token answer
};

struct OAuthRegistration {
    std::string tokenUrl;
    std::string clientId;
    std::string clientSecret;       // empty for a public client
    std::string scope;
    std::string refreshToken;
    std::string accessToken;        // empty when none is published
    uint32_t accessExpires = 0;
    // Whether this account could read the secrets (SYSTEM, Administrators):
    // only then can it refresh by itself.
    bool secretsReadable = false;
    // The route of the account's mail: "graph" sends through Microsoft
    // Graph at graphUrl (empty: the default), anything else over SMTP.
    std::string sendVia;
    std::string graphUrl;
    // The registration's Generation (0 for one stored without it).
    uint32_t generation = 0;
};

struct OAuthHealth {
    uint32_t accessIssued = 0;
    uint32_t refreshIssued = 0;
    uint32_t lastRefreshTime = 0;       // 0: never refreshed since the sign-in
    uint32_t lastRefreshResult = 0;     // an OAuthRefreshResult
    std::string lastRefreshError;       // empty after a refresh that worked
    uint32_t lastRefreshSuccess = 0;
    uint32_t lastAlert = 0;
};

enum OAuthStoreResult {
    OAUTH_STORE_UNREADABLE = -1,    // the key is there but a protected value cannot be read back
    OAUTH_STORE_MISSING = 0,
    OAUTH_STORE_OK = 1,
};

// Reads the registration of account (IsOAuthAccountName must hold; any
// other name has none) from trusted keys only: an untrusted OAuth or
// account key means no registration, an untrusted Secrets key no secrets.
// Secrets are unprotected into the record when this account may read them.
// A registration stored before the split has its secrets moved into
// Secrets first where this account may write; its published access token
// is dropped then, so that it is refreshed at once and a service that
// rotates refresh tokens ends the one everybody could read.
int ReadOAuthRegistration(const char* account, OAuthRegistration* registration);

// Replaces account's registration as a whole (so a published access token
// and the health of an earlier one are gone), making the keys anew with
// their access lists and replacing an untrusted OAuth key; records when the
// refresh token was issued. False, with *error saying why, when it cannot be
// written; nothing half-written stays then.
bool WriteOAuthRegistration(const char* account, const OAuthRegistration& registration, std::string* error);

// Publishes a new access token with its expiry (cut to an hour from now at
// most) and when it was issued and, when refreshToken is not empty, stores
// the refresh token (a service that rotates it) with when it was issued.
// False when a key cannot be written (an account that may only read it).
bool StoreOAuthTokens(const char* account, const std::string& accessToken, uint32_t expires,
                      const std::string& refreshToken);

// Stores what a refresh of the registration read with generation got, as
// StoreOAuthTokens does, but only while the account's registration is still
// that one: OAUTH_STORE_OK when stored, OAUTH_STORE_MISSING when it was
// replaced or removed meanwhile (nothing is written, and the keys of a
// removed registration are never made again), OAUTH_STORE_UNREADABLE when
// a key cannot be written.
int StoreRefreshedOAuthTokens(const char* account, uint32_t generation, const std::string& accessToken,
                              uint32_t expires, const std::string& refreshToken);

// The Generation of account's registration; false when it has none.
bool ReadOAuthGeneration(const char* account, uint32_t* generation);

// Removes the published access token, so that the next run refreshes.
bool DropOAuthAccessToken(const char* account);

// 1 removed, 0 there was none, -1 it could not be removed.
int RemoveOAuthRegistration(const char* account);

// Names of the accounts with a registration, in the registry's order (none
// when the OAuth key is not trusted).
void ListOAuthAccounts(std::vector<std::string>* accounts);

// Deletes, each as a whole tree, the OAuth key and every account or Secrets
// key below it that is not trusted, and moves the secrets of registrations
// stored before the split into Secrets. For the administrator's tool and
// the token keeper; *replaced (may be null) gets the paths deleted. A key
// whose list shuts administrators out is taken over (owner Administrators,
// the secret list) first, so that it can be deleted. False when an
// untrusted key could not be deleted.
bool EnsureTrustedOAuthKeys(std::vector<std::string>* replaced);

// The health values of account's registration (zero and empty where absent).
bool ReadOAuthHealth(const char* account, OAuthHealth* health);

// Records a refresh that just ended: its time, its result and, for a
// failure, error (the service's error code and description, cut as
// OAuthErrorSummary cuts it; it must name no token); a refresh that worked
// also sets LastRefreshSuccess and clears the error. False when the key
// cannot be written.
bool RecordOAuthRefresh(const char* account, int result, const std::string& error);

// Records when the last "sign-in needs attention" alert went out.
bool RecordOAuthAlert(const char* account, uint32_t when);

// Records that a new refresh token was issued now (a sign-in).
bool RecordOAuthRefreshTokenIssued(const char* account);

// Seconds since 1970 (UTC), the clock of the expiry values.
uint32_t OAuthClockNow();

// The system's data protection in machine scope, loaded at run time.
bool ProtectSecret(const std::string& plain, std::string* sealed);
bool UnprotectSecret(const std::string& sealed, std::string* plain);
