// Beacon convergence: after start the station listens, then beacons fast to be found, then slowly
// and tells the operator it is alone; once it hears a peer it has converged and beacons at a slow
// rate scaled by how busy the band is. The record lives in the event loop and is touched only on
// the loop thread; every interval drawn here goes through the loop's jitter callback.
#pragma once

#include <cstdint>

enum convergence_phase : uint32_t {
    CONV_LISTENING = 0,
    CONV_ALONE_FAST = 1,
    CONV_ALONE_SLOW = 2,
    CONV_CONVERGED = 3,
};

enum convergence_due_kind : int { CONV_DUE_NONE = 0, CONV_DUE_BEACON = 1, CONV_DUE_ADVISORY = 2 };

typedef uint32_t (*convergence_jitter_fn)(void *user, uint32_t interval_ms);

struct beacon_convergence {
    uint32_t phase;
    uint64_t start_ms;
    uint64_t next_beacon_ms;  // 0: none
    uint32_t idle_scale;      // 1..6
    uint32_t first_beacon_delay_ms;
    // Own beacons or transmissions still followed by the fast interval after the first peer was
    // heard (1 then, counted down by each), so that a first presence lost to a collision is not
    // the station's last for ten minutes.
    uint8_t settling;
    convergence_jitter_fn jitter;
    void *jitter_user;
};

uint32_t convergence_jitter_none(void *user, uint32_t interval_ms);
// A missing jitter keeps intervals as they are.
void convergence_init(beacon_convergence *conv, uint64_t now_ms, convergence_jitter_fn jitter, void *user);
void convergence_set_first_beacon_delay(beacon_convergence *conv, uint32_t ms);
uint32_t convergence_idle_scale_for(uint32_t heard, bool cap);
void convergence_set_idle_scale(beacon_convergence *conv, uint32_t scale, uint64_t now_ms);
uint32_t convergence_recent_window_s(const beacon_convergence *conv, uint32_t min_s);
uint32_t convergence_contact_horizon_s(const beacon_convergence *conv);
uint32_t convergence_heard_record_life_s(const beacon_convergence *conv);
// 1 when this peer frame converged the station (its next own key-down draws the fast interval
// once more).
int convergence_on_peer_frame(beacon_convergence *conv, uint64_t now_ms);
void convergence_on_beacon_now(beacon_convergence *conv, uint64_t now_ms);
void convergence_on_own_keydown(beacon_convergence *conv, uint64_t now_ms);
// What is due now (convergence_due_kind) without changing anything.
int convergence_due(const beacon_convergence *conv, uint64_t now_ms);
// The same decision, applied: advances the phase and draws the next beacon time.
int convergence_tick(beacon_convergence *conv, uint64_t now_ms);
uint32_t convergence_interval_ms(const beacon_convergence *conv);
void convergence_redraw(beacon_convergence *conv, uint64_t next_ms);
const char *convergence_phase_name(uint32_t phase);
