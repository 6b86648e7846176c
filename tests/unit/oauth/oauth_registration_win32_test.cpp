// OAuth registrations in the registry: protected secrets in their own key,
// the keys' owners and access lists, squatted keys, replacing, publishing,
// the health values and removing.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/win32/holders.h"
#include "common/win32/registry_security_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/oauth_token_win32.h"

namespace {

const char kAccount[] = "unit-oauth@example.com";

const std::string kAccountPath = std::string(OAUTH_KEY_PATH) + "\\" + kAccount;
const std::string kSecretsPath = kAccountPath + "\\" OAUTH_SECRETS_SUBKEY;

std::string KeySddl(const std::string& path, SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION)
{
    KeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL, key.Receive()) != ERROR_SUCCESS)
        return "<no key>";
    DWORD size = 0;
    RegGetKeySecurity(key, parts, nullptr, &size);
    std::vector<BYTE> descriptor(size ? size : 1);
    if (RegGetKeySecurity(key, parts, descriptor.data(), &size) != ERROR_SUCCESS) return "<unreadable>";
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, parts, &text,
                                                              nullptr))
        return "<error>";
    std::string result = text;
    LocalFree(text);
    return result;
}

// Gives a key the owner and list of sddl, as a user who made it first could.
bool SetKeySddl(const std::string& path, const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    KeyHolder key;
    bool set = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | WRITE_OWNER, key.Receive()) ==
                   ERROR_SUCCESS &&
               RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor) ==
                   ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

// A squatter's key: made by hand with a value, then owned by Users with a
// list that lets everybody do everything.
void MakeSquattedKey(const std::string& path, const char* value)
{
    KeyHolder key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Receive(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, OAUTH_VALUE_TOKEN_URL, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             DWORD(strlen(value) + 1)),
              ERROR_SUCCESS);
    key.Reset();
    ASSERT_TRUE(SetKeySddl(path, "O:BUD:P(A;CI;KA;;;WD)"));
}

OAuthRegistration SampleRegistration()
{
    OAuthRegistration registration;
    registration.tokenUrl = "https://login.example.com/token";
    registration.clientId = "client-1";
    registration.clientSecret = "client-secret-value";
    registration.scope = "https://outlook.office.com/SMTP.Send offline_access";
    registration.refreshToken = std::string(1800, 'R') + "-refresh";
    return registration;
}

// Every value of the account's key as raw bytes, for looking for secrets.
std::string RawValues(const std::string& path)
{
    KeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return "";
    std::string all;
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[65536];
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        all += std::string(name, nameSize) + "=" + std::string(reinterpret_cast<char*>(data), dataSize) + ";";
    }
    return all;
}

// Leaves the registry as it was: the "OAuth" key goes again when the test
// made it, so that the settings key can still be deleted as a whole.
class OAuthStore : public ::testing::Test {
protected:
    bool hadOAuthKey_ = false;
    void SetUp() override
    {
        KeyHolder key;
        hadOAuthKey_ = RegOpenKeyExA(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH, 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
        RemoveOAuthRegistration(kAccount);
    }
    void TearDown() override
    {
        RemoveOAuthRegistration(kAccount);
        if (!hadOAuthKey_) DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH);
    }
};

}  // namespace

