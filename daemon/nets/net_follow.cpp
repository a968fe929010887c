// Following the net-control seat: the net's side of the seat's moves and the heartbeat helpers.
#include "daemon/nets/net_follow.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_status.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/presence_token.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/orders_rules.h"
#include "daemon/nets/seat_table.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/beacon_convergence.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/nets.h"

namespace {

// Seconds, to match the station database queries and the roster's last_heard_s; the now parameters
// in this file are milliseconds.
int64_t wall_s() { return platform_wall_ms() / 1000; }

// Also the size of the array edges_heard fills: callers must give it this many entries, and edges
// beyond them are left out.
constexpr int k_heard_max = 16;
// The shortest window in which a member heard here counts as alive, as the roll call's reach.
constexpr uint32_t k_member_heard_min_s = 1800;

// The edges' callsigns with whether each is heard here within the recent-contact window.
int edges_heard(nets *np, net_heard_station *out) {
    event_loop *loop = nets_loop(np);
    int n = 0;
    const int64_t since = wall_s() - 1800;
    for (const net_edge &e : np->state.edges) {
        // The edge table may have empty slots between used ones, so an empty callsign skips the
        // slot instead of ending the loop.
        if (!e.callsign[0] || n >= k_heard_max) continue;
        net_cs_copy(out[n].callsign, sizeof out[n].callsign, e.callsign);
        out[n].heard_here =
            station_manager_heard_here(event_loop_get_station_manager(loop), e.callsign, since) > 0;
        n++;
    }
    return n;
}

// Keeps rank 1 with a single row: every other row at that rank loses its rank bits, while rows of
// other ranks stay as they are. except is a roster index.
void rows_lose_rank1(net_state *ns, int except) {
    for (int i = 0; i < ns->roster_count; i++)
        if (i != except && net_row_alt_rank(ns->roster[i].flags) == 1) ns->roster[i].flags &= uint8_t(~NET_ROW_ALT_MASK);
}

void notify(nets *np, const char *code, const char *text) {
    event_loop *loop = nets_loop(np);
    event_loop_notify(loop, 1, code, text);
}

}  // namespace

// True when a transmitter that can take a submission exists and neither lost audio, an inhibit of
// either sort nor listen-only mode holds the station back. The submit helpers below do not repeat
// these tests, so ask here before calling them. It does not look for a free slot, so a submission
// can still be refused.
bool net_can_transmit(nets *np) {
    event_loop *loop = nets_loop(np);
    return loop && event_loop_get_transmitter(loop) && el_transmitter_ops_of(loop).submit &&
           !event_loop_audio_gone(loop) && !air_inhibited(loop) && !air_inhibit_soft(loop) &&
           !event_loop_listen_only(loop);
}

// Falls back to "busy" when the beacon rules name no reason, so the answer is never null and can
// go straight into a log or a message.
const char *net_hold_reason(nets *np) {
    event_loop *loop = nets_loop(np);
    const char *why = air_beacon_block_reason(loop);
    return why ? why : "busy";
}

// The time argument is not used: sightings are looked up by wall-clock seconds, which edges_heard
// reads itself.
bool net_edges_heard(nets *np, uint64_t) {
    net_heard_station heard[k_heard_max];
    const int n = edges_heard(np, heard);
    return net_edges_any(&np->state, heard, n);
}

// Works from the same sightings as net_edges_heard. out must have room for max frames of 11 bytes;
// the answer is the count that net_edge_frames gives.
int net_edge_frames_heard(nets *np, uint64_t, uint8_t (*out)[11], int max) {
    net_heard_station heard[k_heard_max];
    const int n = edges_heard(np, heard);
    return net_edge_frames(&np->state, heard, n, out, max);
}

// An admin chain takes a picked or default slot and goes on, while an ordinary heartbeat is given
// up when the voluntary beacon pick refuses. A negative kind stands for the heartbeat kind.
bool net_submit_heartbeat_chain(nets *np, const uint8_t (*frames)[11], int n, uint64_t now, bool admin,
                                int32_t *slot_out, int32_t kind) {
    event_loop *loop = nets_loop(np);
    int32_t slot = 0;
    if (admin) slot = announce_pick_or_default(loop, now);
    else if (!air_voluntary_beacon_pick(loop, now, &slot)) return false;
    if (!net_submit_chain_on(np, frames, n, slot, 0, kind < 0 ? int32_t(TX_KIND_NET_HEARTBEAT) : kind))
        return false;
    // The slot is handed out and the convergence told of the keydown only after the transmitter
    // took the chain; on a false answer slot_out is left untouched.
    if (slot_out) *slot_out = slot;
    if (beacon_convergence *conv = air_convergence(loop)) convergence_on_own_keydown(conv, now);
    return true;
}

