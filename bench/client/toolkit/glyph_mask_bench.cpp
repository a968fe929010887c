// The glyph mask's cost at the largest texture side the icons use (128 pixels), for the most
// complex glyph (settings: two rings and sixteen tooth strokes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "client/toolkit/glyph_mask.h"

namespace {

void BM_GlyphMask128(benchmark::State &state) {
    glyph_prim prims[48];
    const int n = glyph_prims(glyph_find("settings"), prims, 48);
    std::vector<uint8_t> out(128 * 128);
    for (auto _ : state) {
        glyph_mask(prims, n, 128, 0.25f, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GlyphMask128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
