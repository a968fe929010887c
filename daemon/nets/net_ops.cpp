// Net operations: what the operator's net commands do on the loop thread.
#include "daemon/nets/net_ops.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <iterator>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_instruct.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_rollcall.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/frames/callsign.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_msg.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/net_view.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/nets/orders_rules.h"
#include "daemon/nets/nets.h"

namespace {

// Carries out the operator's net commands and runs the joining, listing and leaving of members on
// both sides of the net. Commands come in through net_post_op, handle_net_op and net_op, received
// frames through net_rx_frame, and timed work through net_tick; they share the one net_state. A
// join runs from op_join to tick_join, which keys the frame; the net control's rx_join lists the
// joiner and tick_relist answers with a roster frame, from which the joiner's rx_roster takes its
// number. Changes that must outlast a restart set persist_due, and net_tick saves them after its
// other steps.
uint16_t period_step(uint32_t p) {
    if (p == 0) return 0;
    if (p <= 150) return 150;
    if (p >= 600) return 600;
    // Rounds to the nearest 30 s, with halves going up, inside 150 to 600. A period of 200 gives
    // (65 / 30) * 30 + 150 = 210; 164 gives 150 and 165 gives 180.
    return uint16_t(((p - 135) / 30) * 30 + 150);
}

// Drops the wish to join but leaves join_tries and join_due_ms as they are. tick_join looks at
// join_packed first, so those leftovers have no effect until op_join sets them again.
void clear_join(net_state *ns) {
    ns->join_packed = 0;
    ns->join_name[0] = '\0';
    ns->join_standing = 0;
}

void net_open(nets *np, const net_op_request *req, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // A leave record left standing would make rx_roster treat the own row as an unfinished leave,
    // so opening a net wipes it together with any leave still wanted.
    ns->left_packed = 0;
    ns->left_name[0] = '\0';
    ns->left_time_s = 0;
    ns->leave_wanted = 0;
    ns->persist_due = 1;
    uint64_t packed = 0;
    if (!net_name_pack(req->name, &packed) || !packed) {
        const log_kv kv[] = {log_kv_str("name", req->name)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_open_bad_name", kv, std::size(kv));
        return;
    }
    ns->close_note_packed = 0;
    // A station already holding this net's seat for its owner becomes the owner in place. It
    // returns before the roster is reset, so members, numbers, term and edition carry on and no
    // new claim is started.
    if (net_is_nc(ns) && ns->net_packed == packed && ns->acting) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from_owner", ns->owner)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_taken_over", kv, std::size(kv));
        // The former owner must be copied out before the next line overwrites it; net_on_roster_cs
        // counts that station as being on the roster.
        net_cs_copy(ns->taken_over_from, sizeof ns->taken_over_from, ns->owner);
        net_cs_copy(ns->owner, sizeof ns->owner, event_loop_callsign(loop));
        // No row keeps a stored owner mark here. roster_frame_of works the mark out from ns->owner
        // when it builds a frame, so the own row gets it from now on.
        for (int i = 0; i < ns->roster_count; i++) ns->roster[i].flags &= uint8_t(~NET_ROW_OWNER_MARK);
        ns->acting = ns->seat_delegated = ns->delegate_role = ns->delegated = 0;
        ns->own_number_provisional = 0;
        ns->seat.claim_restored = 0;
        ns->persist_due = 1;
        net_publish_status(np);
        return;
    }
    uint16_t term = 0;
    // Reopening the net the station is in goes on from its present term. Another net takes the
    // term kept for it from an earlier close, and the net held until now is dropped.
    if (ns->net_packed == packed) {
        term = ns->term;
    } else {
        term = uint16_t(ncv_closed_term(np, packed));
        net_set_name(ns, packed);
        net_drop(ns, false);
        nets_publish_holds(np);
    }
    // The opener starts from an empty roster with itself as number 1 and edition 1. Later joiners
    // are numbered from the highest number in the roster, so the own row has to be there first.
    ns->roster_count = 0;
    net_roster_put(ns, event_loop_callsign(loop), 1, 0);
    ns->own_number = 1;
    nets_publish_holds(np);
    ns->edition = 1;
    net_cs_copy(ns->owner, sizeof ns->owner, event_loop_callsign(loop));
    // period_s keeps 0 when no period was asked for, while cycle_period_s needs a usable value and
    // falls back to 300. Asked for 200, both become 210.
    ns->period_s = period_step(req->period_s);
    ns->cycle_period_s = ns->period_s ? ns->period_s : 300;
    ns->term = term;
    ns->delegated = ns->acting = ns->seat_delegated = 0;
    clear_join(ns);
    ns->safety_critical = req->flag ? 1 : 0;
    net_start_claim(np, 2, now, false);
    // The term logged is the next one, kept to four bits: a term of 15 is logged as 0.
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("term", (term + 1u) & 15u),
                         log_kv_u32("period_s", ns->cycle_period_s), log_kv_bool("safety_critical", ns->safety_critical)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_opened", kv, std::size(kv));
    ns->persist_due = 1;
    net_publish_status(np);
}

void forget_left(nets *np) {
    net_forget(&np->state, "left");
    net_publish_status(np);
}

// Leaving takes one of four ways: with no net there is only the join to forget; an unanswered join
// is noted as a leave; net control orders a goodbye; a numbered member asks to be let go and keeps
// its number until the net control lists it as left.
void net_leave(nets *np, const net_op_request *req, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!ns->net_packed) {
        clear_join(ns);
        forget_left(np);
        return;
    }
    // A join for the current net may already have gone out, and the net control may list the
    // station later. The leave is therefore noted with the wall time, so that rx_roster can
    // recognise such a late listing and repeat the leave.
    if (ns->join_packed == ns->net_packed) {
        const bool tried = ns->join_tries > 0;
        clear_join(ns);
        if (tried && !net_is_nc(ns)) {
            if (!ns->own_number) {
                net_left_note(ns, platform_wall_ms() / 1000);
                nets_publish_holds(np);
                forget_left(np);
                return;
            }
        }
    } else {
        // A pending join for some other net is dropped too, and the leave of the current net then
        // goes on below.
        clear_join(ns);
    }
    if (net_is_nc(ns)) {
        // Row -1 means no successor. The goodbye is ordered even when the named successor is not a
        // live member or is this station; that case is only logged as a warning.
        int row = -1;
        if (req->callsign[0]) {
            for (int i = 0; i < ns->roster_count; i++)
                if (net_cs_equal(ns->roster[i].callsign, req->callsign) &&
                    !(ns->roster[i].flags & NET_ROW_LEFT) &&
                    !net_cs_equal(req->callsign, event_loop_callsign(loop)))
                    row = i;
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", req->callsign)};
            if (row >= 0) log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_successor_chosen", kv, std::size(kv));
            else log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_successor_not_member", kv, std::size(kv));
        }
        net_order_goodbye(np, 0, row, now);
        return;
    }
    if (ns->own_number) {
        // Nothing is sent from here. The flag stays set until leave_acknowledged clears it, and
        // while it is set rx_roster does not take the own row as a fresh listing.
        ns->leave_wanted = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("roll", ns->roll_active != 0)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_leave_wanted", kv, std::size(kv));
        return;
    }
    forget_left(np);
}

