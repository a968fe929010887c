/*
 * Collects delivery confirmations for mail to several recipients, each of whom answers in a timed
 * slot after the mail. On the sending side a record is staged, opened once its burst has aired,
 * waits out the slots and a grace time, then asks unconfirmed recipients one by one and reports
 * the result to the outbox. On the receiving side an anchor set before the mail is decoded fixes
 * the slot times, from which our own answer and a quiet hold are derived. rx_reply_slots_sweep
 * drives both sides, and both share the loop's listen hold.
 */
#include "daemon/rxsessions/mail_slots.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/net_holds.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/send_holds.h"
#include "daemon/air/reply_holds.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/air/beacons.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/chain_listen.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/transmitter.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/tx_build.h"
#include "daemon/air/announce_gate.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/tx_inhibit.h"

namespace {

constexpr uint64_t k_ask_grace_ms = 22000;   // after the slots, before the first ask
constexpr uint64_t k_ask_window_ms = 8000;   // an ask's answer window from its key-up
constexpr uint64_t k_slot_open_early_ms = 150;
constexpr uint64_t k_slot_key_by_ms = 500;   // slot length less the 700 ms air limit
constexpr uint64_t k_reply_air_ms = 660;
// Handed to convergence_recent_window_s as the floor of the heard-lately window, in seconds.
constexpr uint32_t k_recent_floor_s = 1800;
constexpr uint32_t k_release_tag = 0x72656C73;  // "rels"
constexpr uint32_t k_release_unit_ms = 450;
constexpr uint64_t k_release_guard_ms = 150;

void mail_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv, n);
}

// Null when the loop has no receive sessions; the entry points below then do nothing or give their
// empty answer.
mail_slots *slots_of(event_loop *loop) {
    rx_sessions *rx = rx_sessions_of(loop);
    return rx ? &rx->slots : nullptr;
}

// Compares without regard to case; a null on either side is no match.
bool same_cs(const char *a, const char *b) { return a && b && strcasecmp(a, b) == 0; }

// The mail body; false when it does not decode. The record points into payload.
bool decode_mail(const uint8_t *payload, size_t size, payload_mail_record *out) {
    return payload && size > 0 && payload_mail_decode(payload, size, out) == 0;
}

// The listen time is only ever raised, so a short hold cannot cut off a longer one set elsewhere.
void hold_listen(event_loop *loop, uint64_t until) {
    if (until > air_overhear_listen_until(loop)) air_overhear_listen_set(loop, until);
    announce_gate_note_activity(air_announce_gate(loop), until);
}

// Gives back the listen hold and the gate's activity where they still end at the ask window's end.
void give_back_hold(event_loop *loop, uint64_t window_end, uint64_t now) {
    // Equality shows that the hold is still the one this ask set. If something else has since
    // moved it, say from 18000 to 25000, it is left alone.
    if (air_overhear_listen_until(loop) == window_end) air_overhear_listen_set(loop, now);
    if (air_announce_gate(loop)->activity_ms == window_end) air_announce_gate(loop)->activity_ms = now;
}

uint32_t recent_window_s(event_loop *loop) {
    return convergence_recent_window_s(air_convergence(loop), k_recent_floor_s);
}

// Each recipient's heard-lately flag.
void mark_heard(event_loop *loop, reply_slot_table &t) {
    station_manager *sm = event_loop_get_station_manager(loop);
    // Wall-clock seconds, not the loop's millisecond clock, because the station records are
    // searched by wall time.
    const int64_t since = platform_wall_ms() / 1000 - int64_t(recent_window_s(loop));
    for (int i = 0; i < t.count; i++)
        t.heard[i] = sm && station_manager_heard_here(sm, t.callsigns[i], since) > 0 ? 1 : 0;
}

// Channel codes 1 to 3 become lanes 0 to 2 and code 5 becomes lane 3; others give -1.
// own_slot_tick maps back the other way.
int32_t lane_index_of_code(int32_t code) {
    if (code >= 1 && code <= 3) return code - 1;
    return code == 5 ? 3 : -1;
}

// False for sequence 0 and when the transmitter cannot tell, so a false result alone does not
// prove that a burst failed to air.
bool transmitter_keyed(event_loop *loop, uint64_t seq) {
    return seq && event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).keyed_ms &&
           el_transmitter_ops_of(loop).keyed_ms(event_loop_get_transmitter(loop), seq) != 0;
}

// 0 when there is no transmitter or it does not count, which keeps a non-zero sequence from
// looking completed.
uint64_t completed_seq(event_loop *loop) {
    return event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).completed_seq
               ? el_transmitter_ops_of(loop).completed_seq(event_loop_get_transmitter(loop))
               : 0;
}

// An own distress call is armed or, on the FZevra plan, its all-clear is running.
bool sos_blocks(event_loop *loop) {
    return air_distress_sos_armed(loop) || (rx_plan_is_fzevra() && air_distress_all_clear_hold(loop));
}

void note_keydown(event_loop *loop, uint64_t now) {
    if (air_convergence(loop)) convergence_on_own_keydown(air_convergence(loop), now);
}

// Phase 1 of the transmit inhibit blocks as well, even if the plain inhibited test does not yet.
bool inhibited(event_loop *loop) {
    return event_loop_tx_inhibited(loop) || event_loop_tx_inhibit_phase(loop) == 1;
}

// Joins names with ", " into out, cut at cap - 1 characters.
void join_into(std::string &out, const char *name) {
    if (!out.empty()) out += ", ";
    out += name;
}

