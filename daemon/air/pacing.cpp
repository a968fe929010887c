/*
 * Keeps a back-off that doubles on contention and halves on success or after idle time, and a hold
 * time before which the gate stays shut. Contention and offers can only move the hold later,
 * success and decay only earlier. A back-off of 0 means no pacing.
 */
#include "daemon/air/pacing.h"

#include <algorithm>
#include <iterator>

#include "common/env_settings.h"
#include "common/log.h"
#include "daemon/air/air_record.h"

uint64_t tx_pacing_base_ms() { return env_settings_get().tx_pace_base_ms; }
uint64_t tx_pacing_max_ms() { return env_settings_get().tx_pace_max_ms; }
uint64_t tx_pacing_idle_decay_ms() { return env_settings_get().tx_pace_idle_decay_ms; }

void tx_pacing_init(tx_pacing *p) {
    if (p) *p = tx_pacing{};
}

// With a base of 1000 and a maximum of 5000, repeated contention gives 1000, 2000, 4000, then
// 5000.
void tx_pacing_note_contention(tx_pacing *p, uint64_t now) {
    if (!p) return;
    uint64_t next = p->backoff_ms ? p->backoff_ms * 2 : tx_pacing_base_ms();
    p->backoff_ms = std::min(next, tx_pacing_max_ms());
    p->last_step_ms = now;
    // 0 stands for never, so contention at time 0 is kept as 1.
    p->contention_ms = now ? now : 1;
    p->hold_until_ms = std::max(p->hold_until_ms, now + p->backoff_ms);
}

int tx_pacing_note_success(tx_pacing *p, uint64_t now) {
    if (!p || p->backoff_ms == 0) return 0;
    uint64_t half = p->backoff_ms / 2;
    // A half below the base ends pacing and opens the gate at once: with base 1000, 4000 becomes
    // 2000, but 1000 becomes 0.
    if (half < tx_pacing_base_ms()) {
        p->backoff_ms = 0;
        p->hold_until_ms = std::min(p->hold_until_ms, now);
    } else {
        p->backoff_ms = half;
        p->hold_until_ms = std::min(p->hold_until_ms, now + half);
    }
    return 1;
}

int tx_pacing_note_success_logged(tx_pacing *p, uint64_t now, const char *evidence) {
    if (!tx_pacing_note_success(p, now)) return 0;
    const log_kv kv[] = {log_kv_u64("spacing_ms", p->backoff_ms), log_kv_str("evidence", evidence ? evidence : "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_pace_success", kv, std::size(kv));
    return 1;
}

void tx_pacing_note_offer(tx_pacing *p, uint64_t now) {
    if (p && p->backoff_ms) p->hold_until_ms = std::max(p->hold_until_ms, now + p->backoff_ms);
}

int tx_pacing_tick(tx_pacing *p, uint64_t now) {
    const uint64_t decay = tx_pacing_idle_decay_ms();
    // The order test comes before the subtraction, which is unsigned and would wrap to a huge idle
    // time.
    if (!p || p->backoff_ms == 0 || now < p->last_step_ms || now - p->last_step_ms < decay) return 0;
    while (p->backoff_ms && now - p->last_step_ms >= decay) {
        // Steps by whole decay periods, so a late tick catches up and the remainder counts towards
        // the next: with a decay of 60000, 150000 ms idle halves twice and leaves 30000.
        p->last_step_ms += decay;
        uint64_t half = p->backoff_ms / 2;
        p->backoff_ms = half < tx_pacing_base_ms() ? 0 : half;
    }
    p->hold_until_ms = std::min(p->hold_until_ms, now + p->backoff_ms);
    return 1;
}

bool tx_pacing_gate_open(const tx_pacing *p, uint64_t now) {
    return !p || now >= p->hold_until_ms;
}

uint64_t tx_pacing_hold_ms(const tx_pacing *p, uint64_t now) {
    return p && now < p->hold_until_ms ? p->hold_until_ms - now : 0;
}

tx_pacing *air_pacing(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? &r->pacing : nullptr;
}

void air_pacing_decay(event_loop *loop, uint64_t now) {
    tx_pacing *p = air_pacing(loop);
    // A null record also gives 0 here, so p is valid below.
    if (!tx_pacing_tick(p, now)) return;
    log_kv kv[] = {log_kv_u64("spacing_ms", p->backoff_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_pace_decay", kv, std::size(kv));
}
