// oauth: OAuth 2.0 registrations of SMTP accounts for the mailer's
// OAUTHBEARER and XOAUTH2 sign-in. "login" runs the device authorization
// grant (RFC 8628) and stores what it gets; "set" stores a refresh token
// obtained elsewhere; "show" lists the registrations without any secret;
// "remove" deletes one. Tokens and secrets are never printed.
#include <winsock.h>
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "oauth_app_win32.h"
#include "common/core/route_advice.h"
#include "common/core/settings_key.h"
#include "common/win32/holders.h"
#include "common/win32/registry_win32.h"
#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_http_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/oauth_token_win32.h"

namespace {

// Exit codes of "oauth login" beyond the tool's own 1 and 2.
const int EXIT_SIGN_IN_DENIED = 3;      // the user declined (access_denied)
const int EXIT_SIGN_IN_EXPIRED = 4;     // the code expired before the user signed in
const int EXIT_SERVICE_UNREACHABLE = 5; // no answer, or a 5xx, from the service
const int EXIT_SERVICE_REFUSED = 6;     // the service answered with another error

// Each exchange with the service, in total, unless SMTP TIMEOUT says otherwise.
const uint32_t SERVICE_WAIT_SECONDS = 60;
// How long a device code lives when the service does not say.
const long long DEVICE_CODE_LIFETIME = 900;

struct LoginOptions {
    std::string account, clientId, clientSecret, scope, deviceUrl, tokenUrl, authorizeUrl, refreshToken, provider,
        tenant;
    std::string sendVia, graphUrl;      // the route of the account's mail
    bool browser = false, noOpen = false;
    long long waitSeconds = 300;        // for the browser's redirect
};

// The bound of each exchange with a service: SMTP TIMEOUT where it is set,
// as for the mailer, so that no service that never answers holds anything up.
uint32_t ServiceWaitSeconds()
{
    KeyHolder key;
    DWORD seconds = 0;
    if (OpenRegistryKey(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, KEY_READ, &key) &&
        ReadRegistryValue(key, "SMTP TIMEOUT", &seconds, sizeof seconds) && seconds > 0)
        return seconds;
    return SERVICE_WAIT_SECONDS;
}

// --send-via and --graph-url onto the registration.
void ApplyRoute(const LoginOptions& options, const char* command, OAuthRegistration* registration)
{
    if (!options.sendVia.empty() && options.sendVia != "graph" && options.sendVia != "smtp")
        USAGE_ERROR("oauth %s: --send-via is graph or smtp", command);
    bool graph = options.sendVia == "graph";
    if (!options.graphUrl.empty()) {
        if (!graph) USAGE_ERROR("oauth %s: --graph-url goes with --send-via graph", command);
        if (options.graphUrl.size() < 9 || _strnicmp(options.graphUrl.c_str(), "https://", 8) != 0 ||
            options.graphUrl.size() > 1024)
            USAGE_ERROR("oauth %s: --graph-url must be an https address", command);
    }
    if (!graph) return;
    registration->sendVia = "graph";
    registration->graphUrl = options.graphUrl;
    while (!registration->graphUrl.empty() && registration->graphUrl.back() == '/') registration->graphUrl.pop_back();
}

void CheckAccount(const std::string& account, const char* command)
{
    if (account.empty()) USAGE_ERROR("oauth %s: name the account with --account", command);
    if (!IsOAuthAccountName(account.c_str()))
        USAGE_ERROR("oauth %s: the account name \"%.80s\" cannot name a registry key (empty, over 255 "
                    "characters, or with a backslash or control character)",
                    command, account.c_str());
}

// Prints a service's words as they came, without any of the secrets, then
// what to do about them when the advice table knows, and exits with code.
[[noreturn]] void ServiceFailure(int code, const std::string& what, const std::vector<std::string>& secrets)
{
    fprintf(stderr, "tolvexctl: %s\n", MaskSecrets(what, secrets).c_str());
    if (const RouteAdvice* advice = FindRouteAdviceText(what.c_str()))
        fprintf(stderr, "tolvexctl: %s\n", RouteAdviceText(*advice).c_str());
    fflush(stdout);
    exit(code);
}

// An unreachable service: the address that failed and the WinHTTP number
// in words.
std::string UnreachableText(const std::string& url, const std::string& failure)
{
    return url + ": " + ExplainWinHttpErrors(failure);
}

std::string ErrorText(const OAuthTokenReply& reply)
{
    std::string text = "error: " + reply.error;
    if (!reply.errorDescription.empty()) text += "\nerror_description: " + reply.errorDescription;
    return text;
}

void ApplyProvider(LoginOptions* options)
{
    if (options->provider.empty()) {
        if (!options->tenant.empty()) USAGE_ERROR("oauth login: --tenant goes with --provider microsoft");
        return;
    }
    OAuthProvider preset;
    if (options->provider != "microsoft" && options->provider != "google")
        USAGE_ERROR("oauth login: --provider is microsoft [--tenant NAME] or google");
    if (options->provider == "google" && !options->tenant.empty())
        USAGE_ERROR("oauth login: --tenant goes with --provider microsoft, not google");
    if (!OAuthProviderPreset(options->provider, options->tenant, &preset))
        USAGE_ERROR("oauth login: --tenant \"%s\" is no tenant: give the Directory (tenant) ID or a domain of the "
                    "tenant, such as contoso.onmicrosoft.com (letters, digits, dots, dashes)",
                    options->tenant.c_str());
    // Options given on the command line win over the preset.
    if (options->deviceUrl.empty()) options->deviceUrl = preset.deviceUrl;
    if (options->tokenUrl.empty()) options->tokenUrl = preset.tokenUrl;
    if (options->authorizeUrl.empty()) options->authorizeUrl = preset.authorizeUrl;
    if (options->scope.empty())
        options->scope = options->sendVia == "graph" && options->provider == "microsoft"
                             ? "https://graph.microsoft.com/Mail.Send offline_access"
                             : preset.scope;
}

LoginOptions ReadOptions(Args* args, const char* command)
{
    LoginOptions options;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--account") options.account = args->Value(arg);
        else if (arg == "--client-id") options.clientId = args->Value(arg);
        else if (arg == "--client-secret") options.clientSecret = args->Value(arg);
        else if (arg == "--scope") options.scope = args->Value(arg);
        else if (arg == "--device-url") options.deviceUrl = args->Value(arg);
        else if (arg == "--token-url") options.tokenUrl = args->Value(arg);
        else if (arg == "--authorize-url") options.authorizeUrl = args->Value(arg);
        else if (arg == "--refresh-token") options.refreshToken = args->Value(arg);
        else if (arg == "--provider") options.provider = args->Value(arg);
        else if (arg == "--tenant") options.tenant = args->Value(arg);
        else if (arg == "--browser") options.browser = true;
        else if (arg == "--no-open") options.noOpen = true;
        else if (arg == "--send-via") options.sendVia = args->Value(arg);
        else if (arg == "--graph-url") options.graphUrl = args->Value(arg);
        else if (arg == "--wait") options.waitSeconds = NumberOption(arg, args->Value(arg), 1, 86400);
        else USAGE_ERROR("oauth %s: unknown option %s", command, arg.c_str());
    }
    return options;
}

