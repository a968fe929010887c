#include "daemon/modem/channel_plan.h"

#include <atomic>

#include "daemon/frames/shortburst_plan.h"

//                 index region mode waveform centre  group ann  enabled
const plan_slot FDM_SLOTS[CHANNEL_PLAN_SLOTS] = {
    {0, 0, 0, 0, 325.0f, 0, -1, 1},   // EMERGENCY
    {1, 1, 2, 1, 550.0f, 1, 0, 1},    // ANNOUNCE_0
    {2, 1, 2, 1, 900.0f, 1, 1, 1},    // ANNOUNCE_1
    {3, 1, 2, 1, 1250.0f, 1, 2, 1},   // ANNOUNCE_2
    {4, 2, 4, 2, 2200.0f, 2, -1, 1},  // BULK
    {5, 2, 2, 1, 2200.0f, 0, -1, 1},  // BULK_ANN: announce waveform mid bulk band
};

const plan_slot FZEVRA_SLOTS[CHANNEL_PLAN_SLOTS] = {
    {0, 0, 0, 0, 0.0f, 0, -1, 0},     // EMERGENCY (absent)
    {1, 3, 2, 3, 1500.0f, 1, 0, 1},   // ANNOUNCE_0: the FZevra carriage
    {2, 3, 2, 3, 0.0f, 1, 1, 0},      // ANNOUNCE_1 (absent)
    {3, 3, 2, 3, 0.0f, 1, 2, 0},      // ANNOUNCE_2 (absent)
    {4, 2, 4, 2, 1600.0f, 2, -1, 1},  // BULK
    {5, 2, 2, 1, 0.0f, 0, -1, 0},     // BULK_ANN (absent)
};

const channel_plan FDM_PLAN = {FDM_SLOTS, CHANNEL_PLAN_SLOTS, 3, 1};
const channel_plan FZEVRA_PLAN = {FZEVRA_SLOTS, CHANNEL_PLAN_SLOTS, 1, 1};

namespace {
std::atomic<const channel_plan *> g_active{&FDM_PLAN};
std::atomic<int32_t> g_profile{0};
// Short bursts are sized by the active profile: every program that can switch plans hands the
// planner its reader before main (both atomics are constant-initialised, so order is safe).
[[maybe_unused]] const bool g_shortburst_source = (shortburst_set_profile_source(channel_plan_profile), true);
}  // namespace

const channel_plan *channel_plan_by_profile(int32_t profile) {
    return profile == 1 ? &FZEVRA_PLAN : &FDM_PLAN;
}

const channel_plan *channel_plan_select(int32_t profile) {
    const channel_plan *prev = g_active.exchange(channel_plan_by_profile(profile));
    g_profile.exchange(profile);
    return prev;
}

int32_t channel_plan_profile() { return g_profile.load(); }

const channel_plan *channel_plan_active() { return g_active.load(); }

const plan_slot *channel_plan_slot(int32_t index) {
    const channel_plan *p = channel_plan_active();
    if (index < 0 || index >= p->slot_count) return nullptr;
    return &p->slots[index];
}

float channel_plan_center_hz(int32_t index) {
    const plan_slot *s = channel_plan_slot(index);
    return s ? s->center_hz : 0.0f;
}
