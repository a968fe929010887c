/*
 * Gathers the facts the gate table asks for from the live loop state, and carries out what a
 * deciding row arms. Gathering is not passive: some facts draw a new release wait, move the pass's
 * wake time or pop a send from the client queue, so the order in which the table asks matters. A
 * hold arms the release timer or sets a watch on queued sends; a later pass sees the hold gone and
 * draws a randomized wait before sending resumes. The timer, watches and reasons live in the
 * queue's gate state across passes, while the popped send and slot times belong to one pass. A
 * popped send that does not go out returns through sendq_pass_release.
 */
#include "daemon/calibration/tune_run.h"
#include "daemon/sendqueue/send_gate_pass.h"

#include <cstring>
#include <iterator>

#include "daemon/air/net_holds.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/distress_holds.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/air/chain_listen.h"
#include "daemon/receiver/receiver.h"
#include "daemon/air/beacons.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/channel_sense.h"
#include "daemon/air/pacing.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/sendqueue/bcast_repair.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/air/slot_draw.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/stations.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

constexpr uint64_t k_tick_ms = 200;
// An arming or watch older than this no longer triggers a release wait: the hold ended too long
// ago to matter.
constexpr uint64_t k_arm_fresh_ms = 2000;
// Largest body_len that may still be popped under a pacing or bulk hold.
constexpr uint32_t k_sb_cap = 160;
constexpr uint32_t k_release_unit_ms = 450;
constexpr uint32_t k_release_tag = 0x72656C73;  // "rels"
constexpr uint32_t k_slot_hold_tag = 0x6E617662;  // "navb"
constexpr uint64_t k_heard_cache_ms = 1000;

// A zero time means never set and fails, as does a time in the future; the span itself is
// included. With a span of 2000, then=1000 passes at now=3000 and fails at 3001.
bool within(uint64_t now, uint64_t then, uint64_t span) { return then != 0 && now >= then && now - then <= span; }

// Stations heard here within the last 1800 s, every heard group counted; -1 without a database.
// The count spans half an hour, so one reading serves the passes of the next second.
int heard_recently(sendq *sq, uint64_t now) {
    station_manager *sm = event_loop_get_station_manager(sq->loop);
    if (!sm) return -1;
    // A zero stamp means nothing is cached yet. If now lies before the stamp the cached count is
    // ignored too, which also keeps the unsigned subtraction from wrapping.
    if (sq->heard_count_ms && now >= sq->heard_count_ms && now - sq->heard_count_ms < k_heard_cache_ms)
        return sq->heard_count;
    heard_filter filter{};
    filter.any_group = true;
    const int n = station_manager_heard_here_count(sm, platform_wall_ms() / 1000 - 1800, &filter);
    // A failed count is stored as 0, so -1 reaches callers only when there is no database.
    sq->heard_count = n < 0 ? 0 : n;
    sq->heard_count_ms = now;
    return sq->heard_count;
}

// "Ends within the tick": 1 when passed or ending within 200 ms (then it is the pass's wake time).
uint8_t ends_in_tick(sendq_pass *p, uint64_t end) {
    // The wake time only moves forward, so with several ends inside the tick the latest wins. At
    // now=1000 an end of 1150 gives 1 and a wake time of at least 1150, while an end of 1201 gives
    // 0 and leaves it alone.
    if (end <= p->now) return 1;
    if (end > p->now + k_tick_ms) return 0;
    if (end > p->wake_ms) p->wake_ms = end;
    return 1;
}