void note_confirmed(event_loop *loop, uint32_t tx_id) {
    mail_slots *ms = slots_of(loop);
    if (!ms || tx_id == 0) return;
    // Each id is queued once, since a late confirmation can bring the same mail through
    // report_result again.
    for (int i = 0; i < ms->confirmed_count; i++)
        if (ms->confirmed[i] == tx_id) return;
    // When the list is full the oldest id gives way, so the newest confirmation is the one kept.
    if (ms->confirmed_count == MAIL_SLOT_CONFIRMED) {
        const log_kv kv[] = {log_kv_u32("tx_id", ms->confirmed[0]), log_kv_i32("cap", MAIL_SLOT_CONFIRMED)};
        mail_log(LOG_WARN, "mail_slots_confirmed_dropped", kv, std::size(kv));
        std::memmove(ms->confirmed, ms->confirmed + 1, sizeof ms->confirmed - sizeof ms->confirmed[0]);
        ms->confirmed_count--;
    }
    ms->confirmed[ms->confirmed_count++] = tx_id;
}

void report_result(event_loop *loop, mail_slots_sender &r) {
    std::string confirmed, not_confirmed, not_asked;
    int n_conf = 0, n_not = 0, n_not_asked = 0;
    for (int i = 0; i < r.table.count; i++) {
        // Waiting, silent and still-asked states all land in the default branch and are reported
        // as not asked.
        switch (r.table.states[i]) {
            case SLOT_CONFIRMED: join_into(confirmed, r.table.callsigns[i]), n_conf++; break;
            case SLOT_NOT_CONFIRMED: join_into(not_confirmed, r.table.callsigns[i]), n_not++; break;
            default: join_into(not_asked, r.table.callsigns[i]), n_not_asked++; break;
        }
    }
    // Each list is cut to 159 characters so that one long list cannot crowd the others out of the
    // 511-character text.
    for (std::string *s : {&confirmed, &not_confirmed, &not_asked})
        if (s->size() > 159) s->resize(159);
    // Recipients without a slot cannot confirm, so they rule out "all": with 5 named, 4 slots and
    // 4 confirmations the mail is still not fully confirmed.
    const bool all = r.named == r.with_slots && reply_slots_all_confirmed(&r.table) != 0;
    std::string text;
    auto part = [&](const std::string &p) {
        if (!text.empty()) text += "; ";
        text += p;
    };
    if (r.taken) part(std::string("taken by ") + r.taken_by);
    if (!confirmed.empty()) part("confirmed: " + confirmed);
    if (!not_confirmed.empty()) part("not confirmed: " + not_confirmed);
    if (!not_asked.empty()) part("not confirmed, not asked: " + not_asked);
    if (r.named > r.with_slots) part(std::to_string(r.named - r.with_slots) + " more with no reply slot");
    if (!r.taken && !all) part("the mailserver or a courier takes the rest");
    if (text.size() > 511) text.resize(511);
    const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_hex("crc16", r.crc16), log_kv_i32("confirmed", n_conf),
                         log_kv_i32("not_confirmed", n_not), log_kv_i32("not_asked", n_not_asked),
                         log_kv_i32("left_out", r.named - r.with_slots), log_kv_bool("all", all),
                         log_kv_bool("taken", r.taken)};
    mail_log(LOG_INFO, "mail_slots_result", kv, std::size(kv));
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    // Every recipient has it: handed back so the send side stops waiting for a pickup of this mail.
    if (all) note_confirmed(loop, r.tx_id);
    arena *a = arena_create(4096);
    outbox_item item{};
    // The state is copied out before the arena that backs the item goes away; the item must not be
    // used after that.
    const bool found = a && station_manager_outbox_get(sm, r.tx_id, a, &item) == 1;
    const int32_t state = found ? item.state : -1;
    arena_destroy(a);
    if (!found) return;
    // A partial result rewrites the text under the unchanged state. A deposited mail gets the new
    // text only if a gateway took it; the status is published in either case.
    if (!all) {
        if (state == OUTBOX_SENT || (state == OUTBOX_DEPOSITED && r.taken))
            station_manager_outbox_set_state(sm, r.tx_id, state, text.c_str());
        event_loop_publish_tx_status(loop, r.tx_id, sm_outbox_state_name(state), text.c_str());
        return;
    }
    // Only these three states may move to sent. A mail that has gone on to another state meanwhile
    // keeps it, and its text too.
    if (state == OUTBOX_PENDING || state == OUTBOX_SENT || state == OUTBOX_DEFERRED) {
        station_manager_outbox_set_state(sm, r.tx_id, OUTBOX_SENT, text.c_str());
        station_manager_outbox_set_custody(sm, r.tx_id, 1, nullptr, nullptr);
        event_loop_publish_tx_status(loop, r.tx_id, "sent", text.c_str());
    }
}

// Closes the table first, because report_result reads the final states from it. done then stops
// sender_tick until a late confirmation reopens the record.
void finish(event_loop *loop, mail_slots_sender &r) {
    reply_slots_finish(&r.table);
    r.done = true;
    report_result(loop, r);
}

