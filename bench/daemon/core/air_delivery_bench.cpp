// Message delivery over the audio air against SNR: two fresh zevrad processes on the hub with the
// sample clock and white noise on its fixed floor (one noise seed per trial), A sends B a text of
// ordinary letters that does not compress (47, 600, 1,200, 2,400 or 8,000 characters), on a steady
// link and, for 1,200 characters, under moderate and poor Watterson fading (one fading seed per
// trial; the SNR is then the mean). The SNR is the frames' own, in 2500 Hz (every frame kind leaves
// at one level, 3.4 dB under a full-scale sine: the hub's floor is set that much higher). For each
// SNR: the fraction delivered byte for byte and acknowledged, the median time from `send` to
// "message_acked" in air seconds (the sample clock of A's log) and the text's bit rate over that
// time, the trials where B held the text while A's row was never acknowledged (unacked: left
// deferred or failed at A, 30 s of air after the limit at most), the fractions B held the text (held) and A had its acknowledgement
// within 60 s of air (acked60), and for asks for bulk how far B's measured estimate of A stood from the
// SNR (the 90th percentile of the difference, est_spread_db); for each case, the SNR where the delivered fraction
// crosses 50 % (interpolated between the SNRs of the sweep). The link table the stations decide by
// is printed first, with the curves its thresholds come from. Goals: 1,200 characters 90 %
// delivered at +1 dB within 30 s of air; a chat line 50 % at or below -9.5 dB; under poor fading
// 1,200 characters 90 % at +6 dB.
//
// The relayed cases run three stations, A, V and D, where A and D cannot hear each other and V in
// the middle hears both; all are fresh, so V must make itself known and carry the message (a chat
// line and 1,200 characters). Their time runs from `send` to D's delivery (goals: 90 s and 150 s).
//
// ZEVRA_DELIVERY_TRIALS (default 2, 10 for the figures that count) sets the seeded trials per SNR,
// ZEVRA_DELIVERY_PARALLEL (default 3) how many trials (station pairs) run at once; --benchmark_filter picks
// cases (chars1200_poor/, ...); ZEVRA_DELIVERY_SNRS="-6,-5" sweeps those SNRs instead;
// ZEVRA_DELIVERY_SHOW=1 prints the end of A's log for each lost trial; ZEVRA_DELIVERY_BIN names
// another folder holding zevrad and zevra-air-hub (a copy that stays put while the tree is rebuilt,
// or an older build to compare with); ZEVRA_DELIVERY_LOGS names a folder where each trial's station
// logs are written (a-CHARS-SNR-SEED.log, b-...), to read why a trial ended as it did.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/rules/link_curves.h"
#include "tests/daemon/core/station_pair.h"