// Starts a new wait from now, replacing any running one, and uses up the arming so it cannot draw
// twice. It returns 1 because the wait has just begun; whether the wait also ends within the tick
// is a separate fact.
uint8_t release_draw(sendq_pass *p) {
    send_gate_state &g = p->sq->gate;
    g.release_armed = 0;
    const char *why = sendq_gate_release_why(p->sq);
    const uint64_t base = p->now + drain_release_base_ms(why);
    int n = heard_recently(p->sq, p->now);
    // The draw gets between 4 and 12 slots: 2 stations heard, or no database (-1), count as 4, and
    // 20 count as 12.
    if (n < 4) n = 4;
    if (n > 12) n = 12;
    const uint32_t value = air_slot_draw(p->sq->loop, uint32_t(p->now), k_release_tag, k_release_unit_ms, 0,
                                        uint32_t(n), SLOT_DRAW_EVEN);
    g.release_until_ms = base + value;
    sendq_holds_publish(p->sq);
    const log_kv kv[] = {log_kv_u64("hold_ms", g.release_until_ms - p->now),
                         log_kv_str("why", why ? why : "?")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "drain_release_draw", kv, std::size(kv));
    return 1;
}

// An arming already in place keeps its own reason; the given one is recorded only when the watch
// alone triggers the draw.
uint8_t release_with(sendq_pass *p, const char *why) {
    send_gate_state &g = p->sq->gate;
    if (!g.release_armed) {
        sendq_gate_note_why(p->sq, why);
        g.hold_end_ms = p->now;
    }
    return release_draw(p);
}

struct id_match {
    uint32_t id;
};
bool has_id(void *user, const send_request *r) { return r->id == static_cast<id_match *>(user)->id; }

// Matches by id over the whole queue, so it tells whether a watched send is still waiting,
// wherever it stands.
bool queued(sendq *sq, uint32_t id) {
    id_match m{id};
    return csq_count_where(air_client_send_queue(sq->loop), has_id, &m) > 0;
}

// Two conditions make up the peer side: an abandoned bulk still on the air, or the time for which
// a peer is being answered.
bool peer_side_busy(sendq_pass *p) {
    return rx_overhear_abandoned_bulk_airing(p->sq->loop, p->now) || p->now < p->sq->answering.peer.until;
}

// Fact 19: the release timer, its arming and its watches.
uint8_t release_running(sendq_pass *p) {
    send_gate_state &g = p->sq->gate;
    const uint64_t now = p->now;
    // The arming counts if either the last sensed air activity or the last hold end is at most 2 s
    // old. With no watch set it draws at once. With a watch set it stays armed, and the draw comes
    // after the watches are updated below. A stale arming is dropped.
    if (g.release_armed) {
        const uint64_t sensed = air_sense(p->sq->loop)->last_ms;
        if (within(now, sensed, k_arm_fresh_ms) || within(now, g.hold_end_ms, k_arm_fresh_ms)) {
            if (!g.watch) return release_draw(p);
        } else {
            g.release_armed = 0;
        }
    }
    // A watch stands for one queued send. Once that send has left the queue nobody waits for the
    // hold to end, so the watch is dropped without a release wait.
    if (g.watch) {
        if ((g.watch & SENDQ_WATCH_PACING) && !queued(p->sq, g.pace_watch_id)) g.watch &= ~SENDQ_WATCH_PACING;
        if ((g.watch & SENDQ_WATCH_PEER) && !queued(p->sq, g.peer_watch_id)) g.watch &= ~SENDQ_WATCH_PEER;
    }
    // Both watches share watch_ms, the last time a watched hold was seen in force. While a hold
    // lasts the stamp is refreshed; when it ends, a stamp at most 2 s old triggers the release
    // wait. If the last look was at 10000 and the gate is found open at 11500, the wait is drawn;
    // at 12500 the watch just ends.
    if (g.watch) {
        bool pacing_closed = false;
        bool to_peer = (g.watch & SENDQ_WATCH_PACING) == 0;
        if (g.watch & SENDQ_WATCH_PACING) {
            const bool open = tx_pacing_gate_open(air_pacing(p->sq->loop), now);
            if (!open) {
                // Pacing still holds while a peer is watched too, so the peer watch is examined
                // below in the same pass.
                if (g.watch & SENDQ_WATCH_PEER) {
                    pacing_closed = true;
                    to_peer = true;
                } else {
                    g.watch_ms = now;
                }
            } else if (!(g.watch & SENDQ_WATCH_PEER)) {
                g.watch &= ~SENDQ_WATCH_PACING;
                if (within(now, g.watch_ms, k_arm_fresh_ms)) return release_with(p, "bulk_pacing");
            } else if (peer_side_busy(p)) {
                // Pacing ended but the peer is still busy. The age is taken before the stamp is
                // renewed for the remaining peer watch; the other order would make it 0 each time.
                const uint64_t d = now - g.watch_ms;
                g.watch_ms = now;
                g.watch &= ~SENDQ_WATCH_PACING;
                if (d <= k_arm_fresh_ms) return release_with(p, "bulk_pacing");
            } else {
                // Both holds are over, so both watches end together and only one wait is drawn.
                g.watch = 0;
                if (within(now, g.watch_ms, k_arm_fresh_ms)) return release_with(p, "peer_busy");
            }
        }
        if (to_peer && (g.watch & SENDQ_WATCH_PEER)) {
            if (peer_side_busy(p)) {
                g.watch_ms = now;
            } else {
                const uint64_t d = now - g.watch_ms;
                // The pacing watch outlives the peer watch here and needs a current stamp, since
                // the gate was just seen closed.
                if (pacing_closed) g.watch_ms = now;
                g.watch &= ~SENDQ_WATCH_PEER;
                if (d <= k_arm_fresh_ms) return release_with(p, "peer_busy");
            }
        }
    }
    // Reached when a fresh arming met a watch that did not itself draw; the arming must still lead
    // to its wait.
    if (g.release_armed) return release_draw(p);
    if (g.fresh_submit) {
        sendq_gate_note_why(p->sq, "fresh_submit");
        return release_draw(p);
    }
    return now < g.release_until_ms ? 1 : 0;
}