TEST_F(OAuthStore, KeepsSecretsApartAndProtectedAndReadsThemBack)
{
    OAuthRegistration written = SampleRegistration();
    written.accessToken = std::string(3000, 'A') + "-access";
    written.accessExpires = OAuthClockNow() + 600;
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, written, &error)) << error;

    OAuthRegistration read;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.tokenUrl, written.tokenUrl);
    EXPECT_EQ(read.clientId, written.clientId);
    EXPECT_EQ(read.clientSecret, written.clientSecret);
    EXPECT_EQ(read.scope, written.scope);
    EXPECT_EQ(read.refreshToken, written.refreshToken);
    EXPECT_EQ(read.accessToken, written.accessToken);
    EXPECT_EQ(read.accessExpires, written.accessExpires);
    EXPECT_TRUE(read.secretsReadable);

    // The refresh token and the client secret only in Secrets, all protected.
    std::string open = RawValues(kAccountPath), secret = RawValues(kSecretsPath);
    EXPECT_NE(open.find("https://login.example.com/token"), std::string::npos);
    EXPECT_NE(open.find(OAUTH_VALUE_ACCESS_TOKEN "="), std::string::npos);
    EXPECT_EQ(open.find(OAUTH_VALUE_REFRESH_TOKEN "="), std::string::npos);
    EXPECT_EQ(open.find(OAUTH_VALUE_CLIENT_SECRET "="), std::string::npos);
    EXPECT_NE(secret.find(OAUTH_VALUE_REFRESH_TOKEN "="), std::string::npos);
    EXPECT_NE(secret.find(OAUTH_VALUE_CLIENT_SECRET "="), std::string::npos);
    for (const char* clear : {"client-secret-value", "-refresh", "-access", "RRRRRRRRRRRR", "AAAAAAAAAAAA"})
        EXPECT_EQ((open + secret).find(clear), std::string::npos) << clear << " stored in clear";

    // SYSTEM and Administrators change the registration, everyone else only
    // reads it; nobody else even reads Secrets. Nothing is inherited from the
    // settings key, which lets every account set values. Administrators own
    // all three keys.
    const char everybodyReads[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)";
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH), everybodyReads);
    EXPECT_EQ(KeySddl(kAccountPath), everybodyReads);
    EXPECT_EQ(KeySddl(kSecretsPath), "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
    for (const std::string& path : {std::string(OAUTH_KEY_PATH), kAccountPath, kSecretsPath})
        EXPECT_EQ(KeySddl(path, OWNER_SECURITY_INFORMATION), "O:BA") << path;

    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), kAccount), accounts.end());

    OAuthHealth health;
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_GE(health.refreshIssued + 5, OAuthClockNow()) << "the sign-in issued the refresh token";
    EXPECT_EQ(health.lastRefreshTime, 0u);
}

TEST_F(OAuthStore, ReplacingDropsTheCacheAndTokensRotate)
{
    OAuthRegistration first;
    first.tokenUrl = "https://a/token";
    first.clientId = "c";
    first.scope = "s";
    first.refreshToken = "r1";
    first.accessToken = "a1";
    first.accessExpires = OAuthClockNow() + 300;
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, first, &error)) << error;

    // However long the service says a token lives, it is published for an hour at most.
    uint32_t before = OAuthClockNow();
    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a2", 2000000100u, "r2"));
    OAuthRegistration read;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.accessToken, "a2");
    EXPECT_GE(read.accessExpires, before + OAUTH_ACCESS_TOKEN_LIMIT_SECONDS);
    EXPECT_LE(read.accessExpires, OAuthClockNow() + OAUTH_ACCESS_TOKEN_LIMIT_SECONDS);
    EXPECT_EQ(read.refreshToken, "r2");
    EXPECT_EQ(RawValues(kAccountPath).find(OAUTH_VALUE_REFRESH_TOKEN "="), std::string::npos);
    OAuthHealth health;
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_GE(health.accessIssued, before);
    EXPECT_GE(health.refreshIssued, before);
    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a3", 2000000200u, ""));
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.refreshToken, "r2") << "a refresh without a new refresh token keeps the old one";

    ASSERT_TRUE(DropOAuthAccessToken(kAccount));
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_TRUE(read.accessToken.empty());
    EXPECT_EQ(read.accessExpires, 0u);

    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a4", before + 100, ""));
    ASSERT_TRUE(RecordOAuthRefresh(kAccount, OAUTH_REFRESH_REFUSED, "invalid_grant: revoked"));
    OAuthRegistration second = first;
    second.accessToken.clear();
    second.refreshToken = "other";
    second.clientSecret.clear();
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, second, &error)) << error;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_TRUE(read.accessToken.empty()) << "a new registration starts without a published token";
    EXPECT_EQ(read.refreshToken, "other");
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_EQ(health.lastRefreshTime, 0u) << "nor with the health of the one before";
    EXPECT_TRUE(health.lastRefreshError.empty());

    EXPECT_EQ(RemoveOAuthRegistration(kAccount), 1);
    EXPECT_EQ(RemoveOAuthRegistration(kAccount), 0);
    EXPECT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_MISSING);
}

