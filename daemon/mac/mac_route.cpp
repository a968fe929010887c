/*
 * Takes MAC events through one path: book what a heard frame means for the channel, ask the
 * decision table with the current state, carry out the action, then store the state that was
 * really reached. The timer functions build TIMEOUT facts and send them down the same path. Events
 * that change nothing are counted in the loop's MAC record and later moved to the station
 * counters. Attaching puts mac_route on the loop as its route, and detaching flushes the counts
 * before taking it off again.
 */
#include "daemon/mac/mac_route.h"

#include <cstdio>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/air/nav_book.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/frames/callsign.h"
#include "common/payloads/crc16.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/air/chain_listen.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/mac_word.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/rts_answer_exec.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_hear.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/nets/nets.h"

uint32_t mac_table_decide(event_loop *loop, uint32_t state, const mac_facts *facts, uint32_t *next,
                          uint32_t *row_id) {
    const mac_record *rec = mac_record_of(loop);
    // The record is read again for each decision, so a table installed between two events counts
    // from the next event on.
    if (rec && rec->tables.mac_decide) return rec->tables.mac_decide(state, facts, next, row_id);
    return mac_sm_decide(state, facts, next, row_id);
}

// ---- routing ----------------------------------------------------------------------------------

namespace {

constexpr uint64_t k_presence_hold_ms = 2543;
constexpr uint64_t k_ignore_flush_ms = 60000;
constexpr int64_t k_fdm_frame_stride = 71808;

int32_t announce_index_of(const mac_input *in) {
    // Gives -1 when nothing was decoded; observe takes a negative lane as "no lane to hold or
    // release".
    return in && in->decoded ? rx_lane_announce_index(in->decoded->lane) : -1;
}

const char *lane_name_of(const mac_input *in) { return in && in->decoded ? rx_lane_name(in->decoded->lane) : "CH?"; }

uint16_t sender_crc(const mac_input *in) {
    uint8_t packed[6];
    // The CRC is taken over the packed six-byte form of the text; without a text, or with one that
    // does not pack, the packed sender in the input is used instead.
    if (!in->sender_text[0] || !callsign_compress(in->sender_text, packed)) return el_packed_crc(in->sender);
    return crc16(packed, 6);
}

// The air time of a heard opener's series, n frames of it (n capped at 5 on FZevra, 10 off it).
uint64_t opener_air_ms(const mac_input *in) {
    const bool fz = el_on_fzevra();
    int32_t n = in->frame_count;
    // The cap bounds the hold: a frame announcing a larger count cannot keep the channel booked
    // for longer than a full series.
    if (n > (fz ? 5 : 10)) n = fz ? 5 : 10;
    // The result is in milliseconds and includes a fixed 200: five frames give (5 * 71808 * 1000 +
    // 2400000) / 12000 = 30120, one frame gives 6184.
    if (fz) return uint64_t((int64_t(n) * k_fdm_frame_stride * 1000 + 2400000) / 12000);
    // Ten frames give 150 + 59840 = 59990 ms.
    return 150 + uint64_t(n) * 5984;
}

void observe(event_loop *loop, mac_facts *facts, mac_input *in) {
    const uint64_t now = in->now_ms ? in->now_ms : in->time_ms;
    // The station's own callsign is left out, so a frame under its own name does not count as a
    // sign of a peer.
    if (in->sender_text[0] && !el_is_own_callsign(loop, in->sender_text)) air_note_peer_frame(loop, now);
    const uint32_t e = facts->event;
    const int32_t lane = announce_index_of(in);
    // This test relies on the numeric order of the events: whatever is at or below this value is
    // handled as presence and returns inside the block, so it does not reach the traffic note
    // further down. A new event has to be numbered on the right side of it.
    if (e <= MAC_EV_RX_PRESENCE_GEOPOLL_RESP) {
        // Only an automatic presence beacon outside an exchange books a hold; the other presence
        // events leave the lanes alone.
        if (e != MAC_EV_RX_PRESENCE_AUTO_OP || in->exchange) return;
        if (lane < 0) {
            log_kv kv[] = {log_kv_str("ch", lane_name_of(in))};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_observe_presence_nav", kv, std::size(kv));
            return;
        }
        // Without a sender text the holder stays 0 and the hold is booked with a holder count of
        // 0, that is, with no station named.
        const uint16_t holder = in->sender_text[0] ? sender_crc(in) : 0;
        air_nav_hold(loop, lane, now + k_presence_hold_ms, &holder, holder ? 1 : 0);
        // A net member's beacon opens its traffic: the station keeps back until it should be over.
        air_chain_listen_on_presence(
            loop, lane, in->sender_text, now + k_presence_hold_ms, now,
            air_chain_facts{.net_traffic = net_traffic_is_net(nets_of(loop), in->sender_text, nullptr, now)});
        if (lane == 3) {
            log_kv kv[] = {log_kv_u64("until_ms", air_nav_bulk_busy_until(loop)), log_kv_u64("now_ms", now)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "presence_bulk_hold", kv, std::size(kv));
        } else {
            log_kv kv[] = {log_kv_str("ch", lane_name_of(in))};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_observe_presence_nav", kv, std::size(kv));
        }
        return;
    }
    el_mac_note_traffic_frame(loop, now);
    switch (e) {
        case MAC_EV_RX_BULK_OPENER: {
            // An opener that asks for no hold still gets one when its addressee is a reserved
            // name, as the burst occupies the channel all the same.
            if (facts->opener_nav == 0 && !callsign_is_reserved(in->addressee)) return;
            // Three frames off FZevra give 500 + 150 + 3 * 5984 = 18602 ms from now.
            const uint64_t until = now + 500 + opener_air_ms(in);
            uint16_t holders[2];
            int n = 0;
            if (!el_packed_is_zero(in->sender)) holders[n++] = el_packed_crc(in->sender);
            // The addressee is named as a holder only when the opener asked for the hold; a
            // broadcast that did not is held in the sender's name alone.
            if (facts->opener_nav && !el_packed_is_zero(in->addressee)) holders[n++] = el_packed_crc(in->addressee);
            // Lane 3 is held whichever lane the opener came on. The announcing lane is held too
            // when it is known and is another one.
            air_nav_hold(loop, 3, until, holders, n);
            if (lane >= 0 && lane != 3) air_nav_hold(loop, lane, until, holders, n);
            log_kv kv[] = {log_kv_str("ch", lane_name_of(in)), log_kv_u64("busy_ms", until - now),
                           log_kv_bool("broadcast", callsign_is_reserved(in->addressee))};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_observe_bulk_nav", kv, std::size(kv));
            return;
        }
        case MAC_EV_RX_SB_OPENER: {
            // Unlike the bulk opener there is no exception for reserved addressees: without the
            // hold request or a known lane nothing is booked.
            if (!facts->opener_nav || lane < 0) return;
            // Off FZevra the length is that of a 16-segment argument to shortburst_nav_ms; on it,
            // one codeword plus 600 ms for an addressee marked as slow to hear and 150 ms for
            // others.
            const uint64_t busy = !el_on_fzevra()                            ? shortburst_nav_ms(16)
                                  : el_fm_slow_hear_cc(loop, in->addressee) ? el_fzevra_codeword_ms() + 600
                                                                            : el_fzevra_codeword_ms() + 150;
            uint16_t holders[2];
            int n = 0;
            if (!el_packed_is_zero(in->sender)) holders[n++] = el_packed_crc(in->sender);
            if (!el_packed_is_zero(in->addressee)) holders[n++] = el_packed_crc(in->addressee);
            air_nav_hold(loop, lane, now + busy, holders, n);
            log_kv kv[] = {log_kv_str("ch", lane_name_of(in)), log_kv_u64("busy_ms", busy)};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "mac_observe_sb_nav", kv, std::size(kv));
            return;
        }
        case MAC_EV_RX_RTS:
        case MAC_EV_RX_CTS:
            // Both frames go to the send side, which keeps the reservation; on a loop without one
            // they book nothing here.
            if (sendq *sq = sendq_of_loop(loop)) sendq_rts_observe(sq, facts, in);
            return;
        case MAC_EV_RX_ABORT: {
            const bool anonymous = el_packed_is_zero(in->sender);
            // An abort without a sender passes 0 in place of a holder's CRC.
            if (lane >= 0) air_nav_release(loop, lane, anonymous ? 0 : el_packed_crc(in->sender));
            // A bulk opener heard on another lane booked lane 3 as well as its own, so both have
            // to be released; on lane 3 itself the call above has done it.
            if (lane != 3) air_nav_release(loop, 3, anonymous ? 0 : el_packed_crc(in->sender));
            // The aborted message will not come: what we overheard of it goes, and a volunteer
            // place, held mail or custody for it is given up.
            const bool dropped = !anonymous && rx_close_sessions_for_sender(loop, in->sender, true);
            relay_abort_heard(loop, in->sender_text, facts->abort_crc16);
            log_kv kv[] = {log_kv_str("from", in->sender_text), log_kv_hex("crc16", facts->abort_crc16),
                           log_kv_str("ch", lane_name_of(in)), log_kv_bool("overhear_dropped", dropped)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "rx_abort_observed", kv, std::size(kv));
            return;
        }
        default:
            return;
    }
}

