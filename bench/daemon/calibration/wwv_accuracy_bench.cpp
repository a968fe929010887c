// Accuracy of the WWV measurements on synthesised signals with seeded noise: carrier error (clean
// and in noise), the calibration at 10 MHz (clean and with Doppler), the decoder's time and
// sound-card clock errors, confident decodes against SNR with its 90% point, and false confident
// decodes on noise alone. Run with --help.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/rig/freq_cal.h"
#include "daemon/calibration/wwv_carrier.h"
#include "daemon/calibration/wwv_time.h"
#include "tests/support/wwv_synth.h"

namespace {

// The defaults hold unless the command line changes them; main checks the ranges before any
// measurement starts.
struct options {
    int runs = 20;          // per SNR point and per accuracy figure
    int noise_runs = 1000;  // noise-only decodes
    int threads = 4;
};

void usage() {
    std::printf(
        "usage: bench_calibration_wwv_accuracy [--runs N] [--noise-runs N] [-j threads]\n"
        "Prints the carrier, calibration, time and sound-card clock errors of the WWV check's\n"
        "measurements on synthesised WWV, the share of confident decodes against SNR (2500 Hz)\n"
        "and the count of confident decodes on noise alone.\n");
}

// wwv_down_all hands back an array this function must free and sets n to its length. The
// unique_ptr frees it after the copy, also when building the vector throws.
std::vector<wwv_iq> baseband(const std::vector<float> &audio) {
    size_t n = 0;
    std::unique_ptr<wwv_iq[]> bb(wwv_down_all(audio.data(), audio.size(), &n));
    return std::vector<wwv_iq>(bb.get(), bb.get() + n);
}

// Runs f(i) for i in 0..n-1 on the threads.
template <class F>
void parallel(int n, int threads, F f) {
    // The threads share one counter and each fetch gives out a new index, so no run is done twice
    // and a slow run does not hold up the others. Each thread stops at its first index of n or
    // more.
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++) f(i);
        });
    // The workers use f and next by reference, so all must have ended before this function
    // returns; the callers also read their results without a lock after this.
    for (auto &th : pool) th.join();
}

// Largest absolute carrier error (Hz) over runs of 60 s at a given SNR.
double carrier_error(const options &o, double snr_db, double swing_hz, bool calibrate) {
    const size_t n = size_t(o.runs);
    // One slot per run: the threads write to different elements and need no lock.
    std::vector<double> err(n, 0.0);
    parallel(o.runs, o.threads, [&](int i) {
        wwv_synth_config cfg;
        // Steps of 7.3 s make the runs begin at different places in the minute and in the second.
        cfg.utc_start = 1797225400.25 + i * 7.3;
        cfg.seconds = 60;
        cfg.radio_ppm = 0.5 + 0.01 * i;
        cfg.snr_db = snr_db;
        cfg.doppler_swing_hz = swing_hz;
        cfg.doppler_period_s = 17.0;
        cfg.seed = uint64_t(i + 1);
        const std::vector<wwv_iq> bb = baseband(wwv_synth(cfg));
        wwv_carrier_result r;
        if (!wwv_carrier_measure(bb.data(), bb.size(), 1000.0, 45.0, 10e6, &r)) {
            // A failed measurement makes the whole figure infinite instead of dropping out of it.
            // It has to be INFINITY and not NAN, because fmax below passes over a NaN.
            err[size_t(i)] = INFINITY;
            return;
        }
        // The radio's error in Hz at 10 MHz: 0.5 ppm in run 0 is 5 Hz, 0.69 ppm in run 19 is 6.9
        // Hz.
        const double truth = 10e6 * cfg.radio_ppm * 1e-6;
        if (!calibrate) {
            err[size_t(i)] = std::fabs(r.err_hz - truth);
            return;
        }
        // The calibration is fitted to this single measured point and then asked for its
        // correction at the same frequency, so the result can be held against the same truth as
        // the bare measurement.
        const freq_cal_point p{.carrier = 10e6, .high = r.err_hz};
        freq_cal cal{};
        err[size_t(i)] = freq_cal_fit(&p, 1, 0, &cal) ? std::fabs(freq_cal_high_hz(&cal, 10e6) - truth) : INFINITY;
    });
    double worst = 0.0;
    for (double e : err) worst = std::fmax(worst, e);
    return worst;
}

// confident counts the decodes the decoder vouches for, right those of them that also hit the true
// time. The worst errors cover every confident decode, including wrong ones.
struct time_figures {
    int confident = 0, right = 0;
    double worst_time_ms = 0.0, worst_ppm = 0.0;
};