// Builds the chain with this station as sender and submits it on the given slot. A build that
// fails and a submission that is refused both give false, so the caller cannot tell them apart.
bool net_submit_chain_on(nets *np, const uint8_t (*frames)[11], int n, int32_t slot, uint64_t at_ms,
                         int32_t kind) {
    event_loop *loop = nets_loop(np);
    const tx_sender sender{
        .callsign = event_loop_callsign(loop), .token = air_tx_grid(loop), .operator_present = 0};
    tx_chain chain{};
    if (tx_transmission_build_emerg_chain(&chain, &sender, frames, n) != TX_BUILD_OK) return false;
    // The tag is the kind plus one, as in net_submit_lone_on: kind 0 is sent as 1 and so differs
    // from a field left at zero.
    const tx_submit_request req{
        .kind = TX_SUBMIT_EMERG_CHAIN, .channel = slot, .chain = &chain, .at_ms = at_ms, .kind_tag = kind + 1};
    return el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req) == 0;
}

// Sends one frame as a plain announcement, without the chain's sender data. A net turn with at_ms
// 0 has no slot time of its own and goes out as an ordinary beacon, with the turn flag off.
bool net_submit_lone_on(nets *np, const uint8_t *frame, int32_t slot, uint64_t at_ms, int32_t kind) {
    event_loop *loop = nets_loop(np);
    tx_beacon lone{};
    if (tx_transmission_build_lone_announce(&lone, frame) != TX_BUILD_OK) return false;
    // A net turn given its slot's time answers the chain that gave it: the niceness hold for that
    // chain does not keep it back.
    const tx_submit_request req{.kind = TX_SUBMIT_BEACON,
                                .channel = slot,
                                .beacon = &lone,
                                .at_ms = at_ms,
                                .kind_tag = kind + 1,
                                .turn = kind == TX_KIND_NET_TURN && at_ms != 0};
    return el_transmitter_ops_of(loop).submit(event_loop_get_transmitter(loop), &req) == 0;
}

// Gives one row of each clashing pair the number after the highest in use and answers how many
// rows moved. With live rows numbered 3, 5 and 3 the top is 5, so the third row becomes 6. Rows
// that left or have no number are not checked.
int net_roster_unique_numbers(nets *np, const char *why) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    int changed = 0;
    for (int i = 0; i < ns->roster_count; i++) {
        net_roster_row &r = ns->roster[i];
        if ((r.flags & NET_ROW_LEFT) || !r.number) continue;
        for (int j = 0; j < i; j++) {
            net_roster_row &e = ns->roster[j];
            if ((e.flags & NET_ROW_LEFT) || e.number != r.number) continue;
            // The later row gives way, except when it is this station's own: then the earlier one
            // moves, so that this station keeps its number.
            net_roster_row &move = net_cs_equal(r.callsign, event_loop_callsign(loop)) ? e : r;
            int top = 0;
            // The search for the top includes rows of members that left, so a number still
            // standing in the roster is not given out again.
            for (int k = 0; k < ns->roster_count; k++) top = std::max<int>(top, ns->roster[k].number);
            // When the numbers run out, the clash stays as it is and the row is not counted as
            // changed.
            if (top + 1 > NET_ROSTER_MAX) break;
            const uint8_t from = move.number;
            move.number = uint8_t(top + 1);
            move.listed_here = 1;
            if (net_cs_equal(move.callsign, event_loop_callsign(loop))) ns->own_number = move.number;
            nets_publish_holds(np);
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", move.callsign),
                                 log_kv_u32("from", from), log_kv_u32("to", move.number), log_kv_str("why", why)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_renumbered", kv, std::size(kv));
            changed++;
            // One move per row is enough: the rows before it have already been through this check,
            // and the new number is above all the others.
            break;
        }
    }
    if (changed) ns->persist_due = 1;
    return changed;
}

// Fills the two extra numbers of an anchor. top is the highest number on the roster, rows that
// left included. alt is the named successor's number in a hand-over, and otherwise the number of
// the first live row with alternate rank 1.
void net_anchor_extras(nets *np, bool successor, uint8_t *alt, uint8_t *top) {
    const net_state *ns = &np->state;
    *alt = 0;
    *top = 0;
    for (int i = 0; i < ns->roster_count; i++) *top = std::max(*top, ns->roster[i].number);
    if (successor) {
        // A successor that is not on the roster gives 0. The return below keeps the rank 1
        // alternate from being sent in its place, which would name the wrong station.
        const net_roster_row *r = net_roster_find_c(ns, ns->seat.successor_cs);
        *alt = r ? r->number : 0;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", ns->seat.successor_cs),
                             log_kv_u32("number", *alt)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_successor", kv, std::size(kv));
        return;
    }
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT) && net_row_alt_rank(ns->roster[i].flags) == 1) {
            *alt = ns->roster[i].number;
            return;
        }
}

