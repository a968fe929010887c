// The rig commands against a running zevrad: another client's help round trip while set_rig waits
// on a radio that answers after 3 s (goal p99 <= 20 ms), the get_rig round trip (goal p50 <= 2 ms),
// list_rigs over 256 rig files (goal <= 100 ms), and the report mail request of a 48000-byte report
// (goal <= 1 ms).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/daemon/core/running_station.h"
#include "daemon/setup/cat_profile_mail.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/scripted_radio_run.h"

namespace {

// Times control commands as a client sees them, over a session with a running zevrad, and the
// building of one mail request in process. Rig files are written before the daemon starts; the
// answers are checked as they come in, and the round trips are kept for the percentiles or the
// median. The percentile helper sorts its own copy, gives -1 for no samples and caps the index at
// the last: for 1000 round trips p99 is index 990, the tenth longest.
double percentile(std::vector<double> v, int pct) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(pct) / 100)];
}

void BM_HelpWhileSetRigWaitsOnASlowRadio(benchmark::State &state) {
    ScriptedRadio radio;
    if (!radio.start(ZEVRA_BIN_DIR, {"--delay", "3000"})) return state.SkipWithError("no scripted radio");
    RunningStation st;
    const std::string rigs = st.tmp.path + "/rigs";
    mkdir(rigs.c_str(), 0755);
    test_write_file(rigs + "/scripted.ini", test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR)));
    if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
    // A second session, because the first has its set_rig answer outstanding while help is asked.
    StationOperator other;
    if (!other.sign_in(st.port)) return state.SkipWithError("no second session");
    std::vector<double> ms;
    for (auto _ : state) {
        // Sent without waiting for the answer, which is read only after the help round trips.
        st.op.c->send_command("{\"command\":\"set_rig\",\"kind\":\"omnirig\",\"device\":\"" + radio.port +
                              "\",\"ini\":\"scripted.ini\",\"client_id\":" + std::to_string(st.op.id) + "}");
        // Round trips for the first 2.5 s of the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        // The window closes half a second before the radio's 3000 ms delay is over, so the round
        // trips start while set_rig is still waiting.
        while (std::chrono::steady_clock::now() < end) {
            const auto t0 = std::chrono::steady_clock::now();
            if (other.cmd("\"command\":\"help\"").empty()) state.SkipWithError("no answer");
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        ControlMessage m;
        // Reads on past events to the set_rig response, so that the next command does not take it
        // for its own. A silence of 120 s also ends the loop.
        while (st.op.c->receive(&m, 120000) && m.type != CTRL_TYPE_RESP) {}
        // Drops the radio again, so the next iteration's set_rig starts from no rig.
        st.op.cmd("\"command\":\"set_rig\",\"kind\":\"none\"");
    }
    state.counters["help_p50_ms"] = percentile(ms, 50);
    state.counters["help_p99_ms"] = percentile(ms, 99);
    state.counters["round_trips"] = double(ms.size());
}
BENCHMARK(BM_HelpWhileSetRigWaitsOnASlowRadio)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_GetRigRoundTrip(benchmark::State &state) {
    RunningStation st;
    if (!st.start([](station_manager *sm) { station_manager_setting_set(sm, "rig_kind", "dummy"); }))
        return state.SkipWithError("zevrad did not start");
    std::vector<double> ms;
    for (auto _ : state) {
        double t = 0;
        if (st.timed("\"command\":\"get_rig\"", &t).find("\"type\":\"rig\"") == std::string::npos)
            state.SkipWithError("no rig answer");
        ms.push_back(t);
    }
    state.counters["p50_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
}
BENCHMARK(BM_GetRigRoundTrip)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_ListRigs256Files(benchmark::State &state) {
    RunningStation st;
    const std::string rigs = st.tmp.path + "/rigs";
    mkdir(rigs.c_str(), 0755);
    const std::string text = test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR));
    // Numbers from 1000 to 1255 give 256 distinct names of equal length; the contents are all
    // alike.
    for (int i = 0; i < 256; i++) test_write_file(rigs + "/radio" + std::to_string(1000 + i) + ".ini", text);
    if (!st.start(nullptr)) return state.SkipWithError("zevrad did not start");
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        double t = 0;
        const std::string r = st.timed("\"command\":\"list_rigs\"", &t);
        if (r.find("\"count\":256") == std::string::npos) state.SkipWithError("not 256 rig files");
        bytes = r.size();
        ms.push_back(t);
    }
    state.counters["median_ms"] = bench_median(ms);
    state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_ListRigs256Files)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReportMailRequest48000(benchmark::State &state) {
    std::string report;
    // The quotes and newlines in each line must be escaped in JSON, so the request takes more than
    // a plain copy. The loop stops at the first length of 48000 or more, and the resize cuts the
    // text to exactly 48000.
    for (int i = 0; report.size() < 48000; i++) report += "step " + std::to_string(i) + ": FA; -> FA00014074000; ok \"read\"\n";
    report.resize(48000);
    std::string out;
    for (auto _ : state) {
        if (!cat_profile_mail_json("Zevra CAT profile: Test", report.data(), report.size(), false, "r.txt", false, &out))
            state.SkipWithError("no request");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["request_bytes"] = double(out.size());
}
BENCHMARK(BM_ReportMailRequest48000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
