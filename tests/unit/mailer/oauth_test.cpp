// Bearer-token mechanisms, the token service's JSON answers and forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compose/encodings.h"
#include "smtp/oauth_json.h"
#include "smtp/oauth_sasl.h"

namespace {

// The decoded text is never longer than its Base64 form, so a buffer that long is enough; it is
// then shrunk to the count returned.
std::string Decode(const std::string& base64)
{
    std::string out(base64.size(), '\0');
    int n = Base64Decode(base64.data(), int32_t(base64.size()), reinterpret_cast<unsigned char*>(&out[0]),
                         int32_t(out.size()));
    out.resize(size_t(n));
    return out;
}

}  // namespace

TEST(OAuthJson, ReadsTopLevelMembersOfWellFormedObjectsOnly)
{
    const std::string answer =
        R"( {"token_type":"Bearer","scope":"a b","expires_in":3599,"ext_expires_in":"3599",)"
        R"("nested":{"access_token":"inner","list":[1,2.5e3,{"x":null}]},)"
        R"("access_token":"eyJ0\u00e9\ud83d\ude00\/x","flag":true} )";
    std::string value;
    long long number = 0;
    ASSERT_EQ(JsonObjectString(answer.data(), answer.size(), "access_token", &value), JSON_FOUND);
    // The escapes decode to UTF-8 bytes and "\/" becomes '/'. Only the top-level member is read,
    // never the one inside "nested".
    EXPECT_EQ(value, "eyJ0\xC3\xA9\xF0\x9F\x98\x80/x") << "the top-level member, not the nested one";
    EXPECT_EQ(JsonObjectInteger(answer.data(), answer.size(), "expires_in", &number), JSON_FOUND);
    EXPECT_EQ(number, 3599);
    EXPECT_EQ(JsonObjectInteger(answer.data(), answer.size(), "ext_expires_in", &number), JSON_FOUND);
    EXPECT_EQ(number, 3599) << "digits in a string count";
    // A member that exists but is not a string is reported as missing, not as malformed.
    EXPECT_EQ(JsonObjectString(answer.data(), answer.size(), "flag", &value), JSON_MISSING);
    EXPECT_EQ(JsonObjectString(answer.data(), answer.size(), "refresh_token", &value), JSON_MISSING);

    const char* malformed[] = {
        "", "[]", "{", R"({"a":1,})", R"({"a" 1})", R"({"a":"x)", R"({"a":"\q"})", R"({"a":01})",
        R"({"a":1} x)", R"({"a":"\u12"})", "{\"a\":\"tab\there\"}", R"({"a":-})", R"({"a":1.})",
        R"({"a":[1,]})", R"({"a":tru})",
    };
    for (const char* text : malformed)
        EXPECT_EQ(JsonObjectString(text, std::strlen(text), "a", &value), JSON_MALFORMED) << text;
    // 200 nested arrays lie past the depth the reader follows, even though the brackets balance.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string nested = "{\"a\":" + deep + "}";
    EXPECT_EQ(JsonObjectString(nested.data(), nested.size(), "a", &value), JSON_MALFORMED)
        << "nesting beyond the limit is refused, not followed";
    // A high surrogate with no low half is replaced rather than refused, and the 'x' after it is
    // kept.
    const char lone[] = R"({"a":"\ud800x"})";
    ASSERT_EQ(JsonObjectString(lone, sizeof lone - 1, "a", &value), JSON_FOUND);
    EXPECT_EQ(value, "\xEF\xBF\xBDx");
    const char big[] = R"({"n":123456789012345678901234567890})";
    ASSERT_EQ(JsonObjectInteger(big, sizeof big - 1, "n", &number), JSON_FOUND);
    // Integers too large for the result are clamped to 1 << 62, which is
    // 4,611,686,018,427,387,904.
    EXPECT_EQ(number, 1LL << 62) << "saturated";
}

