// Bearer-token mechanisms, the token service's JSON answers and forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/base64.h"
#include "common/oauth/oauth_json.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/sha256.h"

namespace {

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
    EXPECT_EQ(value, "eyJ0\xC3\xA9\xF0\x9F\x98\x80/x") << "the top-level member, not the nested one";
    EXPECT_EQ(JsonObjectInteger(answer.data(), answer.size(), "expires_in", &number), JSON_FOUND);
    EXPECT_EQ(number, 3599);
    EXPECT_EQ(JsonObjectInteger(answer.data(), answer.size(), "ext_expires_in", &number), JSON_FOUND);
    EXPECT_EQ(number, 3599) << "digits in a string count";
    EXPECT_EQ(JsonObjectString(answer.data(), answer.size(), "flag", &value), JSON_MISSING);
    EXPECT_EQ(JsonObjectString(answer.data(), answer.size(), "refresh_token", &value), JSON_MISSING);

    const char* malformed[] = {
        "", "[]", "{", R"({"a":1,})", R"({"a" 1})", R"({"a":"x)", R"({"a":"\q"})", R"({"a":01})",
        R"({"a":1} x)", R"({"a":"\u12"})", "{\"a\":\"tab\there\"}", R"({"a":-})", R"({"a":1.})",
        R"({"a":[1,]})", R"({"a":tru})",
    };
    for (const char* text : malformed)
        EXPECT_EQ(JsonObjectString(text, std::strlen(text), "a", &value), JSON_MALFORMED) << text;
    // 200 opening brackets go past the nesting limit, so the parser stops and reports malformed
    // rather than recursing that deep.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string nested = "{\"a\":" + deep + "}";
    EXPECT_EQ(JsonObjectString(nested.data(), nested.size(), "a", &value), JSON_MALFORMED)
        << "nesting beyond the limit is refused, not followed";
    // A high surrogate with no low half after it becomes the replacement character, and the parse
    // still succeeds.
    const char lone[] = R"({"a":"\ud800x"})";
    ASSERT_EQ(JsonObjectString(lone, sizeof lone - 1, "a", &value), JSON_FOUND);
    EXPECT_EQ(value, "\xEF\xBF\xBDx");
    // A 30-digit number would overflow `long long`, so the value is clamped to 2^62 instead of
    // wrapping.
    const char big[] = R"({"n":123456789012345678901234567890})";
    ASSERT_EQ(JsonObjectInteger(big, sizeof big - 1, "n", &number), JSON_FOUND);
    EXPECT_EQ(number, 1LL << 62) << "saturated";
}

// Mechanisms are taken from every AUTH line of a multi-line reply, in both the `AUTH ` and `AUTH=`
// forms. Matching is on whole, case-sensitive words, so `xoauth2` and `OAUTHBEARER2` offer
// nothing. A mechanism name on a line that is not an AUTH line is ignored.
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
    for (auto& c : cases) EXPECT_EQ(ParseOAuthMechanisms(c.reply, std::strlen(c.reply)), c.offered) << c.reply;
    // When both mechanisms are offered, OAUTHBEARER is the one chosen, and an offer of 0 chooses
    // nothing.
    EXPECT_EQ(ChooseOAuthMechanism(OAUTH_OFFERS_XOAUTH2 | OAUTH_OFFERS_OAUTHBEARER), OAUTH_OFFERS_OAUTHBEARER);
    EXPECT_EQ(ChooseOAuthMechanism(OAUTH_OFFERS_XOAUTH2), OAUTH_OFFERS_XOAUTH2);
    EXPECT_EQ(ChooseOAuthMechanism(0), 0);
}

