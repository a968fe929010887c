// The Notepad: a file of 262,144 bytes with CRLF line ends loaded (read, checked for zero bytes,
// line ends made LF; target at most 3 ms), and one whole frame with the Notepad drawn over a Lua
// source of 2,000 lines at 1280 x 800 in a window under Xvfb (Mesa's software OpenGL), coloured,
// linted and completed through the applets' own aids (target p95 at most 16 ms; the median and
// p95 frame are counters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/client/windows/window_frame.h"
#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/windows/notepad_window.h"
#include "tests/support/test_temp.h"

namespace {

void BM_NotepadLoad256KiBCrlf(benchmark::State &state) {
    TestTempDir dir("zevra-notepad-bench");
    const std::string path = dir.path + "/crlf.txt";
    {
        std::string text;
        for (int i = 0; text.size() < 262144; i++) text += "line " + std::to_string(i) + " of a text with CRLF ends\r\n";
        text.resize(262144);
        std::ofstream(path, std::ios::binary) << text;
    }
    client_state *cs = client_state_create();
    client_models_create(cs);
    for (auto _ : state) benchmark::DoNotOptimize(notepad_load_path(cs, path.c_str(), false, false));
    client_models_destroy(cs);
    client_state_destroy(cs);
    notepad_window_reset();
}
BENCHMARK(BM_NotepadLoad256KiBCrlf)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_NotepadFrame2000LineLua(benchmark::State &state) {
    if (!bench_ui_window(1280, 800)) return state.SkipWithError("no window under Xvfb");
    TestTempDir dir("zevra-notepad-bench");
    const std::string path = dir.path + "/main.lua";
    {
        std::ofstream f(path);
        f << "applet.title = 'Bench'\nlocal count = 0\n";
        for (int i = 0; i < 666; i++)
            f << "function applet.step_" << i << "(w, h) -- step " << i << "\n  if ui.button(8, 8, 80, 24, \"Go " << i
              << "\") then count = count + " << i << " end\nend\n";
    }
    client_state *cs = client_state_create();
    client_models_create(cs);
    notepad_load_path(cs, path.c_str(), false, false);
    std::vector<double> ms;
    const Rectangle content{4, 34, 1272, 720};
    for (auto _ : state) ms.push_back(bench_frame([&] { notepad_window_draw(nullptr, cs, content); }));
    bench_figures(state, ms, "p50_ms");
    client_models_destroy(cs);
    client_state_destroy(cs);
    notepad_window_reset();
}
BENCHMARK(BM_NotepadFrame2000LineLua)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
