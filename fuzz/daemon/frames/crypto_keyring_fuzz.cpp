// Opening arbitrary sealed data: never a success with a forged tag, never a write past the
// output. The first 32 bytes are the key, the next 12 the nonce, one byte the associated
// data length, then associated data and sealed bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/payloads/crypto_keyring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 45) return 0;
    const uint8_t *key = data, *nonce = data + 32;
    size_t ad_len = data[44], rest = size - 45;
    if (ad_len > rest) ad_len = rest;
    const uint8_t *ad = data + 45, *sealed = ad + ad_len;
    size_t sealed_len = rest - ad_len;
    std::vector<uint8_t> out(sealed_len);
    size_t n = 0;
    if (crypto_aead_open(key, nonce, ad, ad_len, sealed, sealed_len, out.data(), out.size(), &n) == 0) {
        // Only a real seal opens: sealing the plaintext again must give the same bytes.
        std::vector<uint8_t> again(n + 16);
        size_t m = 0;
        if (crypto_aead_seal(key, nonce, ad, ad_len, out.data(), n, again.data(), again.size(), &m) != 0 ||
            m != sealed_len || again != std::vector<uint8_t>(sealed, sealed + sealed_len))
            __builtin_trap();
    }
    return 0;
}
