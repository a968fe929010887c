/*
 * Decides what happens to a message whose direct send ended without delivery: a relay is asked for
 * on the air, the row waits for a later hearing, or it ends as failed. The outcome paths first ask
 * ask_send_kind what the send was, reading the engine's search and volunteer records, so those
 * must still be intact. A relay search starts with relay_request_emit, then relay_orig_arm, then
 * the flags the caller adds, in that order because arming clears the record. It ends in
 * do_relay_defer, do_relay_giveup or a reseek, which settle the outbox row before clearing the
 * search.
 */
#include "daemon/relay/relay_ask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/shortburst_plan.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/mac_word.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/outstanding.h"
#include "common/payloads/payload_mail.h"
#include "daemon/air/tx_kind.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/air/send_submit.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/nets.h"

namespace {

constexpr const char *k_listen_only_reason =
    "the relay policy is listen only: change it in Settings > Radio > Relay policy";
// Counts bytes, not characters, and excludes the three dots added after a cut, so a snippet is at
// most 27 bytes long.
constexpr size_t k_snippet_max = 24;
constexpr size_t k_snippet_blank_from = 12;  // a cut blank lies within bytes 13..24


void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

// Whole seconds, the unit of last_heard and of the unreached notes. The now arguments passed
// around here are milliseconds, so the two must not be mixed.
int64_t now_wall_s() { return platform_wall_ms() / 1000; }

uint64_t lifetime_of(event_loop *loop) { return message_lifetime_deferred_ms(loop, 0); }

// The place is our own carrying send of that mark (transfer begun).
bool is_carry_send(const relay_volunteer &v, uint32_t mark) {
    // A zero mark is ruled out explicitly: a send without a mark would otherwise match a carry
    // whose transfer_mark is still zero.
    return v.active && v.transfer && mark != 0 && v.transfer_mark == mark;
}

// Closes our carry as failed. The carry itself is not on the air yet here: the place is cleared.
void carry_close_failed(event_loop *loop) {
    relay_engine *eng = relay_engine_of(loop);
    // Does nothing when the place is not active, so callers need not test for that first.
    if (eng && eng->volunteer.active) relay_volunteer_clear(eng, "carry_failed");
}

// The rekey memo's deadline, status and heard flag for that row (emptied), else a fresh lifetime.
void memo_or_fresh(relay_engine *eng, event_loop *loop, uint32_t tx_id, uint64_t now, uint64_t *deadline,
                   int32_t *status, bool *heard) {
    // Reading the memo uses it up, so call this once per outcome: a second call for the same row
    // would get a new full lifetime and lose the old status. A tx_id of 0 does not match, even
    // against a memo holding 0. The engine must not be null; the callers check it.
    relay_rekey_memo &m = eng->rekey;
    if (m.set && tx_id && m.tx_id == tx_id) {
        *deadline = m.deadline;
        *status = m.status;
        *heard = m.heard;
        // Emptied only after the three values are copied out, as m refers to the engine's own
        // memo.
        m = relay_rekey_memo{};
        return;
    }
    *deadline = now + lifetime_of(loop);
    *status = 0;
    *heard = false;
}

}  // namespace

// Puts the message of the current search back among the rows seeking a relay, then drops the
// search. The engine must exist, since it is not tested here, and the search must still hold the
// message's fields.
void relay_handoff_failed_reseek(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    relay_search &s = eng->search;
    station_manager *sm = event_loop_get_station_manager(loop);
    // A deadline already set is carried over, so repeated failed hand-offs do not prolong the
    // message's life. Zero means none was set, and a full lifetime from now is used.
    const uint64_t deadline = s.deadline ? s.deadline : now + lifetime_of(loop);
    if (sm)
        station_manager_relay_pending_seek_ex(sm, s.crc16, s.dest, s.tx_id, int64_t(deadline), s.status, s.heard,
                                              s.body_len, s.body_fp, false);
    relay_row_state(loop, s.tx_id, OUTBOX_DEFERRED, "relay hand-off failed; asking again after a growing wait",
                    "deferred");
    // Comes last because s refers to the engine's record, and the calls above still read the
    // tx_id, checksum and body fields from it.
    relay_search_clear(loop, eng);
}

const char *relay_send_kind_name(int32_t kind) {
    switch (kind) {
    case RELAY_SEND_FETCH: return "fetch";
    // Both held kinds give the same word, so a log line alone does not tell a held row from held
    // mail.
    case RELAY_SEND_HELD_ROW:
    case RELAY_SEND_HELD_MAIL: return "held";
    case RELAY_SEND_HANDOFF: return "handoff";
    case RELAY_SEND_CARRY: return "carry";
    case RELAY_SEND_OWN: return "own";
    default: return "none";
    }
}

// The order of the tests is the precedence. A carry with the fetch flag is a fetch before anything
// else, while a plain carry is reported only if the send is neither held nor a hand-off. What
// matches nothing is an own message if it has a tx_id, else none. The answer depends on live
// engine state, so take it before clearing the search or the volunteer place.
int32_t ask_send_kind(event_loop *loop, const relay_ask_input *in) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !in) return RELAY_SEND_NONE;
    const relay_volunteer &v = eng->volunteer;
    const bool carry = is_carry_send(v, in->send_mark);
    if (carry && v.fetch) return RELAY_SEND_FETCH;
    if (in->tx_id && mail_held_own_row_held(loop, in->tx_id)) return RELAY_SEND_HELD_ROW;
    if (mail_held_corr_is_ours(in->corr_id)) return RELAY_SEND_HELD_MAIL;
    const relay_search &s = eng->search;
    // The tx_id must be nonzero as well as equal: a search started by the operator has tx_id 0 and
    // must not claim other sends that have no row.
    if (s.active && s.handoff_in_flight && in->tx_id && s.tx_id == in->tx_id) return RELAY_SEND_HANDOFF;
    if (carry) return RELAY_SEND_CARRY;
    return in->tx_id ? RELAY_SEND_OWN : RELAY_SEND_NONE;
}

void relay_row_state(event_loop *loop, uint32_t tx_id, int32_t state, const char *note, const char *status) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // Sends without an outbox row carry tx_id 0 and end here quietly, which lets callers report an
    // outcome without checking for a row.
    if (tx_id == 0 || !sm) return;
    station_manager_outbox_set_state(sm, tx_id, state, note);
    // A null status changes the stored row without publishing anything.
    if (status) event_loop_publish_tx_status(loop, tx_id, status, note);
}

