/*
 * Holds a copy of the send queue's state in the air record, so that readers elsewhere can ask
 * about it without reaching into the queue.
 */
#include "daemon/air/send_holds.h"

#include "daemon/air/air_record.h"

void air_send_holds_set(event_loop *loop, const air_send_holds *holds) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    // The whole record is replaced, so the writer must fill in every field, including those that
    // did not change.
    r->send_holds = holds ? *holds : air_send_holds{};
}

uint64_t air_sends_held_until(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->send_holds.sends_until : 0;
}

bool air_seg_active(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->send_holds.seg_active;
}

bool air_granted(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->send_holds.granted;
}

bool air_bcast_repair_collecting(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    // Zero is excluded first, since a clock reading 0 would otherwise pass the inclusive
    // comparison.
    return r && r->send_holds.bcast_collect_until != 0 && now_ms <= r->send_holds.bcast_collect_until;
}
