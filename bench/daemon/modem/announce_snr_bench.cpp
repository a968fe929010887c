// Decode success of announce bursts against SNR (2500 Hz reference bandwidth) through the channel
// simulator: AWGN, moderate or poor Watterson fading. Prints one line per SNR step and the SNRs at
// which 50% and 99% of the bursts decode (linear interpolation between steps).
//
//   bench_modem_announce_snr [--channel awgn|good|moderate|poor] [--from dB] [--to dB]
//                            [--step dB] [--bursts N] [--threads N] [--seed N] [--at-start]
//
// Each burst: a random frame on a random announce slot, random carrier offset (+-10 Hz), phase and
// fractional timing, 0.3 s of noise either side; the test receiver searches the sync, hunts,
// tracks and decodes (--at-start gives it the true start instead of searching).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/announce_rx.h"
#include "tests/support/curve_cli.h"
#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"

namespace {

struct options {
    int channel = CHANSIM_FLAT;
    double from = -14, to = 20, step = 0.5;
    int bursts = 500;
    int threads = 4;
    uint64_t seed = 1;
    bool at_start = false;
};

struct outcome {
    bool ok;
    double seconds;
};

outcome one_burst(const options &o, double snr, uint64_t seed) {
    ann_rx_trial_params t;
    t.snr_db = snr;
    t.fading = o.channel;
    t.at_start = o.at_start;
    outcome r;
    r.ok = ann_rx_trial(&t, seed, &r.seconds);
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--channel") {
            std::string c = next();
            o.channel = c == "awgn"       ? CHANSIM_FLAT
                        : c == "good"     ? CHANSIM_GOOD
                        : c == "moderate" ? CHANSIM_MODERATE
                        : c == "poor"     ? CHANSIM_POOR
                                          : -1;
            if (o.channel < 0) {
                std::fprintf(stderr, "unknown channel %s (awgn, good, moderate, poor)\n", c.c_str());
                return 2;
            }
        } else if (a == "--from")
            o.from = std::atof(next());
        else if (a == "--to")
            o.to = std::atof(next());
        else if (a == "--step")
            o.step = std::atof(next());
        else if (a == "--bursts")
            o.bursts = std::atoi(next());
        else if (a == "--threads")
            o.threads = std::max(1, std::atoi(next()));
        else if (a == "--seed")
            o.seed = std::strtoull(next(), nullptr, 10);
        else if (a == "--at-start")
            o.at_start = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!(o.step > 0) || o.bursts <= 0) {
        std::fprintf(stderr, "step and bursts must be positive\n");
        return 2;
    }
    std::printf("# announce decode success, channel %d, %d bursts per point, %s\n", o.channel, o.bursts,
                o.at_start ? "start given" : "sync searched");
    std::printf("# snr_db  decoded  rate     median_ms  p99_ms\n");
    std::vector<std::pair<double, double>> curve;
    int full_runs = 0;
    for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step) {
        std::vector<outcome> res(o.bursts);
        std::atomic<int> next{0};
        auto work = [&] {
            for (int k; (k = next.fetch_add(1)) < o.bursts;)
                res[k] = one_burst(
                    o, snr, o.seed * 1000003ull + (uint64_t)std::lround(snr * 100) * 7919ull + (uint64_t)k);
        };
        std::vector<std::thread> th;
        for (int t = 0; t < o.threads; t++) th.emplace_back(work);
        for (auto &t : th) t.join();
        int good = 0;
        std::vector<double> times;
        for (auto &r : res) good += r.ok, times.push_back(r.seconds);
        std::sort(times.begin(), times.end());
        double rate = (double)good / o.bursts;
        curve.push_back({snr, rate});
        std::printf("%7.1f  %5d/%d  %6.4f  %8.2f  %8.2f\n", snr, good, o.bursts, rate,
                    times[times.size() / 2] * 1e3, times[(times.size() * 99) / 100] * 1e3);
        std::fflush(stdout);
        full_runs = good == o.bursts ? full_runs + 1 : 0;
        if (full_runs >= 2) break;
    }
    std::printf("# 50%% at %.2f dB, 99%% at %.2f dB\n", curve_crossing(curve, 0.5),
                curve_crossing(curve, 0.99));
    return 0;
}
