// RS(23,11) of the emergency frame on a binary-input AWGN channel: block error rate of hard
// decoding against soft decoding (Chase 8 and 16 with 0, 4 and 12 erasures, false-acceptance
// limit 1e-6) beside the emergency polar code (same 88 data bits in 184 coded bits); then false
// acceptances on random words (pure noise) against the false-acceptance model. Run with --help.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "daemon/dsp/polar.h"
#include "daemon/dsp/rs.h"
#include "daemon/dsp/rs_soft.h"
#include "tests/support/curve_cli.h"

namespace {

// The defaults give six points, 3 to 8 dB. Both parts run unless --only picks one.
struct options {
    double from = 3.0, to = 8.0, step = 1.0;
    long blocks = 2000;         // per point for the cheap decoders
    long chase16_blocks = 100;  // per point for Chase 16 (up to 458752 trial decodings a block)
    long words = 20000;         // random words for the false-acceptance count
    int threads = 2;
    bool curve = true, false_accept = true;
};

void usage() {
    std::printf(
        "usage: bench_dsp_rs_curve [--from dB] [--to dB] [--step dB] [--blocks N] [--chase16-blocks N]\n"
        "         [--words N] [--only curve|fa] [-j threads]\n");
}

// Each table entry points at the field its flag fills, so o and only must outlive the parse call,
// and the kind must match the type of the target.
bool parse(int argc, char **argv, options &o) {
    std::string only;
    const curve_arg args[] = {
        {.flag = "--from", .kind = CURVE_ARG_DOUBLE, .target = &o.from},
        {.flag = "--to", .kind = CURVE_ARG_DOUBLE, .target = &o.to},
        {.flag = "--step", .kind = CURVE_ARG_DOUBLE, .target = &o.step},
        {.flag = "--blocks", .kind = CURVE_ARG_LONG, .target = &o.blocks},
        {.flag = "--chase16-blocks", .kind = CURVE_ARG_LONG, .target = &o.chase16_blocks},
        {.flag = "--words", .kind = CURVE_ARG_LONG, .target = &o.words},
        {.flag = "-j", .kind = CURVE_ARG_INT, .target = &o.threads},
        {.flag = "--only", .kind = CURVE_ARG_TEXT, .target = &only},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return false;
    // Without --only the text stays empty and both parts keep their default of true.
    if (!only.empty()) {
        o.curve = only == "curve";
        o.false_accept = only == "fa";
    }
    return o.step > 0 && o.threads > 0 && o.blocks > 0;
}

enum kind { HARD, SOFT, POLAR };

// One column of the curve table. Fields that a decoder kind does not use are 0: list counts for
// POLAR only, chase and erasures for SOFT only.
struct decoder_row {
    const char *name;
    kind how;
    int chase, erasures, list;
};

// Chase 16 tries 2^16 = 65536 bit patterns, and 12 erasures taken in pairs add 7 erasure counts
// (0, 2, ... 12), hence the 458752 trial decodings of the costliest row.
const decoder_row DECODERS[] = {
    {.name = "rs-hard", .how = HARD, .chase = 0, .erasures = 0, .list = 0},
    {.name = "chase8-e0", .how = SOFT, .chase = 8, .erasures = 0, .list = 0},
    {.name = "chase8-e4", .how = SOFT, .chase = 8, .erasures = 4, .list = 0},
    {.name = "chase8-e12", .how = SOFT, .chase = 8, .erasures = 12, .list = 0},
    {.name = "chase16-e0", .how = SOFT, .chase = 16, .erasures = 0, .list = 0},
    {.name = "chase16-e4", .how = SOFT, .chase = 16, .erasures = 4, .list = 0},
    {.name = "chase16-e12", .how = SOFT, .chase = 16, .erasures = 12, .list = 0},
    {.name = "polar-L8", .how = POLAR, .chase = 0, .erasures = 0, .list = 8},
    {.name = "polar-L32", .how = POLAR, .chase = 0, .erasures = 0, .list = 32},
};

// One block through one decoder; true when the 11 data bytes come back exactly.
bool decode_ok(const decoder_row &d, const uint8_t *data, double ebn0, std::mt19937 &rng) {
    // One rate serves both codes, since 11 of 23 bytes is also 88 of 184 bits. The decoders are
    // therefore compared at equal energy per data bit.
    const double rate = 88.0 / 184.0, sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0 / 10.0));
    std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
    uint8_t bits[184];
    if (d.how == POLAR) {
        polar_short_encode(polar_short_emergency(), data, bits);
    } else {
        uint8_t block[23];
        rs_23_11_encode(data, block);
        // Most significant bit first: bit 10 is bit 5 of byte 1. The hard decoder below packs its
        // decisions in the same order.
        for (int i = 0; i < 184; ++i) bits[i] = (block[i / 8] >> (7 - i % 8)) & 1;
    }
    float llr[184];
    for (int i = 0; i < 184; ++i) llr[i] = (float)(2.0 * ((bits[i] ? -1.0 : 1.0) + noise(rng)) / sigma2);
    // Zeroed because the hard case ORs its bits in. It has room for the full 23-byte RS word, of
    // which the first 11 bytes are compared.
    uint8_t out[23] = {};
    switch (d.how) {
        case POLAR:
            return polar_short_decode(polar_short_emergency(), llr, d.list, out) &&
                   std::memcmp(out, data, 11) == 0;
        case HARD: {
            for (int i = 0; i < 184; ++i) out[i / 8] |= (uint8_t)((llr[i] < 0) << (7 - i % 8));
            // With 12 check bytes and no erasures, up to 6 wrong bytes can be corrected. Beyond
            // that the result may be another valid codeword, which the comparison with the sent
            // data counts as an error.
            return rs_correct(out, 23, 12, 0) >= 0 && std::memcmp(out, data, 11) == 0;
        }
        // Takes the SOFT rows. As the default it also makes every path return a value.
        default: {
            rs_soft_config cfg{.chase_bits = d.chase,
                               .max_erasures = d.erasures,
                               .max_distance_ratio = 0,
                               .max_false_accept = 1e-6};
            return rs_soft_decode_23_11(llr, &cfg, out, nullptr) && std::memcmp(out, data, 11) == 0;
        }
    }
}

