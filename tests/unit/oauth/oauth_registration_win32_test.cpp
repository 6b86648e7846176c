// OAuth registrations in the registry: protected secrets, the keys' access
// list, replacing, caching and removing.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/win32/holders.h"
#include "common/oauth/oauth_registration_win32.h"

namespace {

const char kAccount[] = "unit-oauth@example.com";

std::string KeySddl(const std::string& path)
{
    KeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL, key.Receive()) != ERROR_SUCCESS)
        return "<no key>";
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size ? size : 1);
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS)
        return "<unreadable>";
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return "<error>";
    std::string result = text;
    LocalFree(text);
    return result;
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
        if (!hadOAuthKey_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, OAUTH_KEY_PATH);
    }
};

}  // namespace

TEST_F(OAuthStore, KeepsSecretsProtectedAndReadsThemBack)
{
    OAuthRegistration written;
    written.tokenUrl = "https://login.example.com/token";
    written.clientId = "client-1";
    written.clientSecret = "client-secret-value";
    written.scope = "https://outlook.office.com/SMTP.Send offline_access";
    written.refreshToken = std::string(1800, 'R') + "-refresh";
    written.accessToken = std::string(3000, 'A') + "-access";
    written.accessExpires = 2000000000u;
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

    std::string path = std::string(OAUTH_KEY_PATH) + "\\" + kAccount;
    std::string raw = RawValues(path);
    EXPECT_NE(raw.find("https://login.example.com/token"), std::string::npos);
    for (const char* secret : {"client-secret-value", "-refresh", "-access", "RRRRRRRRRRRR", "AAAAAAAAAAAA"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " stored in clear";

    // SYSTEM and Administrators change, everyone else only reads; nothing
    // inherited from the settings key, which lets every account set values.
    const char expected[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)";
    EXPECT_EQ(KeySddl(OAUTH_KEY_PATH), expected);
    EXPECT_EQ(KeySddl(path), expected);

    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), kAccount), accounts.end());
}

TEST_F(OAuthStore, ReplacingDropsTheCacheAndTokensRotate)
{
    OAuthRegistration first;
    first.tokenUrl = "https://a/token";
    first.clientId = "c";
    first.scope = "s";
    first.refreshToken = "r1";
    first.accessToken = "a1";
    first.accessExpires = 2000000000u;
    std::string error;
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, first, &error)) << error;

    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a2", 2000000100u, "r2"));
    OAuthRegistration read;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.accessToken, "a2");
    EXPECT_EQ(read.refreshToken, "r2");
    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a3", 2000000200u, ""));
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_EQ(read.refreshToken, "r2") << "a refresh without a new refresh token keeps the old one";

    ASSERT_TRUE(DropOAuthAccessToken(kAccount));
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_TRUE(read.accessToken.empty());
    EXPECT_EQ(read.accessExpires, 0u);

    ASSERT_TRUE(StoreOAuthTokens(kAccount, "a4", 2000000300u, ""));
    OAuthRegistration second = first;
    second.accessToken.clear();
    second.refreshToken = "other";
    second.clientSecret.clear();
    ASSERT_TRUE(WriteOAuthRegistration(kAccount, second, &error)) << error;
    ASSERT_EQ(ReadOAuthRegistration(kAccount, &read), OAUTH_STORE_OK);
    EXPECT_TRUE(read.accessToken.empty()) << "a new registration starts without a cached token";
    EXPECT_EQ(read.refreshToken, "other");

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
