// The form filling view's frame under Xvfb (software OpenGL), each picture waited for: the
// Standard Forms window at its 620 x 460 showing a standard form of about 300 KB with 500 fields
// (goal: median at most 16 ms), the form alone in a collection of the run's own data folder so the
// window opens it at once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/map/draw_stats.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/forms_window.h"
#include "tests/support/rl_window.h"
#include "tests/support/test_temp.h"

namespace {

constexpr int kW = 620, kH = 460;

const std::string &data_dir() {
    static const std::string d = [] {
        const std::string dir = test_temp_dir_until_exit("forms-fill-bench");
        const std::string root = dir + "/client_data/forms/winlink/Big";
        std::filesystem::create_directories(root);
        std::string page = "<html><body><h2>Big form</h2><form>";
        for (int i = 0; i < 500; i++) {
            page += "<p>Field " + std::to_string(i) + " <input type=\"text\" name=\"f" + std::to_string(i) +
                    "\" size=\"" + std::to_string(10 + i % 30) + "\"></p>\n";
            page += "<p>" + std::string(560, 'x') + "</p>\n";  // the page's prose: about 300 KB in all
        }
        page += "<input type=\"submit\" value=\"Submit\"></form></body></html>\n";
        test_write_file(root + "/Big.html", page);
        test_write_file(root + "/Big.txt", "Form: Big.html\nMsg: <var f0>\n");
        return dir;
    }();
    return d;
}

RlWindow &window() {
    static RlWindow w;
    static TestTempDir config {"zevra-forms-bench-config"};
    static bool opened = [] {
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
        setenv("ZEVRA_DATA_DIR", data_dir().c_str(), 1);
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

void BM_FormFillFrame(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    for (int i = 0; i < 10; i++) picture(cs);  // the scan, the load and the first layouts
    static char drawn[65536];
    vs_text_capture_begin(drawn, sizeof drawn);
    picture(cs);
    vs_text_capture_end();
    if (!std::strstr(drawn, "Big form") || !std::strstr(drawn, "Field 0")) return state.SkipWithError("the form did not open");
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < 100; i++) ms.push_back(picture(cs));
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_FormFillFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
