// Sealing timings: seal and open of 1 KiB (goal: at most 50 us) and 64 KiB, and one session
// key between two keyrings (at most 10 ms). Keys and certificates are made at start.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/payloads/crypto_keyring.h"
#include "tests/support/test_certs.h"

namespace {

void BM_Seal(benchmark::State &state) {
    uint8_t key[32], nonce[12], ad[16] = {};
    crypto_random_bytes(key, sizeof key);
    crypto_random_bytes(nonce, sizeof nonce);
    // The output gets 16 bytes more than the plaintext, so a 1024-byte input has 1040 bytes to
    // hold its sealed form.
    std::vector<uint8_t> plain(state.range(0), 0x5A), out(plain.size() + 16);
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto_aead_seal(key, nonce, ad, sizeof ad, plain.data(), plain.size(),
                                                  out.data(), out.size(), &n));
    // Throughput counts plaintext bytes only, without the 16 extra, so the seal and open figures
    // compare directly.
    state.SetBytesProcessed(state.iterations() * (int64_t)plain.size());
}
BENCHMARK(BM_Seal)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_Open(benchmark::State &state) {
    uint8_t key[32], nonce[12], ad[16] = {};
    crypto_random_bytes(key, sizeof key);
    crypto_random_bytes(nonce, sizeof nonce);
    std::vector<uint8_t> plain(state.range(0), 0x5A), sealed(plain.size() + 16), back(plain.size());
    size_t n = 0, m = 0;
    // Sealed once ahead of the loop so that only opening is timed. n carries the sealed length
    // into each open, which needs the same key, nonce and ad or authentication fails.
    crypto_aead_seal(key, nonce, ad, sizeof ad, plain.data(), plain.size(), sealed.data(), sealed.size(), &n);
    for (auto _ : state)
        if (crypto_aead_open(key, nonce, ad, sizeof ad, sealed.data(), n, back.data(), back.size(), &m) != 0)
            state.SkipWithError("open failed");
    state.SetBytesProcessed(state.iterations() * (int64_t)plain.size());
}
BENCHMARK(BM_Open)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_SessionKey(benchmark::State &state) {
    TestKey ca_key, a_key, b_key;
    // The CA signs itself: its own key and name stand as both subject and issuer. Both other
    // certificates are issued under it. The keyring below gets this CA with A's private key and
    // certificate, while B contributes its certificate alone.
    auto ca = test_certificate(ca_key, "CN=Bench CA", ca_key, "CN=Bench CA", true);
    auto a_cert = test_certificate(a_key, "CN=DL1ABC", ca_key, "CN=Bench CA", false);
    auto b_cert = test_certificate(b_key, "CN=G4XYZ", ca_key, "CN=Bench CA", false);
    auto a_der = a_key.der();
    crypto_keyring *kr =
        crypto_keyring_create(ca.data(), ca.size(), a_der.data(), a_der.size(), a_cert.data(), a_cert.size());
    if (!kr) {
        state.SkipWithError("no keyring");
        return;
    }
    uint8_t out[32];
    // One keyring serves the whole loop, so the cost of creating it stays out of the measured
    // time.
    for (auto _ : state)
        if (crypto_keyring_session_key(kr, b_cert.data(), b_cert.size(), out) != 0)
            state.SkipWithError("no session key");
    crypto_keyring_destroy(kr);
}
BENCHMARK(BM_SessionKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