// Tokens, codes and the client secret go to these addresses: an http://
// one would send them across the network in clear.
void CheckHttps(const LoginOptions& options)
{
    const std::pair<const char*, const std::string*> urls[] = {
        {"--token-url", &options.tokenUrl}, {"--device-url", &options.deviceUrl}, {"--authorize-url", &options.authorizeUrl}};
    for (const auto& url : urls) {
        const std::string& text = *url.second;
        if (text.empty() || _strnicmp(text.c_str(), "https://", 8) == 0) continue;
        USAGE_ERROR("oauth: %s \"%.200s\" is refused: only https:// addresses are taken, since tokens and the "
                    "client secret must not cross the network in clear",
                    url.first, text.c_str());
    }
}

// How long the tool waits for a refresh of the account (the keeper's, a
// mailer's) to end before it replaces or removes the registration.
const uint32_t TURN_WAIT_SECONDS = OAUTH_EXCHANGE_SECONDS + 30;

// Takes the account's refresh turn, so that no refresh stores the old
// grant's tokens over (or, after a removal, beside) what the tool writes.
// A turn whose name another owner took is not waited on: a refresh then
// still stores nothing once the registration it read is replaced.
void TakeTurn(const char* account, OAuthRefreshTurn* turn)
{
    int taken = TakeOAuthRefreshTurn(account, TURN_WAIT_SECONDS, turn);
    if (taken == OAUTH_TURN_TIMED_OUT)
        OPERATION_ERROR("oauth: a refresh of %s did not end within %u seconds; try again", account,
                        unsigned(TURN_WAIT_SECONDS));
    if (taken == OAUTH_TURN_UNTRUSTED)
        printf("note: the refresh turn of %s is held by a program of another owner; going on without it\n",
               account);
}

