// The companion radio's receive side: bytes of whole frames mixed with junk through the deframer
// and every payload through the decoder (goal: 100 MB/s, nothing allocated).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "daemon/meshcore/mc_proto.h"

namespace {

std::vector<uint8_t> stream_of_frames(size_t bytes) {
    std::mt19937 rng(7);
    std::vector<uint8_t> out;
    while (out.size() < bytes) {
        // A channel text of 20 to 160 bytes, then now and then a few bytes of junk.
        const size_t text = 20 + rng() % 141;
        const size_t len = 11 + text;
        const uint8_t head[] = {'>', uint8_t(len), 0, 0x11, 0xF6, 0, 0, 0, 0xFF, 0, 1, 2, 3, 4};
        out.insert(out.end(), head, head + 14);
        for (size_t i = 0; i < text; i++) out.push_back(uint8_t('a' + rng() % 26));
        if (rng() % 8 == 0)
            for (int j = 0; j < 5; j++) out.push_back(uint8_t(rng() % 60));
    }
    return out;
}

void BM_DeframeAndDecode(benchmark::State &state) {
    const std::vector<uint8_t> in = stream_of_frames(1 << 20);
    mc_deframer d;
    uint8_t payload[MC_PAYLOAD_MAX];
    mc_frame f;
    size_t frames = 0;
    for (auto _ : state) {
        mc_deframer_init(&d);
        for (size_t at = 0; at < in.size();) {
            at += mc_deframer_push(&d, in.data() + at, std::min<size_t>(512, in.size() - at), 0);
            for (size_t n; (n = mc_deframer_next(&d, 0, payload)) > 0;) frames += mc_decode(payload, n, &f) != 0;
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_DeframeAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
