// App-only sign-in bytes: the assertions' headers and claims, the forms,
// thumbprints, the certificate's expiry arithmetic, service-account key
// files, PEM and the PKCS#8 layer.
#include <gtest/gtest.h>

#include <string>

#include "common/core/base64.h"
#include "common/oauth/app_key.h"
#include "common/oauth/jwt.h"
#include "common/oauth/oauth_json.h"

namespace {

std::string FromBase64Url(std::string text)
{
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4) text += '=';
    std::string out(text.size(), '\0');
    int n = Base64Decode(text.data(), int32_t(text.size()), reinterpret_cast<unsigned char*>(&out[0]),
                         int32_t(out.size()));
    out.resize(size_t(n));
    return out;
}

std::string Member(const std::string& json, const char* key)
{
    std::string value;
    EXPECT_EQ(JsonObjectString(json.data(), json.size(), key, &value), JSON_FOUND) << key << " in " << json;
    return value;
}

long long Integer(const std::string& json, const char* key)
{
    long long value = -1;
    EXPECT_EQ(JsonObjectInteger(json.data(), json.size(), key, &value), JSON_FOUND) << key << " in " << json;
    return value;
}

// DER of a length as DER writes it.
std::string DerLength(size_t length)
{
    if (length < 0x80) return std::string(1, char(length));
    if (length < 0x100) return std::string("\x81") + char(length);
    return std::string("\x82") + char(length >> 8) + char(length & 0xFF);
}

std::string Der(unsigned char tag, const std::string& contents)
{
    return std::string(1, char(tag)) + DerLength(contents.size()) + contents;
}

const std::string RSA_OID = Der(0x06, std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9));
const std::string EC_OID = Der(0x06, std::string("\x2A\x86\x48\xCE\x3D\x02\x01", 7));
// A stand-in RSAPrivateKey: a SEQUENCE of INTEGERs (the layer is all that
// is looked at here; the system's decoder reads the numbers).
const std::string RSA_KEY = Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x02, std::string(200, '\x7F')) +
                                          Der(0x02, std::string("\x01\x00\x01", 3)));

std::string Pkcs8(const std::string& oid, const std::string& key)
{
    return Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x30, oid + std::string("\x05\x00", 2)) + Der(0x04, key));
}