TEST(OAuthSasl, ParsesTheBearerMechanismsOfEveryAuthLine)
{
    struct {
        const char* reply;
        int offered;
    } cases[] = {
        {"250-host\r\n250-AUTH LOGIN XOAUTH2 PLAIN OAUTHBEARER\r\n250 HELP\r\n",
         OAUTH_OFFERS_XOAUTH2 | OAUTH_OFFERS_OAUTHBEARER},
        {"250-host\r\n250-AUTH=LOGIN\r\n250 AUTH XOAUTH2\r\n", OAUTH_OFFERS_XOAUTH2},
        {"250-host\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n", 0},
        {"250-host XOAUTH2\r\n250 AUTH xoauth2 OAUTHBEARER2\r\n", 0},
        {"250 AUTH", 0},
    };
    // Only lines whose keyword is "AUTH" followed by a blank are read. "AUTH=LOGIN", a mechanism
    // on a host line, lowercase "xoauth2" and "OAUTHBEARER2" are all ignored.
    for (auto& c : cases) EXPECT_EQ(ParseOAuthMechanisms(c.reply, std::strlen(c.reply)), c.offered) << c.reply;
    // When both mechanisms are offered, OAUTHBEARER is chosen.
    EXPECT_EQ(ChooseOAuthMechanism(OAUTH_OFFERS_XOAUTH2 | OAUTH_OFFERS_OAUTHBEARER), OAUTH_OFFERS_OAUTHBEARER);
    EXPECT_EQ(ChooseOAuthMechanism(OAUTH_OFFERS_XOAUTH2), OAUTH_OFFERS_XOAUTH2);
    EXPECT_EQ(ChooseOAuthMechanism(0), 0);
}

TEST(OAuthSasl, BuildsTheInitialResponsesOfBothMechanisms)
{
    std::string response;
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "user@example.com", "smtp.example.com", 587, "vF9dft4qmT",
                                   &response));
    // RFC 7628 section 4.1, with the port as configured.
    EXPECT_EQ(Decode(response),
              "n,a=user@example.com,\x01host=smtp.example.com\x01port=587\x01"
              "auth=Bearer vF9dft4qmT\x01\x01");
    // In the user name, ',' becomes "=2C" and '=' becomes "=3D" so it cannot end the field early.
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "a,b=c", "h", 25, "t", &response));
    EXPECT_EQ(Decode(response), "n,a=a=2Cb=3Dc,\x01host=h\x01port=25\x01" "auth=Bearer t\x01\x01");
    // XOAUTH2 leaves out host and port, so the host argument has no effect.
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "someuser@example.com", "ignored", 25,
                                   "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", &response));
    // Google's documented example.
    EXPECT_EQ(response,
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRH"
              "RXVZMjl0Q2cBAQ==");

    // Up to the AUTH line limit, and not one byte over it.
    const size_t overhead = std::strlen("user=a\x01" "auth=Bearer \x01\x01");
    // overhead = 6 + 1 + 12 + 2 = 21 bytes of XOAUTH2 framing, and the 15 bytes of "AUTH XOAUTH2
    // \r\n" are kept back from the limit. Each 3 raw bytes take 4 Base64 characters.
    size_t fits = (OAUTH_AUTH_LINE_LIMIT - std::strlen("AUTH XOAUTH2 \r\n")) / 4 * 3 - overhead;
    EXPECT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, std::string(fits, 'x'), &response));
    EXPECT_LE(std::strlen("AUTH XOAUTH2 \r\n") + response.size(), OAUTH_AUTH_LINE_LIMIT);
    // Three more token bytes add one more Base64 group and go past the limit; the response is then
    // left empty.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, std::string(fits + 3, 'x'), &response));
    EXPECT_TRUE(response.empty());
    // A byte that would end a field early is refused.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a\x01" "b", "", 25, "t", &response));
    // A token holding CR LF is refused, and so are an empty token and mechanism 0.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "a", "h", 25, "t\r\n", &response));
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, "", &response));
    EXPECT_FALSE(BuildOAuthResponse(0, "a", "", 25, "t", &response));
    // After an error challenge, XOAUTH2 answers with an empty line and OAUTHBEARER with the Base64
    // of a single 0x01 byte.
    EXPECT_STREQ(OAuthErrorChallengeAnswer(OAUTH_OFFERS_XOAUTH2), "");
    EXPECT_EQ(Decode(OAuthErrorChallengeAnswer(OAUTH_OFFERS_OAUTHBEARER)), "\x01");
}