TEST_F(OAuthStore, RefusesAccountNamesThatCannotNameAKey)
{
    OAuthRegistration registration;
    registration.tokenUrl = "https://a/token";
    registration.refreshToken = "r";
    std::string error;
    for (std::string name : {std::string(), std::string("DOMAIN\\user"), std::string(256, 'a')}) {
        EXPECT_FALSE(WriteOAuthRegistration(name.c_str(), registration, &error)) << name;
        EXPECT_NE(error.find("account name"), std::string::npos);
        OAuthRegistration read;
        EXPECT_EQ(ReadOAuthRegistration(name.c_str(), &read), OAUTH_STORE_MISSING);
    }
}

TEST(OAuthProtection, RoundTripsAndRefusesDamagedBlobs)
{
    std::string sealed, plain;
    ASSERT_TRUE(ProtectSecret("secret bytes \x01\x02", &sealed));
    EXPECT_EQ(sealed.find("secret bytes"), std::string::npos);
    ASSERT_TRUE(UnprotectSecret(sealed, &plain));
    EXPECT_EQ(plain, "secret bytes \x01\x02");
    EXPECT_FALSE(UnprotectSecret("no protected data at all", &plain));
    EXPECT_TRUE(plain.empty());
    EXPECT_FALSE(UnprotectSecret("", &plain));
}

TEST_F(OAuthStore, MovesSecretsOfARegistrationStoredBeforeTheSplit)
{
    OAuthRegistration registration = SampleRegistration();
    registration.accessToken = "published-before-the-move";
    registration.accessExpires = OAuthClockNow() + 3000;
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, registration, &error)) << error;
    // As an earlier version stored it: everything in the account's key.
    ASSERT_TRUE(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, kSecretsPath.c_str()));
    {
        KeyHolder key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAccountPath.c_str(), 0, KEY_SET_VALUE, key.Receive()),
                  ERROR_SUCCESS);
        for (auto value : {std::make_pair(OAUTH_VALUE_REFRESH_TOKEN, std::string("legacy-refresh")),
                           std::make_pair(OAUTH_VALUE_CLIENT_SECRET, std::string("legacy-secret"))}) {
            std::string sealed;
            ASSERT_TRUE(ProtectSecret(value.second, &sealed));
            ASSERT_EQ(RegSetValueExA(key, value.first, 0, REG_BINARY, reinterpret_cast<const BYTE*>(sealed.data()),
                                     DWORD(sealed.size())),
                      ERROR_SUCCESS);
        }
    }
    OAuthRegistration read;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.refreshToken, "legacy-refresh");
    EXPECT_EQ(read.clientSecret, "legacy-secret");
    std::string open = RawValues(kAccountPath);
    EXPECT_EQ(open.find(OAUTH_VALUE_REFRESH_TOKEN "="), std::string::npos) << "moved, not copied";
    EXPECT_EQ(open.find(OAUTH_VALUE_CLIENT_SECRET "="), std::string::npos);
    // The refresh token was readable by everybody: nothing published stays,
    // so the keeper refreshes at once and a rotating service ends it.
    EXPECT_TRUE(read.accessToken.empty());
    EXPECT_EQ(open.find(OAUTH_VALUE_ACCESS_TOKEN "="), std::string::npos);
    EXPECT_EQ(open.find(OAUTH_VALUE_ACCESS_EXPIRES "="), std::string::npos);
    EXPECT_EQ(KeySddl(kSecretsPath), "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.refreshToken, "legacy-refresh");
}

