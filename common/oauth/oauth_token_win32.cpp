// The refresh of a registration with its secrets, and the published token.
#include "common/oauth/oauth_token_win32.h"

#include <windows.h>

#include <cstdio>

#include "common/win32/holders.h"
#include "common/win32/object_trust_win32.h"
#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_http_win32.h"

namespace {

// A refresh this recent, whose token is still fresh, serves a
// request that came in just after it (the runs of one batch of scans).
const uint32_t RECENT_REFRESH_SECONDS = 60;

// The turn of one account's refreshes: the mutex, global where the system
// has sessions so that runs in any session share it, made with a list that
// lets only SYSTEM and Administrators take it. A mutex of that name that is
// not trusted (a user who took the name first could hold it for ever) is
// never waited on.
HANDLE MakeTurnMutex(const char* account, int* outcome)
{
    GuardedObjectDescriptor guarded;
    *outcome = OAUTH_TURN_NONE;
    if (!BuildGuardedObjectDescriptor(0, &guarded)) return nullptr;
    std::string name = OAuthRefreshMutexName(account);
    HANDLE mutex = CreateMutexA(&guarded.attributes, FALSE, ("Global\\" + name).c_str());
    if (!mutex) mutex = CreateMutexA(&guarded.attributes, FALSE, name.c_str());
    if (!mutex) {
        // A name that is there but cannot be opened with the rights asked
        // for is someone else's.
        if (GetLastError() == ERROR_ACCESS_DENIED) *outcome = OAUTH_TURN_UNTRUSTED;
        return nullptr;
    }
    if (!IsTrustedKernelObject(mutex, MUTEX_GUARDED_RIGHTS, &MUTEX_GENERIC_MAPPING)) {
        CloseHandle(mutex);
        *outcome = OAUTH_TURN_UNTRUSTED;
        return nullptr;
    }
    *outcome = OAUTH_TURN_TAKEN;
    return mutex;
}

bool Fresh(const OAuthRegistration& registration, uint32_t now)
{
    return !registration.accessToken.empty() && OAuthTokenFresh(registration.accessExpires, now);
}

// Asks the service with the registration's refresh token and publishes what
// it gives.
int Refresh(const char* account, const OAuthRegistration& registration, uint32_t waitSeconds, std::string* reason,
            std::string* health)
{
    std::string form;
    AppendFormField(&form, "grant_type", "refresh_token");
    AppendFormField(&form, "refresh_token", registration.refreshToken);
    AppendFormField(&form, "client_id", registration.clientId);
    if (!registration.clientSecret.empty()) AppendFormField(&form, "client_secret", registration.clientSecret);
    if (!registration.scope.empty()) AppendFormField(&form, "scope", registration.scope);
    OAuthTokenReply reply;
    std::string failure;
    int outcome = RequestOAuthToken(registration.tokenUrl.c_str(), form, waitSeconds, &reply, &failure,
                                    {registration.refreshToken, registration.clientSecret});
    form.assign(form.size(), '\0');
    *health = failure;
    if (outcome == OAUTH_SERVICE_UNREACHABLE) {
        *reason = "OAuth: " + failure;
        return OAUTH_TOKEN_UNREACHABLE;
    }
    if (outcome == OAUTH_SERVICE_REFUSED) {
        // The advice first: a long description may be cut in the log.
        *reason = "OAuth: the token service refused the refresh; sign in again with tolvexctl oauth login (" +
                  failure + ")";
        return OAUTH_TOKEN_REFUSED;
    }
    long long lifetime = reply.expiresIn > 0 ? reply.expiresIn : 0;
    if (lifetime > 0x7FFFFFFF) lifetime = 0x7FFFFFFF;
    uint64_t expires = uint64_t(OAuthClockNow()) + uint64_t(lifetime);
    int stored = StoreRefreshedOAuthTokens(account, registration.generation, reply.accessToken,
                                           expires > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expires), reply.refreshToken);
    SecureZeroMemory(&reply.accessToken[0], reply.accessToken.size());
    if (!reply.refreshToken.empty()) SecureZeroMemory(&reply.refreshToken[0], reply.refreshToken.size());
    if (stored == OAUTH_STORE_MISSING) {
        // Replaced or removed while the service answered: what it gave
        // belongs to a grant that is no longer registered.
        *reason = "OAuth: the registration was replaced or removed during the refresh";
        *health = "the registration was replaced or removed during the refresh";
        return OAUTH_TOKEN_UNREACHABLE;
    }
    if (stored != OAUTH_STORE_OK) {
        *reason = "OAuth: the refreshed token cannot be stored in the registration";
        *health = "the refreshed token cannot be stored in the registration";
        return OAUTH_TOKEN_UNREACHABLE;
    }
    return OAUTH_TOKEN_READY;
}

}  // namespace