// An operation only net control carries out reached the loop after the seat was gone (the
// command checked the view published before): logged, and the operator told.
void not_seated(nets *np, const char *code, const char *doing) {
    const net_state *ns = &np->state;
    const log_kv kv[] = {log_kv_str("net", ns->net_name),
                         log_kv_str("why", ns->net_packed ? "not_seated" : "no_net")};
    // net_refusal_seat picks its sentence from the state at this moment, so the operator reads
    // either that there is no net or that another station holds the seat.
    char text[160];
    net_refusal_seat(np, doing, text, sizeof text);
    net_refuse(np, code, kv, std::size(kv), "%s", text);
}

// Whether the station may change the net's settings: net control, and the owner or acting for it.
bool has_rights(nets *np) {
    const net_state *ns = &np->state;
    // Holding the seat is not enough: a station seated without ownership and without acting is
    // refused the period, the type and the alternates.
    return net_is_nc(ns) && (net_cs_equal(ns->owner, event_loop_callsign(nets_loop(np))) || ns->acting);
}

// Logs "not_owner" for each case, while the operator's text tells apart no net, no seat, and a
// seat without the owner's rights.
void refuse_rights(nets *np, const char *code, const char *doing) {
    const log_kv kv[] = {log_kv_str("why", "not_owner")};
    char text[200];
    net_refusal_seat(np, doing, text, sizeof text);
    net_refuse(np, code, kv, std::size(kv), "%s", text);
}

// Closing asks only for the seat, not for the owner's rights that has_rights checks. The goodbye
// goes out with its closing argument set to 1 and no successor row.
void net_close(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    if (!net_is_nc(ns)) {
        not_seated(np, "net_close_refused", "close the net");
        return;
    }
    net_order_goodbye(np, 1, -1, now);
    const log_kv kv[] = {log_kv_str("net", ns->net_name)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_requested", kv, std::size(kv));
}

void net_alternate(nets *np, const net_op_request *req) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // Rank 0 takes the alternate's mark away; 1 to 3 give it.
    const int rank = req->small_arg;
    const char *why = nullptr;
    net_roster_row *row = net_roster_find(ns, req->callsign);
    // The checks run in order and the first that fails gives the reason, so a station without
    // rights is told that even when the rank or the callsign is wrong as well.
    if (!has_rights(np))
        why = "not_owner";
    else if (rank > 3) why = "bad_rank";
    else if (!row || (row->flags & NET_ROW_LEFT) || net_cs_equal(req->callsign, event_loop_callsign(loop)))
        why = "not_member";
    if (why) {
        const log_kv kv[] = {log_kv_str("cs", req->callsign), log_kv_u32("rank", uint32_t(rank)), log_kv_str("why", why)};
        char text[200];
        if (std::strcmp(why, "not_owner") == 0)
            net_refusal_seat(np, "name an alternate", text, sizeof text);
        else if (std::strcmp(why, "bad_rank") == 0)
            std::snprintf(text, sizeof text, "Net %s: alternate rank %d is not 1 to 3 (or 0 for none).",
                          ns->net_name, rank);
        else
            std::snprintf(text, sizeof text,
                          "Net %s: %s is not another member of the net, so it cannot be an alternate.",
                          ns->net_name, req->callsign);
        net_refuse(np, "net_alternate_refused", kv, std::size(kv), "%s", text);
        return;
    }
    // Asking for the rank a member already has changes nothing, so the edition is not raised and
    // nothing is saved.
    if (net_row_alt_rank(row->flags) == rank) return;
    // A rank belongs to one member at a time: before it is given, any other row holding it loses
    // it. Rank 0 skips this, since many rows may have no rank.
    if (rank > 0)
        for (int i = 0; i < ns->roster_count; i++)
            if (&ns->roster[i] != row && net_row_alt_rank(ns->roster[i].flags) == rank)
                ns->roster[i].flags &= uint8_t(~NET_ROW_ALT_MASK);
    // The rank sits in two bits from bit 3 up: rank 2 is stored as 0x10 and rank 3 as 0x18. The
    // other flags of the row are kept.
    row->flags = uint8_t((row->flags & ~NET_ROW_ALT_MASK) | (uint32_t(rank) << 3));
    // Members drop roster frames of an edition they find old, so a changed row needs a raised
    // edition to be taken.
    ns->edition = net_edition_raise(ns->edition);
    row->listed_here = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row->callsign), log_kv_u32("rank", uint32_t(rank))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_alternate_set", kv, std::size(kv));
    ns->persist_due = 1;
    net_publish_status(np);
}

void net_period(nets *np, const net_op_request *req) {
    net_state *ns = &np->state;
    if (!has_rights(np)) {
        refuse_rights(np, "net_period_refused", "set the net's cycle period");
        return;
    }
    // A request of 0 means 150 here, whereas net_open turns 0 into a cycle of 300 with no period
    // set.
    const uint16_t p = period_step(req->period_s ? req->period_s : 150);
    // Both fields are compared because a net opened without a period has period_s 0 and
    // cycle_period_s 300. Setting 300 on it changes no cycle length but still records the period
    // as chosen.
    if (p == ns->period_s && p == ns->cycle_period_s) return;
    ns->period_s = p;
    ns->cycle_period_s = p;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("period_s", p)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_period_set", kv, std::size(kv));
    ns->persist_due = 1;
    net_publish_status(np);
}

void net_set_type(nets *np, const net_op_request *req) {
    net_state *ns = &np->state;
    if (!has_rights(np)) {
        refuse_rights(np, "net_type_refused", "set the net's type");
        return;
    }
    // The flag may be any nonzero value, so it is brought to 0 or 1 before the comparison;
    // otherwise a flag of 2 would look like a change.
    if (ns->safety_critical == (req->flag ? 1 : 0)) return;
    ns->safety_critical = req->flag ? 1 : 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("safety_critical", ns->safety_critical)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_type_set", kv, std::size(kv));
    ns->persist_due = 1;
    net_publish_status(np);
}

// Join frames sent before giving up. join_tries counts 0 to 6, and the value 7 stands for given up
// and logged, which tick_standing_restart looks for.
constexpr int k_join_tries = 6;

// Draws the random delay that keeps joiners from sending together. The number of slots follows the
// stations heard here in the last 1800 s, held between 6 and 12: 3 heard gives 6 slots, 9 heard
// gives 9.
uint32_t join_stagger(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    (void)now;
    net_state *ns = &np->state;
    const int heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                            platform_wall_ms() / 1000 - 1800, nullptr, 12);
    const uint32_t slots = heard < 6 ? 6 : uint32_t(heard > 12 ? 12 : heard);
    const uint32_t lo = uint32_t(ns->join_packed), hi = uint32_t(ns->join_packed >> 32);
    // The try count and both halves of the packed net name go into the entropy, so a later try or
    // another net does not draw from the same input.
    const uint32_t entropy = (uint32_t(ns->join_tries) << 16) ^ lo ^ (hi * 0x9E3779B1u);
    const uint32_t draw = air_slot_draw(loop, entropy, slot_tag("njon"), 1500, 0, slots, SLOT_DRAW_EVEN);
    const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_u32("after_try", ns->join_tries),
                         log_kv_u32("ms", draw)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_stagger", kv, std::size(kv));
    return draw;
}