// The receiver hold over a heard slot run, with a drawn release after it.
void hold_with_release(event_loop *loop, uint64_t end, uint16_t crc16, const char *sender) {
    mail_slots *ms = slots_of(loop);
    // The opener and the mail itself can both announce the same run. Only a later end replaces the
    // hold, so the second notice does not redraw the release.
    if (!ms || ms->hold.slots_end >= end) return;
    // The even draw keeps listeners from all keying the moment the slots end. A draw of 900 ms
    // gives a release 1050 ms after the end.
    const uint32_t draw = air_slot_draw(loop, uint32_t(crc16 ^ uint32_t(end)), k_release_tag, k_release_unit_ms, 0,
                                       rx_heard_draw_slots(loop, 12), SLOT_DRAW_EVEN);
    ms->hold.slots_end = end;
    ms->hold.release_ms = end + draw + k_release_guard_ms;
    ms->hold.crc16 = crc16;
    text_copy(ms->hold.sender, sizeof ms->hold.sender, sender ? sender : "", 10);
}

// Gathers every reason to stay quiet. A false result costs nothing but time: the table is
// unchanged and a later tick tries the same ask again.
bool may_ask(event_loop *loop, uint64_t now) {
    if (!event_loop_get_transmitter(loop) || event_loop_listen_only(loop) ||
        event_loop_mac_state(loop) != MAC_STATE_IDLE)
        return false;
    if (el_transmitter_ops_of(loop).tx_pending &&
        el_transmitter_ops_of(loop).tx_pending(event_loop_get_transmitter(loop)))
        return false;
    // Our own unanswered transmission and queued client sends go ahead of these asks.
    if (air_outstanding(loop)->active || csq_depth(air_client_send_queue(loop)) != 0) return false;
    // The release listen after a transmit hold, and the send side's own holds on sends.
    if (now < air_inhibit_release_ms(loop)) return false;
    if (now < air_sends_held_until(loop)) return false;
    if (inhibited(loop) || event_loop_audio_gone(loop) || sos_blocks(loop)) return false;
    if (air_emerg_rx_hold(loop, now)) return false;
    if (air_net_roll_hold(loop, now)) return false;
    // This includes the hold set by our own open slots or ask window, so two sender records cannot
    // ask across each other's answers.
    if (now < air_overhear_listen_until(loop)) return false;
    if (rx_air_hold_why(loop, now)) return false;
    if (air_bcast_repair_collecting(loop, now)) return false;
    return true;
}

// The table is marked only after the ask was accepted for sending, so a refused ask does not use
// up the recipient's turn.
void ask_next(event_loop *loop, mail_slots_sender &r, uint64_t now) {
    const int next = reply_slots_next_ask(&r.table);
    if (next < 0 || !may_ask(loop, now)) return;
    uint8_t packed[6];
    if (!callsign_compress(r.table.callsigns[next], packed)) return;
    if (mac_emit_qsl(loop, r.crc16, packed, true, -1, now) != 0) return;  // asked again on a later tick
    note_keydown(loop, now);
    reply_slots_asked(&r.table, next);
    r.ask_index = next;
    // Read straight after the submit so that it names this ask's burst. With 0, sender_tick skips
    // its unaired test and relies on the window alone.
    r.ask_seq = el_transmitter_ops_of(loop).last_submit_seq
                    ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                    : 0;
    r.touched_ms = now;
    // A first estimate counted from now; sender_tick corrects it through air_keyed_window_end.
    r.ask_window_end = now + k_ask_window_ms;
    hold_listen(loop, r.ask_window_end);
    const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_str("to", r.table.callsigns[next]),
                         log_kv_hex("crc16", r.crc16)};
    mail_log(LOG_INFO, "tx_mail_slot_ask", kv, std::size(kv));
}

// The hold is given back first, while ask_window_end still identifies it. An index of -1 is what
// lets the next ask go out.
void clear_ask(event_loop *loop, mail_slots_sender &r, uint64_t now) {
    give_back_hold(loop, r.ask_window_end, now);
    r.ask_index = -1;
    r.ask_seq = 0;
}

