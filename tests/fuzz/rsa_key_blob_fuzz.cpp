// The private key blob repair over any bytes: it never reads or writes
// outside the blob, keeps the header, modulus and primes, and what it hands
// back is sound: a second pass changes nothing.
#include <cstdint>
#include <string>
#include "fuzz_support.h"
#include "common/oauth/rsa_key_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeapBytes heap(reinterpret_cast<const char*>(data), size);
    std::string blob(heap.data(), size);
    const std::string before = blob;
    int result = RepairRsaPrivateKeyBlob(&blob);
    FUZZ_CHECK(result >= RSA_KEY_BLOB_OK && result <= RSA_KEY_BLOB_UNUSABLE);
    if (result != RSA_KEY_BLOB_OK) {
        FUZZ_CHECK(blob == before);
        return 0;
    }
    FUZZ_CHECK(blob.size() == before.size());
    // Header (20 bytes), modulus (bits/8) and primes (2 * bits/16) stay.
    const size_t half = (blob.size() - 20) / 9;     // bits/16
    const size_t kept = 20 + 4 * half;
    FUZZ_CHECK(blob.compare(0, kept, before, 0, kept) == 0);
    std::string again = blob;
    FUZZ_CHECK(RepairRsaPrivateKeyBlob(&again) == RSA_KEY_BLOB_OK && again == blob);
    return 0;
}
