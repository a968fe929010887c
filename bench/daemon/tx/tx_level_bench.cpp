// Transmit level of every frame kind and what it gains at a fixed noise floor. Part one: the mean
// power, peak and envelope crest factor at the transmitter's output of announce frames and of bulk
// frames at each code rate, shaped as the station shapes them now and as it did before (one envelope
// clip and filter pass at 2.4 dB for announce frames, 3.2 dB for rate 1/2, 6 dB for 3/4 and 5/6),
// and the mean power gained. Part two: the bulk frames of each code rate through the whole bulk link
// (tests/support/ofdm_link) at a fixed floor, given as the power of a full-scale sine over the noise
// in 2500 Hz: the floor at which 50 and 90% of frames decode, before and now. A kind's gain at a
// fixed floor is the change of that figure; the mode choice's thresholds are read from the "now"
// curve in the frame's own SNR (also printed), which the announce-based link estimate now measures.
//
// With --own 1 only the curves in the frame's own SNR are run, with their 10, 50, 90 and 99% points:
// the curves the link table (daemon/tx/link_curves.h) states beside the thresholds it derives.
//
//   bench_tx_tx_level [--frames N] [--threads N] [--step dB] [--seed N] [--curves 0] [--own 1]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "daemon/tx/tx_drive.h"
#include "daemon/tx/tx_render.h"
#include "daemon/tx/tx_shape.h"
#include "tests/support/curve_cli.h"
#include "tests/support/ofdm_link.h"
#include "tests/support/test_bytes.h"

