// The FM rung ceiling from the heard SNR.
#include <gtest/gtest.h>

#include <cmath>

#include "daemon/tx/fm_ceiling.h"

namespace {

TEST(FmCeiling, RungBySnr) {
    struct snr_case {
        float snr;
        uint8_t rung;
    } cases[] = {{12.4f, 0}, {12.5f, 1}, {13.49f, 1}, {13.5f, 2}, {40.0f, 2}, {-5.0f, 0}, {NAN, 0}};
    for (const auto &c : cases) EXPECT_EQ(fm_ceiling_from_snr(c.snr), c.rung) << c.snr;
}

}  // namespace
