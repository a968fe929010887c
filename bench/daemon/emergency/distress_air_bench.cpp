// Two real zevrad on the frames air with free pacing and the sample clock: A starts with a saved
// own call of three frames and arms it.
// DistressCopiesOverAudioAir: the same call between two fresh stations on the audio air with the
// hub's seeded white noise on its fixed floor, the SNR the frames' own in 2500 Hz (every frame
// kind leaves at one level, 3.4 dB under a full-scale sine), 10 seeded trials per SNR unless
// ZEVRA_DISTRESS_TRIALS says otherwise (ZEVRA_DISTRESS_PARALLEL at once, default 3; the SNRs of
// ZEVRA_DISTRESS_SNRS="-26,-25,..." instead of the whole sweep; ZEVRA_DISTRESS_LOGS=DIR keeps each
// trial's station logs; ZEVRA_DISTRESS_FIRST_SEED=N seeds N onwards, default 1): the fraction of
// calls B has heard by the end of A's first, second and fourth pass (the copies combined), and
// the SNR where each crosses 50 %. Goal: two copies 2.5 dB lower than one. ZEVRA_DISTRESS_BIN names
// another folder holding zevrad and zevra-air-hub (a copy that stays put, or an older build). From the hub's timeline: the simulated ms from the keying
// of the pass B heard to B's "emergency_received" (the goal: at most frames x 10.88 s + 1 s), and
// from A's arming (its first pass queued at once; B may miss it while its own beacon is on the
// air); and the wall ms from A's arming to B's hearing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/emergency_assembler.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/emergency/n0aaa_alert.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s

// Writes the station's saved own call of three frames (A's data folder) before it starts.
// frames (when given): the frames of the call.
bool save_own_call(const std::string &data, int *frames_out = nullptr) {
    mkdir(data.c_str(), 0700);
    station_manager *m = station_manager_create((data + "/zevra.db").c_str(), 3600);
    if (!m) return false;
    const emergency_alert a = n0aaa_alert();
    uint8_t f[EMERG_BURST_BYTES];
    int frames = 0;
    emergency_build_burst(&a, "N0AAA", "Leg broken", 12, EMERG_KIND_REAL, f, sizeof f, &frames);
    emergency_message msg{};
    emergency_parse_burst(f, frames, &msg.alert, &msg.has_alert, &msg.seq, &msg.call_kind, msg.text1,
                          sizeof msg.text1, msg.text2, sizeof msg.text2);
    emergency_beacon_record_save(m, 12, emergency_message_crc16(&msg), f, frames, EMERG_KIND_REAL, 1);
    station_manager_destroy(m);
    if (frames_out) *frames_out = frames;
    return true;
}