TEST(OAuthSasl, BuildsTheInitialResponsesOfBothMechanisms)
{
    std::string response;
    // The OAUTHBEARER response is base64 of a header carrying the user, followed by host, port and
    // bearer token fields, each ended by 0x01.
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "user@example.com", "smtp.example.com", 587, "vF9dft4qmT",
                                   &response));
    // RFC 7628 section 4.1, with the port as configured.
    EXPECT_EQ(Decode(response),
              "n,a=user@example.com,\x01host=smtp.example.com\x01port=587\x01"
              "auth=Bearer vF9dft4qmT\x01\x01");
    // In the user field, `,` is escaped as `=2C` and `=` as `=3D`, so the value cannot end the
    // header early.
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "a,b=c", "h", 25, "t", &response));
    EXPECT_EQ(Decode(response), "n,a=a=2Cb=3Dc,\x01host=h\x01port=25\x01" "auth=Bearer t\x01\x01");
    // XOAUTH2 carries only the user and the token, so the host argument has no effect on it.
    ASSERT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "someuser@example.com", "ignored", 25,
                                   "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", &response));
    // Google's documented example.
    EXPECT_EQ(response,
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRH"
              "RXVZMjl0Q2cBAQ==");

    // Up to the AUTH line limit, and not one byte over it.
    const size_t overhead = std::strlen("user=a\x01" "auth=Bearer \x01\x01");
    // The AUTH command text and CRLF are taken off the line limit to leave the room for base64.
    // Dividing by 4 and multiplying by 3 turns that room into whole raw 3-byte groups, and the
    // fixed framing bytes are then subtracted.
    size_t fits = (OAUTH_AUTH_LINE_LIMIT - std::strlen("AUTH XOAUTH2 \r\n")) / 4 * 3 - overhead;
    EXPECT_TRUE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, std::string(fits, 'x'), &response));
    EXPECT_LE(std::strlen("AUTH XOAUTH2 \r\n") + response.size(), OAUTH_AUTH_LINE_LIMIT);
    // Three more token bytes make one more 4-character base64 group, and the flooring above leaves
    // less than 4 characters spare, so this line is over the limit.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, std::string(fits + 3, 'x'), &response));
    // A failed build leaves the output empty rather than keeping the earlier response.
    EXPECT_TRUE(response.empty());
    // A byte that would end a field early is refused.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a\x01" "b", "", 25, "t", &response));
    // A token containing CRLF, an empty token and a mechanism of 0 are all refused like the 0x01
    // in the user.
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_OAUTHBEARER, "a", "h", 25, "t\r\n", &response));
    EXPECT_FALSE(BuildOAuthResponse(OAUTH_OFFERS_XOAUTH2, "a", "", 25, "", &response));
    EXPECT_FALSE(BuildOAuthResponse(0, "a", "", 25, "t", &response));
    // The answer to an error challenge is empty for XOAUTH2 and base64 of a single 0x01 byte for
    // OAUTHBEARER.
    EXPECT_STREQ(OAuthErrorChallengeAnswer(OAUTH_OFFERS_XOAUTH2), "");
    EXPECT_EQ(Decode(OAuthErrorChallengeAnswer(OAUTH_OFFERS_OAUTHBEARER)), "\x01");
}

TEST(OAuthSasl, FormsAnswersAndMasks)
{
    std::string form;
    // Fields are joined with `&`, with none before the first. Only letters, digits and `~_.-` stay
    // literal; a space becomes `%20`, not `+`, and other bytes, raw 0xE9 included, become
    // uppercase `%XX`.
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
    // A reply carrying `error` gives OAUTH_REPLY_ERROR with both error fields filled, while text
    // that is not JSON gives OAUTH_REPLY_MALFORMED.
    const char refused[] = R"({"error":"invalid_grant","error_description":"AADSTS70000: revoked"})";
    ASSERT_EQ(ParseOAuthTokenReply(refused, sizeof refused - 1, &reply), OAUTH_REPLY_ERROR);
    EXPECT_EQ(reply.error, "invalid_grant");
    EXPECT_EQ(reply.errorDescription, "AADSTS70000: revoked");
    EXPECT_EQ(ParseOAuthTokenReply("<html>", 6, &reply), OAUTH_REPLY_MALFORMED);

    // The key `verification_url` is accepted and stored in `verificationUri`.
    const char google[] = R"({"device_code":"DC","user_code":"ABCD-EFGH",)"
                          R"("verification_url":"https://www.google.com/device","expires_in":1800,"interval":5})";
    ASSERT_EQ(ParseOAuthDeviceReply(google, sizeof google - 1, &reply), OAUTH_REPLY_OK);
    EXPECT_EQ(reply.verificationUri, "https://www.google.com/device");
    EXPECT_EQ(reply.interval, 5);
    EXPECT_EQ(reply.expiresIn, 1800);
    // A device reply without fields such as `user_code`, `expires_in` and `interval` is an error,
    // not a success.
    const char partial[] = R"({"device_code":"DC","verification_uri":"https://x"})";
    EXPECT_EQ(ParseOAuthDeviceReply(partial, sizeof partial - 1, &reply), OAUTH_REPLY_ERROR);

    // The empty secret is skipped. Each match becomes eight asterisks whatever its length, so the
    // 6-character secret leaves the trailing `s` of `s3cr3ts`, and CR and LF each become a space.
    EXPECT_EQ(MaskSecrets("bad secret s3cr3t in s3cr3ts\r\n", {"", "s3cr3t"}),
              "bad secret ******** in ********s  ");
}

