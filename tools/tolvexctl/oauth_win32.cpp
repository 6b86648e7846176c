// oauth: OAuth 2.0 registrations of SMTP accounts for the mailer's
// OAUTHBEARER and XOAUTH2 sign-in. "login" runs the device authorization
// grant (RFC 8628) and stores what it gets; "set" stores a refresh token
// obtained elsewhere; "show" lists the registrations without any secret;
// "remove" deletes one. Tokens and secrets are never printed.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "input/oauth_registration_win32.h"
#include "smtp/oauth_http_win32.h"
#include "smtp/oauth_sasl.h"
#include "smtp/oauth_token_win32.h"

namespace {

// Exit codes of "oauth login" beyond the tool's own 1 and 2.
const int EXIT_SIGN_IN_DENIED = 3;      // the user declined (access_denied)
const int EXIT_SIGN_IN_EXPIRED = 4;     // the code expired before the user signed in
const int EXIT_SERVICE_UNREACHABLE = 5; // no answer, or a 5xx, from the service
const int EXIT_SERVICE_REFUSED = 6;     // the service answered with another error

// Each wait for the service.
const uint32_t SERVICE_WAIT_SECONDS = 60;
// How long a device code lives when the service does not say.
const long long DEVICE_CODE_LIFETIME = 900;

struct LoginOptions {
    std::string account, clientId, clientSecret, scope, deviceUrl, tokenUrl, refreshToken, provider, tenant;
    bool browser = false, noOpen = false;
};

void CheckAccount(const std::string& account, const char* command)
{
    if (account.empty()) USAGE_ERROR("oauth %s: name the account with --account", command);
    if (!IsOAuthAccountName(account.c_str()))
        USAGE_ERROR("oauth %s: the account name \"%.80s\" cannot name a registry key (empty, over 255 "
                    "characters, or with a backslash or control character)",
                    command, account.c_str());
}

// Prints a service's words as they came, without any of the secrets, and
// exits with code.
[[noreturn]] void ServiceFailure(int code, const std::string& what, const std::vector<std::string>& secrets)
{
    fprintf(stderr, "tolvexctl: %s\n", MaskSecrets(what, secrets).c_str());
    fflush(stdout);
    exit(code);
}

std::string ErrorText(const OAuthTokenReply& reply)
{
    std::string text = "error: " + reply.error;
    if (!reply.errorDescription.empty()) text += "\nerror_description: " + reply.errorDescription;
    return text;
}

void ApplyProvider(LoginOptions* options)
{
    if (options->provider.empty()) return;
    if (options->provider == "microsoft") {
        std::string tenant = options->tenant.empty() ? "organizations" : options->tenant;
        if (tenant.find_first_of("/\\?#") != std::string::npos) USAGE_ERROR("oauth: --tenant is one name or id");
        std::string base = "https://login.microsoftonline.com/" + tenant + "/oauth2/v2.0/";
        if (options->deviceUrl.empty()) options->deviceUrl = base + "devicecode";
        if (options->tokenUrl.empty()) options->tokenUrl = base + "token";
        if (options->scope.empty()) options->scope = "https://outlook.office.com/SMTP.Send offline_access";
    } else if (options->provider == "google") {
        if (options->deviceUrl.empty()) options->deviceUrl = "https://oauth2.googleapis.com/device/code";
        if (options->tokenUrl.empty()) options->tokenUrl = "https://oauth2.googleapis.com/token";
        if (options->scope.empty()) options->scope = "https://mail.google.com/";
    } else {
        USAGE_ERROR("oauth: --provider is microsoft or google");
    }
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
        else if (arg == "--refresh-token") options.refreshToken = args->Value(arg);
        else if (arg == "--provider") options.provider = args->Value(arg);
        else if (arg == "--tenant") options.tenant = args->Value(arg);
        else if (arg == "--browser") options.browser = true;
        else if (arg == "--no-open") options.noOpen = true;
        else USAGE_ERROR("oauth %s: unknown option %s", command, arg.c_str());
    }
    return options;
}

void Store(const char* account, const OAuthRegistration& registration)
{
    std::string error;
    if (!WriteOAuthRegistration(account, registration, &error)) OPERATION_ERROR("oauth: %s", error.c_str());
}

std::string ExpiryText(uint32_t expires)
{
    time_t when = time_t(expires);
    struct tm* utc = gmtime(&when);
    char text[64];
    if (!utc || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc)) return "?";
    return text;
}

