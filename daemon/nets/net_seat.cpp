// The seat player on the loop: gathering, deciding, logging and playing seat events, and the
// effect of each seat action.
#include "daemon/nets/net_seat.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_follow.h"
#include "daemon/air/slot_draw.h"
#include "daemon/nets/ncv_rank.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/seat_log.h"
#include "daemon/nets/seat_player.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_tag_claim_jitter = 0x6E63766A;  // "ncvj"
constexpr uint32_t k_tag_repeat = 0x6E727074;        // "nrpt"
constexpr uint32_t k_tag_cycle_step = 0x6E637963;    // "ncyc"
constexpr uint64_t k_cycle_step_ms = 500;            // one announce slot
constexpr uint32_t k_cycle_steps = 5;                // -2 to +2 slots around the cycle

bool counts_heard(void *ctx, uint64_t t) {
    return station_manager_heard_counts_ms(static_cast<station_manager *>(ctx), int64_t(t));
}

uint32_t fnv1a(const char *s) {
    uint32_t h = 2166136261u;
    for (; s && *s; s++) h = (h ^ uint8_t(*s)) * 16777619u;
    return h;
}

uint32_t own_hash(nets *np) {
    event_loop *loop = nets_loop(np);
    return slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
}

// The fixed per-station claim jitter: 0 to 1875 ms in steps of 375.
uint64_t claim_jitter_ms(nets *np) {
    return uint64_t(slot_draw_mix(own_hash(np) ^ k_tag_claim_jitter) % 6) * 375;
}

void fill_env(nets *np, const seat_ev *ev, seat_env *env) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    env->own_callsign = event_loop_callsign(loop);
    env->listen_only = !net_can_transmit(np);
    transmitter *tx = event_loop_get_transmitter(loop);
    env->has_tx = tx != nullptr;
    if (tx && el_transmitter_ops_of(loop).completed_seq)
        env->tx_completed_seq = el_transmitter_ops_of(loop).completed_seq(tx);
    if (tx && ns->seat.rclock_seq && el_transmitter_ops_of(loop).keyed_ms)
        env->rclock_keyed = el_transmitter_ops_of(loop).keyed_ms(tx, ns->seat.rclock_seq) != 0;
    const int64_t from = station_manager_heard_listen_from_ms(event_loop_get_station_manager(loop));
    env->listen_from_ms = from > 0 ? uint64_t(from) : 0;
    if (event_loop_get_station_manager(loop)) {
        env->counts = counts_heard;
        env->counts_ctx = event_loop_get_station_manager(loop);
    }
    env->cycle_s = ncv_cycle_s(np);
    env->vacancy_ms = ncv_vacant_ms(np);
    uint32_t members = 0;
    env->alive_evidence = net_alive_evidence(np, &members);
    env->live_size = net_live_size(np);
    if (ev->kind == SEAT_EV_REPEAT_TICK && ns->seat.repeat_armed) {
        const net_seat &s = ns->seat;
        const bool plain = ns->net_packed && ns->nc_callsign[0] && ns->seat_standing == NET_SEAT_NONE &&
                           !ns->nc_through[0] && s.direct_anchor_valid;
        const bool closing = std::strcmp(s.repeat_why, "closing") == 0 && !ns->nc_callsign[0];
        if (plain || closing) env->repeat_line_busy = net_line_busy(np, "seat_repeat", ev->now);
    }
    if (ev->kind == SEAT_EV_ADOPT_REPEAT) env->edges_any = net_edges_heard(np, ev->now);
}

struct rank_ctx {
    event_loop *loop;
    seat_ev *ev;
};

// The candidate rank for costly outcomes: this station's place among the members best linked.
bool rank_of(void *p) {
    auto *c = static_cast<rank_ctx *>(p);
    const uint32_t window = 1800;
    const int r = ncv_self_rank(event_loop_get_station_manager(c->loop), event_loop_callsign(c->loop), window,
                                uint64_t((platform_wall_ms() / 1000)));
    c->ev->rank = r;
    return r > 0;
}

void log_no_row(const seat_ev *ev, const seat_outcome *out, const seat_facts *f) {
    char facts[2048];
    seat_facts_format(f, facts, sizeof facts);
    const log_kv kv[] = {log_kv_str("ev", seat_event_name(ev->kind)),
                         log_kv_str("table", seat_table_name(out->no_row_table)), log_kv_str("facts", facts)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "seat_no_row", kv, std::size(kv));
}

void log_mismatch(const seat_ev *ev, int at, const char *phase) {
    const log_kv kv[] = {log_kv_str("ev", seat_event_name(ev->kind)), log_kv_i32("at", at),
                         log_kv_str("phase", phase)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "seat_redecide_mismatch", kv, std::size(kv));
}

seat_ev sub_event(const seat_ev *ev, uint32_t kind) {
    seat_ev s{};
    s.kind = kind;
    s.now = ev->now;
    net_cs_copy(s.sender, sizeof s.sender, ev->sender);
    s.anchor = ev->anchor;
    s.has_anchor = ev->has_anchor;
    s.rank = 1;
    s.best_alt_row = -1;
    return s;
}

