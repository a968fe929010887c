// The Applets window: its Installed tab with 40 applets drawn in a 560 x 480 window under Xvfb
// (software OpenGL; timed: the window's draw, not the frame's flush and swap; target <= 4 ms),
// and the Available tab's rows made from a full catalogue and 32 mail offers with a two-word
// filter, and the shipped-applet pass over the forty (thirty-nine of them shipped with a catalogue of
// their versions) with a 256-row list of the internet source (target <= 1 ms).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/applets/window/applets_manager.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/repository/applet_cat.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/zvd_fetch.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace {

// Nothing in these benchmarks moves this clock, so any work the applets host spaces out by time
// sees the same moment on every step.
double g_now = 100;
double bench_clock() { return g_now; }

// cs and comp are filled in last, so a failed X server or window leaves both null; the benchmarks
// that need the window test them and skip. The scripts and the catalogue are written before
// applets_register_all is given their directory.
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
        // The first row has no comma before it and each later row brings its own, so the joined
        // text is a valid JSON array. The byte count and the 64-character hash are filler with the
        // right form, not worked out from the scripts.
        std::string rows = "{\"name\":\"toolbox\",\"version\":1,\"bytes\":100,\"sha256\":\"" + std::string(64, 'a') + "\"}";
        // These 39 and toolbox make the forty applets. The names run from ship-00 to ship-38, and
        // the shipped-pass benchmark builds the same names again for its list, so the two formats
        // must stay alike.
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
        // The lookup has to follow applets_register_all: vdesktop_init has just emptied the
        // desktop, and that call is the only one here that can add the "applets" kind.
        comp = vdesktop_lookup_component(&desk, "applets");
    }
};

// One window, one desktop and one registration for every benchmark here.
Bench &bench() {
    static Bench b;
    return b;
}

// One whole frame of the window's draw.
void draw_once(Bench &b, vd_window *w) {
    // The caller polls events just before this, so that the frame's input step sees them. Each
    // call is one frame, which lets a press and its release land in different frames.
    BeginDrawing();
    vin_begin_frame();
    vui_begin_frame();
    b.comp->draw(w, b.cs, Rectangle{0, 0, 560, 480});
    vui_end_frame();
    EndDrawing();
}

// The window's drawing timed, the frame around it not.
void time_draws(benchmark::State &state, Bench &b, vd_window *w) {
    for (auto _ : state) {
        state.PauseTiming();
        BeginDrawing();
        vin_begin_frame();
        vui_begin_frame();
        state.ResumeTiming();
        b.comp->draw(w, b.cs, Rectangle{0, 0, 560, 480});
        // Drawing calls only gather vertices in a batch. Flushing it here counts the window's own
        // geometry in its time; otherwise what is left would be drawn in EndDrawing, where the
        // clock is stopped.
        rlDrawRenderBatchActive();
        state.PauseTiming();
        vui_end_frame();
        EndDrawing();
        state.ResumeTiming();
    }
}

void BM_InstalledTabWithFortyApplets(benchmark::State &state) {
    Bench &b = bench();
    if (!b.comp || !b.cs) return state.SkipWithError("no window");
    // The window is built by hand and never opened on the desktop, so no frame, title bar or
    // taskbar is drawn around it. Its zeroed state shows the first tab, and the two flags make it
    // look like the window in front.
    vd_window w{};
    w.component = b.comp;
    w.focused = w.in_view = true;
    time_draws(state, b, &w);
    state.counters["applets"] = applet_count();
}
BENCHMARK(BM_InstalledTabWithFortyApplets)->Unit(benchmark::kMillisecond);

