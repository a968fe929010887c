// The seat's upkeep: the entry points that raise seat events, the net control's heartbeat, the
// close or hand-over announcement resent until a member repeats it, the resignation, the notes
// on closing heartbeats and on the members' choice, and the seat's clocks and status.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/env_settings.h"
#include "common/json.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/heard_links.h"
#include "daemon/loop/loop_message.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/nets/nets.h"
#include "daemon/nets/seat_player.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/loop/loop_seams.h"

namespace {

uint64_t wall_s() { return uint64_t(platform_wall_ms() / 1000); }

// The period as the heartbeat carries it: 150 to 600 s in steps of 30.
uint32_t period_as_sent(uint32_t p) {
    if (p <= 150) return 150;
    if (p >= 600) return 600;
    return ((p - 135) / 30) * 30 + 150;
}

seat_ev make_event(uint32_t kind, uint64_t now, const char *sender) {
    seat_ev ev{};
    ev.kind = kind;
    ev.now = now;
    ev.rank = 1;
    ev.best_alt_row = -1;
    if (sender) net_cs_copy(ev.sender, sizeof ev.sender, sender);
    return ev;
}

bool holding(const net_state *ns) { return ns->seat_standing == NET_SEAT_HOLDING; }

// A member sign of kind: stamps member_heard_ms and may clear the restore mark.
void member_sign(nets *np, int kind, uint64_t now) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    bool clears = false;
    if (!seat_member_sign(kind, holding(ns), &clears)) return;
    if (kind == 5 && !holding(ns)) return;
    s.member_heard_ms = now;
    if (kind == 5) {
        seat_choice_record rec{s.choice_asked, s.choice_followed, s.choice_watch_count};
        seat_choice_watch(&rec, 2);
        s.choice_asked = rec.asked;
        s.choice_followed = rec.followed;
        s.choice_watch_count = rec.count;
    }
    if (clears && holding(ns) && s.seat_restored) {
        s.seat_restored = 0;
        s.claim_restored = 0;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("term", ns->term)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "ncv_restore_mark_cleared", kv, std::size(kv));
    }
}

// A roster member that signed the current term, or the owner to the seat it handed over: the
// owner steers from off the seat and checks in to no roll, yet follows its delegate.
bool signed_member(const net_state *ns, const char *callsign) {
    const net_roster_row *r = net_roster_find_c(ns, callsign);
    if (!r) return false;
    if (r->signed_term == uint8_t(ns->term + 1)) return true;
    return ns->acting && ns->seat_delegated && net_cs_equal(ns->owner, callsign);
}

void admin_resend(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    if (ns->seat_standing != NET_SEAT_NONE || s.close_req) {
        s.admin_pending = 0;
        return;
    }
    const int step = seat_ack_step(s.admin_resends, now >= s.admin_next_ms);
    if (step == 0) return;
    if (step == 1) {
        if (!air_voluntary_beacon_clear(loop, now) || !net_can_transmit(np)) return;
        uint8_t frame[1][11] = {};
        if (pack_heartbeat(&s.admin_anchor, frame[0]) != 0) return;
        if (!net_submit_heartbeat_chain(np, frame, 1, now, true)) return;
        s.admin_resends++;
        const uint32_t draw = net_ack_draw_ms(np, uint32_t(s.admin_anchor.name) ^ 0xC105u, s.admin_resends);
        s.admin_next_ms = now + seat_ack_wait_ms(0, s.admin_resends, uint64_t(ncv_cycle_s(np)) * 1000, draw);
        net_log_admin_ack(1, s.admin_what, s.admin_net, s.admin_resends, "");
        return;
    }
    if (!s.admin_asked) {
        net_log_admin_ack(3, s.admin_what, s.admin_net, s.admin_resends, "");
        s.admin_pending = 0;
        return;
    }
    net_log_admin_ack(2, s.admin_what, s.admin_net, s.admin_resends, "");
    const char *what = "stepped down as net control";
    if (s.admin_what && std::strcmp(s.admin_what, "close_net") == 0) what = "closed the net";
    else if (s.admin_what && std::strcmp(s.admin_what, "hand_over") == 0) what = "handed the net over";
    char text[160];
    std::snprintf(text, sizeof text, "Net %s: no member confirmed that you %s", s.admin_net, what);
    event_loop_notify(loop, 1, "net_admin_unacked", text);
    s.admin_pending = 0;
}

}  // namespace