// The executor's answer: one put in its place on the loop (tests), else mac_exec over the send
// side installed on the loop. Without a send side the receive actions still run on the loop (a
// message heard is delivered); any other action is not carried out: a pure state change (action
// NONE) still takes effect, the rest leave the state where it was.
uint32_t exec_action(event_loop *loop, uint32_t state, uint32_t action, uint32_t next, mac_facts *facts,
                     mac_input *in) {
    uint32_t reached = action == MAC_ACT_NONE ? next : state;
    // The preset in reached survives when no executor is in place. One that is in place replaces
    // the whole path below, delivery of received messages included.
    if (mac_exec_installed(loop, action, next, facts, in, &reached)) return reached;
    if (sendq *sq = sendq_of_loop(loop))
        reached = mac_exec(sq, action, next, facts, in);
    else
        mac_exec_receive(loop, nullptr, action, next, facts, in, &reached);
    mac_rx_results_deliver(loop);  // what the receive sessions completed on the way
    return reached;
}

// Row 7 becomes "ZVR-7"; the longest 32-bit row number needs 15 bytes with its NUL, which fits the
// caller's 16.
void row_name(uint32_t row, char *out, size_t cap) { std::snprintf(out, cap, "ZVR-%u", row); }

}  // namespace

bool mac_route(event_loop *loop, mac_facts *facts, mac_input *input) {
    if (!loop || !facts) return false;
    mac_input empty{};
    mac_input *in = input ? input : &empty;
    // Settled once here, from the frame's time or else the platform clock, so the hold, the action
    // and the ignore count of one event work from the same time.
    if (!in->now_ms) in->now_ms = in->time_ms ? in->time_ms : platform_time_ms();
    // Runs before the table is asked and whatever row it gives, so a frame the table ignores still
    // holds its lane. Ticks and sends carry no decoded frame and skip it.
    if (in->decoded) observe(loop, facts, in);

    const uint32_t state = event_loop_mac_state(loop);
    // Preset to staying in place, so a table that writes neither value reads as "no row, same
    // state".
    uint32_t next = state, row = 0;
    const uint32_t action = mac_table_decide(loop, state, facts, &next, &row);
    in->action = action;
    char packed[MAC_FACT_STRING_LEN + 1];
    mac_facts_pack(facts, packed, sizeof packed);
    uint32_t reached;
    // Row 0 means that no row matched. The miss is reported, the returned action still runs, and
    // the caller gets false.
    if (row == 0) {
        el_rule_no_row(loop, "mac", mac_state_name(state), mac_event_name(facts->event), "ignore_stay", packed);
        reached = exec_action(loop, state, action, next, facts, in);
    } else {
        char name[16];
        row_name(row, name, sizeof name);
        // Both conditions are needed: a row without an action that moves the state is a real
        // decision, logged at info level and not counted as ignored.
        const bool ignored = action == MAC_ACT_NONE && next == state;
        // The bound protects the counter array; an ignored row numbered 160 or higher is logged
        // but not counted.
        mac_record *rec = ignored && row < uint32_t(MAC_IGNORE_ROWS) ? mac_record_of(loop) : nullptr;
        if (rec) {
            rec->ignore_counts[row]++;
            // Zero is the mark for "nothing counted", so a time of 0 is stored as 1.
            if (rec->ignore_since_ms == 0) rec->ignore_since_ms = in->now_ms ? in->now_ms : 1;
        }
        log_kv kv[] = {log_kv_str("row", name), log_kv_str("state", mac_state_name(state)),
                       log_kv_str("event", mac_event_name(facts->event)), log_kv_str("action", mac_action_name(action)),
                       log_kv_str("next", mac_state_name(next)), log_kv_str("facts", packed)};
        log_write_kv(ignored ? LOG_DEBUG : LOG_INFO, LOG_CAT_MAC, "mac_decision", kv, std::size(kv));
        reached = exec_action(loop, state, action, next, facts, in);
        // The executor may end elsewhere than the table proposed; the second entry records the
        // difference, and the reached state is the one stored.
        if (reached != next) {
            log_kv kv2[] = {log_kv_str("row", name), log_kv_str("next", mac_state_name(next)),
                            log_kv_str("eff", mac_state_name(reached))};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "mac_settled", kv2, std::size(kv2));
        }
    }
    // An event without an action that left the state alone is not stored or published. With an
    // action the state is set even when it is the same as before.
    if (reached == state && action == MAC_ACT_NONE) return row != 0;
    log_write(LOG_DEBUG, LOG_CAT_MAC, "MAC %s --%s[%s]--> %s", mac_state_name(state), mac_event_name(facts->event),
              mac_action_name(action), mac_state_name(reached));
    el_mac_state_set(loop, reached, mac_event_name(facts->event), mac_action_name(action));
    return row != 0;
}