// One sender record's step; true when it sent an ask (one ask per tick over all records).
bool sender_tick(event_loop *loop, mail_slots_sender &r, uint64_t now, bool may_send) {
    // opened_ms stays 0 until the burst has aired, so a staged mail does nothing here. Finished
    // records and running slots are skipped too.
    if (!r.active || !r.opened_ms || r.done || now < r.slots_end_ms) return false;
    // Runs once per opened run: waiting recipients are settled and their heard-lately flags
    // refreshed before any of them is chosen for an ask.
    if (!r.over) {
        r.over = true;
        int waiting = 0;
        for (int i = 0; i < r.table.count; i++) waiting += r.table.states[i] == SLOT_WAITING;
        if (waiting) {
            reply_slots_slots_over(&r.table);
            mark_heard(loop, r.table);
            int confirmed = 0;
            for (int i = 0; i < r.table.count; i++) confirmed += r.table.states[i] == SLOT_CONFIRMED;
            const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_hex("crc16", r.crc16),
                                 log_kv_i32("count", r.with_slots), log_kv_i32("confirmed", confirmed)};
            mail_log(LOG_INFO, "mail_slots_over", kv, std::size(kv));
        }
    }
    // Tested before the grace time, so a complete set of confirmations is reported at once when
    // the slots end.
    if (reply_slots_all_confirmed(&r.table)) {
        finish(loop, r);
        return false;
    }
    // Late answers may still come in during the grace time without an ask being spent on them.
    if (now < r.ask_after_ms) return false;
    if (r.ask_index >= 0) {
        const uint64_t completed = completed_seq(loop);
        // The burst is completed or passed but has no key-up time, so it did not go on the air.
        // The recipient could not have heard it, and this is kept apart from an unanswered ask.
        if (r.ask_seq && !transmitter_keyed(loop, r.ask_seq) && completed >= r.ask_seq) {
            const char *to = r.table.callsigns[r.ask_index];
            reply_slots_ask_unaired(&r.table, r.ask_index);
            // The log values are taken before clear_ask, which sets the index and the sequence
            // back.
            const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_str("to", to), log_kv_u64("burst", r.ask_seq)};
            clear_ask(loop, r, now);
            mail_log(LOG_INFO, "mail_slot_ask_unaired", kv, std::size(kv));
            return false;
        }
        // The window is meant to run from key-up, so its end can move once the ask is keyed. The
        // old end is kept to find the hold that belongs to it.
        const uint64_t before = r.ask_window_end;
        const uint64_t end = air_keyed_window_end(loop, &r.ask_seq, &r.ask_window_end, k_ask_window_ms, "mail_slot_ask");
        if (r.ask_window_end != before && r.ask_window_end != UINT64_MAX) {
            // Giving back comes first because hold_listen does not shorten a hold. If the end
            // moves from 18000 to 19500, the 18000 hold is released and one to 19500 set.
            give_back_hold(loop, before, now);
            hold_listen(loop, r.ask_window_end);
        }
        if (now < end) return false;
        const char *to = r.table.callsigns[r.ask_index];
        // The window passed without an answer; the table keeps the run of unanswered asks, which
        // is logged below.
        reply_slots_ask_lapsed(&r.table, r.ask_index);
        const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_str("to", to),
                             log_kv_u32("unanswered_run", r.table.lapsed_run)};
        clear_ask(loop, r, now);
        mail_log(LOG_INFO, "mail_slot_ask_lapsed", kv, std::size(kv));
    }
    // Checked only with no ask open, so a mail taken by a gateway still lets the current ask run
    // out its window.
    if (r.taken || reply_slots_done_asking(&r.table)) {
        finish(loop, r);
        return false;
    }
    // Another record has asked in this tick; this one keeps its state and gets its chance later.
    if (!may_send) return false;
    // No ask is open here, so the sequence is 0. A different value afterwards shows that ask_next
    // really submitted one.
    const uint64_t seq_before = r.ask_seq;
    ask_next(loop, r, now);
    return r.ask_index >= 0 && r.ask_seq != seq_before;
}

// Our slot answer, while armed.
void own_slot_tick(event_loop *loop, mail_slots &ms, uint64_t now) {
    mail_slots_own &s = ms.own;
    if (!s.armed) return;
    // Listening only, a busy channel state, an own distress call and a transmit inhibit each bar
    // the answer. The key pick weighs this together with the slot's times.
    const bool can_key = event_loop_get_transmitter(loop) && !event_loop_listen_only(loop) &&
                         event_loop_mac_state(loop) == MAC_STATE_IDLE && !sos_blocks(loop) &&
                         !inhibited(loop);
    const bool fzevra = rx_plan_is_fzevra();
    // The FZevra plan has its own air time for the answer; whether it fits in a slot is decided by
    // reply_slot_air_fits.
    const uint64_t air = fzevra ? rx_fzevra_carriage_air_ms(1) : k_reply_air_ms;
    reply_slot_key_input in{.now = now, .open = s.open_ms, .key = s.key_ms, .key_by = s.key_by_ms,
                            .own_emergency = uint8_t(air_distress_sos_armed(loop)), .air_fits = uint8_t(reply_slot_air_fits(air)),
                            .may_key = uint8_t(can_key)};
    const int pick = reply_slot_key_pick(&in);
    // Only waiting leaves the slot armed for the next sweep.
    if (pick == SLOT_KEY_WAIT) return;
    // Disarmed before the submit, so a slot gives at most one answer. A failed submit is not tried
    // again, as a later answer would run into the next recipient's slot.
    s.armed = false;
    if (pick != SLOT_KEY) {
        const log_kv kv[] = {log_kv_str("to", s.sender_text), log_kv_hex("crc16", s.crc16),
                             log_kv_i32("position", s.position), log_kv_str("why", reply_slot_key_name(pick))};
        mail_log(LOG_INFO, "mail_slot_silent", kv, std::size(kv));
        return;
    }
    const tx_sender sender{
        .callsign = event_loop_callsign(loop), .token = air_tx_grid(loop), .operator_present = 1};
    tx_announce reply{};
    bool ok = tx_transmission_build_reply_ex(&reply, &sender, true, 0, 0, 0, s.crc16, 0) == TX_BUILD_OK;
    // The CRC of the packed sender callsign names whose mail is being acknowledged. The sending
    // side compares such a check in rx_reply_slots_ack_heard to pass over answers meant for
    // others.
    ok = ok && announce_ack_set_asker(reply.announce_air, crc16(s.sender, 6)) == 0;
    int32_t level = 0, snr = 0;
    // Optional: without a recent reading of the sender, the answer goes out without the heard
    // level.
    if (ok && air_heard_code(loop, s.sender_text, platform_wall_ms() / 1000, &level, &snr))
        announce_reply_set_heard(reply.announce_air, uint32_t(level));
    // Answers on the lane the mail came in on: lanes 0 to 2 are channels 1 to 3 and lane 3 is
    // channel 5. An unknown lane takes the gate's pick.
    const int32_t ch = s.lane >= 0 && s.lane <= 2 ? s.lane + 1 : s.lane == 3 ? 5 : announce_pick_or_default(loop, now);
    int rc = -1;
    if (ok && el_transmitter_ops_of(loop).submit) {
        // The transmitter gets the exact key time and a latest time 500 ms after it. Keying at
        // 20000 may thus slip to 20500 at most.
        const tx_submit_request req{.kind = TX_SUBMIT_SLOT_REPLY,
                                    .channel = ch,
                                    .announce = &reply,
                                    .at_ms = s.key_ms,
                                    .by_ms = s.key_by_ms,
                                    .kind_tag = TX_KIND_ARQ_REPLY + 1};
        rc = el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req);
    }
    if (rc != 0) {
        const log_kv kv[] = {log_kv_str("to", s.sender_text), log_kv_hex("crc16", s.crc16),
                             log_kv_i32("position", s.position), log_kv_str("why", "submit_failed")};
        mail_log(LOG_INFO, "mail_slot_silent", kv, std::size(kv));
        return;
    }
    if (station_manager *sm = event_loop_get_station_manager(loop)) station_manager_counter_add(sm, "acks_sent", 1);
    // Counted and noted only after an accepted submit, so a silent slot leaves no trace as an own
    // transmission.
    note_keydown(loop, now);
    const log_kv kv[] = {log_kv_str("to", s.sender_text), log_kv_hex("crc16", s.crc16),
                         log_kv_i32("position", s.position), log_kv_u64("late_ms", now > s.key_ms ? now - s.key_ms : 0)};
    mail_log(LOG_INFO, "tx_mail_slot_ack", kv, std::size(kv));
}

}  // namespace

