// Three real zevrad on the frames air with the sample clock: A asks for weather over the air, the
// two others fetch it from our own web source and answer. Over 20 runs, each with its own
// callsigns and random sessions, hence its own slots: the simulated ms from A's INET_REQ on the
// air to the answer routed into A's cell, as p50 and p95 (goals 8 s and 15 s), on links of 0 dB
// (marginal) and of 10 dB (good).
#include <benchmark/benchmark.h>

#include "bench/daemon/inet/sim_runs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/support/inet_fake_run.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s
constexpr int k_runs = 20;

constexpr const char *kWeather =
    R"({"/wttr": {"body": "{\"nearest_area\":[{\"latitude\":\"52.5\",\"longitude\":\"13.4\"}],)"
    R"(\"current_condition\":[{\"temp_C\":\"7\",\"windspeedKmph\":\"20\",\"winddirDegree\":\"90\",)"
    R"(\"pressure\":\"1013\"}]}"}})";

// One run's simulated ms from the request to A's cell; -1 when it did not complete.
double one_run(InetFake &web, int seed, int link_db) {
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.nodes = 3;
    o.air = "frames";
    o.callsigns = {bench_sim_callsign("K", seed), bench_sim_callsign("W", seed),
                   bench_sim_callsign("N", seed)};
    o.links = bench_sim_links(3, link_db);
    o.keep_logs = bench_sim_logs_wanted();
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    if (!run.start(o)) return bench_sim_failed(seed, "the stations did not start");
    StationOperator g, a, b;
    if (!g.sign_in(run.ports[0]) || !a.sign_in(run.ports[1]) || !b.sign_in(run.ports[2]))
        return bench_sim_failed(seed, "sign-in failed");
    for (StationOperator *s : {&g, &b})
        s->cmd("\"command\":\"set_inet_source\",\"source_id\":\"wttr_now\",\"url_template\":\"" +
               web.url("/wttr?q={lat},{lon}") + "\"");
    if (a.cmd("\"command\":\"send_inet_ota_request\",\"lat\":\"52.5\",\"lon\":\"13.4\"").find("ota_request_sent") ==
        std::string::npos)
        return bench_sim_failed(seed, "the request was refused");
    uint64_t asked = 0, answered = 0;
    const bool ok = run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &t) {
            for (const AirTimelineEntry &e : t) {
                if (e.node != 2) continue;
                if (!asked && e.event == "tx_inet_req") asked = e.tick;
                if (asked && e.event == "rx_inet_resp_routed") answered = e.tick;
            }
            return answered != 0;
        },
        120000);
    run.stop_all();
    bench_sim_keep_logs(run, 3, "link_" + std::to_string(link_db) + "_seed_" + std::to_string(seed));
    return ok ? double(answered - asked) * k_tick_ms : bench_sim_failed(seed, "no result in time");
}

void InetRequestToCell(benchmark::State &state) {
    InetFake web;
    if (!web.start(ZEVRA_SOURCE_DIR) || !web.script(kWeather)) {
        state.SkipWithError("the web source did not start");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0, runs = bench_sim_runs_wanted(k_runs); i < runs; i++) {
            const double v = one_run(web, i + 1, int(state.range(0)));
            if (v >= 0) ms.push_back(v);
        }
    }
    bench_report_sim_runs(state, std::move(ms));
}
BENCHMARK(InetRequestToCell)->Arg(0)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
