// Acknowledgements, all clears and relay reception on the event loop.
#include "daemon/emergency/el_emergency_answers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency_relay.h"
#include "daemon/emergency/sos_table.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/stationdb/messages.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/nets.h"

namespace {

// Turns what is heard in answer to distress calls into changes of the incident table, the own
// beacon and the station records. emergency_relay_rx sorts relay frames by subtype: an all clear
// is complete in one frame, while alerts and acknowledgements pass through the assembler first.
// Both acknowledgement paths, channel 0 and relayed, run sos_ack_point to decide, act_on_ack_point
// to stop the own beacon if the row says so, and emergency_ack_apply to update the incident. All
// of it works on the loop's el_emergency, and a due time of 0 there means nothing is scheduled.
constexpr int k_notice = 1;

// Treats an empty string like null, so log fields and notices get the fallback in both cases.
const char *or_text(const char *s, const char *fallback) { return s && s[0] ? s : fallback; }

// Turns a monotonic stamp into wall time by taking its age off the present wall clock: a stamp of
// 20000 read at 50000 gives the wall time 30000 ms ago. Zero stays 0, meaning no time, and a stamp
// ahead of the clock gives the present.
uint64_t wall_of(uint64_t mono_ms) {
    if (mono_ms == 0) return 0;
    const uint64_t now = platform_time_ms();
    const uint64_t wall = uint64_t(platform_wall_ms());
    return wall - (now > mono_ms ? now - mono_ms : 0);
}

// First time this station's acknowledgement of (seq, crc16) is told? Remembers it.
bool first_told(el_emergency *e, uint8_t seq, uint16_t crc16, const char *by) {
    // The comparison stops at the length that fits in t.by, because the stored name was cut to
    // that size. A full comparison would never match a longer name, and its acknowledgement would
    // be told on each repeat.
    for (const emergency_ack_told &t : e->ack_told)
        if (t.in_use && t.seq == seq && t.crc16 == crc16 && std::strncmp(t.by, by, sizeof t.by - 1) == 0) return false;
    // The table is a ring: a new entry overwrites the oldest one, so after EMERG_ACK_TOLD further
    // entries a repeat of this acknowledgement counts as new again.
    emergency_ack_told &t = e->ack_told[e->ack_told_next];
    e->ack_told_next = uint8_t((e->ack_told_next + 1) % EMERG_ACK_TOLD);
    t = emergency_ack_told{.in_use = 1, .seq = seq, .crc16 = crc16, .by = {}};
    std::snprintf(t.by, sizeof t.by, "%s", by);
    return true;
}

// The claim under test, handed to the table walk through its void pointer. It borrows the state
// and is built on the stack for a single walk.
struct ack_gather {
    const el_emergency *e;
    uint8_t seq, kind;
    uint16_t crc16;
};

// Answers one fact about the own beacon for sos_walk by comparing it with the heard claim. A fact
// it doesn't know reads as 0.
uint8_t gather_ack(void *p, int fact) {
    const auto *c = static_cast<const ack_gather *>(p);
    const sos_beacon &b = c->e->beacon;
    switch (fact) {
        case SOS_F_ARMED: return b.armed;
        case SOS_F_SEQ_MATCH: return b.seq == c->seq;
        case SOS_F_CRC_MATCH: return b.crc16 == c->crc16;
        case SOS_F_KIND_EQ: return b.call_kind == c->kind;
        default: return 0;
    }
}

// SOS-23 and SOS-24 of an acknowledgement of the own call: keep calling on a kind conflict, else stop.
void act_on_ack_point(event_loop *loop, uint8_t row, uint8_t seq, uint16_t crc16, uint8_t kind, const char *by,
                      const char *contact, const char *via) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    // A conflict is logged and the beacon stays armed: an acknowledgement of a drill must not
    // silence a real call, nor the reverse. Rows other than 23 and 24 change nothing.
    if (row == 23) {
        log_call_kind_conflict(seq, crc16, e->beacon.call_kind, kind, "own_beacon_ack", via);
    } else if (row == 24) {
        char text[600];
        std::snprintf(text, sizeof text, "acknowledged by %s%s%s", or_text(by, "an Authoritative Station"),
                      contact && contact[0] ? ", contact: " : "", contact && contact[0] ? contact : "");
        sos_beacon_dearm(loop, SOS_STOP_ACKNOWLEDGED, text);
    }
}

}  // namespace