uint32_t ncv_cycle_s(nets *np) {
    event_loop *loop = nets_loop(np);
    const uint64_t over = env_settings_get().ncv_cycle_s;
    if (over >= 1 && over <= 2550) return uint32_t(over);
    if (loop && np->state.cycle_period_s) return np->state.cycle_period_s;
    return 300;
}

int ncv_anchor_timing(nets *np, uint64_t now) {
    // A station that hears a frame of our chain holds at least two announce slots and a guard
    // (1862 ms) after it, then releases its own traffic in a drawn slot (150 to 1500 ms), keyed
    // at the send gate's next tick. A heartbeat keyed within a second of our airing's end is on the
    // air before any of them releases; one keyed in their release window can key in the same audio
    // block as a member's message, where neither side can hear the other. Four seconds after our
    // airing whatever they released is on the air, and our channel check hears it. Our roll call's
    // airings ask the members to answer in slots right after them: then no heartbeat goes early.
    constexpr uint64_t k_follow_ms = 1000, k_released_ms = 4000;
    const net_state *ns = &np->state;
    const net_seat &s = ns->seat;
    if (!holding(ns) || !s.own_aired_ms || now < s.own_aired_ms || now - s.own_aired_ms >= k_released_ms)
        return NCV_ANCHOR_IN_SLOT;
    if (now - s.own_aired_ms <= k_follow_ms && !ns->roll_active && !ns->roll.called_here) return NCV_ANCHOR_NOW;
    return NCV_ANCHOR_WAIT;
}

bool ncv_cycle_overridden() {
    const uint64_t over = env_settings_get().ncv_cycle_s;
    return over >= 1 && over <= 2550;
}

uint64_t ncv_vacant_ms(nets *np) {
    event_loop *loop = nets_loop(np);
    const uint64_t c = uint64_t(ncv_cycle_s(np)) * 1000;
    return loop && np->state.net_packed ? c * 7 / 2 : c * 5 / 2;
}

bool ncv_nc_alive(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return false;
    const net_state *ns = &np->state;
    station_manager *sm = event_loop_get_station_manager(loop);
    const bool has_nc = ns->nc_callsign[0] != 0;
    const auto counts = [sm](uint64_t t) { return t && station_manager_heard_counts_ms(sm, int64_t(t)); };
    const int64_t from = station_manager_heard_listen_from_ms(sm);
    const uint64_t heard = counts(ns->nc_heard_ms) ? ns->nc_heard_ms : uint64_t(std::max<int64_t>(from, 0));
    const uint64_t presence = has_nc && counts(ns->seat.nc_presence_ms) ? ns->seat.nc_presence_ms : 0;
    return seat_nc_vacant(now, ncv_vacant_ms(np), heard, has_nc && ns->roll_active, presence) != 2;
}

bool ncv_layer_on(nets *np) {
    event_loop *loop = nets_loop(np);
    return loop && (np->state.net_packed || np->state.join_packed);
}

uint32_t ncv_closed_term(nets *np, uint64_t net) {
    event_loop *loop = nets_loop(np);
    if (!loop || !net) return 0;
    const net_seat &s = np->state.seat;
    if (s.admin_pending && s.admin_anchor.name == net) return s.admin_anchor.term;
    if (s.close_noted && s.close_anchor.name == net) return s.close_anchor.term;
    return 0;
}

void net_get_status(nets *np, net_status *out) {
    event_loop *loop = nets_loop(np);
    *out = net_status{};
    if (!loop) return;
    const net_state *ns = &np->state;
    net_cs_copy(out->nc_callsign, sizeof out->nc_callsign, ns->nc_callsign);
    out->seated = holding(ns) ? 1 : 0;
    out->term = ns->term;
    out->cycle_seq = ns->seat.cycle_seq;
    out->cycle_s = (ns->nc_callsign[0] || out->seated) ? ncv_cycle_s(np) : 0;
    out->live = ns->seat.anchor_live;
    out->roster_size = seat_live_size(ns);
    out->anchor_wall_s = ns->seat.anchor_wall_s;
}

void net_publish_status(nets *np) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_status st;
    net_get_status(np, &st);
    nets_publish(np);
    nets_publish_status(np, &st);
    json_builder b;
    if (!json_builder_create(&b, 24576)) return;
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "event");
    json_builder_add_string(&b, "stream", "net");
    net_status_json(&st, &b);
    net_named_view view;
    nets_published_view(np, &view);
    net_view_json(&view, &b);
    json_builder_object_end(&b);
    if (char *text = json_builder_finish(&b)) {
        event_loop_publish(loop, "net", text);
        std::free(text);
    }
}

