// The Applets window: its Installed tab with 40 applets drawn in a 560 x 480 window under Xvfb
// (software OpenGL; timed: the window's draw, not the frame's flush and swap; target <= 4 ms),
// and the Available tab's rows made from a full catalogue and 32 mail offers with a two-word
// filter, and the shipped-applet pass over the forty (thirty-nine of them shipped with a catalogue of
// their versions) with a 256-row list of the internet source (target <= 1 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/applets/window/applets_manager.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/forms/applet_cat.h"
#include "client/forms/dist_kinds.h"
#include "client/forms/zvd_fetch.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

double g_now = 100;
double bench_clock() { return g_now; }

struct Bench {
    TestTempDir dir{"zevra-applets-manager-bench"};
    Xvfb x;
    vdesktop desk;
    client_state *cs = nullptr;
    const vcomponent *comp = nullptr;
    Bench() {
        const std::string shipped = dir.path + "/prog/resources/applets", data = dir.path + "/data";
        std::filesystem::create_directories(shipped + "/toolbox");
        test_write_file(shipped + "/toolbox/main.lua", "applet.title = 'Toolbox'\n");
        std::string rows = "{\"name\":\"toolbox\",\"version\":1,\"bytes\":100,\"sha256\":\"" + std::string(64, 'a') + "\"}";
        for (int i = 0; i < 39; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "ship-%02d", i);
            std::filesystem::create_directories(shipped + "/" + name);
            test_write_file(shipped + "/" + name + "/main.lua",
                            std::string("applet.title = 'Shipped ") + name + "'\napplet.asks = { 'rig_control' }\n");
            rows += std::string(",{\"name\":\"") + name + "\",\"version\":1,\"bytes\":100,\"sha256\":\"" +
                    std::string(64, 'a') + "\"}";
        }
        std::filesystem::create_directories(dir.path + "/prog/resources/catalog");
        test_write_file(dir.path + "/prog/resources/catalog/applets.json",
                        "{\"format\":1,\"generated_unix\":1798416000,\"applets\":[" + rows + "]}");
        if (!x.start(dir.path)) return;
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(560, 480, "applets manager bench");
        if (!IsWindowReady()) return;
        vui_init();
        vdesktop_init(&desk);
        const std::string prog = dir.path + "/prog";
        const applets_setup s{prog.c_str(), data.c_str(), bench_clock};
        applets_register_all(&desk, &s);
        cs = client_state_create();
        comp = vdesktop_lookup_component(&desk, "applets");
    }
};

void BM_InstalledTabWithFortyApplets(benchmark::State &state) {
    static Bench b;
    if (!b.comp || !b.cs) return state.SkipWithError("no window");
    vd_window w{};
    w.component = b.comp;
    w.focused = w.in_view = true;
    for (auto _ : state) {
        state.PauseTiming();
        BeginDrawing();
        vin_begin_frame();
        vui_begin_frame();
        state.ResumeTiming();
        b.comp->draw(&w, b.cs, Rectangle{0, 0, 560, 480});
        rlDrawRenderBatchActive();
        state.PauseTiming();
        vui_end_frame();
        EndDrawing();
        state.ResumeTiming();
    }
    state.counters["applets"] = applet_count();
}
BENCHMARK(BM_InstalledTabWithFortyApplets)->Unit(benchmark::kMillisecond);

void BM_AvailableRowsFrom288(benchmark::State &state) {
    auto cat = std::make_unique<applet_cat>();
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = cat->rows[i];
        std::snprintf(r.name, sizeof r.name, "applet-%03d", (i * 37) % APPLET_CAT_MAX_ROWS);
        std::snprintf(r.title, sizeof r.title, "Applet %d", i);
        std::snprintf(r.summary, sizeof r.summary, "Tanks on a hillside, two to six stations, number %d", i);
    }
    cat->count = APPLET_CAT_MAX_ROWS;
    std::vector<applet_cat_row> offers(32);
    for (int i = 0; i < 32; i++) std::snprintf(offers[size_t(i)].name, sizeof offers[0].name, "offer-%02d", i);
    std::vector<applet_cat_row> rows;
    std::vector<int> order;
    for (auto _ : state) {
        applets_avail_rows(cat.get(), offers.data(), 32, "HILLSIDE stations", &rows, &order);
        benchmark::DoNotOptimize(order.data());
    }
    state.counters["rows"] = double(rows.size());
    state.counters["shown"] = double(order.size());
}
BENCHMARK(BM_AvailableRowsFrom288)->Unit(benchmark::kMicrosecond);

// Each step runs the pass's decisions: the internet list's generation moves every time.
void BM_ShippedPassOverFortyApplets(benchmark::State &state) {
    static Bench b;
    if (!b.comp || !b.cs) return state.SkipWithError("no window");
    zv_dist_inet &in = dist_kind_applets()->state->inet;
    in.have = in.source_on = true;
    text_copy(in.list_state, sizeof in.list_state, "ready");
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = in.cat.rows[i];
        std::snprintf(r.name, sizeof r.name, i < 39 ? "ship-%02d" : "listed-%03d", i);
        r.version = 1;
    }
    in.cat.count = APPLET_CAT_MAX_ROWS;
    for (auto _ : state) {
        in.changes++;
        applets_net_frame(b.cs, g_now);
    }
    state.counters["applets"] = applet_count();
}
BENCHMARK(BM_ShippedPassOverFortyApplets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