// Leaves the remaining slot time in the pass, where the slot end fact and the pop read it, so it
// must be gathered before them. The key is mixed from the callsign and member salt. Slots range
// from 6 to 12: 3 stations heard give 6, 9 give 9 and 30 give 12.
uint8_t slot_waiting(sendq_pass *p) {
    sendq *sq = p->sq;
    int n = heard_recently(sq, p->now);
    if (n < 0) n = 0;
    const uint32_t slots = n <= 6 ? 6 : uint32_t(n > 12 ? 12 : n);
    const uint32_t key = slot_draw_mix(
        slot_draw_hash(event_loop_callsign(sq->loop), event_loop_member_salt(sq->loop)) ^ k_slot_hold_tag);
    p->slot_hold_ms = nav_bulk_slot_hold_ms(air_nav(sq->loop), key, slots, p->now);
    return p->slot_hold_ms != 0;
}

struct pop_filter {
    sendq_pass *pass;
    uint32_t cap;  // 0: none
};

// No destination call, no reserved destination and no geographic target.
bool plain_broadcast(const send_request *r) { return !r->dst_call[0] && !r->dst_reserved[0] && !r->geo_present; }

// Decides for one queued send whether it may go now. A refusal only skips it, so a short send can
// overtake a longer one held by the cap, and a send to a free peer can overtake one to a busy
// peer.
bool poppable(void *user, const send_request *r) {
    auto *f = static_cast<pop_filter *>(user);
    sendq *sq = f->pass->sq;
    if (f->cap && r->body_len > f->cap) return false;
    if (r->dst_call[0] && sendq_peer_busy(sq, r->dst_call, f->pass->now)) return false;
    if (plain_broadcast(r)) {
        uint16_t crc = 0;
        uint64_t until = 0;
        bool first = false;
        if (bcast_repair_holds_broadcast(sq, f->pass->now, &crc, &until, &first)) {
            // The hold is logged only when the repair side reports it as new, not for each
            // broadcast examined on each pass.
            if (first) {
                const log_kv kv[] = {log_kv_hex("crc16", crc), log_kv_u32("head_id", r->id),
                                     log_kv_u64("until_ms", until > f->pass->now ? until - f->pass->now : 0)};
                log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_bcast_held_for_repair", kv, std::size(kv));
            }
            return false;
        }
    }
    return true;
}