void net_status_json(const net_status *st, json_builder *b) {
    json_builder_add_string(b, "ncv", st->nc_callsign);
    json_builder_add_bool(b, "self", st->seated != 0);
    json_builder_add_int(b, "term", st->term);
    json_builder_add_int(b, "cycle_seq", st->cycle_seq);
    json_builder_add_int(b, "cycle_period_s", int(st->cycle_s));
    json_builder_add_int(b, "roster_count", int(st->roster_size));
    json_builder_add_int(b, "nc_live", int(st->live));
    json_builder_add_int64(b, "last_anchor_at", int64_t(st->anchor_wall_s) * 1000);
}

void net_start_claim(nets *np, int kind, uint64_t due_ms, bool unslotted) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    ns->seat_standing = NET_SEAT_CLAIMING;
    ns->claim_due_ms = due_ms;
    if (kind == 0) {
        s.claim_unslotted = unslotted ? 1 : 0;
        return;
    }
    s.claim_restored = kind == 3 ? 1 : 0;
    if (kind == 1) {
        s.claim_unslotted = unslotted ? 1 : 0;
        s.recalling = 1;
    } else if (kind == 2) {
        ns->nc_callsign[0] = '\0';
    } else if (kind == 4) {
        s.claim_unslotted = unslotted ? 1 : 0;
        s.volunteering = 1;
    }
    if (kind >= 1 && kind <= 3)
        net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, event_loop_callsign(loop));
}

