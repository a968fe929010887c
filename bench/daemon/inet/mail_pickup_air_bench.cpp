// Two real zevrad on the frames air with the sample clock: a gateway reaches our own mail server
// over https and holds one mail for the other station, A, which has no internet and asks over the
// air. Over 20 runs, each with its own pair of callsigns: the simulated ms from A's query on the
// air to the mail stored at A, as p50 and p95 (goals 15 s and 25 s), on links of 0 dB (marginal:
// the mail goes as a long burst) and of 10 dB (good: one bulk frame). And twenty stations asking
// the one gateway for their mail: the simulated time until every one has stored its mail (goal
// 10 min), with every station asking in the same tick (first argument 0) or the asks drawn over a
// minute (60000 ms), on links of the second argument's level in dB.
#include <benchmark/benchmark.h>

#include "bench/daemon/inet/sim_runs.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/daemon/inet/gateway_mail.h"
#include "tests/support/inet_fake_run.h"

namespace {

constexpr double k_tick_ms = 512.0 / 12.0;  // one hub tick: a block of 512 samples at 12000/s
constexpr int k_runs = 20;

// One run's simulated ms from the query to the stored mail; -1 when it did not complete. Each
// seed has its own callsigns, so its own drawn answer slot.
double one_run(int seed, int link_db) {
    const std::string gw = bench_sim_callsign("K", seed), asker = bench_sim_callsign("W", seed);
    InetFake fake;
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return bench_sim_failed(seed, "the mail server did not start");
    const std::string body = station_letters(200, uint32_t(seed));
    if (!fake.mail_state(R"({"mail": [{"id": 21, "sender": "DL1XYZ", "subject": "news", "box": ")" + asker +
                         R"(", "blob_b64": ")" + mail_to_b64(asker, "news", body) + R"("}]})"))
        return bench_sim_failed(seed, "no mail seeded");
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.nodes = 2;
    o.air = "frames";
    o.callsigns = {gw, asker};
    // The frames air hands each frame its link's level as the heard SNR: 0 dB is a marginal link.
    o.links = bench_sim_links(2, link_db);
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
    o.keep_logs = bench_sim_logs_wanted();
    if (!run.start(o)) return bench_sim_failed(seed, "the stations did not start");
    StationOperator g, a;
    if (!g.sign_in(run.ports[0]) || !a.sign_in(run.ports[1])) return bench_sim_failed(seed, "sign-in failed");
    if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos ||
        g.cmd("\"command\":\"mailserver_register\"").find("register_started") == std::string::npos ||
        !run.nodes[0]->wait_for_output("mailserver_registered", 60000))
        return bench_sim_failed(seed, "the gateway did not register");
    if (a.cmd("\"command\":\"mail_check_ota\"").find("qry_keyed") == std::string::npos)
        return bench_sim_failed(seed, "the query was refused");
    uint64_t asked = 0, stored = 0;
    const bool ok = run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &t) {
            for (const AirTimelineEntry &e : t) {
                if (e.node != 2) continue;
                if (!asked && e.event == "tx_mail_qry") asked = e.tick;
                if (asked && !stored && e.event == "rx_mail_delivered") stored = e.tick;
            }
            return stored != 0;
        },
        180000);
    run.stop_all();
    bench_sim_keep_logs(run, 2, "link_" + std::to_string(link_db) + "_seed_" + std::to_string(seed));
    return ok ? double(stored - asked) * k_tick_ms : bench_sim_failed(seed, "no result in time");
}

