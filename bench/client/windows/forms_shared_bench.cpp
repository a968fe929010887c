// The Shared forms tab's frame under Xvfb (software OpenGL), each picture waited for: the Standard
// Forms window at 620 x 460 on its Available view with 288 listed forms and a two-word filter
// (goal: median at most 8 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/repository/applet_cat.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/zvd_mail.h"
#include "client/toolkit/draw_stats.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/forms_shared_tab.h"
#include "client/windows/forms_window.h"
#include "tests/client/window_record.h"
#include "bench/client/windows/window_frame.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kW = 620, kH = 460;

// The folder is a function static: it is made on the first call and its path stays valid until the
// process exits, not just until this call returns.
bool window_ok() {
    static TestTempDir data {"zevra-shared-bench-data"};
    return bench_window(kW, kH, data.path.c_str()).ok;
}

void BM_SharedFormsTabFrame(benchmark::State &state) {
    if (!window_ok()) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    TestWindow win(forms_window_make, forms_window_free, cs);
    // make_unique value-initialises the catalogue, so count starts at 0 and count++ below yields
    // the next free row.
    auto cat = std::make_unique<applet_cat>();
    cat->forms = true;
    cat->generated_unix = 1700000000;
    // The second bound keeps the writes inside rows; with APPLET_CAT_MAX_ROWS below 288 fewer
    // forms are listed, and the rows counter shows it.
    for (int i = 0; i < 288 && i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = cat->rows[cat->count++];
        std::snprintf(r.name, sizeof r.name, "form-%03d", i);
        r.version = 1 + i % 5;
        std::snprintf(r.title, sizeof r.title, "%s form %d", i % 3 ? "Net" : "Shelter", i);
        // Odd rows read "Check-in for the weekly net", as no odd i divides by 4, so 144 of the 288
        // summaries hold both words of the filter set below. Row 2 holds only "net"; row 4,
        // "Roster for the weekly drill", holds neither.
        std::snprintf(r.summary, sizeof r.summary, "%s for the weekly %s", i % 2 ? "Check-in" : "Roster", i % 4 ? "net" : "drill");
        r.bytes = 1000 + i;
        std::snprintf(r.sha256, sizeof r.sha256, "%064d", i);
    }
    bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); });  // opens the store and the caches before the catalogue is offered
    zvd_mail_adopt(dist_kind_forms(), cat.get());
    forms_tab_select(2);
    forms_shared_set_filter("net check-in");
    // The times of these ten pictures are dropped, so work done once after the filter changes
    // stays out of the figures.
    for (int i = 0; i < 10; i++) bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); });
    std::vector<double> ms;
    // Registered with one iteration, this loop passes once and gathers 100 samples; the library's
    // own time therefore covers all 100 pictures, not one.
    for (auto _ : state)
        for (int i = 0; i < 100; i++) ms.push_back(bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); }));
    bench_figures(state, ms);
    state.counters["rows"] = cat->count;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_SharedFormsTabFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
