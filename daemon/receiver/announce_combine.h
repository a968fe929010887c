// Repeat combining of announce frames: keeps the audio of announce frames heard lately that did not
// decode alone, a few per lane, and when another does not decode either, adds it to each kept copy
// of its lane and demodulates the sum. A repeated burst (a line sent again after no answer) carries
// the same bits in the same frames from the same transmitter, so the two copies, once aligned in
// time and carrier phase (by their cross-correlation in the lane's band), add up to one copy 3 dB
// stronger; the announce demodulator then runs on it as on any frame. Unrelated copies fail the
// frame's CRC. The receiver owns one combiner; the decoder workers call anncomb_observe concurrently
// (one lock, held for the call). The caller logs.
#pragma once
#include <cstdint>
#include <mutex>

struct arena;
struct psk_params;

enum : int32_t {
    ANNCOMB_LANES = 4,
    ANNCOMB_KEPT = 16,                // copies kept per lane (a few sendings of a line), the oldest replaced first
    ANNCOMB_AGE_LIMIT = 120 * 12000,  // samples at 12000 per second: a copy older is dropped
    ANNCOMB_BEFORE = 1024,            // samples kept before a frame's detected start
    ANNCOMB_WINDOW = 10240,           // samples kept per copy: the frame (7920) and its margins
    ANNCOMB_MAX_LAG = 256,            // the largest start difference of two copies searched
    ANNCOMB_MAX_PARTNERS = 3,         // kept copies summed with a new one at most
    ANNCOMB_PAIR_TRIES = 4,           // kept copies tried alone with a new one, the best lined up first
};
// Kept copies that line up with a new one at least this well against the best are tried together
// with it first (a third and fourth sending add up further); then each is tried alone with it.
constexpr float ANNCOMB_JOINT_SHARE = 0.6f;

struct anncomb_copy {
    bool used;
    uint64_t position;  // the frame's sync in receive samples
    float samples[ANNCOMB_WINDOW];
};

struct anncomb {
    std::mutex lock;
    anncomb_copy kept[ANNCOMB_LANES][ANNCOMB_KEPT];
    uint64_t tries, combined;  // sums demodulated; those that decoded
};

struct anncomb_result {
    int32_t tries;     // kept copies tried with this one
    uint64_t partner;  // the position of the copy it decoded with (0: none)
    int32_t lag;       // samples the partner was moved by to align
    int32_t copies;    // the copies the decoded sum held, this one included
};

anncomb *anncomb_create();  // empty, or null when memory fails
void anncomb_destroy(anncomb *c);
// A frame of announce lane index 0..3 (params: that lane's demodulator settings, carrier set) that
// did not decode alone, detected at samples[start] (position: its sync in receive samples; phase
// and offset as for announce_rx_decode): true with frame[11] when it decodes added to kept copies
// (which are then dropped); otherwise its audio is kept for a later copy. a: scratch, rewound.
bool anncomb_observe(anncomb *c, psk_params *params, arena *a, int32_t lane, uint64_t position, const float *samples,
                     int64_t count, int64_t start, float phase, float offset, uint8_t *frame, anncomb_result *result);