// Stores a registration after deleting every OAuth key that is not trusted
// (one a user made first, or whose list lets others change it).
void Store(const char* account, const OAuthRegistration& registration)
{
    OAuthRefreshTurn turn;
    TakeTurn(account, &turn);
    std::vector<std::string> replaced;
    bool trusted = EnsureTrustedOAuthKeys(&replaced);
    for (const std::string& path : replaced)
        printf("replaced: %s (its owner or access list was not the administrators' own)\n", path.c_str());
    if (!trusted) OPERATION_ERROR("oauth: a registry key below HKLM\\" OAUTH_KEY_PATH " is not trusted and cannot be deleted");
    std::string error;
    if (!WriteOAuthRegistration(account, registration, &error)) OPERATION_ERROR("oauth: %s", error.c_str());
}

std::string TimeText(uint32_t expires)
{
    time_t when = time_t(expires);
    struct tm* utc = gmtime(&when);
    char text[64];
    if (!utc || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc)) return "?";
    return text;
}

// The account's route: "smtp", or "graph (address)".
std::string RouteOf(const OAuthRegistration& registration)
{
    if (registration.sendVia != "graph") return "smtp";
    return "graph (" + MaskSecrets(registration.graphUrl.empty() ? OAUTH_DEFAULT_GRAPH_URL : registration.graphUrl, {}) +
           ")";
}

const char* RefreshResultText(uint32_t result)
{
    switch (result) {
    case OAUTH_REFRESH_OK: return "ok";
    case OAUTH_REFRESH_REFUSED: return "refused by the token service (sign in again)";
    case OAUTH_REFRESH_UNREACHABLE: return "the token service could not be reached";
    default: return "unknown";
    }
}

// The health values: when the tokens were issued and how the last refresh
// went. An app-only registration has no refresh token: its issue time is
// when it was registered.
void PrintHealth(const OAuthHealth& health, bool app)
{
    if (!health.lastRefreshTime) {
        printf("  last refresh: none since the sign-in\n");
    } else {
        printf("  last refresh: %s, %s\n", TimeText(health.lastRefreshTime).c_str(),
               RefreshResultText(health.lastRefreshResult));
        if (!health.lastRefreshError.empty())
            printf("  last refresh error: %s\n", MaskSecrets(health.lastRefreshError, {}).c_str());
    }
    if (health.lastRefreshSuccess)
        printf("  last successful refresh: %s\n", TimeText(health.lastRefreshSuccess).c_str());
    if (health.refreshIssued)
        printf(app ? "  registered: %s\n" : "  refresh token issued: %s\n", TimeText(health.refreshIssued).c_str());
    if (health.lastAlert) printf("  last alert: %s\n", TimeText(health.lastAlert).c_str());
}

