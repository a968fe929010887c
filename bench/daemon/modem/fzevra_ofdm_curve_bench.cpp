// FZevra OFDM frame success against SNR (2500 Hz reference bandwidth) through the channel simulator:
// one frame rendered as the transmitter does (FEC chain, preamble, OFDM, clip and low-pass), leading
// noise, channel, the two-halves preamble search, mix down, demodulation and decoding
// (tests/support/fzevra_ofdm_rx). Prints one line per SNR step with the median and 99th-percentile
// thread CPU time of rendering and of receiving one frame, and the SNRs where 10, 50, 90 and 99% of
// frames decode exactly.
//
//   bench_modem_fzevra_ofdm_curve [--rung 0|1|2] [--channel awgn|good|moderate|poor] [--from dB]
//                                 [--to dB] [--step dB] [--frames N] [--threads N] [--seed N]
//                                 [--ppm N] [--offset Hz]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"
#include "tests/support/fzevra_ofdm_rx.h"

namespace {

// Sweeps the SNR for one rung and one channel, and reports both the share of frames decoded
// exactly and the CPU time they took. Worker threads call one_frame with an arena of their own,
// then merge results through an atomic counter and two timing lists behind a mutex. After the
// workers finish, the main thread turns these into a rate and quantiles, prints the line and adds
// a point to the curve. The sweep ends at the upper SNR or after two points in a row without a
// loss.
struct options {
    int rung = 0;
    std::string channel = "awgn";
    double from = -4, to = 12, step = 0.5;
    long frames = 500;
    int threads = 3;
    long seed = 1;
    double ppm = 100, offset = 3;
};

void usage() {
    std::printf(
        "usage: bench_modem_fzevra_ofdm_curve [--rung 0|1|2] [--channel awgn|good|moderate|poor] [--from dB]\n"
        "       [--to dB] [--step dB] [--frames N] [--threads N] [--seed N] [--ppm N] [--offset Hz]\n");
}

// An unknown name gives -1, which main answers with the usage text and status 2.
int fading_of(const std::string &c) {
    if (c == "awgn") return CHANSIM_FLAT;
    if (c == "good") return CHANSIM_GOOD;
    if (c == "moderate") return CHANSIM_MODERATE;
    if (c == "poor") return CHANSIM_POOR;
    return -1;
}

// Reads the CPU clock of the calling thread, so other workers and time spent waiting are left out.
// Only differences between two readings on the same thread mean anything. Seconds and nanoseconds
// both become milliseconds: 2 s and 500000 ns give 2000.5.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// Picks the nearest ranked value without interpolating. For 500 values, q = 0.5 gives index 250
// and q = 0.99 gives 494.51, cut to index 494. The list is taken by value, so sorting leaves the
// caller's order alone; an empty list gives NaN.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

// The defaults describe a failed frame: an early return from one_frame leaves exact false, so the
// frame counts as lost.
struct outcome {
    bool exact = false;
    double render_ms = 0, receive_ms = 0;
};

// Takes one frame from random payload to comparison. The seed fixes the payload, phase, delay and
// the simulator's own seed, so the same arguments repeat the same frame.
outcome one_frame(const options &o, int fading, double snr, uint64_t seed, arena *a) {
    outcome r;
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> payload(fzevra_ofdm_rung_capacity(o.rung));
    for (auto &b : payload) b = (uint8_t)rng();
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    // The renderer takes parallel lists of slices, lengths and rungs; these one-element arrays
    // describe a burst of a single frame.
    const int32_t rungs[] = {o.rung};
    const uint8_t *slices[] = {payload.data()};
    const size_t lengths[] = {payload.size()};
    std::vector<float> audio(fzevra_ofdm_render_samples(rungs, 1, &p));
    // Drops the previous frame's scratch before the clock starts. There is no reset between
    // rendering and receiving, so both draw on the arena within one frame.
    arena_reset(a);
    double t0 = cpu_ms();
    // The buffer was sized for exactly this frame, so any other sample count means the rendering
    // failed.
    if (fzevra_ofdm_render(slices, lengths, rungs, 1, &p, audio.data(), audio.size(), a) != audio.size()) return r;
    r.render_ms = cpu_ms() - t0;
    chansim_params cp;
    cp.seed = seed;
    cp.snr_db = snr;
    cp.fading = fading;
    cp.freq_offset_hz = o.offset;
    cp.clock_ppm = o.ppm;
    cp.phase_rad = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    // Leading noise is a whole number of samples from 1000 to 2999. It is drawn after the phase,
    // and swapping the two would change both values for a given seed.
    cp.delay_samples = 1000.0 + (double)(rng() % 2000);
    std::vector<float> rx(chansim_output_len(&cp, audio.size()));
    if (chansim_apply(&cp, audio.data(), audio.size(), rx.data(), rx.size()) == 0) return r;
    t0 = cpu_ms();
    auto got = fzevra_ofdm_rx_frame(rx.data(), rx.size(), o.rung, o.rung == 0 ? 1 : o.rung == 1 ? 0 : -1, a);
    r.receive_ms = cpu_ms() - t0;
    // Comparing the vectors checks the length as well as the bytes, so a truncated payload does
    // not count as exact.
    r.exact = got.decoded && got.payload == payload;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    const curve_arg args[] = {
        {"--rung", CURVE_ARG_INT, &o.rung},          {"--channel", CURVE_ARG_TEXT, &o.channel},
        {"--from", CURVE_ARG_DOUBLE, &o.from},       {"--to", CURVE_ARG_DOUBLE, &o.to},
        {"--step", CURVE_ARG_DOUBLE, &o.step},       {"--frames", CURVE_ARG_LONG, &o.frames},
        {"--threads", CURVE_ARG_INT, &o.threads},    {"--seed", CURVE_ARG_LONG, &o.seed},
        {"--ppm", CURVE_ARG_DOUBLE, &o.ppm},         {"--offset", CURVE_ARG_DOUBLE, &o.offset},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return 2;
    const int fading = fading_of(o.channel);
    // A positive step lets the sweep end, and a positive frame count keeps the rate from dividing
    // by zero.
    if (fading < 0 || !fzevra_ofdm_rung_valid(o.rung) || !(o.step > 0) || o.frames <= 0 || o.threads < 1) {
        usage();
        return 2;
    }
    fzevra_ofdm_params p;
    fzevra_ofdm_params_default(&p, 0.0f);
    // At 12 kHz, 12 samples last one millisecond, so a stride of 1200 samples would print as 100
    // ms.
    const double air_ms = fzevra_ofdm_frame_stride_rung(&p, o.rung) / 12.0;
    std::printf("# FZevra OFDM rung %d (%s, %zu bytes, %.0f ms of air), channel %s, %ld frames per point, "
                "offset %.1f Hz, %.0f ppm\n",
                o.rung, fzevra_ofdm_rung_name(o.rung), fzevra_ofdm_rung_capacity(o.rung), air_ms, o.channel.c_str(),
                o.frames, o.offset, o.ppm);
    std::printf("# snr_db  decoded  rate    render_ms med/p99  receive_ms med/p99\n");
    std::vector<std::pair<double, double>> curve;
    int full_runs = 0;
    for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step) {
        std::atomic<long> good{0};
        std::mutex lock;
        std::vector<double> render, receive;
        curve_run_split(o.threads, o.frames, [&](int, long first, long n) {
            // The arena belongs to one worker because one_frame resets it; a shared one would wipe
            // scratch another thread is still using.
            arena *a = arena_create(1 << 22);
            for (long i = first; i < first + n; i++) {
                // The seed uses the SNR in hundredths of a dB, so a point draws the same frames
                // wherever the sweep starts. Adding 10000 keeps that term from going negative down
                // to -100 dB. At -4 dB with seed 1, 9600 * 7919 + 1000003 gives 77022403 for frame
                // 0. Points 0.5 dB apart differ by 395950, so the default 500 frames do not
                // overlap.
                const uint64_t seed = (uint64_t)o.seed * 1000003ull +
                                      (uint64_t)std::lround(snr * 100 + 10000) * 7919ull + (uint64_t)i;
                outcome r = one_frame(o, fading, snr, seed, a);
                good += r.exact;
                // Taken after the costly work, so workers wait only for two appends. The order of
                // arrival varies between runs, which does not matter because quantile sorts.
                std::lock_guard<std::mutex> hold(lock);
                render.push_back(r.render_ms);
                receive.push_back(r.receive_ms);
            }
            arena_destroy(a);
        });
        const double rate = (double)good / (double)o.frames;
        curve.push_back({snr, rate});
        std::printf("%7.1f  %5ld/%ld  %6.4f  %6.1f/%6.1f     %6.1f/%6.1f\n", snr, good.load(), o.frames, rate,
                    quantile(render, 0.5), quantile(render, 0.99), quantile(receive, 0.5), quantile(receive, 0.99));
        std::fflush(stdout);
        // A single lost frame resets the count, so one lucky point at 100% does not end the sweep.
        full_runs = good == o.frames ? full_runs + 1 : 0;
        if (full_runs >= 2) break;
    }
    std::printf("# 10%% at %.2f dB, 50%% at %.2f dB, 90%% at %.2f dB, 99%% at %.2f dB\n", curve_crossing(curve, 0.1),
                curve_crossing(curve, 0.5), curve_crossing(curve, 0.9), curve_crossing(curve, 0.99));
    return 0;
}
