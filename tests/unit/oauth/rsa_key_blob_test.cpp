// The private key blob's CRT values and private exponent worked out again
// from the primes: a sound blob comes back unchanged, a blob whose values
// after the primes are wrong (as Wine's .pfx import leaves some) comes back
// sound, and a blob that is no key is left alone.
#include <gtest/gtest.h>

#include <string>

#include "common/oauth/rsa_key_blob.h"

namespace {

// A 1024-bit key whose first CRT exponent is a byte short of its slot (the
// kind of key Wine's import spoils), with d = e^-1 modulo lcm(p-1, q-1).
const char SOUND_BLOB_HEX[] =
    "0702000000a4000052534132000400000100010075bc63fb0b52697dcb0fdc7d43631e5863044b0ae0dc805ab2afc23e"
    "e1d910d27db245914e7c32cf562efb5d8d8fce5bb1d4e86b99307fd0be154e8e6d6e2fe2643ed4f7c1207e047d06bfa9"
    "d5902576b1dfe4a552f355773405327a436cd8677cfb610bf222d1ffa2dc4d8ba3707742ec5bda6eec51ad2e76ddcf33"
    "229c96c15fdabdc1710797d512b4c29eb90bdd9fe2fc89e9a913d1a3fdbe8582dfd94faf4f2c835500f44fb32e7fc212"
    "482adba592061158a052420aa2ee5854e8430de8ab8117b814265181b73e86b2d0f44b6a4ccd101ca2599cd46bf66348"
    "e8bd23c4165687dd522a815cd2fb90b2e7a6c2383e21ec42e8a1d28102d36b43be2691d573cd887990ea84119725417f"
    "3b6b26e08549de765a22f87da32940d395af83b87c6ae20550e6d8ddb22606ea7c06c9cdb61254df3fddde2fb591bf2e"
    "4adf8800f3b7f05d2163dc051c6bdd44eb4ee40ddffc91724afce94d6c998f07af89db16e9dc9efd4c002bfcd4e0072d"
    "25ee02704cb04ac7417d93661cba05fe24572e1b0c602e263f8b74f59ca4e3af0fcf6376c749d37a81574b0c6efb11ed"
    "1b9e21f185c152de63d311ae18dcd6025ea74b4fa5e74207ee510e1af9fe310137a5f45b77a420729a85229869b99d98"
    "00b0c01815a4accf2f75e0d683137c65ebc876de92502aaf7551ebd2a6c48ed11b922adb9288b2543fc7c50f72c23992"
    "4e9a3a9cd6176b0d08b5131edfc5a49c936b46071343b3891d4e1a7ae6430a741c09d7816fa05b16b31b402d94f7b9d2"
    "6f03df2b15b123b954cb8bcb78e6b1605bd29636"
;
const char D_MODULO_PHI_HEX[] =
    "add4e732dd17632bea47e72e5d61bb3f2fc104d2f92cea47a890681ff869c58d9ee8475e73009cb2519ee29d4af1c219"
    "035f28bd47e5fa317f6c7e0d321c832e0837550969c552a01d498471fe3359c2ebb2a5dcc647c5b5804623313e3fc3b5"
    "2d9e0c1c2cad28ade5e56098c1bb1a4d0bdf90f04a74e2e233d5997a6c206297"
;

const size_t MODULUS_AT = 20, P_AT = MODULUS_AT + 128, Q_AT = P_AT + 64, DP_AT = Q_AT + 64, D_AT = DP_AT + 3 * 64;

std::string FromHex(const char* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

TEST(RsaKeyBlob, SoundBlobComesBackByteForByte)
{
    std::string blob = FromHex(SOUND_BLOB_HEX);
    ASSERT_EQ(blob.size(), 596u);
    EXPECT_EQ(RepairRsaPrivateKeyBlob(&blob), RSA_KEY_BLOB_OK);
    EXPECT_EQ(blob, FromHex(SOUND_BLOB_HEX));
}

TEST(RsaKeyBlob, WrongValuesAfterThePrimesAreWorkedOutAgain)
{
    const std::string sound = FromHex(SOUND_BLOB_HEX);
    // From the first CRT exponent on (what Wine spoils), from the
    // coefficient on, and the private exponent alone.
    for (size_t from : {DP_AT, DP_AT + 2 * 64, D_AT}) {
        std::string blob = sound;
        for (size_t i = from; i < blob.size(); ++i) blob[i] = char(0x5A ^ (i * 7));
        ASSERT_EQ(RepairRsaPrivateKeyBlob(&blob), RSA_KEY_BLOB_OK) << from;
        EXPECT_EQ(blob.substr(0, D_AT), sound.substr(0, D_AT)) << from;
        // A spoilt d is replaced by e^-1 modulo (p-1)(q-1).
        EXPECT_EQ(blob.substr(D_AT), FromHex(D_MODULO_PHI_HEX)) << from;
    }
}

TEST(RsaKeyBlob, ABlobThatIsNoKeyIsLeftAlone)
{
    const std::string sound = FromHex(SOUND_BLOB_HEX);
    struct Case {
        const char* what;
        size_t at;          // byte changed (npos: the blob is cut instead)
        unsigned char to;
        int result;
    } cases[] = {
        {"a public key blob", 0, 6, RSA_KEY_BLOB_MALFORMED},
        {"not RSA2", 11, '1', RSA_KEY_BLOB_MALFORMED},
        {"a bit length the size does not fit", 13, 0x08, RSA_KEY_BLOB_MALFORMED},
        {"a bit length no multiple of 16", 12, 0x08, RSA_KEY_BLOB_MALFORMED},
        {"an even exponent", 16, 0x00, RSA_KEY_BLOB_UNUSABLE},
        {"p does not make n", P_AT + 10, 0xFF, RSA_KEY_BLOB_MISMATCH},
        {"q does not make n", Q_AT + 63, 0x01, RSA_KEY_BLOB_MISMATCH},
        {"cut short", std::string::npos, 0, RSA_KEY_BLOB_MALFORMED},
    };
    for (const Case& c : cases) {
        std::string blob = sound;
        if (c.at == std::string::npos) blob.resize(blob.size() - 1);
        else blob[c.at] = char(c.to);
        const std::string before = blob;
        EXPECT_EQ(RepairRsaPrivateKeyBlob(&blob), c.result) << c.what;
        EXPECT_EQ(blob, before) << c.what;
    }
    std::string empty;
    EXPECT_EQ(RepairRsaPrivateKeyBlob(&empty), RSA_KEY_BLOB_MALFORMED);
}

TEST(RsaKeyBlob, AnExponentThatSharesAFactorWithPLessOneIsRefused)
{
    // 5 divides p-1 or q-1 of this key: no d exists. 3 does not.
    for (unsigned char e : {5, 3}) {
        std::string blob = FromHex(SOUND_BLOB_HEX);
        blob.replace(16, 4, std::string{char(e), 0, 0, 0});
        const std::string before = blob;
        EXPECT_EQ(RepairRsaPrivateKeyBlob(&blob), e == 5 ? RSA_KEY_BLOB_UNUSABLE : RSA_KEY_BLOB_OK) << int(e);
        if (e == 5) EXPECT_EQ(blob, before);
        else EXPECT_EQ(blob.substr(0, DP_AT), before.substr(0, DP_AT));
    }
}

}  // namespace
