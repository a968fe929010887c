#include "daemon/air/distress_holds.h"

#include "daemon/air/air_record.h"

void air_distress_set_heard_open(event_loop *loop, bool open) {
    if (air_record *r = air_record_of(loop)) r->distress.heard_open = open;
}

bool air_distress_heard_open(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->distress.heard_open;
}

void air_distress_set_own_relay_busy(event_loop *loop, bool busy) {
    if (air_record *r = air_record_of(loop)) r->distress.own_relay_busy = busy;
}

bool air_distress_own_relay_busy(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->distress.own_relay_busy;
}
