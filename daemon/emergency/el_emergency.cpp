// Heard distress calls: the distress lane's frame branch, incidents and how they are told.
#include "daemon/emergency/el_emergency.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency_ack_tx.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/el_emergency_relay.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/air/beacons.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/receiver/receiver.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/stations.h"
#include "daemon/calibration/offset_watch.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets.h"

namespace {

// Turns checked distress frames into incidents and tells the operator, clients, message store and
// mail server about them. emergency_block_rx drops second decodes, handles all clears apart and
// feeds the rest to the assembler; a finished call goes to emergency_emit, which also takes calls
// passed on by other stations. An incident is known by its sequence number and CRC, with an
// alternate CRC for the same text under the opposite real or drill reading. Repeats update the
// stored incident instead of announcing it again, and disagreement on the kind moves it to a
// lasting conflict state. The state hangs on the event loop, so emergency_attach must come first.
constexpr uint32_t k_samples_per_ms = 12;  // the receive timeline runs at 12000 samples/s

// Returns false when the text was cut or could not be formatted. A cut text is still terminated,
// so callers here use the buffer without checking.
bool str_fmt(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n >= 0 && size_t(n) < size;
}

// A distress call heard or sent abandons the net's running roll call.
void tell_nets(event_loop *loop, const char *why) { net_on_distress(nets_of(loop), why); }

// Having no mail gateway counts as offline, so callers need no separate null test.
bool mailserver_online(event_loop *loop) {
    return event_loop_get_mail(loop) && mailgw_online(event_loop_get_mail(loop));
}

// Treats a null pointer and an empty string alike.
const char *or_text(const char *s, const char *fallback) { return s && s[0] ? s : fallback; }

// Source code 0 stands for no position, so lat and lon must not be used without this test.
bool has_position(const emergency_message *m) { return m->has_alert && m->alert.position_source != 0; }

// A JSON object built on the stack's heap buffer; publish() sends it on "emergency".
struct event_json {
    // The constructor opens the root object and publish closes it, so add all members in between
    // and publish once. The destructor frees the builder after the text has been handed to the
    // loop; if finishing yields no text, nothing is sent.
    json_builder b{};
    explicit event_json(const char *type) {
        json_builder_create(&b, 1536);
        json_builder_object_start(&b);
        json_builder_add_string(&b, "type", type);
    }
    ~event_json() { json_builder_free(&b); }
    void publish(event_loop *loop) {
        json_builder_object_end(&b);
        if (const char *text = json_builder_finish(&b)) event_loop_publish(loop, "emergency", text);
    }
};

// Reports a call whose kind is neither real nor drill; anything other than a conflict is logged as
// unset.
void log_unset_kind(uint8_t seq, uint8_t kind, const char *where) {
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("where", where),
                         log_kv_str("kind", kind == EMERG_KIND_CONFLICT ? "conflict" : "unset")};
    log_write_kv(LOG_ERROR, LOG_CAT_PROTO_RX, "emerg_call_kind_unset", kv, std::size(kv));
}

// Only a certain drill is played down. Unset and conflicting kinds get the same level 3 as a real
// call, because they may be one.
int notify_severity(uint8_t kind) { return kind == EMERG_KIND_DRILL ? 1 : 3; }

// Converts a monotonic time to wall time by subtracting its age from the current wall clock: with
// now 10000 and mono_ms 7000, the result is 3000 ms before the present. Zero stays 0, meaning not
// set, and a time in the future yields the present.
uint64_t wall_of(uint64_t mono_ms) {
    if (mono_ms == 0) return 0;
    const uint64_t now = platform_time_ms();
    const uint64_t wall = uint64_t(platform_wall_ms());
    return wall - (now > mono_ms ? now - mono_ms : 0);
}

