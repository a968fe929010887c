// The mode choice's link thresholds against the measured bulk curves. A link estimate is the SNR of a
// peer's announce frames, so each case puts the noise floor where the announce frames, rendered by the
// transmitter, sit at the estimate, and sends bulk frames shaped as the transmitter shapes them at the
// code rate the mode choice takes for that estimate. An estimate may stand for a link up to its
// spread weaker: there 5/6 still decodes nine frames in ten, and two dB under that most frames do
// not (no rate is held back); 3/4 is taken from where whole messages go fastest at it, repairs
// counted, where its frames mostly decode; bulk for a message of several frames is granted from where
// its frames mostly decode at the first sending when the estimate rests on one reading, and from
// where they still decode now and then (the repairs finish the rest) once it rests on many; the
// sender asks unless its readings put the link under the whole message's curve; one frame goes as
// bulk from where half decode even at the estimate's worst.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/arena.h"
#include "daemon/rules/link_curves.h"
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

// The lowest estimate (0.05 dB steps) at which the mode choice sends a message of length bytes as
// bulk at this rate.
double threshold_of(uint32_t rate, uint32_t length = 3000, uint8_t readings = 1) {
    for (double db = -12.0; db < 20.0; db += 0.05) {
        txm_context c{};
        c.length = length;
        c.link_known = 1;
        c.margin_db = (float)db;
        c.readings = readings;
        txm_decision d{};
        transmission_choose_mode(&d, &c);
        if (d.mode == TX_MODE_BULK && d.top_rate == rate) return db;
    }
    return NAN;
}

TEST(TxRateChoice, EachRateDecodesWhereItsEstimateMayStandAndNotFarBelow) {
    const double ann = announce_power();
    ASSERT_GT(ann, 0.0);
    const double spread = LINK_ESTIMATE_SPREAD_DB;
    {
        // 5/6 from its frames' curve: nine in ten decode a spread under its threshold.
        const double at = threshold_of(TX_RATE_5_6);
        ASSERT_TRUE(std::isfinite(at));
        const int ok = decoded_at(2, at - spread, ann), under = decoded_at(2, at - spread - 2.0, ann);
        std::printf("rate 5/6 from %.2f dB: %d of %d decode a spread under, %d two dB further\n", at, ok,
                    kFrames, under);
        EXPECT_GE(ok, kFrames * 9 / 10) << "5/6 at " << at - spread;
        EXPECT_LE(under, kFrames / 2) << "5/6 at " << at - spread - 2.0;
    }
    {
        // 3/4 from where whole messages go fastest at it (repairs counted): there its frames mostly
        // decode at the first sending, and a dB under, where 1/2 is faster, most do not.
        const double at = threshold_of(TX_RATE_3_4);
        ASSERT_TRUE(std::isfinite(at));
        EXPECT_NEAR(at, link_row_of(LINK_FORM_BULK_3_4)->from_db, 0.05);
        const int ok = decoded_at(1, at, ann), under = decoded_at(1, at - 1.0, ann);
        std::printf("rate 3/4 from %.2f dB: %d of %d decode there, %d a dB under\n", at, ok, kFrames, under);
        EXPECT_GE(ok, kFrames * 7 / 10) << "3/4 at " << at;
        EXPECT_LE(under, kFrames / 2) << "3/4 at " << at - 1.0;
    }
    // Several frames at 1/2 (3000 bytes: five frames), from the whole message's curve. The addressee
    // grants from where most frames decode at the first sending when its estimate rests on one
    // reading, and some once it rests on eight; the sender asks unless even its most hopeful reading
    // puts the link under the message's 10% point, where hardly a frame decodes (and a dB under
    // that point none do).
    const double grant = link_bulk_db_for(5, 1), settled = link_bulk_db_for(5, LINK_READINGS_MAX);
    const double asks = threshold_of(TX_RATE_1_2),
                 asks_settled = threshold_of(TX_RATE_1_2, 3000, LINK_READINGS_MAX);
    ASSERT_TRUE(std::isfinite(asks) && std::isfinite(asks_settled));
    EXPECT_NEAR(asks, link_bulk_refuse_db(5, 1), 0.05);
    EXPECT_NEAR(asks_settled, link_bulk_refuse_db(5, LINK_READINGS_MAX), 0.05);
    const double p10 = link_message_p10_db(5);
    EXPECT_LT(asks, asks_settled);
    EXPECT_LT(asks_settled, p10);
    EXPECT_LT(p10, settled);
    EXPECT_LT(settled, grant);
    const int most = decoded_at(0, grant, ann), some = decoded_at(0, settled, ann),
              hardly = decoded_at(0, p10, ann), none = decoded_at(0, p10 - 1.0, ann);
    std::printf(
        "bulk granted from %.2f dB (one reading) %d of %d decode, from %.2f dB (eight) %d; the message's "
        "10%% "
        "point %.2f dB %d, a dB under %d; asked from %.2f dB (one reading), %.2f dB (eight)\n",
        grant, most, kFrames, settled, some, p10, hardly, none, asks, asks_settled);
    EXPECT_GE(most, kFrames * 7 / 10);
    EXPECT_GE(some, 1);
    EXPECT_LE(hardly, kFrames * 3 / 10);
    EXPECT_EQ(none, 0);
    // One frame: half decode a spread under its threshold, nine in ten at it.
    const double one = threshold_of(TX_RATE_1_2, 500);
    ASSERT_TRUE(std::isfinite(one));
    const int worst = decoded_at(0, one - spread, ann), there = decoded_at(0, one, ann);
    std::printf("one frame from %.2f dB: %d of %d decode a spread under, %d there\n", one, worst, kFrames, there);
    EXPECT_GE(worst, kFrames * 2 / 10);
    EXPECT_GE(there, kFrames * 9 / 10);
}