void run_sub(nets *np, const seat_ev *ev, uint32_t kind, uint8_t arm_why = 0, const char *rival = nullptr,
             bool adopted = false, bool anchor_mark = false) {
    seat_ev s = sub_event(ev, kind);
    if (anchor_mark) s.has_anchor = 1;
    s.adopted = adopted ? 1 : 0;
    s.arm_why = arm_why;
    if (rival) net_cs_copy(s.rival, sizeof s.rival, rival);
    if (kind == SEAT_EV_ADOPT_REPEAT) s.repeat_after_adopt = ev->repeat_after_adopt;
    seat_run(np, &s);
}

// The next heartbeat is due a cycle on, give or take up to two slots drawn anew each time: two
// holders that keyed in one instant (an owner's recall claim and its stand-in's heartbeat, each
// gate slot come at once) cannot hear each other, and with a fixed cycle they would key together
// every cycle after. A slot apart, the later one hears the earlier and holds.
// A cycle shorter than ten seconds (a test's) keeps its length.
uint64_t next_cycle_ms(nets *np, uint64_t now) {
    const uint64_t cycle = uint64_t(ncv_cycle_s(np)) * 1000;
    if (cycle < 10000) return now + cycle;
    const uint64_t step = slot_draw_mix(own_hash(np) ^ uint32_t(now) ^ k_tag_cycle_step) % k_cycle_steps;
    return now + cycle + step * k_cycle_step_ms - (k_cycle_steps / 2) * k_cycle_step_ms;
}

// Claim timing of the ordinary claim.
void claim_arm(nets *np, seat_ev *ev, const seat_outcome *out) {
    int32_t w = std::max<int32_t>(ev->rank, 1);
    uint64_t j = 0;
    switch (out->claim_kind) {
        case 2: w = std::max<int32_t>(ev->alt_rank, 1); break;
        case 3:
            w += ev->alts_named;
            j = claim_jitter_ms(np);
            break;
        case 1: w = 1; break;
        default:
            j = claim_jitter_ms(np);
            break;
    }
    uint64_t due;
    if (out->claim_behind_successor) {
        ev->rank = w + 1;
        due = ev->now + j + uint64_t(w) * 3000;
    } else {
        ev->rank = w;
        due = ev->now + j + uint64_t(w - 1) * 3000;
    }
    net_start_claim(np, 0, due, out->claim_successor != 0);
}

void volunteer_arm(nets *np, seat_ev *ev) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    uint32_t members = 0;
    const uint32_t v = std::min<uint32_t>(net_alive_evidence(np, &members) + 1, 127);
    const uint32_t place = seat_net_choice_place(v, net_live_size(np));
    const uint64_t base = s.choice_note_ms ? s.choice_note_ms : ev->now;
    const uint64_t due =
        (base + 3000 < ev->now ? ev->now : base) + uint64_t(place + 1) * 3000 + claim_jitter_ms(np);
    ev->volunteers = uint8_t(v);
    ev->rank = int32_t(place) + 1;
    net_cs_copy(s.vol_target_cs, sizeof s.vol_target_cs, s.choice_cs);
    s.vol_target_term = s.choice_term;
    s.vol_target_count = s.choice_count;
    s.vol_own_count = uint8_t(v);
    net_start_claim(np, 4, due, false);
}

void take_seat(nets *np, seat_ev *ev) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const uint64_t now = ev->now;
    s.admin_pending = 0;
    if (s.volunteering) net_choice_notice(np, "volunteer", event_loop_callsign(loop), s.vol_own_count);
    ns->net_choice = uint8_t(s.volunteering || ns->net_choice_restored);
    ns->net_choice_restored = 0;
    if (s.volunteering) {
        net_cs_copy(s.tried_choice_cs, sizeof s.tried_choice_cs, s.vol_target_cs);
        s.tried_choice_term = s.vol_target_term;
    }
    s.choice_asked = s.choice_followed = s.choice_watch_count = 0;
    if (ns->net_choice) net_cs_copy(s.choice_holder_cs, sizeof s.choice_holder_cs, event_loop_callsign(loop));
    s.volunteering = 0;
    if (s.recalling) {
        net_cs_copy(s.recall_target_cs, sizeof s.recall_target_cs, event_loop_callsign(loop));
        s.recall_target_term = uint8_t(ns->term);
    }
    s.member_heard_ms = now;
    ns->seat_standing = NET_SEAT_HOLDING;
    ns->delegate_role = ns->seat_delegated;
    s.claim_unslotted = 0;
    s.resigned_alone_ms = 0;
    s.recalling = 0;
    if (net_cs_equal(ns->followed_nc, event_loop_callsign(loop)))
        s.replaced_cs[0] = '\0';
    else net_cs_copy(s.replaced_cs, sizeof s.replaced_cs, ns->followed_nc);
    net_cs_copy(ns->nc_callsign, NET_CALL_LEN + 1, event_loop_callsign(loop));
    net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, event_loop_callsign(loop));
    for (int i = 0; i < ns->roster_count; i++) ns->roster[i].listed_here = 0;
    if (net_roster_unique_numbers(np, "seat_taken") > 0) {
        const uint8_t e = uint8_t((ns->edition + 1) & 15);
        ns->edition = e ? e : 1;
    }
    ns->persist_due = 1;
    s.next_anchor_ms = next_cycle_ms(np, now);
    s.seated_report_due = ns->acting ? ns->seat_delegated : 0;
    s.seated_ms = now;
}

