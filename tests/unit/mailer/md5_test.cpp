/*
 * Checks the MD5 routines against the RFC 1321 test vectors, against the same input fed in pieces
 * of different sizes, and for a cleared context after finishing. Every digest except the last
 * test's goes through DigestInPieces, which calls Md5Init, then one Md5Update per piece, then
 * Md5Final, in that order on one context. It then turns the 16 digest bytes into lowercase hex
 * with Hex so they can be compared with the expected strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "smtp/md5.h"

namespace {

std::string Hex(const unsigned char* bytes, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        // Each byte gives two characters, high nibble first, so 0xd4 becomes "d4".
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

std::string DigestInPieces(const std::string& input, size_t pieceSize)
{
    Md5Context context;
    Md5Init(&context);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
    // An empty input makes no Md5Update call at all, so the empty case checks Md5Final straight
    // after Md5Init.
    for (size_t done = 0; done < input.size(); done += pieceSize) {
        size_t n = std::min(pieceSize, input.size() - done);
        Md5Update(&context, bytes + done, uint32_t(n));
    }
    unsigned char digest[16];
    Md5Final(digest, &context);
    return Hex(digest, 16);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite)
{
    struct { const char* input; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // A piece size of 1000 is longer than every input here, so each case is hashed in a single
    // Md5Update call.
    for (const auto& c : cases) EXPECT_EQ(c.digest, DigestInPieces(c.input, 1000)) << '"' << c.input << '"';
}

TEST(Md5, SplitFeedingGivesTheSameDigest)
{
    // Lengths around the 56- and 64-byte padding borders and several blocks.
    std::string data;
    // The 57-character cycle keeps the data from lining up with the 64-byte blocks.
    for (int i = 0; i < 1000; ++i) data += char('A' + (i * 7) % 57);
    // A 55-byte message pads within one block (55 + 1 + 8 = 64), while 56 bytes push the length
    // field into a second block.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string input = data.substr(0, length);
        // A piece one byte longer than the input hashes it in one call, which gives the reference
        // digest.
        std::string whole = DigestInPieces(input, input.size() + 1);
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u})
            EXPECT_EQ(whole, DigestInPieces(input, piece)) << "length " << length << " piece " << piece;
    }
    // A million 'a' (a known digest) fed in odd pieces.
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", DigestInPieces(std::string(1000000, 'a'), 4099));
}

TEST(Md5, FinalZeroesTheContext)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, reinterpret_cast<const unsigned char*>("secret key material"), 19);
    unsigned char digest[16];
    Md5Final(digest, &context);
    Md5Context zero;
    std::memset(&zero, 0, sizeof(zero));
    // Every byte of the context, padding included, must be zero after Md5Final, so no state
    // derived from the hashed text is left behind.
    EXPECT_EQ(0, std::memcmp(&context, &zero, sizeof(context)));
}