int OAuthSet(Args* args)
{
    LoginOptions options = ReadOptions(args, "set");
    CheckAccount(options.account, "set");
    OAuthRegistration routeCheck;
    ApplyRoute(options, "set", &routeCheck);
    if (options.clientId.empty() || options.tokenUrl.empty() || options.scope.empty() || options.refreshToken.empty())
        USAGE_ERROR("oauth set: --client-id, --token-url, --scope and --refresh-token are needed");
    CheckHttps(options);
    OAuthRegistration registration;
    registration.tokenUrl = options.tokenUrl;
    registration.clientId = options.clientId;
    registration.clientSecret = options.clientSecret;
    registration.scope = options.scope;
    registration.refreshToken = options.refreshToken;
    ApplyRoute(options, "set", &registration);
    Store(options.account.c_str(), registration);
    printf("registered: %s (the mailer gets its access token at %s)\n", options.account.c_str(),
           options.tokenUrl.c_str());
    WarnWhenAccountUnused(options.account);
    NoteQueueSignIn(options.account);
    return 0;
}

int OAuthShow(Args* args)
{
    if (!args->Done()) USAGE_ERROR("oauth show: no options");
    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    if (accounts.empty()) printf("no OAuth registrations\n");
    uint32_t now = OAuthClockNow();
    for (const std::string& account : accounts) {
        OAuthRegistration registration;
        int found = ReadOAuthRegistration(account.c_str(), &registration);
        if (found == OAUTH_STORE_MISSING) continue;   // an untrusted key: as if it were not there
        printf("%s\n", account.c_str());
        printf("  route: %s\n", RouteOf(registration).c_str());
        printf("  token URL: %s\n  client id: %s\n  scope: %s\n", registration.tokenUrl.c_str(),
               registration.clientId.c_str(), registration.scope.c_str());
        OAuthHealth health;
        ReadOAuthHealth(account.c_str(), &health);
        PrintHealth(health, AppRegistrationKind(account.c_str()) != APP_KIND_NONE);
        if (found == OAUTH_STORE_UNREADABLE) {
            printf("  tokens: cannot be read back (sign in again)\n");
            continue;
        }
        if (PrintOAuthAppLines(account, now)) {
            // An app has a certificate or key instead of a secret and a refresh token.
        } else if (!registration.secretsReadable)
            printf("  client secret, refresh token: not readable by this account (run as an administrator)\n");
        else
            printf("  client secret: %s\n  refresh token: %s\n",
                   registration.clientSecret.empty() ? "(none)" : "(set)",
                   registration.refreshToken.empty() ? "(none)" : "(set)");
        if (registration.accessToken.empty())
            printf("  access token: none published\n");
        else
            printf("  access token: %s %s\n", registration.accessExpires > now ? "expires" : "expired",
                   TimeText(registration.accessExpires).c_str());
    }
    return 0;
}

int OAuthRemove(Args* args)
{
    LoginOptions options = ReadOptions(args, "remove");
    CheckAccount(options.account, "remove");
    OAuthRefreshTurn turn;
    TakeTurn(options.account.c_str(), &turn);
    int removed = RemoveOAuthRegistration(options.account.c_str());
    if (removed < 0) OPERATION_ERROR("oauth remove: cannot remove the registration of %s", options.account.c_str());
    printf(removed ? "removed: %s\n" : "no registration: %s\n", options.account.c_str());
    return 0;
}