int ncv_emit_anchor(nets *np, uint64_t now, bool closing, bool unslotted) {
    event_loop *loop = nets_loop(np);
    if (!loop) return 0;
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const bool clear = unslotted ? air_voluntary_beacon_clear_unslotted(loop, now) : air_voluntary_beacon_clear(loop, now);
    if (!clear || !net_can_transmit(np)) return 0;
    uint32_t members = 0;
    const uint32_t live = std::min<uint32_t>(net_alive_evidence(np, &members) + 1, 127);
    net_heartbeat hb{};
    hb.term = uint8_t(ns->term & 15);
    hb.period_s = period_as_sent(ns->cycle_period_s ? ns->cycle_period_s : 300);
    hb.roster = uint8_t(live);
    hb.closing = closing ? 1 : 0;
    hb.name = ns->net_packed;
    hb.acting = ns->acting;
    hb.safety_critical = ns->safety_critical;
    const uint8_t cursor = ns->frame_cursor, round = ns->frame_round;
    const int16_t own_term = ns->own_row_term;
    uint8_t frames[7][11] = {};
    int rows[3] = {};
    int rode = 0;
    int n = 0;
    if (!closing) {
        hb.edition = ns->edition & 15;
        if (ns->acting) hb.delegated = ns->seat_delegated;
        else hb.restored = s.seat_restored ? 1 : 0;
        net_anchor_extras(np, false, &hb.alt, &hb.top);
        if (pack_heartbeat(&hb, frames[0]) != 0) return 0;
        n = 1;
        rode = net_roster_frames(np, frames + n, 3, rows);
        n += rode;
        n += air_hello_collect(loop, now, nullptr, frames + n, 3);
    } else {
        hb.edition = s.close_net;
        hb.delegated = s.handover_mark;
        if (!s.close_net) {
            net_anchor_extras(np, s.successor_cs[0] != 0, &hb.alt, &hb.top);
            if (net_self_frame(np, frames[0])) n = 1;
        }
        if (pack_heartbeat(&hb, frames[n]) != 0) return 0;
        n++;
    }
    int32_t slot = 0;
    if (!net_submit_heartbeat_chain(np, frames, n, now, unslotted, &slot)) {
        ns->frame_cursor = cursor;
        ns->frame_round = round;
        ns->own_row_term = own_term;
        return 0;
    }
    net_roster_carried(np, rows, rode);
    s.anchor_live = live;
    ns->nc_heard_ms = now;
    s.anchor_wall_s = wall_s();
    if (!closing) ncv_choice_note(np, event_loop_callsign(loop), uint8_t(ns->term), live, ns->edition, now);
    // A station running the net for its owner tells the owner one cycle after it took the seat.
    if (!closing && s.seated_report_due && ns->seat_standing == NET_SEAT_HOLDING &&
        now - s.seated_ms >= uint64_t(ncv_cycle_s(np)) * 1000) {
        s.seated_report_due = 0;
        net_report_mail(np, "seated", now);
    }
    const log_kv kv[] = {log_kv_u32("term", hb.term),
                         log_kv_u32("cycle_seq", s.cycle_seq),
                         log_kv_u32("roster", live),
                         log_kv_bool("closing", closing),
                         log_kv_str("net", ns->net_name),
                         log_kv_u32("edition", ns->edition),
                         log_kv_bool("acting", hb.acting),
                         log_kv_bool("delegated", hb.delegated),
                         log_kv_bool("restored", hb.restored),
                         log_kv_bool("safety_critical", hb.safety_critical),
                         log_kv_u32("period_s", hb.period_s),
                         log_kv_u32("alt", hb.alt),
                         log_kv_u32("top", hb.top),
                         log_kv_i32("frames", n),
                         log_kv_str("ch", slot == 0 ? "EMERGENCY" : air_slot_name(slot))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_heartbeat", kv, std::size(kv));
    s.cycle_seq++;
    if (closing) {
        s.admin_pending = 0;
        bool others = false;
        for (int i = 0; i < ns->roster_count; i++)
            if (!(ns->roster[i].flags & NET_ROW_LEFT) &&
                !net_cs_equal(ns->roster[i].callsign, event_loop_callsign(loop)))
                others = true;
        // The close of the whole net goes again with nobody on the roster to repeat it too: the
        // stations following the net learn it ended from that one frame alone, and a follower's
        // beacon keyed in the same instant takes it off the air. Nobody confirms it then.
        if (others || (hb.edition & 1)) {
            s.admin_pending = 1;
            s.admin_asked = others ? 1 : 0;
            s.admin_anchor = hb;
            s.admin_anchor.repeated = 0;
            s.admin_what = (hb.edition & 1) ? "close_net" : (hb.alt ? "hand_over" : "step_down");
            net_cs_copy(s.admin_net, sizeof s.admin_net, ns->net_name);
            s.admin_resends = 0;
            s.admin_next_ms = now + seat_ack_wait_ms(0, 0, 0, 0);
        }
    }
    return 1;
}

void ncv_resign(nets *np, const char *why) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const bool closed = s.close_net != 0;
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("net", ns->net_name), log_kv_bool("net_closed", closed)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "ncv_resign", kv, std::size(kv));
    ns->seat_standing = NET_SEAT_NONE;
    ns->nc_callsign[0] = '\0';
    ns->nc_through[0] = '\0';
    s.direct_anchor_valid = 0;
    s.direct_anchor_ms = 0;
    s.recalling = s.volunteering = 0;
    s.seat_restored = 0;
    s.next_anchor_ms = 0;
    s.close_req = s.close_net = s.waited_roll = s.close_auto = s.late_logged = 0;
    s.goodbye_deadline_ms = s.line_wait_until_ms = s.reanchor_at_ms = 0;
    if (closed) net_on_net_closed(np, ns->net_packed);
    mail_held_own_release(np, "resign");
    net_publish_status(np);
}

void ncv_closing_note(nets *np, const net_heartbeat *hb, const char *sender, uint64_t now) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    const net_heartbeat &c = s.close_anchor;
    const bool same = s.close_noted && hb->closing && now - s.close_noted_ms < ncv_vacant_ms(np) &&
                      hb->name == c.name && hb->term == c.term && hb->edition == c.edition &&
                      hb->alt == c.alt && (hb->repeated || net_cs_equal(sender, s.close_from_cs));
    if (same) return;
    s.close_noted = 1;
    s.close_anchor = *hb;
    s.close_anchor.repeated = 0;
    net_cs_copy(s.close_from_cs, sizeof s.close_from_cs, sender);
    s.close_noted_ms = now;
    s.close_eligible = uint8_t(ns->own_number && hb->name == ns->net_packed);
    s.close_place = net_member_place(ns);
}

void ncv_choice_note(nets *np, const char *callsign, uint8_t term, uint32_t live, uint8_t edition,
                     uint64_t now) {
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    bool continuation = false;
    if (net_cs_equal(callsign, s.choice_cs) && term == s.choice_term) {
        s.choice_count = uint8_t(live);
        s.choice_edition = edition;
        if (s.choice_note_ms && now - s.choice_note_ms < uint64_t(ncv_cycle_s(np)) * 500) return;
        continuation = true;
    } else {
        s.choice_count = uint8_t(live);
        s.choice_edition = edition;
    }
    const bool whole = seat_net_choice_whole(holding(ns), ns->roster_count, ns->roster_top, ns->edition, edition);
    const bool minority = whole && seat_net_choice_minority(live, net_live_size(np));
    s.choice_run = seat_net_choice_run(s.choice_run, continuation, minority);
    net_cs_copy(s.choice_cs, sizeof s.choice_cs, callsign);
    s.choice_term = term;
    s.choice_note_ms = now;
}

