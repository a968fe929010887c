// Frame index on a stride and on the arm grid, short-burst chain timing, and the keep rule for
// detections that failed to decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/frames/bulk_grid.h"

namespace {

TEST(BulkGrid, UniformStrideIndex) {
    struct {
        int64_t rel;
        int rc;
        int32_t index;
    } cases[] = {{195, 0, 2}, {150, 1, 0}, {489, 1, 0}, {-11, 1, 0}, {-10, 0, 0}, {410, 0, 4}, {0, 0, 0}};
    for (const auto &c : cases) {
        int32_t idx = -7;
        ASSERT_EQ(c.rc, bulk_frame_index(1000, 20, 100, 10, 5, 1020 + c.rel, &idx)) << c.rel;
        if (c.rc == 0) {
            EXPECT_EQ(c.index, idx) << c.rel;
        }
    }
    int32_t idx;
    EXPECT_EQ(-1, bulk_frame_index(0, 0, 0, 10, 5, 0, &idx));
    EXPECT_EQ(-1, bulk_frame_index(0, 0, 100, 10, 65, 0, &idx));
    EXPECT_EQ(-1, bulk_frame_index(0, 0, 100, 10, 5, 0, nullptr));
}

TEST(BulkGrid, ArmGridRungsAndStarts) {
    const int64_t lengths[3] = {1000, 2000, 3000};
    bulk_arm_grid g;
    ASSERT_TRUE(bulk_arm_grid_build(&g, BULK_LAYOUT_FZEVRA, 4, 2, 0, 4, lengths));
    const int rungs[4] = {0, 2, 2, 0}, alts[4] = {-1, -1, -1, 1};
    const int64_t starts[5] = {0, 1000, 4000, 7000, 8000};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rungs[i], g.rungs[i]);
        EXPECT_EQ(alts[i], g.alt_rungs[i]);
    }
    for (int i = 0; i < 5; i++) EXPECT_EQ(starts[i], g.starts[i]);
    EXPECT_EQ(4, g.run_length);
    EXPECT_EQ(0.0f, g.freq_offset_hz);

    bulk_arm_grid keep = g;
    EXPECT_FALSE(bulk_arm_grid_build(&g, BULK_LAYOUT_FZEVRA, 4, 2, 3, 2, lengths));  // overruns
    EXPECT_FALSE(bulk_arm_grid_build(&g, BULK_LAYOUT_FDM, 4, 2, 0, 0, lengths));
    const int64_t no_rung2[3] = {1000, 2000, 0};
    EXPECT_FALSE(bulk_arm_grid_build(&g, BULK_LAYOUT_FDM, 4, 2, 0, 4, no_rung2));
    EXPECT_EQ(0, std::memcmp(&keep, &g, sizeof g));  // untouched on failure

    ASSERT_TRUE(bulk_arm_grid_build(&g, BULK_LAYOUT_FDM, 10, 2, 3, 2, lengths));
    EXPECT_EQ(3, g.first_frame);
    EXPECT_EQ(2, g.rungs[0]);
}

TEST(BulkGrid, NearestAndGridIndex) {
    const int64_t lengths[3] = {100, 100, 100};
    bulk_arm_grid g;
    ASSERT_TRUE(bulk_arm_grid_build(&g, BULK_LAYOUT_FDM, 3, 0, 0, 3, lengths));
    EXPECT_EQ(0, bulk_arm_grid_nearest(&g, 50));  // halfway: the lower index
    EXPECT_EQ(1, bulk_arm_grid_nearest(&g, 51));
    EXPECT_EQ(2, bulk_arm_grid_nearest(&g, 290));  // the run's end is no candidate
    EXPECT_EQ(0, bulk_arm_grid_nearest(&g, -5));
    EXPECT_EQ(0, bulk_arm_grid_nearest(nullptr, 150));
    int32_t idx = -1;
    EXPECT_EQ(0, bulk_frame_index_grid(1000, 0, &g, 10, 1205, &idx));
    EXPECT_EQ(2, idx);
    EXPECT_EQ(1, bulk_frame_index_grid(1000, 0, &g, 10, 1150, &idx));
    EXPECT_EQ(1, bulk_frame_index_grid(1000, 0, &g, 10, 989, &idx));
    EXPECT_EQ(0, bulk_frame_index_grid(1000, 0, &g, 10, 995, &idx));
    EXPECT_EQ(0, idx);
    g.run_length = 0;
    EXPECT_EQ(-1, bulk_frame_index_grid(1000, 0, &g, 10, 1000, &idx));
}

