// Repeat combining of distress bursts: keeps the soft metrics of recently heard
// emergency frames, one group per heard repetition of a burst and one slot per frame, and when a
// copy does not decode alone sums it with the same frame of earlier repetitions and decodes again.
// The event loop creates one combiner and destroys it with its state; both decoder workers call
// emcomb_observe concurrently (one lock per combiner, held for the whole call). The caller logs.
#pragma once
#include <cstdint>
#include <mutex>

#include "daemon/receiver/emergency_rx.h"

enum : int32_t {
    EMCOMB_FRAME_PERIOD = 130560,  // sync 11520 + frame 119040 samples at 12000 per second
    EMCOMB_TIMING_TOL = 2048,
    EMCOMB_AGE_LIMIT = 3600000,    // 300 s
    EMCOMB_GROUPS = 12,
    EMCOMB_SLOTS = 15,
    EMCOMB_MAX_PER_IDENTITY = 4,
    EMCOMB_MAX_PARTNERS = 3,
};
constexpr float EMCOMB_FREQ_TOL_HZ = 2.0f;
// A call lying between two sync templates (12 Hz apart) may be found by either in each pass: found
// passes this far apart pair when no pass on the same template does.
constexpr float EMCOMB_NEIGHBOUR_PASS_HZ = 14.0f;

// The twelve counters, in their published order.
struct emcomb_stats {
    uint64_t observations, combine_calls, decode_tries, joint_tries, pairwise_tries, polar_decodes,
        check_failures, inconsistent, combined, groups_opened, groups_dropped, refused;
};

struct emcomb_slot {
    bool present;
    bool done;  // the frame is known (decoded alone or by combination)
    float snr;
    float metrics[EMERG_METRICS];
    bool coherent;  // coh holds the copy's tone correlations
    emergency_coherent coh;
    int64_t position;  // the stored copy's frame start
    uint64_t tried;    // the groups' state at the copy's last combination, 0 when none
};

struct emcomb_group {
    bool used;
    bool aligned;     // slot numbers are the frames' own indices
    bool identified;  // frame count and identity byte known
    uint8_t frame_count;
    uint8_t identity;  // header byte 1: drill flag and seq
    int64_t base, first, newest;
    int32_t highest;
    float frequency;
    bool frequency_fixed;
    bool on_pass;   // holds a frame taken where a found pass of a call put it
    float pass_hz;  // that pass's frequency, the centre its frames were searched around
    uint64_t created;
    uint32_t version;  // counts the changes to its grid, identity and pass
    emcomb_slot slots[EMCOMB_SLOTS];
};

struct emcomb {
    std::mutex lock;
    int64_t newest;
    uint64_t creation_counter;
    emcomb_stats stats;
    emcomb_group groups[EMCOMB_GROUPS];
};

struct emcomb_observation {
    int64_t position;  // absolute frame start in receive samples (12000 per second)
    float offset_hz;
    float snr;
    const float *metrics;  // 62 x 8
    bool decoded;
    const uint8_t *frame;  // 11 bytes, read only when decoded
    const emergency_coherent *coherent = nullptr;  // the copy's correlations, or null when it has none
    // Taken where a found pass of a call put it (its frames searched around pass_hz), not by its
    // own sync: repetitions of such passes pair up by the pass's frequency, as weak copies'
    // measured offsets scatter by several Hz.
    bool on_pass = false;
    float pass_hz = 0.0f;
};

struct emcomb_result {
    int32_t attempts;
    int32_t passes;
    bool pairwise;
    int32_t frame_index;  // -1 when not placed
    uint8_t frame[EMERG_FRAME_BYTES];
    // Another frame kept earlier that combines now, as the groups changed since its last try (a
    // pass found, a group moved on the grid or identified, a new partner); its attempts are
    // counted apart from the observation's own.
    bool earlier;
    int32_t earlier_index;     // its slot, the frame's index once its group is aligned
    int64_t earlier_position;  // its copy's frame start
    int32_t earlier_passes;
    int32_t earlier_attempts;
    uint8_t earlier_frame[EMERG_FRAME_BYTES];
};

emcomb *emcomb_create();  // zeroed, or null when memory fails
void emcomb_destroy(emcomb *c);
// True when a combined decode succeeded (its frame in the result).
bool emcomb_observe(emcomb *c, const emcomb_observation *obs, emcomb_result *result);
void emcomb_get_stats(emcomb *c, emcomb_stats *out);
int emcomb_pass_count(emcomb *c);  // groups in use
// A copy of one group, read under the lock (tests and diagnostics); false when out of range.
bool emcomb_group_at(emcomb *c, int index, emcomb_group *out);
