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
#include "client/toolkit/draw_stats.h"
#include "client/models/models.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/windows/forms_window.h"
#include "tests/client/window_record.h"
#include "bench/client/windows/window_frame.h"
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

bool window_ok() { return bench_window(kW, kH, data_dir().c_str()).ok; }

void BM_FormFillFrame(benchmark::State &state) {
    if (!window_ok()) return state.SkipWithError("no window");
    vsh_level_set(VSH_FLAT);
    vui_init();
    client_state *cs = client_state_create();
    if (!cs || !client_models_create(cs)) return state.SkipWithError("no client state");
    TestWindow win(forms_window_make, forms_window_free, cs);
    for (int i = 0; i < 10; i++) bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); });  // the scan, the load and the first layouts
    static char drawn[65536];
    vs_text_capture_begin(drawn, sizeof drawn);
    bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); });
    vs_text_capture_end();
    if (!std::strstr(drawn, "Big form") || !std::strstr(drawn, "Field 0")) return state.SkipWithError("the form did not open");
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < 100; i++) ms.push_back(bench_picture([&] { forms_window_draw(win.get(), cs, Rectangle {0, 0, kW, kH}); }));
    bench_figures(state, ms);
    client_models_destroy(cs);
    client_state_destroy(cs);
}
BENCHMARK(BM_FormFillFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
