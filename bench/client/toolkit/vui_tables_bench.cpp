// The costs of the toolkit's tables and lists in a frame (software OpenGL under Xvfb, the
// built-in font): a sheet of 4,096 rows x 8 columns sorted with one filter, a line log of 512
// lines scrolled after its first wrap, and listing a folder of 512 entries into the file dialog.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/core/client_platform.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/toolkit/vui_line_log.h"
#include "client/toolkit/vui_sheet.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    // The initialiser runs open once, and the benchmarks that draw share the window.
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

// Input begins first, then drawing, then the toolkit, and the last two end in reverse order around
// widgets. The lambdas passed here capture by reference, so state changed in one frame is still
// there in the next.
template <typename F>
void one_frame(F widgets) {
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color{0, 128, 128, 255});
    vui_begin_frame();
    widgets();
    vui_end_frame();
    EndDrawing();
}

// Column 0 is a shuffled number: 7919 is odd, so 4096 rows give each value from 0 to 4095 once,
// with 3823 in row 1. Elsewhere, row 12 and column 3 give "K2ABP-3".
void cell(int row, int col, void *, char *buf, size_t size) {
    if (col == 0) std::snprintf(buf, size, "%d", (row * 7919) % 4096);
    else std::snprintf(buf, size, "K%dAB%c-%d", row % 10, 'A' + (row + col) % 26, col);
}

void BM_Sheet4096x8SortedAndFiltered(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    static vui_sheet_col cols[8];
    for (int c = 0; c < 8; c++) cols[c] = vui_sheet_col{"Col", 120, c == 0 ? VUI_SHEET_NUMBER : 0, 1, ""};
    // Must follow the loop, whose assignment replaces the whole column, filter included.
    std::snprintf(cols[1].filter, sizeof cols[1].filter, "k");
    vui_sheet_state st = vui_sheet_state_new();
    st.sort_col = 0;
    for (auto _ : state) one_frame([&] { vui_sheet(5, Rectangle{0, 0, 1280, 800}, &st, cols, 8, 4096, cell, nullptr); });
}
BENCHMARK(BM_Sheet4096x8SortedAndFiltered)->Unit(benchmark::kMillisecond);

void BM_LineLog512Scrolled(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vui_init();
    static ll_line lines[512];
    for (int i = 0; i < 512; i++) {
        lines[i] = ll_line{};
        std::snprintf(lines[i].key, sizeof lines[i].key, "k%d", i);
        lines[i].time = 1700000000000LL + int64_t(i) * 60000;
        std::snprintf(lines[i].from, sizeof lines[i].from, "DL%dABC", i % 10);
        std::snprintf(lines[i].text, sizeof lines[i].text, "line %d: the net meets on the hour, all stations welcome to check in", i);
        lines[i].star = i % 3 == 0 ? 1 : -1;
    }
    static vui_line_log_state st{};
    vui_line_log_opts opts{};
    opts.show_days = 1;
    // One frame before the timed loop keeps the first wrap out of the figures.
    one_frame([&] { vui_line_log(9, Rectangle{0, 0, 600, 800}, &st, lines, 512, &opts, nullptr); });
    int k = 0;
    for (auto _ : state) {
        // Moves on by 37 each frame and wraps round: k = 216 gives 7992 and k = 217 gives 29, so
        // two frames in a row never share an offset.
        st.scroll.offset = (k++ * 37) % 8000;
        one_frame([&] { vui_line_log(9, Rectangle{0, 0, 600, 800}, &st, lines, 512, &opts, nullptr); });
    }
}
BENCHMARK(BM_LineLog512Scrolled)->Unit(benchmark::kMillisecond);

void BM_FileDialogList512(benchmark::State &state) {
    static TestTempDir dir("zevra-fd-bench");
    // A repeated run writes the same 512 names into the same folder, so the listing does not grow.
    for (int i = 0; i < 512; i++) std::ofstream(dir.path + "/file" + std::to_string(i) + ".lua") << "x";
    static vui_filedialog d{};
    for (auto _ : state) {
        vui_filedialog_open(&d, VUI_FD_OPEN, dir.path.c_str(), nullptr, nullptr, nullptr);
        // Set after each open and before the listing, so the flag is 1 there whatever the open
        // left in it.
        d.fav_loaded = 1;
        vui_filedialog_offer_drop(&d, dir.path.c_str());  // lists the folder, as a reload does
        benchmark::DoNotOptimize(d.count);
    }
}
BENCHMARK(BM_FileDialogList512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