// Stores what a successful token answer gave.
void StoreSignIn(const LoginOptions& options, const OAuthTokenReply& reply)
{
    if (reply.refreshToken.empty())
        OPERATION_ERROR("oauth login: the service gave no refresh token (is offline_access in the scope?)");
    OAuthRegistration registration;
    registration.tokenUrl = options.tokenUrl;
    registration.clientId = options.clientId;
    registration.clientSecret = options.clientSecret;
    registration.scope = options.scope;
    registration.refreshToken = reply.refreshToken;
    registration.accessToken = reply.accessToken;
    // Published for an hour at most (the store cuts it); no wrap past 2106.
    long long lifetime = reply.expiresIn > 0 ? reply.expiresIn : 0;
    if (lifetime > OAUTH_ACCESS_TOKEN_LIMIT_SECONDS) lifetime = OAUTH_ACCESS_TOKEN_LIMIT_SECONDS;
    uint64_t expires = uint64_t(OAuthClockNow()) + uint64_t(lifetime);
    registration.accessExpires = expires > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expires);
    ApplyRoute(options, "login", &registration);
    Store(options.account.c_str(), registration);
    printf("signed in: %s (registration stored)\n", options.account.c_str());
    WarnWhenAccountUnused(options.account);
    NoteQueueSignIn(options.account);
}

int DeviceLogin(const LoginOptions& options)
{
    std::vector<std::string> secrets = {options.clientSecret};
    std::string form;
    AppendFormField(&form, "client_id", options.clientId);
    if (!options.clientSecret.empty()) AppendFormField(&form, "client_secret", options.clientSecret);
    AppendFormField(&form, "scope", options.scope);
    int status = 0;
    std::string answer, failure;
    int outcome = HttpsPostForm(options.deviceUrl.c_str(), form, ServiceWaitSeconds(), &status, &answer, &failure);
    if (outcome == HTTPS_REFUSED_URL) USAGE_ERROR("oauth login: --device-url: %s", failure.c_str());
    if (outcome != HTTPS_ANSWERED)
        ServiceFailure(EXIT_SERVICE_UNREACHABLE, UnreachableText(options.deviceUrl, failure), secrets);
    OAuthTokenReply device;
    int parsed = ParseOAuthDeviceReply(answer.data(), answer.size(), &device);
    if (status >= 500) {
        ServiceFailure(EXIT_SERVICE_UNREACHABLE, "the device authorization service answered HTTP " +
                                                     std::to_string(status), secrets);
    }
    if (status != 200 || parsed != OAUTH_REPLY_OK) {
        if (!device.error.empty()) ServiceFailure(EXIT_SERVICE_REFUSED, ErrorText(device), secrets);
        ServiceFailure(EXIT_SERVICE_REFUSED, "the device authorization service answered HTTP " +
                                                 std::to_string(status) + " without a device code", secrets);
    }
    secrets.push_back(device.deviceCode);
    printf("To sign in, open %s and enter the code %s\n",
           MaskSecrets(device.verificationUri, secrets).c_str(), MaskSecrets(device.userCode, secrets).c_str());
    if (!device.message.empty()) printf("%s\n", MaskSecrets(device.message, secrets).c_str());
    printf("Waiting for the sign-in...\n");
    fflush(stdout);

    long long interval = device.interval > 0 && device.interval < 600 ? device.interval : 5;
    long long lifetime = device.expiresIn > 0 && device.expiresIn < 86400 ? device.expiresIn : DEVICE_CODE_LIFETIME;
    DWORD start = GetTickCount();
    std::string poll;
    AppendFormField(&poll, "grant_type", "urn:ietf:params:oauth:grant-type:device_code");
    AppendFormField(&poll, "device_code", device.deviceCode);
    AppendFormField(&poll, "client_id", options.clientId);
    if (!options.clientSecret.empty()) AppendFormField(&poll, "client_secret", options.clientSecret);
    for (;;) {
        Sleep(DWORD(interval * 1000));
        OAuthTokenReply reply;
        int result = RequestOAuthToken(options.tokenUrl.c_str(), poll, ServiceWaitSeconds(), &reply, &failure);
        if (result == OAUTH_SERVICE_OK) {
            secrets.push_back(reply.accessToken);
            secrets.push_back(reply.refreshToken);
            StoreSignIn(options, reply);
            return 0;
        }
        if (result == OAUTH_SERVICE_UNREACHABLE)
            ServiceFailure(EXIT_SERVICE_UNREACHABLE, UnreachableText(options.tokenUrl, failure), secrets);
        if (reply.error.empty()) ServiceFailure(EXIT_SERVICE_REFUSED, failure, secrets);
        if (reply.error == "authorization_pending") {
        } else if (reply.error == "slow_down") {
            interval += 5;
        } else if (reply.error == "expired_token") {
            ServiceFailure(EXIT_SIGN_IN_EXPIRED, "the code expired before the sign-in was done; run oauth login again\n" +
                                                     ErrorText(reply), secrets);
        } else if (reply.error == "access_denied") {
            ServiceFailure(EXIT_SIGN_IN_DENIED, "the sign-in was declined\n" + ErrorText(reply), secrets);
        } else {
            ServiceFailure(EXIT_SERVICE_REFUSED, ErrorText(reply), secrets);
        }
        if ((GetTickCount() - start) / 1000 > DWORD(lifetime))
            ServiceFailure(EXIT_SIGN_IN_EXPIRED, "the code expired before the sign-in was done; run oauth login again",
                           secrets);
    }
}

