/*
 * Stores one end time in the loop's air record and compares a given time with it; the hold is
 * already over at that end time.
 */
#include "daemon/air/net_holds.h"

#include "daemon/air/air_record.h"

void air_set_net_roll_hold(event_loop *loop, uint64_t until_ms) {
    if (air_record *r = air_record_of(loop)) r->net.roll_until_ms = until_ms;
}

bool air_net_roll_hold(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    return r && now_ms < r->net.roll_until_ms;
}

uint64_t air_net_roll_hold_end(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->net.roll_until_ms : 0;
}
