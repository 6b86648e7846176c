// oauth app: registrations that sign in without a person. Microsoft 365
// takes the client-credentials grant with a certificate (imported from a
// .pfx or named by its thumbprint in LocalMachine\My), Google a service
// account's JSON key with domain-wide delegation. The private key, the
// .pfx's password and the key file's contents are never printed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/app_key.h"
#include "common/oauth/jwt.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "oauth_app_win32.h"

namespace {

// A .pfx, a JSON key or a password file is never longer than this.
const DWORD KEY_FILE_LIMIT = 64 * 1024;

// Each oauth app option as given, empty when absent. ReadOptions fills it; MicrosoftApp and
// GoogleApp each refuse the fields their provider does not take.
struct AppOptions {
    std::string account, provider, tenant, clientId, certificate, passwordFile, thumbprint, tokenUrl, sendVia,
        graphUrl, keyFile;
};

// SecureZeroMemory overwrites the bytes in a way the compiler does not drop as a dead store; clear
// alone would leave them in the buffer. Used for passwords, .pfx bytes, key texts and key blobs.
void Wipe(std::string* text)
{
    if (!text->empty()) SecureZeroMemory(&(*text)[0], text->size());
    text->clear();
}

// The whole file, or a usage error that names the option.
std::string ReadKeyFile(const char* option, const std::string& path)
{
    // Opened read-only; others may read the file but not write it while it is open.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) USAGE_ERROR("oauth app: %s \"%.200s\" cannot be opened", option, path.c_str());
    // A file of 4 GB or more sets high and is refused like any file above KEY_FILE_LIMIT (64 KB),
    // so the size fits in one ReadFile.
    DWORD high = 0, size = GetFileSize(file, &high);
    if (high || size > KEY_FILE_LIMIT) {
        CloseHandle(file);
        USAGE_ERROR("oauth app: %s \"%.200s\" is too large for a key file", option, path.c_str());
    }
    std::string bytes(size, '\0');
    DWORD got = 0;
    // An empty file skips ReadFile and counts as read, giving an empty string; otherwise a single
    // read must deliver all size bytes.
    BOOL read = size == 0 || ReadFile(file, &bytes[0], size, &got, nullptr);
    CloseHandle(file);
    if (!read || got != size) USAGE_ERROR("oauth app: %s \"%.200s\" cannot be read", option, path.c_str());
    return bytes;
}

void CheckHttpsOption(const char* option, const std::string& url)
{
    if (url.empty() || _strnicmp(url.c_str(), "https://", 8) == 0) return;
    USAGE_ERROR("oauth app: %s \"%.200s\" is refused: only https:// addresses are taken, since assertions and "
                "tokens must not cross the network in clear",
                option, url.c_str());
}

// Each known option takes the next argument as its value; a repeated option replaces the earlier
// value, and the first unknown option is a usage error.
AppOptions ReadOptions(Args* args)
{
    AppOptions options;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--account") options.account = args->Value(arg);
        else if (arg == "--provider") options.provider = args->Value(arg);
        else if (arg == "--tenant") options.tenant = args->Value(arg);
        else if (arg == "--client-id") options.clientId = args->Value(arg);
        else if (arg == "--certificate") options.certificate = args->Value(arg);
        else if (arg == "--certificate-password-file") options.passwordFile = args->Value(arg);
        else if (arg == "--thumbprint") options.thumbprint = args->Value(arg);
        else if (arg == "--token-url") options.tokenUrl = args->Value(arg);
        else if (arg == "--send-via") options.sendVia = args->Value(arg);
        else if (arg == "--graph-url") options.graphUrl = args->Value(arg);
        else if (arg == "--key-file") options.keyFile = args->Value(arg);
        else USAGE_ERROR("oauth app: unknown option %s", arg.c_str());
    }
    return options;
}

// The first line of the password file (a final CR LF is no part of it).
std::string ReadPassword(const std::string& path)
{
    std::string text = ReadKeyFile("--certificate-password-file", path);
    // Cut at the first CR or LF, so "secret\r\n" gives "secret"; with neither, npos keeps the
    // whole text.
    size_t end = text.find_first_of("\r\n");
    std::string password = text.substr(0, end);
    // The whole file text is wiped; only the returned copy remains, which MicrosoftApp wipes after
    // the import.
    Wipe(&text);
    return password;
}