// Packs this station's own roster entry into frame. It needs both a number and a row on the
// roster; without them, or when the callsign cannot be compressed or the packing fails, the answer
// is false and nothing is logged as sent.
bool net_self_frame(nets *np, uint8_t *frame) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    if (!ns->own_number || !net_roster_find_c(ns, event_loop_callsign(loop))) return false;
    net_roster rec{};
    rec.edition = ns->edition;
    rec.hash_check = net_tag(net_hash(ns->net_packed));
    if (!callsign_compress(event_loop_callsign(loop), rec.callsign)) return false;
    rec.number = ns->own_number;
    // Only a net control that is not acting for an owner, and that has the hand-over mark set,
    // sends its entry as the owner's.
    rec.flags = (!ns->acting && ns->seat.handover_mark) ? NET_ROW_OWNER_MARK : 0;
    rec.orders_tag = net_orders_adv(ns);
    if (pack_net_roster(&rec, frame) != 0) return false;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", ns->own_number)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_self_entry", kv, std::size(kv));
    return true;
}

// The net's own period comes first, then the cycle period, then 300 s, so the answer is never 0.
uint32_t net_claim_period_s(nets *np) {
    const net_state *ns = &np->state;
    if (ns->period_s) return ns->period_s;
    return ns->cycle_period_s ? ns->cycle_period_s : 300;
}

// Starts at 1 for this station and skips its own row, so it is counted once whether or not the
// roster lists it. With its own row, four live members and one that left the answer is 5. The cap
// is 255.
uint32_t net_live_size(nets *np) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    uint32_t n = 1;
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT) &&
            !net_cs_equal(ns->roster[i].callsign, event_loop_callsign(loop)))
            n++;
    return std::min<uint32_t>(n, 255);
}

// Counts the live members other than this station and answers how many of them were heard here
// within the window. net_live_size counts this station too, so the two differ by one on the same
// roster.
uint32_t net_alive_evidence(nets *np, uint32_t *members_out) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    uint32_t members = 0, heard = 0;
    // Without a net both counts are 0. Without a station manager the members are still counted,
    // but none as heard.
    if (ns->net_packed) {
        // A quiet member is heard only by its beacons, minutes apart, while it hears every heartbeat:
        // counting it alive only within the vacancy time would have net control lose its members.
        const int64_t window_s = std::max<int64_t>(int64_t(ncv_vacant_ms(np) / 1000),
                                                   int64_t(air_recent_window_s(loop, k_member_heard_min_s)));
        const int64_t since = wall_s() - window_s;
        for (int i = 0; i < ns->roster_count; i++) {
            const net_roster_row &r = ns->roster[i];
            if ((r.flags & NET_ROW_LEFT) || net_cs_equal(r.callsign, event_loop_callsign(loop))) continue;
            members++;
            if (event_loop_get_station_manager(loop) &&
                station_manager_heard_here(event_loop_get_station_manager(loop), r.callsign, since) > 0)
                heard++;
        }
    }
    if (members_out) *members_out = members;
    return heard;
}

// Answers the roster index of the best live alternate, or -1. limit is exclusive: the default of 4
// admits ranks 1 to 3. When none qualifies, rank_out receives the limit, so test the index and not
// the rank.
int net_standin_best_alternate(nets *np, int limit, int32_t *rank_out) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    if (limit <= 0) limit = 4;
    const int64_t now_s = wall_s();
    const int64_t vac_s = int64_t(ncv_vacant_ms(np) / 1000);
    int best = -1, best_rank = limit;
    for (int i = 0; i < ns->roster_count; i++) {
        const net_roster_row &r = ns->roster[i];
        const int rank = net_row_alt_rank(r.flags);
        if ((r.flags & NET_ROW_LEFT) || net_cs_equal(r.callsign, event_loop_callsign(loop)) || rank < 1 ||
            rank >= limit)
            continue;
        // The alternate must have been heard since this seat was taken as well as within the
        // vacancy time; an older sighting says nothing about who is present under the present net
        // control.
        if (r.last_heard_s < int64_t(ns->seat.seat_wall_s) || now_s - r.last_heard_s > vac_s) continue;
        if (!station_manager_heard_counts_s(event_loop_get_station_manager(loop), r.last_heard_s)) continue;
        // The strict comparison leaves equal ranks with the earlier row.
        if (rank < best_rank) {
            best = i;
            best_rank = rank;
        }
    }
    if (rank_out) *rank_out = best_rank;
    return best;
}

void net_tick_standin_alternate(nets *np, uint64_t now) {
    const net_state *ns = &np->state;
    // Only an acting net control ever hands on; the seat's own rows say when.
    if (!net_is_nc(ns) || !ns->acting) return;
    ncv_standin_alternate(np, now);
}