// ---- sender ----

int rx_reply_slots_for_send(const uint8_t *payload, size_t size) {
    // Gives 0 for a payload that is not mail or does not decode. No own callsign is passed here,
    // as only the number of recipients matters.
    payload_mail_record mail{};
    int count = 0;
    if (decode_mail(payload, size, &mail)) {
        mail_list_placement p{};
        mail_list_place(&p, &mail, nullptr);
        if (reply_slots_apply(true, true, p.recipients)) count = reply_slots_count(p.recipients);
    }
    return count;
}

void rx_reply_slots_stage(event_loop *loop, uint32_t tx_id, uint16_t crc16_value, const uint8_t *payload,
                          size_t size, int32_t lane_code, bool bulk, uint64_t now) {
    mail_slots *ms = slots_of(loop);
    // Id 0 stands for no outbox mail and gets no record.
    if (!ms || tx_id == 0) return;
    payload_mail_record mail{};
    const bool decoded = decode_mail(payload, size, &mail);
    mail_list_placement p{};
    if (decoded) mail_list_place(&p, &mail, event_loop_callsign(loop));
    // A single recipient needs no slot run, so records exist only for mail with two or more.
    if (!decoded || p.recipients < 2) return;
    mail_slots_sender *r = nullptr;
    bool again = false;
    for (mail_slots_sender &s : ms->send)
        if (s.active && s.tx_id == tx_id) r = &s, again = true;
    // The same mail sent again keeps its confirmations and forgets the rest. Of confirmed, silent
    // and asked, the last two go back to waiting with their ask counts at 0.
    if (again) {
        reply_slot_table &t = r->table;
        for (int i = 0; i < t.count; i++) {
            if (t.states[i] != SLOT_CONFIRMED) t.states[i] = SLOT_WAITING;
            t.heard[i] = 0;
            t.ask_numbers[i] = 0;
        }
        t.asks_made = t.lapsed_run = t.reason_confirmed = t.reason_say_again = 0;
        r->over = false;
    } else {
        for (mail_slots_sender &s : ms->send)
            if (!r && !s.active) r = &s;
        // With no free record the one untouched for longest is overwritten, even if it is
        // unfinished; its result is then not reported.
        if (!r) {
            r = &ms->send[0];
            for (mail_slots_sender &s : ms->send)
                if (s.touched_ms < r->touched_ms) r = &s;
        }
        *r = mail_slots_sender{};
        r->tx_id = tx_id;
        // The return value counts all named recipients, while table.count holds those that got a
        // slot. The difference is reported as left out.
        r->named = reply_slots_table_build(&r->table, &mail, event_loop_callsign(loop));
        r->with_slots = r->table.count;
    }
    r->table.reason_fzevra = rx_plan_is_fzevra() ? 1 : 0;
    r->active = r->awaiting_air = true;
    // Takes the newest submitted burst as this mail's, so staging has to follow the mail's submit
    // directly, before anything else is submitted.
    r->staged_seq = el_transmitter_ops_of(loop).last_submit_seq && event_loop_get_transmitter(loop)
                        ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                        : 0;
    r->aired = false;
    r->crc16 = crc16_value;
    r->lead_ms = reply_slot_first_after_air_ms(bulk);
    r->lane = lane_index_of_code(lane_code);
    // Everything from an earlier run is put back here for new and repeated mail alike. Zero keeps
    // sender_tick away until the new burst has aired.
    r->opened_ms = 0;
    r->ask_index = -1;
    r->ask_seq = 0;
    r->done = r->taken = false;
    r->taken_by[0] = '\0';
    r->touched_ms = now;
    const log_kv kv[] = {log_kv_u32("tx_id", tx_id), log_kv_hex("crc16", crc16_value), log_kv_i32("count", r->with_slots),
                         log_kv_i32("named", r->named), log_kv_u64("burst", r->staged_seq), log_kv_bool("again", again)};
    mail_log(LOG_INFO, "mail_slots_staged", kv, std::size(kv));
}