void adopt(nets *np, seat_ev *ev, const seat_outcome *out) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const net_heartbeat &a = ev->anchor;
    const uint64_t now = ev->now;
    bool acting = false, delegated = false;
    seat_adopt_roles(a.name != 0, a.acting, a.delegated, &acting, &delegated);
    bool was_ours = false;
    if (ns->seat_delegated) was_ours = ns->acting;
    else if (ns->acting)
        was_ours =
            net_cs_equal(ns->nc_callsign, ev->sender) || net_cs_equal(ns->owner, event_loop_callsign(loop));
    if (out->net_choice_yield) {
        if (ev->seat_lost)
            net_choice_notice(np, "seat", ev->sender, a.roster);
        else if (net_cs_equal(ns->owner, event_loop_callsign(loop)))
            net_choice_notice(np, "owner", ev->sender, a.roster);
        net_cs_copy(s.choice_holder_cs, sizeof s.choice_holder_cs, ev->sender);
    } else if (a.acting && a.delegated && out->order_yield && out->order_reason == SEAT_ORDER_LIVE &&
               !net_cs_equal(ev->sender, s.successor_cs) && s.choice_holder_cs[0] &&
               net_cs_equal(s.choice_holder_cs, ns->nc_callsign)) {
        net_cs_copy(s.choice_holder_cs, sizeof s.choice_holder_cs, ev->sender);
    }
    ns->net_choice_restored = 0;
    s.recalling = 0;
    s.volunteering = 0;
    if (out->adopt_clear_backoff) s.backoff_count = 0;
    switch (out->adopt_kind) {
        case 2: net_cs_copy(ns->nc_through, sizeof ns->nc_through, s.rx_via); break;
        case 3:
            net_cs_copy(ns->nc_through, sizeof ns->nc_through, s.rx_via);
            s.direct_anchor_ms = 0;
            s.direct_anchor_valid = 0;
            break;
        case 1:
            ns->nc_through[0] = '\0';
            s.direct_anchor = a;
            s.direct_anchor_ms = now;
            s.direct_anchor_valid = 1;
            s.resigned_alone_ms = 0;
            break;
        default: break;
    }
    if (out->adopt_hold_clear) s.handover_hold_until_ms = 0;
    ev->repeat_after_adopt = out->adopt_repeat;
    if (out->adopt_clear_handed_to) s.handed_to_cs[0] = '\0';
    ns->seat_standing = NET_SEAT_NONE;
    if (out->adopt_clear_set_aside) s.sa_valid = 0;
    const uint16_t old_term = ns->term;
    ns->term = a.term;
    net_cs_copy(ns->nc_callsign, NET_CALL_LEN + 1, ev->sender);
    s.cycle_seq++;
    ns->cycle_period_s = a.period_s;
    s.anchor_live = a.roster;
    ns->acting = acting;
    ns->seat_delegated = delegated;
    s.seat_restored = a.name ? a.restored : 0;
    ns->nc_heard_ms = now;
    ns->nc_anchor_ms = now;
    s.presence_logged = 0;
    s.anchor_wall_s = uint64_t((platform_wall_ms() / 1000));
    const uint32_t back = (old_term - a.term) & 15u;
    if (was_ours && !acting && !a.restored && a.name == ns->net_packed && net_cs_equal(ev->sender, ns->owner) &&
        !(back >= 1 && back <= 7)) {
        net_cs_copy(s.recall_target_cs, sizeof s.recall_target_cs, ev->sender);
        s.recall_target_term = a.term;
    }
    if (a.name == ns->net_packed && !a.closing)
        ncv_choice_note(np, ev->sender, a.term, a.roster, a.edition, now);
}

void arm_repeat(nets *np, seat_ev *ev) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const uint32_t h = own_hash(np);
    const uint32_t q = slot_draw_mix(h ^ k_tag_repeat);
    const bool named = ev->rival[0] != 0;
    const uint32_t p = named ? slot_draw_mix(h ^ fnv1a(ev->rival) ^ k_tag_repeat) : 0;
    const int place = ev->arm_why == 3 ? s.close_place : net_member_place(ns);
    const uint32_t wait = seat_repeat_wait_ms(ev->arm_why, named, uint32_t(std::max(place, 0)), q, p);
    if (named) {
        if (net_cs_equal(s.repeat_rival_cs, ev->rival) && s.rival_armed_ms > 0 && s.rival_armed_ms <= s.rival_aired_ms) {
            const log_kv kv[] = {log_kv_str("rival", ev->rival), log_kv_u64("aired_ago_ms", ev->now - s.rival_aired_ms)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "ncv_giveback_unacknowledged", kv, std::size(kv));
        }
        net_cs_copy(s.repeat_rival_cs, sizeof s.repeat_rival_cs, ev->rival);
        s.rival_armed_ms = ev->now;
    }
    static const char *const words[] = {"handover", "rival", "relay", "closing"};
    s.repeat_armed = 1;
    s.repeat_wait_ms = wait;
    s.repeat_stamp_ms = ev->now;
    net_cs_copy(s.repeat_why, sizeof s.repeat_why, words[ev->arm_why & 3]);
    ev->repeat_wait_ms = wait;
}