// Random bytes from the system's generator as base64url text.
std::string RandomText(size_t bytes)
{
    std::string random(bytes, '\0');
    HCRYPTPROV provider = 0;
    bool got = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
               CryptGenRandom(provider, DWORD(bytes), reinterpret_cast<BYTE*>(&random[0]));
    if (provider) CryptReleaseContext(provider, 0);
    if (!got) OPERATION_ERROR("oauth login: the system's random generator failed");
    return Base64UrlNoPad(reinterpret_cast<const unsigned char*>(random.data()), random.size());
}

void Answer(SOCKET client, const char* status, const char* text)
{
    char page[512];
    int body = (int)strlen(text);
    int length = snprintf(page, sizeof page,
                          "HTTP/1.1 %s\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Length: %d\r\n"
                          "Connection: close\r\n\r\n%s",
                          status, body, text);
    if (length > 0 && length < (int)sizeof page) send(client, page, length, 0);
}

// The loopback listener serves every connection on its own: each gets this
// long to send its request line, so an idle connection (a browser's
// preconnect, or anybody on this machine) cannot hold the sign-in up.
const DWORD REDIRECT_CONNECTION_WAIT_MS = 10000;
// At most this many connections wait at once; a new one pushes the oldest out.
const size_t REDIRECT_CONNECTIONS = 16;
// A request line longer than this is no redirect of ours.
const size_t REDIRECT_REQUEST_LIMIT = 16384;

struct PendingConnection {
    SOCKET socket;
    DWORD accepted;
    std::string request;
};

void CloseConnection(std::vector<PendingConnection>* pending, size_t index)
{
    closesocket((*pending)[index].socket);
    pending->erase(pending->begin() + long(index));
}