// Returns the reason as a short word for the log, or null when sending is possible. The relay
// policy is left out on purpose of this test, because do_relay_escalate fails a message under
// listen only but merely parks it for the reasons given here.
const char *relay_may_not_transmit(event_loop *loop) {
    if (!loop) return "no_audio";
    if (event_loop_audio_gone(loop)) return "no_audio";
    if (event_loop_tx_inhibited(loop)) return "inhibit";
    return nullptr;
}

const char *relay_cannot_air(event_loop *loop) {
    // The policy is tested first, so listen_only is the reported reason even if audio is missing
    // too.
    if (loop && event_loop_relay_policy(loop) == RELAY_POLICY_LISTEN_ONLY) return "listen_only";
    return relay_may_not_transmit(loop);
}

// ---- Requests ---------------------------------------------------------------------------------

bool relay_request_emit(event_loop *loop, const uint8_t *dest_packed, uint16_t crc16, bool want_fwd, bool mail_ok,
                        bool clear_mail, uint64_t now, int32_t *lane, uint64_t *seq) {
    // True means the request frame was accepted for sending, and lane and seq then identify it for
    // relay_orig_arm. A checksum of 0 is refused, so such a message takes the caller's failure
    // path instead of a search.
    if (!loop || !dest_packed || crc16 == 0) return false;
    relay_request r{};
    r.type = RELAY_TYPE_REQUEST;
    std::memcpy(r.dest, dest_packed, 6);
    r.msg_crc = crc16;
    r.want_fwd = want_fwd;
    r.mail_ok = mail_ok;
    r.clear_mail = clear_mail;
    // Neither the packing call nor the emit call is given a length, so this size has to agree with
    // the request frame they work on.
    uint8_t frame[11];
    if (pack_relay_request(&r, frame) != 0) return false;
    return air_emit_control_announce(loop, frame, TX_KIND_RELAY_SEARCH, 0, now, now, lane, seq) == 0;
}

// Makes the given message the one current search. Call it after the request was emitted, so that a
// failed emit leaves the running search alone. A running search that already chose a relay is
// settled first; one with no relay chosen is just cleared. Flags such as want_fwd and nested_hop
// must be set after this call.
void relay_orig_arm(event_loop *loop, const relay_ask_input *origin, int32_t lane, uint64_t seq, uint64_t now,
                    uint64_t deadline, int32_t status) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !origin) return;
    relay_search &s = eng->search;
    if (s.active && s.chosen) {
        const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16)};
        // With a relay chosen, the old message is parked if it is held, is being handed off, or
        // has no hand-off due. What remains is a hand-off that was due but not begun: the relay
        // does not have the body, so the message must seek again.
        if (s.held || s.handoff_in_flight || !s.handoff_due) {
            mac_log(LOG_WARN, "relay_orig_preempted_parked", kv, std::size(kv));
            do_relay_defer(loop, now);
        } else {
            mac_log(LOG_WARN, "relay_handoff_preempted", kv, std::size(kv));
            station_manager *sm = event_loop_get_station_manager(loop);
            const uint64_t dl = s.deadline ? s.deadline : now + lifetime_of(loop);
            if (sm)
                station_manager_relay_pending_seek_ex(sm, s.crc16, s.dest, s.tx_id, int64_t(dl), s.status, s.heard,
                                                      s.body_len, s.body_fp, false);
            relay_row_state(loop, s.tx_id, OUTBOX_DEFERRED,
                            "relay hand-off preempted; asking again after a growing wait", "deferred");
        }
    }
    // Also runs after do_relay_defer, which has already cleared the record, so the new search
    // starts from a cleared record on every path.
    relay_search_clear(loop, eng);
    s.active = true;
    s.crc16 = origin->crc16;
    text_copy(s.dest, sizeof s.dest, origin->dest);
    // A name the callsign packing rejects is packed as a token instead, so dest_packed is still
    // filled for such names.
    if (!callsign_compress(s.dest, s.dest_packed)) callsign_compress_token(s.dest, s.dest_packed);
    s.tx_id = origin->tx_id;
    s.corr_id = origin->corr_id;
    s.body_len = origin->body_len;
    s.body_fp = origin->body_fp;
    s.request_lane = lane;
    // Only the low 32 bits are kept, for instance 0x100000005 becomes 5, so a later comparison has
    // to use the same width.
    s.request_seq = uint32_t(seq);
    s.window_end = now + RELAY_OFFER_WINDOW_MS;
    // Zero is allowed and means not set: the closing paths then count a full lifetime from the
    // moment of closing.
    s.deadline = deadline;
    s.status = status;
}

// ---- Escalation -------------------------------------------------------------------------------

void relay_refuse_weak_link(event_loop *loop, uint32_t tx_id, const char *dest, uint32_t frames,
                            const char *tail) {
    // Builds one reason and uses it twice: after "refused:" in the row's note, and inside the
    // longer notice. The tail must therefore read as the end of a sentence, without a full stop.
    // The row ends as failed here and no seeking row is written.
    char why[240], note[320];
    sendq_link_refusal_text(loop, dest, frames, why, sizeof why);
    std::snprintf(note, sizeof note, "refused: %s, %s", why, tail);
    const log_kv kv[] = {log_kv_str("to", dest), log_kv_u32("tx_id", tx_id), log_kv_u32("frames", frames),
                         log_kv_str("why", note)};
    mac_log(LOG_INFO, "tx_link_refused_after_repairs", kv, std::size(kv));
    relay_row_state(loop, tx_id, OUTBOX_FAILED, note, "failed");
    char text[480];
    std::snprintf(
        text, sizeof text,
        "The message to %s was not delivered: its repairs did not get through, since %s, %s. It goes if "
        "you shorten it to about 600 bytes, send it again when the link is better, or ask for a relay "
        "with request_relay.",
        dest, why, tail);
    event_loop_notify(loop, 1, "tx_link_too_weak", text);
}

