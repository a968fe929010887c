// Two real zevrad on the frames air with free pacing and the sample clock: A starts with a saved
// own call of three frames and arms it. From the hub's timeline: the simulated ms from the keying
// of the pass B heard to B's "emergency_received" (the goal: at most frames x 10.88 s + 1 s), and
// from A's arming (its first pass queued at once; B may miss it while its own beacon is on the
// air); and the wall ms from A's arming to B's hearing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>

#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/emergency_assembler.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/emergency/n0aaa_alert.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s

void DistressCallHeard(benchmark::State &state) {
    double sim_ms = -1, first_ms = -1, wall_ms = -1;
    int frames = 0;
    for (auto _ : state) {
        AirHubRun run{ZEVRA_BIN_DIR};
        const std::string data = run.dir.path + "/node1";
        mkdir(data.c_str(), 0700);
        station_manager *m = station_manager_create((data + "/zevra.db").c_str(), 3600);
        const emergency_alert a = n0aaa_alert();
        uint8_t f[EMERG_BURST_BYTES];
        emergency_build_burst(&a, "N0AAA", "Leg broken", 12, EMERG_KIND_REAL, f, sizeof f, &frames);
        emergency_message msg{};
        emergency_parse_burst(f, frames, &msg.alert, &msg.has_alert, &msg.seq, &msg.call_kind, msg.text1,
                              sizeof msg.text1, msg.text2, sizeof msg.text2);
        emergency_beacon_record_save(m, 12, emergency_message_crc16(&msg), f, frames, EMERG_KIND_REAL, 1);
        station_manager_destroy(m);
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

}  // namespace

BENCHMARK_MAIN();