std::string Pem(const char* label, const std::string& der)
{
    std::string base64((der.size() + 2) / 3 * 4, '\0');
    Base64Encode(reinterpret_cast<const unsigned char*>(der.data()), int32_t(der.size()), &base64[0]);
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    for (size_t i = 0; i < base64.size(); i += 64) text += base64.substr(i, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

}  // namespace

TEST(AppAssertion, MicrosoftHeaderAndClaimsCarryWhatTheTokenServiceChecks)
{
    unsigned char sha1[20], sha256[32];
    for (int i = 0; i < 20; ++i) sha1[i] = static_cast<unsigned char>(0xF0 + i);
    for (int i = 0; i < 32; ++i) sha256[i] = static_cast<unsigned char>(i * 7);
    std::string header = MicrosoftAssertionHeader(sha1, sha256);
    EXPECT_EQ(Member(header, "alg"), "RS256");
    EXPECT_EQ(Member(header, "typ"), "JWT");
    EXPECT_EQ(FromBase64Url(Member(header, "x5t")), std::string(reinterpret_cast<char*>(sha1), 20));
    EXPECT_EQ(FromBase64Url(Member(header, "x5t#S256")), std::string(reinterpret_cast<char*>(sha256), 32));
    EXPECT_EQ(Member(header, "x5t").find_first_of("+/="), std::string::npos) << "base64url without padding";

    const std::string url = "https://login.example/t\"x/oauth2/v2.0/token";
    std::string claims = MicrosoftAssertionClaims(url, "client-1", "jti-1", 1700000000, 3600);
    EXPECT_EQ(Member(claims, "aud"), url) << "quotes in the address are escaped, not ending the string";
    EXPECT_EQ(Member(claims, "iss"), "client-1");
    EXPECT_EQ(Member(claims, "sub"), "client-1");
    EXPECT_EQ(Member(claims, "jti"), "jti-1");
    EXPECT_EQ(Integer(claims, "nbf"), 1700000000);
    EXPECT_EQ(Integer(claims, "iat"), 1700000000);
    EXPECT_EQ(Integer(claims, "exp"), 1700000000 + 600) << "an hour asked for is cut to ten minutes";
    EXPECT_EQ(Integer(MicrosoftAssertionClaims(url, "c", "j", 1700000000, 300), "exp"), 1700000300);

    std::string input = JwtSigningInput(header, claims);
    size_t dot = input.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(FromBase64Url(input.substr(0, dot)), header);
    EXPECT_EQ(FromBase64Url(input.substr(dot + 1)), claims);
    std::string signature("\x00\xFF\xFE", 3);
    EXPECT_EQ(JwtAssertion(input, signature), input + ".AP_-");
}

TEST(AppAssertion, GoogleHeaderAndClaims)
{
    std::string header = GoogleAssertionHeader("key-1");
    EXPECT_EQ(Member(header, "alg"), "RS256");
    EXPECT_EQ(Member(header, "kid"), "key-1");
    std::string claims = GoogleAssertionClaims("scan@project.iam.gserviceaccount.com", "scanner@example.org",
                                               APP_SCOPE_GOOGLE_MAIL, APP_GOOGLE_TOKEN_URL, 1700000000, 7200);
    EXPECT_EQ(Member(claims, "iss"), "scan@project.iam.gserviceaccount.com");
    EXPECT_EQ(Member(claims, "sub"), "scanner@example.org");
    EXPECT_EQ(Member(claims, "scope"), "https://mail.google.com/");
    EXPECT_EQ(Member(claims, "aud"), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(Integer(claims, "iat"), 1700000000);
    EXPECT_EQ(Integer(claims, "exp"), 1700000000 + 3600) << "cut to an hour";
    // Control bytes cannot break the JSON.
    std::string odd = GoogleAssertionClaims(std::string("a\x01\n\\b", 5), "m", "s", "u", 1, 1);
    EXPECT_EQ(Member(odd, "iss"), std::string("a\x01\n\\b", 5));
}

TEST(AppAssertion, FormsCarryTheGrantAndTheAssertion)
{
    EXPECT_EQ(MicrosoftAppTokenForm("id 1", APP_SCOPE_MICROSOFT_SMTP, "a.b.c"),
              "grant_type=client_credentials&client_id=id%201&scope=https%3A%2F%2Foutlook.office365.com%2F.default"
              "&client_assertion_type=urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer"
              "&client_assertion=a.b.c");
    EXPECT_EQ(GoogleAppTokenForm("x.y-_z"),
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=x.y-_z");
}

TEST(AppAssertion, ThumbprintsAsPeopleCopyThem)
{
    const std::string expected = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0123456789abcdef0123456789ABCDEF01234567", true},
        {"01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67", true},
        {"01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67", true},
        {"\xE2\x80\x8E" "0123456789abcdef0123456789abcdef01234567", true},
        {"0123456789abcdef0123456789abcdef0123456", false},     // 39 digits
        {"0123456789abcdef0123456789abcdef012345678", false},   // 41 digits
        {"0123456789abcdef0123456789abcdef0123456g", false},
        {"", false},
    };
    for (const Case& c : cases) {
        unsigned char digest[20] = {};
        EXPECT_EQ(ParseThumbprint(c.text, digest), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(HexUpper(digest, 20), expected) << c.text;
        }
    }
}

TEST(AppAssertion, CertificateExpiryCountsWholeDaysAndWarnsFromThirty)
{
    const uint64_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
    struct Case {
        uint64_t notAfter;
        long long days;
        bool warned;
    } cases[] = {
        {now + 31 * 86400ull, 31, false},
        {now + 30 * 86400ull, 30, false},
        {now + 30 * 86400ull - 1, 29, true},
        {now + 20 * 86400ull, 20, true},
        {now, 0, true},
        {now - 1, -1, true},
        {now - 86400, -1, true},
        {now - 86401, -2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CertificateDaysLeft(c.notAfter, now), c.days) << c.notAfter;
        EXPECT_EQ(CertificateExpiryWarningDue(c.notAfter, now), c.warned) << c.notAfter;
    }
    EXPECT_FALSE(CertificateExpiryWarningDue(0, now)) << "no certificate (a service account) is never warned about";
    EXPECT_EQ(DateText(now), "2023-11-14");
    EXPECT_EQ(DateText(951782400), "2000-02-29");
    EXPECT_EQ(DateText(0), "1970-01-01");
    EXPECT_EQ(DateText(4102444799ull), "2099-12-31");
    std::string text = CertificateExpiryText(now + 20 * 86400ull, now);
    EXPECT_NE(text.find("expires in 20 days (2023-12-04) and must be renewed"), std::string::npos) << text;
    EXPECT_NE(CertificateExpiryText(now - 86400, now).find("expired on 2023-11-13"), std::string::npos);
}

TEST(AppKey, ServiceAccountKeyFile)
{
    const std::string good =
        R"({"type":"service_account","project_id":"p","private_key_id":"abc123",)"
        R"("private_key":"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",)"
        R"("client_email":"scan@p.iam.gserviceaccount.com","token_uri":"https://oauth2.googleapis.com/token"})";
    ServiceAccountKey key;
    std::string missing;
    ASSERT_EQ(ReadServiceAccountKey(good.data(), good.size(), &key, &missing), SERVICE_KEY_OK);
    EXPECT_EQ(key.clientEmail, "scan@p.iam.gserviceaccount.com");
    EXPECT_EQ(key.privateKeyId, "abc123");
    EXPECT_EQ(key.privateKey, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(key.tokenUri, "https://oauth2.googleapis.com/token");

    struct Case {
        std::string text;
        int result;
        const char* missing;
    } cases[] = {
        {R"({"private_key":"k","private_key_id":"i"})", SERVICE_KEY_INCOMPLETE, "client_email"},
        {R"({"client_email":"e","private_key_id":"i"})", SERVICE_KEY_INCOMPLETE, "private_key"},
        {R"({"client_email":"e","private_key":"k","private_key_id":""})", SERVICE_KEY_INCOMPLETE, "private_key_id"},
        {R"({"type":"authorized_user","client_email":"e","private_key":"k","private_key_id":"i"})",
         SERVICE_KEY_WRONG_TYPE, ""},
        {R"({"client_email":"e",)", SERVICE_KEY_MALFORMED, ""},
        {"{\"client_email\":\"e\",\"private_key\":\"k\",\"private_key_id\":\"i\",\"x\":\"" +
             std::string(APP_KEY_FILE_LIMIT, 'x') + "\"}",
         SERVICE_KEY_MALFORMED, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadServiceAccountKey(c.text.data(), c.text.size(), &key, &missing), c.result) << c.text.substr(0, 80);
        if (c.result == SERVICE_KEY_INCOMPLETE) {
            EXPECT_EQ(missing, c.missing);
        }
        EXPECT_TRUE(key.privateKey.empty()) << "nothing of a refused file is kept";
    }
}

TEST(AppKey, Pkcs8LayerComesOffAroundRsaKeysOnly)
{
    std::string pkcs1;
    ASSERT_EQ(Pkcs8ToPkcs1(Pkcs8(RSA_OID, RSA_KEY), &pkcs1), PRIVATE_KEY_OK);
    EXPECT_EQ(pkcs1, RSA_KEY);
    ASSERT_EQ(RsaPrivateKeyFromPem("junk\n" + Pem("PRIVATE KEY", Pkcs8(RSA_OID, RSA_KEY)), &pkcs1), PRIVATE_KEY_OK);
    EXPECT_EQ(pkcs1, RSA_KEY);
    ASSERT_EQ(RsaPrivateKeyFromPem(Pem("RSA PRIVATE KEY", RSA_KEY), &pkcs1), PRIVATE_KEY_OK);
    EXPECT_EQ(pkcs1, RSA_KEY);

    std::string good = Pkcs8(RSA_OID, RSA_KEY);
    std::string lyingLength = good;
    lyingLength[1] = char(0x82);    // claims more than there is
    struct Case {
        std::string der;
        int result;
    } cases[] = {
        {Pkcs8(EC_OID, RSA_KEY), PRIVATE_KEY_NOT_RSA},
        {good.substr(0, good.size() - 1), PRIVATE_KEY_MALFORMED},
        {lyingLength, PRIVATE_KEY_MALFORMED},
        {Pkcs8(RSA_OID, RSA_KEY + "x"), PRIVATE_KEY_MALFORMED},         // bytes after the RSA key
        {Pkcs8(RSA_OID, Der(0x02, "x")), PRIVATE_KEY_MALFORMED},        // no SEQUENCE inside
        {Der(0x30, Der(0x02, "\x05") + Der(0x30, RSA_OID) + Der(0x04, RSA_KEY)), PRIVATE_KEY_MALFORMED},
        {std::string("\x30\x85\xFF\xFF\xFF\xFF\xFF", 7), PRIVATE_KEY_MALFORMED},
        {std::string(), PRIVATE_KEY_MALFORMED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pkcs8ToPkcs1(c.der, &pkcs1), c.result);
        EXPECT_TRUE(pkcs1.empty());
    }
    EXPECT_EQ(RsaPrivateKeyFromPem("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----",
                                   &pkcs1),
              PRIVATE_KEY_ENCRYPTED);
    EXPECT_EQ(RsaPrivateKeyFromPem("no key here", &pkcs1), PRIVATE_KEY_NONE);
    EXPECT_EQ(RsaPrivateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAA*A\n-----END PRIVATE KEY-----", &pkcs1),
              PRIVATE_KEY_MALFORMED);
    EXPECT_EQ(RsaPrivateKeyFromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n", &pkcs1), PRIVATE_KEY_MALFORMED)
        << "no end line";
}

TEST(AppKey, PemDecodeChecksItsBase64)
{
    std::string der;
    EXPECT_TRUE(PemDecode("-----BEGIN CERTIFICATE-----\r\nTWFu\r\nTWE=\r\n-----END CERTIFICATE-----", "CERTIFICATE", &der));
    EXPECT_EQ(der, "ManMa");
    const char* broken[] = {
        "-----BEGIN CERTIFICATE-----\nTWF\n-----END CERTIFICATE-----",         // not a multiple of four
        "-----BEGIN CERTIFICATE-----\nTW==TWFu\n-----END CERTIFICATE-----",    // padding inside
        "-----BEGIN CERTIFICATE-----\n\n-----END CERTIFICATE-----",            // empty
        "-----BEGIN CERTIFICATE-----\nTWFu\n-----END PRIVATE KEY-----",         // another end
    };
    for (const char* text : broken) EXPECT_FALSE(PemDecode(text, "CERTIFICATE", &der)) << text;
}
