// A .pfx whose key Wine's import spoils (its first CRT exponent is a byte
// short of its slot) still signs: the assertion's signature checks out
// against the certificate's public key.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/oauth/app_credentials_win32.h"

// The build targets XP, whose headers leave SHA-256 out.
#ifndef CALG_SHA_256
#define CALG_SHA_256 0x0000800C
#endif

namespace {

// Made with openssl req -newkey rsa:2048 and openssl pkcs12 -export
// (PBE-SHA1-3DES), password "pw".
const char SPOILT_KEY_PFX_HEX[] =
    "30820939020103308208ff06092a864886f70d010701a08208f0048208ec308208e8308203a706092a864886f70d010706a08203983082"
    "03940201003082038d06092a864886f70d010701301c060a2a864886f70d010c0103300e04087b8f5c738e7e74770202080080820360fb"
    "5b96be1f0ff347421ed177f695c5145e87e04e40b709d1225a75304a51426d3adf21ce16d0a3f01a535e0ee76af81cd3fe6e648d1a01cd"
    "e603a47ceee452c6327784b31f236b2fe36be9ed72abb7f38dd862ee3e2987fe2f1808cc1cdebda30ba28fd5212feb1bde7a3cce613617"
    "0bd3ffe5b1d2ae97023fe0ad0f14b7593b032091cfe212d4c2e74acc3a707bd10b69c1f9f6b8c8d4374f7f3db29014e789ce3119caebcb"
    "9c98d370b7edecef38c0af1dbd44566702bacdf3c7332b4f487584e78a024fa6da5a7eb53673813e5914f3a89100cb55bbfda20b78f185"
    "d413ab85a385bbffebd0a7dbcb6ca3c5ab6e679454f197125e613562879e2d0a1fa55d61829e45737197b9d7604039e4ffd53b71e63a58"
    "fade0fd9381c932083c48d39440fb6bae1a036af60cc2d7fba550aefaaa066514c81a310ff0c6d73f5c68ce95d6b9b6a6e5b768251df5e"
    "8e8966417695ccac00b45750498ec566f7a06881b7dc671bf0131224235c4f3e20e93c6fcb24cd63319ec6530da1acf4c53bf2da7c5b6e"
    "4e8060a795da8782b0a3a0323c9991fa231d04f446005cca11e4a741e65ae2c73a9f07e95ee4d24ff235d3d15ef826fac59c1d81199328"
    "16de4ddb944742c0a3b5ee051c1368747a656459f0f7c7bab052815251f9502d6a040eb49ef06f22b1108e022aceda6987d4b13af128b2"
    "60540e4a7e69608e0cb06691c21892d493181375757255e57a2031b65876e6ebf6f612784737e075552f7bd528bc423896a3e10799c3e0"
    "47507815797e79825a9247a1e506aad837ebddf2183994268d5182779e2e077c30d6a6cf188ec58c1145cea961b35e33cc339203383c58"
    "77dbc59403cc300262c2cd4990001f6cd8ebed7eb7a56507b6cf07b347d98b0dfeae9b2b35abd27e179cc746573f1897f59a46541d212c"
    "c9bb1d7005f7749d4078e96ca5b33e8221176144ced13255d7cc4437b85ee62846f3e36004e1cc8ac032d290bfc1112dec3197d5756726"
    "cc631d0adce3b402c213a23def0fa5f9ba356531ca9b94fb45d84a457601950f0e91319b206b105c83c17e7382a5819e6e9317bc717062"
    "946dd1898f211a4dd0e34b67b1c80773ee534774be8974aab7eed51aca7564cfedb335d2761d74f3a8fe3ae9a65bbfca9fb78d9f42710d"
    "abbac1e55cc2bc83f8305c3ed4b5896356aaf2d976eefa84195219eb3a19d3ab0e06d60704d03082053906092a864886f70d010701a082"
    "052a04820526308205223082051e060b2a864886f70d010c0a0102a08204e6308204e2301c060a2a864886f70d010c0103300e0408e790"
    "f124fe16ccb402020800048204c01d8436667258f2f274a3c118082dd4ec9e0f4408572fd926e5e9a47475cf085ec97559dc04c2381187"
    "a0c3232cc69c782be5ed3150ea306e13211f3f0e908cbcb2501ea972432717e2b9a0d1986c89ca055e47b8f5b453d25d7e39e8d2c97617"
    "e489bba23eaf96ddfee62b66a34090d6b66cee5b521d6a57e2ed446c7c2813e29817b5e425053a91bb0c129ab100a064a2f931bc6a2279"
    "42faf943ab44ec5c6d3dc350111365d33130dd5b2d80e56bca27f0655b89c7ec8ed5656e402c441d9a1349e0840f7487e3dd9c975aed0c"
    "9e48664e33808d4c265d700372bb0e0af94e18009ff56c7cf8de07c6b7d8d1ba6a79452610e0548ddc413da3dd3960e4e37038b945033a"
    "c72b40570bf60f342db25dd71140612e0803bec87fa5aa110ffef86316e4f3f5b179f36609d48f80f9c51ead43959cd92d60000a35192f"
    "d7cfda3e868f5c98f5ad465f5257015aee73afd26ae2aefa73dfc3649f5fb75987d1ccc994234b3e72e159a04776c4aca06e2dbcd4ffcc"
    "1d4ce1ecd541fd840f39393bb0b3e3b56556ac54642f8e1b3723c3bee05ae85bcb22764893217985f95d8462ca0e9aac5b61e1c099c4df"
    "7cef8272bff8f3c32d014a473b781a8b7268e6c0498bae72ca36cee0a7d2757f62587d1e456805dbc88f7daff2656d4b5d9cbf09650d4a"
    "e1e67195525633834369ad78327e7a2472cd9a22ea43f1e8c66a4740cf01e48ebf8d490e0fc9419d7ecc5d4c47f7dd503eb5dc7ef02337"
    "a6dcb64866578b77b0940325d06e47c5975d7d3d88a7f2e8d7820f455cb42e757b7953c03741105e65fcdf6af03ad814d45ac8532d3312"
    "6a7ee76f7d668537442ade4089a096ba1c565878b7f1d079d725627332d34b3b94857b185dbbde148da0ba6041a79d035b0bfacf1f0b6f"
    "a83ec2fa26b190218d6cf67cfec3b5a663f81bc195b9b79ea3e787406156857cf6306640c21084fa12d5eab7fb6403d5997258d723538f"
    "34ef7bb366e70b710207577d708d18189a59934f16c24ffcd0e2bfccc6fb570678d418f5bfa7da9c1efed0656c1b991036ae70ad869e9e"
    "2aa35a36b1e183add6ba464b9a48e5ec05aa41e9537c87b3e92d02ff34f1c65449a41c07c900c3d97ada5802f09d243f03cf60aa9c0bc3"
    "c80854fd456302e84a913156b1fb213e79c059b3efdda14fff7f63d5a6e783fe9bfdb0442b8a7ffb860122f4c2ebf0442998fcf3227761"
    "b35526f0c0f9f130a74f146ea6ffcaecef087f35398d83a3e5cad1ecb3a5b329ee7e1c71ece451e51c93925660311332bf85b17898c5d8"
    "ac9bff661e69b863fb545beb64e463df408ec3b5e75dbf71cd2ae719ce48f3a9edbc2050921be343a6761791fe1f0eaa02a76e26be28d5"
    "4ef94821a265fee98cb6e8de9f46eaef2b1d70feced28882ff12cbc77334ef432ea05778c6bfcdcc5a2e5c5c9eaa167a3c65212a903d66"
    "35759561021d83b818d90cc370be32713cac551b1c0eac976f09ccccc11f0a8f9408a610a82c057e0dcf26a789f56fb299ff7e7c75748c"
    "4e3f41edc1cd425147edb73c11123908acb2aa02fba66f687a74c5b8dc95dea9542b12909c6bb5ed243636c5d8623429147e0728144d5c"
    "11a8569c7c2efa83914cee5fcfed9f392c6c1853633a71e5a524232a030592a1fbbba67cfb81e853c661b80682c0634dbfa9ebc948c7d1"
    "e9c8dd0f754ffb8c07593527608ee33a4a33c9073125302306092a864886f70d01091531160414690d6921d6c94e312ce978834bbddab2"
    "55e31ec630313021300906052b0e03021a050004147df0d531c86085fbc7838086b7735e9ecd006dc60408b4c2e4bf8253725602020800"
;

std::string FromHex(const char* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return bytes;
}

// RSASSA-PKCS1-v1_5 with SHA-256 of input checked with the certificate's
// public key; signature is big-endian, as a JWT carries it.
bool SignatureChecksOut(const std::string& certificate, const std::string& input, std::string signature)
{
    PCCERT_CONTEXT context = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(certificate.data()), DWORD(certificate.size()));
    if (!context) return false;
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    std::reverse(signature.begin(), signature.end());
    bool good = CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                CryptImportPublicKeyInfo(provider, X509_ASN_ENCODING, &context->pCertInfo->SubjectPublicKeyInfo, &key) &&
                CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
                CryptHashData(hash, reinterpret_cast<const BYTE*>(input.data()), DWORD(input.size()), 0) &&
                CryptVerifySignatureW(hash, reinterpret_cast<const BYTE*>(signature.data()), DWORD(signature.size()), key,
                                      nullptr, 0);
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    if (provider) CryptReleaseContext(provider, 0);
    CertFreeCertificateContext(context);
    return good;
}