// Handles a send that got no delivery, choosing the first outcome that applies. The returned state
// is MAC_STATE_RELAY only when a request went out and the search is armed; otherwise it is idle.
// keep_exchange is true only when the station cannot transmit at the moment, and in that case
// neither the row nor the rekey memo is touched, so a later call can still use them.
relay_escalation do_relay_escalate(event_loop *loop, const relay_ask_input *in, uint64_t now) {
    relay_escalation out{MAC_STATE_IDLE, false};
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !in) return out;
    // A dnak is an answer from the addressee, so only a send without one counts as not having
    // reached it.
    if (!in->dnak_heard) relay_unreached_mark(loop, in->dest);
    // Fixed here once, because the branches below clear the volunteer place or the search that
    // this answer is derived from.
    const int32_t kind = ask_send_kind(loop, in);
    const relay_volunteer &v = eng->volunteer;
    if (kind == RELAY_SEND_FETCH) {
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "fetch carry not answered", "failed");
        carry_close_failed(loop);
        return out;
    }
    // Net control keeps these mails for its members: no relay is asked for them.
    if (kind == RELAY_SEND_HELD_ROW) {
        const log_kv kv[] = {log_kv_u32("tx_id", in->tx_id), log_kv_hex("crc16", in->crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_search_skipped_held", kv, std::size(kv));
        // The outbox row keeps its state: unlike the next branch, nothing is marked failed here.
        return out;
    }
    if (kind == RELAY_SEND_HELD_MAIL) {
        mail_held_send_failed(nets_of(loop), in->corr_id);
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "not answered; net control keeps the mail", "failed");
        return out;
    }
    if (kind == RELAY_SEND_HANDOFF) {
        const log_kv kv[] = {log_kv_str("relay", eng->search.best), log_kv_str("dest", eng->search.dest),
                             log_kv_hex("crc16", eng->search.crc16)};
        mac_log(LOG_WARN, "relay_handoff_failed", kv, std::size(kv));
        eng->search.handoff_in_flight = false;
        relay_handoff_failed_reseek(loop, now);
        return out;
    }
    // Listen only is a setting that waiting does not change, so the message fails at once with the
    // way to change it in the note. Missing audio or an inhibit can pass, so the test after this
    // one keeps the exchange instead.
    if (event_loop_relay_policy(loop) == RELAY_POLICY_LISTEN_ONLY) {
        const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_hex("crc16", in->crc16), log_kv_str("origin", "no_reply"),
                             log_kv_str("why", "listen_only")};
        mac_log(LOG_INFO, "mac_listen_only_suppress_relay_request", kv, std::size(kv));
        const std::string note = std::string("no reply, and no relay asked for: ") + k_listen_only_reason;
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, note.c_str(), "failed");
        if (kind == RELAY_SEND_CARRY) carry_close_failed(loop);
        return out;
    }
    if (const char *why = relay_may_not_transmit(loop)) {
        const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_hex("crc16", in->crc16), log_kv_str("why", why)};
        mac_log(LOG_INFO, "relay_escalate_parked", kv, std::size(kv));
        // Tells the caller not to drop the exchange, even though the returned state is idle.
        out.keep_exchange = true;
        return out;
    }
    // A carry with no backhaul member named goes straight to its addressee. Asking for a relay
    // then makes a nested hop, whose failure must end our carry and not an own message.
    const bool direct_carry = kind == RELAY_SEND_CARRY && !v.backhaul_member[0];
    station_manager *sm = event_loop_get_station_manager(loop);
    // The failed floor counts only for own messages; in the other kinds it must not lead to a
    // refusal of the row.
    const bool floor_failed = in->floor_failed && kind == RELAY_SEND_OWN;
    // Must come before the general alone case below, which would keep the same message and wait
    // for a hearing.
    if (floor_failed && in->tx_id && relay_alone(loop, in->dest, now)) {
        // No other station to carry it, and the direct link cannot: it ends refused now.
        relay_refuse_weak_link(loop, in->tx_id, in->dest, in->frames,
                               "and no other station is heard to pass it on");
        return out;
    }
    // Nobody is there to answer a request, so none is sent and the message becomes a seeking row.
    // A direct carry is left out and goes on to the request even when no other station is heard.
    if (in->tx_id && !direct_carry && relay_alone(loop, in->dest, now)) {
        uint64_t deadline;
        int32_t status;
        bool heard;
        memo_or_fresh(eng, loop, in->tx_id, now, &deadline, &status, &heard);
        // Serves the log line only. The value -1 says that no other station was found, as opposed
        // to one heard a long time ago.
        int64_t other_age_s = -1;
        if (sm) {
            heard_filter f{};
            f.exclude_cs = in->dest;
            f.order = 1;
            station_record r{};
            if (station_manager_heard_here_list(sm, 0, &f, &r, 1) == 1) other_age_s = now_wall_s() - r.last_heard;
        }
        bool dest_heard = false;
        const std::string note = relay_alone_note(loop, in->dest, in->dnak_heard, &dest_heard);
        const log_kv kv[] = {log_kv_str("dest", in->dest),        log_kv_hex("crc16", in->crc16),
                             log_kv_u32("tx_id", in->tx_id),      log_kv_u32("window_s", RELAY_COUNT_WINDOW_S),
                             log_kv_i64("other_age_s", other_age_s), log_kv_bool("dest_heard", dest_heard),
                             log_kv_bool("dnak_heard", in->dnak_heard), log_kv_i32("status", status)};
        mac_log(LOG_INFO, "relay_search_skipped_alone", kv, std::size(kv));
        if (sm)
            station_manager_relay_pending_seek_ex(sm, in->crc16, in->dest, in->tx_id, int64_t(deadline), status, heard,
                                                  in->body_len, in->body_fp, false);
        relay_row_state(loop, in->tx_id, OUTBOX_DEFERRED, note.c_str(), "deferred");
        event_loop_notify(loop, 0, "tx_deferred_alone", note.c_str());
        return out;
    }
    const bool nested = direct_carry;
    // Set only if part of this message was already on the air, and not for a nested hop.
    // relay_reask_row, in contrast, sets it each time.
    const bool want_fwd = in->part_aired && !nested;
    const bool clear_mail = in->outbox_kind == OUTBOX_KIND_MAIL;
    uint8_t dest_packed[6];
    int32_t lane = 0;
    uint64_t seq = 0;
    const bool packed = callsign_compress(in->dest, dest_packed);
    // The emit comes before the arming: if it fails, a search that is already running stays as it
    // was.
    if (packed && relay_request_emit(loop, dest_packed, in->crc16, want_fwd, false, clear_mail, now, &lane, &seq)) {
        // The two zeros are placeholders for deadline and status, filled from the memo a few lines
        // below. The flags follow for the same reason: set earlier, they would be lost when the
        // record is cleared.
        relay_orig_arm(loop, in, lane, seq, now, 0, 0);
        relay_search &s = eng->search;
        s.want_fwd = want_fwd;
        s.nested_hop = nested;
        s.floor_failed = floor_failed;
        s.frames = in->frames;
        if (nested) {
            const log_kv kv[] = {log_kv_str("dest", in->dest), log_kv_str("orig", v.requester),
                                 log_kv_hex("hop_crc16", v.crc16), log_kv_hex("crc16", in->crc16)};
            mac_log(LOG_INFO, "relay_nested_hop_search", kv, std::size(kv));
        }
        bool heard = false;
        // A message that was rekeyed keeps its first deadline and its status, so asking for a
        // relay does not give it a second lifetime.
        memo_or_fresh(eng, loop, in->tx_id, now, &s.deadline, &s.status, &heard);
        s.heard = heard;
        const log_kv kv[] = {log_kv_str("to", in->dest),          log_kv_hex("crc16", in->crc16),
                             log_kv_bool("bulk", !in->shortburst), log_kv_bool("want_fwd", want_fwd),
                             log_kv_bool("part_aired", in->part_aired), log_kv_bool("mail_ok", false),
                             log_kv_str("origin", "first"),        log_kv_bool("clear_mail", clear_mail),
                             log_kv_bool("nested_hop", nested)};
        mac_log(LOG_INFO, "tx_relay_request_broadcast", kv, std::size(kv));
        // Entering the relay state is left to the caller through this value; relay_reask_row sets
        // the state itself.
        out.state = MAC_STATE_RELAY;
        return out;
    }
    // Reached when the name cannot be packed, the checksum is 0, or the frame was not accepted. No
    // seeking row is written, so the message is not tried again from here.
    const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_hex("crc16", in->crc16)};
    mac_log(LOG_WARN, "tx_relay_request_failed", kv, std::size(kv));
    relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "no reply; relay request failed", "failed");
    if (kind == RELAY_SEND_CARRY) carry_close_failed(loop);
    return out;
}