TEST(OAuthSasl, FormsAnswersAndMasks)
{
    std::string form;
    // Fields are joined by '&'. Only letters, digits and "~_.-" stay as they are; a space becomes
    // %20, and other bytes, 0xE9 among them, become uppercase %XX.
    AppendFormField(&form, "grant_type", "refresh_token");
    AppendFormField(&form, "scope", "https://outlook.office.com/SMTP.Send offline_access");
    AppendFormField(&form, "x", "a+b&c=d~_.-\xE9");
    EXPECT_EQ(form,
              "grant_type=refresh_token&scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send%20offline_access"
              "&x=a%2Bb%26c%3Dd~_.-%E9");

    OAuthTokenReply reply;
    const char ok[] = R"({"token_type":"Bearer","access_token":"AT","refresh_token":"RT","expires_in":3600})";
    ASSERT_EQ(ParseOAuthTokenReply(ok, sizeof ok - 1, &reply), OAUTH_REPLY_OK);
    EXPECT_EQ(reply.accessToken, "AT");
    EXPECT_EQ(reply.refreshToken, "RT");
    EXPECT_EQ(reply.expiresIn, 3600);
    const char refused[] = R"({"error":"invalid_grant","error_description":"AADSTS70000: revoked"})";
    // An error object gives OAUTH_REPLY_ERROR with both error fields filled; text that is not JSON
    // gives OAUTH_REPLY_MALFORMED.
    ASSERT_EQ(ParseOAuthTokenReply(refused, sizeof refused - 1, &reply), OAUTH_REPLY_ERROR);
    EXPECT_EQ(reply.error, "invalid_grant");
    EXPECT_EQ(reply.errorDescription, "AADSTS70000: revoked");
    EXPECT_EQ(ParseOAuthTokenReply("<html>", 6, &reply), OAUTH_REPLY_MALFORMED);

    const char google[] = R"({"device_code":"DC","user_code":"ABCD-EFGH",)"
                          R"("verification_url":"https://www.google.com/device","expires_in":1800,"interval":5})";
    // The key "verification_url" fills verificationUri.
    ASSERT_EQ(ParseOAuthDeviceReply(google, sizeof google - 1, &reply), OAUTH_REPLY_OK);
    EXPECT_EQ(reply.verificationUri, "https://www.google.com/device");
    EXPECT_EQ(reply.interval, 5);
    EXPECT_EQ(reply.expiresIn, 1800);
    // A device reply without the remaining members is an error, not malformed.
    const char partial[] = R"({"device_code":"DC","verification_uri":"https://x"})";
    EXPECT_EQ(ParseOAuthDeviceReply(partial, sizeof partial - 1, &reply), OAUTH_REPLY_ERROR);

    // The empty secret is skipped. Each hit becomes eight asterisks whatever its length, and CR
    // and LF each become a blank.
    EXPECT_EQ(MaskSecrets("bad secret s3cr3t in s3cr3ts\r\n", {"", "s3cr3t"}),
              "bad secret ******** in ********s  ");
}

TEST(OAuthSasl, AccountNamesMutexNamesAndFreshness)
{
    EXPECT_TRUE(IsOAuthAccountName("scanner@contoso.onmicrosoft.com"));
    // Up to 255 characters are accepted. Null, empty, backslash and tab names are refused.
    EXPECT_TRUE(IsOAuthAccountName(std::string(255, 'a').c_str()));
    EXPECT_FALSE(IsOAuthAccountName(std::string(256, 'a').c_str()));
    EXPECT_FALSE(IsOAuthAccountName(""));
    EXPECT_FALSE(IsOAuthAccountName(nullptr));
    EXPECT_FALSE(IsOAuthAccountName("DOMAIN\\user"));
    EXPECT_FALSE(IsOAuthAccountName("a\tb"));

    // The name folds case, holds no backslash, and is a fixed prefix followed by 16 characters.
    std::string name = OAuthRefreshMutexName("Scanner@Example.com");
    EXPECT_EQ(name, OAuthRefreshMutexName("scanner@example.com")) << "registry key names ignore case";
    EXPECT_NE(name, OAuthRefreshMutexName("other@example.com"));
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_EQ(name.size(), std::strlen("DravelstoneOAuthRefresh_") + 16);

    // The first argument is the expiry time and the second the current time. A token is fresh only
    // with more than 300 seconds left, and an expiry of 0 never counts as fresh.
    EXPECT_TRUE(OAuthTokenFresh(1000 + 301, 1000));
    EXPECT_FALSE(OAuthTokenFresh(1000 + 300, 1000)) << "five minutes or less left: refresh";
    EXPECT_FALSE(OAuthTokenFresh(0, 1000));
}