// Fact 26: the pop of the first send that may go under the caps.
uint8_t take(sendq_pass *p) {
    // On success the send leaves the queue and belongs to the pass in popped. This must therefore
    // run once the holds above are settled, which is why the table asks for its inputs first.
    sendq *sq = p->sq;
    send_gate_state &g = sq->gate;
    const bool bulk = sqg_bulk_hold(&p->facts);
    const bool pace = p->facts.v[SQG_PACE_HOLD];
    pop_filter filter{p, sqg_pop_cap_sb(&p->facts) ? k_sb_cap : 0};
    client_send_queue *q = air_client_send_queue(sq->loop);
    send_request *out[1];
    if (csq_pop_where(q, poppable, &filter, out, 1) == 1) {
        p->popped = out[0];
        // A body over 160 got through because its slot opens within the tick, so the pass must not
        // wake before that moment. A shorter send needs no slot and keeps its earlier wake time.
        if (p->slot_wake_ms && out[0]->body_len > k_sb_cap && p->slot_wake_ms > p->wake_ms)
            p->wake_ms = p->slot_wake_ms;
        if (!bulk && !pace) g.bulk_hold_logged = 0;
        return 1;
    }
    // One log line per stretch of holding: the flag is set here and cleared once neither hold
    // applies. An empty queue logs nothing, as nothing is being held.
    if ((bulk || pace) && !g.bulk_hold_logged && csq_depth(q) > 0) {
        g.bulk_hold_logged = 1;
        if (bulk) {
            uint64_t hold = p->slot_hold_ms;
            const char *why = "slot";
            // No slot time means the region itself is busy, so the remaining time comes from the
            // bulk lane, or 0 if that has already passed.
            if (!hold) {
                why = "busy";
                const uint64_t until = air_nav(sq->loop)->lanes[NAV_BULK_LANE].busy_until;
                hold = until > p->now ? until - p->now : 0;
            }
            const log_kv kv[] = {log_kv_str("why", why), log_kv_u64("hold_ms", hold)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_bulk_region_hold", kv, std::size(kv));
        } else {
            const log_kv kv[] = {log_kv_u64("hold_ms", tx_pacing_hold_ms(air_pacing(sq->loop), p->now)),
                                 log_kv_u32("spacing_ms", sendq_pacing_spacing_ms(sq))};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_pace_hold", kv, std::size(kv));
        }
    } else if (!bulk && !pace) {
        g.bulk_hold_logged = 0;
    }
    return 0;
}

struct longer_than {
    uint32_t len;
    uint32_t first_id;
};
// Counts sends over the limit and keeps the id of the first one visited; 0 means none found yet.
bool first_longer(void *user, const send_request *r) {
    auto *m = static_cast<longer_than *>(user);
    if (r->body_len <= m->len) return false;
    if (!m->first_id) m->first_id = r->id;
    return true;
}

struct busy_peer {
    sendq_pass *pass;
    uint32_t cap;
    uint32_t first_id;
};
// Applies the same size cap as the pop, so a send blocked by its length is not mistaken for one
// waiting on its peer.
bool first_busy_peer(void *user, const send_request *r) {
    auto *m = static_cast<busy_peer *>(user);
    if (m->cap && r->body_len > m->cap) return false;
    if (!r->dst_call[0] || !sendq_peer_busy(m->pass->sq, r->dst_call, m->pass->now)) return false;
    if (!m->first_id) m->first_id = r->id;
    return true;
}

// Runs after a failed pop and picks the sends whose hold should be followed by a release wait when
// it ends.
void arm_watches(sendq_pass *p) {
    send_gate_state &g = p->sq->gate;
    client_send_queue *q = air_client_send_queue(p->sq->loop);
    const uint32_t cap = sqg_pop_cap_sb(&p->facts) ? k_sb_cap : 0;
    // Only when pacing is the sole reason for the cap. Under a bulk hold the end of pacing would
    // not free the long send, so no pacing watch is set.
    if (sqg_fact_known(&p->facts, SQG_PACE_HOLD) && p->facts.v[SQG_PACE_HOLD] && !sqg_bulk_hold(&p->facts)) {
        longer_than m{k_sb_cap, 0};
        if (csq_count_where(q, first_longer, &m) > 0) {
            g.watch |= SENDQ_WATCH_PACING;
            g.watch_ms = p->now;
            g.pace_watch_id = m.first_id;
        }
    }
    if (peer_side_busy(p)) {
        busy_peer m{p, cap, 0};
        if (csq_count_where(q, first_busy_peer, &m) > 0) {
            g.watch |= SENDQ_WATCH_PEER;
            g.watch_ms = p->now;
            g.peer_watch_id = m.first_id;
        }
    }
}

// A lane counts as free only if no chain is bound to it and no announcement marks it busy; one
// such lane out of three is enough.
uint8_t lane_free(sendq_pass *p) {
    for (int lane = 0; lane < 3; lane++) {
        if (sendq_lane_binding(p->sq, lane) != 0) continue;
        if (!nav_announce_busy(air_nav(p->sq->loop), lane, p->now)) return 1;
    }
    return 0;
}

}  // namespace

