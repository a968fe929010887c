// zevra-client as a process: a headless run of 40 frames against a real zevrad (wall time), the
// CPU of a headless run of 600 frames against the scripted daemon (every command answered), and
// the CPU of a signed-in idle window under Xvfb over 60 s, with its frames a second, focused and
// with the keyboard focus taken away from it (the X server has no window manager to do that), and
// the frame time of a still desktop, of pointer motion over it and of Settings > Levels and Tune.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"
#include "tests/support/proc_cpu.h"
#include "tests/support/bench_client.h"

namespace {

constexpr const char *kPassword = "bench-pass";

struct Station {
    TestTempDir dir{"zevra-client-prog-bench"};
    ZevradChild daemon;
    uint16_t port = test_free_udp_port();
    Station() {
        if (!daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword})) std::abort();
        ControlClient probe(port);
        if (control_wait_for_help(probe).empty()) std::abort();
    }
};

Station &station() {
    static Station s;
    return s;
}

TestChildOptions client_env(const std::string &dir, const std::string &display) {
    TestChildOptions o;
    o.env = {"XDG_CONFIG_HOME=" + dir + "/config", "ZEVRA_DATA_DIR=" + dir + "/data", "DISPLAY=" + display};
    o.split_stderr = true;
    return o;
}

void BM_Headless40Frames(benchmark::State &state) {
    Station &s = station();
    for (auto _ : state) {
        TestChild c;
        c.start(ZEVRA_BIN_DIR "/zevra-client",
                {"--headless", "40", "--host", "127.0.0.1", "--port", std::to_string(s.port), "--password", kPassword},
                s.dir.path, client_env(s.dir.path, ""));
        if (c.wait_exit(60000) != 0) state.SkipWithError("headless run failed");
    }
}
BENCHMARK(BM_Headless40Frames)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Headless600FramesCpuFakeDaemon(benchmark::State &state) {
    TestTempDir dir{"zevra-client-headless-bench"};
    for (auto _ : state) {
        FakeDaemon fake;
        std::atomic<bool> done{false};
        // Signs in every client and answers every other command with a plain acknowledgement.
        std::thread answerer([&] {
            std::string cmd;
            while (!done.load())
                if (fake.next_command(&cmd, 50))
                    fake.answer(cmd, fake_command_name(cmd) == "auth" ? "{\"type\":\"auth\",\"client_id\":9}"
                                                                      : "{\"type\":\"ok\"}");
        });
        const double cpu0 = children_cpu_seconds();
        TestChild c;
        c.start(ZEVRA_BIN_DIR "/zevra-client",
                {"--headless", "600", "--host", "127.0.0.1", "--port", std::to_string(fake.port), "--password", "x"},
                dir.path, client_env(dir.path, ""));
        const int code = c.wait_exit(300000);
        const double cpu1 = children_cpu_seconds();
        done = true;
        answerer.join();
        if (code != 0 || c.output().find("\"state\":\"connected\"") == std::string::npos)
            state.SkipWithError("headless run failed or did not sign in");
        state.counters["cpu_ms"] = 1000.0 * (cpu1 - cpu0);
    }
}
BENCHMARK(BM_Headless600FramesCpuFakeDaemon)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_IdleWindowCpu(benchmark::State &state) {
    Station &s = station();
    Xvfb x;
    if (!x.start(s.dir.path)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const int seconds = int(state.range(0));
    const bool take_focus = state.range(1) != 0;
    for (auto _ : state) {
        TestChild c;
        bench_client_start(&c, {"--host", "127.0.0.1", "--port", std::to_string(s.port), "--password", kPassword, "--draw-stats"},
                s.dir.path, client_env(s.dir.path, x.name()));
        // Signed in and settled: the first refreshes are over.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        Display *dpy = take_focus ? XOpenDisplay(x.name().c_str()) : nullptr;
        if (dpy) {
            XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const double cpu0 = process_cpu_seconds(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu1 = process_cpu_seconds(c.pid);
        if (dpy) XCloseDisplay(dpy);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / seconds;
        unsigned long long frames = 0, unfocused = 0;
        double span = 0;
        const std::string err = c.errors();
        const size_t at = err.find("[client] frames ");
        if (at != std::string::npos)
            std::sscanf(err.c_str() + at, "[client] frames %llu (%llu unfocused) in %lf s", &frames, &unfocused, &span);
        state.counters["frames_per_s"] = span > 0 ? double(frames) / span : 0;
        state.counters["unfocused_frames"] = double(unfocused);
    }
}
BENCHMARK(BM_IdleWindowCpu)
    ->Args({60, 0})
    ->Args({60, 1})
    ->ArgNames({"seconds", "unfocused"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The signed-in client with the chat applet's window open ("lua-chat"), left idle for 60 s: the
// applet asks for no frames of its own, so the window stays below 1% of a core.
void BM_IdleChatWindowCpu(benchmark::State &state) {
    Station &s = station();
    Xvfb x;
    if (!x.start(s.dir.path)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        TestChild c;
        bench_client_start(&c, {"--host", "127.0.0.1", "--port", std::to_string(s.port), "--password", kPassword, "--nav", "chat:N0BBB",
                 "--draw-stats"},
                s.dir.path, client_env(s.dir.path, x.name()));
        std::this_thread::sleep_for(std::chrono::seconds(5));  // signed in and settled
        const double cpu0 = process_cpu_seconds(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double cpu1 = process_cpu_seconds(c.pid);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / 60;
    }
}
BENCHMARK(BM_IdleChatWindowCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The signed-in client with the World Map open over Europe, left idle for 60 s: the map asks for
// no frames of its own without a pulsing own emergency, so it stays below 1% of a core.
void BM_IdleMapWindowCpu(benchmark::State &state) {
    Station &s = station();
    Xvfb x;
    if (!x.start(s.dir.path, "1280x800x24")) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        TestTempDir home{"zevra-client-map-idle"};
        TestChild c;
        bench_client_start(&c, {"--host", "127.0.0.1", "--port", std::to_string(s.port), "--password", kPassword, "--nav",
                 "map:48.2,16.4,2000"},
                home.path, client_env(home.path, x.name()));
        std::this_thread::sleep_for(std::chrono::seconds(5));  // signed in and settled
        const double cpu0 = process_cpu_seconds(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const double cpu1 = process_cpu_seconds(c.pid);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / 60;
    }
}
BENCHMARK(BM_IdleMapWindowCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The signed-in client's frame time (--draw-stats: each frame from its start to the end of its
// drawing, p50 and p95 over the 20 s watched: SIGUSR1 starts the counts) under Xvfb at 1280 x 800
// on software GL, for 20 s after 5 s of settling: 0 the still desktop (the default tiled layout,
// which the station keeps for its callsign; the tray clock ticks once a second), 1 the pointer
// moving over it (40 moves a second, back and forth over the windows), 2 Settings >
// Levels and Tune open (settings:levels) and still, 3 the World Map over Europe alone (maximised)
// with every layer on and the pointer moving over it, 4 the same map panned: dragged with the left button held,
// back and forth. Also the client's CPU over the 20 s, its frames a second and how its frames
// were shown: drawn whole a minute, in parts and with nothing to show a second, and the share of
// the screen's pixels drawn.
void BM_FrameTime(benchmark::State &state) {
    Station &s = station();
    Xvfb x;
    if (!x.start(s.dir.path, "1280x800x24")) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const int mode = int(state.range(0));
    // The station keeps the default tiled layout, as a station past its set-up has it: the client
    // opens on those windows, not on the set-up window.
    if (!client_road::keep_layout(s.port, kPassword, client_road::tiled_layout())) {
        state.SkipWithError("the station did not keep the layout");
        return;
    }
    for (auto _ : state) {
        TestTempDir home{"zevra-client-frame-bench"};
        std::vector<std::string> args = {
            "--desktop",  "--host",  "127.0.0.1",   "--port", std::to_string(s.port),
            "--password", kPassword, "--draw-stats"};
        if (mode == 2) args.insert(args.end(), {"--nav", "settings:levels"});
        if (mode == 3 || mode == 4) {
            // The World Map over Europe with every layer on, the pointer moving over it.
            client_road::put_file(home.path + "/data/client_data/map_layers.txt",
                                  "stations=1\npois=1\nweather=1\ncities=1\nlegend=1\nnet=1\nlinks=1\nlinkpanel=1\n"
                                  "packs=1\nhintdone=0\ndaycolors=0\ngrid=1\npanel=0\n");
            // Alone and maximised: the set-up window of a station with steps to do stays shut.
            args.insert(args.end(), {"--solo", "--nav", "map:48.2,16.4,2000"});
        }
        TestChild c;
        bench_client_start(&c, args, home.path, client_env(home.path, x.name()));
        std::this_thread::sleep_for(std::chrono::seconds(5));  // signed in and settled
        Display *dpy = mode == 1 || mode >= 3 ? XOpenDisplay(x.name().c_str()) : nullptr;
        c.signal(SIGUSR1);  // the counts start again: only the 20 s watched are timed
        const double cpu0 = process_cpu_seconds(c.pid);
        const auto t0 = std::chrono::steady_clock::now();
        constexpr int kSeconds = 20;
        if (dpy) {
            const Window root = DefaultRootWindow(dpy);
            // Panning: the button held from the first place, by the server's own test input.
            auto button = [&](const char *what) {
                TestChild t;
                TestChildOptions o;
                o.env = {"DISPLAY=" + x.name()};
                if (t.start("/usr/bin/xdotool", {what, "1"}, home.path, o)) t.wait_exit(10000);
            };
            if (mode == 4) {
                XWarpPointer(dpy, None, root, 0, 0, 0, 0, 300, 300);
                XFlush(dpy);
                button("mousedown");
            }
            for (int i = 0; std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kSeconds); i++) {
                const int step = i % 200, px = step < 100 ? 100 + step * 10 : 1100 - (step - 100) * 10;
                if (mode == 4)
                    XWarpPointer(dpy, None, root, 0, 0, 0, 0, 300 + (step < 100 ? step : 200 - step) * 4, 300);
                else
                    XWarpPointer(dpy, None, root, 0, 0, 0, 0, px, 200 + (i % 50) * 8);
                XFlush(dpy);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            if (mode == 4) button("mouseup");
            XCloseDisplay(dpy);
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        }
        const double cpu1 = process_cpu_seconds(c.pid);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        const std::string err = c.errors();
        double p50 = 0, p95 = 0, span = 0;
        unsigned long long frames = 0, unfocused = 0;
        size_t n = 0;
        const size_t at = err.find("[client] frame time p50 ");
        if (at == std::string::npos ||
            std::sscanf(err.c_str() + at, "[client] frame time p50 %lf ms, p95 %lf ms over %zu frames", &p50,
                        &p95, &n) != 3) {
            state.SkipWithError("no frame time in the client's report");
            break;
        }
        const size_t fat = err.find("[client] frames ");
        if (fat != std::string::npos)
            std::sscanf(err.c_str() + fat, "[client] frames %llu (%llu unfocused) in %lf s", &frames,
                        &unfocused, &span);
        state.counters["p50_ms"] = p50;
        state.counters["p95_ms"] = p95;
        state.counters["frames"] = double(n);
        state.counters["frames_per_s"] = span > 0 ? double(frames) / span : 0;
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / kSeconds;
        const shown_stats shown = shown_of(err, frames);
        if (shown.read && span > 0) {
            state.counters["whole_per_min"] = 60.0 * shown.whole / span;
            state.counters["parts_per_s"] = shown.parts / span;
            state.counters["nothing_per_s"] = shown.nothing / span;
        }
        if (shown.pixels_percent >= 0) state.counters["pixels_drawn_percent"] = shown.pixels_percent;
    }
}
BENCHMARK(BM_FrameTime)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->ArgName("view")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The client's memory (resident set) a minute after its start with no window open, and in a client
// that opened every window kind once (from the station's kept layout: the built-in kinds and the
// shipped applets' windows) and closed them all again as the operator does (Escape, or the close
// button), a minute after the last closed; both signed in to a real zevrad under Xvfb. The ratio
// of the two is the figure: closed windows give back what they took.
const char *const k_every_kind[] = {"emergency", "nets",          "beacons",    "messages",     "settings",
                                    "time",      "forms",         "stations",   "map",          "waterfall",
                                    "station",   "organization",  "notifications", "notepad",   "tracked_data",
                                    "help",      "about",         "feedback",   "connect",      "notice",
                                    "first_run", "emerg_abort",   "lua-chat",   "lua-diagnostics", "lua-toolbox",
                                    "lua-updates"};

std::string every_kind_layout() {
    std::string l = R"({"v":1,"windows":[)";
    int i = 0;
    for (const char *id : k_every_kind) {
        if (i) l += ",";
        l += "{\"id\":\"" + std::string(id) + "\",\"x\":" + std::to_string(20 + 12 * i) + ",\"y\":" +
             std::to_string(10 + 8 * i) + ",\"w\":640,\"h\":420,\"z\":" + std::to_string(i + 1) + "}";
        i++;
    }
    return l + R"(],"icons":[],"ui_scale":1.000})";
}

// A size in kB a /proc file of the process gives on the line starting with key, in MiB (-1 when
// it cannot be read).
double proc_mib(pid_t pid, const char *file, const std::string &key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
    return -1;
}

// The resident set of a process, and its anonymous part (heap, driver buffers, stacks; not the
// program's and libraries' file pages).
double rss_mib(pid_t pid) { return proc_mib(pid, "status", "VmRSS:"); }
double anon_mib(pid_t pid) { return proc_mib(pid, "smaps_rollup", "Anonymous:"); }

// The share of a grid of points over the screen that shows the desktop's own colour (no window).
double desktop_share(const XwdShot &s, uint32_t desktop) {
    int n = 0, bare = 0;
    for (int y = 40; y < s.h - 60; y += 37)
        for (int x = 20; x < s.w - 20; x += 41, n++) bare += s.at(x, y) == desktop;
    return n ? double(bare) / n : 0;
}

// The close button of the focused window: its title bar is the longest run of the focused
// title's colour on the screen (at least 100 pixels: shown whole or nearly); the button stands at
// the bar's right end. False when none shows.
bool front_close_button(const XwdShot &s, uint32_t title, int *x, int *y) {
    int best = 0;
    for (int row = 0; row < s.h - 40; row++) {
        for (int col = 0, run = 0; col < s.w; col++) {
            run = s.at(col, row) == title ? run + 1 : 0;
            if (run <= best) continue;
            best = run;
            int end = col;
            while (end + 1 < s.w && s.at(end + 1, row) == title) end++;
            *x = end - 10;
            *y = row + 12;
        }
    }
    return best >= 100;
}

// A point on the title bar of a window not in front (its colour, a run of at least 12 pixels above
// the taskbar); false when none shows. A click there only brings that window to the front.
bool some_title(const XwdShot &s, uint32_t inactive, int *x, int *y) {
    for (int row = 0; row < s.h - 60; row++)
        for (int col = 0, run = 0; col < s.w; col++) {
            run = s.at(col, row) == inactive ? run + 1 : 0;
            if (run < 12) continue;
            *x = col - 6;
            *y = row + 2;
            return true;
        }
    return false;
}

// The station's mail server set (to this computer), so that Settings offers no default address as
// a change to apply or discard when it closes.
bool set_mail_server(uint16_t port) {
    ControlClient probe(port);
    const std::string auth = probe.request("{\"command\":\"auth\",\"password\":\"" + std::string(kPassword) + "\"}", 5000);
    const std::string r =
        probe.request("{\"client_id\":" + std::to_string(json_get_int64(auth.c_str(), "client_id", 0)) +
                          ",\"command\":\"set_mailserver\",\"url\":\"http://127.0.0.1:9\"}",
                      5000);
    return r.find("\"ok\"") != std::string::npos;
}

// The client's resident set a minute after start, fresh and with every window kind opened from
// the kept layout and closed; its anonymous part too (what the client and its driver allocated).
// ZEVRA_BENCH_SMAPS names a folder for both runs' memory maps (fresh.smaps, every.smaps).
void BM_MemoryAfterEveryWindowKind(benchmark::State &state) {
    Station &s = station();
    Xvfb x;
    if (!x.start(s.dir.path, "1280x800x24")) return state.SkipWithError("Xvfb did not start");
    for (auto _ : state) {
        double rss[2] = {0, 0}, anon[2] = {0, 0};
        for (int every = 0; every < 2; every++) {
            if (!set_mail_server(s.port))
                return state.SkipWithError("the station did not take its mail server");
            if (!client_road::keep_layout(s.port, kPassword,
                                          every ? every_kind_layout() : R"({"v":1,"windows":[],"icons":[],"ui_scale":1.000})"))
                return state.SkipWithError("the station did not keep the layout");
            TestTempDir home{"zevra-client-memory-bench"};
            // Flat shading: the desktop and the focused title each one colour.
            client_road::put_file(home.path + "/config/zevra/display.cfg", "shading=flat\n");
            TestChild c;
            bench_client_start(&c, {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(s.port), "--password",
                                    kPassword, "--text-log", home.path + "/text.log"},
                               home.path, client_env(home.path, x.name()));
            // Signed in, the layout's windows opened and drawn.
            if (!client_road::wait_for([&] { return client_road::log_has(home.path + "/text.log", "Zevra"); }, 60000))
                return state.SkipWithError("the client did not show");
            sleep(every ? 15 : 5);
            // The desktop's colour and the focused title's, as flat shading draws them.
            const uint32_t desktop = 0x008080, title = 0x000080, title_inactive = 0x757575;
            if (every) {
                // The windows closed as an operator closes them: Escape closes the window in front;
                // when a press changed nothing (a field holding the key), its close button, or a
                // click on another's title bar when none shows whole.
                XwdShot shot, before;
                bool bare = false;
                int presses = 0, clicks = 0;
                for (int i = 0; i < 400 && !bare; i++) {
                    if (!xwd_window_shot(x.name(), "Zevra Client", home.path, &shot)) break;
                    bare = desktop_share(shot, desktop) >= 0.95;
                    if (bare) break;
                    int bx = 0, by = 0;
                    if (i == 0 || shot.px != before.px) {
                        client_road::xdo(x.name(), home.path, {"key", "--window", "%1", "Escape", "sleep", "0.3"});
                        presses++;
                    } else if (front_close_button(shot, title, &bx, &by) || some_title(shot, title_inactive, &bx, &by)) {
                        client_road::click(x.name(), home.path, bx, by);
                        clicks++;
                    }
                    before = shot;
                }
                state.counters["closed"] = bare ? 1 : 0;
                state.counters["escapes"] = presses;
                state.counters["clicks"] = clicks;
            }
            sleep(60);
            rss[every] = rss_mib(c.pid);
            anon[every] = anon_mib(c.pid);
            if (const char *keep = std::getenv("ZEVRA_BENCH_SMAPS"); keep && keep[0]) {
                std::ifstream in("/proc/" + std::to_string(c.pid) + "/smaps");
                std::ofstream out(std::string(keep) + (every ? "/every.smaps" : "/fresh.smaps"));
                out << in.rdbuf();
            }
            c.signal(SIGTERM);
            c.wait_exit(30000);
        }
        state.counters["fresh_mib"] = rss[0];
        state.counters["every_kind_closed_mib"] = rss[1];
        state.counters["ratio"] = rss[0] > 0 ? rss[1] / rss[0] : 0;
        state.counters["fresh_anon_mib"] = anon[0];
        state.counters["every_kind_closed_anon_mib"] = anon[1];
    }
}
BENCHMARK(BM_MemoryAfterEveryWindowKind)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The offline client left still for 10 s: with nothing to animate the pacer falls to wait 0 and
// the window sleeps until an event (below 1% of a core).
void BM_OfflineStillCpu(benchmark::State &state) {
    TestTempDir dir{"zevra-client-still-bench"};
    Xvfb x;
    if (!x.start(dir.path, "1280x800x24")) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        TestChild c;
        bench_client_start(&c, {"--no-connect", "--desktop", "--draw-stats"}, dir.path,
                client_env(dir.path, x.name()));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // settled after start-up
        const double cpu0 = process_cpu_seconds(c.pid);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu1 = process_cpu_seconds(c.pid);
        c.signal(SIGTERM);
        c.wait_exit(30000);
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / 10;
    }
}
BENCHMARK(BM_OfflineStillCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
