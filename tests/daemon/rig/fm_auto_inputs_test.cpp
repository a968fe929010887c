// The automatic FZevra choice's inputs read from a real station database: whether the choice
// follows the rig, and a stated frequency judged against the daemon's run start.
#include "daemon/rig/fm_auto_inputs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "daemon/rig/band_table.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/support/test_temp.h"

namespace {

struct FmAutoInputs : ::testing::Test {
    TestTempDir dir{"zevra-fm-auto"};
    station_manager *sm = nullptr;
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        sm = station_manager_create((dir.path + "/station.db").c_str(), 0);
        ASSERT_NE(sm, nullptr);
    }
    void TearDown() override { station_manager_destroy(sm); }
};

TEST_F(FmAutoInputs, TheStoredChoiceDecidesAndOtherwiseTheRigFile) {
    EXPECT_FALSE(fm_auto_follows_rig(nullptr));
    EXPECT_FALSE(fm_auto_follows_rig(sm));  // nothing stored, no rig
    struct row {
        const char *stored;
        bool follows;
    } rows[] = {{"1", true}, {"0", false}, {"yes", false}, {"", false}, {"1", true}};
    for (const row &r : rows) {
        ASSERT_TRUE(station_manager_setting_set(sm, "fzevra_from_rig", r.stored));
        EXPECT_EQ(fm_auto_follows_rig(sm), r.follows) << '"' << r.stored << '"';
    }
    // A rig whose file cannot be found gives no FM default.
    ASSERT_TRUE(station_manager_setting_set(sm, "fzevra_from_rig", "auto"));
    ASSERT_TRUE(station_manager_setting_set(sm, "rig_kind", "serial"));
    ASSERT_TRUE(station_manager_setting_set(sm, "rig_ini", "no-such-radio.ini"));
    EXPECT_FALSE(fm_auto_follows_rig(sm));
}

// Without a rig thread only the stated frequency speaks: fresh since the run began it picks the
// band's plan, stated before the run or long ago it decides nothing.
TEST_F(FmAutoInputs, AStatedFrequencyIsJudgedAgainstTheRunStart) {
    const int64_t now = int64_t(std::time(nullptr));
    const int64_t start = now - 600;
    struct row {
        const char *hz;
        int64_t stated_at;
        int32_t state;
        int decision;
    } rows[] = {
        {"146520000", start + 60, STATED_FRESH, FM_AUTO_FZEVRA},
        {"14074000", start + 60, STATED_FRESH, FM_AUTO_FDM},
        {"146520000", start - 60, STATED_BEFORE_START, FM_AUTO_NONE},
        {"146520000", 0, STATED_NONE, FM_AUTO_NONE},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(station_manager_setting_set(sm, "rig_stated_hz", r.hz));
        ASSERT_TRUE(station_manager_setting_set(sm, "rig_stated_unix", std::to_string(r.stated_at).c_str()));
        fm_auto_in in;
        EXPECT_EQ(fm_auto_gather(nullptr, sm, start, &in), r.state) << r.hz << " at " << r.stated_at;
        EXPECT_FALSE(in.mode_known);
        EXPECT_FALSE(in.freq_readable);
        EXPECT_EQ(in.stated_hz, std::stoull(r.hz));
        EXPECT_EQ(fm_auto_decide(&in, nullptr), r.decision) << r.hz << " at " << r.stated_at;
    }
    // Long ago, in a run that began even earlier.
    ASSERT_TRUE(station_manager_setting_set(sm, "rig_stated_unix", std::to_string(now - 2 * STATED_FRESH_S).c_str()));
    fm_auto_in in;
    EXPECT_EQ(fm_auto_gather(nullptr, sm, now - 3 * STATED_FRESH_S, &in), STATED_OLD);
    EXPECT_EQ(fm_auto_decide(&in, nullptr), FM_AUTO_NONE);
}

}  // namespace
