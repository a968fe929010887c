// What an idle station costs: the CPU share of one zevrad doing nothing and its wake-ups per
// second (context switches of all its threads), over ZEVRA_IDLE_SECONDS (default 60) after a few
// seconds to settle. Alone on null audio, and as one of two daemons on the hub's audio air at
// real-time pacing, on silent air and with noise on the air (the hub's noise, no one sending).
// Goal: at most 2.5% of a core either way. And the share of a station hearing bursts
// continuously: B on the hub at real-time pacing while A sends it a long message (the bursts of
// the transfer, B's acknowledgements among them). Goal: at most 7% of a core.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/daemon/core/running_station.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/air_hub_run.h"

namespace {

struct ProcSample {
    double cpu_s = 0;
    uint64_t switches = 0;
};

ProcSample sample_of(pid_t pid) {
    ProcSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        s.cpu_s = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(tasks.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream status(tasks + "/" + e->d_name + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    s.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        closedir(d);
    }
    return s;
}

// ZEVRA_IDLE_BIN names another folder holding zevrad and zevra-air-hub (an older build, to measure
// before and after side by side).
std::string idle_bin() {
    const char *v = std::getenv("ZEVRA_IDLE_BIN");
    return v && *v ? v : ZEVRA_BIN_DIR;
}

int idle_seconds() {
    const char *v = std::getenv("ZEVRA_IDLE_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 60;
}

void measure(benchmark::State &state, pid_t pid) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (auto _ : state) {
        const ProcSample a = sample_of(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
        const ProcSample b = sample_of(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_pct"] = 100.0 * (b.cpu_s - a.cpu_s) / wall;
        state.counters["wakeups_per_s"] = double(b.switches - a.switches) / wall;
    }
}

void BM_IdleAlone(benchmark::State &state) {
    RunningStation s;
    s.bin_dir = idle_bin();
    if (!s.start(nullptr)) {
        state.SkipWithError("zevrad did not start");
        return;
    }
    measure(state, s.z.pid);
}
BENCHMARK(BM_IdleAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleOnHubRealTime(benchmark::State &state) {
    AirHubRun run(idle_bin());
    AirHubOptions o;
    o.free_pacing = false;
    o.sample_clock = false;
    if (!run.start(o)) {
        state.SkipWithError("the hub or its daemons did not start");
        return;
    }
    measure(state, run.nodes[0]->pid);
}
BENCHMARK(BM_IdleOnHubRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleHearingNoiseOnHubRealTime(benchmark::State &state) {
    AirHubRun run(idle_bin());
    AirHubOptions o;
    o.free_pacing = false;
    o.sample_clock = false;
    o.noise_snr = "10";
    o.noise_seed = "5";
    if (!run.start(o)) {
        state.SkipWithError("the hub or its daemons did not start");
        return;
    }
    measure(state, run.nodes[0]->pid);
}
BENCHMARK(BM_IdleHearingNoiseOnHubRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HearingBurstsOnHubRealTime(benchmark::State &state) {
    AirHubRun run(idle_bin());
    AirHubOptions o;
    o.free_pacing = false;
    o.sample_clock = false;
    StationOperator a, b;
    if (!station_pair_start(run, o, a, b)) {
        state.SkipWithError("the hub or its daemons did not start");
        return;
    }
    a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + station_letters(2400, 17) + "\"", 20000);
    // Measured once the first burst of the transfer has reached B.
    if (!run.nodes[1]->wait_for_output("rx_frame_decoded", 60000)) {
        state.SkipWithError("B heard nothing");
        return;
    }
    measure(state, run.nodes[1]->pid);
    // How busy the air was: frames B decoded over the whole run.
    const std::string out = run.nodes[1]->output();
    size_t frames = 0;
    for (size_t at = out.find("rx_frame_decoded"); at != std::string::npos; at = out.find("rx_frame_decoded", at + 1))
        frames++;
    state.counters["frames_decoded"] = double(frames);
}
BENCHMARK(BM_HearingBurstsOnHubRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
