// From A's SEND press to B's banner, on the simulated air: two real zevrad on the air hub with the
// sample clock and a zevra-client on each under its own X server. A's operator presses "SEND
// DISTRESS" on the Emergency form; B's client draws the banner. Reported: the wall ms from the
// press to the first frame of B's banner (its text in B's text log), and from the hub's timeline
// the simulated ms from A arming its call to B's station receiving it.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/client/client_road.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s

using client_road::log_has;

template <typename F> bool wait_until(F ok, int seconds, int step_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ok()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
    return true;
}

// One operator's desk: an X server and the client on it, opened on the Emergency window.
struct Desk {
    TestTempDir dir;
    Xvfb x;
    TestChild client;
    std::string log;
    explicit Desk(const char *name) : dir(name) {}
    bool start(uint16_t port, const char *nav) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
                 "HOME=" + dir.path};
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", STATION_PAIR_PASSWORD,
                             "--open", "emergency", "--solo", "--nav", nav, "--text-log", log},
                            dir.path, o);
    }
    bool click(int px, int py) {
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool",
                     {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", std::to_string(px),
                      std::to_string(py), "click", "1"},
                     dir.path, to))
            return false;
        return t.wait_exit(20000) == 0;
    }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(30000);
    }
};

void BM_SendPressToBannerOnTheAir(benchmark::State &state) {
    double wall_ms = -1, sim_ms = -1;
    for (auto _ : state) {
        AirHubRun run{ZEVRA_BIN_DIR};
        StationOperator sa, sb;
        if (!station_pair_start(run, AirHubOptions{}, sa, sb)) return state.SkipWithError("the stations did not start");
        Desk a("zevra-banner-air-a"), b("zevra-banner-air-b");
        if (!a.start(run.ports[0], "emergency:declare") || !b.start(run.ports[1], "emergency:heard"))
            return state.SkipWithError("a client did not start");
        if (!wait_until([&] { return log_has(a.log, "SEND DISTRESS") && log_has(a.log, "N0AAA"); }, 60, 50) ||
            !wait_until([&] { return log_has(b.log, "No emergencies heard.") && log_has(b.log, "N0BBB"); }, 60, 50))
            return state.SkipWithError("a client did not sign in");
        // The empty form's button: a real call with no position.
        const auto pressed = std::chrono::steady_clock::now();
        if (!a.click(400, 728)) return state.SkipWithError("the press did not happen");
        if (!wait_until([&] { return log_has(b.log, "Emergency heard from"); }, 300, 2))
            return state.SkipWithError("B's banner did not show");
        wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
        uint64_t armed_tick = 0, heard_tick = 0;
        bool armed = false, heard = false;
        run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &t) {
                for (const AirTimelineEntry &e : t) {
                    if (!armed && e.node == 1 && e.event == "sos_beacon_armed") armed = true, armed_tick = e.tick;
                    if (armed && !heard && e.node == 2 && e.event == "emergency_received") heard = true, heard_tick = e.tick;
                }
                return heard;
            },
            30000);
        if (heard) sim_ms = double(heard_tick - armed_tick) * k_tick_ms;
        a.stop();
        b.stop();
        run.stop_all();
    }
    state.counters["press_to_banner_wall_ms"] = wall_ms;
    state.counters["armed_to_received_sim_ms"] = sim_ms;
}
BENCHMARK(BM_SendPressToBannerOnTheAir)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
