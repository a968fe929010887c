// Every kind of frame leaves the transmitter at the same peak-limited level: the announce frames, the
// emergency chains on an announce lane and the bulk OFDM frames of each code rate, rendered by the
// real renderers, reach full scale without passing it, carry the same mean power within half a dB
// and keep their envelope crest factor at the stated value. A radio is limited by its peak, so a kind sent with a higher crest factor would reach
// the receiver weaker than the announce frames its link estimate was measured on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/tx/tx_bulk_encode.h"
#include "daemon/tx/tx_build.h"
#include "daemon/tx/tx_drive.h"
#include "daemon/tx/tx_render.h"
#include "daemon/tx/tx_shape.h"
#include "tests/support/test_bytes.h"

namespace {

struct level {
    double mean_db;   // mean power relative to a full-scale sine
    double peak_db;   // largest sample, dB full scale
    double crest_db;  // envelope peak over envelope RMS
};

level measure(const float *x, size_t n) {
    double e = 0, pk = 0;
    for (size_t i = 0; i < n; i++) {
        e += (double)x[i] * x[i];
        pk = std::max(pk, (double)std::fabs(x[i]));
    }
    std::vector<cf32> a(n);
    EXPECT_EQ(tx_drive_analytic_from_real(x, n, a.data()), 0);
    double ee = 0, ep = 0;
    for (const cf32 &v : a) {
        const double m = (double)cf32_norm(v);
        ee += m;
        ep = std::max(ep, m);
    }
    return {10.0 * std::log10(2.0 * e / (double)n), 20.0 * std::log10(pk), 10.0 * std::log10(ep / (ee / (double)n))};
}

struct kind_level {
    std::string name;
    level l;
};

struct TxLevel : ::testing::Test {
    arena *a = arena_create(1 << 23);
    ~TxLevel() override { arena_destroy(a); }

    std::vector<kind_level> every_kind() {
        std::vector<kind_level> out;
        for (uint8_t seed = 1; seed <= 2; seed++) {
            auto air = test_random_bytes(TX_AIR_LEN, seed);
            const float *f = tx_render_announce_frame(1, air.data(), a);
            EXPECT_NE(f, nullptr);
            if (f) out.push_back({"announce", measure(f, TX_ANN_FRAME_SAMPLES)});
        }
        // An emergency chain on an announce lane: its frames in the middle of the burst.
        tx_chain chain{};
        auto id = test_random_bytes(TX_AIR_LEN, 7);
        std::copy(id.begin(), id.end(), chain.identity_air);
        for (int i = 0; i < 2; i++) {
            auto f = test_random_bytes(TX_AIR_LEN, uint8_t(8 + i));
            std::copy(f.begin(), f.end(), chain.frame_air[i]);
        }
        chain.count = 2;
        float *burst = nullptr;
        size_t count = 0;
        EXPECT_EQ(tx_render_emerg_chain(&chain, 1, a, &burst, &count), 0);
        if (burst) {
            const size_t slot = TX_ANN_FRAME_SAMPLES + TX_GUARD_SAMPLES;
            out.push_back({"emergency", measure(burst + slot, TX_ANN_FRAME_SAMPLES)});
            std::free(burst);
        }
        auto payload = test_random_bytes(3000, 9);
        bulk_plan plan{};
        const uint32_t caps[] = {603, 900, 1005};
        uint32_t off = 0;
        for (int rung = 0; rung < 3; rung++) {
            plan.frames[plan.frame_count++] = {.rung = rung, .offset = off, .capacity = caps[rung]};
            off += caps[rung];
        }
        plan.total = off;
        plan.top_rung = 2;
        bulk_encoder *e = nullptr;
        EXPECT_EQ(bulk_encoder_open(&plan, payload.data(), payload.size(), a, &e), 0);
        if (!e) return out;
        bulk_encoder_set_shaping(e, 1);
        std::vector<float> frame(BULK_FRAME_SAMPLES);
        for (uint32_t i = 0; i < plan.frame_count; i++) {
            EXPECT_EQ(bulk_encoder_frame(e, i, frame.data()), 0);
            out.push_back({std::string("bulk ") + tx_bulk_rate_name(plan.frames[i].rung),
                           measure(frame.data(), frame.size())});
        }
        return out;
    }
};

TEST_F(TxLevel, EveryKindLeavesAtTheSamePeakLimitedLevel) {
    const auto kinds = every_kind();
    ASSERT_EQ(kinds.size(), 6u);
    double lo = 1e9, hi = -1e9;
    for (const auto &k : kinds) {
        std::printf("%-10s mean %6.2f dBFS  peak %6.2f dBFS  crest %5.2f dB\n", k.name.c_str(), k.l.mean_db,
                    k.l.peak_db, k.l.crest_db);
        // Full scale reached and not passed (the sound card would clip it).
        EXPECT_LE(k.l.peak_db, 0.01) << k.name;
        EXPECT_GE(k.l.peak_db, -0.6) << k.name;
        // The stated crest factor, the same for every kind.
        EXPECT_LE(k.l.crest_db, TX_SHAPE_CREST_DB + 0.25) << k.name;
        EXPECT_GE(k.l.crest_db, TX_SHAPE_CREST_DB - 0.6) << k.name;
        lo = std::min(lo, k.l.mean_db);
        hi = std::max(hi, k.l.mean_db);
    }
    // The same mean power within half a dB: the link estimate taken on announce frames holds for
    // every bulk frame.
    EXPECT_LT(hi - lo, 0.5) << "mean power from " << lo << " to " << hi << " dBFS";
}

TEST_F(TxLevel, OneClipLimitForEveryShapedKind) {
    for (int i = 1; i < TX_SHAPE_INDEX_COUNT; i++) EXPECT_FLOAT_EQ(tx_shape_limit_db(i), tx_shape_limit_db(1)) << i;
    for (int rate = 0; rate <= 2; rate++) EXPECT_NE(tx_shape_bulk_mode(rate), 0) << rate;
}

}  // namespace
