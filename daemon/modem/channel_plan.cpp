/*
 * Holds the two slot tables and the process-wide choice between them. A selection maps a profile
 * number to one of two constant plans and swaps the active pointer; slot and centre lookups then
 * go through that pointer, so their answers change with the next selection. The profile number is
 * kept beside the pointer and is also handed to the short-burst planner as its source. Readers
 * take no lock, because the tables never change and only the two atomics do.
 */
#include "daemon/modem/channel_plan.h"

#include <atomic>

#include "daemon/frames/shortburst_plan.h"
#include "daemon/modem/modem_chain.h"

// A row's position must equal its index, since lookups subscript the table and never search it.
// Slots 4 and 5 share the 2200 Hz centre, so a frequency alone does not identify a slot.
const plan_slot FDM_SLOTS[CHANNEL_PLAN_SLOTS] = {
    // EMERGENCY
    {.index = 0,
     .region = SLOT_REGION_EMERGENCY,
     .modem_mode = MODEM_MODE_NB8FSK,
     .waveform = SLOT_WAVEFORM_EMERGENCY,
     .center_hz = 325.0f,
     .group = 0,
     .announce_index = -1,
     .enabled = 1},
    // ANNOUNCE_0
    {.index = 1,
     .region = SLOT_REGION_ANNOUNCE,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_ANNOUNCE,
     .center_hz = 550.0f,
     .group = 1,
     .announce_index = 0,
     .enabled = 1},
    // ANNOUNCE_1
    {.index = 2,
     .region = SLOT_REGION_ANNOUNCE,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_ANNOUNCE,
     .center_hz = 900.0f,
     .group = 1,
     .announce_index = 1,
     .enabled = 1},
    // ANNOUNCE_2
    {.index = 3,
     .region = SLOT_REGION_ANNOUNCE,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_ANNOUNCE,
     .center_hz = 1250.0f,
     .group = 1,
     .announce_index = 2,
     .enabled = 1},
    // BULK
    {.index = 4,
     .region = SLOT_REGION_BULK,
     .modem_mode = MODEM_MODE_OFDM,
     .waveform = SLOT_WAVEFORM_BULK,
     .center_hz = 2200.0f,
     .group = 2,
     .announce_index = -1,
     .enabled = 1},
    // BULK_ANN: announce waveform mid bulk band
    {.index = 5,
     .region = SLOT_REGION_BULK,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_ANNOUNCE,
     .center_hz = 2200.0f,
     .group = 0,
     .announce_index = -1,
     .enabled = 1},
};

// Absent slots keep their rows, with enabled 0 and centre 0.0, so that a slot number means the
// same lane in both plans.
const plan_slot FZEVRA_SLOTS[CHANNEL_PLAN_SLOTS] = {
    // EMERGENCY (absent)
    {.index = 0,
     .region = SLOT_REGION_EMERGENCY,
     .modem_mode = MODEM_MODE_NB8FSK,
     .waveform = SLOT_WAVEFORM_EMERGENCY,
     .center_hz = 0.0f,
     .group = 0,
     .announce_index = -1,
     .enabled = 0},
    // ANNOUNCE_0: the FZevra carriage
    {.index = 1,
     .region = SLOT_REGION_FZEVRA,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_FZEVRA,
     .center_hz = 1500.0f,
     .group = 1,
     .announce_index = 0,
     .enabled = 1},
    // ANNOUNCE_1 (absent)
    {.index = 2,
     .region = SLOT_REGION_FZEVRA,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_FZEVRA,
     .center_hz = 0.0f,
     .group = 1,
     .announce_index = 1,
     .enabled = 0},
    // ANNOUNCE_2 (absent)
    {.index = 3,
     .region = SLOT_REGION_FZEVRA,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_FZEVRA,
     .center_hz = 0.0f,
     .group = 1,
     .announce_index = 2,
     .enabled = 0},
    // BULK
    {.index = 4,
     .region = SLOT_REGION_BULK,
     .modem_mode = MODEM_MODE_OFDM,
     .waveform = SLOT_WAVEFORM_BULK,
     .center_hz = 1600.0f,
     .group = 2,
     .announce_index = -1,
     .enabled = 1},
    // BULK_ANN (absent)
    {.index = 5,
     .region = SLOT_REGION_BULK,
     .modem_mode = MODEM_MODE_QPSK,
     .waveform = SLOT_WAVEFORM_ANNOUNCE,
     .center_hz = 0.0f,
     .group = 0,
     .announce_index = -1,
     .enabled = 0},
};

const channel_plan FDM_PLAN = {
    .slots = FDM_SLOTS, .slot_count = CHANNEL_PLAN_SLOTS, .announce_count = 3, .primary_slot = 1};
// slot_count stays 6 though only slots 1 and 4 are enabled, so index 2 passes the range check and
// yields a disabled row.
const channel_plan FZEVRA_PLAN = {
    .slots = FZEVRA_SLOTS, .slot_count = CHANNEL_PLAN_SLOTS, .announce_count = 1, .primary_slot = 1};

namespace {
// Starts on a real plan and only ever receives results of channel_plan_by_profile, so readers can
// dereference it without a null check.
std::atomic<const channel_plan *> g_active{&FDM_PLAN};
std::atomic<int32_t> g_profile{0};
// Short bursts are sized by the active profile: every program that can switch plans hands the
// planner its reader before main (both atomics are constant-initialised, so order is safe).
[[maybe_unused]] const bool g_shortburst_source = (shortburst_set_profile_source(channel_plan_profile), true);
}  // namespace

const channel_plan *channel_plan_by_profile(int32_t profile) {
    return profile == 1 ? &FZEVRA_PLAN : &FDM_PLAN;
}

// The plan is swapped before the profile, in two separate steps, so a concurrent reader can
// briefly see the new plan with the old number. Profile 2 activates the FDM plan yet is recorded
// as 2.
const channel_plan *channel_plan_select(int32_t profile) {
    const channel_plan *prev = g_active.exchange(channel_plan_by_profile(profile));
    g_profile.exchange(profile);
    return prev;
}

int32_t channel_plan_profile() { return g_profile.load(); }

const channel_plan *channel_plan_active() { return g_active.load(); }

// The pointer is loaded once, so the range check and the returned row belong to the same plan even
// if a selection happens in between.
const plan_slot *channel_plan_slot(int32_t index) {
    const channel_plan *p = channel_plan_active();
    if (index < 0 || index >= p->slot_count) return nullptr;
    return &p->slots[index];
}

// 0.0 also comes back for an absent slot: index 2 gives 900.0 under the FDM plan and 0.0 under the
// FZevra plan.
float channel_plan_center_hz(int32_t index) {
    const plan_slot *s = channel_plan_slot(index);
    return s ? s->center_hz : 0.0f;
}