OAuthRefreshTurn::~OAuthRefreshTurn()
{
    if (owned) ReleaseMutex(mutex);
    if (mutex) CloseHandle(mutex);
}

int TakeOAuthRefreshTurn(const char* account, uint32_t waitSeconds, OAuthRefreshTurn* turn)
{
    int outcome = OAUTH_TURN_NONE;
    turn->mutex = MakeTurnMutex(account, &outcome);
    if (!turn->mutex) return outcome;
    DWORD waitMs = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(waitSeconds * 1000);
    DWORD waited = WaitForSingleObject(turn->mutex, waitMs);
    turn->owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return turn->owned ? OAUTH_TURN_TAKEN : OAUTH_TURN_TIMED_OUT;
}

void* OpenOAuthRefreshTurn(const char* account)
{
    int outcome = OAUTH_TURN_NONE;
    return MakeTurnMutex(account, &outcome);
}

int RequestOAuthToken(const char* tokenUrl, const std::string& form, uint32_t waitSeconds, OAuthTokenReply* reply,
                      std::string* failure, const std::vector<std::string>& secrets)
{
    int status = 0;
    std::string answer;
    *reply = OAuthTokenReply();
    int outcome = HttpsPostForm(tokenUrl, form, waitSeconds, &status, &answer, failure);
    if (outcome != HTTPS_ANSWERED) return OAUTH_SERVICE_UNREACHABLE;
    int parsed = ParseOAuthTokenReply(answer.data(), answer.size(), reply);
    if (!answer.empty()) SecureZeroMemory(&answer[0], answer.size());
    if (status == 200 && parsed == OAUTH_REPLY_OK) return OAUTH_SERVICE_OK;
    char text[96];
    // A 4xx is the service's (or a wrong address's) final word; only a 5xx
    // or no answer is worth another try later.
    if (status >= 400 && status < 500) {
        if (parsed != OAUTH_REPLY_MALFORMED && !reply->error.empty()) {
            *failure = OAuthErrorSummary(reply->error, reply->errorDescription, secrets);
        } else {
            snprintf(text, sizeof text, "the token service answered HTTP %d", status);
            *failure = text;
        }
        return OAUTH_SERVICE_REFUSED;
    }
    snprintf(text, sizeof text, "the token service answered HTTP %d without a token", status);
    *failure = text;
    return OAUTH_SERVICE_UNREACHABLE;
}

