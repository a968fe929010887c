// Request signing: the MAC of 1 KiB and 64 KiB bodies, verification against a full replay cache
// (p50 and p99 as counters), and the mail-key derivation (ECDH and HKDF).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/frames/msg_time.h"
#include "daemon/inet/msv_auth.h"
#include "tests/support/test_bytes.h"

namespace {

// The three benchmarks time computing a MAC, verifying a signed request and deriving a mail key.
// The first two take their keys from fixed seeds, while the derivation generates two key pairs
// before its loop. The verify case first passes MSV_REPLAY_RING signed requests through one cache,
// then signs a new body in each iteration with the timing paused and measures the check with its
// own clock.
void BM_MacCompute(benchmark::State &state) {
    std::vector<uint8_t> key = test_random_bytes(32, 1);
    std::vector<uint8_t> body = test_random_bytes(static_cast<size_t>(state.range(0)), 2);
    char mac[17];
    for (auto _ : state) {
        benchmark::DoNotOptimize(msv_auth_mac_compute(key.data(), "K1ABC", 12345, body.data(), body.size(), mac));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MacCompute)->Arg(1024)->Arg(65536);

void BM_VerifyFullReplayCache(benchmark::State &state) {
    std::vector<uint8_t> key = test_random_bytes(32, 3);
    msv_replay_cache *cache = msv_replay_cache_create();
    const int64_t now_ms = 1765800000000;
    // Both times are fixed and ts is derived from now_ms, so a request never ages however long the
    // run takes.
    const uint32_t ts = unix_ms_to_zevra_epoch_s(now_ms);
    // Fill the ring and the sender table.
    for (int i = 0; i < MSV_REPLAY_RING; i++) {
        // Sender names repeat after MSV_REPLAY_SENDERS, while the body carries i itself, so each
        // request in the fill is a different one.
        std::string sender = "S" + std::to_string(i % MSV_REPLAY_SENDERS);
        std::string body = "fill " + std::to_string(i);
        char mac[17];
        msv_auth_mac_compute(key.data(), sender.c_str(), ts, reinterpret_cast<const uint8_t *>(body.data()),
                             body.size(), mac);
        // Only verification is given the cache, so it is this call, not the MAC computation, that
        // fills it.
        msv_auth_verify(key.data(), cache, sender.c_str(), ts, mac, reinterpret_cast<const uint8_t *>(body.data()),
                        body.size(), now_ms, 120);
    }
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The key, sender and ts stay the same, so a repeated body would give a repeated MAC,
        // which is a replay; n makes each request new.
        std::string body = "request " + std::to_string(n++);
        char mac[17];
        msv_auth_mac_compute(key.data(), "K1ABC", ts, reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                             mac);
        state.ResumeTiming();
        // The percentiles need one sample per call, which the benchmark's own total cannot give;
        // the clock is read after ResumeTiming to keep that call out of the sample.
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(msv_auth_verify(key.data(), cache, "K1ABC", ts, mac,
                                                 reinterpret_cast<const uint8_t *>(body.data()), body.size(), now_ms,
                                                 120));
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        // With 5000 samples this is index 4950, and the p50 above is index 2500.
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    msv_replay_cache_destroy(cache);
}
BENCHMARK(BM_VerifyFullReplayCache)->Iterations(5000);

void BM_DeriveMailkey(benchmark::State &state) {
    uint8_t a_priv[32], a_pub[65], b_priv[32], b_pub[65], out[32];
    msv_auth_keypair_generate(a_priv, a_pub);
    msv_auth_keypair_generate(b_priv, b_pub);
    // One side of the exchange is enough: a's private key with b's public key.
    for (auto _ : state) benchmark::DoNotOptimize(msv_auth_derive_mailkey(a_priv, b_pub, "K1ABC", 1, out));
}
BENCHMARK(BM_DeriveMailkey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