// Logs the move of the seat and tells the operator in one of three wordings: "volunteer" when this
// station took the seat, "seat" when it lost it, and for other kinds the owner's view of a move
// between two other stations. to_live is a count kept plus one, like those of the seat.
void net_choice_notice(nets *np, const char *kind, const char *to, uint32_t to_live) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    const net_seat &s = ns->seat;
    const bool own = net_cs_equal(ns->owner, event_loop_callsign(loop));
    const bool volunteer = std::strcmp(kind, "volunteer") == 0, seat = std::strcmp(kind, "seat") == 0;
    // The seat's former holder: this station when it lost the seat, else the net control followed.
    const char *from = seat ? event_loop_callsign(loop) : ns->nc_callsign;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("kind", kind), log_kv_str("to", to),
                         log_kv_str("from", from), log_kv_bool("owner", own)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_seat_moved", kv, std::size(kv));
    // Counts are kept plus one (0 unknown) and shown as the other stations heard.
    const auto shown = [](uint32_t c) { return unsigned(c ? c - 1 : 0); };
    // The former holder's count: the one the volunteer weighed, else the last noted for it.
    const uint32_t from_live = volunteer                     ? s.vol_target_count
                               : net_cs_equal(s.choice_cs, from) ? s.choice_count
                                                                 : s.anchor_live;
    // net_live_size is at least 1, so taking this station off cannot wrap below zero.
    const unsigned others = unsigned(std::min<uint32_t>(net_live_size(np) - 1, 254));
    char text[400];
    if (volunteer)
        std::snprintf(text, sizeof text,
                      "Net %s: your station hears %u of the other %u stations in the net, and net control %s heard "
                      "%u. Your station now runs the net for its owner %s.",
                      ns->net_name, shown(to_live), others, s.vol_target_cs, shown(from_live), ns->owner);
    else if (seat)
        std::snprintf(text, sizeof text,
                      "Net %s: %s hears %u of the other %u stations in the net; your station heard %u. %s now runs "
                      "the net's roll call and list. %s",
                      ns->net_name, to, shown(to_live), others, shown(from_live), to,
                      own ? "You are still the owner: Recall takes the net back." : "You are a member again.");
    else
        std::snprintf(text, sizeof text,
                      "Net %s: %s heard %u of the other %u stations in the net; %s, hearing %u, now runs your net. "
                      "You are still the owner: Recall takes the net back.",
                      ns->net_name, from, shown(from_live), others, to, shown(to_live));
    notify(np, "net_seat_moved", text);
}

// Does nothing unless the callsign is the owner on record. owner_gone then tells a net whose owner
// stepped down from one whose owner was merely never learned, as both have an empty owner.
void net_owner_stepped_down(nets *np, const char *callsign) {
    net_state *ns = &np->state;
    if (!net_cs_equal(ns->owner, callsign)) return;
    // Logged first, because the owner's name is cleared below.
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("owner", ns->owner)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_stepped_down", kv, std::size(kv));
    ns->owner[0] = '\0';
    ns->taken_over_from[0] = '\0';
    ns->seat.owner_gone = 1;
    ns->persist_due = 1;
}

// Acts only on the net this station is in; a net of 0 is ignored. The log line and the closing
// note read the name and the term before net_forget runs.
void net_on_net_closed(nets *np, uint64_t net) {
    net_state *ns = &np->state;
    if (!net || net != ns->net_packed) return;
    const log_kv kv[] = {log_kv_str("net", ns->net_name)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_closed", kv, std::size(kv));
    // Terms are compared modulo 16. A note for this net that is 1 to 7 terms ahead is newer and
    // stays; anything else is replaced. With term 1 a note of 3 is 2 ahead and is kept, while with
    // term 3 a note of 1 gives 14 and becomes 3.
    if (ns->close_note_packed != net || ((ns->close_note_term - ns->term) & 15u) == 0 ||
        ((ns->close_note_term - ns->term) & 15u) > 7) {
        ns->close_note_packed = net;
        ns->close_note_term = uint8_t(ns->term);
    }
    net_forget(ns, "closed");
    ns->seat.successor_cs[0] = '\0';
    ns->seat.successor_number = 0;
    ns->persist_due = 1;
}

// Turns a net control back into a member of the same net under the station named by to. An order
// from the owner is logged as the owner's return and any other reason as a lost seat; the steps
// after that are the same for both.
void net_on_seat_lost(nets *np, const char *to, int reason, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const int mode = reason == SEAT_ORDER_OWNER ? 0 : 1;
    // The members listed here are handed to the new net control, checked against its roster.
    const uint32_t handed = uint32_t(net_handoff_arm(np, to, true, now));
    // Set after arming, so that members listed here are not passed over: what counts is the new
    // net control's roster.
    ns->handoff.skip_listed = 0;
    mail_held_own_release(np, "seat_lost");
    mail_held_list_hand_back(np, to);
    if (mode == 0) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name),
                             log_kv_str("owner", to),
                             log_kv_str("from", event_loop_callsign(loop)),
                             log_kv_u32("number", ns->own_number),
                             log_kv_bool("keep", ns->own_number),
                             log_kv_bool("copy_kept", true),
                             log_kv_str("role", "stand_in"),
                             log_kv_u32("handed", handed)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_returned", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", to),
                             log_kv_u32("number", ns->own_number), log_kv_u32("handed", handed)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_seat_lost", kv, std::size(kv));
    }
    // The roll call belongs to the seat. Its state is cleared before the holds are published, so
    // that what is published no longer includes it.
    ns->roll_active = 0;
    ns->roll_wanted = 0;
    ns->roll_hold_until = 0;
    nets_publish_holds(np);
    ns->frame_cursor = ns->frame_round = 0;
    // These marks may go only now, after net_handoff_arm has chosen the listed members at the top.
    for (int i = 0; i < ns->roster_count; i++) {
        ns->roster[i].listed_here = 0;
        ns->roster[i].relisted_ms = 0;
    }
    net_roster_ride_clear(ns);
    // With a number the station stays a member: its row is written again with no flags, which
    // drops any rank or owner mark. Without one it has to join like a newcomer, and at once.
    if (ns->own_number) {
        net_roster_put(ns, event_loop_callsign(loop), ns->own_number, 0);
        ns->delegate_role = 0;
        net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, to);
        // followed_nc is set before this call because net_provisional_rejoin logs it as the net
        // control being asked.
        if (ns->own_number_provisional) net_provisional_rejoin(np, "seat_lost", now);
    } else {
        net_rejoin(np, false, now);
        net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, to);
    }
    ns->persist_due = 1;
    net_publish_status(np);
}

