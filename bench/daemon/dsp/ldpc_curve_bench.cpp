// Code curves of the eight LDPC codes: frame error rate and mean iterations against Eb/N0 on a
// binary-input AWGN channel. Channel values reach the decoder as the modems hand them over: the
// LLR 2y/sigma^2 times a scale (default 8, so one unit is 1/8 of a natural LLR), truncated toward
// zero and limited to +-127. Every point runs until it has seen enough frame errors or blocks.
// Run with --help.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/dsp/ldpc.h"
#include "daemon/dsp/ldpc_check.h"
#include "tests/support/curve_cli.h"

namespace {

struct options {
    double from = 0.5, to = 3.0, step = 0.1;
    long min_blocks = 200;
    long max_blocks = 20000;
    long target_errors = 50;
    double stop_fer = 5e-4;  // a code's curve ends once its FER falls below this
    double scale = 8.0;
    int threads = 2;
    long seed = 1;
    std::vector<int> codes = {0, 1, 2, 3, 4, 5, 6, 7};
};

void usage() {
    std::printf(
        "usage: bench_dsp_ldpc_curve [--from dB] [--to dB] [--step dB] [--blocks N] [--max-blocks N]\n"
        "         [--errors N] [--stop-fer F] [--scale S] [--codes 0,1,..] [-j threads] [--seed N]\n"
        "Codes by index: 0 9720 1/2, 1 9720 3/4, 2 9720 5/6, 3 4860 1/2, 4 4860 3/4, 5 4860 5/6,\n"
        "6 1944 1/2, 7 648 1/2. Prints FER and mean iterations (of all blocks) per Eb/N0 point.\n");
}

bool parse(int argc, char **argv, options &o) {
    std::string codes;
    const curve_arg args[] = {
        {.flag = "--from", .kind = CURVE_ARG_DOUBLE, .target = &o.from},
        {.flag = "--to", .kind = CURVE_ARG_DOUBLE, .target = &o.to},
        {.flag = "--step", .kind = CURVE_ARG_DOUBLE, .target = &o.step},
        {.flag = "--blocks", .kind = CURVE_ARG_LONG, .target = &o.min_blocks},
        {.flag = "--max-blocks", .kind = CURVE_ARG_LONG, .target = &o.max_blocks},
        {.flag = "--errors", .kind = CURVE_ARG_LONG, .target = &o.target_errors},
        {.flag = "--stop-fer", .kind = CURVE_ARG_DOUBLE, .target = &o.stop_fer},
        {.flag = "--scale", .kind = CURVE_ARG_DOUBLE, .target = &o.scale},
        {.flag = "-j", .kind = CURVE_ARG_INT, .target = &o.threads},
        {.flag = "--seed", .kind = CURVE_ARG_LONG, .target = &o.seed},
        {.flag = "--codes", .kind = CURVE_ARG_TEXT, .target = &codes},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return false;
    if (!codes.empty()) {
        o.codes.clear();
        for (const char *p = codes.c_str(); *p;) {
            int c = std::atoi(p);
            if (c < 0 || c >= LDPC_MATRIX_COUNT) return false;
            o.codes.push_back(c);
            while (*p && *p != ',') ++p;
            if (*p == ',') ++p;
        }
    }
    return o.step > 0 && o.to >= o.from && o.threads >= 1 && o.min_blocks >= 1 && o.scale > 0;
}

struct tally {
    long blocks = 0, errors = 0, iterations = 0;
};

void run_blocks(const options &o, const ldpc_shape &s, double ebn0, int point, long first, long count,
                tally &out) {
    const ldpc_ru *ru = ldpc_ru_get_sz(s.size, s.rate);
    arena *a = arena_create(0);
    ldpc_decoder *dec = ldpc_decoder_create_for_matrix(ldpc_get_matrix_sz(s.size, s.rate), 0, a);
    const double rate = (double)s.k / s.n;
    const double sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0 / 10.0));
    std::vector<uint8_t> data(s.k), cw(s.n), out_bits(s.k);
    std::vector<int8_t> q(s.n);
    for (long b = first; b < first + count; ++b) {
        std::seed_seq seq{(unsigned)o.seed, (unsigned)point, (unsigned)b};
        std::mt19937 rng(seq);
        std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
        for (auto &d : data) d = rng() & 1;
        ldpc_ru_encode(ru, data.data(), cw.data());
        for (uint32_t i = 0; i < s.n; ++i) {
            double y = (cw[i] ? -1.0 : 1.0) + noise(rng);
            double llr = std::trunc(2.0 * y / sigma2 * o.scale);
            q[i] = (int8_t)std::max(-127.0, std::min(127.0, llr));
        }
        int it = ldpc_decode(dec, q.data(), out_bits.data());
        out.blocks++;
        out.iterations += it < 0 ? LDPC_MAX_ITERATIONS : it;
        if (it < 0 || out_bits != data) out.errors++;
    }
    arena_destroy(a);
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::printf(
        "# LDPC codes on BI-AWGN, min-sum 13/16, 15 iterations; channel values trunc(LLR x %.1f) "
        "limited to +-127\n",
        o.scale);
    std::printf("%-9s %6s %7s %7s %9s %6s\n", "code", "Eb/N0", "blocks", "errors", "FER", "iters");
    for (int c : o.codes) {
        const ldpc_shape &s = LDPC_SHAPES[c];
        int point = 0;
        for (double e = o.from; e <= o.to + 1e-9; e += o.step, ++point) {
            tally total;
            while (total.blocks < o.max_blocks) {
                const long todo = std::min(o.max_blocks - total.blocks, 50L * o.threads), done = total.blocks;
                std::vector<tally> part(o.threads);
                curve_run_split(o.threads, todo, [&](int t, long first, long n) {
                    run_blocks(o, s, e, point, done + first, n, part[t]);
                });
                for (const tally &p : part) {
                    total.blocks += p.blocks;
                    total.errors += p.errors;
                    total.iterations += p.iterations;
                }
                if (total.blocks >= o.min_blocks && total.errors >= o.target_errors) break;
            }
            double fer = (double)total.errors / total.blocks;
            std::printf("%-9s %6.2f %7ld %7ld %9.2e %6.2f\n", s.name, e, total.blocks, total.errors, fer,
                        (double)total.iterations / total.blocks);
            std::fflush(stdout);
            if (fer < o.stop_fer) break;
        }
    }
    return 0;
}
