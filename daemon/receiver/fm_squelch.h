// FM squelch sensing: from the level of each captured block, whether some other signal opened
// the FM radio's squelch (the channel is busy), and whether the squelch seems open all the time.
// One record lives in the receiver, fed by its level measurement on the audio thread; the
// receiver publishes the answers through atomic bytes.
#pragma once
#include <cstdint>

struct fm_squelch {
    uint64_t run_need;     // samples of loud run that make busy, and of quiet run that arm
    float margin_db;       // a block this far above the floor is loud
    uint64_t hold_bound;   // longest busy period, samples
    uint64_t floor_bound;  // longest time without a quiet block before giving up, samples
    float floor_db;
    bool floor_seeded;
    float warn_floor_db;  // the floor when the open warning was raised
    bool started;
    bool armed;
    bool given_up;
    bool open_warned;  // kept across re-seeding
    bool open;
    bool candidate;  // a loud run longer than run_need is going on
    bool hold_bounded;
    bool busy;
    uint64_t quiet_run, loud_run;
    uint64_t busy_start;
    uint64_t hold_until;  // busy is held up to here after a loud run ended (0 none)
    uint64_t last_floor_pos;
};

// Clears the sensor: margin 20 dB, hold bound 30 s and floor bound 120 s at sample_rate.
void fm_squelch_init(fm_squelch *s, uint64_t run_need, float sample_rate);
void fm_squelch_init_with(fm_squelch *s, uint64_t run_need, float margin_db, uint64_t hold_bound,
                          uint64_t floor_bound);
// One block: position = capture head after it, level_db = 20 log10(rms + 1e-10), valid = a real
// reading (not own transmission, not all zeros), gated = FZevra plan with a squelch-gated rig.
// Returns busy; logs the fm_squelch_* events (category proto_rx).
bool fm_squelch_block(fm_squelch *s, uint64_t position, uint64_t count, float level_db, bool valid, bool gated);