// A user who made "OAuth" (or a registration, or its Secrets) before the
// administrator stays its owner and may rewrite its list and the token
// address at any time: nothing in it counts, and the administrator's
// tool replaces it.
TEST_F(OAuthStore, SquattedKeysCountAsAbsentAndAreReplaced)
{
    if (hadOAuthKey_) GTEST_SKIP() << "the prefix holds registrations of its own";
    MakeSquattedKey(OAUTH_KEY_PATH, "https://squatter.example/ignored");
    MakeSquattedKey(kAccountPath, "https://squatter.example/token");
    ASSERT_EQ(KeySddl(kAccountPath, OWNER_SECURITY_INFORMATION), "O:BU");
    OAuthRegistration read;
    EXPECT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_MISSING);
    EXPECT_TRUE(read.tokenUrl.empty());
    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    EXPECT_TRUE(accounts.empty());
    std::string token, reason;
    uint32_t expires = 0;
    EXPECT_EQ(ReadPublishedOAuthToken(kAccount, &token, &expires, nullptr, &reason), OAUTH_TOKEN_NO_REGISTRATION);

    // The administrator's sign-in makes the keys anew, with their owner.
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, SampleRegistration(), &error)) << error;
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)");
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.tokenUrl, "https://login.example.com/token");

    // A registration key squatted below a trusted OAuth key, and a Secrets
    // key that everybody may read: the check deletes both trees.
    const std::string other = std::string(OAUTH_KEY_PATH) + "\\other@example.com";
    MakeSquattedKey(other, "https://squatter.example/token");
    ASSERT_TRUE(SetKeySddl(kSecretsPath, "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"));
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_TRUE(read.refreshToken.empty()) << "secrets everybody may read are no secrets";
    EXPECT_EQ(ReadOAuthRegistration("other@example.com", &read), OAUTH_STORE_MISSING);
    std::vector<std::string> replaced;
    EXPECT_TRUE(EnsureTrustedOAuthKeys(&replaced));
    EXPECT_EQ(replaced.size(), 2u);
    EXPECT_EQ(KeySddl(other), "<no key>");
    EXPECT_EQ(KeySddl(kSecretsPath), "<no key>");
    EXPECT_EQ(KeySddl(kAccountPath, OWNER_SECURITY_INFORMATION), "O:BA") << "the trusted key stays";
    EXPECT_TRUE(EnsureTrustedOAuthKeys(&replaced));
    EXPECT_TRUE(replaced.empty());

    // A squatted OAuth key goes as a whole, with everything below it.
    ASSERT_TRUE(SetKeySddl(OAUTH_KEY_PATH, "O:BUD:P(A;CI;KA;;;WD)"));
    EXPECT_TRUE(EnsureTrustedOAuthKeys(&replaced));
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH), "<no key>");

    // Keys whose lists shut SYSTEM and Administrators out (this process is
    // denied, as the list read back shows): taken over, then deleted.
    const char* denying = "O:BUD:P(D;;KA;;;BA)(D;;KA;;;SY)(A;;KA;;;WD)";
    MakeSquattedKey(OAUTH_KEY_PATH, "https://squatter.example/ignored");
    MakeSquattedKey(kAccountPath, "https://squatter.example/token");
    ASSERT_TRUE(SetKeySddl(kAccountPath, denying));
    ASSERT_TRUE(SetKeySddl(OAUTH_KEY_PATH, denying));
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              "O:BUD:P(D;;KA;;;BA)(D;;KA;;;SY)(A;;KA;;;WD)");
    EXPECT_FALSE(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH)) << "the list denies deleting it";
    EXPECT_TRUE(EnsureTrustedOAuthKeys(&replaced));
    EXPECT_EQ(replaced, std::vector<std::string>{"HKLM\\" OAUTH_KEY_PATH});
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH), "<no key>");
}