void op_join(nets *np, const net_op_request *req, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // Joining wipes the leave record for the same reason as opening does: left_this_net would
    // otherwise have rx_roster answer the new listing with another leave.
    ns->left_packed = 0;
    ns->left_name[0] = '\0';
    ns->leave_wanted = 0;
    ns->persist_due = 1;
    uint64_t packed = 0;
    if (!net_name_pack(req->name, &packed) || !packed) {
        const log_kv kv[] = {log_kv_str("name", req->name)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_join_bad_name", kv, std::size(kv));
        return;
    }
    if (ns->close_note_packed) {
        const log_kv kv[] = {log_kv_str("from", event_loop_callsign(loop)), log_kv_str("why", "joined")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_note_ended", kv, std::size(kv));
        ns->close_note_packed = 0;
    }
    ns->join_packed = packed;
    net_cs_copy(ns->join_name, sizeof ns->join_name, req->name);
    ns->join_standing = req->flag;
    // Zero tries together with a zero due time is the state tick_join reads as "first frame not
    // yet sent"; both have to be reset.
    ns->join_tries = 0;
    ns->join_due_ms = 0;
    const uint32_t draw = join_stagger(np, now);
    // This time is used only while the net control is not heard: the blind first join waits one
    // cycle plus the draw. With a 300 s cycle and a draw of 4500 ms that is 304,500 ms from now. A
    // net control heard earlier lets the join go at once.
    ns->join_first_at_ms = now + uint64_t(ncv_cycle_s(np)) * 1000 + draw;
    const bool heard = ns->net_packed == packed && ns->nc_callsign[0];
    const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_bool("standing", ns->join_standing != 0),
                         log_kv_bool("heard", heard)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_wanted", kv, std::size(kv));
    net_publish_status(np);
}

// Why a net frame of the station's own could not be keyed just now.
const char *hold_reason_of(nets *np) { return net_can_transmit(np) ? net_hold_reason(np) : "no_transmit"; }

// Keys one net frame alone with the station's identity; true when queued.
bool key_lone(nets *np, const uint8_t *frame, uint64_t now) {
    event_loop *loop = nets_loop(np);
    // A false answer here leaves nothing queued. What becomes of the frame is up to the caller:
    // tick_join keeps trying on later ticks, while tick_relist and tick_pass_along empty their
    // slot.
    if (!net_can_transmit(np) || !air_voluntary_beacon_clear(loop, now)) return false;
    // Views the single frame as a chain of one, so the caller's buffer must hold all 11 bytes.
    const uint8_t (*frames)[11] = reinterpret_cast<const uint8_t (*)[11]>(frame);
    return net_submit_heartbeat_chain(np, frames, 1, now, false, nullptr, TX_KIND_NET_ORIGIN);
}

// Air time in milliseconds taken for the first join frame when el_on_fzevra() is false.
constexpr uint64_t k_announce_air_ms = 1362;

// A net control that stays silent after the first join frame gets the second one early: 13 s
// after the first aired (plus its air time and 600 ms), or 13 s after a roll call that was
// running then ended.
void join_early_retry(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    transmitter *tx = event_loop_get_transmitter(loop);
    // The wait starts when the first frame is known to have aired: its sequence number is
    // completed and it has a keying time. Without a sequence number or one of these transmitter
    // calls the early retry never begins. The moment is recorded once and kept.
    if (!ns->join_first_done_ms) {
        if (!tx || !ns->join_first_seq || !el_transmitter_ops_of(loop).completed_seq ||
            !el_transmitter_ops_of(loop).keyed_ms ||
            el_transmitter_ops_of(loop).completed_seq(tx) < ns->join_first_seq ||
            !el_transmitter_ops_of(loop).keyed_ms(tx, ns->join_first_seq))
            return;
        ns->join_first_done_ms = now;
    }
    // While a roll call holds the channel no answer can be expected. Clearing the end time on each
    // pass means that the wait runs from the end of the last hold seen, not of an earlier one.
    if (net_roll_hold(ns, now)) {
        ns->join_roll_waited = 1;
        ns->join_roll_end_ms = 0;
        return;
    }
    if (ns->join_roll_waited && !ns->join_roll_end_ms) ns->join_roll_end_ms = now;
    const uint64_t air = el_on_fzevra() ? el_fzevra_air_ms(6) : k_announce_air_ms;
    // Without a roll call, and with the fixed air time, the retry is due 13000 + 1362 + 600 =
    // 14,962 ms after the first frame was seen done. After a roll call it is due 13,000 ms after
    // the end.
    const uint64_t due =
        ns->join_roll_waited ? ns->join_roll_end_ms + 13000 : ns->join_first_done_ms + 13000 + air + 600;
    if (now < due) return;
    // Set before the comparison below, so there is one early draw per first try, even when the
    // draw turns out to bring no gain.
    ns->join_early_drawn = 1;
    const uint32_t draw = join_stagger(np, now);
    // The early retry may only move the second frame forward; if the regular due time comes first,
    // it stands.
    if (now + draw >= ns->join_due_ms) return;
    ns->join_due_ms = now + draw;
    const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_str("why", "no_answer"),
                         log_kv_bool("after_roll", ns->join_roll_waited != 0), log_kv_u32("in_ms", draw)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_retry_early", kv, std::size(kv));
}

void tick_join(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // A station that holds the seat, or has any standing in a seat contest, does not ask to be
    // listed.
    if (!ns->join_packed || net_is_nc(ns) || ns->seat_standing != NET_SEAT_NONE) return;
    const bool heard = ns->join_packed == ns->net_packed && ns->nc_callsign[0];
    // A live own row means the join has been answered. A standing join stays in join_packed and
    // passes through here each tick, so it asks again once the number or the row is gone.
    if (heard && ns->own_number && !ns->rejoin_with_number) {
        const net_roster_row *own = net_roster_find_c(ns, event_loop_callsign(loop));
        if (own && !(own->flags & NET_ROW_LEFT)) return;
    }
    if (heard && ns->join_tries == 1 && !ns->join_early_drawn) join_early_retry(np, now);
    // Before the first frame, a heard net control lets the join go now, and an unheard one makes
    // it wait for join_first_at_ms, where 0 means no blind try at all. After that, join_due_ms
    // alone decides.
    if (ns->join_tries == 0 && ns->join_due_ms == 0) {
        if (!heard && (ns->join_first_at_ms == 0 || now < ns->join_first_at_ms)) return;
    } else if (now < ns->join_due_ms) {
        return;
    }
    // A handoff still in progress goes first; the try is not used up and the wait is logged.
    if (ns->handoff.count) {
        net_wait_note(&ns->join_wait, "join", ns->join_name, "handoff_first", now);
        return;
    }
    if (ns->join_tries < k_join_tries) {
        ::net_join rec{};
        if (!callsign_compress(event_loop_callsign(loop), rec.callsign)) return;
        const uint8_t asked = ns->rejoin_with_number ? ns->own_number : 0;
        // The word carries the net's hash with the asked number laid over its top 7 bits. Asking
        // for 5 flips the bits of 0x0A000000; rx_join undoes it with the same hash and a shift by
        // 25. With 0 the hash goes out unchanged.
        rec.word = net_hash(ns->join_packed) ^ (uint32_t(asked) << 25);
        uint8_t frame[11] = {};
        if (pack_net_join(&rec, frame) != 0) return;
        // A busy channel does not cost a try: the count and the due time stay, and the next tick
        // tries again.
        if (!key_lone(np, frame, now)) {
            net_wait_note(&ns->join_wait, "join", ns->join_name, hold_reason_of(np), now);
            return;
        }
        net_wait_done(&ns->join_wait, "join", ns->join_name, now);
        ns->join_tries++;
        if (ns->join_tries == 1) {
            // Must be read right after queuing, while the last submitted request is still this
            // frame. join_early_retry follows its progress by this number; 0 turns the early retry
            // off.
            ns->join_first_seq =
                el_transmitter_ops_of(loop).last_submit_seq
                    ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                    : 0;
            ns->join_first_done_ms = ns->join_roll_end_ms = 0;
            ns->join_roll_waited = ns->join_early_drawn = 0;
        }
        // The wait grows with the number of tries, already counted up here: with a 300 s cycle the
        // second frame comes 300 s after the first, the fourth 900 s after the third, each plus a
        // fresh draw.
        ns->join_due_ms = now + uint64_t(ncv_cycle_s(np)) * ns->join_tries * 1000 + join_stagger(np, now);
        const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_u32("try", ns->join_tries),
                             log_kv_bool("blind", !heard), log_kv_u32("asked", asked)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_join", kv, std::size(kv));
        return;
    }
    if (ns->join_tries == k_join_tries) {
        const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_u32("tries", k_join_tries)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_join_unanswered", kv, std::size(kv));
        // Moving past the limit makes the warning appear once; from here the join rests until a
        // standing join is restarted or op_join resets the count.
        ns->join_tries = k_join_tries + 1;
        ns->asked_number = ns->asked_number_provisional = 0;
        net_publish_status(np);
    }
}

// A standing join that ran out of tries starts again while the net control is still heard here:
// heard within the last cycle, and that hearing still counts as heard here.
void tick_standing_restart(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!ns->join_standing || !ns->join_packed || ns->join_packed != ns->net_packed || ns->own_number ||
        ns->join_tries <= k_join_tries || !ns->nc_heard_ms)
        return;
    // Guards the unsigned subtraction: a hearing stamped later than now counts as 0 ms ago instead
    // of a huge age.
    const uint64_t ago = now > ns->nc_heard_ms ? now - ns->nc_heard_ms : 0;
    if (ago >= uint64_t(ncv_cycle_s(np)) * 1000) return;
    if (event_loop_get_station_manager(loop) &&
        !station_manager_heard_counts_ms(event_loop_get_station_manager(loop), int64_t(ns->nc_heard_ms)))
        return;
    // Only the try count is reset. join_due_ms still applies, so a time that rx_join pushed back
    // because another member passed the join on is kept.
    ns->join_tries = 0;
    const log_kv kv[] = {log_kv_str("net", ns->join_name), log_kv_u64("nc_heard_ms_ago", ago)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_restarted", kv, std::size(kv));
    net_publish_status(np);
}

// Rows marked left count as well, so the number after the highest one is never that of a former
// member still in the roster.
uint8_t roster_highest(const net_state *ns) {
    uint8_t top = 0;
    for (int i = 0; i < ns->roster_count; i++) top = ns->roster[i].number > top ? ns->roster[i].number : top;
    return top;
}

// Tells whether another station has the number. The exception is the joiner's own row, which must
// not block its own number; rows marked left do block it.
bool number_held(const net_state *ns, uint8_t number, const char *except) {
    for (int i = 0; i < ns->roster_count; i++)
        if (ns->roster[i].number == number && !net_cs_equal(ns->roster[i].callsign, except)) return true;
    return false;
}

void relist_held(const net_state *ns, const char *cs, const char *why) {
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", cs), log_kv_str("why", why)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_relist_held", kv, std::size(kv));
}

// Queues a relist of a listed row: once a cycle per member, four at most, each at its own drawn
// moment so that relists for several joiners do not collide with their answers.
void relist_arm(nets *np, int index, uint64_t now, bool quick) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roster_row &row = ns->roster[index];
    // relisted_ms is 0 until a full relist went out. A quick relist does not set it, so a new
    // member whose first answer was lost can be answered again within the same cycle.
    if (row.relisted_ms && now - row.relisted_ms < uint64_t(ncv_cycle_s(np)) * 1000) {
        relist_held(ns, row.callsign, "answered_this_cycle");
        return;
    }
    net_relist_slot *free_slot = nullptr;
    for (net_relist_slot &s : ns->relist) {
        // A station waits in one slot at most. An ordinary request turns a waiting quick one into
        // an ordinary one, so that its sending then counts for the cycle. The scan goes on past a
        // free slot because the station's own slot may come later.
        if (net_cs_equal(s.callsign, row.callsign)) {
            if (!quick) s.quick = 0;
            return;
        }
        if (!s.callsign[0] && !free_slot) free_slot = &s;
    }
    if (!free_slot) {
        relist_held(ns, row.callsign, "four_already_due");
        return;
    }
    const int heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                            platform_wall_ms() / 1000 - 1800, nullptr, 6);
    // Between 2 and 6 slots: with 2 stations heard there are 2, with 4 there are 4, with 9 there
    // are 6.
    const uint32_t slots = heard >= 3 ? uint32_t(std::min(heard, 6)) : 2;
    const uint32_t draw =
        air_slot_draw(loop, net_msg_fnv(row.callsign), slot_tag("nrls"), 300, 0, slots, SLOT_DRAW_EVEN);
    *free_slot = net_relist_slot{};
    net_cs_copy(free_slot->callsign, sizeof free_slot->callsign, row.callsign);
    // The extra 300 ms is the least delay, kept even when the draw is 0.
    free_slot->due_ms = now + draw + 300;
    free_slot->quick = quick ? 1 : 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row.callsign),
                         log_kv_u32("in_ms", draw + 300)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_relist_armed", kv, std::size(kv));
}