TEST(AppCredentials, AKeyWineSpoilsOnImportStillSigns)
{
    std::string certificate, keyBlob, error, signature;
    ASSERT_TRUE(ImportPfx(FromHex(SPOILT_KEY_PFX_HEX), "pw", &certificate, &keyBlob, &error)) << error;
    for (const char* input : {"eyJhbGciOiJSUzI1NiJ9.eyJqdGkiOiIxIn0", "a.b"}) {
        ASSERT_TRUE(SignRs256WithBlob(keyBlob, input, &signature, &error)) << error;
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(SignatureChecksOut(certificate, input, signature)) << input;
        // Not a check that passes anything: another input fails.
        EXPECT_FALSE(SignatureChecksOut(certificate, std::string(input) + "x", signature)) << input;
        // The check oauth app makes before it keeps a key says the same.
        EXPECT_TRUE(CertificateVerifiesRs256(certificate, input, signature)) << input;
        EXPECT_FALSE(CertificateVerifiesRs256(certificate, std::string(input) + "x", signature)) << input;
    }
}

TEST(AppCredentials, AWrongPasswordIsRefused)
{
    std::string certificate, keyBlob, error;
    EXPECT_FALSE(ImportPfx(FromHex(SPOILT_KEY_PFX_HEX), "not-pw", &certificate, &keyBlob, &error));
    EXPECT_NE(error.find("password"), std::string::npos) << error;
    EXPECT_TRUE(keyBlob.empty());
}

}  // namespace
