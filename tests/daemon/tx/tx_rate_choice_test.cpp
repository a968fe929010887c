// The mode choice's link thresholds against the measured bulk curves. A link estimate is the SNR of a
// peer's announce frames, so each case puts the noise floor where the announce frames, rendered by the
// transmitter, sit at the estimate, and sends bulk frames shaped as the transmitter shapes them at the
// code rate the mode choice takes for that estimate. At each threshold nine frames in ten must decode,
// and two dB under it, most must not: the thresholds neither promise what the link cannot carry nor
// hold back a rate it can.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/arena.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_mode.h"
#include "daemon/tx/tx_render.h"
#include "daemon/tx/tx_shape.h"
#include "tests/support/ofdm_link.h"
#include "tests/support/test_bytes.h"

namespace {

constexpr int kFrames = 10;

// Mean square of announce frames as the transmitter sends them.
double announce_power() {
    arena *a = arena_create(1 << 22);
    double sum = 0;
    const int n = 6;
    for (int i = 0; i < n; i++) {
        auto air = test_random_bytes(TX_AIR_LEN, (uint8_t)(40 + i));
        const float *f = tx_render_announce_frame(1, air.data(), a);
        EXPECT_NE(f, nullptr);
        if (!f) break;
        double e = 0;
        for (size_t k = 0; k < TX_ANN_FRAME_SAMPLES; k++) e += (double)f[k] * f[k];
        sum += e / TX_ANN_FRAME_SAMPLES;
    }
    arena_destroy(a);
    return sum / n;
}

// Bulk frames of the given rate, as sent, decoded out of kFrames at an announce-based link estimate.
int decoded_at(int rate, double estimate_db, double announce_ms) {
    ofdm_link *link = ofdm_link_create();
    int good = 0;
    for (int k = 0; k < kFrames; k++) {
        ofdm_link_case c;
        c.rate = rate;
        c.payload_seed = 1000;  // one frame per rate, rendered once, heard through fresh noise
        c.lead_samples = 2000 + (size_t)(k * 37 % 2000);
        c.channel.seed = (uint64_t)(77 + 7919 * k + rate);
        c.channel.snr_db = estimate_db;
        c.channel.signal_power = announce_ms;  // the floor is set by the announce frames' level
        c.channel.freq_offset_hz = (k % 2) ? 10.0 : -10.0;
        c.channel.phase_rad = 0.37 * k;
        c.drive.mode = TX_DRIVE_CREST;
        c.drive.limit_db = tx_shape_limit_db(tx_shape_bulk_mode(rate));
        good += ofdm_link_run(link, c).exact;
    }
    ofdm_link_destroy(link);
    return good;
}

// The lowest estimate (0.1 dB steps) at which the mode choice takes this rate for a long message.
double threshold_of(uint32_t rate) {
    for (double db = -10.0; db < 20.0; db += 0.1) {
        txm_context c{};
        c.length = 3000;
        c.link_known = 1;
        c.margin_db = (float)db;
        txm_decision d{};
        transmission_choose_mode(&d, &c);
        if (d.mode == TX_MODE_BULK && d.top_rate == rate) return db;
    }
    return NAN;
}

TEST(TxRateChoice, EachRateDecodesAtItsThresholdAndNotFarBelow) {
    const double ann = announce_power();
    ASSERT_GT(ann, 0.0);
    for (uint32_t rate : {TX_RATE_1_2, TX_RATE_3_4, TX_RATE_5_6}) {
        const double at = threshold_of(rate);
        ASSERT_TRUE(std::isfinite(at)) << tx_top_rate_name(rate);
        const int ok = decoded_at((int)rate, at, ann), under = decoded_at((int)rate, at - 2.0, ann);
        std::printf("rate %s from %.1f dB: %d of %d decode there, %d two dB under\n", tx_top_rate_name(rate), at, ok,
                    kFrames, under);
        EXPECT_GE(ok, kFrames * 9 / 10) << tx_top_rate_name(rate) << " at " << at;
        EXPECT_LE(under, kFrames / 2) << tx_top_rate_name(rate) << " at " << at - 2.0;
    }
}

TEST(TxRateChoice, RatesStepUpWithTheLink) {
    const struct {
        float db;
        uint32_t length, mode, rate;
    } rows[] = {
        {-0.5f, 3000, TX_MODE_UNSUPPORTED, TX_RATE_1_2},  // too weak for bulk: relay or wait
        {1.0f, 3000, TX_MODE_BULK, TX_RATE_1_2},
        {1.0f, 500, TX_MODE_BULK, TX_RATE_1_2},  // one frame at 1/2 rather than a long-burst series
        {4.0f, 3000, TX_MODE_BULK, TX_RATE_3_4},
        {6.0f, 3000, TX_MODE_BULK, TX_RATE_5_6},
    };
    for (const auto &r : rows) {
        txm_context c{};
        c.length = r.length;
        c.link_known = 1;
        c.margin_db = r.db;
        txm_decision d{};
        transmission_choose_mode(&d, &c);
        EXPECT_EQ(d.mode, r.mode) << r.db << " dB, " << r.length << " B";
        EXPECT_EQ(d.top_rate, r.rate) << r.db << " dB, " << r.length << " B";
    }
}

}  // namespace