void mac_ignore_flush(event_loop *loop, uint64_t now_ms) {
    // Uses the plain lookup, which takes no maker, so a flush does not create a record just to
    // find it empty.
    mac_record *rec = static_cast<mac_record *>(event_loop_record(loop, EL_RECORD_MAC));
    if (!rec || rec->ignore_since_ms == 0) return;
    // With the first ignored event at 10000, a call at 65000 leaves the counts in place and one at
    // 70000 moves them. A time of 0 skips the wait.
    if (now_ms != 0 && now_ms - rec->ignore_since_ms < k_ignore_flush_ms) return;
    // Reset so that the next ignored event starts a new minute.
    rec->ignore_since_ms = 0;
    for (int row = 0; row < MAC_IGNORE_ROWS; ++row) {
        uint32_t &count = rec->ignore_counts[row];
        if (!count) continue;
        char name[40];
        std::snprintf(name, sizeof name, "mac_ignore_ZVR-%d", row);
        station_manager_counter_add(event_loop_get_station_manager(loop), name, count);
        // The station counter was increased by this amount, so keeping it here would add it again
        // at the next flush.
        count = 0;
    }
}

// TIMEOUT facts from the outstanding transmission.
static mac_facts timeout_facts(event_loop *loop) {
    mac_facts facts{};
    facts.event = MAC_EV_TIMEOUT;
    const tx_outstanding &o = *air_outstanding(loop);
    // With nothing outstanding the facts carry the event alone, all else zero: no retries left,
    // nothing asked.
    if (!tx_outstanding_is_active(&o)) return facts;
    facts.retries_remaining = o.retries_left > 0;
    facts.tx_is_shortburst = o.shortburst;
    facts.qsl_reask_available = tx_outstanding_qsl_reask_available(&o);
    facts.asking = o.ask_state == 1;
    facts.ask_repeat_left = o.ask_budget > 0;
    // The send side keeps the ask of the exchange it opened and its probe marks (without it no
    // probe can go, so none is offered).
    if (sendq_ask_view ask{}; sendq_hear_ask_view(const_cast<event_loop *>(loop), &ask)) {
        // These replace the values taken from the outstanding transmission above; retries and
        // burst kind still come from there. qsl_available is set nowhere else, so it stays false
        // without this view.
        facts.asking = ask.state == 1;
        facts.ask_repeat_left = ask.repeats_left;
        facts.qsl_reask_available = ask.qsl_reask;
        facts.qsl_available = ask.qsl_available;
    }
    return facts;
}