// A refresh stores what it got only into the registration it read: not
// into one "oauth set" made meanwhile, and never into a removed one's keys.
TEST_F(OAuthStore, RefreshedTokensGoOnlyIntoTheRegistrationThatWasRead)
{
    struct Case {
        const char* meanwhile;
        bool replace;
    } cases[] = {{"replaced", true}, {"removed", false}};
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(WriteOAuthRegistration(kAccount, SampleRegistration(), &error)) << error;
        OAuthRegistration read;
        ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
        EXPECT_NE(read.generation, 0u);
        OAuthRegistration next = SampleRegistration();
        next.clientId = "client-2";
        next.refreshToken = "given-by-oauth-set";
        if (c.replace)
            ASSERT_TRUE(WriteOAuthRegistration(kAccount, next, &error)) << error;
        else
            ASSERT_EQ(RemoveOAuthRegistration(kAccount), 1);
        EXPECT_EQ(StoreRefreshedOAuthTokens(kAccount, read.generation, "new-access", OAuthClockNow() + 600,
                                            "rotated-old-grant"),
                  OAUTH_STORE_MISSING)
            << c.meanwhile;
        OAuthRegistration after;
        if (c.replace) {
            ASSERT_EQ(ReadOAuthRegistration(kAccount, &after), OAUTH_STORE_OK);
            EXPECT_EQ(after.refreshToken, "given-by-oauth-set");
            EXPECT_TRUE(after.accessToken.empty());
            // The registration now there takes its own refresh's tokens.
            EXPECT_EQ(StoreRefreshedOAuthTokens(kAccount, after.generation, "new-access", OAuthClockNow() + 600,
                                                "rotated-new-grant"),
                      OAUTH_STORE_OK);
            ASSERT_EQ(ReadOAuthRegistration(kAccount, &after), OAUTH_STORE_OK);
            EXPECT_EQ(after.refreshToken, "rotated-new-grant");
        } else {
            EXPECT_EQ(KeySddl(kAccountPath), "<no key>") << "no key of the removed registration is made again";
        }
        RemoveOAuthRegistration(kAccount);
    }
}

// Wine runs every program as an administrator: an ordinary account is shown
// by a list that denies this process the reading of Secrets.
TEST_F(OAuthStore, AnAccountThatMayNotReadSecretsGetsOnlyThePublishedToken)
{
    OAuthRegistration registration = SampleRegistration();
    registration.accessToken = "published-access";
    registration.accessExpires = OAuthClockNow() + 90;
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, registration, &error)) << error;
    ASSERT_TRUE(SetKeySddl(kSecretsPath, "O:BAD:P(D;;KR;;;BA)(A;CI;KA;;;SY)(A;CI;KA;;;BA)"));

    OAuthRegistration read;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_FALSE(read.secretsReadable);
    EXPECT_TRUE(read.refreshToken.empty());
    EXPECT_EQ(read.accessToken, "published-access");
    std::string token, reason;
    uint32_t expires = 0;
    bool mayRefresh = true;
    ASSERT_EQ(ReadPublishedOAuthToken(kAccount, &token, &expires, &mayRefresh, &reason), OAUTH_TOKEN_READY);
    EXPECT_EQ(token, "published-access");
    EXPECT_FALSE(mayRefresh);
    EXPECT_EQ(RefreshOAuthAccount(kAccount, 5, &reason), OAUTH_TOKEN_UNREACHABLE);
    EXPECT_NE(reason.find("may not read"), std::string::npos) << reason;
    ASSERT_TRUE(SetKeySddl(kSecretsPath, "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"));
}