// The comparison is strict, so a call reopened in the same millisecond as its all clear counts as
// open: cleared 5000 with reopened 5000 gives false. A null incident is not cleared.
bool incident_cleared(const emergency_incident *inc) {
    return inc && inc->cleared_ms && inc->reopened_ms < inc->cleared_ms;
}

// Decides and logs but changes nothing; the caller passes the returned row to act_on_ack_point.
uint8_t sos_ack_point(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t kind) {
    el_emergency *e = emergency_of(loop);
    if (!e) return 25;
    ack_gather ctx{.e = e, .seq = seq, .kind = kind, .crc16 = crc16};
    sos_facts f;
    sos_facts_init(&f, SOS_PT_ACK);
    uint8_t row = sos_walk(&f, gather_ack, &ctx);
    char packed[16];
    sos_facts_pack(&f, packed, sizeof packed);
    // No row matched. Falling back to 25, not ours, means an undecided acknowledgement leaves the
    // own beacon calling.
    if (row == 0) {
        row = 25;
        el_rule_no_row(loop, "sos", e->beacon.armed ? "armed" : "not_armed", sos_point_name(SOS_PT_ACK), "SOS-25",
                       packed);
    }
    const log_kv kv[] = {log_kv_str("row", sos_row_name(row)), log_kv_str("point", sos_point_name(SOS_PT_ACK)),
                         log_kv_u32("seq", seq), log_kv_str("facts", packed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_decision", kv, std::size(kv));
    return row;
}

// Works in two stages: the incident and station records are updated on every acknowledgement that
// counts, then the user is told once per station. An acknowledgement with no held incident skips
// the kind check and is still recorded and told.
void emergency_ack_apply(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t h, const char *acked_by,
                         const char *contact, bool sent_by_us, uint64_t heard_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    uint8_t by_alt = 0;
    emergency_incident *inc = incident_find(loop, seq, crc16, &by_alt);
    uint8_t kind = h;
    if (inc) {
        bool counts;
        if (!by_alt) {
            incident_note_kind(loop, inc, h, "acknowledgment", acked_by);
            // The kind is read after incident_note_kind, so that the test sees any change the note
            // made. A drill acknowledgement of a real call does not count, while a real one counts
            // even when the incident's kind is unset or in conflict.
            const uint8_t r = inc->call_kind;
            counts = sent_by_us || h == r ||
                     (h == EMERG_KIND_REAL && (r == EMERG_KIND_UNSET || r == EMERG_KIND_CONFLICT));
        } else {
            // A match through by_alt is noted as a conflict of kinds, and then only the operator's
            // own acknowledgement counts.
            incident_note_kind(loop, inc, EMERG_KIND_CONFLICT, "acknowledgment", acked_by);
            counts = sent_by_us;
        }
        kind = inc->call_kind;
        // Leaving here keeps acked unset and the scheduled alert relay alive, so the call is still
        // passed on.
        if (!counts) {
            const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16),
                                 log_kv_str("by", or_text(acked_by, "(unknown)")),
                                 log_kv_str("drill", emergency_call_kind_drill(h)),
                                 log_kv_str("incident", emergency_call_kind_name(inc->call_kind))};
            log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "emergency_ack_not_counted", kv, std::size(kv));
            return;
        }
        inc->acked = 1;
        // An acknowledged call needs no further spreading, so a relay still waiting is cancelled
        // by zeroing its due time.
        if (inc->alert_relay_due_ms) {
            const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16), log_kv_str("by", "ack")};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
            inc->alert_relay_due_ms = 0;
        }
    }
    // Null names are replaced by empty strings here, and the heard time is converted because the
    // record is kept in wall time.
    if (event_loop_get_station_manager(loop))
        station_manager_mark_emergency_acked(event_loop_get_station_manager(loop), seq, crc16,
                                             acked_by ? acked_by : "", contact ? contact : "",
                                             int64_t(wall_of(heard_ms)));
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16),
                         log_kv_str("by", or_text(acked_by, "(unknown)")),
                         log_kv_str("drill", emergency_call_kind_drill(h)), log_kv_bool("ours", sent_by_us)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emergency_acknowledged", kv, std::size(kv));
    // told and mailed once per incident and acknowledging station.
    if (!first_told(e, seq, crc16, or_text(acked_by, ""))) return;
    // A follow-up is deposited only when the call itself was, and it carries the resolved kind
    // instead of the one claimed in the acknowledgement.
    if (inc && inc->deposited && sos_ack_deposit(loop, &inc->message, crc16, kind, acked_by, contact))
        sos_followup_logged("emerg_sos_ack_followup", seq, crc16, "");
    char text[600];
    const bool named = inc && inc->message.text1[0];
    std::snprintf(text, sizeof text, "%s: the distress call%s%s was acknowledged by %s%s%s.", emergency_headline(kind),
                  named ? " from " : "", named ? inc->message.text1 : "", or_text(acked_by, "an Authoritative Station"),
                  contact && contact[0] ? ". Contact: " : "", contact && contact[0] ? contact : "");
    // When the notice is refused, the event isn't published either.
    if (!event_loop_notify(loop, k_notice, "emergency_acknowledged", text)) return;
    json_builder b{};
    json_builder_create(&b, 512);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "emergency_acknowledged");
    json_builder_add_string(&b, "call_kind", emergency_call_kind_name(kind));
    json_builder_add_int(&b, "incident_seq", seq);
    json_builder_add_int(&b, "crc16", crc16);
    if (acked_by && acked_by[0]) json_builder_add_string(&b, "acked_by", acked_by);
    if (contact && contact[0]) json_builder_add_string(&b, "contact", contact);
    json_builder_add_bool(&b, "sent_by_us", sent_by_us);
    json_builder_object_end(&b);
    // The event is published before the builder is freed, and the free runs even when finishing
    // yields no text.
    if (const char *json = json_builder_finish(&b)) event_loop_publish(loop, "emergency", json);
    json_builder_free(&b);
}