// Called again with the same rival and the same verdict it does nothing, so the operator is told
// once. Another rival, or a change in which net keeps the name, gives a new notice.
void net_name_collision(nets *np, const char *rival, uint32_t their_live, uint32_t our_live, bool keep) {
    net_state *ns = &np->state;
    if (net_cs_equal(ns->rival_cs, rival) && ns->rival_we_keep == uint8_t(keep)) return;
    net_cs_copy(ns->rival_cs, sizeof ns->rival_cs, rival);
    ns->rival_we_keep = keep ? 1 : 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("rival", rival),
                         log_kv_u32("their_live", their_live), log_kv_u32("our_live", our_live),
                         log_kv_bool("we_keep", keep)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_name_collision", kv, std::size(kv));
    char text[320];
    std::snprintf(text, sizeof text, "Net %s: another net with this name, run by %s (%u heard), is on this frequency. %s",
                  ns->net_name, rival, unsigned(their_live),
                  keep ? "Yours is the bigger one and keeps the name; its stations are joining yours."
                       : "Theirs is the bigger one: your net and its members are moving into it.");
    notify(np, "net_name_collision", text);
}

// Gives up this station's net for the bigger one of the same name. The members are armed for the
// hand-over first, since the reset below ends the membership they are taken from.
void net_on_merge_lost(nets *np, const char *to, uint64_t now) {
    net_state *ns = &np->state;
    // Every live member goes to the new net control (the owner's row stays out when acting for it).
    const int handed = net_handoff_arm(np, ns->acting ? ns->owner : nullptr, false, now);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", to),
                         log_kv_u32("members", uint32_t(handed))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_merge_lost", kv, std::size(kv));
    mail_held_custody_drop(np);
    mail_held_own_release(np, "merge_lost");
    // A list is handed back only by a station that was acting for a known owner.
    if (ns->acting && ns->owner[0]) mail_held_list_hand_back(np, to);
    // Keeps the number and whether it was provisional across the reset, which ends the present
    // membership.
    ns->kept_number = ns->own_number;
    ns->kept_provisional = ns->own_number_provisional;
    net_reset_membership(ns, false);
    nets_publish_holds(np);
    ns->delegate_role = 0;
    // Joins without a stagger, and under the same name: net_rejoin takes the net from net_packed
    // and net_name, so it has to come after the reset and find both still set.
    net_rejoin(np, false, now);
    net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, to);
    ns->persist_due = 1;
    net_publish_status(np);
}

// Handles an anchor from the net control this station has left. While the first join request is
// still waiting and the change is younger than the vacancy time, the old net control is evidently
// still on the air, so the wait starts again; otherwise left_nc is cleared.
void net_on_left_nc_anchor(nets *np, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const uint64_t v = ncv_vacant_ms(np);
    if (!ns->own_number && ns->join_packed == ns->net_packed && ns->join_tries == 0 && ns->left_nc_ms &&
        now - ns->left_nc_ms < v) {
        const uint32_t draw =
            air_slot_draw(loop, uint32_t(ns->join_tries) * 65536u ^ net_hash(ns->join_packed),
                         slot_tag("njon"), 1500, 0, 6, SLOT_DRAW_EVEN);
        // Two cycles in milliseconds plus a random part: a cycle of 300 s gives 600000 ms and the
        // draw.
        const uint64_t due = now + uint64_t(ncv_cycle_s(np)) * 2000 + draw;
        // The due time moves only later, so a longer wait already set is not cut short.
        if (due > ns->join_due_ms) {
            ns->join_due_ms = due;
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("left", sender),
                                 log_kv_u64("since_change_ms", now - ns->left_nc_ms), log_kv_u64("wait_ms", due - now)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_rejoin_wait_restarted", kv, std::size(kv));
        }
        return;
    }
    ns->left_nc[0] = '\0';
}