namespace {

struct options {
    long frames = 40;
    int threads = 3;
    double step = 0.5;
    long seed = 1;
    int curves = 1;
    int own = 0;
};

void usage() {
    std::printf("usage: bench_tx_tx_level [--frames N] [--threads N] [--step dB] [--seed N] [--curves 0] [--own 1]\n");
}

// The former shaping: one clip and filter pass at these limits over the envelope RMS.
constexpr float kFormerAnnounceDb = 2.4f;
constexpr float kFormerBulkDb[3] = {3.2f, 6.0f, 6.0f};
constexpr float kBulkLoHz = 1450.0f, kBulkHiHz = 2950.0f;
constexpr float kAnnounceHalfBandHz = 135.0f;
constexpr int32_t kLane = 1;
constexpr float kLaneCentreHz = 550.0f;  // announce lane 1

struct level {
    double mean_db = 0, peak_db = 0, crest_db = 0;
};

level measure(const std::vector<float> &x) {
    double e = 0, pk = 0;
    for (float v : x) e += (double)v * v, pk = std::max(pk, (double)std::fabs(v));
    std::vector<cf32> a(x.size());
    tx_drive_analytic_from_real(x.data(), x.size(), a.data());
    double ee = 0, ep = 0;
    for (const cf32 &v : a) ee += (double)cf32_norm(v), ep = std::max(ep, (double)cf32_norm(v));
    return {10.0 * std::log10(2.0 * e / (double)x.size()), 20.0 * std::log10(pk),
            10.0 * std::log10(ep * (double)x.size() / ee)};
}

tx_drive_params former(float limit_db, float lo, float hi) {
    tx_drive_params p{};
    p.mode = TX_DRIVE_ECLIPF;
    p.limit_db = limit_db;
    p.passes = 1;
    p.band_lo_hz = lo;
    p.band_hi_hz = hi;
    return p;
}

tx_drive_params now(int rate) {
    tx_drive_params p{};
    p.mode = TX_DRIVE_CREST;
    p.limit_db = tx_shape_limit_db(tx_shape_bulk_mode(rate));
    return p;
}

void print_row(const char *kind, const level &before, const level &after) {
    std::printf("%-10s  %7.2f %6.2f %6.2f  | %7.2f %6.2f %6.2f  | %+6.2f\n", kind, before.mean_db, before.peak_db,
                before.crest_db, after.mean_db, after.peak_db, after.crest_db, after.mean_db - before.mean_db);
}

void levels(arena *a) {
    std::printf("# transmitter output, dB full scale (mean: relative to a full-scale sine)\n");
    std::printf("# kind        former: mean   peak  crest  |    now: mean   peak  crest  | gained\n");
    // Announce frames as modulated: the renderer with its shaping slot empty.
    tx_render_kin plain = *tx_render_kin_get();
    plain.shape_announce = nullptr;
    plain.shape_frame = nullptr;
    level ann_before{}, ann_after{};
    const int ann_frames = 8;
    for (int i = 0; i < ann_frames; i++) {
        auto air = test_random_bytes(TX_AIR_LEN, (uint8_t)(i + 1));
        tx_render_set_kin(&plain);
        const float *f = tx_render_announce_frame(kLane, air.data(), a);
        tx_render_set_kin(nullptr);
        if (!f) continue;
        std::vector<float> x(f, f + TX_ANN_FRAME_SAMPLES), y = x;
        tx_drive_params p = former(kFormerAnnounceDb, kLaneCentreHz - kAnnounceHalfBandHz,
                                   kLaneCentreHz + kAnnounceHalfBandHz);
        tx_drive_apply(&p, x.data(), x.size(), nullptr);
        tx_shape_announce(kLaneCentreHz, y.data(), y.size());
        const level b = measure(x), n = measure(y);
        ann_before.mean_db += b.mean_db / ann_frames, ann_before.peak_db += b.peak_db / ann_frames;
        ann_before.crest_db += b.crest_db / ann_frames;
        ann_after.mean_db += n.mean_db / ann_frames, ann_after.peak_db += n.peak_db / ann_frames;
        ann_after.crest_db += n.crest_db / ann_frames;
    }
    print_row("announce", ann_before, ann_after);
    auto payload = test_random_bytes(3000, 9);
    for (int rate = 0; rate < 3; rate++) {
        bulk_plan plan{};
        plan.frames[0] = {.rung = rate, .offset = 0, .capacity = 600};
        plan.frame_count = 1;
        plan.total = 600;
        plan.top_rung = rate;
        bulk_encoder *e = nullptr;
        if (bulk_encoder_open(&plan, payload.data(), payload.size(), a, &e) != 0) continue;
        std::vector<float> x(BULK_FRAME_SAMPLES);
        if (bulk_encoder_frame(e, 0, x.data()) != 0) continue;
        std::vector<float> y = x;
        tx_drive_params p = former(kFormerBulkDb[rate], kBulkLoHz, kBulkHiHz);
        tx_drive_apply(&p, x.data(), x.size(), nullptr);
        tx_shape_frame(tx_shape_bulk_mode(rate), kBulkLoHz, kBulkHiHz, y.data(), y.size(), nullptr);
        const std::string name = std::string("bulk ") + tx_bulk_rate_name(rate);
        print_row(name.c_str(), measure(x), measure(y));
    }
}

// Fraction of frames decoded at one point; fixed_floor: snr is a full-scale sine over the floor.
double decoded(const options &o, int rate, const tx_drive_params &drive, double snr, bool fixed_floor) {
    std::vector<char> ok((size_t)o.frames, 0);
    curve_run_split(o.threads, o.frames, [&](int, long first, long n) {
        ofdm_link *link = ofdm_link_create();
        for (long k = first; k < first + n; k++) {
            ofdm_link_case c;
            c.rate = rate;
            c.payload_len = 300;
            c.payload_seed = (uint32_t)o.seed;  // one frame rendered once per thread, heard through fresh noise
            c.lead_samples = 2000 + (size_t)(k * 37 % 2000);
            c.channel.seed = (uint64_t)(o.seed * 1000003 + std::lround(snr * 100) * 7919 + k);
            c.channel.snr_db = snr;
            if (fixed_floor) c.channel.signal_power = 0.5;  // a full-scale sine
            c.channel.freq_offset_hz = (k % 2) ? 10.0 : -10.0;
            c.channel.phase_rad = 0.37 * (double)k;
            c.drive = drive;
            ok[(size_t)k] = ofdm_link_run(link, c).exact;
        }
        ofdm_link_destroy(link);
    });
    return (double)std::count(ok.begin(), ok.end(), 1) / (double)o.frames;
}

struct crossing {
    double p50, p90, p10, p99;
};

crossing curve(const options &o, int rate, const tx_drive_params &drive, double from, double to, bool fixed_floor) {
    std::vector<std::pair<double, double>> pts;
    for (double snr = from; snr <= to + 1e-9; snr += o.step) {
        pts.push_back({snr, decoded(o, rate, drive, snr, fixed_floor)});
        if (pts.back().second >= 0.999) break;
    }
    return {curve_crossing(pts, 0.5), curve_crossing(pts, 0.9), curve_crossing(pts, 0.1), curve_crossing(pts, 0.99)};
}

// The curves in the frame's own SNR alone, each from where almost nothing decodes.
void own_curves(const options &o) {
    std::printf("# bulk frames as sent, in their own SNR (2500 Hz): where 10 / 50 / 90 / 99%% of %ld decode\n",
                o.frames);
    std::printf("# rate     10%%    50%%    90%%    99%%\n");
    const double from[3] = {-2.0, 1.0, 2.5};
    for (int rate = 0; rate < 3; rate++) {
        const crossing c = curve(o, rate, now(rate), from[rate], from[rate] + 5, false);
        std::printf("%-5s  %6.2f %6.2f %6.2f %6.2f\n", tx_bulk_rate_name(rate), c.p10, c.p50, c.p90, c.p99);
        std::fflush(stdout);
    }
}

void curves(const options &o) {
    std::printf("# bulk frames at a fixed floor: full-scale sine over the noise in 2500 Hz where 50 / 90%% decode\n");
    std::printf("# rate   former 50%%  90%%  |  now 50%%  90%%  | gained at 50%%  | now in own SNR 50%%  90%%\n");
    const double from[3] = {0.0, 4.0, 6.0};
    for (int rate = 0; rate < 3; rate++) {
        const crossing b = curve(o, rate, former(kFormerBulkDb[rate], 0, 0), from[rate], from[rate] + 12, true);
        const crossing n = curve(o, rate, now(rate), from[rate] - 2, from[rate] + 10, true);
        const crossing own = curve(o, rate, now(rate), from[rate] - 6, from[rate] + 6, false);
        std::printf("%-5s  %9.2f %5.2f  | %8.2f %5.2f  | %+13.2f  | %18.2f %5.2f\n", tx_bulk_rate_name(rate), b.p50,
                    b.p90, n.p50, n.p90, b.p50 - n.p50, own.p50, own.p90);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    const curve_arg args[] = {
        {"--frames", CURVE_ARG_LONG, &o.frames},
        {"--threads", CURVE_ARG_INT, &o.threads},
        {"--step", CURVE_ARG_DOUBLE, &o.step},
        {"--seed", CURVE_ARG_LONG, &o.seed},
        {"--curves", CURVE_ARG_INT, &o.curves},
        {"--own", CURVE_ARG_INT, &o.own},
    };
    if (!curve_cli_parse(argc, argv, args, sizeof args / sizeof args[0], usage)) return 2;
    if (o.frames <= 0 || o.threads <= 0 || !(o.step > 0)) {
        usage();
        return 2;
    }
    if (o.own) {
        own_curves(o);
        return 0;
    }
    arena *a = arena_create(1 << 23);
    levels(a);
    arena_destroy(a);
    std::printf("# crest factor of every shaped kind now: %.1f dB\n", (double)TX_SHAPE_CREST_DB);
    if (o.curves) curves(o);
    return 0;
}