uint32_t sendq_lane_binding(sendq *sq, int lane) {
    // The state of the frame chain that holds the lane (0 while no station's chain runs there).
    return lane >= 0 && lane < 3 ? el_rx_route_of(sq->loop)->lanes[lane].chain_state : 0;
}

// Remembers the sense's mark count along with the reason. If the count differs later, the sense
// marked something afterwards and its reason takes over. The pointer is kept, not the text, so why
// must stay valid beyond the call; the callers here pass literals or table constants.
void sendq_gate_note_why(sendq *sq, const char *why) {
    sq->gate.release_why = why;
    sq->gate.why_marks = air_sense(sq->loop)->marks;
}

const char *sendq_gate_release_why(sendq *sq) {
    // The channel sense's mark is the reason when it came after the gate's own.
    const air_channel_sense *sense = air_sense(sq->loop);
    return sense->marks != sq->gate.why_marks ? sense->why : sq->gate.release_why;
}

// Returns the value of one fact at the pass's time; an unknown index gives 0. Release, slot and
// taken facts change the gate or the pass, so they should be gathered only when the walk asks, and
// once per pass.
uint8_t sendq_gather_fact(sendq_pass *p, int fact) {
    sendq *sq = p->sq;
    event_loop *loop = sq->loop;
    const uint64_t now = p->now;
    const uint32_t state = event_loop_mac_state(loop);
    switch (fact) {
        case SQG_MAC_BUSY: return state != MAC_STATE_IDLE;
        case SQG_MAC_RX_OR_DEFER: return state == MAC_STATE_DEFER || state == MAC_STATE_RX_TRANSMISSION;
        case SQG_PENDING_SEND: return sq->pending != nullptr;
        case SQG_TUNE_HOLD:
            return tune_run_holds_sends(calibration_of(loop));
        case SQG_TX_INHIBIT: return event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop);
        case SQG_STAGGER_RUNNING: return now < sq->exchange_end_hold_ms;
        case SQG_STAGGER_ENDS_IN_TICK: return ends_in_tick(p, sq->exchange_end_hold_ms);
        case SQG_TX_OUTSTANDING:
            return air_outstanding(sq->loop)->active || tx_outstanding_is_active(air_outstanding(loop));
        case SQG_RELAY_HANDOFF: return sendq_relay_handoff_due(sq);
        case SQG_LANE_FREE: return lane_free(p);
        case SQG_SOS_ARMED: return air_distress_sos_armed(loop);
        // This hold can apply only on channel plan profile 1; on others the fact is 0 without
        // asking.
        case SQG_SOS_CLEAR_HOLD: return channel_plan_profile() == 1 && air_distress_all_clear_hold(loop);
        case SQG_EMERG_RX_HOLD: return air_emerg_rx_hold(loop, now);
        case SQG_ROLL_HOLD:
            return air_net_roll_hold(loop, now);
        case SQG_LISTEN_HOLD:
            // True for either kind of listening. The next fact tests the overhear part alone,
            // which is how the table tells SQG-13 from SQG-14.
            return now < air_overhear_listen_until(sq->loop) || now < air_chain_listen_release(loop);
        case SQG_LISTEN_BULK: return now < air_overhear_listen_until(sq->loop);
        case SQG_RESULT_LISTEN:
            return air_result_listen_hold(loop, now);
        case SQG_FM_VOICE:
            return uint8_t(air_fm_voice_hold(loop, now));
        case SQG_FRAME_SENSE:
            return uint8_t(air_frame_sense(loop, now));
        case SQG_RELEASE_RUNNING: return release_running(p);
        case SQG_RELEASE_ENDS_IN_TICK: return ends_in_tick(p, sq->gate.release_until_ms);
        case SQG_PACE_HOLD:
            return !tx_pacing_gate_open(air_pacing(loop), now);
        case SQG_BULK_BUSY:
            return nav_bulk_busy(air_nav(loop), now);
        case SQG_FZEVRA: return channel_plan_profile() == 1;
        case SQG_SLOT_WAITING: return slot_waiting(p);
        case SQG_SLOT_ENDS_IN_TICK:
            // Depends on the time left by the slot wait fact. With 150 ms left at now=5000 the
            // wake time for the slot becomes 5150. It is kept apart from the pass's wake time
            // because only a long send has to wait for it, and the pop decides that.
            if (p->slot_hold_ms > 0 && p->slot_hold_ms <= k_tick_ms) {
                p->slot_wake_ms = now + p->slot_hold_ms;
                return 1;
            }
            return 0;
        case SQG_TAKEN: return take(p);
        case SQG_QUEUE_EMPTY: return csq_depth(air_client_send_queue(loop)) == 0;
        default: return 0;
    }
}