// Opens the slots of staged mail whose burst has ended. The sweep calls it on each pass, and a
// record without an outcome yet is simply left waiting.
void rx_reply_slots_aired(event_loop *loop, uint64_t now) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return;
    const uint64_t completed = completed_seq(loop);
    for (mail_slots_sender &r : ms->send) {
        if (!r.active || !r.awaiting_air) continue;
        // 0 means not finished and 2 means finished without airing; otherwise the slots open. The
        // sequences are compared by their low 32 bits.
        const int airing = reply_slots_airing(uint32_t(r.staged_seq), r.aired, uint32_t(completed));
        if (airing == 0) continue;
        r.awaiting_air = false;
        // The record stays active with opened_ms at 0, so it neither asks nor reports until the
        // mail is staged again.
        if (airing == 2) {
            const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_hex("crc16", r.crc16), log_kv_u64("burst", r.staged_seq)};
            mail_log(LOG_INFO, "mail_slots_unaired", kv, std::size(kv));
            continue;
        }
        r.opened_ms = now;
        // The times count from the moment the end of the burst is noticed. If the slots end at
        // 40000, the first ask can go out at 62000.
        r.slots_end_ms = now + r.lead_ms + uint64_t(r.with_slots) * REPLY_SLOT_MS;
        r.ask_after_ms = r.slots_end_ms + k_ask_grace_ms;
        r.touched_ms = now;
        hold_listen(loop, r.slots_end_ms);
        const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_hex("crc16", r.crc16), log_kv_i32("count", r.with_slots),
                             log_kv_u64("first_in_ms", r.lead_ms), log_kv_u64("end_in_ms", r.slots_end_ms - now)};
        mail_log(LOG_INFO, "mail_slots_open", kv, std::size(kv));
    }
}

// Returns 1 when the acknowledgement belongs to one of our open mails, even if that recipient had
// already confirmed, and 0 otherwise.
int rx_reply_slots_ack_heard(event_loop *loop, const char *from, uint16_t crc16_value, int32_t asker_check,
                             uint64_t now) {
    mail_slots *ms = slots_of(loop);
    if (!ms || !from || !from[0]) return 0;
    // A negative check means the answer named no asker. Otherwise the low byte of our own
    // callsign's CRC must match, or the answer is for another station's mail with the same CRC-16.
    if (asker_check >= 0) {
        uint8_t own[6];
        if (!callsign_compress(event_loop_callsign(loop), own) ||
            (crc16(own, 6) & 0xff) != uint32_t(asker_check))
            return 0;
    }
    for (mail_slots_sender &r : ms->send) {
        if (!r.active || !r.opened_ms || r.crc16 != crc16_value) continue;
        int idx = -1;
        for (int i = 0; i < r.table.count && idx < 0; i++)
            if (same_cs(r.table.callsigns[i], from)) idx = i;
        // A station that is not in this table may still be in another record with the same CRC, so
        // the search goes on.
        if (idx < 0) continue;
        const uint8_t prev = r.table.states[idx];
        // Taken before reply_slots_ack changes the state; afterwards it could not be told whether
        // the open ask was the one answered.
        const bool asked = r.ask_index == idx && prev == SLOT_ASKED;
        reply_slots_ack(&r.table, from, now < r.ask_after_ms);
        // Repeats of a known confirmation change nothing and are not logged again.
        if (r.table.states[idx] != prev) {
            const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_str("from", from), log_kv_hex("crc16", crc16_value),
                                 log_kv_bool("in_slot", prev == SLOT_WAITING || prev == SLOT_SILENT),
                                 log_kv_bool("asked", asked), log_kv_bool("after_result", r.done)};
            mail_log(LOG_INFO, "mail_slot_confirmed", kv, std::size(kv));
            r.touched_ms = now;
        }
        // An answered ask ends its window early and frees the channel hold for the next ask.
        if (asked) clear_ask(loop, r, now);
        // The result was already reported. Either asking starts again for those left, or a
        // corrected result is reported at once.
        if (r.done) {
            const bool ask_again = reply_slots_late(&r.table) == 1;
            const log_kv kv[] = {log_kv_u32("tx_id", r.tx_id), log_kv_str("from", from),
                                 log_kv_str("then", ask_again ? "ask_again" : "report")};
            mail_log(LOG_INFO, "mail_slots_late_confirm", kv, std::size(kv));
            if (ask_again)
                r.done = false;
            else
                report_result(loop, r);
        }
        return 1;
    }
    return 0;
}

void rx_reply_slots_taken(event_loop *loop, uint32_t tx_id, const char *gateway) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return;
    for (mail_slots_sender &r : ms->send) {
        // Only the first gateway to take the mail is recorded; later notices are ignored.
        if (!r.active || r.tx_id != tx_id || r.taken) continue;
        r.taken = true;
        text_copy(r.taken_by, sizeof r.taken_by, gateway && gateway[0] ? gateway : "a gateway", 10);
        const log_kv kv[] = {log_kv_u32("tx_id", tx_id), log_kv_str("by", r.taken_by), log_kv_bool("after_result", r.done)};
        mail_log(LOG_INFO, "mail_slots_taken", kv, std::size(kv));
        // A finished record reports again with the gateway's name. An unfinished one is closed by
        // sender_tick after the grace time and any open ask.
        if (r.done) report_result(loop, r);
    }
}

