// The own distress call: arming, passes on HF and FZevra, holds, stops, refusals and the saved
// record. Every choice is a walk of the SOS table, logged as "sos_decision".
#include "daemon/emergency/el_sos_beacon.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/el_emergency_ack_tx.h"
#include "daemon/emergency/el_emergency_relay.h"
#include "daemon/emergency/el_sos_clear.h"
#include "daemon/emergency/sos_table.h"
#include "daemon/loop/mac_word.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/beacons.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/sendqueue/own_cancel_run.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/rxsessions/own_cancel.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/transmitter.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/air/outstanding.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint64_t k_after_burst_ms = 15000;  // an own burst pushes the next HF pass at least this far
constexpr uint32_t k_jitter_ms = 15000;
constexpr uint64_t k_rx_decode_wait_ms = 3000;  // a heard burst's last frame's decode, waited for at most
// An FZevra burst is eight passes with gaps of 5 to 9.5 s between them. Bursts are separated by 60
// to 90 s, and by 240 to 270 s once the call is 20 minutes old.
constexpr uint32_t k_fm_passes = 8;
constexpr uint64_t k_fm_gap_ms = 5000;
constexpr uint32_t k_fm_gap_jitter_ms = 4500;
constexpr uint64_t k_fm_pause_ms = 60000, k_fm_long_pause_ms = 240000;
constexpr uint32_t k_fm_pause_jitter_ms = 30000;
constexpr uint64_t k_fm_long_after_ms = 1200000;
// A pass is handed over up to this long before it is due, with its exact start time, so the tick's
// own timing does not decide when it keys.
constexpr uint64_t k_fm_lead_ms = 200;
constexpr int k_fm_frames = 3;
constexpr int k_fm_symbols = 26;

// Takes the variable only when the whole text is a decimal number above 0. "75000" is used, while
// "75000x", "0", "-5" and an unset variable all give the fallback.
uint64_t env_ms(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end && *end == '\0' && n > 0 ? uint64_t(n) : fallback;
}

el_emergency *state_of(event_loop *loop) { return emergency_of(loop); }

uint32_t draw(event_loop *loop, uint32_t n) { return sos_draw(loop, n); }

// The blocking notice of an own call held back.
constexpr const char *k_held_code = "sos_beacon_held";

// Two separate inhibits exist, and either one holds the call. held_now adds the missing sound
// device to them.
bool inhibit_on(event_loop *loop) { return event_loop_tx_inhibited(loop) || air_inhibited(loop); }
bool held_now(event_loop *loop) { return event_loop_audio_gone(loop) || inhibit_on(loop); }

const char *reason_name(uint8_t r) {
    return r == SOS_STOP_CANCELED     ? "canceled"
           : r == SOS_STOP_SUPERSEDED ? "superseded"
           : r == SOS_STOP_ACKNOWLEDGED ? "acknowledged"
                                        : "unknown";
}

// What sos_gather needs to answer a fact. request is null outside arming, which makes the facts
// about frames and sequence read 0; resumed is true when the request carried a start time.
struct gather_ctx {
    event_loop *loop;
    const sos_arm_request *request;
    uint8_t call_kind;
    bool resumed;
    uint8_t reason;
};

// Called back by the table walk for the value of one fact. It reads the beacon as it stands at
// that moment, so in arm the order of the walks matters: a walk made after the beacon is changed
// sees the new call, not the old one.
uint8_t sos_gather(void *p, int fact) {
    const auto *c = static_cast<const gather_ctx *>(p);
    const el_emergency *e = state_of(c->loop);
    switch (fact) {
        case SOS_F_FRAMES_OK:
            return c->request && c->request->count >= 1 && c->request->count <= 15;
        case SOS_F_ARMED:
            return e->beacon.armed;
        case SOS_F_OTHER_SEQ:
            return c->request && c->request->seq != e->beacon.seq;
        case SOS_F_CLEAR_ACTIVE:
            return sos_clear_active(c->loop);
        case SOS_F_RESUMED:
            return c->resumed;
        case SOS_F_SPARED:
            return c->call_kind == EMERG_KIND_DRILL;
        case SOS_F_INHIBITED:
            return held_now(c->loop);
        case SOS_F_REASON:
            return c->reason < 3 ? c->reason : 0;
        default:
            return 0;
    }
}

// The point's own last row, for a walk that matched none.
uint8_t fallback_row(uint8_t point, const sos_facts &f) {
    // The callers compare the returned rows with literal numbers (1, 3, 5, 7, 9, 11, 13, 14, 16,
    // 18 to 21), so the row numbers of the table, these fallbacks and those tests must be changed
    // together. The fallbacks lean towards keeping a call alive: unmatched frames give 2, and only
    // row 1 ends the arming.
    const bool spared = f.v[SOS_F_SPARED], resumed = f.v[SOS_F_RESUMED];
    switch (point) {
        case SOS_PT_ARM_FRAMES:
            return 2;
        case SOS_PT_ARM_SUPERSEDE:
            return 4;
        case SOS_PT_ARM_CLEAR:
            return 6;
        case SOS_PT_ARM_DUTIES:
            return spared ? 8 : 7;
        case SOS_PT_ARM_PREEMPT:
            return resumed || spared ? 10 : 9;
        case SOS_PT_ARM_FIRST_PASS:
            return f.v[SOS_F_INHIBITED] ? 11 : 12;
        case SOS_PT_TICK:
            return !f.v[SOS_F_ARMED] ? 13 : f.v[SOS_F_INHIBITED] ? 14 : 15;
        case SOS_PT_DEARM_REQUEST:
            return 17;
        case SOS_PT_DEARM:
            return 22;
        default:
            return 25;
    }
}