// Carries out the deciding row's arm, so that a later pass can turn the end of the hold into a
// release wait.
void sendq_apply_arm(sendq_pass *p, const sqg_row *row) {
    send_gate_state &g = p->sq->gate;
    switch (row->arm) {
        case SQG_ARM_AIR_EDGE:
            g.release_armed = 1;
            // The reason goes through the channel sense instead of the gate's own note, and
            // sendq_gate_release_why picks it up from there.
            air_sense_mark(p->sq->loop, p->now, row->arm_detail);
            break;
        case SQG_ARM_HOLD_END:
            g.release_armed = 1;
            // Stamped on each pass the row decides, so the 2 s freshness runs from the last time
            // the hold was seen, not from its start.
            g.hold_end_ms = p->now;
            sendq_gate_note_why(p->sq, row->arm_detail);
            break;
        case SQG_ARM_FRAME_BUSY:
            // Neither reason nor hold end is recorded, so freshness rests on the last sensed air
            // activity or an earlier hold end.
            g.release_armed = 1;
            break;
        case SQG_ARM_POP_HOLD_END:
            arm_watches(p);
            break;
        default:
            break;
    }
}

// Gives an unsent pop back at the head of the queue, so it is the first candidate next time.
// Clearing the pointer makes a second call do nothing and prevents the same request from being
// queued twice.
void sendq_pass_release(sendq_pass *p) {
    if (!p->popped) return;
    csq_push_front(air_client_send_queue(p->sq->loop), p->popped);
    p->popped = nullptr;
}
