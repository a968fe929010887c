// Decode success of announce bursts against SNR (2500 Hz reference bandwidth) through the station's
// own receive chain: each burst passes the channel simulator, the receiver's announce detector finds
// it in 512-sample blocks and the announce demodulator decodes the job it dispatches (--at-start:
// the demodulator alone, given the true start, to tell detection losses from demodulation losses).
// Prints one line per SNR step with the share each stage decoded, and the SNRs where 50% and 99%
// of the bursts decode. --readings 1 adds how the SNR read from each decoded burst stands from the
// SNR it was sent at (mean and standard deviation), read from the burst alone and with the noise of
// the air before it, as the station reads it.
//
//   bench_receiver_announce_curve [--channel awgn|good|moderate|poor] [--from dB] [--to dB]
//                                 [--step dB] [--bursts N] [--threads N] [--seed N] [--at-start 1]
//                                 [--readings 1]
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <iterator>
#include <vector>

#include "common/arena.h"
#include "common/log.h"
#include "daemon/dsp/fft_filter.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/psk.h"
#include "daemon/modem/psk_sync.h"
#include "daemon/receiver/announce_rx.h"
#include "daemon/receiver/receiver.h"
#include "daemon/receiver/receiver_internal.h"
#include "tests/support/announce_rx.h"
#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"

namespace {

constexpr size_t k_block = 512;
constexpr size_t k_margin = 3600;  // 0.3 s of noise either side of a burst
constexpr int k_outcomes = 6;      // announce_rx_outcome 0..5

struct options {
    std::string channel = "awgn";
    double from = -12, to = -4, step = 0.5;
    long bursts = 500;
    int threads = 4;
    long seed = 1;
    int at_start = 0;
    int readings = 0;
};

// The SNR read from one decoded burst: from the burst alone, and with the air before it.
struct reading {
    float alone = NAN, with_before = NAN;
};

// One worker thread's station: a receiver fed continuously, and the demodulator's records.
struct lane_station {
    receiver *rx = nullptr;
    std::vector<decode_job *> jobs;
    arena *a = arena_create(size_t(4) << 20);
    psk_params p{};
    static void take(decode_job *job, void *user) { static_cast<lane_station *>(user)->jobs.push_back(job); }
    lane_station() {
        receiver_config c{};
        c.sample_rate = 12000.0f;
        c.on_decode_job = take;
        c.user = this;
        c.bulk_armed_only = true;
        rx = receiver_create(&c);
        psk_params_init(&p, PSK_TYPE_QPSK, nullptr, 0);
    }
    ~lane_station() {
        receiver_destroy(rx);
        for (decode_job *j : jobs) decode_job_free(j);
        arena_destroy(a);
    }
};

// The burst of one trial and where it starts in the simulated audio.
struct trial {
    std::array<uint8_t, 11> frame;
    int32_t lane;
    std::vector<float> audio;
};

trial make_trial(int fading, double snr, uint64_t seed) {
    std::mt19937_64 rng(seed);
    trial t;
    for (uint8_t &b : t.frame) b = uint8_t(rng());
    const int32_t lanes[3] = {RX_LANE_ANNOUNCE_0, RX_LANE_ANNOUNCE_1, RX_LANE_ANNOUNCE_2};
    t.lane = lanes[rng() % 3];
    std::vector<float> burst(ANN_BURST_SAMPLES);
    ann_rx_render(t.frame.data(), channel_plan_center_hz(t.lane), burst.data());
    std::uniform_real_distribution<double> u(0.0, 1.0);
    chansim_params p;
    p.seed = rng();
    p.snr_db = snr;
    p.fading = fading;
    p.freq_offset_hz = (u(rng) * 2 - 1) * 10.0;
    p.phase_rad = u(rng) * 2 * M_PI;
    p.delay_samples = double(k_margin) + u(rng);
    p.tail_samples = k_margin;
    t.audio.resize(chansim_output_len(&p, burst.size()));
    chansim_apply(&p, burst.data(), burst.size(), t.audio.data(), t.audio.size());
    return t;
}

// The outcome of one burst (0: not decoded or decoded wrong).
int run_detected(lane_station &s, const trial &t, reading *read) {
    for (size_t off = 0; off < t.audio.size(); off += k_block)
        receiver_feed(s.rx, t.audio.data() + off, std::min(k_block, t.audio.size() - off));
    int outcome = 0;
    for (decode_job *j : s.jobs) {
        if (j->lane == t.lane && outcome == 0) {
            s.p.carrier_hz = channel_plan_center_hz(j->lane);
            std::array<uint8_t, 11> got{};
            announce_rx_report r;
            if (announce_rx_decode(&s.p, s.a, j->samples, int64_t(j->count), int64_t(j->pre), int64_t(j->guard),
                                   j->phase, j->offset_hz, got.data(), &r) &&
                got == t.frame) {
                outcome = r.outcome;
                const int32_t k = rx_ann_detector(j->lane);
                read->alone = rx_announce_snr_db(s.a, j->samples, int64_t(j->count), r.start, k, r.start);
                read->with_before = rx_announce_snr_db(s.a, j->samples, int64_t(j->count), r.start, k, 0);
            }
        }
        decode_job_free(j);
    }
    s.jobs.clear();
    return outcome;
}

int run_at_start(lane_station &s, const trial &t) {
    const float carrier = channel_plan_center_hz(t.lane);
    // Phase and offset measured on the sync at the true start, as the detector does.
    std::vector<cf32> tmpl(PSK_SYNC_TEMPLATE_SAMPLES), x(PSK_SYNC_TEMPLATE_SAMPLES + 600);
    psk_sync_generate(carrier, tmpl.data(), tmpl.size());
    for (size_t i = 0; i < x.size(); i++) x[i] = {t.audio[k_margin + i], 0.0f};
    fft_filter_bandpass_analytic(x.data(), x.size(), 12000.0f, carrier - 189.0f, carrier + 189.0f, nullptr);
    float off = 0.0f;
    const cf32 c = psk_sync_correlate(x.data(), tmpl.data(), tmpl.size(), 12000.0f, &off);
    s.p.carrier_hz = carrier;
    std::array<uint8_t, 11> got{};
    announce_rx_report r;
    const bool ok = announce_rx_decode(&s.p, s.a, t.audio.data(), int64_t(t.audio.size()), int64_t(k_margin), 0,
                                       std::atan2(c.im, c.re), off, got.data(), &r);
    return ok && got == t.frame ? r.outcome : 0;
}

void usage() {
    std::printf("bench_receiver_announce_curve [--channel awgn|good|moderate|poor] [--from dB] [--to dB]\n"
                "    [--step dB] [--bursts N] [--threads N] [--seed N] [--at-start 1] [--readings 1]\n");
}

}  // namespace

