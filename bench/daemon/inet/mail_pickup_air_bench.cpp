// Two real zevrad on the frames air with the sample clock: gateway N0GGG reaches our own mail
// server over https and holds one mail for N0AAA, which has no internet and asks over the air.
// Over 20 runs: the simulated ms from A's query on the air to the mail stored at A, as p50 and
// p95 (goals 15 s and 25 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s
constexpr int k_runs = 20;

// One run's simulated ms from the query to the stored mail; -1 when it did not complete.
double one_run(int seed) {
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return -1;
    const std::string body = station_letters(200, uint32_t(seed));
    if (!fake.mail_state(R"({"mail": [{"id": 21, "sender": "DL1XYZ", "subject": "news", "box": "N0AAA", )"
                         R"("blob_b64": ")" +
                         mail_for_a_b64("news", body) + R"("}]})"))
        return -1;
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.nodes = 2;
    o.air = "frames";
    o.callsigns = {"N0GGG", "N0AAA"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
    if (!run.start(o)) return -1;
    StationOperator g, a;
    if (!g.sign_in(run.ports[0]) || !a.sign_in(run.ports[1])) return -1;
    if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos ||
        g.cmd("\"command\":\"mailserver_register\"").find("register_started") == std::string::npos ||
        !run.nodes[0]->wait_for_output("mailserver_registered", 60000))
        return -1;
    if (a.cmd("\"command\":\"mail_check_ota\"").find("qry_keyed") == std::string::npos) return -1;
    uint64_t asked = 0, stored = 0;
    const bool ok = run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &t) {
            for (const AirTimelineEntry &e : t) {
                if (e.node != 2) continue;
                if (!asked && e.event == "tx_mail_announce" && e.text.find("what=qry") != std::string::npos)
                    asked = e.tick;
                if (asked && !stored && e.event == "rx_mail_delivered") stored = e.tick;
            }
            return stored != 0;
        },
        180000);
    run.stop_all();
    return ok ? double(stored - asked) * k_tick_ms : -1;
}

void QueryToFirstStoredMail(benchmark::State &state) {
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < k_runs; i++)
            if (const double v = one_run(i + 1); v >= 0) ms.push_back(v);
    if (ms.empty()) {
        state.SkipWithError("no run completed");
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
    state.counters["runs_completed"] = double(ms.size());
    state.counters["p50_sim_ms"] = pct(0.50);
    state.counters["p95_sim_ms"] = pct(0.95);
    state.counters["max_sim_ms"] = ms.back();
}
BENCHMARK(QueryToFirstStoredMail)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