void Register(const AppOptions& options, const OAuthRegistration& registration, const AppCredentials& credentials)
{
    std::vector<std::string> replaced;
    // Replaced keys are listed even when the check then fails; false stops the command before
    // anything is written.
    bool trusted = EnsureTrustedOAuthKeys(&replaced);
    for (const std::string& path : replaced)
        printf("replaced: %s (its owner or access list was not the administrators' own)\n", path.c_str());
    if (!trusted) OPERATION_ERROR("oauth: a registry key below HKLM\\" OAUTH_KEY_PATH " is not trusted and cannot be deleted");
    std::string error;
    if (!WriteAppRegistration(options.account.c_str(), registration, credentials, &error))
        OPERATION_ERROR("oauth app: %s", error.c_str());
}

int MicrosoftApp(const AppOptions& options)
{
    if (options.clientId.empty())
        USAGE_ERROR("oauth app: --client-id is needed: the Application (client) ID of the app registration");
    // A --token-url makes the tenant unneeded, since the tenant serves only to build the preset
    // token URL below.
    if (options.tenant.empty() && options.tokenUrl.empty())
        USAGE_ERROR("oauth app: --tenant is needed: the Directory (tenant) ID or a domain of the tenant (an app "
                    "signs in to one tenant)");
    // Exactly one of the two: both empty or both given compare equal and are refused.
    if (options.certificate.empty() == options.thumbprint.empty())
        USAGE_ERROR("oauth app: give either --certificate FILE.pfx or --thumbprint HEX");
    if (!options.passwordFile.empty() && options.certificate.empty())
        USAGE_ERROR("oauth app: --certificate-password-file goes with --certificate");
    if (!options.keyFile.empty()) USAGE_ERROR("oauth app: --key-file goes with --provider google");
    // An empty --send-via and "smtp" both mean SMTP; only "graph" changes the scope and sets
    // sendVia and graphUrl.
    if (!options.sendVia.empty() && options.sendVia != "graph" && options.sendVia != "smtp")
        USAGE_ERROR("oauth app: --send-via is graph or smtp");
    bool graph = options.sendVia == "graph";
    if (!options.graphUrl.empty() && !graph) USAGE_ERROR("oauth app: --graph-url goes with --send-via graph");
    OAuthRegistration registration;
    registration.tokenUrl = options.tokenUrl;
    if (registration.tokenUrl.empty()) {
        OAuthProvider preset;
        // Without --token-url the Microsoft preset for the tenant supplies it; a tenant text the
        // preset cannot use is a usage error.
        if (!OAuthProviderPreset("microsoft", options.tenant, &preset))
            USAGE_ERROR("oauth app: --tenant \"%.80s\" is no tenant: give the Directory (tenant) ID or a domain of "
                        "the tenant (letters, digits, dots, dashes)",
                        options.tenant.c_str());
        registration.tokenUrl = preset.tokenUrl;
    }
    CheckHttpsOption("--token-url", registration.tokenUrl);
    CheckHttpsOption("--graph-url", options.graphUrl);
    if (options.graphUrl.size() > 1024) USAGE_ERROR("oauth app: --graph-url is too long");
    registration.clientId = options.clientId;
    registration.scope = graph ? APP_SCOPE_MICROSOFT_GRAPH : APP_SCOPE_MICROSOFT_SMTP;
    if (graph) {
        registration.sendVia = "graph";
        // Trailing slashes are stripped, so an address given with one or more final "/" is stored
        // without them.
        registration.graphUrl = options.graphUrl;
        while (!registration.graphUrl.empty() && registration.graphUrl.back() == '/') registration.graphUrl.pop_back();
    }

    AppCredentials credentials;
    credentials.kind = APP_KIND_CERTIFICATE;
    std::string error, signature;
    // A thumbprint names a certificate already in LocalMachine\My; its private key stays there,
    // and credentials keeps only the certificate and the upper-case hex thumbprint.
    if (!options.thumbprint.empty()) {
        unsigned char sha1[20];
        if (!ParseThumbprint(options.thumbprint, sha1))
            USAGE_ERROR("oauth app: --thumbprint takes the certificate's SHA-1 thumbprint: 40 hex digits");
        if (!FindMachineCertificate(sha1, &credentials.certificate, &error)) OPERATION_ERROR("oauth app: %s", error.c_str());
        // Its key must be usable here, or every sign-in would fail later.
        if (!SignRs256WithMachineCertificate(sha1, "probe", &signature, &error))
            OPERATION_ERROR("oauth app: the certificate's private key cannot sign: %s", error.c_str());
        // A successful signature is not enough: it must also verify against the certificate's
        // public key, so a key in the store that belongs to another certificate is caught at
        // registration.
        if (!CertificateVerifiesRs256(credentials.certificate, "probe", signature))
            OPERATION_ERROR("oauth app: what the certificate's private key signs does not check out against the "
                            "certificate: the key in the store is damaged or not this certificate's (import the .pfx again)");
        credentials.thumbprint = HexUpper(sha1, 20);
    } else {
        // The .pfx and its optional password are read, imported into certificate and
        // privateKeyBlob, and wiped whether or not the import worked.
        std::string pfx = ReadKeyFile("--certificate", options.certificate);
        std::string password = options.passwordFile.empty() ? std::string() : ReadPassword(options.passwordFile);
        bool imported = ImportPfx(pfx, password, &credentials.certificate, &credentials.privateKeyBlob, &error);
        Wipe(&password);
        Wipe(&pfx);
        if (!imported) OPERATION_ERROR("oauth app: --certificate: %s", error.c_str());
        // Each failure after the import wipes the key blob before it is reported.
        if (!SignRs256WithBlob(credentials.privateKeyBlob, "probe", &signature, &error)) {
            Wipe(&credentials.privateKeyBlob);
            OPERATION_ERROR("oauth app: the .pfx's private key cannot sign: %s", error.c_str());
        }
        if (!CertificateVerifiesRs256(credentials.certificate, "probe", signature)) {
            Wipe(&credentials.privateKeyBlob);
            OPERATION_ERROR("oauth app: what the .pfx's private key signs does not check out against its "
                            "certificate: the key is damaged or not this certificate's");
        }
    }
    // Described from credentials.certificate, whichever route filled it.
    CertificateFacts facts;
    if (!DescribeCertificate(credentials.certificate, &facts)) OPERATION_ERROR("oauth app: the certificate cannot be read");
    // Register runs before the blob is wiped, since the registration is written with the key blob
    // it holds.
    Register(options, registration, credentials);
    Wipe(&credentials.privateKeyBlob);
    printf("registered: %s (app-only sign-in with certificate %s, %s, valid until %s; the mailer gets its access "
           "token at %s)\n",
           options.account.c_str(), HexUpper(facts.sha1, 20).c_str(), facts.subject.c_str(),
           DateText(facts.notAfter).c_str(), registration.tokenUrl.c_str());
    if (CertificateExpiryWarningDue(facts.notAfter, OAuthClockNow()))
        printf("warning: %s\n", CertificateExpiryText(facts.notAfter, OAuthClockNow()).c_str());
    WarnWhenAccountUnused(options.account);
    return 0;
}