void QueryToFirstStoredMail(benchmark::State &state) {
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0, runs = bench_sim_runs_wanted(k_runs); i < runs; i++)
            if (const double v = one_run(i + 1, int(state.range(0))); v >= 0) ms.push_back(v);
    bench_report_sim_runs(state, std::move(ms));
}
BENCHMARK(QueryToFirstStoredMail)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void TwentyStationsServedByOneGateway(benchmark::State &state) {
    constexpr int k_stations = 20;
    for (auto _ : state) {
        InetFake fake;
        InetFakeOptions fo;
        fo.tls = true;
        fo.mail = true;
        if (!fake.start(ZEVRA_SOURCE_DIR, fo)) return state.SkipWithError("the mail server did not start");
        std::vector<std::string> calls{"N0GGG"};
        std::string mail = R"({"mail": [)";
        for (int i = 0; i < k_stations; i++) {
            const std::string cs = std::string("K1S") + char('A' + i);
            calls.push_back(cs);
            mail += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(100 + i) +
                    R"(, "sender": "DL1XYZ", "subject": "", "box": ")" + cs + R"(", "blob_b64": ")" +
                    mail_to_b64(cs, "", station_letters(150, uint32_t(i + 1))) + R"("})";
        }
        if (!fake.mail_state(mail + "]}")) return state.SkipWithError("no mail seeded");
        AirHubRun run{ZEVRA_BIN_DIR};
        AirHubOptions o;
        o.nodes = k_stations + 1;
        o.air = "frames";
        o.callsigns = calls;
        o.links = bench_sim_links(k_stations + 1, int(state.range(1)));
        o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
        o.env = {"ZEVRA_CA_BUNDLE=" + fake.ca_path()};
        o.keep_logs = bench_sim_logs_wanted();
        if (!run.start(o)) return state.SkipWithError("the stations did not start");
        std::vector<StationOperator> ops(size_t(k_stations + 1));
        for (size_t n = 0; n < ops.size(); n++)
            if (!ops[n].sign_in(run.ports[n])) return state.SkipWithError("sign-in failed");
        if (ops[0].cmd("\"command\":\"set_mailserver\",\"url\":\"" + fake.url() + "/\",\"enabled\":true")
                    .find("\"ok\":true") == std::string::npos ||
            ops[0].cmd("\"command\":\"mailserver_register\"").find("register_started") == std::string::npos ||
            !run.nodes[0]->wait_for_output("mailserver_registered", 120000))
            return state.SkipWithError("the gateway did not register");
        // Each station asks at its drawn moment within the spread (all in the same tick for 0).
        const uint64_t spread_ms = uint64_t(state.range(0));
        std::vector<uint64_t> at_ms(ops.size(), 0);
        std::mt19937 draw(1);
        for (size_t n = 1; n < ops.size() && spread_ms; n++) at_ms[n] = draw() % spread_ms;
        uint64_t start_tick = 0;
        run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &t) {
                start_tick = t.empty() ? 0 : t.back().tick;
                return true;
            },
            1000);
        std::vector<size_t> order(ops.size() - 1);
        for (size_t n = 1; n < ops.size(); n++) order[n - 1] = n;
        std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return at_ms[x] < at_ms[y]; });
        for (size_t n : order) {
            const uint64_t tick = start_tick + uint64_t(double(at_ms[n]) / k_tick_ms);
            if (at_ms[n] && !run.wait_timeline(
                                [&](const std::vector<AirTimelineEntry> &t) {
                                    return !t.empty() && t.back().tick >= tick;
                                },
                                120000))
                return state.SkipWithError("the air stood still");
            ops[n].cmd("\"command\":\"mail_check_ota\"");
        }
        uint64_t first = 0, last = 0;
        std::vector<bool> served(ops.size(), false);
        const bool ok = run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &t) {
                int count = 0;
                for (const AirTimelineEntry &e : t) {
                    if (e.node < 2) continue;
                    if (!first && e.event == "tx_mail_qry") first = e.tick;
                    if (e.event == "rx_mail_delivered" && !served[e.node - 1]) {
                        served[e.node - 1] = true;
                        last = e.tick;
                    }
                }
                for (bool b : served) count += b ? 1 : 0;
                state.counters["served"] = count;
                return count == k_stations;
            },
            1800000);
        run.stop_all();
        bench_sim_keep_logs(run, k_stations + 1, "twenty");
        state.counters["all_served"] = ok ? 1 : 0;
        // Where the time went: queries nobody answered (the station then waits for the gateway to
        // volunteer after hearing its next presence beacon), GETs given up, volunteer answers.
        state.counters["qry_unanswered"] =
            double(run.count("mail_qry_unanswered") + run.count("mail_get_remembered"));
        state.counters["get_giveups"] = double(run.count("mail_get_retry_giveup"));
        state.counters["volunteered"] = double(run.count("mail_volunteer_scheduled", 1));
        state.counters["sim_s_to_last"] = first && last ? double(last - first) * k_tick_ms / 1000.0 : -1;
    }
}
BENCHMARK(TwentyStationsServedByOneGateway)
    ->Args({0, 0})
    ->Args({60000, 0})
    ->Args({60000, 10})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