// The net control lists a joiner: a new row numbered, or an old row relisted.
void nc_list(nets *np, const char *joiner, uint8_t asked, bool passed, uint64_t now) {
    net_state *ns = &np->state;
    const uint8_t highest = roster_highest(ns);
    net_roster_row *row = net_roster_find(ns, joiner);
    uint8_t number = 0, flags = passed ? NET_ROW_HEARD_THROUGH : 0;
    if (!row) {
        // An asked number is granted when it is within the roster's limit, no more than 15 above
        // the highest, and free. With 8 as the highest, 20 is granted, while 24 is not and the
        // joiner gets 9.
        if (asked && asked <= NET_ROSTER_MAX && asked <= highest + 15 && !number_held(ns, asked, joiner)) number = asked;
        else if (highest < NET_ROSTER_MAX) number = uint8_t(highest + 1);
        if (!number) {
            const log_kv kv[] = {log_kv_str("cs", joiner)};
            log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_roster_full", kv, std::size(kv));
            return;
        }
    } else {
        // The answer and the heartbeat ride are arranged before the check for changes below. A
        // member that asks again because it missed its listing is thus answered although its row
        // stays as it is.
        relist_arm(np, int(row - ns->roster), now, false);
        net_roster_ride_next(ns, int(row - ns->roster));
        number = row->number;
        // A join heard direct proves that the station is present, so it clears both the left mark
        // and the heard-through mark. A join passed on by another member leaves the flags as they
        // were.
        flags = passed ? row->flags : uint8_t(row->flags & ~(NET_ROW_HEARD_THROUGH | NET_ROW_LEFT));
        if (number == 0 || number_held(ns, number, joiner)) number = uint8_t(highest < NET_ROSTER_MAX ? highest + 1 : 0);
        if (number == row->number && flags == row->flags) return;
    }
    const bool new_joiner = !row;
    net_roster_put(ns, joiner, number, flags);
    // The row is looked up again because for a new joiner row is still null, and it exists only
    // after net_roster_put.
    net_roster_row *r = net_roster_find(ns, joiner);
    r->listed_here = 1;
    r->listed_at_s = platform_wall_ms() / 1000;
    net_roster_ride_next(ns, int(r - ns->roster));
    r->relisted_ms = 0;
    ns->edition = net_edition_raise(ns->edition);
    // Sets the heartbeat's round-robin to the last row; with five rows the cursor becomes 4.
    ns->frame_cursor = uint8_t(ns->roster_count - 1);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", joiner),       log_kv_u32("number", number),
                         log_kv_u32("asked", asked),        log_kv_u32("edition", ns->edition),
                         log_kv_str("how", passed ? "passed_along" : "direct")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_listed", kv, std::size(kv));
    ns->persist_due = 1;
    // A new row gets its quick relist only now, since relist_arm works on a row index. A known row
    // was already armed above.
    if (new_joiner) relist_arm(np, int(r - ns->roster), now, true);
    net_publish_status(np);
}