// Notes the successor that a heartbeat names by number and looks up its callsign. The note runs
// out one vacancy time from now.
void net_follow_successor_named(nets *np, const net_heartbeat *hb, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_seat &s = ns->seat;
    s.successor_number = hb->alt;
    s.succ_delegated = hb->delegated;
    // Stays "?" when no row has the number, so a successor is on record even if its roster entry
    // was never received. This station's own number is tested first and so works without a row of
    // its own.
    const char *cs = "?";
    if (hb->alt && hb->alt == ns->own_number)
        cs = event_loop_callsign(loop);
    else
        for (int i = 0; i < ns->roster_count; i++)
            if (ns->roster[i].number == hb->alt) cs = ns->roster[i].callsign;
    net_cs_copy(s.successor_cs, sizeof s.successor_cs, cs);
    s.successor_until_ms = now + ncv_vacant_ms(np);
}

// Clears the edges on a change of net control but keeps those with a claim. Each is logged before
// it is emptied, as the log needs the callsign.
void net_follow_edges_drop(nets *np) {
    for (net_edge &e : np->state.edges) {
        if (!e.callsign[0] || e.claim) continue;
        const log_kv kv[] = {log_kv_str("cs", e.callsign), log_kv_str("why", "new_net_control")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_edge_dropped", kv, std::size(kv));
        e = net_edge{};
    }
}

// The member's side of the owner's return; net_on_seat_lost logs the same event for the station
// that gave up the seat. Call it before followed_nc changes, because the log takes the former net
// control from there.
void net_follow_owner_back(nets *np, const char *owner, uint64_t now) {
    net_state *ns = &np->state;
    const log_kv kv[] = {log_kv_str("net", ns->net_name),   log_kv_str("owner", owner),
                         log_kv_str("from", ns->followed_nc), log_kv_u32("number", ns->own_number),
                         log_kv_bool("keep", ns->own_number), log_kv_bool("copy_kept", true),
                         log_kv_str("role", "member"),       log_kv_u32("handed", 0)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_returned", kv, std::size(kv));
    ns->roll_active = 0;
    ns->roll_wanted = 0;
    ns->roll_hold_until = 0;
    nets_publish_holds(np);
    // A provisional number was not settled with the owner, so it is put to the owner by a new join
    // request. A settled number is kept without asking.
    if (ns->own_number && ns->own_number_provisional && ns->net_packed)
        net_provisional_rejoin(np, "owner_back", now);
    ns->persist_due = 1;
}

// Sets up a join request for the net the station is in, counting tries from 0 again. Without
// stagger it is due at once. With it, it waits one cycle and a random draw, so that members
// reacting to the same heartbeat do not all send together. Callers set followed_nc themselves.
void net_rejoin(nets *np, bool stagger, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    ns->join_packed = ns->net_packed;
    net_cs_copy(ns->join_name, sizeof ns->join_name, ns->net_name);
    ns->join_tries = 0;
    if (!stagger) {
        ns->join_due_ms = 0;
        return;
    }
    const int64_t since = wall_s() - 1800;
    int heard =
        station_manager_heard_here_count_upto(event_loop_get_station_manager(loop), since, nullptr, 12);
    // The draw widens with the stations heard in the last 1800 s: three heard give 6 slots, nine
    // give 9, and 12 is the most.
    const uint32_t slots = heard < 7 ? 6 : uint32_t(std::min(heard, 12));
    const uint32_t draw = air_slot_draw(loop, (uint32_t(ns->join_tries) * 65536u) ^ net_hash(ns->join_packed),
                                       slot_tag("njon"), 1500, 0, slots, SLOT_DRAW_EVEN);
    const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_u32("after_try", ns->join_tries),
                         log_kv_u32("ms", draw)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_stagger", kv, std::size(kv));
    ns->join_due_ms = now + uint64_t(ncv_cycle_s(np)) * 1000 + draw;
}

// Asks to join while holding on to the present number, which rejoin_with_number marks; own_number
// is not cleared here. Without a net there is nothing to join and it does nothing.
void net_provisional_rejoin(nets *np, const char *why, uint64_t now) {
    net_state *ns = &np->state;
    if (!ns->net_packed) return;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", ns->own_number),
                         log_kv_str("why", why), log_kv_str("nc", ns->followed_nc)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_provisional_rejoin", kv, std::size(kv));
    ns->rejoin_with_number = 1;
    net_rejoin(np, true, now);
    ns->persist_due = 1;
}

// Ends the membership when the followed net has merged into another. Only a station that had a
// number joins again, so the number is looked at before the reset.
void net_follow_merged_away(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    const bool had = ns->own_number != 0;
    net_reset_membership(ns, false);
    nets_publish_holds(np);
    if (had) {
        net_rejoin(np, true, now);
        net_cs_copy(ns->left_nc, sizeof ns->left_nc, ns->followed_nc);
        // Starts the period in which net_on_left_nc_anchor lengthens the wait if the old net
        // control is still heard.
        ns->left_nc_ms = now;
    }
    ns->persist_due = 1;
}

// Completes a hand-over by the station that held the seat: it leaves the roster and gives up its
// number, keeping the old one in passed_number. hb may be null, and then no members are handed on.
void net_follow_seat_passed(nets *np, const char *to, const net_heartbeat *hb, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // A successor that counts fewer live members than this station holds missed rows (a roster frame
    // lost on the air before the hand-over): the members are handed to it, checked against its roster.
    int live = 0;
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT)) live++;
    // live still includes this station's own row here. With 8 live rows and a successor that
    // counts 6, the members are handed on.
    const bool short_of = hb && hb->roster < live;
    for (int i = 0; i < ns->roster_count; i++)
        if (net_cs_equal(ns->roster[i].callsign, event_loop_callsign(loop))) {
            // The last row fills the gap, so roster indexes held from before are no longer valid;
            // the frame cursor is set back below for that reason. With its own row gone this
            // station is not among the members handed on.
            ns->roster[i] = ns->roster[ns->roster_count - 1];
            ns->roster_count--;
            break;
        }
    ns->frame_cursor = ns->frame_round = 0;
    net_roster_ride_clear(ns);
    uint32_t handed = 0;
    if (short_of) {
        handed = uint32_t(net_handoff_arm(np, to, false, now));
        ns->handoff.skip_listed = 0;  // every member is on this station's roster: only the successor's counts
    }
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", to), log_kv_u32("old_number", ns->own_number),
                         log_kv_u32("theirs", hb ? hb->roster : 0), log_kv_u32("handed", handed)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_seat_passed", kv, std::size(kv));
    ns->delegate_role = 0;
    ns->passed_number = ns->own_number;
    ns->passed_provisional = ns->own_number_provisional;
    ns->own_number = 0;
    nets_publish_holds(np);
    // A join already set up for this net keeps its due time and its tries; net_rejoin would start
    // both again.
    if (ns->join_packed != ns->net_packed) net_rejoin(np, true, now);
    ns->persist_due = 1;
}