TEST(BulkGrid, ChainTiming) {
    EXPECT_EQ(0u, shortburst_nav_ms(0));
    EXPECT_EQ(500u, shortburst_nav_ms(1));
    EXPECT_EQ(1182u, shortburst_nav_ms(2));
    EXPECT_EQ(10730u, shortburst_nav_ms(16));
    int32_t steps = 0;
    int64_t off = 0;
    const uint64_t anchor = 1000000;
    EXPECT_TRUE(sb_chain_on_grid(anchor + 2 * 8176 + 52, anchor, 200, 48, &steps, &off));
    EXPECT_EQ(2, steps);
    EXPECT_EQ(52, off);
    EXPECT_TRUE(sb_chain_on_grid(anchor - 2 * 8176 - 50, anchor, 200, 48, nullptr, nullptr));
    EXPECT_FALSE(sb_chain_on_grid(anchor + 2 * 8176 + 53, anchor, 200, 48, nullptr, nullptr));
    EXPECT_FALSE(sb_chain_on_grid(anchor + 10, anchor, 200, 48, nullptr, nullptr));
}

TEST(BulkGrid, KeepReasons) {
    const uint64_t anchor = 500000;
    struct {
        uint8_t open;
        int64_t dist;
        uint32_t run;
        int32_t why;
        int32_t steps;
    } cases[] = {
        {0, 8176, 0, KEEP_WHY_NO_CHAIN, 0},         {1, 4087, 0, KEEP_WHY_SAME_FRAME, 0},
        {1, 4088, 0, KEEP_WHY_OFF_GRID, 1},         {1, 2 * 8176 + 50, 0, KEEP_WHY_GRID, 2},
        {1, -(2 * 8176 + 50), 0, KEEP_WHY_GRID, 2}, {1, 2 * 8176 + 60, 0, KEEP_WHY_OFF_GRID, 2},
        {1, 8176, 1, KEEP_WHY_RUN_LIMIT, 1},        {1, 3 * 8176, 0, KEEP_WHY_TOO_FAR, 3},
    };
    for (const auto &c : cases) {
        undecoded_keep_query q{c.open, anchor, uint64_t(int64_t(anchor) + c.dist), c.run, 200, 48};
        undecoded_keep_verdict v;
        undecoded_keep_verdict r = undecoded_keep_decide(&v, &q);
        EXPECT_EQ(c.why, v.why) << c.dist;
        EXPECT_EQ(c.steps, v.steps) << c.dist;
        EXPECT_EQ(r.why, v.why);
    }
    undecoded_keep_verdict v;
    undecoded_keep_decide(&v, nullptr);
    EXPECT_EQ(KEEP_WHY_NO_CHAIN, v.why);
    undecoded_keep_query q{1, anchor, anchor + 4088, 0, 200, 48};
    undecoded_keep_decide(&v, &q);
    EXPECT_EQ(-4088, v.off);

    const char *names[] = {"grid", "no_chain", "same_frame", "off_grid", "too_far", "run_limit"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(std::string(names[i]), undecoded_keep_why_name(i));
    EXPECT_EQ(std::string("unknown"), undecoded_keep_why_name(9));
    EXPECT_EQ(std::string("unknown"), undecoded_keep_why_name(-1));
    for (int i = -1; i <= 5; i++) EXPECT_EQ(i >= 0 && i <= 3, undecoded_keep_lane(i)) << i;
}

}  // namespace