// Publishes what the status commands read of the own call; the next pass is the FZevra burst's
// on that plan.
void publish_view(el_emergency *e) {
    // Readers copy the view under the same mutex and do not touch the beacon itself. A change to
    // the beacon is therefore visible to them only after the next call of this function, which the
    // tick makes at its end while a call is armed.
    const sos_beacon &b = e->beacon;
    const sos_beacon_view v{.armed = b.armed,
                            .call_kind = b.call_kind,
                            .seq = b.seq,
                            .crc16 = b.crc16,
                            .passes = b.passes,
                            .next_due_ms = el_on_fzevra() ? b.fm_next_ms : b.next_due_ms};
    std::lock_guard<std::mutex> hold(e->beacon_view_mu);
    e->beacon_view = v;
}

void log_decision(uint8_t row, uint8_t point, uint8_t seq, const sos_facts &f) {
    char packed[14];
    sos_facts_pack(&f, packed, sizeof packed);
    const log_kv kv[] = {log_kv_str("row", sos_row_name(row)), log_kv_str("point", sos_point_name(point)),
                         log_kv_u32("seq", seq), log_kv_str("facts", packed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_decision", kv, std::size(kv));
}

// Walks one point (facts preset by the caller are kept), logs the decision when asked to.
uint8_t sos_point(uint8_t point, gather_ctx &ctx, uint8_t seq, sos_facts *preset = nullptr, bool log_it = true) {
    // With a preset, the facts gathered in the walk are copied back at the end, so that the caller
    // can log the decision itself. The tick does this to log only changes. A walk without a match
    // is reported even when log_it is false.
    sos_facts f;
    if (preset)
        f = *preset;
    else
        sos_facts_init(&f, point);
    uint8_t row = sos_walk(&f, sos_gather, &ctx);
    if (row == 0) {
        row = fallback_row(point, f);
        char packed[14];
        sos_facts_pack(&f, packed, sizeof packed);
        el_rule_no_row(ctx.loop, "sos", state_of(ctx.loop)->beacon.armed ? "armed" : "not_armed",
                       sos_point_name(point), sos_row_name(row), packed);
    }
    if (log_it) log_decision(row, point, seq, f);
    if (preset) *preset = f;
    return row;
}

// more adds fields to the open JSON object and runs before this function returns, so arg may point
// to a local of the caller. It is a plain function pointer, which is why the lambdas passed in
// capture nothing and take their data through arg.
void publish_beacon_event(event_loop *loop, const char *type, const sos_beacon &b, void (*more)(json_builder *, const void *),
                          const void *arg) {
    json_builder jb{};
    json_builder_create(&jb, 512);
    json_builder_object_start(&jb);
    json_builder_add_string(&jb, "type", type);
    json_builder_add_string(&jb, "call_kind", emergency_call_kind_name(b.call_kind));
    json_builder_add_int(&jb, "incident_seq", b.seq);
    json_builder_add_int(&jb, "crc16", b.crc16);
    if (more) more(&jb, arg);
    json_builder_object_end(&jb);
    if (const char *text = json_builder_finish(&jb)) event_loop_publish(loop, "emergency", text);
    json_builder_free(&jb);
}

// Rebuilds a burst of more than three frames to fit the FZevra plan (26 symbols of text); true
// with the frames, count and CRC-16 replaced.
bool sos_fm_fit(uint8_t *frames, uint8_t *count, uint8_t seq, uint16_t *crc16) {
    // A burst of up to three frames fits already and is left alone. That also makes repeated calls
    // harmless: after one successful refit the count is at most three. Each failure below returns
    // before anything is written, so frames, count and CRC-16 still belong together.
    if (*count <= k_fm_frames) return false;
    emergency_message m{};
    if (emergency_parse_burst(frames, *count, &m.alert, &m.has_alert, nullptr, &m.call_kind, m.text1, sizeof m.text1,
                              m.text2, sizeof m.text2) != 0 ||
        !m.has_alert || emergency_frame0_version(frames + 2) != 0)
        return false;
    uint8_t out[EMERG_BURST_BYTES];
    int n = 0;
    if (emergency_build_burst_limited(&m.alert, m.text1, m.text2, seq, m.call_kind, k_fm_symbols, out, sizeof out,
                                      &n) < 0 ||
        n < 1 || n > k_fm_frames)
        return false;
    // The new burst is parsed back and the CRC-16 taken from the result, because the limit may
    // have shortened the text. The CRC then names the message that is really sent, not the longer
    // one that came in.
    emergency_message back{};
    emergency_parse_burst(out, n, &back.alert, &back.has_alert, &back.seq, &back.call_kind, back.text1,
                          sizeof back.text1, back.text2, sizeof back.text2);
    const uint16_t was = *crc16;
    std::memcpy(frames, out, size_t(n) * EMERG_FRAME_BYTES);
    *count = uint8_t(n);
    *crc16 = emergency_message_crc16(&back);
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("frames", uint32_t(n)), log_kv_u32("crc16_was", was),
                         log_kv_u32("crc16", *crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_fm_refit", kv, std::size(kv));
    return true;
}

// With the default minimum this is 75 to 90 s from now. The random part keeps two stations calling
// at once from colliding on pass after pass.
uint64_t sos_next_due(event_loop *loop, uint64_t now) { return now + sos_repeat_min_ms() + draw(loop, k_jitter_ms); }

// The incident age of frame 0 from the time since the call began.
uint8_t sos_restamp_age(sos_beacon &b, uint64_t now) {
    // With the default step of 15 minutes the age is 0 below 15 minutes, 1 below an hour, 2 below
    // 6 hours and 3 from then on. A call that began 70 minutes ago gets 2. A clock that reads
    // earlier than the start counts as no time elapsed.
    const uint64_t elapsed = now > b.started_ms ? now - b.started_ms : 0;
    const uint64_t step = sos_age_step_ms();
    const uint8_t age = elapsed < step ? 0 : elapsed < 4 * step ? 1 : elapsed < 24 * step ? 2 : 3;
    // A frame 0 of another version has a layout this code does not rewrite, so it goes out
    // untouched and the age is only returned for the log.
    if (emergency_frame0_version(b.frames + 2) != 0) return age;
    emergency_alert a{};
    emergency_unpack_alert(b.frames + 2, &a);
    if (a.incident_age != age) {
        a.incident_age = age;
        emergency_pack_alert(&a, b.frames + 2);
    }
    return age;
}

// Reads the age without changing it, for the later passes of an FZevra burst, so that frame 0
// stays the same from the first pass of the burst to the last.
uint8_t frame_age(const sos_beacon &b) {
    emergency_alert a{};
    emergency_unpack_alert(b.frames + 2, &a);
    return a.incident_age;
}

// One pass of the call; 0 queued (pass_tx_seq set), -1 refused or no transmitter.
int sos_submit_pass(event_loop *loop, el_emergency *e, uint64_t at) {
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t) return -1;
    sos_beacon &b = e->beacon;
    // Arming has already refitted the frames if FZevra was on then; this covers a change of plan
    // since. The own incident must take the new CRC-16 too, or it would no longer describe the
    // call on the air.
    if (el_on_fzevra() && sos_fm_fit(b.frames, &b.count, b.seq, &b.crc16)) e->own.crc16 = b.crc16;
    const tx_single_block block{.lane = RX_LANE_EMERGENCY,
                                .priority = TX_PRIORITY_EMERGENCY,
                                .bytes = b.frames,
                                .byte_count = uint64_t(b.count) * EMERG_FRAME_BYTES};
    const tx_submit_request req{.kind = TX_SUBMIT_SINGLE,
                                .single = &block,
                                .at_ms = at,
                                .kind_tag = int32_t(1 + TX_KIND_EMERG_OWN)};
    if (transmitter_submit(t, &req) != 0) return -1;
    // The sequence number ties the later outcome to this pass: completion on FZevra, a refusal,
    // and the withdrawal when the call is stopped all look for it.
    b.pass_tx_seq = transmitter_last_submit_seq(t);
    return 0;
}

void sos_hold_note(event_loop *loop, sos_beacon &b, bool held, const char *where) {
    // The tick calls this every time, so the early return is what limits the log line, notice and
    // event to one per change. A change of cause while still held counts as a change: if the sound
    // device comes back while the inhibit is on, the operator gets the new reason. With both
    // causes present, the missing device is the one named.
    const bool no_audio = held && event_loop_audio_gone(loop);
    const bool inhibited = held && inhibit_on(loop);
    if (held == b.held && no_audio == b.hold_no_audio && inhibited == b.hold_inhibited) return;
    b.held = held;
    b.hold_no_audio = no_audio;
    b.hold_inhibited = inhibited;
    const char *why = !held ? "" : no_audio ? "no_audio" : "inhibit";
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_str("drill", emergency_call_kind_drill(b.call_kind)),
                         log_kv_str("where", where), log_kv_str("why", why)};
    log_write_kv(held ? LOG_WARN : LOG_INFO, LOG_CAT_PROTO_TX, held ? "sos_beacon_held" : "sos_beacon_hold_lifted", kv,
                 std::size(kv));
    // The operator must learn that the call is not going out, also from a client that connects
    // later (after a restart nobody may be watching when it is held): a blocking notice.
    char text[400];
    if (held)
        std::snprintf(text, sizeof text,
                      no_audio ? "%sYour distress call is held: the sound device is gone. It goes out as soon as the "
                                 "sound device is back; or stop the call."
                               : "%sYour distress call is held: transmitting is inhibited. Turn Transmit Inhibit off "
                                 "to send it; or stop the call.",
                      emergency_prefix(b.call_kind));
    event_loop_blocking(loop, held, k_held_code, held ? text : "the distress call is going out");
    struct hold {
        bool held, no_audio, inhibited;
        const char *why;
    } h{held, no_audio, inhibited, why};
    publish_beacon_event(
        loop, "beacon_held", b,
        [](json_builder *jb, const void *p) {
            const auto *x = static_cast<const hold *>(p);
            json_builder_add_bool(jb, "held", x->held);
            json_builder_add_string(jb, "why", x->why);
            json_builder_add_bool(jb, "no_audio", x->no_audio);
            json_builder_add_bool(jb, "inhibited", x->inhibited);
        },
        &h);
}

void log_repeat(const sos_beacon &b, uint8_t age) {
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_str("drill", emergency_call_kind_drill(b.call_kind)),
                         log_kv_u32("pass", b.passes), log_kv_u32("age", age), log_kv_u32("frames", b.count)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_beacon_repeat", kv, std::size(kv));
}

void log_repeat_failed(const sos_beacon &b) {
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_u32("pass", b.passes + 1)};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_beacon_repeat_failed", kv, std::size(kv));
}

