/*
 * Setters and getters for four flags in the loop's air record. Each call looks the record up
 * afresh and takes no lock here, so the loop-thread rule in the header is what keeps the writer
 * and the readers apart. Without a record a setter does nothing and a getter answers false, the
 * same answer as for a flag that is not set.
 */
#include "daemon/air/distress_holds.h"

#include "daemon/air/air_record.h"

void air_distress_set_heard_open(event_loop *loop, bool open) {
    if (air_record *r = air_record_of(loop)) r->distress.heard_open = open;
}

void air_distress_set_sos_armed(event_loop *loop, bool armed) {
    if (air_record *r = air_record_of(loop)) r->distress.sos_armed = armed;
}

void air_distress_set_all_clear_hold(event_loop *loop, bool sending) {
    if (air_record *r = air_record_of(loop)) r->distress.all_clear_hold = sending;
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

bool air_distress_sos_armed(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->distress.sos_armed;
}

bool air_distress_all_clear_hold(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r && r->distress.all_clear_hold;
}