// Handles an acknowledgement heard directly on channel 0. The own beacon is dealt with first, then
// this station's own channel-0 acknowledgement gives way, then the incident is updated.
void emergency_ch0_ack_rx(event_loop *loop, const emergency_message *m, uint64_t heard_ms) {
    if (!m || !m->is_ack) return;
    // The names are copied because the sanitizer edits in place and the message is const.
    char by[sizeof m->text1], contact[sizeof m->text2];
    std::snprintf(by, sizeof by, "%s", m->text1);
    std::snprintf(contact, sizeof contact, "%s", m->text2);
    emergency_contact_sanitize(by);
    emergency_contact_sanitize(contact);
    const log_kv kv[] = {log_kv_u32("seq", m->ack_seq), log_kv_u32("crc16", m->ack_crc16),
                         log_kv_str("drill", emergency_call_kind_drill(m->call_kind)),
                         log_kv_str("by", or_text(by, "(unknown)"))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_ch0_ack_rx", kv, std::size(kv));
    const uint8_t row = sos_ack_point(loop, m->ack_seq, m->ack_crc16, m->call_kind);
    act_on_ack_point(loop, row, m->ack_seq, m->ack_crc16, m->call_kind, by, contact, nullptr);
    emergency_ack_ch0_cede(loop, m->ack_seq, m->ack_crc16, m->call_kind, by);
    emergency_ack_apply(loop, m->ack_seq, m->ack_crc16, m->call_kind, by, contact, false, heard_ms);
}

// Closes an incident if the all clear binds to it, then cancels what is pending for the call and
// perhaps schedules a relay of the all clear. A repeat on a closed incident only touches the relay
// state and last_heard_ms.
void emergency_clear_rx(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t c, const char *via,
                        uint64_t heard_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16),
                             log_kv_str("drill", emergency_call_kind_drill(c)), log_kv_str("via", or_text(via, "direct"))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_clear_heard", kv, std::size(kv));
    }
    uint8_t by_alt = 0;
    emergency_incident *inc = incident_find(loop, seq, crc16, &by_alt);
    if (inc && by_alt)
        incident_note_kind(loop, inc, EMERG_KIND_CONFLICT, "all_clear", via);
    else if (inc && inc->call_kind != c)
        incident_note_kind(loop, inc, c, "all_clear", via);
    // Evaluated after the notes above, since they may change the kind. An exact match with a
    // settled kind equal to the claimed one is required, so a drill all clear can't close a call
    // held as real, unset or in conflict.
    const bool binds = inc && !by_alt && (inc->call_kind == EMERG_KIND_REAL || inc->call_kind == EMERG_KIND_DRILL) &&
                       inc->call_kind == c;
    if (!binds) {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16),
                             log_kv_str("drill", emergency_call_kind_drill(c)), log_kv_bool("held", inc != nullptr)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_clear_unbound", kv, std::size(kv));
        return;
    }
    inc->last_heard_ms = heard_ms;
    // Hearing the all clear from a relayer means the area is covered, so this station's own
    // pending relay of it is dropped.
    if (via) {
        inc->clear_relayed = 1;
        if (inc->clear_relay_due_ms) {
            const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("by", via)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_clear_relay_suppressed", kv, std::size(kv));
            inc->clear_relay_due_ms = 0;
        }
    }
    // A repeat must not move cleared_ms or notify again. A directly heard one may still be
    // scheduled for relay, which the EMS table decides.
    if (incident_cleared(inc)) {
        if (via) {
            const log_kv kv[] = {log_kv_str("why", "heard_via_relay"), log_kv_u32("seq", seq), log_kv_u32("crc16", crc16)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_not_scheduled", kv, std::size(kv));
        } else {
            ems_schedule_clear(loop, inc, heard_ms);
        }
        return;
    }
    // Zero means no all clear heard, so a heard time of 0 is stored as 1.
    inc->cleared_ms = heard_ms ? heard_ms : 1;
    // incident_cleared needs cleared_ms strictly above reopened_ms. With reopened 1000 and a stamp
    // of 900, the stored value becomes 1001; without this the incident would still count as open.
    if (inc->cleared_ms <= inc->reopened_ms) inc->cleared_ms = inc->reopened_ms + 1;
    if (event_loop_get_station_manager(loop))
        station_manager_mark_emergency_cleared(event_loop_get_station_manager(loop), seq, crc16,
                                               int64_t(wall_of(inc->cleared_ms)),
                                               int64_t(wall_of(inc->reopened_ms)));
    // Relaying the alert after its all clear would spread a call that is over.
    if (inc->alert_relay_due_ms) {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16), log_kv_str("by", "cleared")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
        inc->alert_relay_due_ms = 0;
    }
    emergency_ack_ch0_stop(loop, seq, crc16, c);
    {
        const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16),
                             log_kv_str("drill", c == EMERG_KIND_DRILL ? "true" : "false"), log_kv_str("by", "station"),
                             log_kv_str("via", or_text(via, "direct"))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_cleared", kv, std::size(kv));
    }
    // an all clear proves no sender; a relayed one names the relaying station.
    char text[500], via_text[40] = "";
    if (via) std::snprintf(via_text, sizeof via_text, " (via %s)", via);
    std::snprintf(text, sizeof text, "%s from %s%s: ALL CLEAR. The station says its emergency is over.",
                  emergency_headline(inc->call_kind), or_text(inc->message.text1, "an unnamed station"), via_text);
    if (event_loop_notify(loop, k_notice, "emergency_cleared", text))
        publish_incident_event(loop, "emergency_cleared", inc, via);
    if (inc->deposited && sos_clear_deposit(loop, &inc->message, crc16, inc->call_kind, via))
        sos_followup_logged("emerg_sos_clear_followup", seq, crc16, nullptr);
    // An all clear that came through a relayer is not relayed again, which keeps it to one hop.
    if (via) {
        const log_kv kv[] = {log_kv_str("why", "heard_via_relay"), log_kv_u32("seq", seq), log_kv_u32("crc16", crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_not_scheduled", kv, std::size(kv));
        return;
    }
    ems_schedule_clear(loop, inc, heard_ms);
}

// Entry for each relay frame. The structure check comes first because the subtype, sequence and
// kind are read straight from the bytes after it.
void emergency_relay_rx(event_loop *loop, const uint8_t *f, const char *sender, uint64_t heard_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    if (!emergency_relay_frame_struct_valid(f)) {
        const log_kv kv[] = {log_kv_u32("hdr", f ? f[0] : 0)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_relay_frame_struct_invalid", kv, std::size(kv));
        return;
    }
    char call[EMERG_RELAYER_CALL_MAX + 2];
    std::snprintf(call, sizeof call, "%s", emergency_relayer_note(&e->relayers, f, sender, heard_ms));
    // An unnamed relayer becomes "?", so call is never empty. It is passed on as via, where a
    // non-null value marks the message as relayed.
    if (!call[0]) std::snprintf(call, sizeof call, "?");
    // The low four bits of byte 0 are the subtype and the low seven of byte 1 the sequence: 0x16
    // gives 6, and 0x85 gives 5.
    const uint8_t subtype = f[0] & 0x0f, seq = f[1] & 0x7f, kind = emergency_relay_frame_call_kind(f);
    if (subtype == EMERG_RELAY_CLEAR) {
        uint16_t crc = 0;
        if (emergency_relay_clear_parse(f, &crc) == 0) emergency_clear_rx(loop, seq, crc, kind, call, heard_ms);
        return;
    }
    emergency_relay_asm_slot *slot = nullptr;
    // Nothing is acted on until the assembler returns 1 and hands over a slot. From here on the
    // sequence and kind come from the slot.
    if (emergency_relay_asm_feed(&e->relay_asm, f, heard_ms, &slot) != 1 || !slot) return;
    // The length is a whole number of slices, so it can run past the end of the text.
    const size_t len = size_t(slot->frame_count) * EMERG_RELAY_SLICE;
    if (subtype == EMERG_RELAY_ALERT) {
        emergency_message m{};
        uint16_t crc = 0;
        if (emergency_relay_parse(slot->payload, len, slot->seq, slot->call_kind, &m, &crc) != 0) {
            const log_kv kv[] = {log_kv_u32("seq", slot->seq)};
            log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "emerg_relay_parse_failed", kv, std::size(kv));
            return;
        }
        // The relayer is credited in the roll call, then the alert goes on to emergency_emit with
        // the relayer's name.
        net_roll_note_relayed_sos(nets_of(loop), call);
        emergency_emit(loop, &m, call, crc);
        return;
    }
    // Subtypes other than the all clear and the alert arrive here and are parsed as an
    // acknowledgement.
    uint16_t crc = 0;
    char contact[EMERG_RELAY_CONTACT_MAX + 1];
    if (emergency_relay_ack_parse(slot->payload, len, &crc, contact, sizeof contact) != 0) {
        const log_kv kv[] = {log_kv_u32("seq", slot->seq)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_relay_ack_parse_failed", kv, std::size(kv));
        return;
    }
    emergency_contact_sanitize(contact);
    const uint8_t row = sos_ack_point(loop, slot->seq, crc, slot->call_kind);
    // The relayer's name serves both as the acknowledging station and as the path, so notices name
    // the station that sent the chain.
    act_on_ack_point(loop, row, slot->seq, crc, slot->call_kind, call, contact, call);
    emergency_ack_apply(loop, slot->seq, crc, slot->call_kind, call, contact, false, heard_ms);
}