int GoogleApp(const AppOptions& options)
{
    // Google takes the client and key from the file, so Microsoft-only options and any --send-via
    // or --graph-url are refused rather than ignored.
    if (options.keyFile.empty()) USAGE_ERROR("oauth app: --key-file FILE.json is needed (the service account's key)");
    if (!options.certificate.empty() || !options.thumbprint.empty() || !options.tenant.empty() ||
        !options.clientId.empty() || !options.passwordFile.empty())
        USAGE_ERROR("oauth app: --provider google takes --key-file (the client and key come from it)");
    if (!options.sendVia.empty() || !options.graphUrl.empty())
        USAGE_ERROR("oauth app: --send-via graph is Microsoft's; Google sends over SMTP");
    std::string text = ReadKeyFile("--key-file", options.keyFile);
    ServiceAccountKey key;
    std::string missing;
    // The raw file text is wiped as soon as it is parsed; the result code picks the message, and
    // missing names the absent field.
    int read = ReadServiceAccountKey(text.data(), text.size(), &key, &missing);
    Wipe(&text);
    if (read == SERVICE_KEY_INCOMPLETE)
        USAGE_ERROR("oauth app: --key-file has no %s: give the service account's JSON key", missing.c_str());
    if (read == SERVICE_KEY_WRONG_TYPE)
        USAGE_ERROR("oauth app: --key-file is no service account's key (its \"type\" is not service_account)");
    if (read != SERVICE_KEY_OK) USAGE_ERROR("oauth app: --key-file is no JSON key file");
    AppCredentials credentials;
    credentials.kind = APP_KIND_SERVICE_ACCOUNT;
    credentials.keyId = key.privateKeyId;
    std::string error, signature;
    // The PEM key becomes a key blob; the PEM text in key is wiped whether or not that worked.
    bool made = PrivateKeyBlobFromPem(key.privateKey, &credentials.privateKeyBlob, &error);
    Wipe(&key.privateKey);
    if (!made) OPERATION_ERROR("oauth app: --key-file: %s", error.c_str());
    // Only signing is tried here; unlike the certificate routes there is no certificate to verify
    // against.
    if (!SignRs256WithBlob(credentials.privateKeyBlob, "probe", &signature, &error)) {
        Wipe(&credentials.privateKeyBlob);
        OPERATION_ERROR("oauth app: the service account's key cannot sign: %s", error.c_str());
    }
    OAuthRegistration registration;
    // Chosen in order: --token-url, then the key file's token_uri, then APP_GOOGLE_TOKEN_URL.
    registration.tokenUrl = !options.tokenUrl.empty() ? options.tokenUrl
                            : !key.tokenUri.empty()   ? key.tokenUri
                                                      : APP_GOOGLE_TOKEN_URL;
    CheckHttpsOption(options.tokenUrl.empty() ? "the key file's token_uri" : "--token-url", registration.tokenUrl);
    // The service account's client e-mail serves as the client id.
    registration.clientId = key.clientEmail;
    registration.scope = APP_SCOPE_GOOGLE_MAIL;
    Register(options, registration, credentials);
    Wipe(&credentials.privateKeyBlob);
    printf("registered: %s (app-only sign-in as service account %s, key id %s; the mailer gets its access token at "
           "%s)\n",
           options.account.c_str(), MaskSecrets(key.clientEmail, {}).c_str(), MaskSecrets(key.privateKeyId, {}).c_str(),
           registration.tokenUrl.c_str());
    WarnWhenAccountUnused(options.account);
    return 0;
}

}  // namespace

