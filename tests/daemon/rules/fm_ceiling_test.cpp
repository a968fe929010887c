// The FM rung ceiling from the heard SNR, and the control-versus-bulk air-time estimates.
#include <gtest/gtest.h>

#include <cmath>

#include "daemon/frames/bulk_plan.h"
#include "daemon/rules/fm_ceiling.h"

namespace {

TEST(FmCeiling, RungBySnr) {
    struct snr_case {
        float snr;
        uint8_t rung;
    } cases[] = {{12.4f, 0}, {12.5f, 1}, {13.49f, 1}, {13.5f, 2}, {40.0f, 2}, {-5.0f, 0}, {NAN, 0}};
    for (const auto &c : cases) EXPECT_EQ(fm_ceiling_from_snr(c.snr), c.rung) << c.snr;
}

// Round figures for the modem: 1000 samples a codeword plus 400 of lead, 24000 a frame at every rung.
uint64_t carriage(uint32_t k) { return 400 + 1000ull * k; }
uint64_t stride(int32_t) { return 24000; }
const fm_airtime_source kFigures{.carriage_samples = carriage, .frame_stride = stride};

struct FmAirtime : ::testing::Test {
    void SetUp() override { fm_airtime_set_source(&kFigures); }
    void TearDown() override { fm_airtime_set_source(nullptr); }
};

TEST_F(FmAirtime, ControlEstimate) {
    EXPECT_EQ(fm_control_exchange_ms(0), 0u);
    EXPECT_EQ(fm_control_exchange_ms(481), 0u);
    // 60 bytes: 6 segments, k = 8: (8400 + 1400 + 3606) samples.
    EXPECT_EQ(fm_control_exchange_ms(60), (8400u + 1400u + 3606u) * 1000 / 12000);
    // 130 bytes: a first piece of 120 (12 segments + 3) and a second of 10 (1 + 2).
    const uint64_t total = (15400 + 1400 + 3600) + (3400 + 1400 + 3600);
    EXPECT_EQ(fm_control_exchange_ms(130), (total * 1000 + 6000) / 12000);
}

TEST_F(FmAirtime, BulkEstimateAndChoice) {
    bulk_plan plan{};
    ASSERT_EQ(bulk_plan_burst_on(BULK_LAYOUT_FZEVRA, 102, 0, &plan), 0);
    uint64_t total =
        (plan.frame_count > 2 ? 1400 + 1400 + 3600 : 0) + 2400 + 4200 + 24000ull * plan.frame_count + 1400;
    EXPECT_EQ(fm_bulk_exchange_ms(100, 0), (total * 1000 + 7806000) / 12000);
    EXPECT_EQ(fm_bulk_exchange_ms(0, 0), 0u);
    EXPECT_EQ(fm_bulk_exchange_ms(100, 3), 0u);
    EXPECT_EQ(fm_send_on_control(60), fm_control_exchange_ms(60) <= fm_bulk_exchange_ms(60, 0));
    EXPECT_FALSE(fm_send_on_control(0));
    EXPECT_FALSE(fm_send_on_control(481));
}

TEST(FmAirtimeWithoutModem, NotAvailable) {
    fm_airtime_set_source(nullptr);
    EXPECT_EQ(fm_control_exchange_ms(60), 0u);
    EXPECT_EQ(fm_bulk_exchange_ms(60, 0), 0u);
    EXPECT_FALSE(fm_send_on_control(60));
}

}  // namespace