// The roster frame of a row as the net control sends it: the owner mark names the owner's row,
// and the own row while the station runs its own net (not acting for another).
bool roster_frame_of(nets *np, const net_roster_row &row, uint8_t *frame) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    net_roster rec{};
    rec.edition = ns->edition;
    // A receiving member compares this tag with that of its own net and ignores roster frames of
    // others.
    rec.hash_check = net_tag(net_hash(ns->net_packed));
    if (!callsign_compress(row.callsign, rec.callsign)) return false;
    rec.number = row.number;
    const bool own = net_cs_equal(row.callsign, event_loop_callsign(loop));
    const bool owner = net_cs_equal(row.callsign, ns->owner) || (own && !ns->acting);
    // The low five flag bits come from the stored row, and the owner mark is added from the
    // comparison above. Receivers that do not know the owner yet learn it from this mark.
    rec.flags = uint8_t((row.flags & 0x1F) | (owner ? NET_ROW_OWNER_MARK : 0));
    rec.orders_tag = net_orders_adv(ns);
    return pack_net_roster(&rec, frame) == 0;
}

// Serves the first relist due, one a tick; a station off the seat owes none.
void tick_relist(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // Relists and rides are duties of the seat. They are wiped once it is gone, so that a later
    // return to the seat does not send answers owed from before.
    if (!net_is_nc(ns)) {
        std::memset(ns->relist, 0, sizeof ns->relist);
        if (ns->ride_seq) net_roster_ride_clear(ns);
        return;
    }
    for (net_relist_slot &s : ns->relist) {
        if (!s.callsign[0] || now < s.due_ms) continue;
        net_roster_row *row = net_roster_find(ns, s.callsign);
        // The row went away while its relist waited, so the slot is freed and the next one gets
        // its turn in the same tick.
        if (!row) {
            s = net_relist_slot{};
            continue;
        }
        // A blocked channel ends the tick with the slot kept. The same slot is tried first next
        // time, and a slot later in the array does not overtake it.
        if (!air_voluntary_beacon_clear(loop, now)) {
            const char *why = air_beacon_block_reason(loop);
            net_wait_note(&s.wait, "quick_answer", s.callsign, why ? why : "busy", now);
            return;
        }
        if (event_loop_tx_pending(loop)) {
            net_wait_note(&s.wait, "quick_answer", s.callsign, "tx_pending", now);
            return;
        }
        uint8_t frame[11] = {};
        if (roster_frame_of(np, *row, frame) && key_lone(np, frame, now)) {
            // Only an ordinary relist starts the once-a-cycle limit in relist_arm.
            if (!s.quick) row->relisted_ms = now;
            // The row has just been sent, so it need not take a place in the next heartbeat too.
            row->ride = 0;
            net_wait_done(&s.wait, "quick_answer", s.callsign, now);
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row->callsign),
                                 log_kv_u32("number", row->number), log_kv_u32("edition", ns->edition)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_relist", kv, std::size(kv));
        }
        // The slot is freed whether or not the frame could be queued. When it could not, row->ride
        // is left alone, so a row waiting to ride can still go out with a heartbeat.
        s = net_relist_slot{};
        return;
    }
}