// ---- Asks that did not lead to a send -------------------------------------------------------------

bool relay_row_resubmit(event_loop *loop, int64_t tx_id, const char *dest) {
    // Sends an existing outbox row again under the same tx_id, with its stored body, rate cap and
    // kind. True means it was queued; on false the caller has to decide what becomes of the row. A
    // row with an empty body is not resent.
    station_manager *sm = event_loop_get_station_manager(loop);
    // Only a send queue on the loop takes the row again.
    if (!sm || !rx_sessions_of(loop) || !sendq_of_loop(loop) || tx_id <= 0 || !dest || !dest[0]) return false;
    arena *a = arena_create(0);
    outbox_item item{};
    bool queued = false;
    if (a && station_manager_outbox_get(sm, tx_id, a, &item) > 0 && item.body && item.body_len > 0) {
        // Remembered before the row becomes pending, because a refused submit has to put this
        // state back.
        const int32_t was = item.state;
        station_manager_outbox_set_state(sm, tx_id, OUTBOX_PENDING, nullptr);
        queued = air_resubmit_outbox_retry(loop, tx_id, dest, item.cap_rate, item.body, size_t(item.body_len),
                                                  uint32_t(item.kind)) == 0;
        // Not queued: the row keeps the state it had, so it is not left pending with nobody to send it.
        if (!queued) station_manager_outbox_set_state(sm, tx_id, was, item.error);
    }
    // The item was read through this arena, so its body and error text must not be used after this
    // point; both the submit and the restoring of the old state come before it.
    arena_destroy(a);
    return queued;
}

namespace {

// An own message kept until its addressee is heard again: a seeking row whose peer is the
// addressee (deadline, status and heard flag from the rekey memo, else a fresh lifetime) and the
// outbox row deferred with the note. The status the row starts from.
// fresh_hearing: the next hearing of the addressee makes the row due even when an earlier one was
// spent (the addressee said "not now": hearing it again is what the row waits for).
int32_t keep_until_heard(event_loop *loop, const relay_ask_input *in, uint64_t now, const char *note,
                         bool fresh_hearing) {
    relay_engine *eng = relay_engine_of(loop);
    uint64_t deadline = 0;
    int32_t status = 0;
    bool heard = false;
    memo_or_fresh(eng, loop, in->tx_id, now, &deadline, &status, &heard);
    // Must follow the memo, which may bring back heard as true from an earlier hearing and would
    // overwrite a value set before it.
    if (fresh_hearing) heard = false;
    if (station_manager *sm = event_loop_get_station_manager(loop))
        station_manager_relay_pending_seek_ex(sm, in->crc16, in->dest, in->tx_id, int64_t(deadline), status, heard,
                                              in->body_len, in->body_fp, true);
    relay_row_state(loop, in->tx_id, OUTBOX_DEFERRED, note, "deferred");
    return status;
}

// The set-aside outcome of every kind but "own"; the MAC state (IDLE) and whether the exchange stays.
relay_escalation set_aside_other(event_loop *loop, const relay_ask_input *in, int32_t kind, uint64_t now) {
    // Unlike do_relay_escalate, this notes nobody as unreached and sends no relay request. It only
    // closes what belongs to the send: the carry place, the held mail or the hand-off.
    relay_engine *eng = relay_engine_of(loop);
    switch (kind) {
    case RELAY_SEND_FETCH:
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "fetch carry: the asker was busy", "failed");
        carry_close_failed(loop);
        break;
    case RELAY_SEND_HELD_MAIL:
        mail_held_send_failed(nets_of(loop), in->corr_id);
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "member busy; net control keeps the mail", "failed");
        break;
    case RELAY_SEND_HANDOFF: {
        const log_kv kv[] = {log_kv_str("relay", eng->search.best), log_kv_str("dest", eng->search.dest),
                             log_kv_hex("crc16", eng->search.crc16)};
        mac_log(LOG_WARN, "relay_handoff_failed", kv, std::size(kv));
        eng->search.handoff_in_flight = false;
        // The body never reached the relay: the message seeks a relay again.
        relay_handoff_failed_reseek(loop, now);
        break;
    }
    // No nested search is tried here: the place is cleared, while after silence the same carry
    // would first look for another relay.
    case RELAY_SEND_CARRY: carry_close_failed(loop); break;
    default: break;  // held by net control, or no outbox row: the exchange just ends
    }
    return relay_escalation{MAC_STATE_IDLE, false};
}

}  // namespace