int OAuthApp(Args* args)
{
    AppOptions options = ReadOptions(args);
    // The account is checked for both providers before either runs; it must be usable as a
    // registry key name.
    if (options.account.empty()) USAGE_ERROR("oauth app: name the mailbox with --account");
    if (!IsOAuthAccountName(options.account.c_str()))
        USAGE_ERROR("oauth app: the account name \"%.80s\" cannot name a registry key", options.account.c_str());
    // Only exactly "microsoft" or "google" is taken; any other provider, or none, is a usage
    // error.
    if (options.provider == "microsoft") return MicrosoftApp(options);
    if (options.provider == "google") return GoogleApp(options);
    USAGE_ERROR("oauth app: --provider is microsoft (with --certificate or --thumbprint) or google (with --key-file)");
}

// Prints the app-only lines for an account and returns false only when no app credentials are
// stored. now decides whether the certificate's expiry warning is shown.
bool PrintOAuthAppLines(const std::string& account, uint32_t now)
{
    AppCredentials credentials;
    int read = ReadAppCredentials(account.c_str(), &credentials);
    if (read == OAUTH_STORE_MISSING) return false;
    // Only whether a key came back is kept; the blob itself is wiped before anything is printed.
    bool keyHeld = !credentials.privateKeyBlob.empty();
    Wipe(&credentials.privateKeyBlob);
    if (credentials.kind == APP_KIND_SERVICE_ACCOUNT) {
        printf("  kind: service account (app-only)\n  key id: %s\n", MaskSecrets(credentials.keyId, {}).c_str());
    } else {
        printf("  kind: certificate (app-only)\n");
        CertificateFacts facts;
        // For a thumbprint registration a certificate that cannot be described is reported as not
        // in LocalMachine\My; without a thumbprint it is told to register again.
        if (!DescribeCertificate(credentials.certificate, &facts)) {
            printf("  certificate: %s\n", credentials.thumbprint.empty()
                                              ? "cannot be read (register it again)"
                                              : ("not in LocalMachine\\My (thumbprint " + credentials.thumbprint + ")").c_str());
        } else {
            printf("  thumbprint: %s\n  subject: %s\n  not after: %s\n", HexUpper(facts.sha1, 20).c_str(),
                   MaskSecrets(facts.subject, {}).c_str(), DateText(facts.notAfter).c_str());
            if (CertificateExpiryWarningDue(facts.notAfter, now))
                printf("  warning: %s\n", CertificateExpiryText(facts.notAfter, now).c_str());
        }
        if (!credentials.thumbprint.empty()) printf("  private key: in LocalMachine\\My with the certificate\n");
    }
    // With a thumbprint the key lives in the store, as printed above; otherwise one of three
    // states is printed: unreadable stored data, a key held, or nothing read back, which points to
    // missing rights.
    if (credentials.thumbprint.empty())
        printf("  private key: %s\n", read == OAUTH_STORE_UNREADABLE ? "cannot be read back (register it again)"
                                      : keyHeld ? "(set, readable by SYSTEM and Administrators only)"
                                                : "not readable by this account (run as an administrator)");
    return true;
}