void rx_join(nets *np, const uint8_t *frame, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    ::net_join rec{};
    if (unpack_net_join(frame, &rec) != 0) return;
    char joiner[16] = "";
    if (!callsign_decompress(rec.callsign, joiner, sizeof joiner) || !callsign_is_valid(joiner)) return;
    // For a join passed on, sender is the member relaying it and joiner the station that wants in;
    // for a direct one the frame's callsign is the joiner.
    const bool passed = rec.on_behalf != 0;
    const log_kv kv[] = {log_kv_str("from", passed ? sender : joiner), log_kv_str("for", passed ? joiner : ""),
                         log_kv_bool("through", passed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_join", kv, std::size(kv));
    const uint32_t h = net_hash(ns->net_packed);
    // The low 25 bits must match the hash of the own net; the top 7 may differ because they carry
    // the asked number. A station without a net, or with a hash of 0, stops here.
    if (!ns->net_packed || !h || ((rec.word ^ h) & 0x1FFFFFFu) != 0) return;
    // The seat machine hears who is joining: the followed net control itself, or anyone.
    if (sender[0] && ns->followed_nc[0] && !net_cs_equal(ns->followed_nc, event_loop_callsign(loop))) {
        if (net_cs_equal(sender, ns->followed_nc) && (passed || net_cs_equal(joiner, sender)))
            ncv_on_nc_joined(np, sender, now);
        ncv_on_set_aside_joined(np, passed ? sender : joiner, now);
    }
    if (net_cs_equal(joiner, event_loop_callsign(loop))) {
        // Another member passed our join on: the net control will answer it, so our own next
        // try waits a cycle.
        if (passed && !net_is_nc(ns) && ns->join_packed == ns->net_packed) {
            const uint64_t due = now + uint64_t(ncv_cycle_s(np)) * 1000;
            // The due time is only ever moved later, so a longer wait already set is not cut
            // short.
            if (due > ns->join_due_ms) ns->join_due_ms = due;
            const log_kv kv2[] = {log_kv_str("net", ns->net_name), log_kv_str("by", sender)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_join_asked_for_us", kv2, std::size(kv2));
        }
        return;
    }
    ncv_member_follows(np, now, 2);
    const uint8_t asked = uint8_t((rec.word ^ h) >> 25);
    // Net control lists the joiner at once. A member holds only joins it heard direct; one that
    // was already passed on is not held again, so a join is not relayed from member to member.
    if (net_is_nc(ns))
        nc_list(np, joiner, asked, passed, now);
    else if (!passed)
        net_pass_hold(ns, joiner, asked, now, uint64_t(ncv_cycle_s(np)) * 1000);
}

// A member passes on, one a tick, the joins the net control has not listed by their due time.
void tick_pass_along(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // Only a numbered member that is staying relays joins; net control lists them itself.
    if (!ns->net_packed || !ns->own_number || net_is_nc(ns) || ns->leave_wanted) return;
    for (net_pass_slot &s : ns->pass_along) {
        if (!s.callsign[0] || now < s.due_ms) continue;
        const net_roster_row *row = net_roster_find_c(ns, s.callsign);
        // The net control has listed the joiner in the meantime, so nothing needs relaying and the
        // next slot is looked at.
        if (row && !(row->flags & NET_ROW_LEFT)) {
            s = net_pass_slot{};
            continue;
        }
        if (!air_voluntary_beacon_clear(loop, now)) {
            const char *why = air_beacon_block_reason(loop);
            net_wait_note(&s.wait, "pass_along", s.callsign, why ? why : "busy", now);
            return;
        }
        ::net_join rec{};
        rec.on_behalf = 1;
        // The joiner's asked number travels with the relayed frame, packed as in tick_join, so the
        // net control can grant it as if the join had been heard direct.
        rec.word = net_hash(ns->net_packed) ^ (uint32_t(s.asked) << 25);
        uint8_t frame[11] = {};
        if (callsign_compress(s.callsign, rec.callsign) && pack_net_join(&rec, frame) == 0 &&
            key_lone(np, frame, now)) {
            net_wait_done(&s.wait, "pass_along", s.callsign, now);
            const log_kv kv[] = {log_kv_str("cs", s.callsign), log_kv_u32("asked", s.asked)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_join_passed_along", kv, std::size(kv));
            // Having relayed the join, this station takes the joiner as one of its edges.
            net_edge_add(ns, event_loop_callsign(loop), s.callsign, "join");
        }
        // The slot is emptied after one attempt, sent or not, so a join is passed on at most once
        // per hold.
        s = net_pass_slot{};
        return;
    }
}

// The station left this net lately (the left record names it).
bool left_this_net(net_state *ns) {
    // More than a check: it may expire the leave record or renew it, so calling it has an effect
    // on later calls.
    if (!ns->left_packed || ns->left_packed != ns->net_packed) return false;
    const int64_t now_s = platform_wall_ms() / 1000;
    // A leave is remembered as long as the net control waits before dropping a silent member.
    if (now_s - ns->left_time_s > int64_t(env_settings_get().net_silence_s)) {
        ns->left_packed = 0;
        ns->left_name[0] = '\0';
        ns->persist_due = 1;
        return false;
    }
    // Each listing heard after the leave renews the record. It thus lasts until this net has not
    // listed the station for longer than the silence time, however long the repeats go on.
    ns->left_time_s = now_s;
    return true;
}

// The net control lists the station as left: the leave is acknowledged once.
void leave_acknowledged(nets *np, const char *by, uint8_t number) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // The net control may list the left row many times. The log and the operator's notice come
    // once, while the number and leave_wanted are cleared on each call.
    if (!ns->left_acked) {
        ns->left_acked = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", number), log_kv_str("by", by)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_leave_acknowledged", kv, std::size(kv));
        char text[80];
        std::snprintf(text, sizeof text, "Net %s: your leave was acknowledged", ns->net_name);
        event_loop_notify(loop, 1, "net_leave_acknowledged", text);
    }
    ns->leave_wanted = 0;
    ns->own_number = 0;
    nets_publish_holds(np);
    ns->persist_due = 1;
}

// The net control lists the own row as left while no leave was asked: a provisional number is
// asked for again; a confirmed one is gone, and the operator is told.
void unlisted(nets *np, const char *by, bool provisional, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // The values are gathered before own_number is zeroed, so the log shows the number that was
    // lost.
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", ns->own_number),
                         log_kv_str("by", by)};
    ns->own_number = 0;
    nets_publish_holds(np);
    ns->own_number_provisional = 0;
    ns->persist_due = 1;
    if (provisional) {
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_provisional_dropped", kv, std::size(kv));
        // A rejoin already under way is not started a second time.
        if (!ns->rejoin_with_number) net_provisional_rejoin(np, "listed_gone", now);
        return;
    }
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_unlisted", kv, std::size(kv));
    // The join is cleared even when it is a standing one; otherwise tick_join would ask to be
    // listed again right after net control took the station off.
    if (ns->join_packed == ns->net_packed) {
        ns->join_packed = 0;
        ns->join_name[0] = '\0';
        ns->join_standing = 0;
    }
    char text[80];
    std::snprintf(text, sizeof text, "Net %s: net control has taken you off the roster", ns->net_name);
    net_publish_status(np);  // the view shows it before the operator is told
    event_loop_notify(loop, 1, "net_unlisted", text);
}

void rx_roster(nets *np, const uint8_t *frame, const char *sender, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roster rec{};
    if (unpack_net_roster(frame, &rec) != 0) return;
    char cs[16] = "";
    // Number 0 means no number throughout, so a frame carrying it cannot list anyone.
    if (!callsign_decompress(rec.callsign, cs, sizeof cs) || !cs[0] || rec.number == 0) return;
    // A roster frame may be a held repeat of the net control's heartbeat naming its holder.
    if (sender && *sender) ncv_pending_repeat_named(np, sender, rec.number, cs, now);
    // A station on the seat keeps its own roster and takes no rows from others. The repeat check
    // above runs before this test, so it sees the frame on the seat too.
    if (!ns->net_packed || net_is_nc(ns) || !sender || !*sender) return;
    if (rec.hash_check != net_tag(net_hash(ns->net_packed))) return;
    const bool from_nc = net_cs_equal(sender, ns->nc_callsign),
               through = net_cs_equal(sender, ns->nc_through);
    // Rows are taken from three senders only: the net control, the station it is heard through,
    // and the net control being followed.
    if (!from_nc && !through && !net_cs_equal(sender, ns->followed_nc)) return;
    // Only a frame passed on from a net control we follow, but do not hear, can carry an old edition.
    const bool strict = ns->nc_callsign[0] && !from_nc && !through;
    // An old edition ends the work here, before the orders tag or the row is used, so a late
    // repeat cannot undo newer rows.
    if (!net_edition_heard(ns, rec.edition, strict)) {
        const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("edition", rec.edition),
                             log_kv_u32("held", ns->edition)};
        log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_net_roster_old", kv, std::size(kv));
        return;
    }
    net_orders_advertised(np, rec.orders_tag);
    // The own row may bring the first alternate's mark before a heartbeat names its number.
    const bool own = net_cs_equal(cs, event_loop_callsign(loop));
    // The rank is read out before net_roster_take changes the row; comparing afterwards shows
    // whether the station was named or dropped as an alternate.
    const net_roster_row *own_before = own ? net_roster_find_c(ns, cs) : nullptr;
    const int rank_before = own_before ? net_row_alt_rank(own_before->flags) : 0;
    // Both are saved now because taking the row may change them. unlisted is called only for a
    // station that really had a number, and needs to know whether it was provisional.
    const bool had_number = ns->own_number != 0, had_provisional = ns->own_number_provisional != 0;
    bool own_taken = false;
    const int taken = net_roster_take(ns, event_loop_callsign(loop), cs, rec.number,
                                      uint8_t(rec.flags & 0x3F), NET_SOURCE_FRAME, rec.edition, &own_taken);
    nets_publish_holds(np);
    if (taken < 0) return;
    // The frame gives the own number to another station. A rejoin is started unless this station
    // is leaving or has left, in which case the number is no longer wanted.
    if (own_taken && !ns->leave_wanted && !left_this_net(ns)) net_provisional_rejoin(np, "number_taken", now);
    // The owner is learned from the mark only while none is known; a marked row does not replace a
    // known owner.
    if ((rec.flags & NET_ROW_OWNER_MARK) && !ns->owner[0]) {
        net_cs_copy(ns->owner, sizeof ns->owner, cs);
        ns->persist_due = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("owner", cs),
                             log_kv_str("via", "roster")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_known", kv, std::size(kv));
    }
    if (own) {
        const net_roster_row *own_after = net_roster_find_c(ns, cs);
        const int rank = own_after ? net_row_alt_rank(own_after->flags) : 0;
        if (rank != rank_before) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("rank", uint32_t(rank)),
                                 log_kv_str("by", sender), log_kv_str("via", "roster")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_alternate_named", kv, std::size(kv));
        }
    }
    // Handoffs and held joins for this station are told that it is listed.
    net_handoff_listed(np, cs);
    net_pass_listed(ns, cs);
    if (net_cs_equal(cs, event_loop_callsign(loop)) && left_this_net(ns)) {
        if (rec.flags & NET_ROW_LEFT) {
            leave_acknowledged(np, sender, rec.number);
        } else if (!ns->leave_wanted) {
            // The net control has not heard the leave yet: it is sent again.
            ns->own_number = rec.number;
            nets_publish_holds(np);
            ns->leave_wanted = 1;
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", rec.number), log_kv_str("by", sender)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_leave_repeated", kv, std::size(kv));
        }
    } else if (own && !ns->leave_wanted && (rec.flags & NET_ROW_LEFT)) {
        // Repeated frames with the left mark find no number any more, so the operator is told
        // once.
        if (had_number) unlisted(np, sender, had_provisional, now);
    } else if (own && !ns->leave_wanted) {
        const bool changed = ns->own_number != rec.number;
        // Being listed answers the join, so the asked number, the tries, the due time and the
        // rejoin flag are all reset in this branch; a leftover due time would delay a later join.
        ns->asked_number = ns->asked_number_provisional = 0;
        ns->own_number = rec.number;
        nets_publish_holds(np);
        // The number held before the station passed the seat on comes back as firm as it was.
        const bool passed_back = rec.number == ns->passed_number && !ns->passed_provisional;
        // A changed number is provisional while ns->acting is set, unless it is the firm number
        // held before the seat was passed on. An unchanged one becomes firm only when ns->acting
        // is clear, and otherwise keeps its standing.
        if (changed)
            ns->own_number_provisional = ns->acting && !passed_back;
        else if (!ns->acting) ns->own_number_provisional = 0;
        ns->join_tries = 0;
        ns->join_due_ms = 0;
        ns->rejoin_with_number = 0;
        if (ns->close_note_packed == ns->net_packed && !ns->acting) {
            const log_kv kv[] = {log_kv_str("from", sender), log_kv_str("why", "listed")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_note_ended", kv, std::size(kv));
            ns->close_note_packed = 0;
        }
        // An ordinary join is finished once listed. A standing one is kept, so that tick_join can
        // ask again if the listing is lost.
        if (ns->join_packed == ns->net_packed && !ns->join_standing) {
            ns->join_packed = 0;
            ns->join_name[0] = '\0';
        }
        // The net control repeats its rows again and again; saving, the log line and listed_ms are
        // limited to a real change of number.
        if (changed) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", rec.number),
                                 log_kv_u32("edition", rec.edition),
                                 log_kv_bool("heard_through", (rec.flags & NET_ROW_HEARD_THROUGH) != 0),
                                 log_kv_bool("provisional", ns->own_number_provisional != 0)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_listed", kv, std::size(kv));
            ns->persist_due = 1;
            ns->traffic.listed_ms = now;
        }
    }
    const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("number", rec.number), log_kv_u32("flags", rec.flags)};
    log_write_kv(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_net_roster", kv, std::size(kv));
    net_publish_status(np);
}

}  // namespace