// Own messages are queued again at once and fail only if the queue does not take them. The other
// kinds are treated as if no answer had come, so this can return the relay state when a carry goes
// on to a relay request.
relay_escalation relay_ask_too_weak(event_loop *loop, const relay_ask_input *in, uint64_t now) {
    if (!relay_engine_of(loop) || !in) return relay_escalation{MAC_STATE_IDLE, false};
    const int32_t kind = ask_send_kind(loop, in);
    if (kind != RELAY_SEND_OWN) {
        const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_u32("tx_id", in->tx_id),
                             log_kv_str("kind", relay_send_kind_name(kind)), log_kv_str("next", "silence_path")};
        mac_log(LOG_INFO, "tx_ask_too_weak", kv, std::size(kv));
        // Classifies the send a second time; nothing has changed the engine in between, so it
        // reaches the same kind.
        return do_relay_escalate(loop, in, now);
    }
    const char *next = "resend";
    if (!relay_row_resubmit(loop, in->tx_id, in->dest)) {
        relay_row_state(loop, in->tx_id, OUTBOX_FAILED, "link too weak for bulk; wait or request a relay", "failed");
        next = "failed";
    }
    const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_u32("tx_id", in->tx_id), log_kv_str("kind", "own"),
                         log_kv_str("next", next)};
    mac_log(LOG_INFO, "tx_ask_too_weak", kv, std::size(kv));
    return relay_escalation{MAC_STATE_IDLE, false};
}

// For an addressee that is busy. No relay is asked for and nothing is marked unreached; an own
// message waits for the next hearing, and the other kinds are closed. The result is idle in all
// cases.
relay_escalation do_ask_set_aside(event_loop *loop, const relay_ask_input *in, uint64_t now) {
    if (!relay_engine_of(loop) || !in) return relay_escalation{MAC_STATE_IDLE, false};
    const int32_t kind = ask_send_kind(loop, in);
    // Logged as the row's starting status for an own message, and stays 0 for the other kinds.
    int32_t step = 0;
    if (kind == RELAY_SEND_OWN) {
        char note[96];
        std::snprintf(note, sizeof note, "%s is busy; sending when %s is next heard", in->dest, in->dest);
        // The last argument discards an earlier hearing: being heard before it said it was busy
        // must not make the row due at once.
        step = keep_until_heard(loop, in, now, note, true);
    } else {
        set_aside_other(loop, in, kind, now);
    }
    const log_kv kv[] = {log_kv_str("to", in->dest),      log_kv_hex("crc16", in->crc16),
                         log_kv_u32("tx_id", in->tx_id),  log_kv_str("kind", relay_send_kind_name(kind)),
                         log_kv_i32("step", step),        log_kv_u32("corr_id", in->corr_id)};
    mac_log(LOG_INFO, "tx_ask_set_aside", kv, std::size(kv));
    return relay_escalation{MAC_STATE_IDLE, false};
}

// Ends a send that could not start in time. An own message is kept until its addressee is heard;
// the other kinds take the busy path, which writes its own log line after the one here.
relay_escalation do_ask_late_give_up(event_loop *loop, const relay_ask_input *in, int how, uint32_t lapses,
                                     bool prepared, uint64_t now) {
    if (!relay_engine_of(loop) || !in) return relay_escalation{MAC_STATE_IDLE, false};
    const int32_t kind = ask_send_kind(loop, in);
    const log_kv kv[] = {log_kv_str("to", in->dest), log_kv_u32("tx_id", in->tx_id), log_kv_u32("lapses", lapses),
                         log_kv_str("kind", relay_send_kind_name(kind)), log_kv_u32("corr_id", in->corr_id)};
    mac_log(LOG_WARN, "tx_ask_given_up_too_slow", kv, std::size(kv));
    if (kind != RELAY_SEND_OWN) return do_ask_set_aside(loop, in, now);
    char note[200];
    ask_too_slow_note(note, sizeof note, how, lapses);
    // Passes false, unlike the busy case: a hearing recorded in the memo still counts for this
    // row.
    keep_until_heard(loop, in, now, note, false);
    // Limits the notice to the operator, not the outcome: the row was already deferred with its
    // note above.
    if (too_slow_told_first(air_too_slow(loop), in->tx_id)) {
        char text[640];
        // The byte limit is passed only for a short burst send; for others it is 0.
        ask_too_slow_notice(text, sizeof text, in->dest, how, lapses, prepared ? 1 : 0,
                            in->shortburst ? shortburst_cap_bytes() : 0);
        event_loop_notify(loop, 2, "tx_too_slow_to_start", text);
    }
    return relay_escalation{MAC_STATE_IDLE, false};
}

