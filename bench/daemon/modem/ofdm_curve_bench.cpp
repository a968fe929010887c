// Bulk OFDM frame success against SNR (2500 Hz reference bandwidth) through the channel simulator:
// payload, FEC chain, preamble and frame rendered as the transmitter does, channel, sync search, mix
// down, demodulation and decoding (tests/support/ofdm_link). Prints one line per SNR step with the CPU
// time of the receive side, and the SNRs where 10, 50, 90 and 99% of frames decode exactly.
//
//   bench_modem_ofdm_curve [--rate 0|1|2] [--channel awgn|good|moderate|poor] [--from dB] [--to dB]
//                          [--step dB] [--frames N] [--threads N] [--seed N] [--ppm N] [--offset Hz]
//                          [--interferer dB] [--known-timing 1] [--shaped 1] [--crest dB]
// --shaped 1 clips and filters each frame to the transmitter's crest factor, as the station sends it
// (--crest: to another crest factor, for weighing one against the other).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/tx/tx_shape.h"
#include "tests/support/curve_cli.h"
#include "tests/support/ofdm_link.h"

namespace {

struct options {
    int rate = 0;
    std::string channel = "awgn";
    double from = -3, to = 6, step = 0.5;
    long frames = 500;
    int threads = 3;
    long seed = 1;
    double ppm = 0, offset = 10, interferer = -1000;
    int known_timing = 0;
    int shaped = 0;
    double crest = 0;
};

void usage() {
    std::printf(
        "usage: bench_modem_ofdm_curve [--rate 0|1|2] [--channel awgn|good|moderate|poor] [--from dB]\n"
        "       [--to dB] [--step dB] [--frames N] [--threads N] [--seed N] [--ppm N] [--offset Hz]\n"
        "       [--interferer dB] [--known-timing 1] [--shaped 1] [--crest dB]\n");
}

int fading_of(const std::string &c) {
    if (c == "awgn") return CHANSIM_FLAT;
    if (c == "good") return CHANSIM_GOOD;
    if (c == "moderate") return CHANSIM_MODERATE;
    if (c == "poor") return CHANSIM_POOR;
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    const curve_arg args[] = {
        {"--rate", CURVE_ARG_INT, &o.rate},
        {"--channel", CURVE_ARG_TEXT, &o.channel},
        {"--from", CURVE_ARG_DOUBLE, &o.from},
        {"--to", CURVE_ARG_DOUBLE, &o.to},
        {"--step", CURVE_ARG_DOUBLE, &o.step},
        {"--frames", CURVE_ARG_LONG, &o.frames},
        {"--threads", CURVE_ARG_INT, &o.threads},
        {"--seed", CURVE_ARG_LONG, &o.seed},
        {"--ppm", CURVE_ARG_DOUBLE, &o.ppm},
        {"--offset", CURVE_ARG_DOUBLE, &o.offset},
        {"--interferer", CURVE_ARG_DOUBLE, &o.interferer},
        {"--known-timing", CURVE_ARG_INT, &o.known_timing},
        {"--shaped", CURVE_ARG_INT, &o.shaped},
        {"--crest", CURVE_ARG_DOUBLE, &o.crest},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return 2;
    const int fading = fading_of(o.channel);
    if (fading < 0 || o.rate < 0 || o.rate > 2 || !(o.step > 0) || o.frames <= 0 || o.threads <= 0) {
        usage();
        return 2;
    }
    std::printf("# bulk OFDM rate %d, %s, %ld frames per point, %.0f ppm, offset %.1f Hz, %s%s%s\n", o.rate,
                o.channel.c_str(), o.frames, o.ppm, o.offset,
                o.known_timing ? "timing given" : "sync searched",
                o.interferer > -200 ? ", in-band carrier" : "", o.shaped ? ", shaped" : "");
    if (o.shaped && o.crest > 0) std::printf("# crest factor %.2f dB\n", o.crest);
    std::printf("# snr_db  decoded      rate    found  rx_median_ms  rx_p99_ms  tx_median_ms\n");
    std::vector<std::pair<double, double>> curve;
    for (double snr = o.from; snr <= o.to + 1e-9; snr += o.step) {
        std::vector<ofdm_link_result> res((size_t)o.frames);
        curve_run_split(o.threads, o.frames, [&](int, long first, long n) {
            ofdm_link *link = ofdm_link_create();
            for (long k = first; k < first + n; k++) {
                ofdm_link_case c;
                c.rate = o.rate;
                c.payload_seed = (uint32_t)(o.seed * 7919 + k);
                c.lead_samples = 2000 + (size_t)(k * 37 % 2000);
                c.channel.seed = (uint64_t)(o.seed * 1000003 + std::lround(snr * 100) * 7919 + k);
                c.channel.snr_db = snr;
                c.channel.freq_offset_hz = o.offset * ((k % 2) ? 1 : -1);
                c.channel.phase_rad = 0.37 * (double)k;
                c.channel.clock_ppm = o.ppm;
                c.channel.fading = fading;
                c.interferer_db = (float)o.interferer;
                c.known_timing = o.known_timing != 0;
                if (o.shaped) {
                    c.drive.mode = TX_DRIVE_CREST;
                    c.drive.limit_db = o.crest > 0 ? (float)o.crest : tx_shape_limit_db(tx_shape_bulk_mode(o.rate));
                }
                res[(size_t)k] = ofdm_link_run(link, c);
            }
            ofdm_link_destroy(link);
        });
        long good = 0, found = 0;
        std::vector<double> rx, tx;
        for (const auto &r : res) {
            good += r.exact, found += r.found;
            rx.push_back(r.receive_ms), tx.push_back(r.render_ms);
        }
        std::sort(rx.begin(), rx.end());
        std::sort(tx.begin(), tx.end());
        double rate = (double)good / (double)o.frames;
        curve.push_back({snr, rate});
        std::printf("%7.1f  %5ld/%-5ld  %6.4f  %6.4f  %12.1f  %9.1f  %12.1f\n", snr, good, o.frames, rate,
                    (double)found / (double)o.frames, rx[rx.size() / 2], rx[(rx.size() * 99) / 100],
                    tx[tx.size() / 2]);
        std::fflush(stdout);
    }
    for (double level : {0.1, 0.5, 0.9, 0.99}) {
        std::printf("# %2.0f%% at %.2f dB\n", level * 100, curve_crossing(curve, level));
    }
    return 0;
}