int rx_reply_slots_take_confirmed(event_loop *loop, uint32_t *tx_ids, int cap) {
    mail_slots *ms = slots_of(loop);
    if (!ms || !tx_ids || cap <= 0) return 0;
    // Hands out the oldest ids first and moves the rest down. With 5 stored and a cap of 3, the
    // caller gets 3 and 2 remain for the next call.
    const int n = ms->confirmed_count < cap ? ms->confirmed_count : cap;
    std::memcpy(tx_ids, ms->confirmed, sizeof tx_ids[0] * size_t(n));
    std::memmove(ms->confirmed, ms->confirmed + n, sizeof ms->confirmed[0] * size_t(ms->confirmed_count - n));
    ms->confirmed_count -= n;
    return n;
}

void rx_reply_slots_say_again_heard(event_loop *loop, uint16_t crc16_value) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return;
    // Marks each mail with this CRC, as the request alone does not tell two such mails apart.
    for (mail_slots_sender &r : ms->send)
        if (r.active && r.crc16 == crc16_value) r.table.reason_say_again = 1;
}

bool rx_reply_slots_all_confirmed(event_loop *loop, uint32_t tx_id) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return false;
    // Recipients left without a slot make this false even when every slot has confirmed. The first
    // active record with the id decides.
    for (const mail_slots_sender &r : ms->send)
        if (r.active && r.tx_id == tx_id) return r.named == r.with_slots && reply_slots_all_confirmed(&r.table);
    return false;
}

bool rx_reply_slots_all_confirmed_crc(event_loop *loop, uint16_t crc16_value) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return false;
    // The same test by CRC; if two active mails share the CRC, the earlier record in the array
    // answers.
    for (const mail_slots_sender &r : ms->send)
        if (r.active && r.crc16 == crc16_value) return r.named == r.with_slots && reply_slots_all_confirmed(&r.table);
    return false;
}

int rx_reply_slots_reair_everyone(event_loop *loop, uint32_t tx_id, const uint8_t *payload, size_t size) {
    payload_mail_record mail{};
    // A payload that cannot be read as mail goes to everyone, the choice that leaves nobody out.
    if (!decode_mail(payload, size, &mail)) return 1;
    reply_slot_table t{};
    reply_slots_table_build(&t, &mail, event_loop_callsign(loop));
    bool known = false;
    if (mail_slots *ms = slots_of(loop)) {
        for (const mail_slots_sender &r : ms->send) {
            if (!r.active || r.tx_id != tx_id) continue;
            // States are matched by position. That holds because both tables are built from the
            // same mail with the same own callsign, and so list the recipients in the same order.
            std::memcpy(t.states, r.table.states, sizeof t.states);
            known = true;
        }
    }
    // Refreshed for this decision, since the flags in the sender's record may be old or not yet
    // set.
    mark_heard(loop, t);
    const int everyone = reply_slots_reair_everyone(&t) ? 1 : 0;
    const log_kv kv[] = {log_kv_u32("tx_id", tx_id), log_kv_str("to", everyone ? "everyone" : "gateway"),
                         log_kv_bool("known", known)};
    mail_log(LOG_INFO, "mail_reair_route", kv, std::size(kv));
    return everyone;
}

// ---- receiver ----

void rx_reply_slots_opener_heard(event_loop *loop, uint16_t crc16_value, const char *sender, int32_t slots,
                                 uint64_t opener_end_ms, bool bulk, uint64_t now) {
    // An opener without slots gives nothing to wait for, and our own opener is handled on the
    // sending side.
    if (!slots_of(loop) || slots <= 0 || !sender || !sender[0] ||
        same_cs(sender, event_loop_callsign(loop)))
        return;
    // Holds the channel from the opener alone, so a station that then fails to decode the mail
    // still keeps quiet through the answers.
    const uint64_t end = opener_end_ms + reply_slot_first_after_air_ms(bulk) + uint64_t(slots) * REPLY_SLOT_MS;
    hold_listen(loop, end);
    hold_with_release(loop, end, crc16_value, sender);
    const log_kv kv[] = {log_kv_str("from", sender), log_kv_hex("crc16", crc16_value), log_kv_i32("count", slots),
                         log_kv_u64("end_in_ms", end > now ? end - now : 0)};
    mail_log(LOG_INFO, "mail_slots_opener_heard", kv, std::size(kv));
}

void rx_reply_slots_anchor(event_loop *loop, uint64_t end_of_air_ms, bool bulk, int32_t lane,
                           uint64_t fallback_ms, int32_t opener_count) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return;
    mail_slots_anchor &a = ms->anchor;
    // Must be set before rx_reply_slots_rx_mail runs for the same mail; without an anchor that
    // call has no slot times and returns.
    a.anchored = true;
    a.lane = lane;
    // An end-of-air time of 0 means it was not measured, and the fallback takes its place. The
    // lead before the first slot is added to either.
    a.anchor_ms = (end_of_air_ms ? end_of_air_ms : fallback_ms) + reply_slot_first_after_air_ms(bulk);
    // A negative count means the opener named none, while 0 is a real statement of no slots. The
    // flag keeps the two apart.
    a.opener_named = opener_count >= 0;
    a.opener_count = opener_count >= 0 ? opener_count : 0;
}

void rx_reply_slots_anchor_clear(event_loop *loop) {
    if (mail_slots *ms = slots_of(loop)) ms->anchor = mail_slots_anchor{};
}

