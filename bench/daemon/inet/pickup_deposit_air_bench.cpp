// Two real zevrad on the frames air with the sample clock: a gateway reaches our own mail server
// over https, the other station, A, has no internet and sends a mail to everyone. Over 20 runs,
// each with its own pair of callsigns: the simulated ms from A queueing the mail to A hearing that
// the gateway deposited it ("mail_pickup_deposited"), as p50 and p95 (goals 8 s and 12 s), for a
// body of 16 and of 120 letters (the mail's own air time grows with its length: about 0.7 s a
// short-burst frame), on links of 0 dB (marginal) and of 10 dB (good).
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

size_t events_of(const std::vector<AirTimelineEntry> &t, uint32_t node, const char *event) {
    return size_t(std::count_if(
        t.begin(), t.end(), [&](const AirTimelineEntry &e) { return e.node == node && e.event == event; }));
}

// One run's simulated ms from the send to A's "mail_pickup_deposited"; -1 when it did not complete.
double one_run(InetFake &mail, int seed, size_t letters, int link_db) {
    const std::string gw = bench_sim_callsign("K", seed), sender = bench_sim_callsign("W", seed);
    AirHubRun run{ZEVRA_BIN_DIR};
    AirHubOptions o;
    o.nodes = 2;
    o.air = "frames";
    o.callsigns = {gw, sender};
    o.links = bench_sim_links(2, link_db);
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.env = {"ZEVRA_CA_BUNDLE=" + mail.ca_path()};
    o.keep_logs = bench_sim_logs_wanted();
    if (!run.start(o)) return bench_sim_failed(seed, "the stations did not start");
    StationOperator g, a;
    if (!g.sign_in(run.ports[0]) || !a.sign_in(run.ports[1])) return bench_sim_failed(seed, "sign-in failed");
    if (g.cmd("\"command\":\"set_mailserver\",\"url\":\"" + mail.url() + "/\",\"enabled\":true")
                .find("\"ok\":true") == std::string::npos ||
        g.cmd("\"command\":\"mailserver_register\"").find("register_started") == std::string::npos ||
        !run.nodes[0]->wait_for_output("mailserver_registered", 60000))
        return bench_sim_failed(seed, "the gateway did not register");
    // A trusts a TAKEN only from a station it heard as a gateway.
    if (g.cmd("\"command\":\"beacon_now\"").find("Beacon-now accepted") == std::string::npos ||
        !run.wait_timeline(
            [&](const std::vector<AirTimelineEntry> &) {
                for (const std::string &row : station_db_query(
                         station_db_path(run, 2),
                         ("SELECT caps_inet FROM stations WHERE callsign = '" + gw + "'").c_str()))
                    if (row == "1") return true;
                return false;
            },
            90000))
        return bench_sim_failed(seed, "the gateway was not heard as one");
    size_t queued_before = 0;
    run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &t) {
            queued_before = events_of(t, 2, "tx_send_queued");
            return true;
        },
        1000);
    const std::string body = station_letters(letters, uint32_t(seed));
    if (a.cmd("\"command\":\"send_mail\",\"dst\":\"\",\"to\":[\"W1XYZ\"],\"subject\":\"for the "
              "net\",\"body\":\"" +
              body + "\"")
            .find("mail_queued") == std::string::npos)
        return bench_sim_failed(seed, "the mail was refused");
    uint64_t queued = 0, deposited = 0;
    const bool ok = run.wait_timeline(
        [&](const std::vector<AirTimelineEntry> &t) {
            size_t seen = 0;
            for (const AirTimelineEntry &e : t) {
                if (e.node != 2) continue;
                if (e.event == "tx_send_queued" && ++seen == queued_before + 1) queued = e.tick;
                if (queued && e.event == "mail_pickup_deposited") deposited = e.tick;
            }
            return deposited != 0;
        },
        180000);
    run.stop_all();
    bench_sim_keep_logs(run, 2,
                        "len_" + std::to_string(letters) + "_link_" + std::to_string(link_db) + "_seed_" +
                            std::to_string(seed));
    return ok ? double(deposited - queued) * k_tick_ms : bench_sim_failed(seed, "no result in time");
}

void BroadcastMailToDeposited(benchmark::State &state) {
    InetFakeOptions fo;
    fo.tls = true;
    fo.mail = true;
    InetFake mail;
    if (!mail.start(ZEVRA_SOURCE_DIR, fo)) {
        state.SkipWithError("the mail server did not start");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0, runs = bench_sim_runs_wanted(k_runs); i < runs; i++) {
            const double v = one_run(mail, i + 1, size_t(state.range(0)), int(state.range(1)));
            if (v >= 0) ms.push_back(v);
        }
    }
    bench_report_sim_runs(state, std::move(ms));
}
BENCHMARK(BroadcastMailToDeposited)
    ->Args({16, 0})
    ->Args({16, 10})
    ->Args({120, 0})
    ->Args({120, 10})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
