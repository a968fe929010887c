// The parts of the loop's record that the folders above the loop read or keep, one function each;
// all on the loop thread unless the field is atomic.
#include <cstdio>
#include <iterator>
#include <mutex>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/event_loop_state.h"

// The accessors accept a null loop and give a neutral answer; the texts give "" rather than null,
// so they can be printed directly.
const char *event_loop_callsign(const event_loop *loop) { return loop ? loop->callsign : ""; }
const char *event_loop_get_grid(event_loop *loop) { return loop ? loop->grid : ""; }
transmitter *event_loop_get_transmitter(event_loop *loop) { return loop ? loop->transmitter_h : nullptr; }
mac *event_loop_get_mac(event_loop *loop) { return loop ? loop->mac_h : nullptr; }
mail_gateway *event_loop_get_mail(event_loop *loop) { return loop ? loop->mail : nullptr; }
sendq *event_loop_send_side(event_loop *loop) { return loop ? loop->send_side : nullptr; }

void event_loop_set_send_side(event_loop *loop, sendq *sq) {
    if (loop) loop->send_side = sq;
}

void event_loop_set_audio_gone(event_loop *loop, bool gone) {
    if (loop) loop->audio_gone.store(gone);
}
uint32_t event_loop_member_salt(const event_loop *loop) { return loop ? loop->member_salt.load() : 0; }
int32_t event_loop_relay_policy(event_loop *loop) { return loop ? loop->relay_policy.load() : 0; }
bool event_loop_emergency_autorelay(event_loop *loop) { return loop && loop->emergency_autorelay.load(); }
uint64_t event_loop_run_started_ms(event_loop *loop) { return loop ? loop->run_started_ms : 0; }
uint64_t event_loop_created_ms(const event_loop *loop) { return loop ? loop->created_ms : 0; }
rig_thread *event_loop_get_rig(event_loop *loop) { return loop ? loop->rig_h : nullptr; }
// Puts the value kept in relay_policy_restore back over whatever policy is in force.
void event_loop_restore_relay_policy(event_loop *loop) {
    if (loop) loop->relay_policy.store(loop->relay_policy_restore);
}
void event_loop_set_run_started_ms(event_loop *loop, uint64_t ms) {
    if (loop) loop->run_started_ms = ms;
}

// Stores and returns the previous state as one atomic step. A null loop stores nothing and reads
// as idle.
uint32_t event_loop_swap_mac_state(event_loop *loop, uint32_t state) {
    return loop ? loop->mac_state.exchange(state) : MAC_STATE_IDLE;
}

bool event_loop_bulk_decoding(event_loop *loop) { return loop && loop->bulk_inflight.load() > 0; }

// The acquire load pairs with the release store in event_loop_keep_record: a thread that sees the
// pointer also sees the record as it was filled in before being kept.
void *event_loop_record(event_loop *loop, el_record_slot slot) {
    return loop && slot >= 0 && slot < EL_RECORD_SLOTS ? loop->records[slot].load(std::memory_order_acquire) : nullptr;
}
// Indexed by slot, so the names must stay in the order of el_record_slot.
static const char *const k_record_names[EL_RECORD_SLOTS] = {"relay", "mac", "calibration", "air", "nets"};
// The first record kept in a slot wins. A later one is refused, even if it is the same pointer,
// and stays the caller's to destroy.
bool event_loop_keep_record(event_loop *loop, el_record_slot slot, void *rec, void (*destroy)(void *)) {
    if (!loop || !rec || slot < 0 || slot >= EL_RECORD_SLOTS) return false;
    if (loop->records[slot]) {
        const log_kv kv[] = {log_kv_str("record", k_record_names[slot])};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "loop_record_taken", kv, std::size(kv));
        return false;
    }
    // Set before the pointer is published, so a record that can be seen already has its destroy
    // function in place.
    loop->record_destroy[slot] = destroy;
    loop->records[slot].store(rec, std::memory_order_release);
    return true;
}
bool event_loop_release_record(event_loop *loop, el_record_slot slot, void *rec) {
    // Only the record now in the slot can be released, so a late call with an old pointer cannot
    // empty a slot since refilled.
    if (!loop || !rec || slot < 0 || slot >= EL_RECORD_SLOTS || loop->records[slot] != rec) return false;
    // destroy is not called here; the record goes back to the caller.
    loop->records[slot].store(nullptr, std::memory_order_release);
    loop->record_destroy[slot] = nullptr;
    return true;
}
static void *make_and_keep(event_loop *loop, el_record_slot slot, void *(*make)(event_loop *),
                           void (*destroy)(void *)) {
    // Runs under state_mutex and looks again, because another thread may have filled the slot
    // between the unlocked look and the lock.
    if (void *rec = loop->records[slot]) return rec;
    void *rec = make(loop);
    if (!rec) {
        const log_kv kv[] = {log_kv_str("record", k_record_names[slot])};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "loop_record_not_made", kv, std::size(kv));
        return nullptr;
    }
    // event_loop_keep_record takes no lock itself, so a direct call can fill the slot while make
    // runs. The record just made is then destroyed and the caller gets null, not the other record.
    if (!event_loop_keep_record(loop, slot, rec, destroy)) {
        if (destroy) destroy(rec);
        return nullptr;
    }
    return rec;
}
void *event_loop_record_of(event_loop *loop, el_record_slot slot, void *(*make)(event_loop *),
                           void (*destroy)(void *)) {
    if (!loop || slot < 0 || slot >= EL_RECORD_SLOTS || !make) return nullptr;
    // Once the record exists this path takes no lock.
    if (void *rec = loop->records[slot].load(std::memory_order_acquire)) return rec;
    platform_mutex_lock(loop->state_mutex);
    // make is called with state_mutex held, so at most one record per slot is being made through
    // here at a time, and make must not wait on anything that needs that mutex.
    void *made = make_and_keep(loop, slot, make, destroy);
    platform_mutex_unlock(loop->state_mutex);
    return made;
}

rx_sessions *event_loop_sessions(event_loop *loop) { return loop ? loop->sessions : nullptr; }
void event_loop_set_sessions(event_loop *loop, rx_sessions *sessions) {
    if (loop) loop->sessions = sessions;
}
el_emergency *event_loop_emergency(event_loop *loop) { return loop ? loop->emergency : nullptr; }
void event_loop_set_emergency(event_loop *loop, el_emergency *emergency) {
    if (loop) loop->emergency = emergency;
}

// The static empty table gives a null loop something valid to refer to. Otherwise the reference
// points into the loop and is good only while the loop lives.
const el_transmitter_ops &el_transmitter_ops_of(const event_loop *loop) {
    static const el_transmitter_ops none{};
    return loop ? loop->tx_ops : none;
}

const el_control_ops &el_control_ops_of(const event_loop *loop) {
    static const el_control_ops none{};
    return loop ? loop->control_ops : none;
}

// Points at a member of the loop, so it is null only for a null loop and must not be used after
// the loop is gone.
el_rx_route *el_rx_route_of(event_loop *loop) { return loop ? &loop->rx : nullptr; }
const el_rx_route *el_rx_route_of(const event_loop *loop) { return loop ? &loop->rx : nullptr; }
