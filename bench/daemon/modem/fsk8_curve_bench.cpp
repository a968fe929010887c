// Distress frames on the emergency 8-FSK channel against SNR (2500 Hz reference bandwidth)
// through the channel simulator: the chirp found by the search, the 62 symbols' soft values, the
// emergency polar code. Prints one line per SNR step per channel and the SNRs where 10, 50, 90 and
// 99% of the frames decode (linear interpolation between steps). Run with --help.
//
// Each frame: random 11 bytes, 0.2 .. 1.0 s of leading noise, a carrier offset within +-offset Hz,
// a random phase and a 20 ppm clock error; the receiver searches the first 1.2 s for the chirp
// (or, with --known-timing 1, is given the frame's start).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/channel_sim.h"
#include "tests/support/curve_cli.h"
#include "tests/support/emergency_rx.h"

namespace {

// Measures how many random distress frames survive the simulated channel at rising SNR, one curve
// per channel named in the options. The main loop hands each SNR point to worker threads, which
// run a range of frame numbers through rendering, channel and receiver and count into a tally of
// their own. The tallies are summed once the workers are done, and the resulting rate becomes one
// point of the curve. Random draws depend on the seed, channel, point and frame number, so the
// split between threads does not alter them.
struct options {
    double from = -24.0, to = -12.0, step = 0.5;
    long frames = 500;
    int threads = 2;
    long seed = 1;
    double bar = 5.0;  // chirp bar in RMS units: lower than the tests', the polar CRC guards the rest
    double offset_hz = 0.5;
    int known_timing = 0;
    std::string soft = "bits";
    std::string channels = "awgn,good,moderate,poor";
};

void usage() {
    std::printf(
        "usage: bench_modem_fsk8_curve [--from dB] [--to dB] [--step dB] [--frames N] [-j threads]\n"
        "         [--seed N] [--bar B] [--offset Hz] [--known-timing 0|1] [--channels awgn,good,..]\n"
        "         [--soft bits|tones|coherent]\n"
        "--soft bits decodes the demodulator's soft values, tones bit LLRs from the tone magnitudes,\n"
        "coherent bit LLRs from the tone correlations projected on the carrier phase.\n"
        "Channels: awgn, good, moderate, poor. A point counts frames found by the chirp search and\n"
        "frames decoded to the sent bytes; a channel's curve ends after two points at 100%%.\n");
}

// Returns -1 for a name it does not know, the empty string included; main tests for a negative
// result before running anything on that channel.
int channel_of(const std::string &name) {
    if (name == "awgn") return CHANSIM_FLAT;
    if (name == "good") return CHANSIM_GOOD;
    if (name == "moderate") return CHANSIM_MODERATE;
    if (name == "poor") return CHANSIM_POOR;
    return -1;
}

// Any text other than tones or coherent falls through to bits, so main has to refuse misspelt
// values before this is called.
int soft_kind(const options &o) {
    return o.soft == "tones" ? EMERG_RX_SOFT_TONES : o.soft == "coherent" ? EMERG_RX_SOFT_COHERENT : EMERG_RX_SOFT_BITS;
}

// One worker's counts for one SNR point. The zero defaults matter because run_frames only adds to
// them.
struct tally {
    long frames = 0, found = 0, decoded = 0;
};

// Runs frames first to first + count - 1 and adds the outcome to out without clearing it. It takes
// the point's index beside the SNR only to seed the generator.
void run_frames(const options &o, int channel, double snr, int point, long first, long count, tally &out) {
    std::vector<float> burst(EMERG_RX_BURST_SAMPLES);
    for (long f = first; f < first + count; ++f) {
        // Seeding by frame number makes a frame repeatable on its own. The point is an index, not
        // an SNR: with the default step, -20 dB is point 8 when starting from -24 but point 0 when
        // starting from -20, so the two runs draw different frames there.
        std::seed_seq seq{(unsigned)o.seed, (unsigned)channel, (unsigned)point, (unsigned)f};
        std::mt19937 rng(seq);
        uint8_t data[11];
        for (auto &b : data) b = (uint8_t)rng();
        emerg_rx_render(data, burst.data(), burst.size());
        std::uniform_real_distribution<double> u(0.0, 1.0);
        chansim_params cp;
        // The draws below share one generator with the payload, so inserting or reordering one
        // changes the later values of the frame and makes results incomparable with earlier runs.
        cp.seed = rng();
        cp.snr_db = snr;
        cp.fading = channel;
        // Gives whole delays from 2400 to 11999 samples; u = 0.5 yields 7200, which is 0.6 s at 12
        // kHz.
        cp.delay_samples = std::floor(2400.0 + 9600.0 * u(rng));
        cp.freq_offset_hz = o.offset_hz * (2.0 * u(rng) - 1.0);
        cp.phase_rad = 2.0 * M_PI * u(rng);
        cp.clock_ppm = 20.0;
        // The output length is computed from the parameters, so they must be filled in before this
        // call.
        std::vector<float> audio(chansim_output_len(&cp, burst.size()));
        chansim_apply(&cp, burst.data(), burst.size(), audio.data(), audio.size());
        out.frames++;
        uint8_t got[11];
        bool ok;
        // With the timing given there is no search to fail, so the found column simply equals the
        // frame count.
        if (o.known_timing) {
            out.found++;
            // The 20e-6 has to match clock_ppm above, since the clock error stretches the leading
            // noise too. A delay of 7200 becomes 7200.144, rounds to 7200 and gives a start of
            // 18720.
            size_t start = (size_t)std::lround(cp.delay_samples * (1.0 + 20e-6)) + 11520;
            ok = emerg_rx_decode_at(audio.data(), audio.size(), start, got, soft_kind(o));
        } else {
            emerg_rx_result r;
            // The limit of 14400 samples lies beyond the longest delay of 11999, so the start of a
            // burst is always within the searched span.
            emerg_rx_receive(audio.data(), audio.size(), 14400, (float)o.bar, &r, soft_kind(o));
            out.found += r.synced;
            ok = r.decoded;
            std::memcpy(got, r.frame, 11);
        }
        // A decode to wrong bytes is not counted. The test of ok comes first because got holds
        // nothing meaningful after a failed decode.
        if (ok && std::memcmp(got, data, 11) == 0) out.decoded++;
    }
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    const curve_arg args[] = {
        {.flag = "--from", .kind = CURVE_ARG_DOUBLE, .target = &o.from},
        {.flag = "--to", .kind = CURVE_ARG_DOUBLE, .target = &o.to},
        {.flag = "--step", .kind = CURVE_ARG_DOUBLE, .target = &o.step},
        {.flag = "--frames", .kind = CURVE_ARG_LONG, .target = &o.frames},
        {.flag = "-j", .kind = CURVE_ARG_INT, .target = &o.threads},
        {.flag = "--seed", .kind = CURVE_ARG_LONG, .target = &o.seed},
        {.flag = "--bar", .kind = CURVE_ARG_DOUBLE, .target = &o.bar},
        {.flag = "--offset", .kind = CURVE_ARG_DOUBLE, .target = &o.offset_hz},
        {.flag = "--known-timing", .kind = CURVE_ARG_INT, .target = &o.known_timing},
        {.flag = "--channels", .kind = CURVE_ARG_TEXT, .target = &o.channels},
        {.flag = "--soft", .kind = CURVE_ARG_TEXT, .target = &o.soft},
    };
    // Writing the test as !(step > 0) also rejects NaN, and a step of zero would keep the SNR loop
    // from ending. At least one frame is needed because the rate divides by the frame count.
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage) || !(o.step > 0) ||
        o.to < o.from || o.frames < 1 || o.threads < 1 || !(o.bar > 0) ||
        (o.soft != "bits" && o.soft != "tones" && o.soft != "coherent")) {
        usage();
        return 2;
    }
    std::printf(
        "# distress frames, 8-FSK behind the chirp, %s, %s soft values, %ld frames a point, "
        "offset +-%.2f Hz\n",
        o.known_timing ? "known timing" : "chirp searched", o.soft.c_str(), o.frames, o.offset_hz);
    std::stringstream list(o.channels);
    // Names are checked as they are reached, so an unknown one ends the run with status 2 after
    // the curves of the channels before it have been printed.
    for (std::string name; std::getline(list, name, ',');) {
        int channel = channel_of(name);
        if (channel < 0) {
            std::fprintf(stderr, "unknown channel %s\n", name.c_str());
            return 2;
        }
        std::printf("%-9s %6s %6s %8s %8s\n", "channel", "snr_db", "frames", "found", "decoded");
        std::vector<std::pair<double, double>> curve;
        int full = 0, point = 0;
        // The small slack keeps the last point when repeated addition of a step such as 0.1 lands
        // just above the end value. The defaults give 25 points.
        for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step, ++point) {
            // Each worker writes only its own slot, so the counts need no lock; they may be read
            // only after the split has finished.
            std::vector<tally> part(o.threads);
            curve_run_split(o.threads, o.frames, [&](int t, long first, long n) {
                run_frames(o, channel, snr, point, first, n, part[t]);
            });
            tally total;
            for (const tally &p : part) {
                total.frames += p.frames;
                total.found += p.found;
                total.decoded += p.decoded;
            }
            double rate = (double)total.decoded / (double)total.frames;
            curve.push_back({snr, rate});
            std::printf("%-9s %6.1f %6ld %8ld %8ld  %.3f\n", name.c_str(), snr, total.frames, total.found,
                        total.decoded, rate);
            std::fflush(stdout);
            // Counts points at 100% in a row and starts again after a lost frame: rates of 1,
            // 0.998, 1, 1 stop at the fourth point.
            full = total.decoded == total.frames ? full + 1 : 0;
            if (full >= 2) break;
        }
        std::printf("# %s: 10%% at %.2f dB, 50%% at %.2f dB, 90%% at %.2f dB, 99%% at %.2f dB\n",
                    name.c_str(), curve_crossing(curve, 0.1), curve_crossing(curve, 0.5),
                    curve_crossing(curve, 0.9), curve_crossing(curve, 0.99));
    }
    return 0;
}