// Runs the decoders one after another at each point, splitting the blocks of each over the
// threads. There is no early stop, so every rate is errors over a fixed block count.
void run_curve(const options &o) {
    std::printf(
        "# block error rate, BI-AWGN, 88 data bits in 184 coded bits; soft RS with false-accept 1e-6\n");
    std::printf("%6s", "Eb/N0");
    for (const auto &d : DECODERS) std::printf(" %11s", d.name);
    std::printf("\n");
    int point = 0;
    for (double e = o.from; e <= o.to + 1e-9; e += o.step, ++point) {
        std::printf("%6.2f", e);
        for (const auto &d : DECODERS) {
            // The Chase 16 columns rest on fewer blocks: with the default 100, the smallest rate
            // above zero they can show is 1e-2, against 5e-4 for the others at 2000.
            const long blocks = d.chase >= 16 ? o.chase16_blocks : o.blocks;
            // One slot per thread, and the lambda writes only its own slot t, so the counts need
            // no lock. They are summed once the split has run.
            std::vector<long> errors(o.threads, 0);
            curve_run_split(o.threads, blocks, [&](int t, long first, long n) {
                for (long b = first; b < first + n; ++b) {
                    // The decoder is not part of the seed, so block b has the same data and noise
                    // samples in every column, and Chase 16 sees the first blocks of the same
                    // series.
                    std::seed_seq seq{(unsigned)point, (unsigned)b, 77u};
                    std::mt19937 rng(seq);
                    uint8_t data[11];
                    // The data is drawn before decode_ok takes the noise from the same generator;
                    // that order must stay the same for all decoders to keep their blocks equal.
                    for (auto &x : data) x = (uint8_t)rng();
                    if (!decode_ok(d, data, e, rng)) errors[t]++;
                }
            });
            long total = 0;
            for (long x : errors) total += x;
            std::printf(" %11.2e", (double)total / (double)blocks);
            // Shows each column as soon as it is done, as the Chase 16 ones can take long.
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

// One row of the noise test. With configured false the decoder gets no configuration at all; a
// limit of 0 makes the model count every pattern.
struct fa_row {
    const char *name;
    bool configured;
    int chase, erasures;
    double limit;
};

// Union-bound prediction of false acceptances per random word from the model.
double predicted(const fa_row &r) {
    // Erasure counts tried, in steps of two from none: 4 erasures give 3 (0, 2, 4) and 12 give 7.
    // Fewer than 2, or no configuration, leaves the single try without erasures.
    const int trials = r.configured && r.erasures >= 2 ? std::min(r.erasures, 12) / 2 + 1 : 1;
    double sum = 0.0;
    for (int trial = 0; trial < trials; ++trial) {
        for (int t = 0; t <= 6; ++t) {
            const double fa = rs_soft_false_accept(2 * trial, t);
            // With a limit, only patterns the model puts at or below it are added, as the others
            // are taken to be refused.
            if (fa < 1.0 && (r.limit <= 0 || fa <= r.limit)) sum += fa;
            // Without a limit, such a pattern counts as a certain acceptance, which by itself
            // brings the result to 1.
            if (fa >= 1.0 && r.limit <= 0) sum += 1.0;
        }
    }
    // Each Chase pattern is a further chance, so the sum is multiplied by their number and capped
    // at 1. For 8 bits, 12 erasures and limit 1e-6 the bound is at most 7 * 7 * 1e-6 * 256 =
    // 0.0125.
    return std::min(1.0, sum * (double)(1 << (r.configured ? r.chase : 0)));
}

void run_false_accept(const options &o) {
    const fa_row rows[] = {
        {.name = "hard (no config)", .configured = false, .chase = 0, .erasures = 0, .limit = 0},
        {.name = "chase0-e4 fa1e-6", .configured = true, .chase = 0, .erasures = 4, .limit = 1e-6},
        {.name = "chase8-e0 fa1e-6", .configured = true, .chase = 8, .erasures = 0, .limit = 1e-6},
        {.name = "chase8-e12 fa1e-6", .configured = true, .chase = 8, .erasures = 12, .limit = 1e-6},
        {.name = "chase0-e12 no limit", .configured = true, .chase = 0, .erasures = 12, .limit = 0},
    };
    std::printf("# false acceptances on random words (soft values N(0,1)), %ld words each\n", o.words);
    std::printf("%-22s %9s %11s %13s\n", "decoder", "accepted", "rate", "model bound");
    for (const auto &r : rows) {
        std::vector<long> hits(o.threads, 0);
        curve_run_split(o.threads, o.words, [&](int t, long first, long n) {
            // Seeded once per share from its first word number, not per word as in the curve. The
            // words therefore depend on how the work is split, and another -j can change the
            // counts slightly.
            std::mt19937 rng(1000 + (unsigned)first);
            std::normal_distribution<float> noise(0.0f, 1.0f);
            float soft[184];
            uint8_t out[23];
            rs_soft_config cfg{.chase_bits = r.chase,
                               .max_erasures = r.erasures,
                               .max_distance_ratio = 0,
                               .max_false_accept = r.limit};
            for (long w = 0; w < n; ++w) {
                for (float &s : soft) s = noise(rng);
                // No codeword was sent, so every success counts as a false acceptance and the
                // output is not looked at.
                if (rs_soft_decode_23_11(soft, r.configured ? &cfg : nullptr, out, nullptr)) hits[t]++;
            }
        });
        long total = 0;
        for (long h : hits) total += h;
        // The bound adds up the chances of overlapping events, so the measured rate may lie below
        // it.
        std::printf("%-22s %9ld %11.2e %13.2e\n", r.name, total, (double)total / (double)o.words,
                    predicted(r));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;  // unknown flag or missing value
    }
    // Done once on the main thread, before either part starts workers that encode or decode RS
    // words.
    rs_ensure_initialized();
    if (o.curve) run_curve(o);
    if (o.false_accept) run_false_accept(o);
    return 0;
}
