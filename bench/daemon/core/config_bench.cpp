// The configuration roll-up and the capture list on a running zevrad over UDP: get_config round
// trips (goal p50 <= 1 ms), set_callsign until the "config" event reaches a second client (goal
// p50 <= 5 ms), and get_captures with 200 kept clips and 200 failure notes (goal <= 20 ms).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/daemon/core/running_station.h"
#include "daemon/audio/capture_file.h"
#include "daemon/stationdb/station_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts one daemon on the first call and hands the same one to later callers, so its startup
// stays out of their timed loops. It is kept until the process ends, which means settings changed
// by one benchmark are still there for the next. Callers must stop on null, as the error is
// already set on their state.
RunningStation *plain_station(benchmark::State &state) {
    static RunningStation *st = nullptr;
    if (!st) {
        st = new RunningStation;
        if (!st->start(nullptr)) {
            state.SkipWithError("zevrad did not start");
            return nullptr;
        }
    }
    return st;
}

void BM_GetConfig(benchmark::State &state) {
    RunningStation *st = plain_station(state);
    if (!st) return;
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        // The round trip time comes back through t, while the answer itself is checked so that an
        // error reply can't pass as a fast result.
        const std::string r = st->timed("\"command\":\"get_config\"", &t);
        if (r.find("\"type\":\"config\"") == std::string::npos) state.SkipWithError(("unexpected answer: " + r).c_str());
        ms.push_back(t);
    }
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_GetConfig)->Iterations(500)->Unit(benchmark::kMillisecond);

// One client sets the callsign and another, subscribed to "config", waits for the event, so the
// time spans the command's way in and the event's way out.
void BM_SetCallsignToConfigEvent(benchmark::State &state) {
    RunningStation *st = plain_station(state);
    if (!st) return;
    StationOperator watcher;
    if (!watcher.sign_in(st->port)) {
        state.SkipWithError("the second client could not sign in");
        return;
    }
    watcher.subscribe("config");
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        // The two callsigns alternate, N0BBB in round 0 and N0AAA in round 1, so each round asks
        // for a value different from the round before.
        const std::string cs = n++ % 2 ? "N0AAA" : "N0BBB";
        // Marked before the command goes out: the wait looks only past this point, otherwise the
        // event of two rounds ago with the same callsign would match at once.
        const size_t from = watcher.seen.size();
        const auto t0 = Clock::now();
        // Sent without waiting for the answer, which would otherwise add its own delay to the
        // measured time.
        st->op.c->send_command("{\"command\":\"set_callsign\",\"callsign\":\"" + cs +
                               "\",\"client_id\":" + std::to_string(st->op.id) + "}");
        if (!watcher.wait_event_after(from, {"\"stream\":\"config\"", "\"callsign\":\"" + cs + "\""}, 10000)) {
            state.SkipWithError("no config event");
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ControlMessage answer;
        // Taken off the socket after the clock has been read, so that answers don't queue up on
        // the setter's connection over the rounds.
        st->op.c->receive(&answer, 5000);  // the setter's own answer
    }
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_SetCallsignToConfigEvent)->Iterations(200)->Unit(benchmark::kMillisecond);

// A station on the sound-card backend (the test PCMs, so that it has a health monitor) with 200
// clips and 200 failure notes in its clips folder.
struct CaptureStation {
    // Declared first and so destroyed last: the folder outlasts the daemon and the client that use
    // it.
    TestTempDir tmp{"zevra-bench-clips"};
    ZevradChild z;
    StationOperator op;

    bool start() {
        const std::string clips = tmp.path + "/clips";
        mkdir(clips.c_str(), 0755);
        std::string notes;
        // 1200 samples at the header's rate of 12000 make 100 ms, which matches the end time set
        // to t + 100 below.
        std::vector<int16_t> x(1200, 5);
        for (int i = 1; i <= 200; i++) {
            char id[32];
            std::snprintf(id, sizeof id, "clip_%08d", i);
            // Clips start one second apart, so no two share a time: clip 1 runs from 1700000001000
            // to 1700000001100.
            const int64_t t = 1700000000000 + i * 1000;
            const std::string header = "{\"fmt\":2,\"rate\":12000,\"kind\":\"decode_clip\",\"outcome\":\"failed\","
                                       "\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"stage\":\"ldpc\",\"snr_db_3k\":-3.5,"
                                       "\"start_wall_ms\":" +
                                       std::to_string(t) + ",\"end_wall_ms\":" + std::to_string(t + 100) + "}";
            ac_writer *w = ac_writer_open((clips + "/" + id + ".zvac.zst").c_str(), header.c_str(), x.size(), 0);
            if (!w || !ac_writer_put(w, x.data(), x.size()) || !ac_writer_close(w, nullptr)) return false;
            // Each note carries its clip's id and start time, which ties the two together.
            notes += "{\"t\":" + std::to_string(t) + ",\"channel\":\"bulk\",\"mode\":\"ofdm8\",\"stage\":\"ldpc\","
                     "\"audio\":\"kept\",\"file\":\"" + id + "\",\"score\":0.7,\"snr_db\":-3.5}\n";
        }
        const std::string conf = tmp.path + "/alsa.conf";
        // The output PCM writes to a file over the null device, so no sound hardware is needed.
        if (!test_write_file(clips + "/failures.jsonl", notes) ||
            !test_write_file(conf, "pcm.zevra_out { type file slave.pcm \"null\" file \"" + tmp.path +
                                       "/out.raw\" format \"raw\" }\n"))
            return false;
        const std::string db = tmp.path + "/zevra.db";
        // The devices are stored in the database before zevrad starts, and the manager is
        // destroyed first so that it no longer holds the database when the daemon opens it.
        station_manager *sm = station_manager_create(db.c_str(), 0);
        if (!sm) return false;
        station_manager_setting_set(sm, "audio_playback_device", "zevra_out");
        station_manager_setting_set(sm, "audio_capture_device", "null");
        station_manager_destroy(sm);
        // The child inherits this variable when it is started. The result is kept in ok rather
        // than returned directly, so the variable is removed again on success and failure alike.
        setenv("ZEVRA_ALSA_CONF", conf.c_str(), 1);
        const uint16_t port = test_free_udp_port();
        const bool ok = z.start(std::string(ZEVRA_BIN_DIR) + "/zevrad", tmp.path, port,
                                {"--db", db, "--password", STATION_PAIR_PASSWORD, "--audio", "alsa", "--callsign",
                                 "N0AAA"}) &&
                        op.sign_in(port);
        unsetenv("ZEVRA_ALSA_CONF");
        return ok;
    }
};

void BM_GetCaptures200(benchmark::State &state) {
    static CaptureStation *st = nullptr;
    if (!st) {
        st = new CaptureStation;
        if (!st->start()) {
            state.SkipWithError("zevrad did not start");
            return;
        }
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string r = st->op.cmd("\"command\":\"get_captures\",\"limit\":200");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Both numbers must be 200, which shows that the whole set was listed and not a shorter
        // page. The check comes after the clock is read and adds nothing to the time.
        if (r.find("\"count\":200,\"total_kept\":200") == std::string::npos)
            state.SkipWithError(("unexpected answer: " + r.substr(0, 300)).c_str());
    }
    state.counters["p50_ms"] = bench_median(ms);
}
BENCHMARK(BM_GetCaptures200)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
