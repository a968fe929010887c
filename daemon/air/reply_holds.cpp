#include "daemon/air/reply_holds.h"

#include "common/text.h"
#include "daemon/air/air_record.h"

void air_owed_reply_note(event_loop *loop, uint64_t seq, const char *callsign, int32_t lane_code, bool ack,
                         uint64_t deadline_ms) {
    air_record *r = air_record_of(loop);
    if (!r || seq == 0) return;
    air_reply_holds &h = r->replies;
    air_owed_reply &e = h.owed[h.owed_next % AIR_OWED_REPLIES];
    h.owed_next = uint8_t((h.owed_next + 1) % AIR_OWED_REPLIES);
    e = air_owed_reply{};
    e.seq = seq;
    if (callsign) text_copy(e.callsign, sizeof e.callsign, callsign, sizeof e.callsign - 1);
    e.lane_code = lane_code;
    e.ack = ack ? 1 : 0;
    e.deadline_ms = deadline_ms;
}

air_owed_reply *air_owed_reply_of(event_loop *loop, uint64_t seq) {
    air_record *r = seq ? air_record_of(loop) : nullptr;
    if (!r) return nullptr;
    for (air_owed_reply &e : r->replies.owed)
        if (e.seq == seq) return &e;
    return nullptr;
}

bool air_answer_owed(event_loop *loop, uint64_t now_ms) {
    const air_record *r = air_record_of(loop);
    if (!r) return false;
    for (const air_owed_reply &o : r->replies.owed)
        if (o.seq && now_ms < o.deadline_ms) return true;
    return false;
}

void air_overhear_listen_set(event_loop *loop, uint64_t until_ms) {
    if (air_record *r = air_record_of(loop)) r->replies.overhear_until = until_ms;
}

uint64_t air_overhear_listen_until(event_loop *loop) {
    const air_record *r = air_record_of(loop);
    return r ? r->replies.overhear_until : 0;
}
