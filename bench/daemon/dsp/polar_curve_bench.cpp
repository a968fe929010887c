// Code curve of the announce short polar code: block error rate against Eb/N0 on a
// binary-input AWGN channel, for several list sizes, from soft values and from hard bytes.
// Every configuration decodes the same blocks (same data, same noise). Run with --help.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/dsp/polar.h"

namespace {

// The defaults give eight points, 1.0 to 4.5 dB in steps of 0.5, and eight configurations: four
// list sizes, each with soft and with hard input.
struct options {
    double from = 1.0, to = 4.5, step = 0.5;
    long min_blocks = 2000;    // at least this many blocks per point
    long max_blocks = 20000;   // at most this many
    long target_errors = 100;  // stop a point early once every configuration saw this many
    std::vector<int> lists = {1, 4, 8, 32};
    bool soft = true, hard = true;
    int threads = 2;
    unsigned seed = 1;
};

void usage() {
    std::printf(
        "usage: bench_dsp_polar_curve [--from dB] [--to dB] [--step dB] [--blocks N]\n"
        "         [--max-blocks N] [--errors N] [--lists 1,4,8,32] [--input soft|hard|both]\n"
        "         [-j threads] [--seed N]\n"
        "Prints the block error rate of the announce polar code against Eb/N0 (88 data bits\n"
        "per 184 coded bits, BPSK, AWGN). Hard input decodes the signs as LLRs of +-4.\n");
}

// Overwrites only the fields whose flags appear, so o must come in holding the defaults. An
// unknown flag or a refused value returns false and main prints the usage; a missing value and
// --help end the program from inside the loop.
bool parse(int argc, char **argv, options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i onto the value, and the loop's own increment then steps past it. Each call
        // consumes an argument, so a branch must call it just once.
        auto next = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--from")
            o.from = std::atof(next("--from"));
        else if (a == "--to")
            o.to = std::atof(next("--to"));
        else if (a == "--step")
            o.step = std::atof(next("--step"));
        else if (a == "--blocks")
            o.min_blocks = std::atol(next("--blocks"));
        else if (a == "--max-blocks")
            o.max_blocks = std::atol(next("--max-blocks"));
        else if (a == "--errors")
            o.target_errors = std::atol(next("--errors"));
        else if (a == "-j")
            o.threads = std::atoi(next("-j"));
        else if (a == "--seed")
            o.seed = (unsigned)std::atol(next("--seed"));
        else if (a == "--input") {
            std::string v = next("--input");
            o.soft = v == "soft" || v == "both";
            o.hard = v == "hard" || v == "both";
            if (!o.soft && !o.hard) return false;
        } else if (a == "--lists") {
            o.lists.clear();
            std::string v = next("--lists");
            size_t p = 0;
            while (p < v.size()) {
                size_t q = v.find(',', p);
                if (q == std::string::npos) q = v.size();
                // atoi gives 0 for an empty or non-numeric piece, so "4,,8" fails the range check
                // below. A trailing comma as in "4," passes, because p then equals the length and
                // the loop ends.
                int l = std::atoi(v.substr(p, q - p).c_str());
                if (l < 1 || l > 32) return false;
                o.lists.push_back(l);
                p = q + 1;
            }
            if (o.lists.empty()) return false;
        } else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else {
            return false;
        }
    }
    // With a step of zero or less the sweep in main would never get past its upper end.
    if (o.step <= 0 || o.to < o.from || o.min_blocks < 1 || o.threads < 1) return false;
    // Raising --blocks alone still works: --blocks 50000 lifts the cap from 20000 to 50000, and
    // the point then runs exactly that many.
    if (o.max_blocks < o.min_blocks) o.max_blocks = o.min_blocks;
    return true;
}

// One column of the table. Its index in cfg is also its index in the error vectors, so the order
// must not change during a run.
struct config {
    int list;
    bool hard;
};