int OAuthSet(Args* args)
{
    LoginOptions options = ReadOptions(args, "set");
    CheckAccount(options.account, "set");
    if (options.clientId.empty() || options.tokenUrl.empty() || options.scope.empty() || options.refreshToken.empty())
        USAGE_ERROR("oauth set: --client-id, --token-url, --scope and --refresh-token are needed");
    OAuthRegistration registration;
    registration.tokenUrl = options.tokenUrl;
    registration.clientId = options.clientId;
    registration.clientSecret = options.clientSecret;
    registration.scope = options.scope;
    registration.refreshToken = options.refreshToken;
    Store(options.account.c_str(), registration);
    printf("registered: %s (the mailer gets its access token at %s)\n", options.account.c_str(),
           options.tokenUrl.c_str());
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
        printf("%s\n", account.c_str());
        printf("  token URL: %s\n  client id: %s\n  scope: %s\n", registration.tokenUrl.c_str(),
               registration.clientId.c_str(), registration.scope.c_str());
        if (found == OAUTH_STORE_UNREADABLE) {
            printf("  tokens: cannot be read back (sign in again)\n");
            continue;
        }
        printf("  client secret: %s\n  refresh token: %s\n", registration.clientSecret.empty() ? "(none)" : "(set)",
               registration.refreshToken.empty() ? "(none)" : "(set)");
        if (registration.accessToken.empty())
            printf("  access token: none cached\n");
        else
            printf("  access token: %s %s\n", registration.accessExpires > now ? "expires" : "expired",
                   ExpiryText(registration.accessExpires).c_str());
    }
    return 0;
}

int OAuthRemove(Args* args)
{
    LoginOptions options = ReadOptions(args, "remove");
    CheckAccount(options.account, "remove");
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
    long long lifetime = reply.expiresIn > 0 && reply.expiresIn < 0x7FFFFFFF ? reply.expiresIn : 0;
    registration.accessExpires = uint32_t(OAuthClockNow() + uint32_t(lifetime));
    Store(options.account.c_str(), registration);
    printf("signed in: %s (registration stored)\n", options.account.c_str());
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
    int outcome = HttpsPostForm(options.deviceUrl.c_str(), form, SERVICE_WAIT_SECONDS, &status, &answer, &failure);
    if (outcome == HTTPS_REFUSED_URL) USAGE_ERROR("oauth login: --device-url: %s", failure.c_str());
    if (outcome != HTTPS_ANSWERED) ServiceFailure(EXIT_SERVICE_UNREACHABLE, failure, secrets);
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
        int result = RequestOAuthToken(options.tokenUrl.c_str(), poll, SERVICE_WAIT_SECONDS, &reply, &failure);
        if (result == OAUTH_SERVICE_OK) {
            secrets.push_back(reply.accessToken);
            secrets.push_back(reply.refreshToken);
            StoreSignIn(options, reply);
            return 0;
        }
        if (result == OAUTH_SERVICE_UNREACHABLE) ServiceFailure(EXIT_SERVICE_UNREACHABLE, failure, secrets);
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

int OAuthLogin(Args* args)
{
    LoginOptions options = ReadOptions(args, "login");
    CheckAccount(options.account, "login");
    ApplyProvider(&options);
    if (options.clientId.empty() || options.tokenUrl.empty() || options.scope.empty())
        USAGE_ERROR("oauth login: --client-id, --token-url and --scope are needed (or --provider)");
    if (options.browser) USAGE_ERROR("oauth login: --browser is not available in this build");
    if (options.provider == "google")
        USAGE_ERROR("oauth login: Google refuses the device sign-in for mail; use --browser");
    if (options.deviceUrl.empty()) USAGE_ERROR("oauth login: --device-url is needed (or --provider)");
    return DeviceLogin(options);
}

}  // namespace

int CommandOAuth(Args* args)
{
    if (args->Done()) USAGE_ERROR("oauth: name a subcommand: login, set, show or remove");
    std::string sub = args->Take();
    if (sub == "login") return OAuthLogin(args);
    if (sub == "set") return OAuthSet(args);
    if (sub == "show") return OAuthShow(args);
    if (sub == "remove") return OAuthRemove(args);
    USAGE_ERROR("oauth: unknown subcommand \"%s\" (login, set, show, remove)", sub.c_str());
}
