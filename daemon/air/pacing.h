// Contention pacing: the adaptive back-off between the station's own paced offers. Send paths
// report contention, success and offers and ask whether the gate is open; the MAC's tick decays
// the back-off once a second. One record in the air record; loop thread only; monotonic ms.
// The three ZEVRA_TX_PACE_* settings come from the environment settings (common/env_settings.h).
#pragma once
#include <cstdint>

struct tx_pacing {
    uint64_t backoff_ms;     // 0 = no pacing
    uint64_t hold_until_ms;  // no paced offer before this
    uint64_t last_step_ms;   // last contention or decay step
    uint64_t contention_ms = 0;  // last contention noted, 0 never
};

// The settings in force ("ZEVRA_TX_PACE_BASE_MS", "..._MAX_MS", "..._IDLE_DECAY_MS").
uint64_t tx_pacing_base_ms();
uint64_t tx_pacing_max_ms();
uint64_t tx_pacing_idle_decay_ms();

void tx_pacing_init(tx_pacing *p);
void tx_pacing_note_contention(tx_pacing *p, uint64_t now);
// 1 when the back-off was non-zero (and so changed), else 0.
int tx_pacing_note_success(tx_pacing *p, uint64_t now);
// The same, logging "tx_pace_success" (the new spacing and what showed the success) when it changed.
int tx_pacing_note_success_logged(tx_pacing *p, uint64_t now, const char *evidence);
void tx_pacing_note_offer(tx_pacing *p, uint64_t now);
// Idle decay; 1 when the back-off changed.
int tx_pacing_tick(tx_pacing *p, uint64_t now);
bool tx_pacing_gate_open(const tx_pacing *p, uint64_t now);  // true without a record
uint64_t tx_pacing_hold_ms(const tx_pacing *p, uint64_t now);

struct event_loop;
// The station's pacing of own transmissions (loop thread); null without a loop.
tx_pacing *air_pacing(event_loop *loop);
// The once-a-second idle decay, logged "tx_pace_decay" when the spacing changed.
void air_pacing_decay(event_loop *loop, uint64_t now_ms);