void mac_tick_wait_reply_timeout(event_loop *loop, uint64_t now_ms) {
    if (!loop) return;
    mac_facts facts = timeout_facts(loop);
    // Logged before routing, because the action that follows may change the transmission described
    // here.
    if (facts.asking) {
        const tx_outstanding &o = *air_outstanding(loop);
        log_kv kv[] = {log_kv_str("to", o.dest), log_kv_u32("frames", air_longburst(loop)->chunk_count),
                       log_kv_u64("wait_ms", EL_CTS_WAIT_MS), log_kv_u32("repeat_left", o.ask_budget),
                       log_kv_u32("corr_id", o.corr_id)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "tx_cts_wait_expired", kv, std::size(kv));
    }
    mac_input in{};
    in.now_ms = now_ms;
    in.time_ms = now_ms;
    mac_route(loop, &facts, &in);
}

void mac_tick_rx_burst_end(event_loop *loop, uint64_t now_ms) {
    if (!loop) return;
    // Outside a reception the table is not asked: only overheard broadcasts that are due are
    // closed, and the MAC state stays as it is.
    if (event_loop_mac_state(loop) != MAC_STATE_RX_TRANSMISSION) {
        mac_finalize_passive_broadcasts(loop, now_ms);
        return;
    }
    // The lanes' due times belong to the receive sessions; without them none is open and the
    // reception ends.
    const bool due = !rx_sessions_of(loop) || bulk_lane_due(loop, now_ms) || sb_lane_due(loop, now_ms);
    if (!due) return;
    mac_facts facts{};
    facts.event = MAC_EV_TIMEOUT;
    mac_input in{};
    in.now_ms = now_ms;
    in.time_ms = now_ms;
    mac_route(loop, &facts, &in);
}

