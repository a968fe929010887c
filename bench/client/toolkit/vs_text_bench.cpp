// The toolkit's text costs with the DejaVu faces in a window under Xvfb (software OpenGL):
// measuring a 40-character line, the wrapped height of 4 KiB of text, and baking the six role
// fonts at UI scale 1 (a start-up cost, paid again on every scale change).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/rl/rl.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

// One window for the whole run, with the system's DejaVu faces in resources/fonts of the working
// folder (where the toolkit looks once the program's own folder has none).
struct FontWindow {
    TestTempDir dir{"zevra-vs-bench"};
    Xvfb x;
    bool ok = false;
    FontWindow() {
        const std::string fonts = dir.path + "/resources/fonts";
        std::filesystem::create_directories(fonts);
        for (const char *f : {"DejaVuSansMono.ttf", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
            std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + f, fonts + "/" + f);
        std::filesystem::current_path(dir.path);
        if (!x.start(dir.path)) return;
        setenv("DISPLAY", x.name().c_str(), 1);
        InitWindow(640, 480, "toolkit bench");
        ok = IsWindowReady() && vs_fonts_load();
    }
};

FontWindow &window() {
    static FontWindow w;
    return w;
}

void BM_TextWidth40(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window or fonts");
    const char *text = "CQ CQ de DL1ABC/P: QSL via bureau, 73 ..";  // 40 characters
    int w = 0;
    for (auto _ : state) benchmark::DoNotOptimize(w += vs_text_w_r(text, VS_BODY));
}
BENCHMARK(BM_TextWidth40)->Unit(benchmark::kMicrosecond);

void BM_WrappedHeight4K(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window or fonts");
    std::string text;
    const char *words[] = {"station ", "heard ", "relay ", "mail ", "net ", "QSL ", "beacon ", "73\n"};
    for (int i = 0; text.size() < 4096; i++) text += words[i % 8];
    text.resize(4096);
    int h = 0;
    for (auto _ : state) benchmark::DoNotOptimize(h += vs_text_wrapped_h(text.c_str(), 400, VS_BODY));
}
BENCHMARK(BM_WrappedHeight4K)->Unit(benchmark::kMicrosecond);

void BM_BakeSixRoleFonts(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window or fonts");
    for (auto _ : state) {
        vs_fonts_unload();
        vs_fonts_load();
    }
}
BENCHMARK(BM_BakeSixRoleFonts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