int main(int argc, char **argv) {
    log_init(0);
    log_set_stdout_suppressed(true);
    options o;
    const curve_arg args[] = {
        {"--channel", CURVE_ARG_TEXT, &o.channel}, {"--from", CURVE_ARG_DOUBLE, &o.from},
        {"--to", CURVE_ARG_DOUBLE, &o.to},         {"--step", CURVE_ARG_DOUBLE, &o.step},
        {"--bursts", CURVE_ARG_LONG, &o.bursts},   {"--threads", CURVE_ARG_INT, &o.threads},
        {"--seed", CURVE_ARG_LONG, &o.seed},       {"--at-start", CURVE_ARG_INT, &o.at_start},
        {"--readings", CURVE_ARG_INT, &o.readings},
    };
    if (!curve_cli_parse(argc, argv, args, std::size(args), usage)) return 2;
    const int fading = curve_channel_fading(o.channel);
    if (fading < 0 || !(o.step > 0) || o.bursts <= 0 || o.threads <= 0) {
        usage();
        return 2;
    }
    std::printf("# announce bursts, channel %s, %ld per point, %s\n", o.channel.c_str(), o.bursts,
                o.at_start ? "demodulator alone at the true start" : "receiver detector and demodulator");
    std::printf("# snr_db  rate    plain  wide   equal  track  search%s\n",
                o.readings ? "  read-alone mean sd  read-with-before mean sd (dB from the sent SNR)" : "");
    std::vector<lane_station> stations(size_t(o.threads));
    std::vector<std::pair<double, double>> curve;
    for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step) {
        std::vector<int> outcome(size_t(o.bursts), 0);
        std::vector<reading> read(size_t(o.bursts));
        curve_run_split(o.threads, o.bursts, [&](int th, long first, long n) {
            for (long k = first; k < first + n; k++) {
                const trial t = make_trial(fading, snr,
                                           uint64_t(o.seed) * 1000003ull + uint64_t(std::lround(snr * 100)) * 7919ull +
                                               uint64_t(k));
                outcome[size_t(k)] =
                    o.at_start ? run_at_start(stations[size_t(th)], t)
                               : run_detected(stations[size_t(th)], t, &read[size_t(k)]);
            }
        });
        long by[k_outcomes] = {};
        for (int v : outcome) by[v]++;
        const double rate = double(o.bursts - by[0]) / double(o.bursts);
        curve.push_back({snr, rate});
        const auto share = [&](int v) { return double(by[v]) / double(o.bursts); };
        std::printf("%7.1f  %6.4f  %5.3f  %5.3f  %5.3f  %5.3f  %5.3f", snr, rate, share(1), share(5), share(2),
                    share(4), share(3));
        if (o.readings) {
            // How the readings of the decoded bursts stand from the SNR sent.
            std::vector<double> alone_d, before_d;
            for (const reading &r : read) {
                alone_d.push_back(double(r.alone) - snr);
                before_d.push_back(double(r.with_before) - snr);
            }
            const curve_spread alone = curve_mean_sd(alone_d), before = curve_mean_sd(before_d);
            std::printf("  %+6.2f %5.2f  %+6.2f %5.2f", alone.mean, alone.sd, before.mean, before.sd);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("# 50%% at %.2f dB, 99%% at %.2f dB\n", curve_crossing(curve, 0.5), curve_crossing(curve, 0.99));
    return 0;
}