namespace {

constexpr double kAirLimitS = 240;
// A line B already holds when the limit comes is given this much more air for its acknowledgement:
// one delivered in the limit's last seconds is not counted as left unacknowledged.
constexpr double kAckGraceS = 30;

struct Trial {
    bool delivered = false;
    double air_s = -1;
    double est_error_db = NAN;  // B's measured estimate of A at A's ask for bulk, less the SNR
    bool delivered_unacked = false;  // B holds the text, yet A's row was never settled by an acknowledgement
};

// Where the stations' programs are.
std::string bin_dir() {
    const char *v = std::getenv("ZEVRA_DELIVERY_BIN");
    return v && *v ? v : ZEVRA_BIN_DIR;
}

// Writes every node's output of a trial into ZEVRA_DELIVERY_LOGS when it is set.
void keep_logs(const AirHubRun &run, const std::string &what) {
    const char *dir = std::getenv("ZEVRA_DELIVERY_LOGS");
    if (!dir || !*dir) return;
    for (size_t i = 0; i < run.nodes.size(); i++) {
        const std::string path = std::string(dir) + "/" + char('a' + i) + "-" + what + ".log";
        if (FILE *f = std::fopen(path.c_str(), "w")) {
            const std::string out = run.nodes[i]->output();
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
    }
}

int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The log clock (seconds) of the first line of out holding every part; -1 when none.
double line_seconds(const std::string &out, const std::vector<std::string> &parts) {
    const size_t at = station_output_line(out, parts);
    if (at == std::string::npos) return -1;
    const size_t open = out.find('[', at);
    return open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 1, nullptr);
}

// One message of chars letters from A to B at snr dB under noise (and fading) seed seed.
Trial one_trial(size_t chars, const std::string &fading, double snr, int seed) {
    Trial t;
    const std::string text = station_letters(chars, uint32_t(seed) * 7919u + uint32_t(chars));
    AirHubOptions o;
    o.air = "audio";
    o.noise_snr = station_floor_for_frames(snr);
    o.noise_seed = std::to_string(seed);
    o.fading = fading;
    o.fading_seed = std::to_string(seed);
    StationOperator a, b;
    // A start that fails on a busy machine is made again: it says nothing about the air.
    std::unique_ptr<AirHubRun> held;
    for (int i = 0; i < 3 && !held; i++) {
        held = std::make_unique<AirHubRun>(bin_dir());
        if (!station_pair_start(*held, o, a, b)) held.reset();
    }
    if (!held) return t;
    AirHubRun &run = *held;
    a.subscribe("notifications");
    a.subscribe("tx_status");
    a.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"" + text + "\"", 20000);
    // Until the acknowledgement, the row failing (refused, or the retries and relay search spent),
    // or kAirLimitS seconds of air on A's log clock (kAckGraceS more when B holds the text by
    // then): a message not through by then counts as lost.
    // Half an hour of wall time ends a run whose air stalled.
    const auto wall_end = std::chrono::steady_clock::now() + std::chrono::minutes(30);
    double sent = -1;
    const std::vector<std::string> failed = {"\"stream\":\"tx_status\"", "\"state\":\"failed\""};
    const auto b_holds = [&] {
        return station_db_query(station_db_path(run, 2), "SELECT CAST(body AS TEXT) FROM messages WHERE sender = 'N0AAA'") ==
               std::vector<std::string>{text};
    };
    bool grace = false;
    while (std::chrono::steady_clock::now() < wall_end && a.count({"message_acked"}) == 0 && a.count(failed) == 0) {
        a.pump(200);
        const std::string out = run.nodes[0]->output();
        if (sent < 0) sent = line_seconds(out, {"tx_send_queued"});
        const size_t open = out.rfind("\n[", out.size() > 1 ? out.size() - 2 : 0);
        const double now = open == std::string::npos ? -1 : std::strtod(out.c_str() + open + 2, nullptr);
        if (sent >= 0 && now - sent > kAirLimitS) {
            grace = grace || b_holds();
            if (!grace || now - sent > kAirLimitS + kAckGraceS) break;
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "%zu-%s%g-%d", chars, fading.c_str(), snr, seed);
    keep_logs(run, what);
    if (a.count({"message_acked"}) == 0) {
        t.delivered_unacked = b_holds();
        if (std::getenv("ZEVRA_DELIVERY_SHOW")) {
            // Why a lost trial ended: the end of A's log.
            const std::string out = run.nodes[0]->output();
            std::fprintf(stderr, "lost: %zu chars at %g dB, seed %d %s\n%s\n", chars, snr, seed,
                         fading.c_str(), out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str());
        }
        return t;
    }
    t.delivered = b_holds();
    const std::string out = run.nodes[0]->output();
    const double acked = line_seconds(out, {"drain_exchange_end_stagger", "why=ack_delivered"});
    if (sent >= 0 && acked >= sent) t.air_s = acked - sent;
    const std::string out_b = run.nodes[1]->output();
    const size_t asked = station_output_line(out_b, {"rts_answer_decision", "from=N0AAA", "unit=bulk"});
    const double heard = station_line_number(out_b, asked, "heard_db", -99.0);
    if (heard > -99.0) t.est_error_db = heard - snr;
    return t;
}

// One relayed message of chars letters from A through V to D at snr dB under noise seed seed.
Trial relay_trial(size_t chars, double snr, int seed) {
    Trial t;
    const std::string text = station_letters(chars, uint32_t(seed) * 7919u + uint32_t(chars));
    AirHubRun run(bin_dir());
    AirHubOptions o;
    o.air = "audio";
    o.nodes = 3;
    o.callsigns = {"N0AAA", "N0VVV", "N0DDD"};
    o.links = {"1:3:off", "3:1:off"};
    o.extra = {"--password", STATION_PAIR_PASSWORD, "--transmit-at-start"};
    o.noise_snr = station_floor_for_frames(snr);
    o.noise_seed = std::to_string(seed);
    if (!run.start(o)) return t;
    StationOperator a;
    if (!a.sign_in(run.ports[0])) return t;
    a.cmd("\"command\":\"send\",\"dst\":\"N0DDD\",\"message\":\"" + text + "\"", 20000);
    const auto first_tick = [](const std::vector<AirTimelineEntry> &all, uint32_t node, const char *event,
                               const std::string &part) -> int64_t {
        for (const AirTimelineEntry &e : all)
            if (e.node == node && e.event == event && e.text.find(part) != std::string::npos) return int64_t(e.tick);
        return -1;
    };
    const std::string len = "len=" + std::to_string(chars);
    run.wait_timeline_air(
        [&](const std::vector<AirTimelineEntry> &all) { return first_tick(all, 3, "rx_message_delivered", len) >= 0; },
        uint64_t(kAirLimitS * 1000) * 2, 30 * 60 * 1000);
    char what[64];
    std::snprintf(what, sizeof what, "relay%zu-%g-%d", chars, snr, seed);
    keep_logs(run, what);
    const std::vector<AirTimelineEntry> all = run.timeline();
    const int64_t queued = first_tick(all, 1, "tx_send_queued", ""), got = first_tick(all, 3, "rx_message_delivered", len);
    t.delivered = got >= 0 && station_db_query(station_db_path(run, 3),
                                               "SELECT CAST(body AS TEXT) FROM messages WHERE receiver = 'N0DDD'") ==
                                  std::vector<std::string>{text};
    if (t.delivered && queued >= 0 && got >= queued) t.air_s = double(got - queued) * kAirTickMs / 1000.0;
    if (std::getenv("ZEVRA_DELIVERY_LOGS")) std::fprintf(stderr, "%s: %s %.1f s\n", what, t.delivered ? "delivered" : "lost", t.air_s);
    return t;
}

std::string snr_name(double snr) {
    char text[16];
    std::snprintf(text, sizeof text, "%c%g", snr < 0 ? 'm' : 'p', std::fabs(snr));
    return text;
}

void DeliveryOverAudioAir(benchmark::State &state, size_t chars, std::string fading, std::vector<double> snrs,
                          bool relayed = false) {
    const int trials = env_int("ZEVRA_DELIVERY_TRIALS", 2);
    if (const char *only = std::getenv("ZEVRA_DELIVERY_SNRS")) {  // "a,b,...": this sweep instead
        snrs.clear();
        for (const char *p = only; *p;) {
            char *end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p) break;
            snrs.push_back(v);
            p = *end == ',' ? end + 1 : end;
        }
    }
    const int parallel = env_int("ZEVRA_DELIVERY_PARALLEL", 3);
    for (auto _ : state) {
        std::vector<double> fraction;
        for (double snr : snrs) {
            std::vector<Trial> got(static_cast<size_t>(trials));
            std::atomic<int> next{0};
            std::vector<std::thread> workers;
            for (int w = 0; w < parallel; w++)
                workers.emplace_back([&] {
                    for (int i; (i = next++) < trials;)
                        got[size_t(i)] = relayed ? relay_trial(chars, snr, i + 1) : one_trial(chars, fading, snr, i + 1);
                });
            for (std::thread &w : workers) w.join();
            std::vector<double> air, spread;
            int delivered = 0, unacked = 0, within60 = 0, within_goal = 0;
            for (const Trial &t : got) {
                unacked += t.delivered_unacked;
                if (std::isfinite(t.est_error_db)) spread.push_back(std::fabs(t.est_error_db));
                if (t.delivered) {
                    delivered++;
                    within60 += t.air_s > 0 && t.air_s <= 60;
                    within_goal += t.air_s > 0 && t.air_s <= (chars > 47 ? 150 : 90);
                    if (t.air_s > 0) air.push_back(t.air_s);
                }
            }
            std::sort(air.begin(), air.end());
            std::sort(spread.begin(), spread.end());
            if (!spread.empty())
                state.counters["est_spread_db_" + snr_name(snr)] = spread[(spread.size() * 9) / 10 < spread.size()
                                                                              ? (spread.size() * 9) / 10
                                                                              : spread.size() - 1];
            const double median = air.empty() ? -1 : air[air.size() / 2];
            fraction.push_back(double(delivered) / double(trials));
            state.counters["frac_" + snr_name(snr)] = fraction.back();
            state.counters["unacked_" + snr_name(snr)] = unacked;
            state.counters["held_" + snr_name(snr)] = double(delivered + unacked) / double(trials);
            state.counters["acked60_" + snr_name(snr)] = double(within60) / double(trials);
            state.counters["air_s_" + snr_name(snr)] = median;
            if (relayed) {
                // The relay goals: a chat line within 90 s, longer texts within 150 s; and the slowest.
                state.counters["in_goal_" + snr_name(snr)] = double(within_goal) / double(trials);
                state.counters["slowest_s_" + snr_name(snr)] = air.empty() ? -1 : air.back();
            }
            state.counters["bps_" + snr_name(snr)] = median > 0 ? 8.0 * double(chars) / median : 0;
        }
        // The lowest SNR of the sweep from which the fraction stays at or above one half.
        double snr50 = NAN;
        for (size_t i = snrs.size(); i-- > 0;) {
            if (fraction[i] < 0.5) {
                if (i + 1 < snrs.size())
                    snr50 = snrs[i] + (0.5 - fraction[i]) / (fraction[i + 1] - fraction[i]) * (snrs[i + 1] - snrs[i]);
                break;
            }
            if (i == 0) snr50 = snrs[0];  // at or below the sweep's lowest SNR
        }
        state.counters["snr50_db"] = snr50;
    }
}

// The sweeps reach from where little arrives to where all of it does (the frames' SNR in dB).
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars47, 47, "", std::vector<double>{-11, -10, -9, -8, -6})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars600, 600, "", std::vector<double>{-10, -8, -6, -3, 0, 3})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars1200, 1200, "", std::vector<double>{-2, -1, 0, 1, 2, 3, 4, 6})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars2400, 2400, "", std::vector<double>{0, 1, 3, 6, 8})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars8000, 8000, "", std::vector<double>{0, 1, 2, 4, 6, 8})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars1200_moderate, 1200, "moderate",
                  std::vector<double>{0, 3, 6, 10})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, chars1200_poor, 1200, "poor", std::vector<double>{0, 3, 6, 10})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, relayed47, 47, "", std::vector<double>{0, 6}, true)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(DeliveryOverAudioAir, relayed1200, 1200, "", std::vector<double>{3, 6}, true)
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    char table[2048];
    link_table_describe(table, sizeof table);
    std::printf("# the link table the stations decide by (frames' own SNR in 2500 Hz):\n%s", table);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