// May be called from outside the loop's own handlers: the request is carried out later by
// handle_net_op. Returns -1 for a null argument, otherwise what event_loop_post answers. The size
// goes along so that a short payload can be recognised.
int net_post_op(event_loop *loop, net_op_request *req) {
    if (!loop || !req) return -1;
    loop_message msg{LOOP_MSG_NET_OP, req, sizeof *req, platform_time_ms()};
    return event_loop_post(loop, &msg);
}

// A payload missing or smaller than a net_op_request is not read, but it is released all the same.
void handle_net_op(event_loop *loop, loop_message *msg, void *) {
    nets *np = nets_of(loop);
    if (msg->payload && msg->arg >= sizeof(net_op_request))
        net_op(np, static_cast<const net_op_request *>(msg->payload), platform_time_ms());
    loop_message_free_payload(msg);
}

// Operations an owner off the seat sends the net control as instructions; true when sent so.
static bool owner_instruction(nets *np, const net_op_request *req, uint64_t now) {
    // Only an owner who is off the seat goes this way; for everyone else the command is carried
    // out or refused on this station.
    if (!net_owner_off_seat(np)) return false;
    switch (req->op) {
        case NET_OP_CLOSE:
            net_owner_instruct(np, NET_INSTRUCT_CLOSE, nullptr, 0, now);
            return true;
        case NET_OP_REMOVE:
            net_owner_instruct(np, NET_INSTRUCT_REMOVE, req->callsign, 0, now);
            return true;
        case NET_OP_ALTERNATE:
            net_owner_instruct(np, NET_INSTRUCT_ALTERNATE, req->callsign, req->small_arg, now);
            return true;
        case NET_OP_SET_TYPE:
            net_owner_instruct(np, NET_INSTRUCT_LEVEL, nullptr, req->flag ? 1 : 0, now);
            return true;
        case NET_OP_PERIOD:
            // The period is sent as a code from net_period_code, not as seconds.
            net_owner_instruct(np, NET_INSTRUCT_PERIOD, nullptr, net_period_code(req->period_s), now);
            return true;
        default:
            // The other operations, such as joining, leaving or recalling the seat, concern this
            // station itself and fall through to net_op's own switch.
            return false;
    }
}

void net_op(nets *np, const net_op_request *req, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !req) return;
    // Has to come before the switch: the handlers there refuse a station off the seat, which would
    // turn away an owner entitled to instruct the net control.
    if (owner_instruction(np, req, now)) return;
    switch (req->op) {
        case NET_OP_REMOVE:
            if (!net_is_nc(&np->state))
                not_seated(np, "net_remove_refused", "remove a member");
            else if (!net_nc_remove(np, req->callsign)) {
                const log_kv kv[] = {log_kv_str("cs", req->callsign), log_kv_str("why", "not_member")};
                net_refuse(np, "net_remove_refused", kv, std::size(kv),
                           "Net %s: %s is not a member net control can remove.", np->state.net_name,
                           req->callsign);
            }
            break;
        case NET_OP_ROSTER_REQUEST:
            net_roster_request(np, req->small_arg, now);
            break;
        case NET_OP_DELEGATE:
            net_delegate(np, req->callsign, now);
            break;
        case NET_OP_RECALL:
            net_owner_recall(np, now);
            break;
        case NET_OP_REPORT:
            net_report_request(np, now);
            break;
        case NET_OP_OPEN:
            net_open(np, req, now);
            break;
        case NET_OP_JOIN:
            op_join(np, req, now);
            break;
        case NET_OP_LEAVE:
            net_leave(np, req, now);
            break;
        case NET_OP_CLOSE:
            net_close(np, now);
            break;
        case NET_OP_ROLL:
            net_order_roll(np, req->small_arg, req->small_arg2, now);
            if (!net_is_nc(&np->state)) not_seated(np, "net_roll_refused", "call the roll");
            break;
        case NET_OP_STATUS:
            // Keeps bits 1 and 2 of the argument only: 0x0F is stored as 0x06.
            np->state.status_flags = req->small_arg & 0x06;
            break;
        case NET_OP_ALTERNATE:
            net_alternate(np, req);
            break;
        case NET_OP_PERIOD:
            net_period(np, req);
            break;
        case NET_OP_SET_TYPE:
            net_set_type(np, req);
            break;
        case NET_OP_BULLETIN:
            net_bulletin_op(np, req);
            break;
        case NET_OP_ORDERS:
            net_orders_op(np, req, now);
            break;
        default: break;
    }
}