// Waits until a connection has sent a whole request line or the sign-in's
// wait is over. Returns true with *client (the caller closes it) and its
// request; false when the wait ended. Connections that stay silent past
// their own wait, close, or send too much are dropped on the way.
bool NextRedirectRequest(SOCKET listener, DWORD deadline, std::vector<PendingConnection>* pending,
                         SOCKET* client, std::string* request)
{
    for (;;) {
        DWORD now = GetTickCount();
        for (size_t i = pending->size(); i-- > 0;)
            if (now - (*pending)[i].accepted >= REDIRECT_CONNECTION_WAIT_MS) CloseConnection(pending, i);
        long left = long(deadline - now);
        if (left <= 0) return false;
        long wait = left;
        for (const PendingConnection& c : *pending) {
            long connectionLeft = long(REDIRECT_CONNECTION_WAIT_MS - (now - c.accepted));
            if (connectionLeft < wait) wait = connectionLeft;
        }
        if (wait < 1) wait = 1;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        for (const PendingConnection& c : *pending) FD_SET(c.socket, &ready);
        timeval timeout = {wait / 1000, (wait % 1000) * 1000};
        if (select(0, &ready, nullptr, nullptr, &timeout) <= 0) continue;
        for (size_t i = pending->size(); i-- > 0;) {
            PendingConnection& c = (*pending)[i];
            if (!FD_ISSET(c.socket, &ready)) continue;
            char block[2048];
            int got = recv(c.socket, block, sizeof block, 0);
            if (got <= 0) {
                CloseConnection(pending, i);
                continue;
            }
            c.request.append(block, size_t(got));
            if (c.request.find("\r\n") != std::string::npos) {
                *client = c.socket;
                *request = c.request;
                pending->erase(pending->begin() + long(i));
                return true;
            }
            if (c.request.size() > REDIRECT_REQUEST_LIMIT) CloseConnection(pending, i);
        }
        if (FD_ISSET(listener, &ready)) {
            SOCKET accepted = accept(listener, nullptr, nullptr);
            if (accepted == INVALID_SOCKET) continue;
            if (pending->size() >= REDIRECT_CONNECTIONS) CloseConnection(pending, 0);
            pending->push_back({accepted, GetTickCount(), std::string()});
        }
    }
}

int BrowserLogin(const LoginOptions& options)
{
    if (options.authorizeUrl.empty()) USAGE_ERROR("oauth login --browser: --authorize-url is needed (or --provider)");
    std::vector<std::string> secrets = {options.clientSecret};
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(1, 1), &winsock) != 0) OPERATION_ERROR("oauth login: Windows Sockets cannot start");
    // The redirect comes to this machine only (RFC 8252 section 7.3), on a
    // port the system picks.
    SocketHolder listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address;
    ZeroMemory(&address, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int addressSize = sizeof address;
    if (!listener.IsOpen() || bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, (sockaddr*)&address, &addressSize) != 0)
        OPERATION_ERROR("oauth login: cannot listen on 127.0.0.1 for the browser's answer");
    char redirect[64];
    snprintf(redirect, sizeof redirect, "http://127.0.0.1:%u/", (unsigned)ntohs(address.sin_port));

    std::string verifier = RandomText(32);
    std::string state = RandomText(16);
    secrets.push_back(verifier);
    std::string url = BuildAuthorizationUrl(options.authorizeUrl, options.clientId, redirect, options.scope, state,
                                            PkceChallenge(verifier));
    printf("Open this address in a browser and sign in:\n%s\n", url.c_str());
    bool opened = false;
    if (!options.noOpen)
        opened = (INT_PTR)ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32;
    printf(opened ? "(the browser was started)\nWaiting for the sign-in...\n"
                  : "Waiting for the sign-in...\n");
    fflush(stdout);

    DWORD deadline = GetTickCount() + DWORD(options.waitSeconds * 1000);
    RedirectQuery query;
    std::vector<PendingConnection> pending;
    for (;;) {
        SOCKET accepted = INVALID_SOCKET;
        std::string request;
        if (!NextRedirectRequest(listener, deadline, &pending, &accepted, &request)) {
            for (size_t i = pending.size(); i-- > 0;) CloseConnection(&pending, i);
            ServiceFailure(EXIT_SIGN_IN_EXPIRED, "no answer came from the browser in time; run oauth login again",
                           secrets);
        }
        SocketHolder client(accepted);
        query = RedirectQuery();
        // Anything but the answer (a browser asking for its icon) is passed by.
        if (!ParseRedirectRequest(request.data(), request.size(), &query) || query.path != "/") {
            Answer(client, "404 Not Found", "Not found.");
            continue;
        }
        // An answer with another state is not the one this sign-in asked
        // for (a forged or stale redirect): it is refused and the listener
        // keeps waiting for the right one.
        if (query.state != state) {
            Answer(client, "400 Bad Request", "This answer does not belong to the sign-in. Close this window.");
            printf("An answer with a wrong state came and was refused; still waiting for the sign-in...\n");
            fflush(stdout);
            continue;
        }
        if (!query.error.empty()) {
            for (size_t i = pending.size(); i-- > 0;) CloseConnection(&pending, i);
            Answer(client, "200 OK", "The sign-in was not completed. You can close this window.");
            OAuthTokenReply failed;
            failed.error = query.error;
            failed.errorDescription = query.errorDescription;
            ServiceFailure(query.error == "access_denied" ? EXIT_SIGN_IN_DENIED : EXIT_SERVICE_REFUSED,
                           (query.error == "access_denied" ? "the sign-in was declined\n" : "") + ErrorText(failed),
                           secrets);
        }
        if (query.code.empty()) {
            Answer(client, "400 Bad Request", "No authorization code. Close this window.");
            continue;
        }
        Answer(client, "200 OK", "Signed in. You can close this window.");
        break;
    }
    for (size_t i = pending.size(); i-- > 0;) CloseConnection(&pending, i);
    secrets.push_back(query.code);
    std::string form;
    AppendFormField(&form, "grant_type", "authorization_code");
    AppendFormField(&form, "code", query.code);
    AppendFormField(&form, "redirect_uri", redirect);
    AppendFormField(&form, "client_id", options.clientId);
    AppendFormField(&form, "code_verifier", verifier);
    if (!options.clientSecret.empty()) AppendFormField(&form, "client_secret", options.clientSecret);
    OAuthTokenReply reply;
    std::string failure;
    int result = RequestOAuthToken(options.tokenUrl.c_str(), form, ServiceWaitSeconds(), &reply, &failure);
    if (result == OAUTH_SERVICE_UNREACHABLE)
        ServiceFailure(EXIT_SERVICE_UNREACHABLE, UnreachableText(options.tokenUrl, failure), secrets);
    if (result == OAUTH_SERVICE_REFUSED)
        ServiceFailure(EXIT_SERVICE_REFUSED, reply.error.empty() ? failure : ErrorText(reply), secrets);
    StoreSignIn(options, reply);
    return 0;
}

