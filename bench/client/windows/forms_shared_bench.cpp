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
#include "client/forms/applet_cat.h"
#include "client/forms/dist_kinds.h"
#include "client/forms/zvd_mail.h"
#include "client/map/draw_stats.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/forms_shared_tab.h"
#include "client/windows/forms_window.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kW = 620, kH = 460;

RlWindow &window() {
    static RlWindow w;
    static TestTempDir config {"zevra-shared-bench-config"};
    static TestTempDir data {"zevra-shared-bench-data"};
    static bool opened = [] {
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
        setenv("ZEVRA_DATA_DIR", data.path.c_str(), 1);
        if (!w.open(kW, kH)) return false;
        const std::string here = std::filesystem::current_path();
        if (chdir(ZEVRA_BIN_DIR) != 0 || !vs_fonts_load() || chdir(here.c_str()) != 0)
            std::fprintf(stderr, "the client's fonts are not in " ZEVRA_BIN_DIR "/resources/fonts\n");
        return true;
    }();
    (void)opened;
    return w;
}

double picture(client_state *cs) {
    PollInputEvents();
    vin_begin_frame();
    BeginDrawing();
    ClearBackground(Color {0, 128, 128, 255});
    vui_begin_frame();
    map_draw_finish();
    const double t0 = map_draw_now_ms();
    forms_window_draw(nullptr, cs, Rectangle {0, 0, kW, kH});
    map_draw_finish();
    const double ms = map_draw_now_ms() - t0;
    vui_end_frame();
    EndDrawing();
    return ms;
}

void BM_SharedFormsTabFrame(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    auto cat = std::make_unique<applet_cat>();
    cat->forms = true;
    cat->generated_unix = 1700000000;
    for (int i = 0; i < 288 && i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = cat->rows[cat->count++];
        std::snprintf(r.name, sizeof r.name, "form-%03d", i);
        r.version = 1 + i % 5;
        std::snprintf(r.title, sizeof r.title, "%s form %d", i % 3 ? "Net" : "Shelter", i);
        std::snprintf(r.summary, sizeof r.summary, "%s for the weekly %s", i % 2 ? "Check-in" : "Roster", i % 4 ? "net" : "drill");
        r.bytes = 1000 + i;
        std::snprintf(r.sha256, sizeof r.sha256, "%064d", i);
    }
    picture(cs);  // opens the store and the caches before the catalogue is offered
    zvd_mail_adopt(dist_kind_forms(), cat.get());
    forms_tab_select(2);
    forms_shared_set_filter("net check-in");
    for (int i = 0; i < 10; i++) picture(cs);
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < 100; i++) ms.push_back(picture(cs));
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    state.counters["rows"] = cat->count;
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_SharedFormsTabFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