void DistressCallHeard(benchmark::State &state) {
    double sim_ms = -1, first_ms = -1, wall_ms = -1;
    int frames = 0;
    for (auto _ : state) {
        AirHubRun run{ZEVRA_BIN_DIR};
        if (!save_own_call(run.dir.path + "/node1", &frames)) {
            state.SkipWithError("the own call was not saved");
            return;
        }
        AirHubOptions o;
        o.air = "frames";
        o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
        StationOperator op_a, op_b;
        if (!station_pair_start(run, o, op_a, op_b)) {
            state.SkipWithError("the stations did not start");
            return;
        }
        // Ticks of A's arming, of A's last keying before B heard the call, and of B's hearing.
        bool armed = false, heard = false;
        uint64_t armed_tick = 0, keyed_tick = 0, heard_tick = 0;
        auto armed_seen = std::chrono::steady_clock::now();
        const bool ok = run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &t) {
                for (const AirTimelineEntry &e : t) {
                    if (!armed && e.node == 1 && e.event == "sos_beacon_armed") {
                        armed = true;
                        armed_tick = e.tick;
                        armed_seen = std::chrono::steady_clock::now();
                    }
                    if (armed && !heard && e.node == 1 && e.event == "tx_burst_keyed") keyed_tick = e.tick;
                    if (armed && !heard && e.node == 2 && e.event == "emergency_received") {
                        heard = true;
                        heard_tick = e.tick;
                    }
                }
                return heard;
            },
            180000);
        if (!ok) {
            state.SkipWithError("B did not hear the call");
            return;
        }
        sim_ms = double(heard_tick - keyed_tick) * k_tick_ms;
        first_ms = double(heard_tick - armed_tick) * k_tick_ms;
        wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - armed_seen).count();
        run.stop_all();
    }
    state.counters["sim_ms"] = sim_ms;
    state.counters["sim_limit_ms"] = frames * 10880.0 + 1000.0;
    state.counters["first_pass_to_heard_sim_ms"] = first_ms;
    state.counters["wall_ms"] = wall_ms;
    state.counters["frames"] = frames;
}
BENCHMARK(DistressCallHeard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The passes A had keyed when B first heard the call (0: B never heard it within four).
int passes_to_heard(int snr, int seed) {
    const char *bin = std::getenv("ZEVRA_DISTRESS_BIN");
    AirHubRun run{bin && *bin ? bin : ZEVRA_BIN_DIR};
    if (!save_own_call(run.dir.path + "/node1")) return 0;
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(snr);
    o.noise_seed = std::to_string(seed);
    o.env = {"ZEVRA_SOS_REPEAT_MIN_MS=20000"};
    StationOperator a, b;
    if (!station_pair_start(run, o, a, b)) return 0;
    int passes = 0, heard_after = 0;
    uint64_t fourth_pass_tick = 0;
    run.wait_timeline_air(
        [&](const std::vector<AirTimelineEntry> &t) {
            passes = 0;
            for (const AirTimelineEntry &e : t) {
                if (e.node == 1 && (e.event == "sos_beacon_armed" || e.event == "sos_beacon_repeat")) {
                    passes++;
                    if (passes == 4 && !fourth_pass_tick) fourth_pass_tick = e.tick;
                }
                if (e.node == 2 && e.event == "emergency_received") {
                    heard_after = passes;
                    return true;
                }
            }
            // Past the fourth pass and the time its three frames take, the call counts as not heard.
            return fourth_pass_tick && run.hub_tick() > fourth_pass_tick + uint64_t(3 * 10880 / kAirTickMs) + 300;
        },
        20 * 60 * 1000, 10 * 60 * 1000);
    // ZEVRA_DISTRESS_LOGS names a folder for each trial's station logs (a-SNR-SEED.log, b-...).
    if (const char *dir = std::getenv("ZEVRA_DISTRESS_LOGS"); dir && *dir)
        for (size_t i = 0; i < run.nodes.size(); i++) {
            const std::string path = std::string(dir) + "/" + char('a' + i) + "-" + std::to_string(snr) +
                                     "-" + std::to_string(seed) + ".log";
            if (FILE *f = std::fopen(path.c_str(), "w")) {
                const std::string out = run.nodes[i]->output();
                std::fwrite(out.data(), 1, out.size(), f);
                std::fclose(f);
            }
        }
    return heard_after;
}

void DistressCopiesOverAudioAir(benchmark::State &state) {
    std::vector<int> snrs = {-29, -28, -27, -26, -25, -24, -23, -22};
    if (const char *only = std::getenv("ZEVRA_DISTRESS_SNRS")) {  // "a,b,...": this sweep instead (rising)
        snrs.clear();
        for (const char *p = only; *p;) {
            char *end = nullptr;
            const long v = std::strtol(p, &end, 10);
            if (end == p) break;
            snrs.push_back(int(v));
            p = *end == ',' ? end + 1 : end;
        }
    }
    const int trials = env_int("ZEVRA_DISTRESS_TRIALS", 10), parallel = env_int("ZEVRA_DISTRESS_PARALLEL", 3);
    // Seeds first_seed .. first_seed + trials - 1: a second sweep with fresh seeds checks the first.
    const int first_seed = env_int("ZEVRA_DISTRESS_FIRST_SEED", 1);
    for (auto _ : state) {
        std::vector<std::vector<double>> heard(3, std::vector<double>(snrs.size(), 0.0));
        for (size_t i = 0; i < snrs.size(); i++) {
            std::vector<int> got(size_t(trials), 0);
            std::atomic<int> next{0};
            std::vector<std::thread> workers;
            for (int w = 0; w < parallel; w++)
                workers.emplace_back([&] {
                    for (int k; (k = next++) < trials;) got[size_t(k)] = passes_to_heard(snrs[i], first_seed + k);
                });
            for (std::thread &w : workers) w.join();
            const int copies[3] = {1, 2, 4};
            for (int c = 0; c < 3; c++) {
                const long n = std::count_if(got.begin(), got.end(), [&](int p) { return p > 0 && p <= copies[c]; });
                heard[size_t(c)][i] = double(n) / double(trials);
                state.counters["copies" + std::to_string(copies[c]) + "_" + (snrs[i] < 0 ? "m" : "p") +
                               std::to_string(std::abs(snrs[i]))] = heard[size_t(c)][i];
            }
        }
        // Where each count of copies crosses one half (interpolated between the sweep's SNRs).
        const char *names[3] = {"snr50_copies1", "snr50_copies2", "snr50_copies4"};
        for (int c = 0; c < 3; c++) {
            double at = NAN;
            for (size_t i = 0; i + 1 < snrs.size() && std::isnan(at); i++) {
                const double lo = heard[size_t(c)][i], hi = heard[size_t(c)][i + 1];
                if (lo < 0.5 && hi >= 0.5) at = snrs[i] + (0.5 - lo) / (hi - lo) * (snrs[i + 1] - snrs[i]);
            }
            if (std::isnan(at) && heard[size_t(c)][0] >= 0.5) at = snrs[0];
            state.counters[names[c]] = at;
        }
    }
}
BENCHMARK(DistressCopiesOverAudioAir)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