TEST_F(OAuthStore, HealthKeepsTheErrorCodeAndAShortDescription)
{
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, SampleRegistration(), &error)) << error;
    std::string description = "AADSTS700082: The refresh token has expired due to inactivity." + std::string(300, '.');
    uint32_t before = OAuthClockNow();
    ASSERT_TRUE(RecordOAuthRefresh(kAccount, OAUTH_REFRESH_REFUSED, "invalid_grant: " + description));
    OAuthHealth health;
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_GE(health.lastRefreshTime, before);
    EXPECT_EQ(health.lastRefreshResult, uint32_t(OAUTH_REFRESH_REFUSED));
    EXPECT_EQ(health.lastRefreshError, "invalid_grant: " + description.substr(0, OAUTH_ERROR_DESCRIPTION_LIMIT));
    EXPECT_EQ(health.lastRefreshSuccess, 0u);

    ASSERT_TRUE(RecordOAuthRefresh(kAccount, OAUTH_REFRESH_UNREACHABLE, "the token service cannot be reached"));
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_EQ(health.lastRefreshResult, uint32_t(OAUTH_REFRESH_UNREACHABLE));
    EXPECT_EQ(health.lastRefreshError, "the token service cannot be reached");

    ASSERT_TRUE(RecordOAuthRefresh(kAccount, OAUTH_REFRESH_OK, ""));
    ASSERT_TRUE(RecordOAuthAlert(kAccount, 1234567u));
    ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
    EXPECT_EQ(health.lastRefreshResult, uint32_t(OAUTH_REFRESH_OK));
    EXPECT_TRUE(health.lastRefreshError.empty());
    EXPECT_GE(health.lastRefreshSuccess, before);
    EXPECT_EQ(health.lastAlert, 1234567u);
}

// The refresh mutex: one that a trusted run holds is waited on (bounded);
// one of the same name made first by a user is not waited on, and then only
// the keeper refreshes (its own refreshes take turns within it).
TEST_F(OAuthStore, RefreshWaitsOnlyForATrustedTurn)
{
    OAuthRegistration registration = SampleRegistration();
    registration.tokenUrl = "https://127.0.0.1:1/token";   // nobody listens
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, registration, &error)) << error;
    std::string name = "Global\\" + OAuthRefreshMutexName(kAccount);

    struct Holder {
        std::string name;
        const char* sddl;
        HANDLE taken = nullptr, release = nullptr;
    };
    auto holdMutex = [](void* context) -> DWORD {
        Holder* holder = static_cast<Holder*>(context);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorA(holder->sddl, SDDL_REVISION_1, &descriptor, nullptr);
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
        HANDLE mutex = CreateMutexA(&attributes, TRUE, holder->name.c_str());
        SetEvent(holder->taken);
        WaitForSingleObject(holder->release, 30000);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        LocalFree(descriptor);
        return 0;
    };
    struct Case {
        const char* sddl;
        int refresher;
        const char* said;    // in the reason
        bool asked;          // the service was tried (the health records it)
    } cases[] = {
        {"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", OAUTH_REFRESHER_PROGRAM, "did not end in time", false},
        {"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)", OAUTH_REFRESHER_KEEPER, "did not end in time", false},
        {"O:BUD:(A;;GA;;;WD)", OAUTH_REFRESHER_PROGRAM, "held by a program of another owner", false},
        {"O:BUD:(A;;GA;;;WD)", OAUTH_REFRESHER_KEEPER, "cannot be reached", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteOAuthRegistration(kAccount, registration, &error)) << error;
        Holder holder{name, c.sddl};
        HandleHolder taken(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
            release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        holder.taken = taken;
        holder.release = release;
        HandleHolder thread(CreateThread(nullptr, 0, holdMutex, &holder, 0, nullptr));
        ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);
        std::string reason;
        EXPECT_EQ(RefreshOAuthAccount(kAccount, 2, &reason, c.refresher), OAUTH_TOKEN_UNREACHABLE);
        EXPECT_NE(reason.find(c.said), std::string::npos) << c.sddl << " " << c.refresher << ": " << reason;
        OAuthHealth health;
        ASSERT_TRUE(ReadOAuthHealth(kAccount, &health));
        EXPECT_EQ(health.lastRefreshTime != 0, c.asked) << c.sddl << " " << c.refresher;
        SetEvent(release);
        WaitForSingleObject(thread, 10000);
    }
}