int OAuthLogin(Args* args)
{
    LoginOptions options = ReadOptions(args, "login");
    CheckAccount(options.account, "login");
    OAuthRegistration routeCheck;
    ApplyRoute(options, "login", &routeCheck);
    ApplyProvider(&options);
    if (options.clientId.empty() && options.provider == "microsoft")
        USAGE_ERROR("oauth login: --client-id is needed: the Application (client) ID of the site's own app "
                    "registration (Microsoft Entra admin center, App registrations; see the README)");
    if (options.clientId.empty() && options.provider == "google")
        USAGE_ERROR("oauth login: --client-id is needed: the client id of a \"Desktop app\" OAuth client in the "
                    "site's Google Cloud project (Credentials; see the README)");
    if (options.clientId.empty() || options.tokenUrl.empty() || options.scope.empty())
        USAGE_ERROR("oauth login: --client-id, --token-url and --scope are needed (or --provider with --client-id)");
    CheckHttps(options);
    if (options.browser) return BrowserLogin(options);
    if (options.provider == "google")
        USAGE_ERROR("oauth login: Google refuses the device sign-in for mail; use --browser");
    if (options.deviceUrl.empty()) USAGE_ERROR("oauth login: --device-url is needed (or --provider)");
    return DeviceLogin(options);
}

}  // namespace

int CommandOAuth(Args* args)
{
    if (args->Done()) USAGE_ERROR("oauth: name a subcommand: login, set, app, show or remove");
    std::string sub = args->Take();
    if (sub == "login") return OAuthLogin(args);
    if (sub == "set") return OAuthSet(args);
    if (sub == "show") return OAuthShow(args);
    if (sub == "remove") return OAuthRemove(args);
    if (sub == "app") return OAuthApp(args);
    USAGE_ERROR("oauth: unknown subcommand \"%s\" (login, set, app, show, remove)", sub.c_str());
}
