/*
 * Pins the two channel plan tables and the functions that choose between them. The table tests
 * read the constant plans directly, while the others go through the active plan and profile
 * number, which are state shared by the whole process. The first test expects that state
 * untouched, and the selection test puts profile 0 back at its end, so the tests rely on running
 * in the order written.
 */
#include "daemon/modem/channel_plan.h"

#include <gtest/gtest.h>

TEST(ChannelPlan, StartsWithFdmPlanAndProfileZero) {
    EXPECT_EQ(channel_plan_active(), &FDM_PLAN);
    EXPECT_EQ(channel_plan_profile(), 0);
}

TEST(ChannelPlan, TablesHoldTheirCentresAndFlags) {
    struct Row {
        const channel_plan *plan;
        int slot;
        float centre;
        int waveform;
        int enabled;
    };
    const Row rows[] = {
        {&FDM_PLAN, 0, 325.0f, 0, 1},  {&FDM_PLAN, 1, 550.0f, 1, 1},     {&FDM_PLAN, 2, 900.0f, 1, 1},
        {&FDM_PLAN, 3, 1250.0f, 1, 1}, {&FDM_PLAN, 4, 2200.0f, 2, 1},    {&FDM_PLAN, 5, 2200.0f, 1, 1},
        {&FZEVRA_PLAN, 0, 0.0f, 0, 0}, {&FZEVRA_PLAN, 1, 1500.0f, 3, 1}, {&FZEVRA_PLAN, 2, 0.0f, 3, 0},
        {&FZEVRA_PLAN, 3, 0.0f, 3, 0}, {&FZEVRA_PLAN, 4, 1600.0f, 2, 1}, {&FZEVRA_PLAN, 5, 0.0f, 1, 0},
    };
    for (const Row &r : rows) {
        const plan_slot &s = r.plan->slots[r.slot];
        EXPECT_EQ(s.index, r.slot);
        EXPECT_EQ(s.center_hz, r.centre) << r.slot;
        EXPECT_EQ(s.waveform, r.waveform) << r.slot;
        EXPECT_EQ(s.enabled, r.enabled) << r.slot;
    }
    // Disabled slots are not counted: slots 2 and 3 of the FZevra plan carry announce indexes 1
    // and 2 but are off, which leaves one.
    EXPECT_EQ(FDM_PLAN.announce_count, 3);
    EXPECT_EQ(FZEVRA_PLAN.announce_count, 1);
    EXPECT_EQ(FDM_PLAN.primary_slot, 1);
    EXPECT_EQ(FZEVRA_PLAN.primary_slot, 1);
    EXPECT_EQ(FDM_SLOTS[4].modem_mode, 4);
    EXPECT_EQ(FDM_SLOTS[0].modem_mode, 0);
    EXPECT_EQ(FDM_SLOTS[3].announce_index, 2);
}

