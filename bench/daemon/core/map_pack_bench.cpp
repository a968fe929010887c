// A 512 MiB map pack downloaded by a running zevrad from our own web source on 127.0.0.1: the
// download rate from fetch_map_pack to "ready" (goal >= 100 MB/s) and the daemon's resident growth
// while it runs, sampled from /proc (goal <= 8 MiB).
#include <benchmark/benchmark.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/daemon/core/running_station.h"
#include "tests/support/inet_fake_run.h"

namespace {

constexpr int64_t kPiece = 1 << 20;
constexpr int kPieces = 512;

// Resident kilobytes of a process (-1 when unknown).
int64_t resident_kb(pid_t pid) {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    int64_t kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtoll(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
}

std::string hex_of(const unsigned char h[32]) {
    std::string out;
    char two[3];
    for (int i = 0; i < 32; i++) {
        std::snprintf(two, sizeof two, "%02x", h[i]);
        out += two;
    }
    return out;
}

void BM_MapPack512MiB(benchmark::State &state) {
    std::string piece(static_cast<size_t>(kPiece), 'a');
    for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    mbedtls_sha256_starts_ret(&ctx, 0);
    for (int i = 0; i < kPieces; i++)
        mbedtls_sha256_update_ret(&ctx, reinterpret_cast<const unsigned char *>(piece.data()), piece.size());
    unsigned char h[32];
    mbedtls_sha256_finish_ret(&ctx, h);
    mbedtls_sha256_free(&ctx);
    const std::string sha = hex_of(h);
    const int64_t bytes = kPiece * kPieces;

    InetFake web;
    if (!web.start(ZEVRA_SOURCE_DIR)) return state.SkipWithError("the web source did not start");
    const std::string list =
        "{\"manifest_format\":1,\"generated\":\"2026-07-01\",\"license_name\":\"ODbL\",\"packs\":"
        "[{\"pack_id\":\"big\",\"pack_file\":\"big.zvpk\",\"pack_sha256\":\"" +
        sha + "\",\"pack_bytes\":" + std::to_string(bytes) + "}]}";
    std::string quoted;
    for (char c : list) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    if (!web.script("{\"/mp/manifest.json\":{\"body\":\"" + quoted + "\"},\"/mp/big.zvpk\":{\"body\":\"" +
                    piece + "\",\"repeat_body\":" + std::to_string(kPieces) + "}}"))
        return state.SkipWithError("the web source was not scripted");

    double seconds = 0, growth_mib = 0;
    for (auto _ : state) {
        RunningStation st;
        if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
        st.op.cmd("\"command\":\"set_inet_source\",\"source_id\":\"zevra_mappacks\",\"url_template\":\"" +
                  web.url("/mp/manifest.json") + "\"");
        st.op.cmd("\"command\":\"list_map_packs\",\"refresh\":true");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (st.op.cmd("\"command\":\"list_map_packs\"").find("\"pack_id\":\"big\"") == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return state.SkipWithError("the list never came");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int64_t before = resident_kb(st.z.pid);
        int64_t peak = before;
        const auto t0 = std::chrono::steady_clock::now();
        st.op.cmd("\"command\":\"fetch_map_pack\",\"pack_id\":\"big\"");
        for (;;) {
            peak = std::max(peak, resident_kb(st.z.pid));
            const std::string r = st.op.cmd("\"command\":\"list_map_packs\"");
            if (r.find("\"download_state\":\"ready\"") != std::string::npos) break;
            if (r.find("\"download_state\":\"failed\"") != std::string::npos)
                return state.SkipWithError(("the download failed: " + r.substr(0, 400)).c_str());
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(300))
                return state.SkipWithError("the download did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        growth_mib = static_cast<double>(peak - before) / 1024.0;
        state.SetIterationTime(seconds);
        st.z.stop();
    }
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["resident_growth_MiB"] = growth_mib;
    state.SetLabel("goal >= 100 MB/s, resident growth <= 8 MiB");
}
BENCHMARK(BM_MapPack512MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