TEST(TxRateChoice, RatesStepUpWithTheLink) {
    const struct {
        float db;
        uint32_t length, mode, rate;
        uint8_t readings = 1;
        uint8_t kept = 0;
    } rows[] = {
        {-2.0f, 3000, TX_MODE_UNSUPPORTED, TX_RATE_1_2},  // too weak for bulk: relay or wait
        {-1.0f, 3000, TX_MODE_BULK, TX_RATE_1_2},         // one reading may stand that low on a link that
        // carries it: asked, the addressee's estimate decides
        {-1.0f, 3000, TX_MODE_UNSUPPORTED, TX_RATE_1_2, 8},  // eight readings put the link under its curve
        {-3.7f, 3000, TX_MODE_BULK, TX_RATE_1_2, 1, 1},  // one beacon heard in a fade refuses nothing: asked
        {-3.7f, 3000, TX_MODE_UNSUPPORTED, TX_RATE_1_2, 1, 2},  // a fading link's best, that low, is refused
        {-11.0f, 3000, TX_MODE_UNSUPPORTED, TX_RATE_1_2, 1, 1},  // under the floor even one reading refuses
        {1.0f, 3000, TX_MODE_BULK, TX_RATE_1_2},
        {0.5f, 500, TX_MODE_LONGBURST, TX_RATE_1_2},  // one frame that may not arrive: the robust series
        {1.0f, 500, TX_MODE_BULK, TX_RATE_1_2},       // one frame at 1/2 rather than a long-burst series
        {3.0f, 3000, TX_MODE_BULK, TX_RATE_1_2},      // whole messages go no faster at 3/4 here
        {4.0f, 3000, TX_MODE_BULK, TX_RATE_3_4},      // at 3/4 a repair round now and then, and faster
        {5.0f, 3000, TX_MODE_BULK, TX_RATE_3_4},
        {6.5f, 3000, TX_MODE_BULK, TX_RATE_5_6},
    };
    for (const auto &r : rows) {
        txm_context c{};
        c.length = r.length;
        c.link_known = 1;
        c.margin_db = r.db;
        c.readings = r.readings;
        c.kept = r.kept;
        txm_decision d{};
        transmission_choose_mode(&d, &c);
        EXPECT_EQ(d.mode, r.mode) << r.db << " dB, " << r.length << " B, " << int(r.readings) << " readings of " << int(r.kept);
        EXPECT_EQ(d.top_rate, r.rate) << r.db << " dB, " << r.length << " B";
    }
}

}  // namespace