// Every field of both plans, row by row: stations must agree on these on the air.
TEST(ChannelPlan, EveryFieldOfBothPlans) {
    // An announce_index of -1 marks a slot outside the announce set; the others number theirs from
    // 0.
    struct Row {
        const plan_slot *slots;
        int index, region, modem_mode, waveform;
        float centre;
        int group, announce_index, enabled;
    };
    const Row rows[] = {
        {FDM_SLOTS, 0, 0, 0, 0, 325.0f, 0, -1, 1},     {FDM_SLOTS, 1, 1, 2, 1, 550.0f, 1, 0, 1},
        {FDM_SLOTS, 2, 1, 2, 1, 900.0f, 1, 1, 1},      {FDM_SLOTS, 3, 1, 2, 1, 1250.0f, 1, 2, 1},
        {FDM_SLOTS, 4, 2, 4, 2, 2200.0f, 2, -1, 1},    {FDM_SLOTS, 5, 2, 2, 1, 2200.0f, 0, -1, 1},
        {FZEVRA_SLOTS, 0, 0, 0, 0, 0.0f, 0, -1, 0},    {FZEVRA_SLOTS, 1, 3, 2, 3, 1500.0f, 1, 0, 1},
        {FZEVRA_SLOTS, 2, 3, 2, 3, 0.0f, 1, 1, 0},     {FZEVRA_SLOTS, 3, 3, 2, 3, 0.0f, 1, 2, 0},
        {FZEVRA_SLOTS, 4, 2, 4, 2, 1600.0f, 2, -1, 1}, {FZEVRA_SLOTS, 5, 2, 2, 1, 0.0f, 0, -1, 0},
    };
    for (const Row &r : rows) {
        const plan_slot &s = r.slots[r.index];
        const char *plan = r.slots == FDM_SLOTS ? "FDM" : "FZevra";
        EXPECT_EQ(s.index, r.index) << plan << " slot " << r.index;
        EXPECT_EQ(s.region, r.region) << plan << " slot " << r.index;
        EXPECT_EQ(s.modem_mode, r.modem_mode) << plan << " slot " << r.index;
        EXPECT_EQ(s.waveform, r.waveform) << plan << " slot " << r.index;
        EXPECT_EQ(s.center_hz, r.centre) << plan << " slot " << r.index;
        EXPECT_EQ(s.group, r.group) << plan << " slot " << r.index;
        EXPECT_EQ(s.announce_index, r.announce_index) << plan << " slot " << r.index;
        EXPECT_EQ(s.enabled, r.enabled) << plan << " slot " << r.index;
    }
    // The rows above read the slot arrays by name, so this ties them to what callers reach through
    // the plans.
    EXPECT_EQ(FDM_PLAN.slots, FDM_SLOTS);
    EXPECT_EQ(FZEVRA_PLAN.slots, FZEVRA_SLOTS);
    EXPECT_EQ(FDM_PLAN.slot_count, 6);
    EXPECT_EQ(FZEVRA_PLAN.slot_count, 6);
}

TEST(ChannelPlan, SelectionSwapsPlanAndRecordsProfile) {
    EXPECT_EQ(channel_plan_center_hz(4), 2200.0f);
    EXPECT_EQ(channel_plan_center_hz(5), 2200.0f);
    // The return value is the plan that was active before the call, not the one just chosen, so
    // selecting profile 1 still yields the FDM plan here.
    EXPECT_EQ(channel_plan_select(1), &FDM_PLAN);
    EXPECT_EQ(channel_plan_profile(), 1);
    ASSERT_NE(channel_plan_slot(2), nullptr);
    // A disabled slot still has an entry: the pointer is valid and its centre reads 0 Hz, where
    // the FDM plan has 900.
    EXPECT_EQ(channel_plan_slot(2)->enabled, 0);
    EXPECT_EQ(channel_plan_center_hz(2), 0.0f);
    EXPECT_EQ(channel_plan_center_hz(4), 1600.0f);
    EXPECT_EQ(channel_plan_select(0), &FZEVRA_PLAN);
    EXPECT_EQ(channel_plan_profile(), 0);
    // Profile 2 also uses the FDM plan, so the profile number has to be recorded separately and
    // cannot be worked out from the active plan.
    EXPECT_EQ(channel_plan_select(2), &FDM_PLAN);
    EXPECT_EQ(channel_plan_active(), &FDM_PLAN);
    EXPECT_EQ(channel_plan_profile(), 2);
    // A plain lookup: it returns the other plan without making it active, as the next check shows.
    EXPECT_EQ(channel_plan_by_profile(1), &FZEVRA_PLAN);
    EXPECT_EQ(channel_plan_active(), &FDM_PLAN);
    // Puts the starting state back for tests that run later in this process.
    channel_plan_select(0);
}

TEST(ChannelPlan, OutOfRangeSlots) {
    // Both plans have six slots, so -1 and 6 are the nearest indexes outside the range on either
    // side.
    for (int i : {-1, 6, 100}) {
        EXPECT_EQ(channel_plan_slot(i), nullptr);
        EXPECT_EQ(channel_plan_center_hz(i), 0.0f);
    }
}
