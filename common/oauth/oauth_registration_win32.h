// OAuth 2.0 registrations of SMTP accounts, kept in the registry below the
// delivery settings key: "OAuth\<account>" holds the token service's address,
// the client, the scope, the refresh token and the cached access token. The
// tokens and the client secret are stored only in protected form (the
// system's data protection in machine scope, so that the mailer can read
// them whichever account it runs under); the keys are writable by
// Administrators and SYSTEM only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/settings_key.h"

#define OAUTH_KEY_PATH SETTINGS_KEY_PATH "\\OAuth"

// Value names under each account's key.
#define OAUTH_VALUE_TOKEN_URL "TokenURL"               // REG_SZ
#define OAUTH_VALUE_CLIENT_ID "ClientID"               // REG_SZ
#define OAUTH_VALUE_SCOPE "Scope"                      // REG_SZ
#define OAUTH_VALUE_CLIENT_SECRET "ClientSecret"       // REG_BINARY, protected; absent without one
#define OAUTH_VALUE_REFRESH_TOKEN "RefreshToken"       // REG_BINARY, protected
#define OAUTH_VALUE_ACCESS_TOKEN "AccessToken"         // REG_BINARY, protected; absent until cached
#define OAUTH_VALUE_ACCESS_EXPIRES "AccessTokenExpires"  // REG_DWORD, seconds since 1970 (UTC)

struct OAuthRegistration {
    std::string tokenUrl;
    std::string clientId;
    std::string clientSecret;       // empty for a public client
    std::string scope;
    std::string refreshToken;
    std::string accessToken;        // empty when none is cached
    uint32_t accessExpires = 0;
};

enum OAuthStoreResult {
    OAUTH_STORE_UNREADABLE = -1,    // the key is there but a protected value cannot be read back
    OAUTH_STORE_MISSING = 0,
    OAUTH_STORE_OK = 1,
};

// Reads the registration of account (IsOAuthAccountName must hold; any
// other name has none). Secrets are unprotected into the record.
int ReadOAuthRegistration(const char* account, OAuthRegistration* registration);

// Replaces account's registration as a whole (so a cached access token of
// an earlier one is gone), creating the keys with their access list. False,
// with *error saying why, when it cannot be written; nothing half-written
// stays then.
bool WriteOAuthRegistration(const char* account, const OAuthRegistration& registration, std::string* error);

// Caches a new access token with its expiry and, when refreshToken is not
// empty, replaces the refresh token (a service that rotates it). False when
// the key cannot be written (an account that may only read it).
bool StoreOAuthTokens(const char* account, const std::string& accessToken, uint32_t expires,
                      const std::string& refreshToken);

// Removes the cached access token, so that the next run refreshes.
bool DropOAuthAccessToken(const char* account);

// 1 removed, 0 there was none, -1 it could not be removed.
int RemoveOAuthRegistration(const char* account);

// Names of the accounts with a registration, in the registry's order.
void ListOAuthAccounts(std::vector<std::string>* accounts);

// Seconds since 1970 (UTC), the clock of the expiry values.
uint32_t OAuthClockNow();

// The system's data protection in machine scope, loaded at run time.
bool ProtectSecret(const std::string& plain, std::string* sealed);
bool UnprotectSecret(const std::string& sealed, std::string* plain);