time_figures decode_runs(const options &o, double snr_db, int runs) {
    const size_t n = size_t(runs);
    // Ints rather than bools: a vector<bool> packs several flags into one word, and threads
    // writing neighbouring runs would then race.
    std::vector<int> conf(n), right(n);
    std::vector<double> terr(n), perr(n);
    parallel(runs, o.threads, [&](int i) {
        wwv_synth_config cfg;
        // Each run starts a minute and 1.37 s after the one before, so both the minute sent and
        // the place within it change.
        cfg.utc_start = 1797225400.25 + i * 61.37;
        cfg.seconds = 90;
        cfg.station = 1 + i % 2;
        // The card error steps through -100, -50, 0, 50 and 100 ppm. Station alternates with a
        // period of two and this with five, so ten runs meet every pairing once.
        cfg.card_ppm = -100.0 + 200.0 * (i % 5) / 4.0;
        cfg.snr_db = snr_db;
        cfg.seed = uint64_t(1000 + i);
        const std::vector<wwv_iq> bb = baseband(wwv_synth(cfg));
        auto r = std::make_unique<wwv_time_result>();
        wwv_time_decode(bb.data(), bb.size(), 1000.0, 0, nullptr, r.get());
        conf[size_t(i)] = r->confident;
        const double dt = (r->utc_first_sample - cfg.utc_start) * 1000.0;
        // Less than half a second off means the decoder named the right second; a confident decode
        // one minute off has dt near 60000 ms and is not right.
        right[size_t(i)] = r->confident && std::fabs(dt) < 500.0;
        // Runs without confidence store 0, which leaves the worst figures unchanged. When no run
        // is confident the worst errors therefore read 0, and only the confident count tells the
        // difference.
        terr[size_t(i)] = r->confident ? std::fabs(dt) : 0.0;
        perr[size_t(i)] = r->confident ? std::fabs(r->clock_ppm - cfg.card_ppm) : 0.0;
    });
    time_figures f;
    for (int i = 0; i < runs; i++) {
        f.confident += conf[size_t(i)];
        f.right += right[size_t(i)];
        f.worst_time_ms = std::fmax(f.worst_time_ms, terr[size_t(i)]);
        f.worst_ppm = std::fmax(f.worst_ppm, perr[size_t(i)]);
    }
    return f;
}

// Counts the decodes that claim confidence although the input holds noise alone. Seeds start at
// 50000, apart from the 1000 upwards of decode_runs, and the counter is atomic because the workers
// share it.
int false_confident(const options &o) {
    std::atomic<int> bad{0};
    parallel(o.noise_runs, o.threads, [&](int i) {
        wwv_synth_config cfg;
        cfg.seconds = 90;
        cfg.seed = uint64_t(50000 + i);
        const std::vector<wwv_iq> bb = baseband(wwv_synth_noise(cfg));
        auto r = std::make_unique<wwv_time_result>();
        wwv_time_decode(bb.data(), bb.size(), 1000.0, 0, nullptr, r.get());
        if (r->confident) bad++;
    });
    return bad.load();
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read it as an
        // option. A missing or non-numeric value becomes 0, which the check below refuses for
        // --runs and -j.
        auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--runs") o.runs = next();
        else if (a == "--noise-runs") o.noise_runs = next();
        else if (a == "-j") o.threads = next();
        else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    // Without threads, parallel would return at once and the untouched zeros would look like
    // perfect results. Zero noise runs are allowed and simply skip that test.
    if (o.runs < 1 || o.threads < 1 || o.noise_runs < 0) {
        usage();
        return 2;
    }
    std::printf("carrier error, clean (60 dB):        %.4f Hz (goal <= 0.005)\n", carrier_error(o, 60, 0, false));
    std::printf("carrier error, AWGN (10 dB):         %.4f Hz (goal <= 0.05)\n", carrier_error(o, 10, 0, false));
    std::printf("calibration at 10 MHz, clean:        %.4f Hz (goal <= 0.1)\n", carrier_error(o, 60, 0, true));
    std::printf("calibration at 10 MHz, Doppler 1 Hz: %.4f Hz (goal <= 0.5)\n", carrier_error(o, 20, 1.0, true));
    const time_figures hi = decode_runs(o, 40, o.runs);
    std::printf("decoder time error (40 dB):          %.3f ms (goal <= 1), card clock %.3f ppm (goal <= 1), "
                "%d/%d confident\n",
                hi.worst_time_ms, hi.worst_ppm, hi.confident, o.runs);
    std::printf("confident and right decodes against SNR (90 s, WWV and WWVH, card -100..+100 ppm):\n");
    // Stays NAN until the sweep, which goes down from 12 dB, first meets an SNR with fewer than
    // 90% right; it is printed as NaN if that never happens.
    double point90 = NAN;
    for (double snr = 12; snr >= -2; snr -= 1) {
        const time_figures f = decode_runs(o, snr, o.runs);
        std::printf("  %5.1f dB: %3d/%d confident, %3d right\n", snr, f.confident, o.runs, f.right);
        // Whole numbers avoid rounding at the limit: of 20 runs, 18 right still pass (180 against
        // 180) and 17 do not. A first miss at 5 dB sets the point to 6 dB, the step before it.
        if (std::isnan(point90) && f.right * 10 < o.runs * 9) point90 = snr + 1;
    }
    std::printf("90%% point: %.1f dB\n", point90);
    std::printf("false confident decodes on noise: %d of %d (goal 0)\n", false_confident(o), o.noise_runs);
    return 0;
}