int32_t mac_wait_reply_next_kind(event_loop *loop) {
    if (!loop) return TX_KIND_REKEY;
    // Asks the table the same question as a real time-out but carries nothing out. The state is
    // fixed to WAIT_REPLY, whatever state the loop is in.
    mac_facts facts = timeout_facts(loop);
    uint32_t next = MAC_STATE_WAIT_REPLY, row = 0;
    switch (mac_table_decide(loop, MAC_STATE_WAIT_REPLY, &facts, &next, &row)) {
        case MAC_ACT_TX_QSL_PROBE:
            return TX_KIND_QSL_PROBE;
        case MAC_ACT_RELAY_ESCALATE:
            return TX_KIND_RELAY_SEARCH;
        case MAC_ACT_ASK_PARK:
        case MAC_ACT_QSL_REASK:
            return TX_KIND_ASK;
        default:
            return TX_KIND_REKEY;
    }
}

void mac_presence_set(event_loop *loop, bool present) {
    // The two copies are set together; mac_attach takes the one in the mac object as its source
    // when it fills the loop's word.
    mac_set_operator_present(event_loop_get_mac(loop), present ? 1 : 0);
    el_mac_set_operator_present(loop, present);
}

bool mac_attach(event_loop *loop) {
    // The record comes first because its failure is the one reported: on false no route or handler
    // has been installed.
    if (!mac_record_of(loop)) return false;
    el_mac_set_operator_present(loop, mac_operator_present(event_loop_get_mac(loop)) != 0);
    el_mac_set_route(loop, mac_route);
    mac_send_handlers_set(loop, true);
    return true;
}

void mac_detach(event_loop *loop) {
    // Time 0 forces the flush, so counts younger than a minute are not lost when the loop stops.
    mac_ignore_flush(loop, 0);
    mac_send_handlers_set(loop, false);
    el_mac_set_route(loop, nullptr);
}