void rx_reply_slots_rx_mail(event_loop *loop, const payload_mail_record *mail, const char *sender,
                            uint16_t crc16_value, uint64_t now) {
    mail_slots *ms = slots_of(loop);
    // Mail without an anchor is ignored here, as is a copy of our own mail.
    if (!ms || !mail || !ms->anchor.anchored || !sender || same_cs(sender, event_loop_callsign(loop)))
        return;
    mail_list_placement p{};
    mail_list_place(&p, mail, event_loop_callsign(loop));
    if (p.recipients < 2) return;
    const mail_slots_anchor &a = ms->anchor;
    const int ours = reply_slots_count(p.recipients);
    // The slot count can come from the opener or from the mail's list. The choice is left to one
    // rule, and a disagreement is only logged.
    const int count = reply_slots_rx_count(a.opener_named, a.opener_count, p.recipients);
    if (a.opener_named && a.opener_count != ours) {
        const log_kv kv[] = {log_kv_str("from", sender), log_kv_hex("crc16", crc16_value),
                             log_kv_i32("opener", a.opener_count), log_kv_i32("named", p.recipients),
                             log_kv_i32("ours", ours)};
        mail_log(LOG_WARN, "rx_opener_slots_mismatch", kv, std::size(kv));
    }
    if (count <= 0) return;
    const uint64_t end = a.anchor_ms + uint64_t(count) * REPLY_SLOT_MS;
    // Set whether or not we have a slot, so that we do not talk over the other recipients'
    // answers.
    hold_listen(loop, end);
    hold_with_release(loop, end, crc16_value, sender);
    // A slot number at or beyond the count gets no answer: with 4 slots, position 4 stays silent
    // and only the hold applies.
    if (p.own_slot >= 0 && p.own_slot < count) {
        reply_slot_window w{};
        reply_slot_window_at(&w, a.anchor_ms, p.own_slot, REPLY_SLOT_MS);
        mail_slots_own &s = ms->own;
        // There is one own slot per loop, so a new mail replaces an answer still waiting for an
        // earlier one.
        s = mail_slots_own{};
        s.armed = true;
        // A sender whose name does not pack as a callsign is packed as a token instead, so the
        // answer can still carry a check.
        if (!callsign_compress(sender, s.sender)) callsign_compress_token(sender, s.sender);
        text_copy(s.sender_text, sizeof s.sender_text, sender, 10);
        s.crc16 = crc16_value;
        s.lane = a.lane;
        s.position = p.own_slot;
        s.count = count;
        s.key_ms = w.key;
        // The comparison keeps the unsigned subtraction from wrapping: a key time of 100 gives 0,
        // not a huge number.
        s.open_ms = w.key > k_slot_open_early_ms ? w.key - k_slot_open_early_ms : 0;
        s.key_by_ms = w.key + k_slot_key_by_ms;
        const log_kv kv[] = {log_kv_str("from", sender), log_kv_hex("crc16", crc16_value),
                             log_kv_i32("position", p.own_slot), log_kv_i32("count", count),
                             log_kv_u64("start_in_ms", w.key > now ? w.key - now : 0)};
        mail_log(LOG_INFO, "mail_slot_armed", kv, std::size(kv));
        return;
    }
    const log_kv kv[] = {log_kv_str("from", sender), log_kv_hex("crc16", crc16_value), log_kv_i32("count", count),
                         log_kv_i32("position", p.own_slot), log_kv_bool("opener", a.opener_named),
                         log_kv_u64("end_in_ms", end > now ? end - now : 0)};
    mail_log(LOG_INFO, "mail_slots_heard", kv, std::size(kv));
}

bool rx_reply_slots_running(event_loop *loop, uint64_t now) {
    const mail_slots *ms = slots_of(loop);
    // Covers runs heard from other stations; our own runs as sender are not looked at here.
    return ms && now < ms->hold.slots_end;
}

uint64_t rx_reply_slots_release_ms(event_loop *loop, uint64_t now) {
    const mail_slots *ms = slots_of(loop);
    // A release time that has passed reads as 0, meaning no release is pending.
    return ms && ms->hold.release_ms > now ? ms->hold.release_ms : 0;
}

uint64_t rx_reply_slots_hold_until(event_loop *loop, uint64_t now) {
    const mail_slots *ms = slots_of(loop);
    if (!ms) return 0;
    // Takes the latest of the heard run, our own slot runs and any open ask window. 0 means that
    // none of them reaches beyond now.
    uint64_t until = ms->hold.slots_end;
    for (const mail_slots_sender &r : ms->send) {
        if (!r.active || !r.opened_ms) continue;
        until = std::max(until, r.slots_end_ms);
        if (r.ask_index >= 0) until = std::max(until, r.ask_window_end);
    }
    return until > now ? until : 0;
}

void rx_reply_slots_sweep(event_loop *loop, uint64_t now) {
    mail_slots *ms = slots_of(loop);
    if (!ms) return;
    // Our own answer comes first because its slot time is fixed, while the asks below can wait for
    // a later tick.
    own_slot_tick(loop, *ms, now);
    // Remembers a key-up as soon as it is seen. It has to run before rx_reply_slots_aired, which
    // uses the flag to tell an aired burst from one that was dropped.
    for (mail_slots_sender &r : ms->send)
        if (r.active && r.awaiting_air && !r.aired && transmitter_keyed(loop, r.staged_seq)) r.aired = true;
    rx_reply_slots_aired(loop, now);
    bool asked = false;
    // sender_tick stands left of the "||" so that each record is still stepped after one has
    // asked. The other way round, the rest would be skipped and their windows would not be checked
    // in this tick.
    for (mail_slots_sender &r : ms->send) asked = sender_tick(loop, r, now, !asked) || asked;
}