TEST(OAuthSasl, ErrorSummaryKeepsTheCodeAndCutsTheDescription)
{
    std::string aadsts = "AADSTS700082: The refresh token has expired due to inactivity. The token was issued on "
                         "2026-01-01 and was inactive for 90.00:00:00. Trace ID: 0000";
    // The description is cut to 120 characters, and the `code: ` prefix is not counted in that
    // limit.
    std::string summary = OAuthErrorSummary("invalid_grant", aadsts, {});
    EXPECT_EQ(summary, "invalid_grant: " + aadsts.substr(0, 120));
    // With an empty description, the summary is the bare code with no colon.
    EXPECT_EQ(OAuthErrorSummary("invalid_client", "", {}), "invalid_client");
    // Lines cannot be forged into the log; a secret the service echoed is masked, not cut in half.
    EXPECT_EQ(OAuthErrorSummary("invalid_grant", "bad\r\nSTATUS: ok", {}), "invalid_grant: bad  STATUS: ok");
    // Masking runs before the cut. The 13-character secret becomes 8 asterisks, giving 115 + 8 =
    // 123 characters, and the cut to 120 keeps 5 of them.
    std::string echoed = std::string(115, 'x') + "R-TOKEN-VALUE";
    EXPECT_EQ(OAuthErrorSummary("e", echoed, {"R-TOKEN-VALUE"}), "e: " + std::string(115, 'x') + "*****");
    // 120 characters, not bytes: a two-byte UTF-8 character is never split.
    std::string wide;
    // 130 two-byte characters are 260 bytes; keeping 120 characters keeps 240 bytes.
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(OAuthErrorSummary("e", wide, {}), "e: " + wide.substr(0, 240));
    EXPECT_EQ(OAuthErrorSummary(std::string(500, 'c'), "", {}), std::string(OAUTH_ERROR_CODE_LIMIT, 'c'));
    // Bytes that belong to no character still count: the cut is bounded whatever comes.
    EXPECT_EQ(OAuthErrorSummary("e", std::string(500, '\x80'), {}), "e: " + std::string(120, '\x80'));
    EXPECT_EQ(OAuthErrorSummary("e", std::string(500, '\xC3'), {}), "e: " + std::string(120, '\xC3'));
}

TEST(OAuthSasl, AccountNamesMutexNamesAndFreshness)
{
    EXPECT_TRUE(IsOAuthAccountName("scanner@contoso.onmicrosoft.com"));
    // 255 characters is the longest accepted account name. Null, empty input, a backslash and a
    // tab are all rejected.
    EXPECT_TRUE(IsOAuthAccountName(std::string(255, 'a').c_str()));
    EXPECT_FALSE(IsOAuthAccountName(std::string(256, 'a').c_str()));
    EXPECT_FALSE(IsOAuthAccountName(""));
    EXPECT_FALSE(IsOAuthAccountName(nullptr));
    EXPECT_FALSE(IsOAuthAccountName("DOMAIN\\user"));
    EXPECT_FALSE(IsOAuthAccountName("a\tb"));

    // The name is a fixed prefix and 16 further characters, contains no backslash, and is the same
    // for accounts that differ only in case.
    std::string name = OAuthRefreshMutexName("Scanner@Example.com");
    EXPECT_EQ(name, OAuthRefreshMutexName("scanner@example.com")) << "registry key names ignore case";
    EXPECT_NE(name, OAuthRefreshMutexName("other@example.com"));
    EXPECT_EQ(name.find('\\'), std::string::npos);
    EXPECT_EQ(name.size(), std::strlen("DravelstoneOAuthRefresh_") + 16);

    // A token is fresh while expiry minus now is at least 120 seconds: 1120 − 1000 = 120 passes,
    // and 1119 − 1000 = 119 fails. An expiry of 0 is never fresh.
    EXPECT_TRUE(OAuthTokenFresh(1000 + 120, 1000)) << "two minutes left: still used";
    EXPECT_FALSE(OAuthTokenFresh(1000 + 119, 1000)) << "less than two minutes left: refresh";
    EXPECT_FALSE(OAuthTokenFresh(0, 1000));
}

