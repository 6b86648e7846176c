/*
 * Checks the SMTP authentication helpers without a network. It covers the HMAC-MD5 digest in raw
 * and hex form against known vectors and the base64 responses for CRAM-MD5, PLAIN and LOGIN. It
 * also covers their refusal of credentials that would not fit the response buffer, and the choice
 * of a mechanism from the server's list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "smtp/auth.h"

namespace {

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The 33-byte output is filled with 'x' and read with strnlen, so a missing terminator shows up as
// extra characters and nothing is read past the array.
std::string HmacHex(const std::string& text, const std::string& key)
{
    char output[33];
    std::memset(output, 'x', sizeof(output));
    HmacMd5Hex(Bytes(text.data()), int32_t(text.size()), Bytes(key.data()), int32_t(key.size()), output);
    return std::string(output, strnlen(output, sizeof(output)));
}

}  // namespace

TEST(HmacMd5, PublishedTestCases)
{
    struct { std::string key, text, digest; } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        // Keys longer than the 64-byte block are hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.digest, HmacHex(c.text, c.key)) << c.text;

    // The raw digest matches the first case's hex, with 0x92 first and 0x9d last.
    unsigned char digest[16];
    HmacMd5(Bytes("Hi There"), 8, Bytes(std::string(16, '\x0b').c_str()), 16, digest);
    EXPECT_EQ(0x92, digest[0]);
    EXPECT_EQ(0x9d, digest[15]);
}

TEST(AuthResponses, CramMd5MatchesRfc2195Example)
{
    // The 334 reply text as the reader keeps it: base64 challenge and CR LF.
    const char* challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n";
    char response[AUTH_RESPONSE_SIZE];
    // The return value is the length of the response.
    int n = BuildCramMd5Response(challenge, "tim", "tanstaaftanstaaf", response, sizeof(response));
    EXPECT_STREQ("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw", response);
    EXPECT_EQ(int(std::strlen(response)), n);
}

TEST(AuthResponses, PlainAndLogin)
{
    char response[AUTH_RESPONSE_SIZE];
    // PLAIN encodes NUL, user, NUL, password: 1 + 3 + 1 + 16 = 21 bytes give 28 base64 characters.
    EXPECT_EQ(28, BuildPlainResponse("tim", "tanstaaftanstaaf", response, sizeof(response)));
    EXPECT_STREQ("AHRpbQB0YW5zdGFhZnRhbnN0YWFm", response);
    // An empty password keeps both NUL separators: 00 'u' 00.
    EXPECT_EQ(4, BuildPlainResponse("u", "", response, sizeof(response)));
    EXPECT_STREQ("AHUA", response);
    // LOGIN encodes just the one value: 3 bytes give 4 characters, and an empty value gives an
    // empty string and 0.
    EXPECT_EQ(4, BuildLoginResponse("tim", response, sizeof(response)));
    EXPECT_STREQ("dGlt", response);
    EXPECT_EQ(0, BuildLoginResponse("", response, sizeof(response)));
    EXPECT_STREQ("", response);
}

TEST(AuthResponses, OverLongCredentialsAreRefusedWithinTheBuffer)
{
    // 381 bytes encode to 508 characters, the most that fits 511.
    struct Case { std::string user, password; bool fits; };
    // Base64 needs 4 characters per 3 bytes: 200 + 179 + 2 = 381 bytes give 508 characters, while
    // 382 bytes would need 512.
    Case plainCases[] = {
        {std::string(200, 'u'), std::string(179, 'p'), true},      // 379 + 2 NULs
        {std::string(200, 'u'), std::string(180, 'p'), false},
        {std::string(600, 'u'), "", false},
    };
    for (const auto& c : plainCases) {
        char buffer[AUTH_RESPONSE_SIZE + 16];
        std::memset(buffer, '#', sizeof(buffer));
        int n = BuildPlainResponse(c.user.c_str(), c.password.c_str(), buffer, AUTH_RESPONSE_SIZE);
        if (c.fits) {
            EXPECT_EQ(508, n);
        } else {
            // A refused response leaves an empty string, and the loop below checks that nothing is
            // written past AUTH_RESPONSE_SIZE.
            EXPECT_EQ(-1, n);
            EXPECT_STREQ("", buffer);
        }
        for (size_t i = AUTH_RESPONSE_SIZE; i < sizeof(buffer); ++i) ASSERT_EQ('#', buffer[i]);
    }

    char buffer[AUTH_RESPONSE_SIZE];
    EXPECT_EQ(508, BuildLoginResponse(std::string(381, 'x').c_str(), buffer, sizeof(buffer)));
    EXPECT_EQ(-1, BuildLoginResponse(std::string(382, 'x').c_str(), buffer, sizeof(buffer)));
    // CRAM-MD5 encodes the user, a space and the 32-character hex digest, so 348 + 1 + 32 = 381
    // bytes fit and 349 + 1 + 32 do not.
    EXPECT_EQ(-1, BuildCramMd5Response("PDE+\r\n", std::string(349, 'u').c_str(), "p", buffer, sizeof(buffer)));
    EXPECT_EQ(508, BuildCramMd5Response("PDE+\r\n", std::string(348, 'u').c_str(), "p", buffer, sizeof(buffer)));
    // A smaller caller buffer is respected too.
    char small[8];
    std::memset(small, '#', sizeof(small));
    // A size of 5 allows 4 characters and the NUL, so byte 5 stays untouched.
    EXPECT_EQ(-1, BuildLoginResponse("longer than eight", small, 5));
    EXPECT_EQ('#', small[5]);
}

TEST(AuthResponses, MechanismChoiceSkipsDigestMd5)
{
    // The mechanism chosen is the first one in the server's order that is not DIGEST-MD5; if none
    // is usable, or the count is zero, the result is 0.
    int loginFirst[] = {AUTH_DIGEST_MD5, AUTH_LOGIN, AUTH_CRAM_MD5};
    EXPECT_EQ(AUTH_LOGIN, ChooseAuthMechanism(loginFirst, 3));
    int plainFirst[] = {AUTH_PLAIN, AUTH_CRAM_MD5};
    EXPECT_EQ(AUTH_PLAIN, ChooseAuthMechanism(plainFirst, 2));
    int digestOnly[] = {AUTH_DIGEST_MD5};
    EXPECT_EQ(0, ChooseAuthMechanism(digestOnly, 1));
    EXPECT_EQ(0, ChooseAuthMechanism(digestOnly, 0));
}