// Records whom the station follows now. Code that needs the former net control has to read
// followed_nc before this.
void net_follow_nc_cs_set(nets *np, const char *sender, const net_heartbeat *hb) {
    net_state *ns = &np->state;
    net_cs_copy(ns->followed_nc, sizeof ns->followed_nc, sender);
    // The net's type is taken only from a heartbeat that carries this net's name, and saved and
    // logged only when it changed; a heartbeat without a name leaves it alone.
    if (hb->name && hb->name == ns->net_packed && hb->safety_critical != ns->safety_critical) {
        ns->safety_critical = hb->safety_critical;
        ns->persist_due = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("safety_critical", ns->safety_critical)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_type_heard", kv, std::size(kv));
    }
}

// The old owner is copied to taken_over_from before the new one overwrites it; the other way round
// both would hold the new callsign. Owner marks on the rows are cleared, and this station's number
// no longer counts as provisional.
void net_follow_owner_known(nets *np, const char *callsign) {
    net_state *ns = &np->state;
    net_cs_copy(ns->taken_over_from, sizeof ns->taken_over_from, ns->owner);
    net_cs_copy(ns->owner, sizeof ns->owner, callsign);
    for (int i = 0; i < ns->roster_count; i++) ns->roster[i].flags &= uint8_t(~NET_ROW_OWNER_MARK);
    ns->own_number_provisional = 0;
    ns->delegated = 0;
    ns->persist_due = 1;
}