// Returns the state it was given when the request went out and 0 when it did not, so a caller has
// to pass a nonzero state to tell the two apart.
uint32_t do_relay_request_broadcast(event_loop *loop, uint32_t state, const char *dest, uint16_t crc16,
                                    uint64_t now) {
    if (!relay_engine_of(loop) || !dest) return 0;
    // Uses the combined test, so listen only, missing audio and an inhibit all end the same way;
    // the why field tells them apart.
    if (const char *why = relay_cannot_air(loop)) {
        const log_kv kv[] = {log_kv_str("to", dest), log_kv_hex("crc16", crc16), log_kv_str("origin", "operator"),
                             log_kv_str("why", why)};
        mac_log(LOG_INFO, "mac_listen_only_suppress_relay_request", kv, std::size(kv));
        return 0;
    }
    uint8_t dest_packed[6];
    int32_t lane = 0;
    uint64_t seq = 0;
    if (!callsign_compress(dest, dest_packed) ||
        !relay_request_emit(loop, dest_packed, crc16, false, false, false, now, &lane, &seq)) {
        const log_kv kv[] = {log_kv_str("to", dest), log_kv_hex("crc16", crc16)};
        mac_log(LOG_WARN, "tx_relay_request_failed", kv, std::size(kv));
        return 0;
    }
    // Everything but the name and checksum stays zero. With tx_id 0 the later closing steps change
    // no outbox row, and with deadline 0 a deferral counts its lifetime from the time of closing.
    relay_ask_input origin{};
    text_copy(origin.dest, sizeof origin.dest, dest);
    origin.crc16 = crc16;
    relay_orig_arm(loop, &origin, lane, seq, now, 0, 0);
    const log_kv kv[] = {log_kv_str("to", dest),           log_kv_hex("crc16", crc16),      log_kv_bool("bulk", false),
                         log_kv_bool("want_fwd", false),    log_kv_bool("part_aired", false), log_kv_bool("mail_ok", false),
                         log_kv_str("origin", "operator"), log_kv_bool("clear_mail", false), log_kv_bool("nested_hop", false)};
    mac_log(LOG_INFO, "tx_relay_request_broadcast", kv, std::size(kv));
    return state;
}

bool relay_row_is_clear_mail(const uint8_t *body, size_t len) {
    payload_mail_record m{};
    // Null, empty and undecodable bodies give false. A negative decode result is the error case,
    // so 0 still counts as decoded.
    return body && len && payload_mail_decode(body, len, &m) >= 0 && (m.flags & MAIL_F_TAG) != 0;
}

// Asks again for a stored row and resumes its search with the saved deadline, heard flag and body
// data. True means that the request is out, the search is armed and the MAC is in the relay state.
bool relay_reask_row(event_loop *loop, const relay_pending_row *row, uint64_t now, bool bump, const char *origin) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !row) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    // Both stay false if the row has no tx_id, its outbox entry cannot be read, or the entry is
    // not mail. Mail sets clear_mail by its kind alone, while mail_ok also needs the tag flag
    // found in the decoded body.
    bool mail_ok = false, clear_mail = false;
    if (sm && row->tx_id > 0) {
        arena *a = arena_create(0);
        outbox_item item{};
        if (a && station_manager_outbox_get(sm, row->tx_id, a, &item) > 0 && item.kind == OUTBOX_KIND_MAIL) {
            clear_mail = true;
            // A negative length is raised to 0 before the cast, which would otherwise turn it into
            // a huge size. The body is examined here because the arena it was read through is
            // destroyed just below.
            mail_ok = relay_row_is_clear_mail(item.body, size_t(std::max(item.body_len, 0)));
        }
        arena_destroy(a);
    }
    uint8_t dest_packed[6];
    int32_t lane = 0;
    uint64_t seq = 0;
    if (!callsign_compress(row->dest_cs, dest_packed) ||
        !relay_request_emit(loop, dest_packed, row->crc16, true, mail_ok, clear_mail, now, &lane, &seq)) {
        // The row is armed again with its old deadline, so a request that could not be sent
        // neither loses the message nor lengthens its life. The attempt count is not raised.
        if (sm) station_manager_relay_pending_rearm(sm, row, row->deadline_ms);
        return false;
    }
    if (bump && sm && row->tx_id > 0) station_manager_outbox_bump_attempts(sm, row->tx_id);
    relay_ask_input in{};
    text_copy(in.dest, sizeof in.dest, row->dest_cs);
    in.crc16 = row->crc16;
    // Ids outside 32 bits become 0, meaning no row. A plain cast would turn 4294967297 into 1 and
    // later updates would hit another message.
    in.tx_id = row->tx_id > 0 && row->tx_id <= int64_t(UINT32_MAX) ? uint32_t(row->tx_id) : 0;
    in.body_len = row->body_len;
    in.body_fp = row->body_fp;
    // The status goes up by one with each request sent, so a row stored with 2 is armed with 3. A
    // negative deadline becomes 0, which the closing steps read as not set.
    relay_orig_arm(loop, &in, lane, seq, now, uint64_t(std::max<int64_t>(row->deadline_ms, 0)), row->status + 1);
    relay_search &s = eng->search;
    s.heard = row->heard_ms != 0;
    s.want_fwd = true;
    s.mail_ok = mail_ok;
    // Done after the search is filled in, so the relay state is not entered with a half-built
    // record.
    el_mac_state_set(loop, MAC_STATE_RELAY, "TICK", "RELAY_REQUEST_BROADCAST");
    const log_kv kv[] = {log_kv_str("to", row->dest_cs),  log_kv_hex("crc16", row->crc16),
                         log_kv_bool("bulk", false),       log_kv_bool("want_fwd", true),
                         log_kv_bool("part_aired", false), log_kv_bool("mail_ok", mail_ok),
                         log_kv_str("origin", origin ? origin : ""), log_kv_bool("clear_mail", clear_mail),
                         log_kv_bool("nested_hop", false)};
    mac_log(LOG_INFO, "tx_relay_request_broadcast", kv, std::size(kv));
    return true;
}

// ---- Closing the search -----------------------------------------------------------------------