void net_restored(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    // Does nothing unless the state came back with a claim marked for restoring. The mark is
    // cleared first, and the new claim is given a time two cycles ahead: 600,000 ms with a 300 s
    // cycle.
    if (!loop || np->state.claim_kind != NET_CLAIM_RESTORE) return;
    np->state.claim_kind = 0;
    net_start_claim(np, 3, now + 2ull * ncv_cycle_s(np) * 1000ull, false);
}

void net_tick_nc_silence(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !event_loop_get_station_manager(loop)) return;
    net_state *ns = &np->state;
    if (!net_is_nc(ns)) return;
    const uint64_t cycle_ms = uint64_t(ncv_cycle_s(np)) * 1000;
    // The roster is checked once per cycle. A value of 0 means never checked, so the first tick on
    // the seat checks at once.
    if (ns->silence_checked_ms && now - ns->silence_checked_ms < cycle_ms) return;
    ns->silence_checked_ms = now;
    const int64_t silence_s = int64_t(env_settings_get().net_silence_s);
    const int64_t now_s = platform_wall_ms() / 1000;
    std::vector<station_record> heard(NET_ROSTER_MAX);
    const int n = station_manager_heard_here_list(event_loop_get_station_manager(loop), now_s - silence_s,
                                                  nullptr, heard.data(), int(heard.size()));
    // The names point into the records of heard, so that vector must stay alive and unresized
    // until net_roster_drop_silent returns.
    const char *names[NET_ROSTER_MAX];
    for (int i = 0; i < n; i++) names[i] = heard[size_t(i)].callsign;
    // A negative count from the station manager is passed on as no stations heard. The edition is
    // raised only when somebody was dropped, so that members accept the rows marked left.
    if (net_roster_drop_silent(ns, event_loop_callsign(loop), names, n < 0 ? 0 : n, now_s, silence_s) == 0)
        return;
    ns->edition = net_edition_raise(ns->edition);
    ns->persist_due = 1;
    net_publish_status(np);
}

// The order matters in places: the restart runs before tick_join, so a revived join can go out in
// the same tick, and handoffs run before it because a join waits for them. Publishing the holds
// and saving come last, so they take in what the steps before them changed.
void net_tick(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    tick_standing_restart(np, now);
    net_tick_handoff(np, now);
    tick_join(np, now);
    tick_relist(np, now);
    net_tick_nc_silence(np, now);
    net_tick_standin_alternate(np, now);
    net_tick_member_roll(np, now);
    net_tick_nc_roll(np, now);
    net_tick_leave(np, now);
    tick_pass_along(np, now);
    net_tick_roster_edge(np);
    net_tick_roster_req(np, now);
    net_tick_instruct(np, now);
    net_report_tick(np, now);
    net_tick_roster_ans(np, now);
    net_tick_nc_bulletin(np, now);
    net_tick_bulletin_ask(np, now);
    net_tick_say_again(np, now);
    net_tick_orders(np, now);
    mail_held_list_tick(np, now);
    mail_held_slow_sweep(np, now);
    mail_held_sweep(np, now);
    mail_held_fetch_tick(np, now);
    net_tick_roll_pause(np, now);
    nets_publish_holds(np);
    if (np->state.persist_due) net_persist(&np->state, event_loop_get_station_manager(loop));
}

void net_rx_frame(nets *np, const uint8_t *frame, const char *sender, int32_t lane, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop || !frame) return;
    // The handlers compare and log the sender as text, so an unknown one becomes an empty string
    // rather than null.
    if (!sender) sender = "";
    switch (frame[0]) {
        case NET_TYPE_ROLL:
            net_on_roll(np, sender, frame, lane, now);
            break;
        case NET_TYPE_CHECKIN:
            net_on_checkin(np, sender, frame, lane, now);
            break;
        // Four neighbouring type values share one handler; it gets the whole frame and can still
        // read which one it was.
        case NET_TYPE_TALLY:
        case NET_TYPE_TALLY + 1:
        case NET_TYPE_TALLY + 2:
        case NET_TYPE_TALLY + 3:
            net_on_tally(np, sender, frame, lane, now);
            break;
        case NET_TYPE_ROSTER:
            rx_roster(np, frame, sender, now);
            break;
        case NET_TYPE_JOIN:
        case NET_TYPE_JOIN_FOR:
            rx_join(np, frame, sender ? sender : "", now);
            break;
        case NET_TYPE_ROSTER_REQ:
            net_on_roster_req(np, sender, frame, now);
            break;
        case NET_TYPE_INSTRUCT:
            net_on_instruct(np, sender, frame, now);
            break;
        default: break;
    }
}

int net_roster_frames(nets *np, uint8_t (*out)[11], int max, int *rows_out) {
    event_loop *loop = nets_loop(np);
    if (!loop || max <= 0) return 0;
    net_state *ns = &np->state;
    // Three places are enough because net_roster_heartbeat_rows chooses at most three rows,
    // whatever max says.
    int chosen[3];
    const int count = net_roster_heartbeat_rows(ns, event_loop_callsign(loop), max, chosen);
    int n = 0;
    // A row whose callsign does not pack is skipped and the next one takes its place, so out and
    // rows_out stay in step. If rows 4, 7 and 2 are chosen and 7 fails, rows_out holds 4 and 2.
    // Rides are not cleared here but in net_roster_carried.
    for (int i = 0; i < count; i++)
        if (roster_frame_of(np, ns->roster[chosen[i]], out[n])) rows_out[n++] = chosen[i];
    return n;
}

// The rows a heartbeat really carried have had their ride.
void net_roster_carried(nets *np, const int *rows, int n) {
    net_state *ns = &np->state;
    for (int i = 0; i < n; i++) {
        net_roster_row &row = ns->roster[rows[i]];
        row.ride = 0;
        // The heartbeat has already told the station its number, so a relist still waiting for it
        // would only take air time. The log uses the row's callsign because the slot has just been
        // emptied.
        for (net_relist_slot &s : ns->relist) {
            if (!net_cs_equal(s.callsign, row.callsign)) continue;
            s = net_relist_slot{};
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row.callsign),
                                 log_kv_str("why", "anchor_carried")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_relist_dropped", kv, std::size(kv));
        }
    }
}

// Tells the log and the operator under the same code: kv goes to the log, and the printf-style
// text to the notice, cut at 239 characters.
void net_refuse(nets *np, const char *code, const log_kv *kv, size_t n, const char *format, ...) {
    log_write_kv(LOG_WARN, LOG_CAT_MAC, code, kv, n);
    char text[240];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    event_loop_notify(nets_loop(np), 1, code, text);
}

// Expects to be called once a refusal is certain: a seated station always gets the sentence about
// missing owner's rights. The words in doing must fit after "cannot", as in "close the net".
void net_refusal_seat(const nets *np, const char *doing, char *text, size_t size) {
    const net_state *ns = &np->state;
    if (!ns->net_packed)
        std::snprintf(text, size, "Your station is in no net, so it cannot %s.", doing);
    else if (!net_is_nc(ns))
        std::snprintf(text, size, "Net %s: only net control can %s; your station does not hold the seat.",
                      ns->net_name, doing);
    else
        std::snprintf(text, size,
                      "Net %s: your station holds the seat without the rights of the net's owner %s, so it "
                      "cannot %s.",
                      ns->net_name, ns->owner[0] ? ns->owner : "(not known yet)", doing);
}