// Keys a repeat of a heartbeat (the net control's, or the noted closing one).
void key_repeat(nets *np, seat_ev *ev, bool closing) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    if (!net_can_transmit(np)) {
        if (!closing) s.repeat_armed = 0;
        ev->stop = 1;
        return;
    }
    net_heartbeat hb = closing ? s.close_anchor : s.direct_anchor;
    hb.closing = closing ? 1 : 0;
    hb.repeated = 1;
    if (!closing) {
        const net_roster_row *r = net_roster_find_c(ns, ns->nc_callsign);
        hb.alt = r ? r->number : 0;
    }
    uint8_t frames[4][11] = {};
    if (pack_heartbeat(&hb, frames[0]) != 0) {
        ev->stop = 1;
        return;
    }
    int n = 1;
    if (!closing) n += net_edge_frames_heard(np, ev->now, frames + 1, 3);
    ev->sent = net_submit_heartbeat_chain(np, frames, n, ev->now, false) ? 1 : 0;
    ev->keyed = hb;
    ev->keyed_frames = n;
}

// Carries out one action; true for a keying action.
bool act(nets *np, seat_ev *ev, seat_outcome *out, uint32_t action) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const uint64_t now = ev->now;
    const net_heartbeat &a = ev->anchor;
    switch (action) {
        case SEAT_A_NONE: break;
        case SEAT_A_DECIDE_REPEAT_TICK:
            run_sub(np, ev, SEAT_EV_REPEAT_TICK);
            break;
        case SEAT_A_DECIDE_TICK:
            run_sub(np, ev, SEAT_EV_TICK);
            break;
        case SEAT_A_DECIDE_FOLLOW_OTHER:
            run_sub(np, ev, SEAT_EV_FOLLOW, 0, nullptr, false, true);
            break;
        case SEAT_A_DECIDE_FOLLOW_CLOSING:
        case SEAT_A_DECIDE_FOLLOW:
            run_sub(np, ev, SEAT_EV_FOLLOW, 0, nullptr, true, true);
            break;
        case SEAT_A_DECIDE_FOLLOW_TAIL:
            run_sub(np, ev, SEAT_EV_FOLLOW_TAIL);
            break;
        case SEAT_A_DECIDE_HOLD:
            run_sub(np, ev, SEAT_EV_HOLD);
            break;
        case SEAT_A_DECIDE_ADOPT_REPEAT:
            run_sub(np, ev, SEAT_EV_ADOPT_REPEAT, 0, nullptr, false, true);
            break;
        case SEAT_A_DECIDE_REPEAT_ARM_HANDOVER:
            run_sub(np, ev, SEAT_EV_REPEAT_ARM, 0);
            break;
        case SEAT_A_DECIDE_REPEAT_ARM_RELAY:
            run_sub(np, ev, SEAT_EV_REPEAT_ARM, 2);
            break;
        case SEAT_A_DECIDE_REPEAT_ARM_RIVAL:
            run_sub(np, ev, SEAT_EV_REPEAT_ARM, 1, ev->sender);
            break;
        case SEAT_A_DECIDE_REPEAT_ARM_CLOSING:
            ncv_closing_note(np, &a, ev->sender, now);
            run_sub(np, ev, SEAT_EV_REPEAT_ARM, 3);
            break;
        case SEAT_A_DECIDE_REPEAT_ARM_CLOSING_NOTED:
            run_sub(np, ev, SEAT_EV_REPEAT_ARM, 3);
            break;
        case SEAT_A_REDISPATCH_SET_ASIDE:
        case SEAT_A_REDISPATCH_SET_ASIDE_GAVE_UP: {
            const net_heartbeat hb = s.sa_anchor;
            char cs[NET_CALL_LEN + 1];
            net_cs_copy(cs, sizeof cs, s.sa_cs);
            seat_redispatch(np, now, cs, &hb, nullptr, action == SEAT_A_REDISPATCH_SET_ASIDE_GAVE_UP);
            break;
        }
        case SEAT_A_REDISPATCH_VIA: {
            net_heartbeat hb = a;
            hb.alt = 0;
            hb.repeated = 0;
            seat_redispatch(np, now, ev->holder, &hb, ev->sender, false);
            break;
        }
        case SEAT_A_REDISPATCH_PENDING: {
            net_heartbeat hb = s.pending_anchor;
            hb.alt = 0;
            hb.repeated = 0;
            seat_redispatch(np, now, ev->named_cs, &hb, ev->sender, false);
            break;
        }
        case SEAT_A_RESIGN_DISABLED:
            ncv_resign(np, "disabled");
            break;
        case SEAT_A_BOOT_CLOCK:
        case SEAT_A_MEMBER_SIGN: ns->nc_heard_ms = now; break;
        case SEAT_A_RCLOCK_CLEAR: s.rclock_seq = 0; break;
        case SEAT_A_SA_CONSUME: s.sa_valid = 0; break;
        case SEAT_A_PRESENCE_LOGGED: s.presence_logged = 1; break;
        case SEAT_A_SCORE_STAMP: s.score_until_ms = now + 15000; break;
        case SEAT_A_SUCCESSOR_EXPIRE:
            s.successor_cs[0] = '\0';
            s.successor_number = 0;
            s.succ_delegated = 0;
            break;
        case SEAT_A_INELIG_STAMP: s.inelig_ms = now; break;
        case SEAT_A_CLAIM_ARM:
            claim_arm(np, ev, out);
            break;
        case SEAT_A_SEAT_STAMP:
            s.alt_handed = 0;
            s.seat_wall_s = uint64_t((platform_wall_ms() / 1000));
            break;
        case SEAT_A_DELEGATED_OUT_CLEAR:
            ns->delegated = 0;
            ns->persist_due = 1;
            break;
        case SEAT_A_OWNER_WRITE:
            net_cs_copy(ns->owner, sizeof ns->owner, event_loop_callsign(loop));
            s.owner_gone = 0;
            ns->persist_due = 1;
            break;
        case SEAT_A_KEY_CLAIM:
            ev->saved_term = uint8_t(ns->term);
            ev->saved_period_s = ns->cycle_period_s;
            ev->saved_acting = ns->acting;
            ev->saved_delegated = ns->seat_delegated;
            ev->saved_restored = s.seat_restored;
            ns->term = uint16_t((ns->term + 1) & 15);
            s.cycle_seq = 0;
            ns->cycle_period_s = net_claim_period_s(np);
            ns->acting = out->check_acting;
            ns->seat_delegated = ns->acting ? out->check_delegated : 0;
            s.seat_restored = ns->acting ? 0 : s.claim_restored;
            ev->sent = uint8_t(ncv_emit_anchor(np, now, false, s.claim_unslotted != 0));
            return true;
        case SEAT_A_CLAIM_RESTORE:
            ns->term = ev->saved_term;
            ns->cycle_period_s = ev->saved_period_s;
            ns->acting = ev->saved_acting;
            ns->seat_delegated = ev->saved_delegated;
            s.seat_restored = ev->saved_restored;
            break;
        case SEAT_A_CLAIM:
            take_seat(np, ev);
            break;
        case SEAT_A_DEADLINE_PUSH: s.goodbye_deadline_ms = now + 15000; break;
        case SEAT_A_WAITED_ROLL_SET: s.waited_roll = 1; break;
        case SEAT_A_LATE_LOGGED_SET: s.late_logged = 1; break;
        case SEAT_A_KEY_CLOSING:
        case SEAT_A_KEY_CLOSING_UNSLOTTED:
            ev->sent = uint8_t(ncv_emit_anchor(np, now, true, action == SEAT_A_KEY_CLOSING_UNSLOTTED));
            return true;
        case SEAT_A_WAIT_DISARM: s.line_wait_until_ms = 0; break;
        case SEAT_A_WAIT_ARM:
            s.line_wait_until_ms = now + 200 +
                                   air_slot_draw(loop, uint32_t(now), slot_tag("dvon"), 450, 0, 2, SLOT_DRAW_EVEN);
            break;
        case SEAT_A_HAND_ON_CALLED_OFF:
            s.successor_cs[0] = '\0';
            s.close_req = s.late_logged = s.waited_roll = s.close_auto = 0;
            s.line_wait_until_ms = 0;
            s.next_anchor_ms = now;
            break;
        case SEAT_A_GOODBYE:
            if (out->goodbye_step_down) net_owner_stepped_down(np, event_loop_callsign(loop));
            s.handover_mark = 0;
            if (ns->delegate_role) {
                ns->delegate_role = 0;
                ns->persist_due = 1;
            }
            if (out->goodbye_hand_to) {
                net_cs_copy(s.handed_to_cs, sizeof s.handed_to_cs, s.successor_cs);
                s.handed_to_until_ms = now + ncv_vacant_ms(np);
            }
            break;
        case SEAT_A_RESIGN_OPERATOR_CLOSE:
            ncv_resign(np, "operator_close");
            break;
        case SEAT_A_REANCHOR_CONSUME: s.reanchor_at_ms = 0; break;
        case SEAT_A_KEY_ANCHOR_UNSLOTTED:
            ev->sent = uint8_t(ncv_emit_anchor(np, now, false, true));
            return true;
        case SEAT_A_KEY_ANCHOR: {
            const int when = ncv_anchor_timing(np, now);
            ev->sent = when == NCV_ANCHOR_WAIT ? 0 : uint8_t(ncv_emit_anchor(np, now, false, when == NCV_ANCHOR_NOW));
            return true;
        }
        case SEAT_A_NEXT_ANCHOR:
            s.next_anchor_ms = next_cycle_ms(np, now);
            break;
        case SEAT_A_PUBLISH:
            net_publish_status(np);
            break;
        case SEAT_A_REPEAT_CANCEL:
        case SEAT_A_REPEAT_DONE: s.repeat_armed = 0; break;
        case SEAT_A_REPEAT_STAMP: s.repeat_stamp_ms = now; break;
        case SEAT_A_REPEAT_COUNT:
            s.repeat_wait_ms = s.repeat_wait_ms > ev->repeat_elapsed_ms ? s.repeat_wait_ms - uint32_t(ev->repeat_elapsed_ms)
                                                                        : 0;
            break;
        case SEAT_A_KEY_REPEAT:
            key_repeat(np, ev, false);
            return true;
        case SEAT_A_EDGE_ADD_CLAIM:
            net_edge_add(ns, event_loop_callsign(loop), s.repeat_rival_cs, "claim");
            break;
        case SEAT_A_RCLOCK_ARM:
            s.rclock_seq = event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).last_submit_seq
                               ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                               : 0;
            s.rclock_ms = now;
            break;
        case SEAT_A_KEY_REPEAT_CLOSING:
            key_repeat(np, ev, true);
            return true;
        case SEAT_A_CLOSE_ACKED_REPEAT:
        case SEAT_A_CLOSE_ACKED_CLAIM:
            net_log_admin_ack(0, s.admin_what, s.admin_net, s.admin_resends,
                              action == SEAT_A_CLOSE_ACKED_REPEAT ? "repeat" : "claim");
            s.admin_pending = 0;
            break;
        case SEAT_A_REPEAT_ARMED:
            arm_repeat(np, ev);
            break;
        case SEAT_A_RCLOCK_RESTART:
            ns->nc_heard_ms = now;
            s.rival_aired_ms = now;
            ev->restarted = 1;
            break;
        case SEAT_A_REPEAT_CEDE:
            if (s.repeat_armed && std::strcmp(s.repeat_why, "rival") == 0) s.rival_aired_ms = now;
            s.repeat_armed = 0;
            break;
        case SEAT_A_PENDING_STORE:
            s.pending_valid = 1;
            s.pending_anchor = a;
            net_cs_copy(s.pending_cs, sizeof s.pending_cs, ev->sender);
            s.pending_ms = now;
            break;
        case SEAT_A_NET_CLOSED:
            net_on_net_closed(np, a.name);
            ns->nc_callsign[0] = '\0';
            ns->seat_standing = NET_SEAT_NONE;
            net_publish_status(np);
            break;
        case SEAT_A_OWNER_STEPPED_DOWN:
            net_owner_stepped_down(np, ev->sender);
            break;
        case SEAT_A_NC_CLOSED:
            ns->nc_callsign[0] = '\0';
            ns->nc_through[0] = '\0';
            s.direct_anchor_valid = 0;
            s.nc_presence_ms = 0;
            break;
        case SEAT_A_CLOSE_GRACE: {
            const uint64_t v = ncv_vacant_ms(np);
            s.score_until_ms = 0;
            ns->nc_heard_ms = v >= now + 5000 ? 1 : now + 5000 - v;
            net_publish_status(np);
            break;
        }
        case SEAT_A_HOLD_ARM:
            s.handover_hold_until_ms = now + ncv_vacant_ms(np) + uint64_t(ncv_cycle_s(np)) * 2000;
            break;
        case SEAT_A_KEEP_REANCHOR:
            if (!s.reanchor_at_ms) s.reanchor_at_ms = now + 3000;
            break;
        case SEAT_A_SEAT_LOST:
            ev->seat_lost = 1;
            net_on_seat_lost(np, ev->sender,
                             out->net_choice_yield ? int(SEAT_ORDER_NET_CHOICE) : int(out->order_reason),
                             now);
            break;
        case SEAT_A_BACKOFF_BUMP:
            if (!net_cs_equal(s.backoff_cs, ev->sender)) {
                net_cs_copy(s.backoff_cs, sizeof s.backoff_cs, ev->sender);
                s.backoff_count = 1;
            } else if (s.backoff_count <= 3) {
                s.backoff_count++;
            }
            break;
        case SEAT_A_NAME_COLLISION_KEEP:
        case SEAT_A_NAME_COLLISION_LOSE:
            net_name_collision(np, ev->sender, a.roster, s.anchor_live, action == SEAT_A_NAME_COLLISION_KEEP);
            break;
        case SEAT_A_MERGE_LOST:
            net_on_merge_lost(np, ev->sender, now);
            break;
        case SEAT_A_YIELD: ns->seat_standing = NET_SEAT_NONE; break;
        case SEAT_A_GOODBYE_CLEAR:
            s.close_req = s.close_net = s.waited_roll = s.close_auto = s.late_logged = 0;
            s.goodbye_deadline_ms = s.line_wait_until_ms = s.reanchor_at_ms = 0;
            break;
        case SEAT_A_SET_ASIDE_STORE:
            s.sa_valid = 1;
            net_cs_copy(s.sa_cs, sizeof s.sa_cs, ev->sender);
            s.sa_anchor = a;
            s.sa_ms = now;
            break;
        case SEAT_A_LEFT_NC_ANCHOR:
            net_on_left_nc_anchor(np, ev->sender, now);
            break;
        case SEAT_A_ADOPT:
            adopt(np, ev, out);
            break;
        case SEAT_A_OTHER_NET_SEEN: s.other_net_ms = now; break;
        case SEAT_A_SUCCESSOR_NAMED:
            net_follow_successor_named(np, &a, now);
            break;
        case SEAT_A_SET_NAME:
            net_set_name(&np->state, a.name);
            break;
        case SEAT_A_EDGES_DROP:
            net_follow_edges_drop(np);
            break;
        case SEAT_A_OWNER_BACK:
            net_follow_owner_back(np, ev->sender, now);
            break;
        case SEAT_A_SUCCEEDED:
        case SEAT_A_STANDIN_FOLLOWED:
            if (ns->own_number && ns->own_number_provisional) net_provisional_rejoin(np, "new_seat", now);
            break;
        case SEAT_A_MERGED_AWAY:
            net_follow_merged_away(np, now);
            break;
        case SEAT_A_SEAT_PASSED:
            net_follow_seat_passed(np, ev->sender, &a, now);
            break;
        case SEAT_A_NC_CS_SET:
            net_follow_nc_cs_set(np, ev->sender, &a);
            break;
        case SEAT_A_OWNER_KNOWN:
            net_follow_owner_known(np, ev->sender);
            break;
        case SEAT_A_DELEGATED_OUT_SET:
            ns->delegated = 1;
            ns->persist_due = 1;
            break;
        case SEAT_A_FOLLOW_FIXED:
            s.successor_cs[0] = '\0';
            s.successor_number = 0;
            s.succ_delegated = 0;
            break;
        case SEAT_A_ALT_MARKS:
            net_follow_alt_marks(np, ev->sender, &a);
            break;
        case SEAT_A_FOLLOW_END:
            net_follow_end(np, &a);
            break;
        case SEAT_A_PENDING_EXPIRE:
        case SEAT_A_PENDING_CONSUME: s.pending_valid = 0; break;
        case SEAT_A_ALT_CHECK_STAMP: s.alt_check_until_ms = now + 1000; break;
        case SEAT_A_HAND_ON_ARM:
            s.alt_handed = 1;
            net_order_goodbye(np, 2, ev->best_alt_row, now);
            break;
        case SEAT_A_CLOSE_REQUEST:
            net_order_goodbye(np, 3, -1, now);
            break;
        case SEAT_A_PRESENCE_STAMP: s.nc_presence_ms = now; break;
        case SEAT_A_MEMBER_HEARD:
            ncv_member_follows(np, now, 5);
            break;
        case SEAT_A_RESIGN_ALONE:
            ncv_resign(np, "alone");
            s.resigned_alone_ms = now;
            break;
        case SEAT_A_ALONE_ROLL:
            s.alone_roll_ms = now;
            ns->roll_wanted = 1;
            break;
        case SEAT_A_CLOSE_NET_ORDER:
            net_order_goodbye(np, 1, -1, now);
            break;
        case SEAT_A_CLOSING_NOTE:
            ncv_closing_note(np, &a, ev->sender, now);
            break;
        case SEAT_A_VOLUNTEER_ARM:
            volunteer_arm(np, ev);
            break;
        default: break;
    }
    return false;
}