// Brings the rank 1 mark in line with the alternate the heartbeat names by number, and logs only
// when this station itself gained or lost that place.
void net_follow_alt_marks(nets *np, const char *sender, const net_heartbeat *hb) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    (void)sender;
    const net_roster_row *own = net_roster_find_c(ns, event_loop_callsign(loop));
    const bool was = own && net_row_alt_rank(own->flags) == 1;
    if (hb->alt) {
        int at = -1;
        for (int i = 0; i < ns->roster_count; i++)
            if (ns->roster[i].number == hb->alt) at = i;
        // A number that is not on the roster changes nothing: the previous alternate keeps its
        // mark until the named one's row is known.
        if (at >= 0) {
            rows_lose_rank1(ns, at);
            // The rank bits are cleared before rank 1 is written, as a row that had another rank
            // would otherwise end up with a mix of both. The rank field starts at bit 3.
            ns->roster[at].flags = uint8_t((ns->roster[at].flags & ~NET_ROW_ALT_MASK) | (1u << 3));
        }
    } else if (!hb->closing) {
        // A heartbeat that names no alternate takes the mark away, but a closing one does not, so
        // the alternate stays known as the seat falls empty.
        for (int i = 0; i < ns->roster_count; i++)
            if (ns->roster[i].number && net_row_alt_rank(ns->roster[i].flags) == 1)
                ns->roster[i].flags &= uint8_t(~NET_ROW_ALT_MASK);
    }
    own = net_roster_find_c(ns, event_loop_callsign(loop));
    const bool now_alt = own && net_row_alt_rank(own->flags) == 1;
    if (was != now_alt) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("rank", now_alt ? 1 : 0),
                             log_kv_str("by", ns->nc_callsign), log_kv_str("via", "anchor")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_alternate_named", kv, std::size(kv));
    }
}

// Takes over the highest roster number the net control announces and publishes the status. A
// differing edition is only logged here, and for a closing heartbeat not even that, so fetching
// the missing rows is not this function's work.
void net_follow_end(nets *np, const net_heartbeat *hb) {
    net_state *ns = &np->state;
    if (hb->top != ns->roster_top) {
        ns->roster_top = hb->top;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("top", hb->top),
                             log_kv_u32("have", ns->roster_count)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_top", kv, std::size(kv));
    }
    if (!hb->closing && hb->edition != ns->edition) {
        const log_kv kv[] = {log_kv_u32("ours", ns->edition), log_kv_u32("theirs", hb->edition)};
        log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "net_edition_behind", kv, std::size(kv));
    }
    net_publish_status(np);
}

// Records an order to sign off, for which it sends nothing itself. Kind 0 is a plain goodbye, 1
// closes the net and 2 sets the automatic close; another kind leaves both marks as they were.
void net_order_goodbye(nets *np, int kind, int row, uint64_t now) {
    net_seat &s = np->state.seat;
    // A row outside the roster, such as -1, names no successor and leaves an earlier one in place.
    if (row >= 0 && row < np->state.roster_count) {
        net_cs_copy(s.successor_cs, sizeof s.successor_cs, np->state.roster[row].callsign);
        s.handover_mark = 0;
    }
    if (kind == 0) s.close_net = s.close_auto = 0;
    else if (kind == 1) {
        s.close_net = 1;
        s.close_auto = 0;
    } else if (kind == 2) {
        s.close_net = 0;
        s.close_auto = 1;
    }
    s.close_req = 1;
    // The goodbye has 15 seconds from the order.
    s.goodbye_deadline_ms = now + 15000;
}

// One log line for each stage of an admin order: 0 acknowledged, 1 sent again, 2 given up, which
// is a warning, and 3 resends done. Other kinds log nothing. Null strings become empty ones before
// they reach the log.
void net_log_admin_ack(int kind, const char *op, const char *net, uint32_t resends, const char *by) {
    op = op ? op : "";
    net = net ? net : "";
    if (kind == 0) {
        const log_kv kv[] = {log_kv_str("op", op), log_kv_str("net", net), log_kv_str("by", by ? by : ""),
                             log_kv_u32("resends", resends)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_admin_acked", kv, std::size(kv));
    } else if (kind == 1) {
        const log_kv kv[] = {log_kv_str("op", op), log_kv_str("net", net), log_kv_u32("n", resends),
                             log_kv_u32("members", 0)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_admin_resent", kv, std::size(kv));
    } else if (kind == 2) {
        const log_kv kv[] = {log_kv_str("op", op), log_kv_str("net", net), log_kv_u32("resends", resends),
                             log_kv_u32("members", 0)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_admin_gave_up", kv, std::size(kv));
    } else if (kind == 3) {
        const log_kv kv[] = {log_kv_str("op", op), log_kv_str("net", net), log_kv_u32("resends", resends)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_admin_resends_done", kv, std::size(kv));
    }
}

// The delay before an answer, drawn so that stations answering the same order spread out. The
// slots grow with the stations heard in the last 1800 s, from 6 to at most 12, as in net_rejoin.
uint32_t net_ack_draw_ms(nets *np, uint32_t entropy, uint32_t resends) {
    event_loop *loop = nets_loop(np);
    const int heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                            wall_s() - 1800, nullptr, 12);
    const uint32_t slots = heard >= 7 ? uint32_t(std::min(heard, 12)) : 6;
    // The resend count goes into the upper 16 bits, so every repeat draws from a new seed: resend
    // 2 changes the entropy by 0x20000. Two stations that collided once are then unlikely to do so
    // again.
    return air_slot_draw(loop, entropy ^ (resends << 16), slot_tag("nins"), 1500, 0, slots, SLOT_DRAW_EVEN);
}