void BM_AvailableRowsFrom288(benchmark::State &state) {
    // The catalogue holds all its rows inside the struct, text buffers included, so it is kept on
    // the heap and not on the stack.
    auto cat = std::make_unique<applet_cat>();
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = cat->rows[i];
        // 37 and 256 share no factor, so i * 37 % 256 gives each number from 0 to 255 once but out
        // of order: 0, 37, 74, and 3 at i = 7. The names are therefore unique and the list arrives
        // unsorted.
        std::snprintf(r.name, sizeof r.name, "applet-%03d", (i * 37) % APPLET_CAT_MAX_ROWS);
        std::snprintf(r.title, sizeof r.title, "Applet %d", i);
        std::snprintf(r.summary, sizeof r.summary, "Tanks on a hillside, two to six stations, number %d", i);
    }
    cat->count = APPLET_CAT_MAX_ROWS;
    // The offers get a name only; title and summary stay empty. Both words of the filter are in
    // the catalogue's summaries, "hillside" there in lower case, so the filter has matches among
    // the 256 rows and none in the offers' text.
    std::vector<applet_cat_row> offers(32);
    for (int i = 0; i < 32; i++) std::snprintf(offers[size_t(i)].name, sizeof offers[0].name, "offer-%02d", i);
    // Both vectors live outside the loop, so their memory can be used again from one step to the
    // next and the time is not mostly allocation.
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
    Bench &b = bench();
    if (!b.comp || !b.cs) return state.SkipWithError("no window");
    // This is a reference into the applet kind's shared state, so what is written here outlasts
    // the benchmark. The Available tab's benchmark fills in again the rows it shows.
    zv_dist_inet &in = dist_kind_applets()->state->inet;
    in.have = in.source_on = true;
    text_copy(in.list_state, sizeof in.list_state, "ready");
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = in.cat.rows[i];
        // Rows 0 to 38 carry the shipped applets' names at version 1, the version their catalogue
        // gives, so they match without being newer. The other 217, listed-039 to listed-255, match
        // no applet here.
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

// The event only joins SDL's queue; it takes effect at the next PollInputEvents. It has to carry
// this window's ID, and its state field has to agree with its type.
void push_button(Uint32 type, int x, int y) {
    SDL_Event e {};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x, e.button.y = y;
    SDL_PushEvent(&e);
}

// The Available tab (pressed on its tab) over the 256 rows of the internet list and 32 offers by
// mail: 288 rows, those in view drawn.
void BM_AvailableTabWith288Rows(benchmark::State &state) {
    Bench &b = bench();
    if (!b.comp || !b.cs) return state.SkipWithError("no window");
    zv_dist_state *st = dist_kind_applets()->state;
    zv_dist_inet &in = st->inet;
    in.have = in.source_on = true;
    text_copy(in.list_state, sizeof in.list_state, "ready");
    // Every row is renamed to listed-NNN, which also replaces any ship-NN names left by the
    // shipped-pass benchmark. None of these names belongs to one of the forty applets.
    for (int i = 0; i < APPLET_CAT_MAX_ROWS; i++) {
        applet_cat_row &r = in.cat.rows[i];
        std::snprintf(r.name, sizeof r.name, "listed-%03d", i);
        std::snprintf(r.title, sizeof r.title, "Listed %d", i);
        std::snprintf(r.summary, sizeof r.summary, "Tanks on a hillside, two to six stations, number %d", i);
        r.version = 1;
        r.bytes = 2048;
    }
    in.cat.count = APPLET_CAT_MAX_ROWS;
    st->offer_count = ZVD_OFFERS_MAX;
    for (int i = 0; i < ZVD_OFFERS_MAX; i++) {
        // Each offer is cleared whole before its fields are set, so nothing from an earlier run
        // stays in the fields not named here.
        st->offers[i] = zv_dist_offer {};
        std::snprintf(st->offers[i].row.name, sizeof st->offers[i].row.name, "offer-%02d", i);
        st->offers[i].row.version = 1;
        st->offers[i].row.bytes = 900;
    }
    vd_window w{};
    w.component = b.comp;
    w.focused = w.in_view = true;
    // The tab strip's second tab.
    const int tab_x = 8 + vui_button_w("Installed") + vui_button_w("Available") / 2, tab_y = 20;
    SDL_Event m {};
    m.type = SDL_MOUSEMOTION;
    m.motion.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(GetWindowHandle()));
    m.motion.x = tab_x, m.motion.y = tab_y;
    // Moving, pressing and releasing each get their own poll and frame, so the tab sees the
    // pointer over it, then the button down, then the button up. Sent in a single poll, the press
    // could be over before any frame had seen it.
    SDL_PushEvent(&m);
    PollInputEvents();
    draw_once(b, &w);
    push_button(SDL_MOUSEBUTTONDOWN, tab_x, tab_y);
    PollInputEvents();
    draw_once(b, &w);
    push_button(SDL_MOUSEBUTTONUP, tab_x, tab_y);
    PollInputEvents();
    draw_once(b, &w);
    // The tab is open once its search button is drawn.
    static bool available = false;
    vs_text_note_set([](const char *text, int, int, int) { available = available || std::strcmp(text, "Search by mail") == 0; });
    draw_once(b, &w);
    // The hook comes off before the timing starts, so the measured frames do not pay for a string
    // comparison on each text.
    vs_text_note_set(nullptr);
    if (!available) return state.SkipWithError("the Available tab did not open");
    time_draws(state, b, &w);
    state.counters["rows"] = double(in.cat.count + st->offer_count);
}
BENCHMARK(BM_AvailableTabWith288Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
