// The two channel plans (frequency-division and FZevra) that divide the 12000 Hz audio passband
// into six slots, and the process-wide active plan. Slot numbers are the daemon's receive lanes.
// Any thread reads the active plan without a lock; selection swaps it atomically. The plans are
// constant tables with static lifetime: callers may keep pointers to plans and slots forever.
#pragma once
#include <cstdint>

// One slot per receive lane; slot i is lane i of rx_lane (rx_lane.h).
enum : int32_t {
    CHANNEL_PLAN_SLOTS = 6,
};

// Waveform of a slot.
enum : int32_t {
    SLOT_WAVEFORM_EMERGENCY = 0,
    SLOT_WAVEFORM_ANNOUNCE = 1,
    SLOT_WAVEFORM_BULK = 2,
    SLOT_WAVEFORM_FZEVRA = 3,
};

// Band of a slot.
enum : int32_t {
    SLOT_REGION_EMERGENCY = 0,
    SLOT_REGION_ANNOUNCE = 1,
    SLOT_REGION_BULK = 2,
    SLOT_REGION_FZEVRA = 3,  // the FZevra FM channel
};

struct plan_slot {
    int32_t index;       // own number 0..5
    int32_t region;      // SLOT_REGION_*
    int32_t modem_mode;  // MODEM_MODE_* (modem_chain.h): NB8FSK, QPSK or OFDM
    int32_t waveform;    // SLOT_WAVEFORM_*
    float center_hz;     // audio centre
    int32_t group;
    int32_t announce_index;  // 0..2 on announce slots, -1 elsewhere
    uint8_t enabled;         // 0: the slot is absent in this plan
};

struct channel_plan {
    const plan_slot *slots;
    int32_t slot_count;
    int32_t announce_count;  // announce lanes usable, from ANNOUNCE_0
    int32_t primary_slot;    // slot of the FZevra carriage
};

extern const plan_slot FDM_SLOTS[CHANNEL_PLAN_SLOTS];
extern const plan_slot FZEVRA_SLOTS[CHANNEL_PLAN_SLOTS];
extern const channel_plan FDM_PLAN;
extern const channel_plan FZEVRA_PLAN;

// Activates the FZevra plan for profile 1, else the FDM plan, and records profile as given;
// returns the plan active before.
const channel_plan *channel_plan_select(int32_t profile);
// The profile last recorded (0 before any selection).
int32_t channel_plan_profile();
// The active plan (never null).
const channel_plan *channel_plan_active();
// FZevra plan for profile 1, else the FDM plan; the active plan is not changed.
const channel_plan *channel_plan_by_profile(int32_t profile);
// Slot of the active plan, or null for an index out of range (enabled is the caller's to test).
const plan_slot *channel_plan_slot(int32_t index);
// Centre of a slot of the active plan, 0.0 for an index out of range.
float channel_plan_center_hz(int32_t index);