void ncv_tick(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    if (np->state.seat.admin_pending) admin_resend(np, now);
    seat_ev ev = make_event(SEAT_EV_TICK_GATE, now, nullptr);
    seat_run(np, &ev);
}

void ncv_on_anchor(nets *np, const char *sender, const net_heartbeat *hb, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender || !*sender || !hb) return;
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    if (s.anchor_depth == 0 && seat_closed_note_ends(ns->close_note_packed, ns->close_note_term, hb->name, hb->term,
                                                     hb->acting, hb->closing, hb->repeated)) {
        const log_kv kv[] = {log_kv_str("from", sender), log_kv_str("why", hb->repeated ? "repeat_newer" : "owner_heard"),
                             log_kv_u32("term", hb->term), log_kv_u32("closed_term", ns->close_note_term)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_note_ended", kv, std::size(kv));
        ns->close_note_packed = 0;
    }
    seat_ev ev = make_event(SEAT_EV_ANCHOR, now, sender);
    ev.anchor = *hb;
    ev.has_anchor = 1;
    s.anchor_depth++;
    seat_run(np, &ev);
    s.anchor_depth--;
    if (s.anchor_depth == 0 && !hb->repeated && !hb->acting && hb->name == ns->net_packed && ns->net_choice &&
        net_cs_equal(sender, ns->owner)) {
        seat_choice_record rec{s.choice_asked, s.choice_followed, s.choice_watch_count};
        seat_choice_watch(&rec, 3);
        s.choice_asked = rec.asked;
        s.choice_followed = rec.followed;
        s.choice_watch_count = rec.count;
    }
}

void ncv_on_tx_complete(nets *np, bool aired, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    if (aired) {
        np->state.seat.own_aired_ms = now;
        net_traffic_own_aired(np, now);
    }
    seat_ev ev = make_event(SEAT_EV_TX_COMPLETE, now, nullptr);
    ev.aired = aired ? 1 : 0;
    seat_run(np, &ev);
}

void ncv_on_presence(nets *np, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender || !*sender) return;
    if (holding(&np->state) && signed_member(&np->state, sender)) member_sign(np, 6, now);
    seat_ev ev = make_event(SEAT_EV_PRESENCE, now, sender);
    seat_run(np, &ev);
}

void ncv_follower_heard(nets *np, const char *callsign, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !callsign) return;
    if (holding(&np->state) && signed_member(&np->state, callsign)) member_sign(np, 6, now);
}

void ncv_member_follows(nets *np, uint64_t now, int kind) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    member_sign(np, kind, now);
}

void ncv_on_nc_joined(nets *np, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender || !*sender) return;
    seat_ev ev = make_event(SEAT_EV_NC_JOINED, now, sender);
    seat_run(np, &ev);
}

void ncv_on_set_aside_joined(nets *np, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender || !*sender) return;
    seat_ev ev = make_event(SEAT_EV_SET_ASIDE_JOINED, now, sender);
    seat_run(np, &ev);
}

void ncv_pending_repeat_named(nets *np, const char *sender, uint8_t number, const char *named, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    seat_ev ev = make_event(SEAT_EV_PENDING_NAMED, now, sender);
    ev.named_number = number;
    net_cs_copy(ev.named_cs, sizeof ev.named_cs, named);
    seat_run(np, &ev);
}

void ncv_standin_alternate(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    seat_ev ev = make_event(SEAT_EV_STANDIN_ALT, now, nullptr);
    seat_run(np, &ev);
}

void ncv_close_handle(nets *np) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    seat_ev ev = make_event(SEAT_EV_CLOSE_CMD, platform_time_ms(), nullptr);
    seat_run(np, &ev);
}

void handle_ncv_close(event_loop *loop, loop_message *msg, void *) {
    nets *np = nets_of(loop);
    loop_message_free_payload(msg);
    ncv_close_handle(np);
}

int ncv_post_close(event_loop *loop) {
    if (!loop) return -1;
    loop_message msg{LOOP_MSG_NET_CLOSE, nullptr, 0, platform_time_ms()};
    return event_loop_post(loop, &msg);
}