TEST(OAuthSasl, ProviderPresets)
{
    OAuthProvider preset;
    ASSERT_TRUE(OAuthProviderPreset("microsoft", "", &preset));
    EXPECT_EQ(preset.deviceUrl, "https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode");
    EXPECT_EQ(preset.tokenUrl, "https://login.microsoftonline.com/organizations/oauth2/v2.0/token");
    EXPECT_EQ(preset.scope, "https://outlook.office.com/SMTP.Send offline_access");
    // A tenant replaces the default path segment in the token address, and a tenant containing `/`
    // is refused.
    ASSERT_TRUE(OAuthProviderPreset("microsoft", "contoso.onmicrosoft.com", &preset));
    EXPECT_EQ(preset.tokenUrl, "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_FALSE(OAuthProviderPreset("microsoft", "a/../b", &preset)) << "a tenant is one path segment";
    ASSERT_TRUE(OAuthProviderPreset("google", "", &preset));
    EXPECT_EQ(preset.tokenUrl, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(preset.authorizeUrl, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(preset.scope, "https://mail.google.com/");
    EXPECT_TRUE(preset.deviceUrl.empty()) << "no device grant for Google mail";
    EXPECT_FALSE(OAuthProviderPreset("yahoo", "", &preset));
}

TEST(OAuthPkce, Sha256VectorsAndTheRfc7636Example)
{
    struct {
        std::string text;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The padding's edges: the bit count fits the last block, just not, or a block is whole.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    // The cases include the empty input and a million bytes. They also include lengths 55, 56 and
    // 64: 55 bytes plus the 0x80 marker and the 8-byte bit count fill one 64-byte block, 56 needs
    // a second block, and 64 fills a block so the padding needs a block of its own.
    for (auto& c : cases) {
        unsigned char digest[32];
        Sha256(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), digest);
        char hex[65];
        // Each call writes two hex digits plus a NUL, and the final NUL lands at `hex[64]` to end
        // the string.
        for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, c.hex) << c.text.size();
    }
    // RFC 7636 appendix B.
    EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const unsigned char bytes[] = {0xfb, 0xff, 0xfe};
    // The URL alphabet yields `-` and `_` for these bytes, and one byte gives two characters with
    // no `=` padding.
    EXPECT_EQ(Base64UrlNoPad(bytes, 3), "-__-");
    EXPECT_EQ(Base64UrlNoPad(bytes, 1), "-w");
}

TEST(OAuthPkce, AuthorizationAddressAndRedirect)
{
    // Every value is form-encoded into the query, and the fixed PKCE method, offline access and
    // consent prompt are appended.
    std::string url = BuildAuthorizationUrl("https://accounts.example.com/auth", "id 1", "http://127.0.0.1:5000/",
                                            "https://mail.google.com/", "st", "ch");
    EXPECT_EQ(url, "https://accounts.example.com/auth?response_type=code&client_id=id%201"
                   "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&scope=https%3A%2F%2Fmail.google.com%2F"
                   "&state=st&code_challenge=ch&code_challenge_method=S256&access_type=offline&prompt=consent");
    // An address that already has a query is extended with `&` instead of a second `?`.
    EXPECT_EQ(BuildAuthorizationUrl("https://a/auth?tenant=x", "c", "r", "s", "t", "h").substr(0, 30),
              "https://a/auth?tenant=x&respon");

    RedirectQuery query;
    // In the query, `+` decodes to a space and `%2B` to a plus, and the path is kept without its
    // query.
    const char ok[] = "GET /?state=a%2Bb&code=4%2F0Ab+c&scope=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(ParseRedirectRequest(ok, sizeof ok - 1, &query));
    EXPECT_EQ(query.path, "/");
    EXPECT_EQ(query.code, "4/0Ab c");
    EXPECT_EQ(query.state, "a+b");
    const char denied[] = "GET /cb?error=access_denied&error_description=The%20user%20said%20no&state=s HTTP/1.1\r\n";
    ASSERT_TRUE(ParseRedirectRequest(denied, sizeof denied - 1, &query));
    EXPECT_EQ(query.path, "/cb");
    EXPECT_EQ(query.error, "access_denied");
    EXPECT_EQ(query.errorDescription, "The user said no");
    EXPECT_TRUE(query.code.empty());
    // Refused: a request with no query, a POST, a bare method with no target, and a lone `%`.
    const char bad[][48] = {"GET /favicon.ico HTTP/1.1\r\n", "POST /?code=x HTTP/1.1\r\n", "GET", "%"};
    for (const char* text : bad) EXPECT_FALSE(ParseRedirectRequest(text, std::strlen(text), &query)) << text;
    // A request line with no HTTP version or CRLF is still accepted, and a cut-off escape is kept
    // literally as `%4`.
    const char cut[] = "GET /?code=%4";
    ASSERT_TRUE(ParseRedirectRequest(cut, sizeof cut - 1, &query));
    EXPECT_EQ(query.code, "%4");
}
