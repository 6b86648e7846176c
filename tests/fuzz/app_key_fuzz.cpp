// App-only sign-in bytes: a service account's JSON key file, PEM text and
// DER through the PKCS#8 unwrapper (what comes out must lie inside what
// went in), and thumbprints as people type them.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz_support.h"
#include "common/oauth/app_key.h"
#include "common/oauth/jwt.h"

// Picks one of four checks from the first input byte and feeds the remaining bytes to it; only a
// crash or a failed FUZZ_CHECK counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    int what = provider.ConsumeIntegralInRange<int>(0, 3);
    std::vector<char> bytes = provider.ConsumeRemainingBytes<char>();
    // The bytes go into an exact heap block, so a read past bytes.size() is caught.
    HeapBytes heap(bytes.data(), bytes.size());
    std::string text(heap.data(), bytes.size());
    if (what == 0) {
        ServiceAccountKey key;
        std::string missing;
        int result = ReadServiceAccountKey(heap.data(), bytes.size(), &key, &missing);
        // A successful read must give both a client email and a private key, and a failed read
        // must leave no key.
        FUZZ_CHECK(result != SERVICE_KEY_OK || (!key.clientEmail.empty() && !key.privateKey.empty()));
        FUZZ_CHECK(result == SERVICE_KEY_OK || key.privateKey.empty());
        std::string pkcs1;
        // Only that the PEM reader returns is tested here; its result is not checked.
        if (result == SERVICE_KEY_OK) RsaPrivateKeyFromPem(key.privateKey, &pkcs1);
    } else if (what == 1) {
        std::string pkcs1;
        int result = RsaPrivateKeyFromPem(text, &pkcs1);
        FUZZ_CHECK(result == PRIVATE_KEY_OK || pkcs1.empty());
        FUZZ_CHECK(pkcs1.size() <= text.size());
    } else if (what == 2) {
        std::string pkcs1;
        int result = Pkcs8ToPkcs1(text, &pkcs1);
        // On success the output must be a non-empty piece of the input itself, and on failure it
        // must be empty.
        FUZZ_CHECK(result == PRIVATE_KEY_OK ? text.find(pkcs1) != std::string::npos && !pkcs1.empty() : pkcs1.empty());
    } else {
        unsigned char digest[20];
        if (ParseThumbprint(text, digest)) FUZZ_CHECK(HexUpper(digest, 20).size() == 40);
        std::string quoted = JsonQuoted(text);
        // Quoting must escape every control byte, so nothing below 0x20 is left.
        for (char c : quoted) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    }
    return 0;
}