int RefreshOAuthAccount(const char* account, uint32_t waitSeconds, std::string* reason, int refresher)
{
    reason->clear();
    OAuthHealth before;
    if (!ReadOAuthHealth(account, &before)) {
        *reason = "OAuth: the account has no registration";
        return OAUTH_TOKEN_NO_REGISTRATION;
    }
    uint32_t asked = OAuthClockNow();
    OAuthRefreshTurn turn;
    int taken = TakeOAuthRefreshTurn(account, waitSeconds, &turn);
    // Read after the turn: the run before may have rotated the refresh token.
    OAuthRegistration registration;
    int found = ReadOAuthRegistration(account, &registration);
    OAuthHealth now;
    ReadOAuthHealth(account, &now);
    uint32_t clock = OAuthClockNow();
    bool someoneRefreshed = now.accessIssued != before.accessIssued || now.accessIssued >= asked ||
                            clock - now.accessIssued < RECENT_REFRESH_SECONDS;
    int outcome;
    std::string health;
    if (found == OAUTH_STORE_MISSING) {
        *reason = "OAuth: the account has no registration";
        outcome = OAUTH_TOKEN_NO_REGISTRATION;
    } else if (found == OAUTH_STORE_OK && someoneRefreshed &&
               Fresh(registration, clock)) {
        outcome = OAUTH_TOKEN_READY;
    } else if (taken == OAUTH_TURN_TIMED_OUT) {
        *reason = "OAuth: another run's refresh of the token did not end in time";
        outcome = OAUTH_TOKEN_UNREACHABLE;
    } else if (taken == OAUTH_TURN_UNTRUSTED && refresher != OAUTH_REFRESHER_KEEPER) {
        // Two refreshers without a turn would present the same refresh
        // token, and the second would be refused.
        *reason = "OAuth: the refresh turn of the account is held by a program of another owner; the token "
                  "keeper refreshes it";
        outcome = OAUTH_TOKEN_UNREACHABLE;
    } else if (!registration.secretsReadable) {
        *reason = "OAuth: this account may not read the registration's refresh token";
        outcome = OAUTH_TOKEN_UNREACHABLE;
    } else if (found == OAUTH_STORE_OK && AppRegistrationKind(account) != APP_KIND_NONE) {
        // An app has no refresh token: it signs a new assertion each time.
        outcome = RequestAppToken(account, registration, waitSeconds, reason, &health);
        RecordOAuthRefresh(account,
                           outcome == OAUTH_TOKEN_READY     ? OAUTH_REFRESH_OK
                           : outcome == OAUTH_TOKEN_REFUSED ? OAUTH_REFRESH_REFUSED
                                                            : OAUTH_REFRESH_UNREACHABLE,
                           health);
    } else if (found == OAUTH_STORE_UNREADABLE || registration.refreshToken.empty()) {
        *reason = "OAuth: the registration's tokens cannot be read; sign in again with tolvexctl oauth login";
        health = "the registration's refresh token cannot be read";
        outcome = OAUTH_TOKEN_REFUSED;
        RecordOAuthRefresh(account, OAUTH_REFRESH_REFUSED, health);
    } else {
        outcome = Refresh(account, registration, OAUTH_EXCHANGE_SECONDS, reason, &health);
        // The health of a registration replaced meanwhile is not this
        // refresh's to write (a refusal of the old grant would raise a
        // false alert about the new one).
        uint32_t generation = 0;
        if (ReadOAuthGeneration(account, &generation) && generation == registration.generation)
            RecordOAuthRefresh(account,
                               outcome == OAUTH_TOKEN_READY     ? OAUTH_REFRESH_OK
                               : outcome == OAUTH_TOKEN_REFUSED ? OAUTH_REFRESH_REFUSED
                                                                : OAUTH_REFRESH_UNREACHABLE,
                               health);
    }
    return outcome;
}

int ReadPublishedOAuthToken(const char* account, std::string* token, uint32_t* expires, bool* secretsReadable,
                            std::string* reason)
{
    token->clear();
    reason->clear();
    *expires = 0;
    if (secretsReadable) *secretsReadable = false;
    OAuthRegistration registration;
    int found = ReadOAuthRegistration(account, &registration);
    if (found == OAUTH_STORE_MISSING) return OAUTH_TOKEN_NO_REGISTRATION;
    if (secretsReadable) *secretsReadable = registration.secretsReadable;
    if (found == OAUTH_STORE_UNREADABLE) {
        *reason = "OAuth: the registration's tokens cannot be read; sign in again with tolvexctl oauth login";
        return OAUTH_TOKEN_REFUSED;
    }
    *expires = registration.accessExpires;
    if (!registration.accessToken.empty()) token->swap(registration.accessToken);
    return OAUTH_TOKEN_READY;
}