// Takes the first free slot, or else the incident heard longest ago. The slot is returned with its
// old contents, which emergency_emit resets before filling it in.
emergency_incident *new_slot(el_emergency *e) {
    emergency_incident *pick = nullptr;
    for (emergency_incident &i : e->incidents)
        if (!i.in_use) return &i;
    for (emergency_incident &i : e->incidents)
        if (!pick || i.last_heard_ms < pick->last_heard_ms) pick = &i;
    // The evicted incident still had a relay waiting, and that relay is lost with the slot; the
    // log entry is the trace it leaves.
    if (pick->alert_relay_due_ms) {
        const log_kv kv[] = {log_kv_u32("seq", pick->seq), log_kv_u32("crc16", pick->crc16),
                             log_kv_str("by", "evicted")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
    }
    return pick;
}

void store_incident(event_loop *loop, const emergency_incident &inc, const char *via, int64_t *row) {
    *row = -1;
    // Without a station manager the row stays -1, which publish_received takes as no message id.
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    const emergency_message &m = inc.message;
    uint8_t body[9 + sizeof m.text1 + 1 + sizeof m.text2 + 1];
    // The body is built with the kind the message itself carried, while emerg_call_kind below
    // records the incident's kind. The two differ when a relayed copy was judged a conflict.
    const size_t len = emergency_message_body(&m, m.call_kind, false, body, sizeof body);
    received_message r{};
    // The record borrows this local buffer and the incident's strings, so both must outlive the
    // call that stores it.
    r.body = body;
    r.length = int64_t(len);
    r.crc16 = inc.crc16;
    r.sender = m.text1[0] ? m.text1 : nullptr;
    r.kind = 2;
    r.is_emergency = true;
    r.complete = true;
    r.channel = 0;
    r.orig_crc16 = -1;
    r.emerg_seq = inc.seq;
    // Without a position the coordinates are stored as 0; emerg_pos_source tells that apart from a
    // real 0,0.
    r.emerg_lat = has_position(&m) ? m.alert.lat : 0;
    r.emerg_lon = has_position(&m) ? m.alert.lon : 0;
    r.emerg_env = m.alert.environment;
    r.emerg_nature = m.alert.nature;
    r.emerg_severity = m.alert.severity;
    r.emerg_pob = m.alert.pob_class;
    r.emerg_pos_source = m.alert.position_source;
    r.emerg_pos_uncertainty = m.alert.position_uncertainty;
    r.emerg_mobility = m.alert.mobility;
    r.emerg_incident_age = m.alert.incident_age;
    r.emerg_call_kind = inc.call_kind;
    r.emerg_identity = m.text1;
    r.emerg_detail = m.text2;
    r.emerg_via = via;
    *row = station_manager_record_message(sm, &r);
}

// The station that sent a real distress call, named by the call's identity (its first word when
// that is a callsign), is marked in distress in the stations heard: the statistics count it.
void mark_sender(event_loop *loop, const emergency_message &m) {
    char call[16] = "";
    size_t n = 0;
    // Copies the first word, at most 15 characters plus the terminator.
    while (m.text1[n] && m.text1[n] != ' ' && n + 1 < sizeof call) {
        call[n] = m.text1[n];
        n++;
    }
    call[n] = '\0';
    if (m.text1[n] && m.text1[n] != ' ') return;  // longer than any callsign
    station_manager *sm = event_loop_get_station_manager(loop);
    // An identity may be free text such as a name, so only a valid callsign is marked.
    if (!sm || !callsign_is_valid(call)) return;
    station_manager_set_emergency(sm, call, true);
}

void publish_received(event_loop *loop, const emergency_incident &inc, int64_t row, const char *via) {
    const emergency_message &m = inc.message;
    const emergency_alert &a = m.alert;
    event_json j("emergency_received");
    json_builder *b = &j.b;
    json_builder_add_string(b, "call_kind", emergency_call_kind_name(inc.call_kind));
    json_builder_add_int(b, "incident_seq", inc.seq);
    json_builder_add_int(b, "crc16", inc.crc16);
    // A missing row leaves the member out instead of sending -1 to clients.
    if (row >= 0) json_builder_add_int64(b, "message_id", row);
    // Each alert code with its label: "env" and "env_label", and so on.
    const struct {
        const char *key, *label_key;
        uint8_t code;
        const char *(*label)(int);
    } coded[] = {
        {"env", "env_label", a.environment, emergency_environment_label},
        {"nature", "nature_label", a.nature, emergency_nature_label},
        {"severity", "severity_label", a.severity, emergency_severity_label},
        {"pob_class", "pob_class_label", a.pob_class, emergency_pob_class_label},
        {"mobility", "mobility_label", a.mobility, emergency_mobility_label},
        {"incident_age", "incident_age_label", a.incident_age, emergency_incident_age_label},
        {"position_source", "position_source_label", a.position_source, emergency_pos_source_label},
        {"position_uncertainty", "position_uncertainty_label", a.position_uncertainty, emergency_pos_uncertainty_label},
    };
    // Sends the number as well as the label, so a client can act on the code without parsing text.
    for (const auto &c : coded) {
        json_builder_add_int(b, c.key, c.code);
        json_builder_add_string(b, c.label_key, c.label(c.code));
    }
    const bool valid = has_position(&m);
    json_builder_add_bool(b, "position_valid", valid);
    // lat and lon are present only when position_valid is true; clients must read that flag first.
    if (valid) {
        json_builder_add_double(b, "lat", a.lat);
        json_builder_add_double(b, "lon", a.lon);
    }
    json_builder_add_string(b, "identity", m.text1);
    json_builder_add_string(b, "detail", m.text2);
    if (via && via[0]) json_builder_add_string(b, "via", via);
    j.publish(loop);
}

// Announces a new incident: texts, the stored row, the log, the operator and the clients.
void announce_incident(event_loop *loop, emergency_incident &inc, const char *via) {
    const emergency_message &m = inc.message;
    const emergency_alert &a = m.alert;
    // These defaults stay in place when the call gave no position.
    char pos_short[96] = "unknown", pos_long[112] = "not given";
    if (has_position(&m)) {
        const char *unc = emergency_pos_uncertainty_label(a.position_uncertainty);
        str_fmt(pos_short, sizeof pos_short, "%.5f,%.5f(%s)", a.lat, a.lon, unc);
        str_fmt(pos_long, sizeof pos_long, "%.5f, %.5f (accuracy: %s)", a.lat, a.lon, unc);
    }
    // A null via means the call was heard directly. This one flag decides the wording and whether
    // a relay is considered at the end.
    const bool relayed = via != nullptr;
    const char *headline = emergency_headline(inc.call_kind);
    char log_text[600];
    str_fmt(log_text, sizeof log_text, "%s seq=%u env=%s nature=%s severity=%s pob=%s mob=%s age=%s pos=%s id=%s :: %s%s%s",
            headline, unsigned(inc.seq), emergency_environment_label(a.environment), emergency_nature_label(a.nature),
            emergency_severity_label(a.severity), emergency_pob_class_label(a.pob_class),
            emergency_mobility_label(a.mobility), emergency_incident_age_label(a.incident_age), pos_short,
            or_text(m.text1, "(no id)"), m.text2, relayed ? " (via " : "", relayed ? via : "");
    // The closing bracket is added only if it fits with the terminator: in 600 bytes, a text of
    // 598 characters still takes it and one of 599 does not.
    if (relayed && std::strlen(log_text) + 1 < sizeof log_text) std::strcat(log_text, ")");
    char op_text[700];
    str_fmt(op_text, sizeof op_text,
            "%s from %s. Severity: %s. Trouble: %s. Where: %s. People: %s. Mobility: %s. How long: %s. "
            "Position: %s.%s%s%s%s%s",
            headline, or_text(m.text1, "an unnamed station"), emergency_severity_label(a.severity),
            emergency_nature_label(a.nature), emergency_environment_label(a.environment),
            emergency_pob_class_label(a.pob_class), emergency_mobility_label(a.mobility),
            emergency_incident_age_label(a.incident_age), pos_long, m.text2[0] ? " Message: " : "", m.text2,
            relayed ? " (via " : "", relayed ? via : "", relayed ? ")" : "");

    int64_t row = -1;
    // Storing comes first because the log, the client event and the message stream all quote the
    // row number.
    store_incident(loop, inc, via, &row);
    // Drills and unconfirmed calls must not mark a station as being in distress.
    if (inc.call_kind == EMERG_KIND_REAL) mark_sender(loop, m);
    const log_kv kv[] = {log_kv_u32("seq", inc.seq),         log_kv_u32("crc16", inc.crc16),
                         log_kv_i64("row", row),             log_kv_u32("sev", a.severity),
                         log_kv_u32("frames", m.frame_count), log_kv_str("drill", emergency_call_kind_drill(inc.call_kind)),
                         log_kv_str("via", relayed ? via : "direct")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emergency_received", kv, std::size(kv));
    log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", log_text);

    // Three separate codes let a receiver of the notification tell drills and unconfirmed calls
    // from real ones without reading the text.
    const char *code = inc.call_kind == EMERG_KIND_REAL    ? "emergency_received"
                       : inc.call_kind == EMERG_KIND_DRILL ? "emergency_drill_received"
                                                           : "emergency_unconfirmed_received";
    event_loop_notify(loop, notify_severity(inc.call_kind), code, op_text);
    publish_received(loop, inc, row, via);
    if (el_control_ops_of(loop).publish_message) {
        // The operator text as a received data message of kind 1 on the "messages" stream, flagged
        // as an emergency's: it is the distress call's, never a chat line.
        el_control_ops_of(loop).publish_message(
            el_control_ops_of(loop).ctx, row, or_text(m.text1, "(no id)"), "", 1, true, -1, 0, 0,
            reinterpret_cast<const uint8_t *>(op_text), std::strlen(op_text));
    }
    // Remembers whether a mail was handed over; incident_note_kind sends its correction only for
    // incidents with this flag.
    inc.deposited = sos_deposit_consider(loop, &m, inc.crc16, inc.call_kind) ? 1 : 0;
    // A call that arrived through a relay is not scheduled for another one, which keeps stations
    // from passing the same call around.
    if (relayed) {
        const log_kv rkv[] = {log_kv_str("why", "heard_via_relay"), log_kv_u32("seq", inc.seq),
                              log_kv_u32("crc16", inc.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_not_scheduled", rkv, std::size(rkv));
    } else {
        maybe_schedule_relay(loop, &inc, platform_time_ms());
    }
}

// Meaningful for real and drill only; emergency_emit checks for those two before calling it.
uint8_t other_kind(uint8_t k) { return k == EMERG_KIND_REAL ? EMERG_KIND_DRILL : EMERG_KIND_REAL; }

}  // namespace

// Everything that is neither real nor drill, unset as well as conflict, gets the unconfirmed
// wording.
const char *emergency_headline(uint8_t kind) {
    return kind == EMERG_KIND_REAL    ? "EMERGENCY"
           : kind == EMERG_KIND_DRILL ? "DRILL DRILL DRILL - NOT A REAL EMERGENCY"
                                      : "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING";
}

// The same wording as the headline but shaped to stand before other text: it ends in a colon and a
// blank, and is empty for a real call.
const char *emergency_prefix(uint8_t kind) {
    return kind == EMERG_KIND_REAL    ? ""
           : kind == EMERG_KIND_DRILL ? "DRILL DRILL DRILL - NOT A REAL EMERGENCY: "
                                      : "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE "
                                        "ACTING: ";
}

// Creates the state and hands it to the loop, which holds it until emergency_detach deletes it.
// Returns false for a null loop, when a state is already attached, or when memory runs out; an
// existing state is left alone.
bool emergency_attach(event_loop *loop) {
    if (!loop || event_loop_emergency(loop)) return false;
    auto *e = new (std::nothrow) el_emergency{};
    if (!e) return false;
    emergency_assembler_init(&e->assembler, 0);
    e->beacon.last_tick_row = 0;
    event_loop_set_emergency(loop, e);
    return true;
}

// Does nothing when no state is attached, so a second call is harmless. Afterwards emergency_of
// returns null and the functions here that need the state return early.
void emergency_detach(event_loop *loop) {
    el_emergency *e = event_loop_emergency(loop);
    if (!e) return;
    delete e;
    event_loop_set_emergency(loop, nullptr);
}

el_emergency *emergency_of(event_loop *loop) { return event_loop_emergency(loop); }

// Condenses the station's own answers into one word: 2 for an all clear, 1 for an acknowledgement
// armed and not stopped or still pending in the chain, 0 for neither. The all clear wins when both
// apply. Call it again after changing any of those fields, or the word goes stale.
void emergency_publish_on_air(event_loop *loop) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    const bool ack = (e->ch0.armed && !e->ch0.stopped) || e->ack_chain.pending;
    e->on_air.store(e->clear.active ? 2 : ack ? 1 : 0);
}

// Reads just the word stored by emergency_publish_on_air, not the fields behind it. An empty
// string means no answer, or no state attached.
const char *emergency_own_answer_on_air(event_loop *loop) {
    const el_emergency *e = emergency_of(loop);
    const uint8_t word = e ? e->on_air.load() : 0;
    return word == 2 ? "all_clear" : word == 1 ? "ack" : "";
}

// Takes one decoded frame through its stages: structure check, duplicate check, all clear,
// receiver and timing notes, then the assembler. The order matters, since a frame dropped early
// must not arm the receiver or count towards a burst.
void emergency_block_rx(event_loop *loop, const decoded_frame *f, const uint8_t *block, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e || !f || !block) return;
    // Must pass before the header is unpacked, because index, count and kind are relied on from
    // then on.
    const int rule = emergency_frame_check(block);
    if (rule != EMERG_CHECK_OK) {
        const log_kv kv[] = {log_kv_u32("hdr", block[0]), log_kv_u32("seq", block[1] & 0x7fu),
                             log_kv_str("rule", emergency_frame_check_name(rule))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_struct_invalid", kv, std::size(kv));
        return;
    }
    // Position of the frame on the receive timeline, in samples. The sum is signed since the
    // offset may reach back before the start; such a result is clamped to 0.
    const int64_t at_abs = int64_t(f->sync_abs) + f->emerg_offset;
    const uint64_t at = at_abs > 0 ? uint64_t(at_abs) : 0;
    uint8_t index, count, seq, kind;
    emergency_header_unpack(block, &index, &count, &seq, &kind);
    uint64_t first_ms = 0;
    // The same transmission can be decoded twice. Comparing times in milliseconds (sample 24000 is
    // 2000 ms) catches the second copy, which would otherwise pass for a repeat and could reopen
    // or relay an incident.
    if (emergency_assembler_second_decode(&e->assembler, block, at / k_samples_per_ms, &first_ms)) {
        const log_kv kv[] = {log_kv_u32("hdr", block[0]), log_kv_u32("seq", seq),
                             log_kv_str("drill", emergency_call_kind_drill(kind)), log_kv_u64("at", at),
                             log_kv_i64("from_first", int64_t(at) - int64_t(first_ms * k_samples_per_ms))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_second_decode", kv, std::size(kv));
        return;
    }
    const log_kv kv[] = {log_kv_u32("idx", index),
                         log_kv_u32("count", count),
                         log_kv_u32("seq", seq),
                         log_kv_str("drill", emergency_call_kind_drill(kind)),
                         log_kv_f3("mean_llr", f->emerg_b),
                         log_kv_f3("snr_db", f->snr_db)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_frame_gate_pass", kv, std::size(kv));
    // Frames of a whole burst are left out here; the branch for them further down gives its own
    // note once the last frame is in.
    if (!f->whole_burst) emergency_ack_ch0_note_frame(loop, seq, kind, index, count, now);
    // A single-frame burst of version 2 is an all clear, not a call. It must leave before the
    // assembler sees it, and it returns even when parsing fails.
    if (index == 0 && count == 1 && emergency_frame0_version(block + 2) == 2) {
        uint8_t cleared_seq = 0;
        uint16_t crc = 0;
        if (emergency_parse_clear_burst(block, 1, &cleared_seq, &crc) == 0)
            emergency_clear_rx(loop, cleared_seq, crc, kind, nullptr, now);
        return;
    }
    if (!f->whole_burst) {
        // More frames of this burst are due: index 1 of 4 leaves 4 - 1 - 1 = 2 to listen for. The
        // last frame arms nothing.
        if (index + 1 < count && event_loop_get_receiver(loop))
            receiver_arm_emergency_next(event_loop_get_receiver(loop), at, f->freq_hz,
                                        uint32_t(count - index - 1));
        if (event_loop_get_receiver(loop)) {
            receiver_expect_emergency(event_loop_get_receiver(loop), at, f->freq_hz);
            // The caller's next pass follows this one where its repeat schedule puts it.
            uint32_t gap_lo = 0, gap_hi = 0;
            // The gap to the caller's next pass depends on the frame count, so it is worked out
            // for each frame and handed over as a range.
            sos_repeat_gap_ms(count, sos_repeat_min_ms(), &gap_lo, &gap_hi);
            receiver_expect_emergency_pass(event_loop_get_receiver(loop), at, index, count, f->freq_hz, gap_lo,
                                           gap_hi);
        }
        air_emerg_rx_hold_note(loop, seq, kind, index, count, now);
        sos_beacon_note_heard_frame(loop, seq, index, count);
    } else if (index + 1 == count) {
        // Reached once per whole burst, at its last frame, because all its frames are delivered
        // together and one hold covers them.
        air_emerg_rx_hold_note_fm(loop, seq, kind, count, el_fzevra_codeword_ms(), now);
        // Decoded as it ended: the acknowledgement's wait counts from now.
        emergency_ack_ch0_note_fm_codeword(loop, seq, kind, 0, now);
    }
    // Noted before the feed, so that the frame completing the burst is already counted when the
    // sender's name is attached below.
    offset_watch_note_emergency(calibration_of(loop), seq, count, f->freq_hz, f->freq_measured != 0, now);
    emergency_message m{};
    // 1 means the burst is complete and m is filled in, 2 that the frame belongs to a burst
    // already delivered. Any other result needs no action beyond the notes above.
    const int fed = emergency_assembler_feed(&e->assembler, block, now, &m);
    if (fed == 1) {
        // A bad text layout is only logged; the call is still announced, since its alert codes may
        // be usable.
        if (!m.text_layout_ok) {
            const log_kv bkv[] = {log_kv_u32("seq", m.seq), log_kv_u32("frames", m.frame_count),
                                  log_kv_str("drill", emergency_call_kind_drill(m.call_kind))};
            log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "emerg_burst_text_layout_bad", bkv, std::size(bkv));
        }
        // The burst names its sender: its frames' offsets count for that station.
        offset_watch_emergency_named(calibration_of(loop), m.seq, m.frame_count, m.text1, now);
        // An acknowledgement travels as a burst too, and must not open an incident of its own. A
        // null via marks a call heard directly.
        if (m.is_ack)
            emergency_ch0_ack_rx(loop, &m, now);
        else
            emergency_emit(loop, &m, nullptr, 0);
    } else if (fed == 2) {
        emergency_note_direct_dup(loop, seq, kind, index, count, now);
    }
}

// Looks for the exact CRC in all slots before trying any alternate one, so an exact match is not
// hidden by an earlier slot whose alternate happens to agree. found_by_alt tells the caller that
// the copy matched under the opposite reading, which means the kinds disagree.
emergency_incident *incident_find(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t *found_by_alt) {
    if (found_by_alt) *found_by_alt = 0;
    el_emergency *e = emergency_of(loop);
    if (!e) return nullptr;
    for (emergency_incident &i : e->incidents)
        if (i.in_use && i.seq == seq && i.crc16 == crc16) return &i;
    for (emergency_incident &i : e->incidents)
        if (i.in_use && i.seq == seq && i.has_alt_crc && i.alt_crc16 == crc16) {
            if (found_by_alt) *found_by_alt = 1;
            return &i;
        }
    return nullptr;
}

// Logs both readings and the place where they met; a null via is logged as direct.
void log_call_kind_conflict(uint8_t seq, uint16_t crc16, uint8_t had, uint8_t heard, const char *where,
                            const char *via) {
    const log_kv kv[] = {log_kv_u32("seq", seq),
                         log_kv_u32("crc16", crc16),
                         log_kv_str("had", emergency_call_kind_name(had)),
                         log_kv_str("heard", emergency_call_kind_name(heard)),
                         log_kv_str("where", where ? where : ""),
                         log_kv_str("via", or_text(via, "direct"))};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_RX, "emerg_call_kind_conflict", kv, std::size(kv));
}

// Sends the sequence number and CRC, the same pair incident_find uses, so a client can match the
// event to the incident it already shows.
void publish_incident_event(event_loop *loop, const char *type, const emergency_incident *inc, const char *via) {
    if (!inc) return;
    event_json j(type);
    json_builder_add_string(&j.b, "call_kind", emergency_call_kind_name(inc->call_kind));
    json_builder_add_int(&j.b, "incident_seq", inc->seq);
    json_builder_add_int(&j.b, "crc16", inc->crc16);
    if (via && via[0]) json_builder_add_string(&j.b, "via", via);
    j.publish(loop);
}

// Merges the kind of another copy into the incident. Equal kinds change nothing; any other pair,
// including a known kind against an unset one, becomes a conflict. Real then drill gives conflict,
// and so does unset then real.
void incident_note_kind(event_loop *loop, emergency_incident *inc, uint8_t heard, const char *where,
                        const char *via) {
    if (!inc) return;
    const uint8_t had = inc->call_kind;
    // Conflict is final: no later copy can settle it, and the notices below go out once per
    // incident.
    if (had == EMERG_KIND_CONFLICT) return;
    if (had == heard && (heard == EMERG_KIND_REAL || heard == EMERG_KIND_DRILL)) return;
    if (had == EMERG_KIND_UNSET && heard == EMERG_KIND_UNSET) return;
    // Set before anything is told, because the event and the mail below read the kind from the
    // incident.
    inc->call_kind = EMERG_KIND_CONFLICT;
    log_call_kind_conflict(inc->seq, inc->crc16, had, heard, where, via);
    // The stored row was written with the earlier kind and has to follow the change.
    if (event_loop_get_station_manager(loop))
        station_manager_set_emergency_call_kind(event_loop_get_station_manager(loop), inc->seq, inc->crc16,
                                                EMERG_KIND_CONFLICT);
    // A drill did not stop the running roll call when it was first heard. Now that it may be real,
    // the net has to be told; the other kinds already did so on arrival.
    if (had == EMERG_KIND_DRILL) tell_nets(loop, "distress_unconfirmed");
    char text[400];
    str_fmt(text, sizeof text,
            "%s: the distress call from %s was heard more than once, and the copies disagree on whether it is a "
            "drill.",
            emergency_headline(EMERG_KIND_CONFLICT), or_text(inc->message.text1, "an unnamed station"));
    // The client event goes out only if the notification was accepted.
    if (event_loop_notify(loop, 3, "emergency_unconfirmed", text))
        publish_incident_event(loop, "emergency_call_kind", inc, via);
    // Corrects an earlier mail, so it is sent only when one was handed over.
    if (inc->deposited && sos_kind_deposit(loop, &inc->message, inc->crc16, inc->call_kind))
        sos_followup_logged("emerg_sos_kind_followup", inc->seq, inc->crc16, nullptr);
}

// Undoes an all clear when the call is heard again. Returns true only when it did reopen; an
// incident not cleared, or already reopened since its last all clear, is left as it is, so further
// repeats raise no new notice.
bool incident_reopen(event_loop *loop, emergency_incident *inc, uint64_t now) {
    if (!inc || !inc->cleared_ms || inc->reopened_ms >= inc->cleared_ms) return false;
    // Withdraws the relay of the all clear, which would now spread something untrue.
    inc->clear_relayed = 0;
    inc->clear_relay_due_ms = 0;
    // Must end up later than cleared_ms, because the guard above compares the two: cleared at 5000
    // and heard at 5000 gives 5001.
    inc->reopened_ms = now > inc->cleared_ms ? now : inc->cleared_ms + 1;
    if (event_loop_get_station_manager(loop))
        station_manager_mark_emergency_cleared(event_loop_get_station_manager(loop), inc->seq, inc->crc16,
                                               int64_t(wall_of(inc->cleared_ms)),
                                               int64_t(wall_of(inc->reopened_ms)));
    const log_kv kv[] = {log_kv_u32("seq", inc->seq), log_kv_u32("crc16", inc->crc16),
                         log_kv_str("drill", emergency_call_kind_drill(inc->call_kind))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "emerg_reopened", kv, std::size(kv));
    char text[400];
    str_fmt(text, sizeof text, "%s from %s: STILL SENDING. An all clear was heard, but the call is still going out.",
            emergency_headline(inc->call_kind), or_text(inc->message.text1, "an unnamed station"));
    if (event_loop_notify(loop, notify_severity(inc->call_kind), "emergency_reopened", text))
        publish_incident_event(loop, "emergency_reopened", inc, nullptr);
    return true;
}

// Entry point for a complete call, heard directly (via null) or passed on by the station named in
// via. It settles the CRC key and the kind, filters out the station's own call, then updates a
// known incident or opens a new one.
void emergency_emit(event_loop *loop, const emergency_message *m, const char *via, uint16_t relayed_crc16) {
    el_emergency *e = emergency_of(loop);
    if (!e || !m) return;
    const uint64_t now = platform_time_ms();
    const uint8_t s = m->seq;
    uint8_t kind = m->call_kind;
    uint16_t key;
    // Whether the alternate CRC can be relied on; cleared below when text and CRC cannot be tied
    // together.
    bool try_alt = true;
    if (!via) {
        key = emergency_message_crc16(m);
        if (kind != EMERG_KIND_REAL && kind != EMERG_KIND_DRILL) log_unset_kind(s, kind, "emit");
        // Everything but a certain drill ends the roll call, even an unset kind.
        if (kind != EMERG_KIND_DRILL) tell_nets(loop, "distress_heard");
    } else {
        // A relayed call keeps the CRC the relay reported, so it lands on the same incident as a
        // direct copy.
        key = relayed_crc16;
        if (kind == EMERG_KIND_REAL || kind == EMERG_KIND_DRILL) {
            // The CRC covers the kind as well, so it can be checked against the text. A match with
            // the stated kind needs no action and the branch is empty.
            if (relayed_crc16 == emergency_message_crc16_as(m, kind)) {
            } else if (relayed_crc16 == emergency_message_crc16_as(m, other_kind(kind))) {
                // The CRC fits the opposite kind: the relay's identifier says real while its copy
                // says drill, or the reverse. Neither is believed and the call goes on as a
                // conflict.
                log_call_kind_conflict(s, relayed_crc16, other_kind(kind), kind, "rebroadcast_id", via);
                kind = EMERG_KIND_CONFLICT;
            } else {
                // The CRC fits neither reading, so the text may differ from the original. The call
                // is still handled, but matched by its exact key only.
                try_alt = false;
            }
        } else {
            log_unset_kind(s, kind, "emit");
            // Without a known kind there is no opposite reading to compute.
            try_alt = false;
        }
        if (kind != EMERG_KIND_DRILL) tell_nets(loop, "distress_relayed");
        const sos_beacon &b = e->beacon;
        // This is our own distress call coming back. It tells the operator that someone heard it
        // and must not become an incident of another station, hence the return.
        if (b.armed && b.seq == s && b.crc16 == relayed_crc16) {
            const bool agree = b.call_kind == kind;
            if (!agree) log_call_kind_conflict(s, relayed_crc16, b.call_kind, kind, "own_beacon_relayed", via);
            const log_kv kv[] = {log_kv_str("by", via), log_kv_u32("seq", s)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "sos_heard_relayed", kv, std::size(kv));
            char text[400];
            str_fmt(text, sizeof text, "%sYour distress call was heard and rebroadcast by %s%s.",
                    emergency_prefix(b.call_kind), or_text(via, "another station"),
                    agree ? "" : ", but the copy it passed on does not agree with yours on whether this is a drill");
            // Ranked higher when the relay's copy disagrees on the kind, as others may then
            // misjudge the call.
            event_loop_notify(loop, agree ? 1 : 2, "sos_heard_relayed", text);
            return;
        }
    }
    uint8_t by_alt = 0;
    // The alternate CRC is searched only when it can be trusted to mean the same text; otherwise
    // the loop below compares the exact pair.
    emergency_incident *inc = try_alt ? incident_find(loop, s, key, &by_alt) : nullptr;
    if (!try_alt)
        for (emergency_incident &i : e->incidents)
            if (i.in_use && i.seq == s && i.crc16 == key) inc = &i;
    if (inc) {
        inc->last_heard_ms = now;
        // A match through the alternate CRC is proof of disagreement, whatever kind this copy
        // states.
        const uint8_t heard = by_alt ? uint8_t(EMERG_KIND_CONFLICT) : kind;
        if (!via) {
            // Kind first, then reopening, then the relay: the reopening notice is worded from the
            // kind, and the relay should see the incident in its final state.
            incident_note_kind(loop, inc, heard, "pass", nullptr);
            incident_reopen(loop, inc, now);
            maybe_schedule_relay(loop, inc, now);
        } else {
            incident_note_kind(loop, inc, heard, "rebroadcast", via);
            inc->last_relayed_ms = now;
            // Someone else has already passed the call on, so our own waiting relay is dropped to
            // save air time.
            if (inc->alert_relay_due_ms) {
                const log_kv kv[] = {log_kv_u32("seq", s), log_kv_u32("crc16", inc->crc16), log_kv_str("by", via)};
                log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_relay_suppressed", kv, std::size(kv));
                inc->alert_relay_due_ms = 0;
            }
        }
        return;
    }
    // From here the call is new. The slot is cleared as a whole so nothing of an evicted incident,
    // such as due times or flags, carries over.
    inc = new_slot(e);
    *inc = emergency_incident{};
    inc->in_use = 1;
    inc->seq = s;
    inc->crc16 = key;
    inc->last_heard_ms = now;
    inc->message = *m;
    inc->call_kind = kind;
    // emergency_note_direct_dup later matches only incidents with this flag, since frames heard
    // here say nothing about a call known through a relay alone.
    inc->heard_direct = via ? 0 : 1;
    if (via) inc->last_relayed_ms = now;
    // Tests the message's own kind, not the local one, which may have turned into a conflict above
    // while both readings can still be computed.
    if (try_alt && (m->call_kind == EMERG_KIND_REAL || m->call_kind == EMERG_KIND_DRILL)) {
        const uint16_t real = emergency_message_crc16_as(m, EMERG_KIND_REAL);
        inc->has_alt_crc = 1;
        // Stores whichever reading is not the key: if the key is the CRC as a real call, the
        // alternate is the CRC as a drill, and the other way round.
        inc->alt_crc16 = real != key ? real : emergency_message_crc16_as(m, EMERG_KIND_DRILL);
    }
    // Comes last, because the announcement stores, mails and may relay what the slot holds.
    announce_incident(loop, *inc, via);
}

// Handles a repeated frame of a call already delivered. A single frame carries no CRC of the whole
// message, so the incident is found by sequence number and kind among those heard directly, taking
// the one heard last.
void emergency_note_direct_dup(event_loop *loop, uint8_t seq, uint8_t call_kind, uint8_t frame_index, uint8_t frame_count,
                               uint64_t heard_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_incident *pick = nullptr;
    for (emergency_incident &i : e->incidents)
        if (i.in_use && i.seq == seq && i.heard_direct && i.message.call_kind == call_kind &&
            (!pick || i.last_heard_ms > pick->last_heard_ms))
            pick = &i;
    if (!pick) return;
    pick->last_heard_ms = heard_ms;
    // A different frame count points to another call under the same sequence number, which must
    // not reopen this one.
    if (frame_count == pick->message.frame_count) incident_reopen(loop, pick, heard_ms);
    // A later pass (its last frame) asks the relay scheduling again.
    if (frame_index + 1 == frame_count) maybe_schedule_relay(loop, pick, heard_ms);
}

// Builds the mail record and returns its length. On success the caller owns *out and releases it
// with free; on failure the result is -1 and *out is null, provided out itself was given.
int sos_mail_encode(const char *identity, const char *subject, const char *body, uint8_t **out) {
    if (!out) return -1;
    *out = nullptr;
    payload_mail_record m{};
    m.version = 2;
    m.flags = MAIL_F_SUBJECT;
    // The SOS addressee comes first and is required; without it no mail is built.
    if (!callsign_compress_token("SOS", m.to[m.to_count++])) return -1;
    // A callsign identity is the second addressee, so a reply to all reaches the station in distress.
    if (identity && callsign_is_valid(identity) && callsign_compress(identity, m.to[m.to_count])) m.to_count++;
    // The record points into the caller's strings, which is enough because it is encoded before
    // returning. Null texts become empty ones.
    m.subject = subject ? subject : "";
    m.subject_len = std::strlen(m.subject);
    m.body = reinterpret_cast<const uint8_t *>(body ? body : "");
    m.body_len = uint32_t(std::strlen(body ? body : ""));
    // Asks for the size first, so the buffer fits the record exactly; a size of 0 or less means it
    // cannot be encoded.
    const int size = payload_mail_encoded_size(&m);
    if (size <= 0) return -1;
    auto *buf = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (!buf) return -1;
    const int n = payload_mail_encode(&m, buf, size_t(size));
    if (n <= 0) {
        // The buffer has not been handed out yet, so it must be freed here.
        std::free(buf);
        return -1;
    }
    *out = buf;
    return n;
}

namespace {

// "SOS <severity>: <nature> / <environment>", the line naming an incident in every SOS mail.
void incident_line(const emergency_message *m, char *out, size_t size) {
    // Built from the alert codes alone, so each later mail about the same message repeats the same
    // line.
    str_fmt(out, size, "SOS %s: %s / %s", emergency_severity_label(m->alert.severity),
            emergency_nature_label(m->alert.nature), emergency_environment_label(m->alert.environment));
}

// Encodes and hands one SOS mail to the mail server; false when offline or it could not be handed.
bool deposit_mail(event_loop *loop, const emergency_message *m, uint16_t crc16, const char *subject,
                  const char *body) {
    // There is no queue here: offline means false, and the caller decides what that implies.
    if (!mailserver_online(loop)) return false;
    uint8_t *blob = nullptr;
    const int n = sos_mail_encode(m->text1, subject, body, &blob);
    if (n <= 0) return false;
    const bool ok = mailgw_sos_deposit_async(event_loop_get_mail(loop), blob, size_t(n), m->seq, crc16);
    // The blob remains ours and is freed whether or not the gateway took the mail.
    std::free(blob);
    return ok;
}

// The first two strings of a follow-up body: empty for a real call, else the headline and a blank line.
const char *followup_head(uint8_t kind) { return kind == EMERG_KIND_REAL ? "" : emergency_headline(kind); }
// Goes with followup_head; both are empty for a real call, so its body starts directly with the
// text.
const char *followup_gap(uint8_t kind) { return kind == EMERG_KIND_REAL ? "" : "\n\n"; }

void log_followup(const char *event, uint8_t seq, uint16_t crc16, const char *scope) {
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", crc16), log_kv_str("scope", scope ? scope : "")};
    // A null scope is left out of the entry by passing two pairs instead of three.
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, event, kv, scope ? 3 : 2);
}

}  // namespace

// Writes the first mail about an incident, for received calls and for the station's own. True
// means it was handed to the gateway, which announce_incident records as deposited.
bool sos_deposit_consider(event_loop *loop, const emergency_message *m, uint16_t crc16, uint8_t kind) {
    if (!m || !mailserver_online(loop)) return false;
    char line[160], subject[200], position[160] = "not provided", body[1400];
    incident_line(m, line, sizeof line);
    // The prefix opens the subject as well as the body, so a drill is recognised in a mail list
    // without opening it.
    str_fmt(subject, sizeof subject, "%s%s", emergency_prefix(kind), line);
    const emergency_alert &a = m->alert;
    if (has_position(m))
        str_fmt(position, sizeof position, "%.5f,%.5f (%s, %s)", a.lat, a.lon,
                emergency_pos_source_label(a.position_source),
                emergency_pos_uncertainty_label(a.position_uncertainty));
    // Missing fields get a placeholder rather than an empty line. The number and check code at the
    // end are the sequence number and CRC, the pair by which all mails of one incident can be
    // matched.
    str_fmt(body, sizeof body,
            "%s%s heard on the Zevra emergency channel.\n\nidentity: %s\nseverity: %s\nnature: %s\n"
            "environment: %s\nposition: %s\npeople: %s\nmobility: %s\nincident age: %s\ndetail: %s\n\n"
            "Reference for this incident: number %u, check code %04X.\n\n"
            "The station keeps sending its call on the air until a station\n"
            "acknowledges it; acknowledge it on the air once help is on the way.\n"
            "Reply to all to reach the station in distress: when its identity is\n"
            "a callsign, the reply goes to its mailbox and any station that can\n"
            "hear it passes the reply on over the air.\n",
            emergency_prefix(kind), kind == EMERG_KIND_DRILL ? "Practice incident" : "EMERGENCY INCIDENT",
            or_text(m->text1, "(not provided)"), emergency_severity_label(a.severity),
            emergency_nature_label(a.nature), emergency_environment_label(a.environment), position,
            emergency_pob_class_label(a.pob_class), emergency_mobility_label(a.mobility),
            emergency_incident_age_label(a.incident_age), or_text(m->text2, "(none)"), unsigned(m->seq),
            unsigned(crc16));
    return deposit_mail(loop, m, crc16, subject, body);
}

// Tells the mail readers that a station took charge of the incident. acked_by and contact may be
// null or empty and are then shown as unknown or not given.
bool sos_ack_deposit(event_loop *loop, const emergency_message *m, uint16_t crc16, uint8_t kind, const char *acked_by,
                     const char *contact) {
    if (!m || !mailserver_online(loop)) return false;
    char line[160], subject[220], body[1000];
    incident_line(m, line, sizeof line);
    // Kind prefix, then the state, then the incident line: an acknowledged drill still begins with
    // the drill warning.
    str_fmt(subject, sizeof subject, "%sACKNOWLEDGED %s", emergency_prefix(kind), line);
    str_fmt(body, sizeof body,
            "%s%sThe incident below was ACKNOWLEDGED on the air \u2014 a station has\n"
            "taken responsibility for contacting emergency services.\n\nincident: %s\nidentity: %s\n"
            "acknowledged by: %s\npoint of contact: %s\n\n"
            "Reference for this incident: number %u, check code %04X.\n",
            followup_head(kind), followup_gap(kind), line, or_text(m->text1, "(not provided)"),
            or_text(acked_by, "(unknown)"), or_text(contact, "(none given)"), unsigned(m->seq),
            unsigned(crc16));
    return deposit_mail(loop, m, crc16, subject, body);
}

// A null or empty via means the all clear was heard directly, which selects the other sentence
// about its source.
bool sos_clear_deposit(event_loop *loop, const emergency_message *m, uint16_t crc16, uint8_t kind, const char *via) {
    if (!m || !mailserver_online(loop)) return false;
    char line[160], subject[220], body[1000], said[96];
    incident_line(m, line, sizeof line);
    str_fmt(subject, sizeof subject, "%sALL CLEAR %s", emergency_prefix(kind), line);
    // An all clear proves no sender: one heard through a relay says so and names the relay.
    if (via && via[0])
        str_fmt(said, sizeof said, "Heard on the air (via %s), not from the station itself.", via);
    else
        str_fmt(said, sizeof said, "Said by the station itself on the air.");
    // The body asks readers to treat the incident as open if the call returns, which matches
    // incident_reopen undoing an all clear.
    str_fmt(
        body, sizeof body,
        "%s%sALL CLEAR: the station that sent the incident below says its\n"
        "emergency is over. Anything dispatched for it can be called off.\n\nincident: %s\nidentity: %s\n\n"
        "%s If the call is heard again,\nit is still sending: treat it as open.\n"
        "Reference for this incident: number %u, check code %04X.\n",
        followup_head(kind), followup_gap(kind), line, or_text(m->text1, "(not provided)"), said,
        unsigned(m->seq), unsigned(crc16));
    return deposit_mail(loop, m, crc16, subject, body);
}

// Follow-up for an incident whose copies disagree. It opens with the headline without the
// real-call exception of the other follow-ups, as incident_note_kind calls it after setting the
// conflict.
bool sos_kind_deposit(event_loop *loop, const emergency_message *m, uint16_t crc16, uint8_t kind) {
    if (!m || !mailserver_online(loop)) return false;
    char line[160], subject[220], body[1000];
    incident_line(m, line, sizeof line);
    str_fmt(subject, sizeof subject, "%s%s", emergency_prefix(kind), line);
    str_fmt(body, sizeof body,
            "%s\n\nCopies of the incident below heard on the air disagree on whether it\n"
            "is a drill. Do not act on an earlier mail's word alone.\n\nincident: %s\nidentity: %s\n"
            "Reference for this incident: number %u, check code %04X.\n",
            emergency_headline(kind), line, or_text(m->text1, "(not provided)"), unsigned(m->seq),
            unsigned(crc16));
    return deposit_mail(loop, m, crc16, subject, body);
}

// Gives code outside this anonymous namespace the same log entry as log_followup.
void sos_followup_logged(const char *event, uint8_t seq, uint16_t crc16, const char *scope) {
    log_followup(event, seq, crc16, scope);
}

// Mails the station's own call while its beacon is armed. The message is recovered from the frames
// being sent, so the mail says what goes out on the air.
bool emergency_sos_deposit_own(event_loop *loop) {
    el_emergency *e = emergency_of(loop);
    if (!e || !e->beacon.armed) return false;
    const sos_beacon &b = e->beacon;
    emergency_message m{};
    // Any parse failure ends the attempt before a half-filled message could be mailed.
    if (emergency_parse_burst(b.frames, b.count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1,
                              sizeof m.text1, m.text2, sizeof m.text2) != 0)
        return false;
    uint8_t kind;
    // The kind is taken as real or drill only when the frames and the beacon agree. Both unset
    // stays unset; every other pair is mailed as a conflict.
    if (m.call_kind == b.call_kind && (m.call_kind == EMERG_KIND_REAL || m.call_kind == EMERG_KIND_DRILL)) {
        kind = m.call_kind;
    } else if (m.call_kind == EMERG_KIND_UNSET && b.call_kind == EMERG_KIND_UNSET) {
        kind = EMERG_KIND_UNSET;
    } else {
        kind = EMERG_KIND_CONFLICT;
        // A beacon already in conflict is not logged again.
        if (b.call_kind != EMERG_KIND_CONFLICT)
            log_call_kind_conflict(b.seq, b.crc16, b.call_kind, m.call_kind, "own_beacon_deposit", nullptr);
    }
    // Uses the beacon's stored CRC, the one emergency_emit compares to recognise this call when it
    // is relayed back.
    return sos_deposit_consider(loop, &m, b.crc16, kind);
}