// After a FZevra pass has gone: the gap to the next pass of the burst, or the pause after eight.
void fm_schedule(event_loop *loop, sos_beacon &b, uint64_t now, const char *where) {
    b.fm_pass_pending = false;
    // fm_pass is the number of passes already sent in this burst. After the third pass at time
    // 100000 with a draw of 2000, the next is due at 107000. After the eighth the count returns to
    // 0, the burst number goes up and a pause follows.
    if (b.fm_pass <= k_fm_passes - 1) {
        b.fm_next_ms = now + k_fm_gap_ms + draw(loop, k_fm_gap_jitter_ms);
    } else {
        if (b.fm_one_burst) {
            b.fm_active = false;
            return;
        }
        // fm_start_ms is the start of the call itself, so a call resumed after a restart that
        // began more than 20 minutes ago takes the long pause after its first burst.
        const bool long_pause = now > b.fm_start_ms && now - b.fm_start_ms >= k_fm_long_after_ms;
        b.fm_next_ms = now + (long_pause ? k_fm_long_pause_ms : k_fm_pause_ms) + draw(loop, k_fm_pause_jitter_ms);
        b.fm_pass = 0;
        b.fm_burst++;
    }
    const log_kv kv[] = {log_kv_u32("seq", b.seq),          log_kv_u32("burst", b.fm_burst),
                         log_kv_u32("pass", b.fm_pass),     log_kv_u64("in_ms", b.fm_next_ms - now),
                         log_kv_str("kind", b.fm_pass == 0 ? "pause" : "gap"), log_kv_str("where", where)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_fm_next", kv, std::size(kv));
}

// The station's own traffic gives way to a new real call: the transmitter is cut through its
// last ordinary request (pending emergency requests stay) and the exchange or outbox row ends.
void preempt_own_tx(event_loop *loop, uint64_t now) {
    transmitter *t = event_loop_get_transmitter(loop);
    sendq *sq = sendq_of_loop(loop);
    if (!t || !sq) return;
    // last becomes the highest request that may be cut. The loop lowers it below the earliest
    // pending emergency request, since an abort takes everything up to its number. With 10
    // completed, 15 submitted and an emergency request at 13, the cut goes through 12; with one at
    // 11 it falls to 10 and nothing is cut.
    uint64_t last = transmitter_last_submit_seq(t);
    const uint64_t done = transmitter_completed_seq(t);
    if (done >= last) return;
    uint64_t pending[32];
    const int n = transmitter_emergency_pending(t, pending, 32);
    for (int i = 0; i < n; i++)
        if (pending[i] >= 1 && pending[i] - 1 >= done && pending[i] - 1 < last) last = pending[i] - 1;
    if (done >= last) return;
    own_cancel_facts f{};
    // The outbox row and the exchange are looked up before the abort, while they still show what
    // was on the air.
    const int64_t target = own_cancel_gather(sq, 0, false, true, &f, nullptr, 0);
    const bool exchange = air_outstanding(loop)->active;
    transmitter_abort_through(t, last);
    const log_kv kv[] = {log_kv_u64("through_burst", last), log_kv_i64("tx_id", target > 0 ? target : 0),
                         log_kv_bool("exchange", exchange)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_preempted_for_emergency", kv, std::size(kv));
    bool routed = false;
    // An active exchange is ended through the MAC rules as a cancel event, so that its state is
    // wound up in the usual way. Only when there is no exchange, or the event was not routed, is
    // the outbox row cancelled directly and the MAC state set from the result.
    if (exchange) {
        mac_facts mf{};
        mf.event = MAC_EV_CANCEL;
        mf.cancel_emergency = 1;
        mac_input in{};
        in.time_ms = now;
        in.tx_id = target > 0 ? uint64_t(target) : 0;
        routed = sendq_route(loop, &mf, &in);
    }
    if (!routed && target > 0) {
        const uint32_t next = sendq_own_cancel_run(sq, target, false, true, now);
        relay_take_handback(sq);
        if (next != event_loop_mac_state(loop)) el_mac_state_set(loop, next, "CANCEL", "ABORT_TX");
    }
    if (target > 0) {
        char json[96];
        std::snprintf(json, sizeof json, "{\"type\":\"own_tx_aborted\",\"aborted_id\":%lld}", (long long)target);
        event_loop_publish(loop, "emergency", json);
    }
}

// Stored apart from the beacon record: stopping the call overwrites "emerg_beacon" but leaves this
// setting and e->own as they are, so the station still knows its last incident after the call has
// ended.
void save_last_incident(event_loop *loop, const own_incident &own) {
    if (!event_loop_get_station_manager(loop)) return;
    char json[96];
    std::snprintf(json, sizeof json, "{\"seq\":%u,\"crc16\":%u,\"call_kind\":\"%s\"}", unsigned(own.seq),
                  unsigned(own.crc16), emergency_call_kind_name(own.call_kind));
    station_manager_setting_set(event_loop_get_station_manager(loop), "emerg_last_incident", json);
}

void tell_armed(event_loop *loop, const sos_beacon &b) {
    char text[400];
    const char *head = b.resumed ? "Distress call back on the air after the restart" : "Distress call on the air";
    if (el_on_fzevra()) {
        std::snprintf(text, sizeof text,
                      "%s%s: one short signal, repeated every %u-%u seconds in bursts of %u with a pause between, "
                      "until you clear or stop it, or someone acknowledges.",
                      emergency_prefix(b.call_kind), head, 5u, 10u, k_fm_passes);
    } else {
        // The quoted range starts at the larger of 75 s and the pass's keying time plus the 15 s
        // pause. A pass that takes 70 s to send is announced as 85-100 s, a short one as 75-90 s.
        uint64_t low = 15000 + AIR_DISTRESS_FRAME_MS * b.count;
        if (low < 75000) low = 75000;
        std::snprintf(text, sizeof text,
                      "%s%s: repeating every %u-%u s until you clear or stop it, or someone acknowledges.",
                      emergency_prefix(b.call_kind), head, unsigned(low / 1000), unsigned((low + 15000) / 1000));
    }
    event_loop_notify(loop, b.call_kind == EMERG_KIND_DRILL ? 1 : 3, "sos_beacon_armed", text);
    publish_beacon_event(
        loop, "beacon_armed", b,
        [](json_builder *jb, const void *p) { json_builder_add_bool(jb, "resumed", *static_cast<const bool *>(p)); },
        &b.resumed);
}

void arm(event_loop *loop, el_emergency *e, sos_arm_request *req) {
    // The kind of call is read from the frames themselves, not from the request, and a start time
    // other than 0 marks a call resumed from an earlier run.
    gather_ctx ctx{loop, req, emergency_burst_call_kind(req->frames, req->count), req->started_ms != 0, 0};
    if (sos_point(SOS_PT_ARM_FRAMES, ctx, req->seq) == 1) return;

    // The frames as they came are what is saved; the FZevra plan airs a refit copy.
    const uint8_t saved_count = req->count;
    uint8_t saved[EMERG_BURST_BYTES];
    std::memcpy(saved, req->frames, size_t(saved_count) * EMERG_FRAME_BYTES);
    const uint16_t saved_crc = req->crc16;
    if (el_on_fzevra()) sos_fm_fit(req->frames, &req->count, req->seq, &req->crc16);

    // The old call must be stopped before the beacon is overwritten, because the stop uses the old
    // sequence number, pass and counters. It also overwrites the "emerg_beacon" setting, so the
    // new record may be saved only after it.
    if (sos_point(SOS_PT_ARM_SUPERSEDE, ctx, req->seq) == 3) sos_beacon_dearm(loop, SOS_STOP_SUPERSEDED, nullptr);
    const uint64_t now = platform_time_ms();
    if (sos_point(SOS_PT_ARM_CLEAR, ctx, req->seq) == 5) sos_clear_end_by_new_call(loop);

    const uint8_t kind = ctx.call_kind;
    e->own = own_incident{true, req->seq, req->crc16, kind};
    // A kind that is neither real nor drill is logged as an error but still armed. Only a drill is
    // spared the duties of a real call, so an unknown kind is handled as a real one.
    if (kind != EMERG_KIND_REAL && kind != EMERG_KIND_DRILL) {
        const log_kv kv[] = {log_kv_u32("seq", req->seq),          log_kv_u32("crc16", req->crc16),
                             log_kv_str("had", "unset"),            log_kv_str("heard", emergency_call_kind_name(kind)),
                             log_kv_str("where", "own_beacon_arm"), log_kv_str("via", "direct")};
        log_write_kv(LOG_ERROR, LOG_CAT_PROTO_TX, "emerg_call_kind_conflict", kv, std::size(kv));
    }
    sos_beacon &b = e->beacon;
    b.armed = true;
    air_distress_set_sos_armed(loop, true);
    b.call_kind = kind;
    // A real call tells the nets as a heard one does: a running roll call is abandoned.
    if (sos_point(SOS_PT_ARM_DUTIES, ctx, req->seq) == 7) net_on_distress(nets_of(loop), "own_distress");

    b.seq = req->seq;
    b.crc16 = req->crc16;
    b.count = req->count;
    std::memcpy(b.frames, req->frames, sizeof b.frames);
    b.passes = 0;
    b.last_tick_row = 0;
    b.deposit_done = false;
    b.started_ms = req->started_ms ? req->started_ms : now;
    b.resumed = req->started_ms != 0;
    // The result is kept because the deposit can fail here; the ticks try it again before each
    // later pass until it succeeds.
    b.deposit_done = emergency_sos_deposit_own(loop);
    sos_restamp_age(b, now);
    tune_run_on_emergency(calibration_of(loop), kind == EMERG_KIND_DRILL ? "drill_declared" : "declared");

    // Own traffic has to be cut before the first pass is submitted, or the distress call would
    // queue behind it.
    if (sos_point(SOS_PT_ARM_PREEMPT, ctx, req->seq) == 9) preempt_own_tx(loop, now);

    b.held = false;
    b.hold_no_audio = b.hold_inhibited = false;
    b.fm_active = true;
    b.fm_burst = 0;
    b.fm_pass = 0;
    b.fm_next_ms = now;
    b.fm_start_ms = b.started_ms;
    b.fm_gate = fm_gate_hold{};
    b.fm_pass_pending = false;
    b.pass_tx_seq = 0;

    // A held call counts as due now, so it goes out on the first tick after the hold lifts instead
    // of waiting a full repeat interval.
    if (sos_point(SOS_PT_ARM_FIRST_PASS, ctx, req->seq) == 11) {
        sos_hold_note(loop, b, true, "arm");
        b.next_due_ms = now;
    } else if (sos_submit_pass(loop, e, 0) != 0) {
        const log_kv kv[] = {log_kv_u32("seq", b.seq)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "sos_beacon_first_pass_failed", kv, std::size(kv));
        // After a failed first pass, HF waits for the next regular repeat. On FZevra fm_next_ms is
        // still the arming time, so the next tick tries again.
        if (!el_on_fzevra()) b.next_due_ms = sos_next_due(loop, now);
    } else {
        b.passes = 1;
        // The gap to the second pass is not set yet. fm_pass_pending leaves that to fm_schedule
        // once this pass has gone, so the gap is counted from the end of the pass.
        if (el_on_fzevra()) {
            b.fm_pass = 1;
            b.fm_pass_pending = true;
        } else {
            b.next_due_ms = sos_next_due(loop, now);
        }
    }
    b.busy_seen = false;
    // The record gets the frames and CRC-16 as they came, before any refit, so a call armed again
    // from it has its full text. started_ms goes with it so that the incident age continues rather
    // than starting over.
    emergency_beacon_record_save(event_loop_get_station_manager(loop), req->seq, saved_crc, saved,
                                 saved_count, kind, b.started_ms);
    save_last_incident(loop, e->own);
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_u32("crc16", b.crc16), log_kv_u32("frames", b.count),
                         log_kv_str("drill", emergency_call_kind_drill(kind)), log_kv_bool("resumed", b.resumed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_beacon_armed", kv, std::size(kv));
    publish_view(e);
    tell_armed(loop, b);
}

void tick_hf(event_loop *loop, el_emergency *e, uint64_t now) {
    sos_beacon &b = e->beacon;
    transmitter *t = event_loop_get_transmitter(loop);
    // Any pending transmission, the call's own pass included, stops the HF schedule here and is
    // only remembered. The first tick after it ends moves the next pass to at least 15 to 30 s
    // later, leaving room for others to answer. A pass that is due later than that anyway keeps
    // its time.
    if (t && transmitter_tx_pending(t)) {
        b.busy_seen = true;
        return;
    }
    if (b.busy_seen) {
        const uint64_t after = now + k_after_burst_ms + draw(loop, k_jitter_ms);
        if (b.next_due_ms < after) b.next_due_ms = after;
        b.busy_seen = false;
    }
    if (now < b.next_due_ms) return;
    // A distress burst heard now, often the acknowledgement of this very call sent right after the
    // last pass, is not keyed over, and the pass waits for its last frame to be in and decoded (at
    // most 3 s after the hold) rather than going out just before the call is acknowledged: the hold
    // runs from an earlier frame's decode and the last frame's decode may end after it. A distress
    // frame being decoded with no hold (the burst's earlier frames lost in noise) is waited for
    // too, at most 3 s.
    const bool held = air_emerg_rx_hold(loop, now);
    const bool decoding = event_loop_distress_inflight(loop);
    // rx_wait_told makes this one log line per wait and also marks that a distress burst was
    // noticed. Without that mark, an ordinary decode in flight does not delay the pass.
    if ((held || decoding) && !b.rx_wait_told) {
        const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_u64("late_ms", now - b.next_due_ms),
                             log_kv_str("why", held ? "hold" : "decode")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_beacon_waits_for_rx", kv, std::size(kv));
        b.rx_wait_told = true;
        b.rx_wait_decode_until_ms = now + k_rx_decode_wait_ms;
    }
    if (held) {
        // The deadline moves on with each tick of the hold, so the 3 s for decoding count from the
        // last tick that saw the hold, not from its beginning.
        b.rx_wait_decode_until_ms = now + k_rx_decode_wait_ms;
        return;
    }
    // A burst whose last frame never arrives would leave rx_burst_open set, so the deadline is
    // what finally lets the pass go.
    if (b.rx_wait_told && (event_loop_rx_inflight(loop) || decoding || b.rx_burst_open) &&
        now < b.rx_wait_decode_until_ms)
        return;
    b.rx_wait_told = false;
    b.rx_burst_open = false;
    if (!b.deposit_done) b.deposit_done = emergency_sos_deposit_own(loop);
    const uint8_t age = sos_restamp_age(b, now);
    // A failed pass is not counted, but the next one is still a full interval away; the HF side
    // does not retry on each tick.
    if (sos_submit_pass(loop, e, 0) != 0) {
        log_repeat_failed(b);
    } else {
        b.passes++;
        log_repeat(b, age);
    }
    b.next_due_ms = sos_next_due(loop, now);
}

void tick_fm(event_loop *loop, el_emergency *e, uint64_t now) {
    sos_beacon &b = e->beacon;
    transmitter *t = event_loop_get_transmitter(loop);
    // Starts the FZevra schedule afresh with a pass due at once. The pauses are still measured
    // from the start of the call, so an old call does not go back to the short ones.
    if (!b.fm_active) {
        b.fm_active = true;
        b.fm_burst = 0;
        b.fm_pass = 0;
        b.fm_next_ms = now;
        b.fm_gate = fm_gate_hold{};
        b.fm_start_ms = b.started_ms;
        b.fm_pass_pending = false;
    }
    // Normally the completion note has set the next pass by now. This handles the case where the
    // transmitter has gone idle and the pass is still marked as pending; without it the burst
    // would stop here.
    if (b.fm_pass_pending) {
        if (t && transmitter_tx_pending(t)) return;
        fm_schedule(loop, b, now, "tick");
        if (!b.fm_active) return;
    }
    if (b.fm_next_ms > now + k_fm_lead_ms) return;
    // A pass due within the 200 ms lead is submitted with its exact start time; one that is due or
    // late gets 0, which sets no time. With now at 50000, a pass due at 50150 is given 50150 and
    // one due at 49900 is given 0.
    const uint64_t at = b.fm_next_ms > now ? b.fm_next_ms : 0;
    if (!b.deposit_done) b.deposit_done = emergency_sos_deposit_own(loop);
    // A later pass of a burst waits for the channel to go quiet and reads the age as it stands;
    // the first re-stamps it.
    if (b.fm_pass > 0 && emerg_fm_emerg_gate_hold(loop, &b.fm_gate, now, "repeat")) return;
    const uint8_t age = b.fm_pass == 0 ? sos_restamp_age(b, now) : frame_age(b);
    if (sos_submit_pass(loop, e, at) != 0) {
        log_repeat_failed(b);
        // fm_next_ms is not moved and the pass not counted, so the same pass is tried again on the
        // next tick.
        return;
    }
    // The pass is counted when it is queued, not when it has been sent. emerg_sos_own_refused
    // therefore has to take these counts back if the transmitter refuses it.
    b.fm_pass_pending = true;
    b.fm_pass++;
    b.passes++;
    log_repeat(b, age);
}

}  // namespace

// The result runs from 0 to n inclusive, so a jitter constant is itself a possible draw.
uint32_t sos_draw(event_loop *loop, uint32_t n) {
    return air_draw_next(loop) % (n + 1);
}

// Works out the silence between the end of one HF pass and the start of the next. With a repeat
// minimum of 75000 and a pass of 30000 ms, the gap is 45000 to 60000 ms. A pass of 70000 ms would
// leave only 5000, so the pause after a burst takes over and gives 15000 to 30000 ms. Either
// output pointer may be null.
void sos_repeat_gap_ms(uint32_t frames, uint64_t repeat_min_ms, uint32_t *lo_ms, uint32_t *hi_ms) {
    const uint64_t pass_ms = uint64_t(frames) * AIR_DISTRESS_FRAME_MS;
    // Next due: the repeat drawn from the pass's keying, raised to the pause drawn after its end.
    const uint64_t from_start = std::max(repeat_min_ms, pass_ms + k_after_burst_ms);
    const uint64_t lo = from_start - pass_ms;
    if (lo_ms) *lo_ms = uint32_t(lo);
    if (hi_ms) *hi_ms = uint32_t(lo + k_jitter_ms);
}

void sos_beacon_note_heard_frame(event_loop *loop, uint8_t seq, uint8_t index, uint8_t count) {
    el_emergency *e = emergency_of(loop);
    if (!e || index >= count) return;
    sos_beacon &b = e->beacon;
    // Follows whether a heard burst still has frames to come, which tick_hf uses to wait for the
    // last one. In a burst of three, frames 0 and 1 open it and frame 2 closes it, but only if its
    // sequence matches the last one noted. An index outside the count is ignored.
    if (index + 1 < count) {
        b.rx_burst_open = true;
        b.rx_burst_seq = seq;
    } else if (b.rx_burst_seq == seq) {
        b.rx_burst_open = false;
    }
}

uint64_t sos_repeat_min_ms() {
    // The environment is read once, on the first call; a later change of the variable has no
    // effect on the running process.
    static const uint64_t v = env_ms("ZEVRA_SOS_REPEAT_MIN_MS", 75000);
    return v;
}

uint64_t sos_age_step_ms() {
    static const uint64_t v = env_ms("ZEVRA_SOS_AGE_STEP_MS", 900000);
    return v;
}

// Only posts a request to the event loop, so 0 means queued, not armed: the table may still refuse
// it in arm. The frames are copied and the caller keeps its buffer. The sequence is cut to 7 bits,
// so 0x85 becomes 5.
int sos_beacon_arm(event_loop *loop, uint8_t seq, uint16_t crc16, const uint8_t *frames, int count,
                   uint64_t started_ms) {
    if (!loop || !frames || count < 1 || count > 15) return -1;
    auto *req = static_cast<sos_arm_request *>(std::calloc(1, sizeof(sos_arm_request)));
    if (!req) return -1;
    req->seq = seq & 0x7f;
    req->crc16 = crc16;
    req->count = uint8_t(count);
    std::memcpy(req->frames, frames, size_t(count) * EMERG_FRAME_BYTES);
    req->started_ms = started_ms;
    const loop_message m{LOOP_MSG_EMERGENCY_ARM, req, sizeof *req, platform_time_ms()};
    // A message that was not accepted has no handler to free its payload, so the request is freed
    // here. Once posted, handle_emergency_arm frees it.
    if (event_loop_post(loop, &m) != 0) {
        std::free(req);
        return -1;
    }
    return 0;
}

int sos_beacon_cancel(event_loop *loop) {
    if (!loop) return -1;
    // This message has no payload; the stop reason travels in the size field, which the handler
    // reads as msg->arg.
    const loop_message m{LOOP_MSG_EMERGENCY_DEARM, nullptr, SOS_STOP_CANCELED, platform_time_ms()};
    return event_loop_post(loop, &m);
}

void handle_emergency_arm(event_loop *loop, loop_message *msg, void *) {
    auto *req = static_cast<sos_arm_request *>(msg->payload);
    // The handler takes the request over, and clearing the pointer keeps it from being freed a
    // second time with the message. arm copies what it keeps, so the request can be freed as soon
    // as it returns.
    msg->payload = nullptr;
    el_emergency *e = state_of(loop);
    if (e && req && msg->arg >= sizeof *req) arm(loop, e, req);
    std::free(req);
}

void handle_emergency_dearm(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    el_emergency *e = state_of(loop);
    if (!e) return;
    // A value that does not fit a byte becomes 0xff instead of being cut, since a cut value could
    // turn into a valid reason. It is logged as "unknown".
    const uint8_t reason = msg->arg <= 0xff ? uint8_t(msg->arg) : 0xff;
    gather_ctx ctx{loop, nullptr, e->beacon.call_kind, false, reason};
    if (sos_point(SOS_PT_DEARM_REQUEST, ctx, e->beacon.seq) == 16) {
        const log_kv kv[] = {log_kv_str("reason", reason_name(reason))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_beacon_dearm_noop", kv, std::size(kv));
        return;
    }
    sos_beacon_dearm(loop, reason, nullptr);
}

void sos_beacon_dearm(event_loop *loop, uint8_t reason, const char *text) {
    el_emergency *e = state_of(loop);
    if (!e) return;
    sos_beacon &b = e->beacon;
    gather_ctx ctx{loop, nullptr, b.call_kind, false, reason};
    sos_facts f;
    sos_facts_init(&f, SOS_PT_DEARM);
    sos_fact_set(&f, SOS_F_ARMED, b.armed);
    const uint8_t row = sos_point(SOS_PT_DEARM, ctx, b.seq, &f);
    if (row == 18) return;
    b.armed = false;
    air_distress_set_sos_armed(loop, false);
    // The blocking notice is taken down here because b.held is cleared directly and sos_hold_note
    // no longer runs once the beacon is disarmed. Without this the operator would keep seeing a
    // held call that no longer exists.
    if (b.held) event_loop_blocking(loop, false, k_held_code, "the distress call was stopped");
    b.held = false;
    // A pass still queued is withdrawn so that it does not go out after the stop. Clearing
    // pass_tx_seq also makes a late refusal of that pass count for nothing.
    if (b.pass_tx_seq && event_loop_get_transmitter(loop))
        transmitter_withdraw(event_loop_get_transmitter(loop), b.pass_tx_seq);
    b.pass_tx_seq = 0;
    b.fm_active = false;
    b.fm_gate = fm_gate_hold{};
    publish_view(e);
    if (event_loop_get_station_manager(loop))
        station_manager_setting_set(event_loop_get_station_manager(loop), "emerg_beacon", "");
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_u32("crc16", b.crc16), log_kv_u32("passes", b.passes),
                         log_kv_str("drill", emergency_call_kind_drill(b.call_kind)),
                         log_kv_str("reason", reason_name(reason))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_beacon_dearmed", kv, std::size(kv));
    // Row 19 stops the call without an operator notice, though the log line and the event still go
    // out. Row 20 is announced at level 3 and the other rows at level 1. A text from the caller
    // replaces the standard reason.
    if (row != 19) {
        const char *why = text ? text : (row == 20 || row == 21) ? "someone acknowledged it" : "you stopped it";
        char msg[400];
        std::snprintf(msg, sizeof msg, "%sDistress call stopped: %s. It went out %u time%s.",
                      emergency_prefix(b.call_kind), why, b.passes, b.passes == 1 ? "" : "s");
        event_loop_notify(loop, row == 20 ? 3 : 1, "sos_beacon_dearmed", msg);
    }
    const char *name = reason_name(reason);
    publish_beacon_event(
        loop, "beacon_dearmed", b,
        [](json_builder *jb, const void *p) { json_builder_add_string(jb, "reason", static_cast<const char *>(p)); },
        name);
}

void sos_beacon_tick(event_loop *loop, uint64_t now) {
    el_emergency *e = state_of(loop);
    if (!e) return;
    // The all clear has its own schedule and must run even when no distress call is armed, so it
    // comes before the early return.
    sos_clear_tick(loop, now);
    sos_beacon &b = e->beacon;
    gather_ctx ctx{loop, nullptr, b.call_kind, false, 0};
    sos_facts f;
    sos_facts_init(&f, SOS_PT_TICK);
    const uint8_t row = sos_point(SOS_PT_TICK, ctx, b.seq, &f, false);
    if (row == 13) {
        b.last_tick_row = 0;
        return;
    }
    // The tick walks the table each time but logs a decision only when the row differs from the
    // last one. The reset to 0 when nothing is armed makes the next call log its first row again.
    if (row != b.last_tick_row) {
        log_decision(row, SOS_PT_TICK, b.seq, f);
        b.last_tick_row = row;
    }
    sos_hold_note(loop, b, row == 14, "tick");
    // During a hold neither schedule runs and the due times stay as they are, so an overdue pass
    // goes out soon after the hold lifts.
    if (row != 14) {
        if (el_on_fzevra())
            tick_fm(loop, e, now);
        else
            tick_hf(loop, e, now);
    }
    publish_view(e);
}

void sos_beacon_note_tx_complete(event_loop *loop, uint64_t now) {
    sos_clear_note_tx_complete(loop, now);
    el_emergency *e = state_of(loop);
    if (!e || !e->beacon.armed) return;
    sos_beacon &b = e->beacon;
    if (el_on_fzevra()) {
        transmitter *t = event_loop_get_transmitter(loop);
        // When the finished transmission was the call's own pass, the gap starts now, at its end.
        // After any other transmission, a next pass due within 5 s is moved to 5 s from now and
        // the place in the burst is kept.
        if (b.fm_pass_pending && t && b.pass_tx_seq && transmitter_completed_seq(t) >= b.pass_tx_seq)
            fm_schedule(loop, b, now, "unkey");
        else if (!b.fm_pass_pending && b.fm_next_ms < now + k_fm_gap_ms)
            b.fm_next_ms = now + k_fm_gap_ms;
        return;
    }
    const uint64_t after = now + k_after_burst_ms + draw(loop, k_jitter_ms);
    if (b.next_due_ms < after) b.next_due_ms = after;
    // The push after a burst has just been made here. Leaving busy_seen set would make the next
    // tick draw again and perhaps move the pass further.
    b.busy_seen = false;
}

bool emerg_sos_own_refused(event_loop *loop, uint64_t tx_seq, uint64_t retry_ms) {
    el_emergency *e = state_of(loop);
    if (!e || tx_seq == 0) return false;
    // The own all clear's passes come first; the acknowledgements and the relays are kept too.
    if (sos_clear_refused(loop, tx_seq, retry_ms) || emerg_ack_refused(loop, tx_seq) ||
        emerg_relay_refused(loop, tx_seq, platform_time_ms()))
        return true;
    sos_beacon &b = e->beacon;
    // Only the latest pass of an armed call can be taken back. pass_tx_seq is then cleared, so a
    // second report for the same number cannot lower the counts twice.
    if (tx_seq != b.pass_tx_seq || !b.armed) return false;
    b.pass_tx_seq = 0;
    if (b.passes > 0) b.passes--;
    if (!el_on_fzevra()) {
        b.next_due_ms = retry_ms;
        b.busy_seen = false;
    } else {
        if (b.fm_pass_pending) {
            if (b.fm_pass > 0) b.fm_pass--;
        } else if (b.fm_pass > 0) {
            b.fm_pass--;
        } else if (b.fm_one_burst && !b.fm_active) {
            b.fm_active = true;
        } else if (b.fm_burst > 0) {
            b.fm_burst--;
            b.fm_pass = k_fm_passes - 1;
        }
        b.fm_pass_pending = false;
        b.fm_next_ms = retry_ms;
    }
    const log_kv kv[] = {log_kv_u32("seq", b.seq), log_kv_str("what", "alert"), log_kv_u32("passes", b.passes)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "sos_pass_refused_kept", kv, std::size(kv));
    return true;
}

void sos_beacon_restore_last_own_incident(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t call_kind) {
    el_emergency *e = state_of(loop);
    // Restores only the identity of the last incident and arms nothing. A kind other than real or
    // drill is ignored, and the own incident stays as it was.
    if (!e || (call_kind != EMERG_KIND_REAL && call_kind != EMERG_KIND_DRILL)) return;
    e->own = own_incident{true, uint8_t(seq & 0x7f), crc16, call_kind};
}

bool sos_beacon_real_armed(event_loop *loop) {
    const el_emergency *e = state_of(loop);
    // Any kind that is not a drill counts as real here, including one that could not be
    // recognised, in line with how arm treats it.
    return e && e->beacon.armed && e->beacon.call_kind != EMERG_KIND_DRILL;
}

bool sos_beacon_is_armed(event_loop *loop) {
    const el_emergency *e = state_of(loop);
    return e && e->beacon.armed;
}

sos_beacon_view sos_beacon_view_of(event_loop *loop) {
    el_emergency *e = state_of(loop);
    if (!e) return sos_beacon_view{};
    // The copy is made under the lock, so the fields returned belong to the same moment. They can
    // be older than the beacon by up to one tick.
    std::lock_guard<std::mutex> hold(e->beacon_view_mu);
    return e->beacon_view;
}

bool emergency_beacon_record_save(station_manager *sm, uint8_t seq, uint16_t crc16, const uint8_t *frames, int count,
                                  uint8_t call_kind, uint64_t started_ms) {
    if (!sm || !frames || count < 1 || count > 15) return false;
    char hex[EMERG_BURST_BYTES * 2 + 1];
    // Each byte becomes two lower-case hex digits, so 0x0a is written as "0a". The terminating
    // zero of each step is overwritten by the next byte, and the last one ends the string.
    for (int i = 0; i < count * EMERG_FRAME_BYTES; i++) std::snprintf(hex + 2 * i, 3, "%02x", frames[i]);
    char json[512];
    std::snprintf(json, sizeof json,
                  "{\"seq\":%u,\"crc16\":%u,\"frame_count\":%d,\"call_kind\":\"%s\",\"started_ms\":%llu,\"frames\":\"%s\"}",
                  unsigned(seq), unsigned(crc16), count, emergency_call_kind_name(call_kind),
                  (unsigned long long)started_ms, hex);
    return station_manager_setting_set(sm, "emerg_beacon", json);
}
