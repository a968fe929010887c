// The window-picture cache's costs: hashing a drawing stream (bytes a second), and keeping one
// 850 x 500 window's picture at 1280 x 800 under Xvfb (software OpenGL): the block end that reads
// the ring three times and replays the calls twice over the backdrops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

void BM_VccHash(benchmark::State &state) {
    std::vector<uint8_t> data(size_t(state.range(0)));
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 131 + 7);
    uint64_t h = 0;
    for (auto _ : state) benchmark::DoNotOptimize(h ^= vcc_hash(data.data(), data.size(), h));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VccHash)->Arg(4096)->Arg(1 << 20);

// A window of typical calls: a face, a title bar, 30 rows of cells and lines.
void draw_window(Rectangle r) {
    vcr_DrawRectangleRec(r, Color{0xc0, 0xc0, 0xc0, 255});
    vcr_DrawRectangleRec({r.x + 3, r.y + 3, r.width - 6, 20}, Color{0, 0, 0x80, 255});
    for (int i = 0; i < 30; i++) {
        const float y = r.y + 30 + float(i) * 15;
        vcr_DrawRectangleRec({r.x + 8, y, r.width - 16, 13}, i % 2 ? WHITE : Color{0xf0, 0xf0, 0xf0, 255});
        vcr_DrawLine(int(r.x + 8), int(y + 13), int(r.x + r.width - 8), int(y + 13), GRAY);
    }
}

void block(Rectangle r) {
    vcache_frame_begin_x(1, 0, 0, 1);
    vcache_handle h = vcache_block_begin(1, "bench", r, false);
    draw_window(r);
    vcache_block_end(&h);
    vcache_frame_end();
}

void BM_KeepOneWindow850x500(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    const Rectangle r{100, 100, 850, 500};
    BeginDrawing();
    for (auto _ : state) {
        vcache_test_reset();
        vcache_set_mode(VCACHE_ON);
        block(r);
        block(r);
        const auto t0 = std::chrono::steady_clock::now();
        block(r);  // the third steady frame keeps the picture
        const auto t1 = std::chrono::steady_clock::now();
        vcache_slot_view v;
        if (!vcache_slot_of(1, &v) || v.kept != 1) return state.SkipWithError("the picture was not kept");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    EndDrawing();
    vcache_test_reset();
}
BENCHMARK(BM_KeepOneWindow850x500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
