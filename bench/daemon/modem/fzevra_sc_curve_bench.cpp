// Decode success of FZevra single-carrier bursts against SNR (2500 Hz reference bandwidth) through
// the channel simulator. Prints one line per SNR step and the SNRs at which 10, 50, 90 and 99% of
// the bursts decode whole (linear interpolation between steps).
//
//   bench_modem_fzevra_sc_curve [--k blocks] [--channel awgn|good|moderate|poor] [--from dB] [--to dB]
//                               [--step dB] [--frames N] [--threads N] [--seed N] [--freq Hz] [--ppm N]
//
// Each burst: random blocks, random carrier phase, the given carrier offset and clock error. The
// sync's position is given (no sync search here); the carrier phase is measured at the sync as
// the receiver does.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/modem/fzevra_sc.h"
#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"
#include "tests/support/fzevra_sc_phase.h"

namespace {

// Estimates how often a single-carrier burst of k blocks arrives whole at each SNR. The main
// function generates the sync template once and shares it read-only with the workers, which call
// one_burst for their range of burst numbers. There the first kSync received samples yield the
// carrier phase and the remainder goes to the decoder with that phase. Rendering, phase
// measurement and decoding use the same kParams, so a change there reaches both ends of the link.
// Successes add up in an atomic counter, and the rates form the curve that crossing interpolates.
constexpr fzevra_render_params kParams = {12000.0f, 1200.0f, 1500.0f, 0.0f};
// Splits the received samples: those before this index serve the phase measurement, those from it
// on the decoder. The generated template must have exactly this length or main stops.
constexpr size_t kSync = 802;

struct options {
    long k = 1;
    std::string channel = "awgn";
    double from = -6, to = 12, step = 0.5;
    long frames = 500;
    int threads = 3;
    long seed = 1;
    double freq = 0, ppm = 0;
};

void usage() {
    std::printf(
        "bench_modem_fzevra_sc_curve [--k 1..16] [--channel awgn|good|moderate|poor] [--from dB] [--to dB]\n"
        "  [--step dB] [--frames N] [--threads N] [--seed N] [--freq Hz] [--ppm N]\n");
}

// True only if the whole burst comes back; a failure to render or to pass the channel also counts
// as a lost burst. The arena must not be shared with another thread, since it is reset here.
bool one_burst(const options &o, int fading, double snr, uint64_t seed, const std::vector<cf32> &tpl,
               arena *a) {
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> blocks((size_t)o.k * 11);
    for (auto &b : blocks) b = (uint8_t)rng();
    // Leaves 400 zero samples after the burst. The burst_end below subtracts the same 400 to mark
    // where the signal stops, so the two numbers must change together.
    std::vector<float> audio(fzevra_carriage_render_samples((size_t)o.k, &kParams) + 400, 0.0f);
    if (fzevra_carriage_render(blocks.data(), (size_t)o.k, &kParams, audio.data(), audio.size(), a) == 0)
        return false;
    // Frees the renderer's scratch before the decoder needs the arena; the audio survives because
    // it lives in a vector.
    arena_reset(a);
    chansim_params cp;
    cp.seed = seed;
    cp.snr_db = snr;
    cp.fading = fading;
    cp.freq_offset_hz = o.freq;
    cp.clock_ppm = o.ppm;
    cp.phase_rad = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    cp.burst_end = audio.size() - 400;
    std::vector<float> rx(chansim_output_len(&cp, audio.size()));
    if (chansim_apply(&cp, audio.data(), audio.size(), rx.data(), rx.size()) == 0) return false;
    // Reads from the first received sample, so it relies on the sync starting there; no search
    // corrects a shift.
    const float phase =
        fzevra_sc_measured_slot_phase(rx.data(), tpl.data(), kSync, kParams.carrier_hz, kParams.sample_rate);
    std::vector<cf32> in;
    // The decoder takes complex input, so the real audio gets a zero imaginary part.
    for (size_t i = kSync; i < rx.size(); i++) in.push_back({rx[i], 0.0f});
    // Sized for 16 blocks whatever k is, because the decoder is given 16 as its limit and is never
    // told k.
    std::vector<uint8_t> out(16 * 11);
    const size_t n = fzevra_carriage_decode_burst_k(in.data(), in.size(), &kParams, phase, out.data(), 16, a,
                                                    nullptr, nullptr, nullptr);
    // The count must match too: for k = 3, two or four blocks are a failure even if the bytes that
    // overlap agree.
    return n == (size_t)o.k && std::memcmp(out.data(), blocks.data(), blocks.size()) == 0;
}

// Finds the first point at or above the level and interpolates from the one before. With 0.3 at
// 1.0 dB and 0.8 at 1.5 dB, level 0.5 gives 1.0 + 0.2 / 0.5 * 0.5 = 1.2 dB. The earlier point is
// below the level, so the divisor is positive. If the first point already reaches it, its SNR is
// returned and the true crossing may lie lower. An empty curve, or one that stays below, gives
// NaN.
double crossing(const std::vector<std::pair<double, double>> &curve, double level) {
    for (size_t i = 0; i < curve.size(); i++) {
        if (curve[i].second >= level) {
            if (i == 0) return curve[i].first;
            auto [x0, y0] = curve[i - 1];
            auto [x1, y1] = curve[i];
            return x0 + (level - y0) / (y1 - y0) * (x1 - x0);
        }
    }
    return NAN;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    const curve_arg args[] = {
        {"--k", CURVE_ARG_LONG, &o.k},
        {"--channel", CURVE_ARG_TEXT, &o.channel},
        {"--from", CURVE_ARG_DOUBLE, &o.from},
        {"--to", CURVE_ARG_DOUBLE, &o.to},
        {"--step", CURVE_ARG_DOUBLE, &o.step},
        {"--frames", CURVE_ARG_LONG, &o.frames},
        {"--threads", CURVE_ARG_INT, &o.threads},
        {"--seed", CURVE_ARG_LONG, &o.seed},
        {"--freq", CURVE_ARG_DOUBLE, &o.freq},
        {"--ppm", CURVE_ARG_DOUBLE, &o.ppm},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return 2;
    const int fading = o.channel == "awgn"       ? CHANSIM_FLAT
                       : o.channel == "good"     ? CHANSIM_GOOD
                       : o.channel == "moderate" ? CHANSIM_MODERATE
                       : o.channel == "poor"     ? CHANSIM_POOR
                                                 : -1;
    // The upper limit of 16 for k matches the output buffer and decoder limit in one_burst.
    if (fading < 0 || o.k < 1 || o.k > 16 || !(o.step > 0) || o.frames <= 0 || o.threads < 1) {
        usage();
        return 2;
    }
    std::vector<cf32> tpl(kSync);
    if (fzevra_sync_generate(&kParams, tpl.data(), tpl.size()) != kSync) return 1;
    std::printf(
        "# FZevra single carrier, k %ld, channel %s, %ld bursts per point, offset %.1f Hz, %.0f ppm\n", o.k,
        o.channel.c_str(), o.frames, o.freq, o.ppm);
    std::printf("# snr_db  decoded  rate\n");
    std::vector<std::pair<double, double>> curve;
    int full_runs = 0;
    for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step) {
        std::atomic<long> good{0};
        curve_run_split(o.threads, o.frames, [&](int, long first, long n) {
            arena *a = arena_create(1 << 20);
            // The seed depends on the SNR and burst number but not on k or the thread. At -6 dB
            // with seed 1, burst 0 gets 9400 * 7919 + 1000003 = 75438603.
            for (long i = first; i < first + n; i++)
                good += one_burst(o, fading, snr,
                                  (uint64_t)o.seed * 1000003ull +
                                      (uint64_t)std::lround(snr * 100 + 10000) * 7919ull + (uint64_t)i,
                                  tpl, a);
            arena_destroy(a);
        });
        const double rate = (double)good / (double)o.frames;
        curve.push_back({snr, rate});
        std::printf("%7.1f  %5ld/%ld  %6.4f\n", snr, good.load(), o.frames, rate);
        std::fflush(stdout);
        // Two full points in a row end the sweep, as higher SNRs would add little to the
        // crossings.
        full_runs = good == o.frames ? full_runs + 1 : 0;
        if (full_runs >= 2) break;
    }
    // A level the sweep did not reach prints as nan; raising the upper SNR may bring it into
    // range.
    std::printf("# 10%% at %.2f dB, 50%% at %.2f dB, 90%% at %.2f dB, 99%% at %.2f dB\n",
                crossing(curve, 0.1), crossing(curve, 0.5), crossing(curve, 0.9), crossing(curve, 0.99));
    return 0;
}