void do_relay_defer(event_loop *loop, uint64_t now) {
    // Closes a search whose message need not be sent by us for now. Normally a pending row is
    // stored under the chosen relay and the outbox row is deferred until delivery is confirmed.
    // Also used by relay_orig_arm to park a search that a new one replaces.
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_search &s = eng->search;
    if (s.nested_hop) {
        // The hop was for a message we carry: our carry ends not delivered.
        carry_close_failed(loop);
        relay_search_clear(loop, eng);
        return;
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    // Mail that was deposited or is held needs no pending row and no notice, so the outbox row is
    // left as it is.
    if (s.deposited || s.held) {
        const log_kv kv[] = {log_kv_str("to", s.dest), log_kv_hex("crc16", s.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, s.deposited ? "relay_search_closed_deposited" : "relay_search_closed_held",
                     kv, std::size(kv));
    } else if (!(s.tx_id && sm && !station_manager_outbox_exists(sm, s.tx_id))) {
        // Reached if the outbox row still exists, or if there is no row or no station manager to
        // ask. When the row has been removed in the meantime, nothing is stored or announced and
        // the search is just cleared.
        const uint64_t deadline = s.deadline ? s.deadline : now + lifetime_of(loop);
        const log_kv kv[] = {log_kv_str("relay", s.best), log_kv_str("dest", s.dest), log_kv_hex("crc16", s.crc16),
                             log_kv_u64("deadline_ms", deadline)};
        mac_log(LOG_INFO, "relay_deferred", kv, std::size(kv));
        if (sm)
            station_manager_relay_pending_defer(sm, s.crc16, s.best, s.dest, s.tx_id, int64_t(deadline), s.status,
                                                s.heard, s.body_len, s.body_fp);
        relay_row_state(loop, s.tx_id, OUTBOX_DEFERRED, "relay handed off; awaiting confirmation on next contact",
                        "deferred");
        // Names the chosen relay as the one that has the message now; s.best has to be read before
        // the search is cleared.
        if (sm && s.tx_id) station_manager_outbox_set_custody(sm, s.tx_id, 0, s.best, "relay");
        event_loop_notify(loop, 0, "tx_deferred",
                          "Message handed to a relay. Delivery will be confirmed the next time stations hear each "
                          "other.");
    }
    relay_search_clear(loop, eng);
}

// Closes a search that found no relay. In contrast to do_relay_defer no pending row is stored, so
// an own message ends as failed.
void do_relay_giveup(event_loop *loop) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng) return;
    relay_search &s = eng->search;
    // Stricter than the test in do_relay_defer: the carry must still be active with its transfer
    // begun. If it is not, a nested search is closed by the branches below.
    if (s.nested_hop && eng->volunteer.active && eng->volunteer.transfer) {
        carry_close_failed(loop);
    } else if (s.deposited || s.held) {
        const log_kv kv[] = {log_kv_str("to", s.dest), log_kv_hex("crc16", s.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, s.deposited ? "relay_search_closed_deposited" : "relay_search_closed_held",
                     kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("to", s.dest), log_kv_hex("crc16", s.crc16)};
        mac_log(LOG_WARN, "tx_relay_giveup", kv, std::size(kv));
        relay_row_state(loop, s.tx_id, OUTBOX_FAILED, "no relay volunteered", "failed");
        // Sent even for a search without an outbox row, where the line before it changes nothing.
        event_loop_notify(loop, 2, "tx_failed_no_relay",
                          "Message not delivered: the station could not be reached and no other station offered to "
                          "pass it on.");
    }
    relay_search_clear(loop, eng);
}

// ---- Unreached notes and the alone test ---------------------------------------------------------

void relay_unreached_mark(event_loop *loop, const char *dest) {
    relay_engine *eng = relay_engine_of(loop);
    // The time is stored in wall seconds, the unit in which relay_unreached_stale compares it with
    // reports and hearings.
    if (eng && dest && dest[0]) relay_unreached_note_add(eng, dest, now_wall_s());
}

// True while a note says that dest was not reached and nothing newer suggests it can hear us.
// Without a note, or without an engine or name, the answer is false. With a report about us the
// report decides; without one, the adverts and hearings do.
bool relay_unreached_stale(event_loop *loop, const char *dest) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !dest || !dest[0]) return false;
    const int64_t noted = relay_unreached_at(eng, dest);
    if (noted == 0) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    const int64_t now = now_wall_s();
    // When dest last heard us, from the link report it gave about us; and its newest advertisement.
    link_record rep{};
    int64_t heard_us = 0;
    // The report gives an age, so the moment is the report time less that age: reported at 1000
    // with an age of 40 means dest last heard us at 960. With no usable report the value stays 0.
    if (sm && station_manager_link_get(sm, dest, rx_own_callsign(loop), &rep) && rep.reported_at > 0)
        heard_us = rep.reported_at - int64_t(rep.subject_age_s);
    const int64_t advert = sm ? station_manager_link_newest_advert(sm, dest) : 0;
    // The hearing must be later than the note; one in the same second does not count.
    const bool heard_since = noted < now && sm && station_manager_heard_here(sm, dest, noted) > noted;
    const char *why = nullptr;
    // No report about us. With a note at 1000, an advert at 1100 that brought no such report keeps
    // the note in force, even though dest was heard. With the last advert at 900 and a hearing at
    // 1050, the answer is false, but the note stays stored.
    if (heard_us <= 0) {
        if (noted < advert) why = "spoke_without_us";
        else if (!heard_since) why = "not_heard";
        else return false;
    } else if (noted < heard_us) {
        // dest heard us after the note, which disproves it, so the matching entries are emptied.
        // This is the one path here that removes a note.
        for (relay_unreached_note &e : eng->unreached)
            if (e.dest[0] && std::strcmp(e.dest, dest) == 0) e = relay_unreached_note{};
        return false;
    } else {
        // The last time dest heard us is no later than the note, as with 960 against 1000. Equal
        // seconds also land here.
        why = "not_heard_since";
    }
    const log_kv kv[] = {log_kv_str("dest", dest), log_kv_str("why", why), log_kv_i64("since_s", now - noted),
                         log_kv_i64("heard_us_age_s", heard_us > 0 ? now - heard_us : -1)};
    mac_log(LOG_INFO, "relay_unreached_held", kv, std::size(kv));
    return true;
}

// True only if we have listened for the whole counting window and heard no station but dest in it.
// Too short a listening time gives false, so soon after a start a relay is still asked for.
bool relay_alone(event_loop *loop, const char *dest, uint64_t now) {
    if (!loop) return false;
    const uint64_t window_ms = uint64_t(RELAY_COUNT_WINDOW_S) * 1000;
    station_manager *sm = event_loop_get_station_manager(loop);
    uint64_t since = event_loop_run_started_ms(loop);
    // The later of the two starts counts, because silence proves nothing for a time in which
    // hearings were not being collected.
    if (sm) since = std::max<uint64_t>(since, uint64_t(std::max<int64_t>(0, station_manager_heard_listen_from_ms(sm))));
    // The first test protects the unsigned subtraction: with now at 5 and since at 9 it would wrap
    // to a huge value and pass as a full window.
    if (now < since || now - since < window_ms) return false;
    // With no station manager nobody can be listed as heard, so the answer is alone once the
    // window has passed.
    if (!sm) return true;
    heard_filter f{};
    f.exclude_cs = dest;
    return station_manager_heard_here_count(sm, now_wall_s() - RELAY_COUNT_WINDOW_S, &f) == 0;
}

