// A frame holding a tree of 512 shown rows and an open drop-down of 130 rows at 1280 x 800
// (software OpenGL under Xvfb), p50 over five repetitions; also the tree's visible-row walk alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "tests/support/rl_window.h"

namespace {

// The statics are set up on the first call, so later calls return the same window. The result of
// open is dropped, so the caller has to check ok.
RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

struct tree_data {
    std::vector<std::string> text;
    // Holds c_str pointers into text, so the strings must outlive the rows and stay in place.
    // Moving the whole struct keeps them valid; a copy's rows would still point at the old
    // struct's strings.
    std::vector<vui_tree_row> rows;
    std::vector<uint8_t> expanded;
};

// 600 rows in folders of ten: a folder and nine leaves under it, every folder open.
tree_data make_tree() {
    tree_data t;
    // Sized in full before a pointer is taken, since growing the vector later would move the
    // strings and leave earlier rows dangling.
    t.text.resize(600);
    for (int i = 0; i < 600; i++) {
        t.text[size_t(i)] = (i % 10 == 0 ? "Region " : "Station DL") + std::to_string(i);
        // Row 10 becomes "Region 10" with 0 and 0, row 11 "Station DL11" with 1 and 1; rows 0, 7,
        // 14 and so on carry NEW.
        t.rows.push_back({t.text[size_t(i)].c_str(), i % 10 == 0 ? 0 : 1, uint8_t(i % 10 != 0), i % 7 == 0 ? "NEW" : nullptr});
    }
    t.expanded.assign(600, 1);
    return t;
}

void BM_TreeVisibleRows(benchmark::State &state) {
    tree_data t = make_tree();
    vui_tree_state st{t.expanded.data(), 0, 0, 0, -1, -1, -1, 0};
    int32_t out[VUI_TREE_MAX];
    int n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n += vui_tree_visible(&st, t.rows.data(), 600, out, VUI_TREE_MAX));
}
BENCHMARK(BM_TreeVisibleRows)->Unit(benchmark::kMicrosecond);

void BM_FrameTree512Dropdown130(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vin_reset();
    vui_init();
    tree_data t = make_tree();
    vui_tree_state ts{t.expanded.data(), 0, 0, 0, 3, -1, -1, 0};
    std::vector<std::string> labels(130);
    std::vector<const char *> lp;
    for (int i = 0; i < 130; i++) {
        labels[size_t(i)] = "Channel " + std::to_string(i) + " at " + std::to_string(7000 + i * 3) + " kHz";
        lp.push_back(labels[size_t(i)].c_str());
    }
    vui_dropdown_state dd{1, 4, 0, 0, 0};
    for (auto _ : state) {
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(Color{0, 128, 128, 255});
        vui_begin_frame();
        vui_tree(1, {20, 20, 600, 760}, &ts, t.rows.data(), 600);
        vui_dropdown(2, {660, 20, 300, 24}, &dd, lp.data(), 130);
        // Set again after the call, so the next frame starts with an open list whatever the widget
        // did to the state.
        dd.open = 1;
        vui_end_frame();
        EndDrawing();
    }
}
BENCHMARK(BM_FrameTree512Dropdown130)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p50",
                        [](const std::vector<double> &v) {
                            // The input is const, so a copy is sorted. Five repetitions pick index
                            // 2, the middle one; each value is one repetition's mean, not a single
                            // frame's time.
                            std::vector<double> s(v);
                            std::sort(s.begin(), s.end());
                            return s.empty() ? 0.0 : s[s.size() / 2];
                        })
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
