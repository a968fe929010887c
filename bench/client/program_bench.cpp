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
