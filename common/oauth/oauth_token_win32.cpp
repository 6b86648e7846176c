// The cached access token, or a refreshed one.
#include "common/oauth/oauth_token_win32.h"

#include <windows.h>

#include <cstdio>

#include "common/win32/holders.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_http_win32.h"

namespace {

// The mutex on which the refreshes of one account take turns: global where
// the system has sessions, so that runs in any session share it.
HANDLE OpenRefreshMutex(const char* account)
{
    std::string name = OAuthRefreshMutexName(account);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
    if (!mutex) mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    return mutex;
}

bool Fresh(const OAuthRegistration& registration)
{
    return !registration.accessToken.empty() && OAuthTokenFresh(registration.accessExpires, OAuthClockNow());
}

int Refresh(const char* account, const OAuthRegistration& registration, uint32_t waitSeconds, std::string* token,
            std::string* reason)
{
    std::string form;
    AppendFormField(&form, "grant_type", "refresh_token");
    AppendFormField(&form, "refresh_token", registration.refreshToken);
    AppendFormField(&form, "client_id", registration.clientId);
    if (!registration.clientSecret.empty()) AppendFormField(&form, "client_secret", registration.clientSecret);
    if (!registration.scope.empty()) AppendFormField(&form, "scope", registration.scope);
    OAuthTokenReply reply;
    std::string failure;
    int outcome = RequestOAuthToken(registration.tokenUrl.c_str(), form, waitSeconds, &reply, &failure);
    form.assign(form.size(), '\0');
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
    // A store that fails (an account that may only read the registration)
    // costs only the cache: this run has its token.
    StoreOAuthTokens(account, reply.accessToken, expires > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expires),
                     reply.refreshToken);
    token->swap(reply.accessToken);
    return OAUTH_TOKEN_READY;
}

}  // namespace

int RequestOAuthToken(const char* tokenUrl, const std::string& form, uint32_t waitSeconds, OAuthTokenReply* reply,
                      std::string* failure)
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
            *failure = MaskSecrets(reply->error, {}) +
                       (reply->errorDescription.empty() ? "" : ": " + MaskSecrets(reply->errorDescription, {}));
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

int ObtainOAuthAccessToken(const char* account, uint32_t waitSeconds, std::string* token, std::string* reason)
{
    token->clear();
    reason->clear();
    OAuthRegistration registration;
    int found = ReadOAuthRegistration(account, &registration);
    if (found == OAUTH_STORE_MISSING) return OAUTH_TOKEN_NO_REGISTRATION;
    if (found == OAUTH_STORE_UNREADABLE || registration.refreshToken.empty()) {
        *reason = "OAuth: the registration's tokens cannot be read; sign in again with tolvexctl oauth login";
        return OAUTH_TOKEN_REFUSED;
    }
    if (Fresh(registration)) {
        token->swap(registration.accessToken);
        return OAUTH_TOKEN_READY;
    }
    HandleHolder mutex(OpenRefreshMutex(account));
    bool owned = false;
    if (mutex.IsOpen()) {
        DWORD waitMs = waitSeconds > 0x7FFFFFFF / 1000 ? 0x7FFFFFFF : DWORD(waitSeconds * 1000);
        DWORD waited = WaitForSingleObject(mutex, waitMs);
        owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        // Another run may have refreshed while this one waited, and may
        // have got a new refresh token with it.
        OAuthRegistration again;
        if (ReadOAuthRegistration(account, &again) == OAUTH_STORE_OK && !again.refreshToken.empty()) {
            registration = again;
            if (Fresh(registration)) {
                if (owned) ReleaseMutex(mutex);
                token->swap(registration.accessToken);
                return OAUTH_TOKEN_READY;
            }
        }
        if (!owned) {
            *reason = "OAuth: another run's refresh of the token did not end in time";
            return OAUTH_TOKEN_UNREACHABLE;
        }
    }
    int outcome = Refresh(account, registration, waitSeconds, token, reason);
    if (owned) ReleaseMutex(mutex);
    return outcome;
}