// A holder weighs a heard heartbeat on what it hears now, not on the count its last heartbeat
// carried: members heard since then count, as the sender's own count holds this station, so a
// member's beacon just after a heartbeat leaves the seat where it is.
void holder_count_refresh(nets *np, const seat_ev *ev) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    if (ns->seat_standing != NET_SEAT_HOLDING || net_cs_equal(ev->sender, event_loop_callsign(loop))) return;
    const uint32_t live = std::min<uint32_t>(net_alive_evidence(np, nullptr) + 1, 127);
    if (live > s.anchor_live) s.anchor_live = live;
    if (net_cs_equal(s.choice_cs, event_loop_callsign(loop)) && s.choice_term == ns->term &&
        live > s.choice_count)
        s.choice_count = uint8_t(live);
}

void log_ctx_of(nets *np, seat_log_ctx *c) {
    event_loop *loop = nets_loop(np);
    c->ns = &np->state;
    c->own_callsign = event_loop_callsign(loop);
    c->vacancy_ms = ncv_vacant_ms(np);
    c->cycle_s = ncv_cycle_s(np);
    c->live_size = net_live_size(np);
}

// Plays actions first to last of the outcome (see seat_run); clear_phase limits the logs at the
// last index to those held when the line-wait row was found.
void seat_play(nets *np, seat_ev *ev, seat_facts *f, seat_outcome *out, int first, int last, bool *written,
               bool clear_phase) {
    const int prefix_logs = out->prefix_mark >> 8;
    bool redecided = false;
    seat_log_ctx ctx{};
    for (int i = first; i <= last; i++) {
        for (int j = 0; j < out->log_count; j++) {
            if (written[j] || out->logs[j].pos != i) continue;
            if (clear_phase && i == last && j >= prefix_logs) continue;
            log_ctx_of(np, &ctx);
            seat_old_log(&ctx, ev, &out->logs[j]);
            written[j] = true;
        }
        if (i == last) break;
        const bool keyed = act(np, ev, out, out->actions[i]);
        if (!np) return;
        if (keyed && !redecided) {
            redecided = true;
            f->v[SEAT_F_sent] = ev->sent;
            seat_outcome scratch{};
            seat_decide(ev->kind, f, &scratch);
            if (scratch.no_row) {
                log_no_row(ev, &scratch, f);
                return;
            }
            if (!seat_same_prefix(out, &scratch, i)) {
                log_mismatch(ev, i, "prefix");
                return;
            }
            *out = scratch;
            seat_log_line(&np->state, ev, f, out, "emit");
            last = out->action_count;
        }
        if (ev->stop) return;
    }
}

}  // namespace

