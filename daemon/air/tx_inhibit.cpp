/*
 * Runs the transmit hold (Inhibit) on the event loop: operator presses, the soft hold that waits
 * for current traffic to finish, and the listening time after a release. A press is turned into a
 * target state, and air_set_tx_inhibit carries out the full hold or its release, updating the
 * record, the transmitter and the published word before the begin or end steps run. An exchange
 * caught by a hold is parked for later, a broadcast goes back to the outbox queue, and relay
 * requests wait in slots that air_inhibit_tick empties. The shared state is the inhibit part of
 * the loop's air record.
 */
#include "daemon/air/tx_inhibit.h"

#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>

#include "daemon/air/air_record.h"
#include "daemon/air/send_holds.h"
#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/inhibit_word.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/presence_token.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_words.h"
#include "daemon/tx/tx_build.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/event_loop.h"

namespace {

constexpr int64_t k_heard_window_s = 1800;
constexpr int k_max_release_slots = 12;  // the release draw never spreads over more slots
constexpr uint32_t k_release_unit_ms = 450;
constexpr uint32_t k_release_guard_ms = 350;
constexpr size_t k_scratch_bytes = 512 * 1024;

// A full hold wins over a soft one in the name; the two flags are not meant to be read separately
// here.
const char *state_name(event_loop *loop) {
    const air_inhibit_state &st = air_record_of(loop)->inhibit;
    return st.inhibited ? "on" : st.soft ? "soft" : "off";
}

// Publishes the hold on the loop's word with the phase and flag given; the transmitter's level
// and the setter come from the record.
void publish(event_loop *loop, int32_t phase, bool flag) {
    const air_inhibit_state &st = air_record_of(loop)->inhibit;
    // The word is read first and written back whole, so fields not set here keep their values.
    // Level and setter are taken from the record, so a caller must change the record before it
    // publishes. Level 2 stands for a tune hold (source 3), level 1 for the other holds.
    el_inhibit_word w = el_inhibit_word_read(loop);
    w.phase = phase;
    w.flag = flag;
    w.level = !st.inhibited ? 0 : st.source == 3 ? 2 : 1;
    w.setter = st.setter;
    el_inhibit_word_publish(loop, &w);
}

bool rx_any_active(event_loop *loop) { return el_rx_route_of(loop)->sessions_open; }

void hard_cut(event_loop *loop) {
    if (!event_loop_get_transmitter(loop) || !el_transmitter_ops_of(loop).cut_on_air) return;
    int32_t tag = 0;
    // A zero sequence means no burst was cut, and then nothing is marked, requeued or logged.
    const uint64_t seq = el_transmitter_ops_of(loop).cut_on_air(event_loop_get_transmitter(loop), &tag);
    if (seq == 0) return;
    log_kv kv[] = {log_kv_u64("burst", seq), log_kv_str("kind", tx_kind_tag_name(uint32_t(tag)))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_hard_cut", kv, std::size(kv));
    tx_outstanding &out = *air_outstanding(loop);
    // The mark is picked up by air_reply_wait_park, which parks the exchange once its reply wait
    // is looked at. A burst kind that carries no exchange leaves the outstanding one alone.
    if (out.active && tx_kind_tag_carries_exchange(uint32_t(tag))) {
        out.cut_on_air = 1;
        out.cut_seq = seq;
    }
    air_inhibit_state &st = air_record_of(loop)->inhibit;
    // Only the noted broadcast is requeued, and only if its own burst was the one cut; a different
    // sequence number leaves the note in place. The id is cleared before the requeue, so one note
    // leads to at most one requeue here.
    if (st.lone_bcast_tx_id == 0 || st.lone_bcast_seq != seq) return;
    const uint32_t tx_id = st.lone_bcast_tx_id;
    st.lone_bcast_tx_id = 0;
    // A long-burst broadcast is requeued whole by air_inhibit_requeue_broadcast.
    if (air_longburst(loop)->active && air_longburst(loop)->broadcast) return;
    const uint32_t queued = air_inhibit_requeue_row(loop, tx_id);
    log_kv rkv[] = {log_kv_str("why", "cut_on_air"), log_kv_u32("tx_id", tx_id), log_kv_bool("queued", queued != 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_requeues_broadcast", rkv, std::size(rkv));
}

// The presence beacon that tells the band the station is back after the operator's hold.
void arm_release_presence(event_loop *loop) {
    // A one-shot beacon already waiting is kept rather than replaced by this one.
    if (air_record_of(loop)->beacons.oneshot.pending) return;
    if (!callsign_is_valid(event_loop_callsign(loop)) || callsign_is_placeholder(event_loop_callsign(loop)))
        return;
    if (const beacon_convergence *conv = air_convergence(loop); conv && conv->phase == CONV_LISTENING) return;
    tx_sender sender{
        .callsign = event_loop_callsign(loop), .token = air_tx_grid(loop), .operator_present = 1};
    tx_beacon beacon{};
    if (tx_transmission_build_presence_beacon(&beacon, &sender, 0) != TX_BUILD_OK) return;
    air_beacon_oneshot_store(loop, &beacon, "released");
    // This flag, together with the label "released", lets a new hold recognise the beacon and
    // withdraw it if it is still pending.
    air_record_of(loop)->inhibit.release_presence_armed = true;
}

void set_transmitter_inhibit(event_loop *loop, int level) {
    if (event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).set_inhibit)
        el_transmitter_ops_of(loop).set_inhibit(event_loop_get_transmitter(loop), level);
}

}  // namespace

// Packs four yes/no facts into one word, a byte each from the lowest: transmission pending,
// receiving, granted, exchange under way. Zero means idle. A pending transmission during an active
// exchange in the transmit state gives 0x01000001. A parked exchange does not count, so it cannot
// keep a soft hold waiting.
uint32_t air_busy_facts(event_loop *loop) {
    const uint32_t state = event_loop_mac_state(loop);
    const tx_outstanding &out = *air_outstanding(loop);
    const uint32_t pending = event_loop_tx_pending(loop) ? 1 : 0;
    const uint32_t receiving = state == MAC_STATE_RX_TRANSMISSION ? 1 : 0;
    const uint32_t granted = air_granted(loop) ? 1 : 0;
    const uint32_t exchange = out.active && !out.parked &&
                                      (state == MAC_STATE_WAIT_REPLY || state == MAC_STATE_TX_TRANSMISSION ||
                                       out.ask_state == 3)
                                  ? 1
                                  : 0;
    return pending | receiving << 8 | granted << 16 | exchange << 24;
}

// Changes just the record's flag and the published word: the transmitter is not told, no exchange
// is parked and the source stays as it was. A following air_set_tx_inhibit(on) therefore finds the
// hold already on and skips the begin steps and the start time.
void air_inhibit_hold_at_once(event_loop *loop, bool on) {
    if (!loop) return;
    air_record_of(loop)->inhibit.inhibited = on;
    publish(loop, el_inhibit_word_read(loop).phase, on);
}

// Phases outside 0 to 2 are ignored. Elsewhere in this code 0 is published for no hold, 1 for a
// soft hold and 2 for a full one.
void air_inhibit_set_phase(event_loop *loop, int32_t phase) {
    if (loop && phase >= 0 && phase <= 2) publish(loop, phase, el_inhibit_word_read(loop).flag);
}

// Without a loop the answer is "inhibited", so a caller lacking one holds back rather than sends.
bool air_inhibited(event_loop *loop) { return loop ? air_record_of(loop)->inhibit.inhibited : true; }

bool air_inhibit_soft(event_loop *loop) { return loop && air_record_of(loop)->inhibit.soft; }

// The reverse of publish: rebuilds the record from the word. Level 2 gives source 3 (tune); level
// 1 with setter 1 gives source 1 (launch), with another setter source 2 (operator); level 0 gives
// source 0. Soft is set only when there is no full hold and the phase is 1.
void air_inhibit_seed(event_loop *loop, air_inhibit_state *st) {
    if (!st) return;
    const el_inhibit_word w = el_inhibit_word_read(loop);
    st->inhibited = w.level != 0;
    st->soft = !st->inhibited && w.phase == 1;
    st->source = w.level == 2 ? 3 : !st->inhibited ? 0 : w.setter == 1 ? 1 : 2;
    st->setter = w.setter;
}

// Works out the target state first, logs it, then acts. Releasing leads to "off" from any state. A
// plain press gives "on" when idle and "soft" when busy; a hard press gives "on" at once and cuts
// the burst if busy.
void air_inhibit_press(event_loop *loop, bool on, bool hard) {
    if (!loop) return;
    const uint64_t now = platform_time_ms();
    air_inhibit_state &st = air_record_of(loop)->inhibit;
    // An operator press during a tune hold takes the hold over: the source becomes operator and
    // the transmitter level drops from 2 to 1. It happens before the state is read, and as the
    // hold was already on, the begin steps do not run again.
    if (on && st.inhibited && st.source == 3) air_set_tx_inhibit(loop, true, "operator");
    if (on) air_record_of(loop)->inhibit.operator_presses++;
    const char *from = state_name(loop);
    const uint32_t facts = air_busy_facts(loop);
    const bool busy = facts != 0;
    const char *to;
    bool cut = false;
    if (!on) {
        to = "off";
    } else if (st.inhibited) {
        to = "on";
    } else if (hard) {
        to = "on";
        cut = busy;
    } else {
        // A soft hold stays soft on another plain press, even if the traffic has just ended;
        // air_inhibit_tick is what completes it.
        to = busy || st.soft ? "soft" : "on";
    }
    log_kv kv[] = {log_kv_bool("on", on),  log_kv_bool("hard", hard), log_kv_str("from", from),
                   log_kv_str("to", to),   log_kv_bool("busy", busy), log_kv_bool("cut", cut)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_press", kv, std::size(kv));
    if (std::strcmp(to, "off") == 0) {
        air_set_tx_inhibit(loop, false, "operator");
        air_record_of(loop)->inhibit.operator_changes++;
        return;
    }
    if (std::strcmp(to, "soft") == 0) {
        // A repeated press keeps the first press time, so the logged wait covers the whole soft
        // phase.
        if (st.soft) return;
        st.soft = true;
        st.soft_press_ms = now;
        // The soft phase only sets the record and the word. The transmitter is not inhibited yet,
        // which lets the running exchange finish.
        publish(loop, 1, true);
        log_kv skv[] = {log_kv_bool("tx_pending", (facts & 0xff) != 0),
                        log_kv_bool("receiving", (facts >> 8 & 0xff) != 0),
                        log_kv_bool("granted", (facts >> 16 & 0xff) != 0),
                        log_kv_bool("exchange", (facts >> 24 & 0xff) != 0), log_kv_u64("waited_ms", 0)};
        air_record_of(loop)->inhibit.operator_changes++;
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_soft", skv, std::size(skv));
        if (air_record_of(loop)->inhibit.hook) air_record_of(loop)->inhibit.hook(loop, air_record_of(loop)->inhibit.hook_user);
        return;
    }
    // The hold goes on before the cut. Any exchange waiting for a reply is parked by then, and a
    // broadcast requeued by the cut is reported as held by Inhibit.
    air_set_tx_inhibit(loop, true, "operator");
    if (cut) hard_cut(loop);
}

// Has two jobs, depending on the state: it turns a soft hold into a full one once the busy facts
// are all clear, or, with no hold, releases relay requests kept during an earlier one. A full hold
// or a missing sound device stops both.
void air_inhibit_tick(event_loop *loop, uint64_t now_ms) {
    if (!loop || event_loop_audio_gone(loop) || air_inhibited(loop)) return;
    air_inhibit_state &st = air_record_of(loop)->inhibit;
    if (st.soft) {
        if (air_busy_facts(loop) != 0) return;
        const uint64_t waited = now_ms > st.soft_press_ms ? now_ms - st.soft_press_ms : 0;
        log_kv kv[] = {log_kv_bool("tx_pending", false), log_kv_bool("receiving", false),
                       log_kv_bool("granted", false),    log_kv_bool("exchange", false),
                       log_kv_u64("waited_ms", waited)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_soft_done", kv, std::size(kv));
        air_set_tx_inhibit(loop, true, "operator");
        return;
    }
    // Held requests wait for the listening time after the release and for an idle MAC. One request
    // goes out per call, in slot order, so the next one has to meet the same conditions again.
    if (now_ms < st.release_ms || event_loop_mac_state(loop) != MAC_STATE_IDLE) return;
    for (air_inhibit_held_request &h : st.held) {
        if (h.crc16 == 0) continue;
        // The request is copied out and its slot cleared before routing. held_count must drop with
        // each cleared slot, as it is the number of slots with a non-zero CRC.
        air_inhibit_held_request req = h;
        h = air_inhibit_held_request{};
        st.held_count.fetch_sub(1);
        log_kv kv[] = {log_kv_str("dest", req.dest), log_kv_hex("crc16", req.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_inhibit_released", kv, std::size(kv));
        el_force_relay_route(loop, req.dest, req.crc16);
        return;
    }
}

// Keeps a relay request until the hold is over. Returns false when it cannot be kept: a bad
// argument, or every slot taken by other requests.
bool air_inhibit_hold_relay_request(event_loop *loop, const char *dest, uint16_t crc16) {
    // A zero CRC marks a free slot, so such a request cannot be kept.
    if (!loop || !dest || crc16 == 0) return false;
    air_inhibit_state &st = air_record_of(loop)->inhibit;
    air_inhibit_held_request *slot = nullptr;
    // A request already held for the same destination and CRC reuses its slot, so duplicates
    // neither use up room nor raise the count. The comparison stops at the length the slot can
    // store, which makes an overlong destination match its shortened copy.
    for (air_inhibit_held_request &h : st.held)
        if (h.crc16 != 0 && h.crc16 == crc16 && std::strncmp(h.dest, dest, sizeof h.dest - 1) == 0) slot = &h;
    if (!slot) {
        for (air_inhibit_held_request &h : st.held) {
            if (h.crc16 == 0) {
                slot = &h;
                st.held_count.fetch_add(1);
                break;
            }
        }
    }
    if (!slot) return false;
    text_copy(slot->dest, sizeof slot->dest, dest, sizeof slot->dest - 1);
    slot->crc16 = crc16;
    log_kv kv[] = {log_kv_str("dest", slot->dest), log_kv_hex("crc16", crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_request_inhibit_held", kv, std::size(kv));
    return true;
}

// Runs when a hold starts, not when one changes its source. An exchange is parked here only while
// it waits for a reply; one whose burst is still on the air is left for air_reply_wait_park.
void air_inhibit_hold_begins(event_loop *loop, uint64_t) {
    if (!loop) return;
    const tx_outstanding &out = *air_outstanding(loop);
    if (out.active && !out.parked && event_loop_mac_state(loop) == MAC_STATE_WAIT_REPLY)
        el_mac_state_set(loop, air_inhibit_park_exchange(loop, "hold_begins", false), "INHIBIT", "NONE");
    air_beacon_oneshot &shot = air_record_of(loop)->beacons.oneshot;
    // The station is going silent again, so a pending beacon announcing its return is withdrawn.
    // The label check spares a one-shot stored for another reason.
    if (air_record_of(loop)->inhibit.release_presence_armed && shot.pending && std::strcmp(shot.label, "released") == 0) {
        shot.pending = false;
        log_kv kv[] = {log_kv_str("why", "held_again")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "inhibit_release_presence_not_needed", kv, std::size(kv));
    }
    air_record_of(loop)->inhibit.release_presence_armed = false;
}

void air_inhibit_hold_ends(event_loop *loop, uint64_t now_ms, int32_t origin) {
    if (!loop) return;
    // This draw also moves the record's release time, which the held relay requests wait for.
    const uint64_t release = air_release_listen(loop, now_ms);
    tx_outstanding &out = *air_outstanding(loop);
    // An exchange parked by the hold after its data had aired waits out the drawn time before it
    // resumes. In the other cases the resume time is 0 and adds no delay.
    if (out.active && out.parked) out.resume_ms = out.parked_by_inhibit && out.data_aired_at_park ? release : 0;
    // The quiet request is used up by this release whatever its origin. The beacon is armed only
    // when an operator hold (source 2) ends without one; launch and tune holds end without a
    // beacon.
    const bool quiet = air_record_of(loop)->inhibit.quiet_release.exchange(false);
    if (origin == 2 && !quiet) arm_release_presence(loop);
    const uint64_t set_ms = air_record_of(loop)->inhibit.set_ms;
    const uint64_t held = set_ms && now_ms > set_ms ? now_ms - set_ms : 0;
    log_kv kv[] = {log_kv_u64("held_ms", held), log_kv_u64("queued", csq_depth(air_client_send_queue(loop))),
                   log_kv_bool("exchange", air_outstanding(loop)->active != 0),
                   log_kv_bool("presence", air_record_of(loop)->inhibit.release_presence_armed),
                   log_kv_u64("listen_ms", release - now_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_released", kv, std::size(kv));
}

// Parks the active exchange and returns the MAC state to go to, receiving if a receive session is
// open and idle otherwise. It does not set that state itself; callers pass the result to
// el_mac_state_set. Without an active exchange only the state is worked out.
uint32_t air_inhibit_park_exchange(event_loop *loop, const char *why, bool spend_ask) {
    if (!loop) return MAC_STATE_IDLE;
    tx_outstanding &out = *air_outstanding(loop);
    if (out.active) {
        air_record_of(loop)->inhibit.seg_abort_due = true;  // the send queue aborts its segmented send
        const bool ask_pending = tx_outstanding_ask_pending(&out);
        // The send side steps the ask of an exchange it opened itself (it has parked it already).
        const bool ask_kept = event_loop_send_side(loop) != nullptr;
        bool aired = out.data_aired != 0;
        // A pending ask that is a probe makes the exchange count as not aired even if its data
        // went out, so hold_ends gives it no listening wait.
        if (!aired || (ask_pending && out.ask_probe)) {
            if (!ask_kept && (out.ask_state == 1 || out.ask_state == 3)) out.ask_state = 2;
            aired = false;
        } else if (ask_pending && !ask_kept) {
            out.ask_state = 4;
        }
        if (spend_ask && out.ask_budget > 0) out.ask_budget--;
        out.parked = 1;
        // The old deadline and resume time are dropped: a parked exchange must not time out on a
        // wait that began before the hold. Whoever wants a resume time sets it after this call.
        out.resume_ms = 0;
        out.resend_whole = 1;
        out.deadline_ms = 0;
        out.parked_by_inhibit = 1;
        out.data_aired_at_park = aired ? 1 : 0;
        // Clearing the mark keeps one cut from parking the exchange a second time.
        out.cut_on_air = 0;
        air_arq_grade_clear(loop);
        log_kv kv[] = {log_kv_str("why", why ? why : ""), log_kv_str("to", out.dest), log_kv_bool("data_aired", aired),
                       log_kv_u32("corr_id", out.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_parks_exchange", kv, std::size(kv));
    }
    return rx_any_active(loop) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE;
}

// Puts an outbox row back to pending and posts it again as an operator send. Returns the row id,
// or 0 when it was not queued. Ids above the 32-bit range are refused because the send carries its
// id in 32 bits.
uint32_t air_inhibit_requeue_row(event_loop *loop, int64_t tx_id) {
    if (!loop || tx_id <= 0 || tx_id > int64_t(UINT32_MAX) || !event_loop_get_station_manager(loop)) return 0;
    station_manager *sm = event_loop_get_station_manager(loop);
    // The scratch memory for the row lasts until this function returns and is released on every
    // path.
    std::unique_ptr<arena, decltype(&arena_destroy)> scratch(arena_create(k_scratch_bytes), arena_destroy);
    outbox_item item{};
    if (!scratch || station_manager_outbox_get(sm, tx_id, scratch.get(), &item) != 1) return 0;
    const bool gone = event_loop_audio_gone(loop);
    // The row becomes pending before the post, so it is already in that state when the send is
    // taken from the loop's queue. If the post fails, the row is marked failed further down and
    // does not stay pending with nothing to send it.
    station_manager_outbox_set_state(sm, tx_id, OUTBOX_PENDING, nullptr);
    send_request *send = item.body && item.body_len > 0
                             ? send_request_create(item.dst, 0, item.body, uint32_t(item.body_len))
                             : nullptr;
    bool queued = false;
    if (send) {
        send->id = uint32_t(tx_id);
        send->kind = uint32_t(item.kind);
        send->cap_rate = item.cap_rate;
        send->send_tick = -2;
        send->operator_send = 1;
        // On the loop thread a full queue of its own is never waited on.
        loop_message msg{LOOP_MSG_CLIENT_SEND, send, sizeof(send_request) + send->body_len, platform_time_ms()};
        queued = event_loop_try_post(loop, &msg) == 0;
        // A refused post leaves the request with this function, which frees it; once posted it
        // must not be touched here.
        if (!queued) send_request_free(send);
    }
    if (queued) {
        event_loop_publish_tx_status(loop, uint64_t(tx_id), "queued",
                                     gone ? EL_SEND_HELD_NO_AUDIO : EL_SEND_HELD_INHIBIT);
        return uint32_t(tx_id);
    }
    const char *text = gone ? "it could not wait for the sound device to come back (the send queue was full): "
                              "send it again"
                            : "it could not wait for Inhibit to be lifted (the send queue was full): send it again";
    station_manager_outbox_set_state(sm, tx_id, OUTBOX_FAILED, text);
    event_loop_publish_tx_status(loop, uint64_t(tx_id), "failed", text);
    return 0;
}

bool air_inhibit_requeue_broadcast(event_loop *loop, const char *why) {
    if (!loop || !air_longburst(loop)->active || !air_longburst(loop)->broadcast) return false;
    // The row id is read before the exchange is reset, as the requeue and the log still need it.
    const uint32_t tx_id = air_outstanding(loop)->tx_id;
    tx_exchange_reset(air_outstanding(loop), air_longburst(loop));
    air_arq_grade_clear(loop);
    const uint32_t queued = air_inhibit_requeue_row(loop, tx_id);
    log_kv kv[] = {log_kv_str("why", why ? why : ""), log_kv_u32("tx_id", tx_id), log_kv_bool("queued", queued != 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_requeues_broadcast", kv, std::size(kv));
    // With the exchange gone, a transmit state with nothing pending would have no end to wait for,
    // so it is left here. While a transmission is pending the state stays.
    if (event_loop_mac_state(loop) == MAC_STATE_TX_TRANSMISSION && !event_loop_tx_pending(loop))
        el_mac_state_set(loop, rx_any_active(loop) ? MAC_STATE_RX_TRANSMISSION : MAC_STATE_IDLE, "INHIBIT",
                         "NONE");
    return true;
}

// Remembers which outbox row a single-burst broadcast came from, so hard_cut can match the cut
// sequence number and requeue that row. A tx_id of 0 clears the note.
void air_inhibit_note_lone_broadcast(event_loop *loop, uint64_t seq, uint32_t tx_id) {
    if (!loop) return;
    air_record_of(loop)->inhibit.lone_bcast_seq = seq;
    air_record_of(loop)->inhibit.lone_bcast_tx_id = tx_id;
}

uint32_t air_release_slots(event_loop *loop) {
    int heard = 0;
    if (loop && event_loop_get_station_manager(loop)) {
        // Twelve heard stations already give the most slots: no need to count further.
        heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                      int64_t(platform_wall_ms() / 1000) - k_heard_window_s,
                                                      nullptr, k_max_release_slots);
    }
    // Fewer than 5 stations still give 4 slots; from 5 to 12 the count is used as it is. So 2
    // heard gives 4, 7 gives 7, and 12 or more gives 12. No loop or no station database counts as
    // none heard.
    return heard < 5 ? 4 : uint32_t(heard < k_max_release_slots ? heard : k_max_release_slots);
}

uint64_t air_release_listen(event_loop *loop, uint64_t now_ms) {
    if (!loop) return now_ms;
    const uint32_t slots = air_release_slots(loop);
    const uint32_t draw = air_slot_draw(loop, uint32_t(now_ms), slot_tag("rels"), k_release_unit_ms, 0, slots,
                                       SLOT_DRAW_EVEN);
    // The draw spreads stations that are released together. With 4 slots it lies between 0 and
    // 1799 ms, so the release comes 350 to 2149 ms from now; with 12 slots the latest is 5749 ms.
    const uint64_t release = now_ms + draw + k_release_guard_ms;
    air_inhibit_state &inh = air_record_of(loop)->inhibit;
    // The stored times only move later, so a second draw never shortens a wait already set. The
    // return value is this draw's own time and can be earlier than the stored one.
    if (release > inh.release_ms) inh.release_ms = release;
    if (release > inh.drain_until) inh.drain_until = release;  // the send queue's exchange-end hold
    return release;
}

uint64_t air_inhibit_release_ms(event_loop *loop) { return loop ? air_record_of(loop)->inhibit.release_ms : 0; }

air_inhibit_state *air_inhibit(event_loop *loop) { return loop ? &air_record_of(loop)->inhibit : nullptr; }

void handle_tx_inhibit(event_loop *loop, loop_message *msg, void *) {
    loop_message_free_payload(msg);
    // Bit 0 of the argument is on and bit 1 is hard: 1 is a plain press, 3 a hard one, 0 a
    // release. The press is reported as taken only after it has been carried out.
    air_inhibit_press(loop, (msg->arg & 1u) != 0, (msg->arg & 2u) != 0);
    el_inhibit_word_press_taken(loop);
}

void air_handle_relay_request(event_loop *loop, loop_message *msg, void *) {
    if (!msg->payload) return;
    el_relay_request req{};
    // A payload shorter than the struct is not copied and leaves the request all zero. The
    // terminator is forced because the destination comes from raw bytes, and the copy must be made
    // before the payload is freed.
    if (msg->arg >= sizeof req) std::memcpy(&req, msg->payload, sizeof req);
    req.dest[sizeof req.dest - 1] = '\0';
    loop_message_free_payload(msg);
    // Phase 1 is a soft hold, which also makes new relay requests wait although the transmitter is
    // not inhibited yet. Listen-only mode skips the holding altogether.
    const bool free_to_send =
        !air_inhibited(loop) && event_loop_tx_inhibit_phase(loop) != 1 && !event_loop_audio_gone(loop);
    if (event_loop_listen_only(loop) || free_to_send) {
        el_force_relay_route(loop, req.dest, req.crc16);
        return;
    }
    if (air_inhibit_hold_relay_request(loop, req.dest, req.crc16)) return;
    log_kv kv[] = {log_kv_str("dest", req.dest), log_kv_hex("crc16", req.crc16)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "relay_request_inhibit_full", kv, std::size(kv));
}

// Sets or lifts the full hold. The source decides who owns it: "launch" is 1, "tune" is 3, and
// anything else, null included, is the operator's 2. Calling it with the hold already on changes
// the owner and transmitter level but keeps the start time.
void air_set_tx_inhibit(event_loop *loop, bool on, const char *source) {
    if (!loop) return;
    const bool launch = source && std::strcmp(source, "launch") == 0;
    const bool tune = source && std::strcmp(source, "tune") == 0;
    const uint64_t now = platform_time_ms();
    if (station_manager *sm = event_loop_get_station_manager(loop)) {
        uint32_t group = 0;
        int64_t dial = 0;
        if (station_manager_heard_hold(sm, on ? 1 : 0, &group, &dial)) {
            log_kv kv[] = {log_kv_str("why", on ? "hold" : "release"), log_kv_u32("group", group),
                           log_kv_i64("dial_hz", dial)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "heard_group_opened", kv, std::size(kv));
        }
    }
    air_inhibit_state &st = air_record_of(loop)->inhibit;
    // The old state is saved before the fields change. The end steps need the old source, which is
    // already 0 when they run.
    const bool was = st.inhibited;
    const bool was_soft = !was && st.soft;
    const int32_t was_origin = st.source;
    if (on) {
        if (!was) {
            st.lifted_ms = 0;
            st.inhibited = true;
            st.set_ms = now;
        }
        st.source = launch ? 1 : tune ? 3 : 2;
        set_transmitter_inhibit(loop, tune ? 2 : 1);
    } else {
        st.inhibited = false;
        if (was) st.lifted_ms = now;
        st.source = 0;
        set_transmitter_inhibit(loop, 0);
    }
    event_loop_restore_relay_policy(loop);
    // Either direction ends a soft hold: it has become a full one or has been called off.
    st.soft = false;
    st.setter = launch ? 1 : 2;
    publish(loop, st.inhibited ? 2 : 0, on);
    // The lift time is stored in wall-clock seconds, only for an operator's release and only if a
    // full or soft hold was really in force.
    if (!on && (was || was_soft) && !tune && !launch && event_loop_get_station_manager(loop)) {
        char v[24];
        std::snprintf(v, sizeof v, "%lld", (long long)(platform_wall_ms() / 1000));
        station_manager_setting_set(event_loop_get_station_manager(loop), "tx_inhibit_lifted_unix", v);
    }
    log_kv kv[] = {log_kv_bool("inhibited", on), log_kv_str("why", source ? source : "operator")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_inhibit_set", kv, std::size(kv));
    // The begin and end steps run only on a real change, and after the word is published, so they
    // see the new state.
    if (on && !was) air_inhibit_hold_begins(loop, now);
    if (!on && was) air_inhibit_hold_ends(loop, now, was_origin);
    if (!on && was) air_record_of(loop)->inhibit.quiet_release.store(false);
    // The hook is told when the full hold changes or a soft one ends, not when only the owner
    // changes.
    if (air_record_of(loop)->inhibit.hook && (was != st.inhibited || was_soft))
        air_record_of(loop)->inhibit.hook(loop, air_record_of(loop)->inhibit.hook_user);
}

// Called for an exchange waiting on a reply; returns true when it was parked. A tune transmission
// is exempt from the hold that tuning itself set (source 3).
bool air_reply_wait_park(event_loop *loop, uint64_t now, int32_t kind) {
    if (!loop) return false;
    const air_inhibit_state &st = air_record_of(loop)->inhibit;
    const bool tune_exempt = kind == TX_KIND_TUNE && st.source == 3;
    if (tx_kind_hold(uint32_t(kind), event_loop_audio_gone(loop), st.inhibited, st.soft, tune_exempt)) {
        el_mac_state_set(loop, air_inhibit_park_exchange(loop, "reply_wait", false), "TICK", "NONE");
        return true;
    }
    if (!air_outstanding(loop)->cut_on_air) return false;
    el_mac_state_set(loop, air_inhibit_park_exchange(loop, "cut_reply_wait", false), "TICK", "NONE");
    // Set after parking, because parking zeroes it. The exchange resumes at the stored release
    // time, or now if that has passed: with release 5000 and now 4200 it is 5000.
    air_outstanding(loop)->resume_ms = air_record_of(loop)->inhibit.release_ms > now ? air_record_of(loop)->inhibit.release_ms : now;
    return true;
}

void air_audio_device_note(event_loop *loop, bool gone, uint64_t now_ms) {
    // Only a change of state counts; repeated notes would otherwise draw a new listening time each
    // time.
    if (!loop || event_loop_audio_gone(loop) == gone) return;
    event_loop_set_audio_gone(loop, gone);
    uint64_t listen = 0;
    if (!gone) {
        // A returning sound device gets the same random listening time as a lifted hold. The hold
        // itself is not changed.
        const uint64_t release = air_release_listen(loop, now_ms);
        listen = release > now_ms ? release - now_ms : 0;
    }
    log_kv kv[] = {log_kv_bool("on", gone), log_kv_u64("listen_ms", listen)};
    log_write_kv(gone ? LOG_WARN : LOG_INFO, LOG_CAT_MAC, "tx_held_no_audio", kv, std::size(kv));
}

int air_relay_requests_held(event_loop *loop) { return loop ? air_record_of(loop)->inhibit.held_count.load() : 0; }

uint64_t air_inhibit_lifted_ms(event_loop *loop) {
    air_record *r = air_record_of(loop);
    return r ? r->inhibit.lifted_ms : 0;
}

void air_quiet_release(event_loop *loop) {
    // Asks the next release to skip the presence beacon. The flag stays set until
    // air_inhibit_hold_ends consumes it.
    if (air_record *r = air_record_of(loop)) r->inhibit.quiet_release.store(true);
}

void air_set_inhibit_hook(event_loop *loop, el_hook_fn hook, void *user) {
    air_record *r = air_record_of(loop);
    if (!r) return;
    r->inhibit.hook = hook;
    r->inhibit.hook_user = user;
}