// Picks one of three texts: a dnak was heard, dest is heard here but silent, or plain silence.
// dest_heard is set to true only with the second, so after a dnak it is false although dest did
// answer.
std::string relay_alone_note(event_loop *loop, const char *dest, bool dnak_heard, bool *dest_heard) {
    // Rounds up to whole minutes: 60 s gives 1 and 61 s gives 2.
    const unsigned minutes = (RELAY_COUNT_WINDOW_S + 59) / 60;
    char buf[321];
    if (dest_heard) *dest_heard = false;
    station_manager *sm = event_loop_get_station_manager(loop);
    // Stays null after a dnak, or if dest was not heard recently enough; the plain text is then
    // used.
    const station_record *rec = nullptr;
    if (!dnak_heard && sm && station_manager_heard_here(sm, dest, now_wall_s() - RELAY_HEARD_HERE_S) > 0)
        rec = station_manager_get(sm, dest);
    if (dnak_heard) {
        std::snprintf(buf, sizeof buf,
                      "%s hears you but could not read the message, even sent the most robust way. No other station "
                      "has been heard for %u min, so there is nobody to ask to pass it on. Kept; it goes out again "
                      "when %s or another station is heard.",
                      dest, minutes, dest);
    } else if (rec) {
        char snr[32] = "no signal reading";
        float db = 0;
        // Without a usable reading the text set above remains. Otherwise the value is rounded to
        // whole dB, so 3.6 is shown as 4 dB.
        if (station_link_snr_db(rec, &db)) std::snprintf(snr, sizeof snr, "%d dB", int(std::lround(db)));
        std::snprintf(buf, sizeof buf,
                      "%s did not answer. No other station has been heard for %u min, so there is nobody to ask to "
                      "pass it on. %s is heard here (%s) but does not answer; it may not hear you. Kept; it goes out "
                      "when %s or another station is heard.",
                      dest, minutes, dest, snr, dest);
        if (dest_heard) *dest_heard = true;
    } else {
        std::snprintf(buf, sizeof buf,
                      "%s did not answer. No other station has been heard for %u min, so there is nobody to ask to "
                      "pass it on. Kept; it goes out when %s or another station is heard.",
                      dest, minutes, dest);
    }
    return buf;
}

// ---- Operator notes -----------------------------------------------------------------------------

std::string relay_body_snippet(const uint8_t *body, size_t len) {
    // Makes one short line out of a body. Control bytes and blanks shrink to single blanks and
    // leading ones vanish, so a newline, "hi", two tabs and "you" become "hi you". Bytes from 128
    // up pass unchanged, which keeps UTF-8 text whole.
    std::string n;
    for (size_t i = 0; i < len && body; i++) {
        const uint8_t c = body[i];
        if (c <= 32 || c == 127) {
            if (!n.empty() && n.back() != ' ') n += ' ';
        } else {
            n += char(c);
        }
    }
    if (n.size() <= k_snippet_max) return n;
    size_t cut = std::string::npos;
    // Looks for the last blank from index 23 down to 12, so the cut falls between words without
    // making the snippet very short. A blank at index 20 leaves 20 bytes before the dots.
    for (size_t i = k_snippet_max; i > k_snippet_blank_from; i--)
        if (n[i - 1] == ' ') {
            cut = i - 1;
            break;
        }
    if (cut == std::string::npos) {
        // With no blank to cut at, the cut moves back over UTF-8 continuation bytes so that no
        // character is split. If a two-byte character lies at 23 and 24, the cut moves to 23 and
        // drops it whole.
        cut = k_snippet_max;  // n[cut] exists: more text follows
        while (cut > 0 && (uint8_t(n[cut]) & 0xC0) == 0x80) cut--;
    }
    n.resize(cut);
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n + "...";
}

void chat_not_delivered_notify(event_loop *loop, uint32_t tx_id, const char *dest, const char *code,
                               const char *reason) {
    // Builds the notice from the stored row, if there is one. A given reason is used as it stands,
    // an empty one becomes "not delivered", and a null one is replaced by a text based on the
    // message's age. The outbox row is only read; its state is not changed here.
    station_manager *sm = event_loop_get_station_manager(loop);
    std::string snippet;
    std::string why = reason ? (reason[0] ? reason : "not delivered") : "";
    arena *a = arena_create(0);
    outbox_item item{};
    const bool have = a && sm && tx_id && station_manager_outbox_get(sm, tx_id, a, &item) > 0;
    if (have && item.body) snippet = relay_body_snippet(item.body, size_t(item.body_len));
    if (!reason) {
        char buf[64];
        // Without a row or a creation time no age can be worked out, so the text names none.
        if (!have || item.created_ms <= 0) {
            why = "no answer";
        } else {
            const int64_t age = platform_wall_ms() - item.created_ms;
            // Also catches a negative age, which arises if the wall clock was set back after the
            // message was created.
            if (age < 60000) {
                why = "no answer in time";
            } else if (age <= 5399999) {
                // Minutes are cut, not rounded: the upper limit of 5399999 ms is just under 90
                // minutes and gives 89.
                std::snprintf(buf, sizeof buf, "no answer in %d min", int(age / 60000));
                why = buf;
            } else {
                // Adding 30 minutes rounds to the nearest hour: 90 minutes gives 120 / 60 = 2 h,
                // 149 still gives 2 h, and 150 gives 3 h.
                std::snprintf(buf, sizeof buf, "no answer in %d h", int((age / 60000 + 30) / 60));
                why = buf;
            }
        }
    }
    // snippet and why hold their own copies by now, so the text below does not depend on the
    // arena.
    arena_destroy(a);
    // An empty or null name is left out. A full text reads, for example, "Not delivered to" and
    // the name, then the quoted snippet and "(no answer in 3 min). Send as mail?".
    const std::string prefix = dest && dest[0] ? std::string("Not delivered to ") + dest : "Not delivered";
    const std::string text = snippet.empty() ? prefix + " (" + why + "). Send as mail?"
                                             : prefix + ": '" + snippet + "' (" + why + "). Send as mail?";
    event_loop_notify(loop, 2, code ? code : "tx_failed", text.c_str());
}
