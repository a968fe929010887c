// The text widgets' costs at 1280 x 800 under Xvfb: a text area holding 1 MiB, its first wrap
// (budget 50 ms) and a frame after it (the rows kept, the text hashed; budget 1 ms); and typing
// one character into a 4 KiB single-line field (budget 20 us).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "client/toolkit/vchars.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "tests/support/rl_window.h"

namespace {

RlWindow &window() {
    static RlWindow w;
    static bool opened = w.open(1280, 800);
    (void)opened;
    return w;
}

std::string mib_text() {
    std::string t;
    const char *words[] = {"station ", "heard ", "relay ", "mail ", "net ", "QSL ", "beacon ", "73\n"};
    for (int i = 0; t.size() < (1u << 20); i++) t += words[i % 8];
    t.resize(1u << 20);
    return t;
}

// First wrap: the cache is spoiled by a short text before each run.
void BM_TextArea1MiBFirstWrap(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    std::string t = mib_text();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    vui_text_area_edit e{};
    e.text = buf.data();
    e.size = buf.size();
    char small[8] = "x";
    vui_text_area_edit s{};
    s.text = small;
    s.size = sizeof small;
    vui_init();
    for (auto _ : state) {
        state.PauseTiming();
        vui_text_area(2, Rectangle{700, 20, 100, 60}, &s, nullptr);
        state.ResumeTiming();
        vui_text_area(1, Rectangle{20, 20, 640, 700}, &e, nullptr);
    }
}
BENCHMARK(BM_TextArea1MiBFirstWrap)->Unit(benchmark::kMillisecond);

// A frame of the area after its first wrap: begin, the area, end; the batch's drawing (the
// software renderer's) is not timed.
void BM_TextArea1MiBFrame(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    std::string t = mib_text();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    vui_text_area_edit e{};
    e.text = buf.data();
    e.size = buf.size();
    vui_init();
    vui_text_area(1, Rectangle{20, 20, 640, 700}, &e, nullptr);
    const uint64_t wraps = vui_text_area_wrap_count();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        vin_begin_frame();
        vui_begin_frame();
        vui_text_area(1, Rectangle{20, 20, 640, 700}, &e, nullptr);
        vui_end_frame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        rlDrawRenderBatchActive();
    }
    if (vui_text_area_wrap_count() != wraps) state.SkipWithError("the rows were not kept");
}
BENCHMARK(BM_TextArea1MiBFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One typed character into a field holding 4,000 digits: the field's call alone is timed
// (filter, insert, caret, scroll, drawn into the batch); the pushed event, the frame around it
// and putting the text back are not.
void BM_TextInputType4K(benchmark::State &state) {
    if (!window().ok) return state.SkipWithError("no window");
    std::vector<char> buf(4096, 0);
    std::string start(4000, '7');
    std::memcpy(buf.data(), start.c_str(), start.size() + 1);
    vui_text_edit e{};
    e.text = buf.data();
    e.size = buf.size();
    e.filter = &vchars_digits;
    e.cursor = e.anchor = 2000;
    vui_init();
    vui_set_focus(1);
    const Uint32 win = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    int changed = 0;
    for (auto _ : state) {
        SDL_Event ev{};
        ev.type = SDL_TEXTINPUT;
        ev.text.windowID = win;
        std::strcpy(ev.text.text, "5");
        SDL_PushEvent(&ev);
        BeginDrawing();
        PollInputEvents();
        vin_begin_frame();
        vui_begin_frame();
        const auto t0 = std::chrono::steady_clock::now();
        changed += vui_text_input(1, Rectangle{20, 20, 400, 24}, &e, nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        vui_end_frame();
        std::memcpy(buf.data(), start.c_str(), start.size() + 1);
        vui_text_input_reset_cursor(1, 2000);
    }
    benchmark::DoNotOptimize(changed);
    if (changed != int(state.iterations())) state.SkipWithError("a character was not taken");
}
BENCHMARK(BM_TextInputType4K)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