// Decodes blocks [first, first + count) of a point; adds block errors per configuration.
void run_blocks(const options &o, const std::vector<config> &cfg, double ebn0, int point, long first,
                long count, std::vector<long> &errors) {
    const polar_short_code *code = polar_short_announce();
    const double rate = 88.0 / 184.0;
    // Noise variance for unit-energy symbols at this code rate. At 3 dB: 1 / (2 * 0.478 * 1.995) =
    // 0.524.
    const double sigma2 = 1.0 / (2.0 * rate * std::pow(10.0, ebn0 / 10.0));
    for (long b = first; b < first + count; ++b) {
        // The seed depends on the run seed, the point's index and the block number, not on the
        // thread, so a block is the same whichever worker takes it. The index counts from --from,
        // so the same dB value in another sweep can get other noise.
        std::seed_seq seq{o.seed, (unsigned)point, (unsigned)(b & 0xFFFFFFFF)};
        std::mt19937 rng(seq);
        // Built anew for each block, since the distribution may hold back a spare sample that
        // would otherwise carry over from the block before.
        std::normal_distribution<double> noise(0.0, std::sqrt(sigma2));
        uint8_t data[11], bits[184];
        for (auto &d : data) d = (uint8_t)rng();
        polar_short_encode(code, data, bits);
        float soft[184], hard[184];
        for (int i = 0; i < 184; ++i) {
            double y = (bits[i] ? -1.0 : 1.0) + noise(rng);
            // Exact LLR of the channel, positive for bit 0. At 3 dB a noiseless +1 gives 2 / 0.524
            // = 3.8.
            soft[i] = (float)(2.0 * y / sigma2);
            hard[i] = y < 0 ? -4.0f : 4.0f;
        }
        for (size_t c = 0; c < cfg.size(); ++c) {
            uint8_t out[11];
            // A decode that reports success with other data counts as a block error too.
            bool ok = polar_short_decode(code, cfg[c].hard ? hard : soft, cfg[c].list, out) &&
                      std::memcmp(out, data, 11) == 0;
            if (!ok) errors[c]++;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::vector<config> cfg;
    for (int hard = 0; hard < 2; ++hard) {
        if ((hard && !o.hard) || (!hard && !o.soft)) continue;
        for (int l : o.lists) cfg.push_back({l, hard != 0});
    }
    std::printf("# announce polar code (184,88)+CRC-24, BPSK/AWGN; BLER per configuration\n");
    std::printf("# blocks per point: at least %ld, at most %ld, early stop at %ld errors each\n",
                o.min_blocks, o.max_blocks, o.target_errors);
    std::printf("%7s %7s", "Eb/N0", "blocks");
    for (const auto &c : cfg) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-L%d", c.hard ? "hard" : "soft", c.list);
        std::printf(" %10s", name);
    }
    std::printf("\n");
    std::fflush(stdout);

    // Blocks per thread between two checks of the stop rule. A round is batch * threads, so -j can
    // change how many blocks a point ends with, though not their content.
    const long batch = 250;
    int point = 0;
    // The small margin keeps the last point when repeated addition of the step lands just above
    // o.to.
    for (double e = o.from; e <= o.to + 1e-9; e += o.step, ++point) {
        std::vector<long> errors(cfg.size(), 0);
        long done = 0;
        while (done < o.max_blocks) {
            long todo = std::min(o.max_blocks - done, batch * o.threads);
            // Each worker counts into its own vector, so no lock is needed; the sums are taken
            // after the join.
            std::vector<std::vector<long>> part(o.threads, std::vector<long>(cfg.size(), 0));
            std::vector<std::thread> pool;
            // Rounded up so that no block is left over: 500 blocks on 3 threads give shares of
            // 167, 167 and 166.
            long per = (todo + o.threads - 1) / o.threads;
            for (int t = 0; t < o.threads; ++t) {
                long first = done + t * per;
                long count = std::min(per, done + todo - first);
                // Rounding up can use up the blocks before the threads: 10 blocks on 8 threads
                // give five shares of 2, and the sixth starts with none.
                if (count <= 0) break;
                pool.emplace_back(run_blocks, std::cref(o), std::cref(cfg), e, point, first, count,
                                  std::ref(part[t]));
            }
            for (auto &th : pool) th.join();
            for (int t = 0; t < o.threads; ++t)
                for (size_t c = 0; c < cfg.size(); ++c) errors[c] += part[t][c];
            done += todo;
            if (done >= o.min_blocks) {
                bool enough = true;
                // The configuration with the fewest errors decides, so a strong decoder keeps the
                // point running for all of them, up to the block limit.
                for (long err : errors) enough = enough && err >= o.target_errors;
                if (enough) break;
            }
        }
        std::printf("%7.2f %7ld", e, done);
        for (long err : errors) {
            // A plain 0 means that no error was seen in these blocks, not a measured rate.
            if (err == 0)
                std::printf(" %10s", "0");
            else
                std::printf(" %10.2e", (double)err / (double)done);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