void seat_run(nets *np, seat_ev *ev) {
    event_loop *loop = nets_loop(np);
    if (!loop || !ev) return;
    net_state *ns = &np->state;
    if (ev->kind == SEAT_EV_STANDIN_ALT) {
        ev->own_alt_rank = net_alternate_rank(ns, event_loop_callsign(loop));
        ev->best_alt_row = net_standin_best_alternate(np, ev->own_alt_rank, &ev->best_alt_rank);
    } else if (ev->best_alt_row == 0 && ev->best_alt_rank == 0) {
        ev->best_alt_row = -1;
    }
    if (ev->kind == SEAT_EV_ANCHOR) holder_count_refresh(np, ev);
    if (ev->kind == SEAT_EV_REPEAT_TICK && ns->seat.repeat_armed && ns->seat.repeat_stamp_ms)
        ev->repeat_elapsed_ms = ev->now - ns->seat.repeat_stamp_ms;
    seat_env env;
    fill_env(np, ev, &env);
    seat_facts f;
    seat_gather(ns, &env, ev, &f);
    seat_outcome out{};
    rank_ctx rc{loop, ev};
    seat_decide_costly(ev->kind, &f, rank_of, &rc, &out);
    if (out.no_row) {
        log_no_row(ev, &out, &f);
        return;
    }
    if (ev->kind == SEAT_EV_TICK && f.v[SEAT_F_named]) {
        const bool set = f.v[SEAT_F_succ_cs_set] && !f.v[SEAT_F_succ_due];
        ev->successor_kind = set ? (f.v[SEAT_F_succ_us] ? 1 : 2) : 0;
        ev->alt_rank = net_alternate_rank(ns, event_loop_callsign(loop));
        ev->alts_named = net_alternates_named(ns);
    }
    seat_log_line(ns, ev, &f, &out, nullptr);
    bool written[SEAT_MAX_LOGS] = {};
    if (!out.line_wait_row) {
        seat_play(np, ev, &f, &out, 0, out.action_count, written, false);
        return;
    }
    const int prefix = out.prefix_mark & 0xff;
    seat_play(np, ev, &f, &out, 0, prefix, written, true);
    if (!np) return;
    f.v[SEAT_F_clear_unslotted] = air_voluntary_beacon_clear_unslotted(loop, ev->now) ? 1 : 0;
    if (seat_redecide_after_clear(ev->kind, &f, &out)) {
        seat_log_line(ns, ev, &f, &out, "air_check");
        seat_play(np, ev, &f, &out, prefix, out.action_count, written, false);
    } else if (out.no_row) {
        log_no_row(ev, &out, &f);
    } else {
        log_mismatch(ev, -1, "clear");
    }
}

void seat_redispatch(nets *np, uint64_t now, const char *callsign, const net_heartbeat *hb, const char *via,
                     bool gave_up) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_seat &s = np->state.seat;
    if (s.anchor_depth > 1) {
        const log_kv kv[] = {log_kv_str("from", callsign ? callsign : "")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "seat_redispatch_depth", kv, std::size(kv));
        return;
    }
    if (via) net_cs_copy(s.rx_via, sizeof s.rx_via, via);
    if (gave_up) s.nc_gave_up = 1;
    const net_heartbeat copy = *hb;
    if (callsign && *callsign) ncv_on_anchor(np, callsign, &copy, now);
    if (!np) return;
    s.nc_gave_up = 0;
    s.rx_via[0] = '\0';
    if (via && !gave_up && !copy.acting && copy.name == np->state.net_packed && np->state.net_choice &&
        net_cs_equal(callsign, np->state.owner)) {
        seat_choice_record rec{s.choice_asked, s.choice_followed, s.choice_watch_count};
        seat_choice_watch(&rec, 1);
        s.choice_asked = rec.asked;
        s.choice_followed = rec.followed;
        s.choice_watch_count = rec.count;
    }
}
