// The roll call on the loop: the net control's roll and tallies, the members' check-ins, vouches
// and leave, and the holds a roll heard puts on the line.
#include "daemon/nets/net_rollcall.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "daemon/air/nav_book.h"
#include "daemon/air/distress_holds.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/air/distress_holds.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/rules/announce_route.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/mac_word.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/loop_status.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rules/mac_words.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint64_t k_slot_lead_ms = NET_ROLL_SLOT_LEAD_MS;
constexpr uint64_t k_frame_air_ms = 880;  // a check-in is heard this long after its slot starts
constexpr uint64_t k_roll_call_lead_ms = 10400;  // the hold of a roll from its keying

int64_t wall_s() { return platform_wall_ms() / 1000; }

// The plan slot's index among the hold entries (announce lanes 1..3 and the bulk announce 5).
int hold_index(int32_t lane) {
    // Lanes 1, 2 and 3 give entries 0, 1 and 2, and lane 5 gives entry 3. A lane outside these, 4
    // included, gives -1, which roll_heard_hold takes as nothing to hold.
    if (lane >= 1 && lane <= 3) return lane - 1;
    return lane == 5 ? 3 : -1;
}

// Holds the lane a roll of another net (or one this station takes no part in) was heard on.
void roll_heard_hold(nets *np, uint64_t until, const char *why, int32_t lane, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const int i = hold_index(lane);
    if (i < 0 || until <= now) return;
    // The log line goes out only when the lane was free until now. A longer hold arriving while an
    // earlier one runs extends it silently.
    if (ns->lane_hold_until[i] <= now) {
        const log_kv kv[] = {log_kv_str("why", why), log_kv_str("lane", el_announce_lane_name(i)), log_kv_u64("for_ms", until - now)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_hold_heard", kv, std::size(kv));
    }
    ns->lane_hold_until[i] = std::max(ns->lane_hold_until[i], until);
    // Entries 0..2 are also handed to the air side as a hold. The bulk announce entry, 3, is kept
    // in lane_hold_until alone.
    if (i < 3) air_nav_hold(loop, i, until, nullptr, 0);
}

// Lengthens the station's roll hold and publishes it. It can't shorten one, so code that ends a
// roll or learns a better end time writes roll_hold_until directly. Being held by a roll again
// also clears the mark left by a departed membership.
void raise_hold(nets *np, uint64_t until) {
    np->state.roll_hold_until = std::max(np->state.roll_hold_until, until);
    np->state.roll_hold_left = 0;
    nets_publish_holds(np);
}

// The roll record cleared; the sequence, the wish and the next tag stay.
void roll_clear(net_state *ns) {
    // The hold on the line and a running pause are not part of the record either. A caller that
    // ends a roll has to zero roll_hold_until itself and publish it, as roll_end does.
    ns->roll = net_roll_call{};
    ns->roll.lane = 1;
    ns->roll_active = 0;
}

uint32_t burst_ms() { return NET_ROLL_BURST_MS; }

// Both callers come here with a non-empty sender. A frame whose sender was lost is judged by
// ncv_nc_alive instead.
bool accepted_sender(const net_state *ns, const char *sender) {
    return net_cs_equal(sender, ns->nc_callsign) || net_cs_equal(sender, ns->followed_nc) ||
           net_cs_equal(sender, ns->nc_through);
}

// The station may key a turn of the roll now: a transmitter and an idle MAC.
bool may_key_turn(nets *np) {
    event_loop *loop = nets_loop(np);
    return net_can_transmit(np) && event_loop_mac_state(loop) == MAC_STATE_IDLE;
}

// A member's turn at a slot: not while its own distress call is armed, nor in a slot a distress
// call heard holds (tried again on the next tick).
bool member_may_key(nets *np, uint64_t now, uint64_t slot_ms) {
    // Despite its name, slot_ms is the start time of the slot (the callers pass t.start), not the
    // slot length that net_slot_ms returns.
    event_loop *loop = nets_loop(np);
    return may_key_turn(np) && !air_distress_sos_armed(loop) && !air_emerg_rx_hold_slot(loop, now, slot_ms);
}

// The net control's tally waits while it relays or acknowledges an emergency, while its own
// distress call is armed, and through an emergency reception hold and the release draw after it;
// a pause that just ended is noted first (the roll's pause step), then the tally goes.
bool nc_may_key_tally(nets *np, uint64_t now) {
    // The drawn hold is tested last because it is handed the turn_draw state: it is consulted only
    // when nothing else keeps the tally back. A false answer changes nothing in the roll, so
    // nc_pass_end asks again on the next tick.
    event_loop *loop = nets_loop(np);
    return may_key_turn(np) && !event_loop_rx_inflight(loop) && !np->state.roll_paused_ms &&
           !air_distress_own_relay_busy(loop) && !air_distress_sos_armed(loop) &&
           !air_emerg_rx_hold_drawn(loop, now, &np->state.turn_draw, "net_turn");
}

// A buffer of 400 bytes holds the longest list exactly: the numbers 1..127 take 273 digits and 126
// commas, and the terminator makes 400.
void log_roll_done(const net_state *ns, const net_set &vouched, const net_set &again, const net_set &sos, int missing) {
    char v[400], a[400], r[400];
    net_set_text(&vouched, v, sizeof v);
    net_set_text(&again, a, sizeof a);
    net_set_text(&sos, r, sizeof r);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", ns->roll_seq), log_kv_u32("missing", uint32_t(missing)),
                         log_kv_str("vouched", v), log_kv_str("again_heard", a), log_kv_str("relayed_sos", r)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_done", kv, std::size(kv));
}

// The reach of the roll: how many answered directly, only through others or not at all, how many
// members this station hears, and the member that hears the most others. When that member would
// run the net better the operator is told, once per member named.
}  // namespace

// Gathers the stations heard here and the usable link reports, lets net_reach_judge weigh them
// against the roll's four counts, then stores, logs and perhaps announces the result. The sets
// must be those of the finished roll, so nc_pass_end calls it before roll_end clears the record.
void net_reach_report(nets *np, const net_set &called, const net_set &missing, const net_set &direct,
                      const net_set &through) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    std::unique_ptr<char[][16]> heard(new char[127][16]);
    int heard_count = 0;
    std::vector<net_reach_link> links;
    if (station_manager *sm = event_loop_get_station_manager(loop)) {
        const int64_t now_s = platform_wall_ms() / 1000;
        const int64_t window = air_recent_window_s(loop, 1800);
        std::vector<station_record> recs(127);
        const int n =
            station_manager_heard_here_list(sm, now_s - window, nullptr, recs.data(), int(recs.size()));
        for (; heard_count < n; heard_count++)
            net_cs_copy(heard[heard_count], sizeof heard[heard_count], recs[size_t(heard_count)].callsign);
        std::vector<link_record> rows(512);
        const int m = station_manager_get_links(sm, nullptr, rows.data(), int(rows.size()));
        for (int i = 0; i < m; i++) {
            const link_record &l = rows[size_t(i)];
            // The age of a link is the age of the report plus how old the hearing already was when
            // reported. With a window of 1800 s, a report 600 s old about a station heard 1200 s
            // before that reaches 1800 and is dropped; at 1199 s it counts. Inferred links and
            // those of another radio are left out whatever their age.
            if (l.inferred || l.other_radio || now_s - l.reported_at + int64_t(l.subject_age_s) >= window)
                continue;
            net_reach_link k{};
            net_cs_copy(k.reporter, sizeof k.reporter, l.reporter);
            net_cs_copy(k.subject, sizeof k.subject, l.subject);
            links.push_back(k);
        }
    }
    net_reach r = net_reach_judge(ns, event_loop_callsign(loop), net_set_count(&called),
                                  net_set_count(&direct), net_set_count(&through), net_set_count(&missing),
                                  heard.get(), heard_count, links.data(), int(links.size()));
    // Without a station manager the heard list and the links are empty, so there is no ground for
    // advice. The counts of the roll are still stored and logged.
    if (!event_loop_get_station_manager(loop)) r.advise = false;
    ns->reach = r;
    const log_kv kv[] = {
        log_kv_str("net", ns->net_name),          log_kv_u32("seq", ns->roll_seq ? ns->roll_seq : 4),
        log_kv_u32("called", r.called),           log_kv_u32("direct", r.direct),
        log_kv_u32("through", r.through),         log_kv_u32("missing", r.missing),
        log_kv_u32("we_hear", r.we_hear),         log_kv_str("best", r.better),
        log_kv_u32("best_hears", r.better_hears), log_kv_bool("advise", r.advise)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_reach", kv, std::size(kv));
    // reach_advised remembers the member last named to the operator. The same name on the next
    // roll stays quiet, but a roll without advice clears it, so that member can be named again
    // later.
    if (!r.advise) {
        ns->reach_advised[0] = '\0';
        return;
    }
    if (net_cs_equal(r.better, ns->reach_advised)) return;
    net_cs_copy(ns->reach_advised, sizeof ns->reach_advised, r.better);
    char text[320];
    std::snprintf(
        text, sizeof text,
        "Net %s: at the last roll call you heard %u of %u members yourself (%u more on another member's "
        "word, %u not at all). %s reports hearing %u members; you hear %u. The net may run better from "
        "there.",
        ns->net_name, unsigned(r.direct), unsigned(r.called), unsigned(r.through), unsigned(r.missing),
        r.better, unsigned(r.better_hears), unsigned(r.we_hear));
    event_loop_notify(loop, 1, "net_seat_poor", text);
}

namespace {

// Keys the net control's tally of missing; true when queued.
bool nc_key_tally(nets *np, const net_set &missing, bool final) {
    // Splits the called set into missing and present and submits the tally frames. Nothing in the
    // roll record is changed here, so after a false return the caller can leave its state alone
    // and try again on the next tick.
    net_state *ns = &np->state;
    net_roll_call &R = ns->roll;
    bool unknown = false;
    const net_set called = net_roll_called(ns, R.first, R.last, &unknown);
    const net_set present = net_set_minus(called, missing);
    // The tail has one slot for each missing member and then one for each number of the range, in
    // which the others may vouch.
    const uint32_t tail_sum = final ? 0 : uint32_t(net_set_count(&missing)) + net_roll_count(R.first, R.last);
    // The frame carries half the slot count, rounded up, and net_on_tally doubles it. A range of
    // 10 with 3 missing gives 13 slots, sent as 7 and read as 14. The largest sum, 127 + 127 =
    // 254, gives 127, so the cap cuts nothing off.
    const uint8_t tail_slots = uint8_t(std::min<uint32_t>(final ? 0 : (tail_sum + 1) / 2, 127));
    uint8_t frames[2][11] = {};
    uint8_t kind = 0;
    const int n = net_tally_frames(missing, present, unknown, net_tag(net_hash(ns->net_packed)), ns->roll_seq, final,
                                   tail_slots, frames, &kind);
    if (n == 0 || !net_submit_chain_on(np, frames, n, R.lane, 0, TX_KIND_NET_TURN)) return false;
    char list[400];
    net_set_text(&missing, list, sizeof list);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", ns->roll_seq), log_kv_str("missing", list),
                         log_kv_u32("n", uint32_t(net_set_count(&missing))), log_kv_bool("final", final),
                         log_kv_u32("kind", kind), log_kv_u32("frames", uint32_t(n + 1)), log_kv_u32("tail_slots", tail_sum)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_tally", kv, std::size(kv));
    return true;
}

// The not-heard flag is rewritten on every row, so a number absent from missing loses it. The
// heard-through flag is only added: an empty through set, as net_on_tally passes, leaves the flags
// already there.
void mark_rows(net_state *ns, const net_set &missing, const net_set &through) {
    for (int i = 0; i < ns->roster_count; i++) {
        net_roster_row &r = ns->roster[i];
        if (net_set_has(&missing, r.number)) r.flags |= NET_ROW_NOT_HEARD;
        else r.flags &= uint8_t(~NET_ROW_NOT_HEARD);
        if (net_set_has(&through, r.number)) r.flags |= NET_ROW_HEARD_THROUGH;
    }
}

// After this the record R refers to is blank. Callers that still need the tag or the confirmed set
// copy the record first; roll_seq stays readable.
void roll_end(nets *np) {
    net_state *ns = &np->state;
    roll_clear(ns);
    ns->roll_hold_until = 0;
    nets_publish_holds(np);
    ns->persist_due = 1;
}

// The roll frame's wish, when the air allows: keyed, or the wait noted.
void nc_call_roll(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const char *why = nullptr;
    // While the seat is being closed no roll is keyed, and the delay is not noted as a wait. The
    // wish itself stays set.
    if (ns->seat.close_req) return;
    if (!air_voluntary_beacon_clear(loop, now)) {
        // A blocked roll must end up with some reason, since a null why further down means that
        // the air is free and the frame may be keyed.
        why = air_beacon_block_reason(loop);
        if (!why) why = "unknown";
    } else if (event_loop_tx_pending(loop)) {
        why = "own_tx_queued";
    }
    uint8_t first = 0, last = 0;
    net_roll_range(ns, ns->roll_req_first, ns->roll_req_last, &first, &last);
    // The new sequence is worked out here but stored only once the frame has been accepted, so an
    // attempt that is refused uses up no number.
    const uint8_t seq = net_roll_seq_next(ns->roll_seq);
    int32_t lane = 0;
    if (!why) {
        ::net_roll rec{};
        rec.net_hash = net_hash(ns->net_packed);
        rec.hash_check = net_tag(rec.net_hash);
        // Only the low two bits travel: sequence 6 is sent as 2. Receivers therefore compare
        // (roll_seq & 3) with the frame's value.
        rec.seq = uint8_t(seq & 3);
        rec.first = first;
        rec.last = last;
        rec.edition = ns->edition;
        rec.tag = ns->next_roll_tag;
        rec.mail_tag = mail_held_list_tag(np);
        uint8_t frame[1][11] = {};
        // A roll that does not pack gives up its wish. With the wish left set, the same packing
        // would be tried on every tick.
        if (pack_net_roll(&rec, frame[0]) != 0) {
            ns->roll_wanted = 0;
            return;
        }
        lane = announce_pick_or_default(loop, now);
        if (!net_can_transmit(np) || !net_submit_chain_on(np, frame, 1, lane, 0, TX_KIND_NET_ORIGIN))
            why = "key_refused";
    }
    if (why) {
        net_roll_wait &w = ns->roll_wait;
        // The wait is tested on every tick, but the log gets a line only for the first note of a
        // wait. The time spent on each reason is summed up in the net_roll_waited line once the
        // roll is keyed.
        if (net_roll_wait_note(&w, why, now)) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", why),
                                 log_kv_u64("wanted_ms_ago", now - w.first_ms)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_held", kv, std::size(kv));
        }
        return;
    }
    if (ns->roll_wait.count) {
        char by[192];
        net_roll_wait_text(&ns->roll_wait, by, sizeof by);
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u64("ms", now - ns->roll_wait.first_ms),
                             log_kv_str("by_ms", by)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_waited", kv, std::size(kv));
    }
    ns->roll_wait = net_roll_wait{};
    // The old record is wiped before the new one is filled in. next_roll_tag survives the wipe, is
    // copied into the record and then zeroed, so a tag belongs to one roll.
    roll_clear(ns);
    net_roll_call &R = ns->roll;
    ns->roll_wanted = 0;
    ns->roll_seq = seq;
    ns->roll_active = 1;
    R.called_here = 1;
    R.first = first;
    R.last = last;
    R.edition = ns->edition;
    R.tag = ns->next_roll_tag;
    ns->next_roll_tag = 0;
    R.lane = lane;
    R.await_air = 1;
    // The transmitter's number for this submission lets nc_pass_clock tell when the roll frame has
    // completed. It is 0 when the transmitter offers no such count.
    R.submit_seq = el_transmitter_ops_of(loop).last_submit_seq
                       ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                       : 0;
    // A provisional hold, since the moment the frame leaves is not known yet. For 10 numbers and
    // 1200 ms slots it runs 10400 + 11 * 1200 + 2323 = 25923 ms from now. nc_pass_clock replaces
    // it once the frame has gone.
    raise_hold(np, net_roll_end_ms(1, now + k_roll_call_lead_ms, net_roll_count(first, last), net_slot_ms(),
                                   burst_ms()));
    // The net control does not check in to its own roll, so it counts itself as heard. Without
    // this its own number, if in the called set, would be tallied missing.
    net_set_add(&R.heard, ns->own_number);
    const log_kv kv[] = {log_kv_str("net", ns->net_name),      log_kv_u32("seq", seq),
                         log_kv_u32("first", first),           log_kv_u32("last", last),
                         log_kv_u32("slot_ms", net_slot_ms()), log_kv_u32("held", mail_held_list_tag(np))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_roll", kv, std::size(kv));
    net_publish_status(np);
}

// The pass clock: the roll frame or the first tally has gone (or the roll never aired).
void nc_pass_clock(nets *np, uint64_t now) {
    // Nothing happens until the transmitter's completed count reaches the number noted at
    // submission. Slot times are taken from that moment and not from the queueing, because the
    // members count theirs from hearing the frame.
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roll_call &R = ns->roll;
    transmitter *tx = event_loop_get_transmitter(loop);
    if (!R.await_air || !tx || !el_transmitter_ops_of(loop).completed_seq ||
        el_transmitter_ops_of(loop).completed_seq(tx) < R.submit_seq)
        return;
    const uint64_t keyed =
        el_transmitter_ops_of(loop).keyed_ms ? el_transmitter_ops_of(loop).keyed_ms(tx, R.submit_seq) : now;
    // A keyed time of 0 means that the roll frame completed without being aired. This is tested
    // only for the roll frame, before the first tally. The wish, range and tag are put back from
    // the record, which has to happen before roll_clear wipes it.
    if (!R.first_tally_sent && keyed == 0) {
        const uint8_t seq = ns->roll_seq;
        ns->roll_wanted = 1;
        ns->roll_req_first = R.first;
        ns->roll_req_last = R.last;
        ns->next_roll_tag = R.tag;
        roll_clear(ns);
        // Stepping back lets the next attempt use the same sequence: 5 becomes 4, and nc_call_roll
        // then picks 5 again.
        ns->roll_seq = seq > 1 ? uint8_t(seq - 1) : 0;
        ns->roll_hold_until = 0;
        nets_publish_holds(np);
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", seq)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_not_aired", kv, std::size(kv));
        return;
    }
    uint32_t n = net_roll_count(R.first, R.last);
    if (!R.first_tally_sent) {
        R.slot0_ms = now + k_slot_lead_ms;
    } else {
        R.tail_start_ms = now + k_slot_lead_ms;
        // The tail is the missing members' slots followed by the vouching slots of the whole
        // range. This relies on nc_pass_end having stored R.missing when it keyed the tally.
        n += uint32_t(net_set_count(&R.missing));
    }
    const uint32_t S = net_slot_ms();
    // For 10 slots of 1200 ms the pass ends at now + 400 + 12000 + 900, or now + 13300.
    R.deadline_ms = net_roll_pass_end_ms(now, n, S);
    // This is assigned outright, so that it can shorten the provisional hold. With the same 10
    // slots it ends at now + 400 + 13200 + 500 = now + 14100, which is 800 ms after the deadline
    // and leaves room to key the tally.
    ns->roll_hold_until = net_roll_end_ms(3, now + k_slot_lead_ms, n, S, burst_ms());
    nets_publish_holds(np);
    R.await_air = 0;
    const log_kv kv[] = {log_kv_u32("seq", ns->roll_seq), log_kv_bool("tail", R.first_tally_sent != 0)};
    log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "net_roll_clock", kv, std::size(kv));
}

// Runs at the end of both passes. The first pass ends with a tally that is final if nobody is
// missing and otherwise opens the tail; the tail ends with the final tally. Each branch returns
// untouched when the tally can't be queued, so the step is repeated on a later tick.
void nc_pass_end(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roll_call &R = ns->roll;
    // await_air matters after the first tally: deadline_ms still holds the first pass's time,
    // already past, and would end the tail at once if nc_pass_clock had not yet set the new one.
    if (R.await_air || !R.deadline_ms || now < R.deadline_ms) return;
    if (!nc_may_key_tally(np, now)) return;
    const net_set called = net_roll_called(ns, R.first, R.last, nullptr);
    // A number counts as reached if it was heard here or if another member vouched for it; the two
    // bit sets are merged word by word.
    net_set reached = R.heard;
    reached.w[0] |= R.vouched.w[0];
    reached.w[1] |= R.vouched.w[1];
    if (!R.first_tally_sent) {
        const net_set missing = net_set_minus(called, reached);
        const bool none = net_set_empty(&missing);
        if (!nc_key_tally(np, missing, none)) return;
        R.missing = missing;
        // Through others means called, vouched for and not heard here. With 1..5 called, 1, 2 and
        // 4 heard, and 4 and 5 vouched for, through is 5 and missing is 3.
        const net_set through = net_set_minus(net_set{{called.w[0] & R.vouched.w[0], called.w[1] & R.vouched.w[1]}}, R.heard);
        mark_rows(ns, missing, through);
        R.first_tally_sent = 1;
        if (!none) {
            R.tail = 1;
            R.await_air = 1;
            R.submit_seq = el_transmitter_ops_of(loop).last_submit_seq
                               ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
                               : 0;
            raise_hold(np,
                       net_roll_end_ms(1, now + k_roll_call_lead_ms,
                                       net_roll_count(R.first, R.last) + uint32_t(net_set_count(&missing)),
                                       net_slot_ms(), burst_ms()));
        } else {
            log_roll_done(ns, through, net_set{}, net_set{}, 0);
            mail_held_roll_done(np, now);
            net_reach_report(np, called, missing, net_set_minus(called, through), through);
            net_report_roll(np, ns->roll_seq, net_set_minus(called, through), through, missing, now);
            // roll_end blanks the record behind R, and the bulletin step after it needs the tag
            // and the confirmed set, so a copy is taken first.
            const net_roll_call done = R;
            roll_end(np);
            net_nc_bulletin_after_roll(np, ns->roll_seq, done.tag, called, done.confirmed);
        }
        net_publish_status(np);
        return;
    }
    // Starts from the members the first tally named, not from the whole called set, and removes
    // those since heard or vouched for.
    net_set still = net_set_minus(R.missing, reached);
    // A member whose distress call was relayed during the roll is known to be there, so the final
    // tally does not name it as missing.
    still = net_set_minus(still, R.relayed_sos);
    if (!nc_key_tally(np, still, true)) return;
    // Members named missing in the first tally that were then heard directly, as through their
    // second check-in in the tail.
    const net_set again = net_set{{R.missing.w[0] & R.heard.w[0], R.missing.w[1] & R.heard.w[1]}};
    const net_set through = net_set_minus(net_set{{called.w[0] & R.vouched.w[0], called.w[1] & R.vouched.w[1]}}, R.heard);
    mark_rows(ns, still, through);
    log_roll_done(ns, through, again, R.relayed_sos, net_set_count(&still));
    mail_held_roll_done(np, now);
    net_reach_report(np, called, still, net_set_minus(net_set_minus(called, through), still), through);
    net_report_roll(np, ns->roll_seq, net_set_minus(net_set_minus(called, through), still), through, still,
                    now);
    const net_roll_call done = R;
    roll_end(np);
    net_nc_bulletin_after_roll(np, ns->roll_seq, done.tag, called, done.confirmed);
    net_publish_status(np);
}

// The member's own slot: keyed, given up or not yet.
struct slot_try {
    uint64_t start;
    int window;
};

// With 1200 ms slots and a start at 10000, the window opens at 9850 and closes at 10500. The late
// limit shrinks with the slot: at 800 ms it is only 100 ms after the start.
slot_try slot_at(uint64_t start, uint64_t now) { return {start, net_slot_window(start, net_slot_ms(), now)}; }

// Called on each tick. It keys this station's check-in in its place in the range: number 7 in a
// roll of 3..12 has its slot 4 slot lengths after slot0_ms, 4800 ms at 1200 ms each. If keying is
// not possible yet, it returns without marking the turn done and tries again until the window
// closes.
void member_in_turn(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    net_roll_call &R = ns->roll;
    const uint8_t own = ns->own_number;
    if (R.tail || R.checkin_done || own < R.first || own > R.last) return;
    const slot_try t = slot_at(R.slot0_ms + uint64_t(own - R.first) * net_slot_ms(), now);
    if (t.window < 0) return;
    // A turn that has passed is marked done, so it is logged once and not keyed into another
    // member's slot.
    if (t.window > 0) {
        R.checkin_done = 1;
        const log_kv kv[] = {log_kv_u32("number", own), log_kv_u32("seq", ns->roll_seq)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_checkin_missed_turn", kv, std::size(kv));
        return;
    }
    if (!member_may_key(np, now, t.start)) return;
    const bool leaving = ns->leave_wanted != 0;
    const bool got_it = net_bulletin_held(ns, R.tag);
    const uint8_t status = uint8_t(net_own_status(np) | (leaving ? NET_CHECKIN_LEAVING : 0) |
                                   (got_it ? NET_CHECKIN_BULLETIN : 0));
    // The number of slots still to come after this one, by which others judge how long the roll
    // runs. 31 is the largest value sent and is read as 31 or more.
    const uint32_t rem = std::min<uint32_t>(R.last - own, 31);
    if (!net_key_checkin(np, ns->roll_seq, own, rem, status, R.last_heard_number, R.lane, t.start)) return;
    R.checkin_done = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", own), log_kv_u32("seq", ns->roll_seq),
                         log_kv_u32("status", status), log_kv_u32("rem", rem), log_kv_u32("heard", R.last_heard_number),
                         log_kv_u32("tag", R.tag), log_kv_bool("got_it", got_it),
                         log_kv_u64("late_ms", now > t.start ? now - t.start : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_checkin", kv, std::size(kv));
    // The leave rides on the check-in just keyed. The hold is saved across net_forget and put
    // back, because the other members are still taking their turns and this station must keep off
    // the line although it no longer belongs to the net. roll_hold_left marks such a hold.
    if (leaving) {
        const uint64_t hold = ns->roll_hold_until;
        ns->leave_wanted = 0;
        net_left_note(ns, wall_s());
        nets_publish_holds(np);
        net_forget(ns, "left");
        ns->roll_hold_until = hold;
        nets_publish_holds(np);
        ns->roll_hold_left = 1;
        nets_publish_holds(np);
        net_publish_status(np);
    }
}

// The tail has two parts: first the members named missing, in ascending order, then one slot for
// each number of the range. A missing member uses the first part to check in again; any other
// member may use the second to vouch for one it heard.
void member_tail(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    net_roll_call &R = ns->roll;
    const uint8_t own = ns->own_number;
    const uint32_t S = net_slot_ms();
    const uint32_t missing = uint32_t(net_set_count(&R.missing));
    if (net_set_has(&R.missing, own)) {
        if (R.again_done) return;
        // With 3, 6 and 9 missing, number 6 finds one missing member below it and takes the slot
        // starting 1200 ms after tail_start_ms, at 1200 ms a slot.
        uint32_t index = 0;  // missing members below the own number go first
        for (uint8_t n = 1; n < own; n++) index += net_set_has(&R.missing, n) ? 1 : 0;
        const slot_try t = slot_at(R.tail_start_ms + uint64_t(index) * S, now);
        if (t.window < 0) return;
        if (t.window > 0) {
            R.again_done = 1;
            return;
        }
        if (!member_may_key(np, now, t.start)) return;
        // Slots left after this one: 3 missing and a range of 10 make 13, so index 1 leaves 11.
        // For an inferred roll the range is only an estimate and its vouching slots are not
        // counted.
        const uint32_t total = missing + (R.inferred ? 0 : net_roll_count(R.first, R.last));
        const uint32_t rem = total > index + 1 ? std::min<uint32_t>(total - index - 1, 31) : 0;
        const uint8_t status = uint8_t(net_own_status(np) | NET_CHECKIN_OUT_OF_TURN |
                                       (net_bulletin_held(ns, R.tag) ? NET_CHECKIN_BULLETIN : 0));
        if (!net_key_checkin(np, ns->roll_seq, own, rem, status, 0, R.lane, t.start)) return;
        R.again_done = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", own), log_kv_u32("seq", ns->roll_seq),
                             log_kv_u32("slot", index)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_checkin_again", kv, std::size(kv));
        return;
    }
    // The vouching slot is counted from R.first, which an inferred roll does not know for certain,
    // so no vouch is sent there.
    if (R.inferred || own < R.first) return;
    // Members the net control missed but this station heard, less those already vouched for. A
    // vouch overheard from an earlier slot gets into R.vouched through net_on_checkin and so
    // spares a repeat here.
    net_set candidates = net_set_minus(net_set{{R.missing.w[0] & R.heard.w[0], R.missing.w[1] & R.heard.w[1]}}, R.vouched);
    if (net_set_empty(&candidates)) return;
    // Number 6 in a range from 1 with 3 missing gets slot 3 + 5 = 8, which starts 9600 ms into the
    // tail at 1200 ms a slot.
    const slot_try t = slot_at(R.tail_start_ms + uint64_t(missing + own - R.first) * S, now);
    if (t.window != 0 || !member_may_key(np, now, t.start)) return;
    const uint8_t who = net_set_lowest(&candidates);
    const uint32_t rem = R.last > own ? std::min<uint32_t>(R.last - own, 31) : 0;
    if (!net_key_checkin(np, ns->roll_seq, own, rem, NET_CHECKIN_OUT_OF_TURN, who, R.lane, t.start)) return;
    net_set_add(&R.vouched, who);
    const log_kv kv[] = {log_kv_u32("number", own), log_kv_u32("for", who)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_vouch", kv, std::size(kv));
}

// row may be null when the callsign has no roster row; row_number is then logged as 0. A non-zero
// value shows that the callsign is listed under another number than the one it sent.
void log_unknown(const char *cs, uint8_t number, uint8_t seq, const net_roster_row *row) {
    const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("number", number), log_kv_u32("seq", seq),
                         log_kv_u32("row_number", row ? row->number : 0)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_checkin_unknown", kv, std::size(kv));
}

}  // namespace

// Presence is read afresh on each call, while traffic and help come from the stored flags. Other
// stored bits are masked out; leaving, bulletin and out of turn are added by the callers that mean
// them.
uint8_t net_own_status(nets *np) {
    event_loop *loop = nets_loop(np);
    const uint8_t present = el_mac_operator_present(loop) ? NET_CHECKIN_PRESENT : 0;
    return uint8_t((np->state.status_flags & (NET_CHECKIN_TRAFFIC | NET_CHECKIN_HELP)) | present);
}

// Packs and queues one check-in. rem is carried in the frame's late field and heard in
// from_number, where 0 vouches for nobody. False means that nothing was queued and no net state
// was changed, so callers set their done marks only after true.
bool net_key_checkin(nets *np, uint8_t seq, uint8_t number, uint32_t rem, uint8_t status, uint8_t heard,
                     int32_t lane, uint64_t at_ms) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    ::net_checkin rec{};
    if (!callsign_compress(event_loop_callsign(loop), rec.callsign)) return false;
    rec.hash_check = net_tag(net_hash(ns->net_packed));
    rec.seq = uint8_t(seq & 3);
    rec.number = number;
    rec.late = uint8_t(std::min<uint32_t>(rem, 31));
    rec.status = uint8_t(status & 0x3F);
    rec.from_number = heard;
    uint8_t frame[11] = {};
    if (pack_net_checkin(&rec, frame) != 0) return false;
    return net_submit_lone_on(np, frame, lane, at_ms, TX_KIND_NET_TURN);
}

// Only the net control takes the order; elsewhere it is logged as not taken. A second order
// replaces the range of a waiting one but keeps first_ms once a wait has been noted, so the logged
// delay counts from the earlier order.
void net_order_roll(nets *np, uint8_t first, uint8_t last, uint64_t now) {
    net_state *ns = &np->state;
    const bool taken = net_is_nc(ns);
    if (taken) {
        ns->roll_wanted = 1;
        ns->roll_req_first = first;
        ns->roll_req_last = last;
        if (!ns->roll_wait.count) ns->roll_wait.first_ms = now;
    }
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("taken", taken), log_kv_u32("first", first),
                         log_kv_u32("last", last)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_wanted", kv, std::size(kv));
}

// A valid roll of another net only holds the lane it came on. A roll of the own net, from an
// accepted caller, replaces whatever roll was recorded and sets the clock from which
// member_in_turn finds this station's slot.
void net_on_roll(nets *np, const char *sender, const uint8_t *frame, int32_t lane, uint64_t heard) {
    net_state *ns = &np->state;
    ::net_roll rec{};
    // These checks keep the later arithmetic sound: first is at least 1 and last is not below it,
    // so the range is not empty and number minus first does not go below 0 for a called member.
    if (unpack_net_roll(frame, &rec) != 0 || rec.first == 0 || rec.net_hash == 0 || rec.last < rec.first) return;
    const uint32_t called = net_roll_count(rec.first, rec.last);
    const uint32_t S = net_slot_ms();
    if (!ns->net_packed || rec.net_hash != net_hash(ns->net_packed)) {
        roll_heard_hold(np, net_roll_end_ms(1, heard + k_slot_lead_ms, called, S, burst_ms()),
                        "roll_other_net", lane, heard);
        return;
    }
    if (net_is_nc(ns)) return;
    if (sender && *sender) {
        if (!accepted_sender(ns, sender)) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", "not_our_nc"), log_kv_str("from", sender),
                                 log_kv_str("our_nc", ns->nc_callsign)};
            log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_roll_ignored", kv, std::size(kv));
            return;
        }
    } else if (ns->nc_callsign[0] && ncv_nc_alive(np, heard)) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("taken_as", ns->nc_callsign)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_roll_caller_lost", kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", "caller_unknown"),
                             log_kv_bool("nc_fresh", ncv_nc_alive(np, heard))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_roll_dropped", kv, std::size(kv));
        return;
    }
    roll_clear(ns);
    net_roll_call &R = ns->roll;
    ns->roll_active = 1;
    // A member stores just the two bits received, 0..3, while the net control counts 1..255.
    // Comparisons mask with 3, which works on both.
    ns->roll_seq = rec.seq;
    R.first = rec.first;
    R.last = rec.last;
    R.edition = rec.edition;
    R.slot0_ms = heard + k_slot_lead_ms;
    R.lane = lane;
    R.tag = rec.tag;
    // For 10 numbers and 1200 ms slots, kind 1 gives 13200 + 2323 = 15523 ms after slot0_ms and
    // kind 2 gives 12000 + 2043 + 800 = 14843, so the first decides.
    const uint64_t until = std::max(net_roll_end_ms(1, R.slot0_ms, called, S, burst_ms()),
                                    net_roll_end_ms(2, R.slot0_ms, called, S, burst_ms()));
    raise_hold(np, until);
    // A station in the net without a number has no slot to take, so it also holds the lane as it
    // would for another net's roll.
    if (!ns->own_number) roll_heard_hold(np, until, "roll_bystander", lane, heard);
    ns->nc_heard_ms = heard;
    const bool ours = ns->own_number >= rec.first && ns->own_number <= rec.last;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", rec.seq), log_kv_u32("first", rec.first),
                         log_kv_u32("last", rec.last), log_kv_u32("slot_ms", S), log_kv_u32("tag", rec.tag),
                         log_kv_bool("called", ours)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_roll", kv, std::size(kv));
    mail_held_list_advertised(np, sender && *sender ? sender : ns->nc_callsign, rec.mail_tag, true);
    net_publish_status(np);
}

// Works in stages: the hold comes first and applies to other nets' check-ins too; then the sender
// is matched to the roster or learned; then a leave is dealt with; last, the check-in is credited
// to the running or inferred roll. An early return therefore still leaves the line held.
void net_on_checkin(nets *np, const char *, const uint8_t *frame, int32_t lane, uint64_t heard) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    ::net_checkin rec{};
    if (unpack_net_checkin(frame, &rec) != 0) return;
    char cs[16] = "";
    if (!callsign_decompress(rec.callsign, cs, sizeof cs) || !cs[0]) return;
    const bool ours = ns->net_packed && rec.hash_check == net_tag(net_hash(ns->net_packed));
    net_roster_row *row = ours ? net_roster_find(ns, cs) : nullptr;
    // Callsign and number must both agree with one roster row. A listed callsign sending a
    // different number is treated as unknown.
    const bool known = row && rec.number != 0 && row->number == rec.number;
    const bool nc = net_is_nc(ns);
    const uint32_t S = net_slot_ms();
    {
        const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("number", rec.number), log_kv_u32("seq", rec.seq),
                             log_kv_u32("rem", rec.late), log_kv_bool("our_net", ours)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "heard_net_checkin", kv, std::size(kv));
    }
    // A member extends its own roll hold by the slots the sender says remain: rem 4 gives 5 * 1200
    // + 2323 = 8323 ms after heard. The net control is left out for known members, since
    // nc_pass_clock sets its hold.
    if (known && ns->own_number && !nc) {
        ns->roll_hold_until = std::max(ns->roll_hold_until, net_roll_end_ms(0, heard, rec.late + 1u, S, burst_ms()));
        nets_publish_holds(np);
        ns->roll_hold_left = 0;
        nets_publish_holds(np);
    } else if (!(known && nc)) {
        roll_heard_hold(np,
                        std::max(net_roll_end_ms(0, heard, rec.late + 1u, S, burst_ms()),
                                 net_roll_end_ms(2, heard, rec.late + 1u, S, burst_ms())),
                        "checkin", lane, heard);
    }
    if (!ours || rec.number == 0) return;
    net_roll_call &R = ns->roll;
    const bool out_of_turn = rec.status & NET_CHECKIN_OUT_OF_TURN;
    bool matching = ns->roll_active && (ns->roll_seq & 3) == rec.seq;
    int64_t late_ms = 0;
    bool member = known;
    if (matching) {
        // How far the check-in was from its slot, taking off the 880 ms it needs to be heard. With
        // slot0_ms at 100000, first 1 and 1200 ms slots, number 4 is due at 103600; heard at
        // 104600, it is 120 ms late. Early ones come out negative.
        if (!out_of_turn && R.slot0_ms && rec.number >= R.first)
            late_ms = int64_t(heard) - int64_t(k_frame_air_ms) - int64_t(R.slot0_ms) - int64_t(rec.number - R.first) * S;
        if (!member) {
            bool taken = false;
            // A member may learn a station missing from its roster from an in-turn check-in, if
            // the number is in the called range and the timing is within one slot either way. An
            // inferred roll is excluded because its range and clock come from a check-in
            // themselves. A number already held by another row is not given away.
            if (!out_of_turn && !row && !nc && !R.inferred && rec.number >= R.first && rec.number <= R.last &&
                late_ms <= int64_t(S) && late_ms >= -int64_t(S)) {
                bool held = false;
                for (int i = 0; i < ns->roster_count; i++) held = held || ns->roster[i].number == rec.number;
                const bool took = !held && net_roster_take(ns, event_loop_callsign(loop), cs, rec.number, 0,
                                                           NET_SOURCE_CHECKIN, ns->edition, nullptr) >= 0;
                nets_publish_holds(np);
                if (took) {
                    row = net_roster_find(ns, cs);
                    taken = member = true;
                    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", cs),
                                         log_kv_u32("number", rec.number), log_kv_str("via", "checkin")};
                    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_learned", kv, std::size(kv));
                    net_publish_status(np);
                }
            }
            if (!taken) {
                log_unknown(cs, rec.number, rec.seq, row);
                return;
            }
        }
        ncv_member_follows(np, heard, nc ? 0 : 1);
        if (nc) row->signed_term = uint8_t(ns->term + 1);
    } else {
        if (!member) {
            log_unknown(cs, rec.number, rec.seq, row);
            return;
        }
        ncv_member_follows(np, heard, 1);
    }
    // A leaving member is counted as heard first, so that the tally does not name it missing, and
    // is then marked left. The return keeps its check-in from starting an inferred roll; its vouch
    // and bulletin bits are not used either.
    if (rec.status & NET_CHECKIN_LEAVING) {
        row->last_heard_s = wall_s();
        const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("number", rec.number), log_kv_u32("seq", rec.seq),
                             log_kv_u32("status", rec.status), log_kv_u32("heard", rec.from_number),
                             log_kv_bool("out_of_turn", out_of_turn), log_kv_bool("leaving", true), log_kv_i64("late_ms", -1)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_checkin", kv, std::size(kv));
        if (matching) net_set_add(&R.heard, rec.number);
        net_mark_left(np, int(row - ns->roster));
        return;
    }
    if (!ns->roll_active && ns->own_number && !nc && !out_of_turn) {
        // A check-in heard without the roll frame: the roll is inferred from it.
        roll_clear(ns);
        ns->roll_active = 1;
        R.inferred = 1;
        ns->roll_seq = rec.seq;
        R.first = rec.number;
        // Number 4 with 6 slots remaining gives a range of 4..10. At 31 the true count may be
        // higher, so the range runs to number + 31 or to the highest roster number, whichever is
        // greater: 35, or 60 if the roster reaches 60.
        uint32_t last = rec.number + uint32_t(rec.late);
        if (rec.late >= 31) {
            uint32_t top = 0;
            for (int i = 0; i < ns->roster_count; i++) top = std::max<uint32_t>(top, ns->roster[i].number);
            last = std::max<uint32_t>(rec.number + 31u, top);
        }
        R.last = uint8_t(std::min<uint32_t>(last, NET_MAX_MEMBER));
        R.lane = lane;
        // The sender's slot start, worked back from when it was heard. The lower bound keeps the
        // result at 1 or more, as a slot0_ms of 0 is read above as no clock.
        R.slot0_ms = std::max<uint64_t>(heard, k_frame_air_ms + 1) - k_frame_air_ms;
        // If this station's turn is already over or outside the range, the check-in is marked
        // done, so that member_in_turn neither keys it nor logs a missed turn.
        const bool ahead = ns->own_number > R.first && ns->own_number <= R.last;
        if (!ahead) R.checkin_done = 1;
        raise_hold(np, net_roll_end_ms(1, R.slot0_ms + k_slot_lead_ms, net_roll_count(R.first, R.last), S,
                                       burst_ms()));
        const log_kv kv[] = {log_kv_u32("seq", rec.seq), log_kv_u32("from_number", rec.number), log_kv_u32("rem", rec.late),
                             log_kv_u32("last", R.last), log_kv_bool("our_slot_ahead", ahead)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_inferred", kv, std::size(kv));
        // The check-in that gave rise to the roll must itself be credited to it just below.
        matching = true;
    }
    if (matching) {
        net_set_add(&R.heard, rec.number);
        // Vouches and second check-ins are left out, so the number this station passes on in its
        // own check-in is the last one heard in its regular turn.
        if (!out_of_turn) R.last_heard_number = rec.number;
        if (R.tag && (rec.status & NET_CHECKIN_BULLETIN)) net_set_add(&R.confirmed, rec.number);
        // A member naming itself is no vouch. The member vouched for also has its last-heard time
        // refreshed, though this station may not have heard it.
        if (rec.from_number && rec.from_number != rec.number) {
            net_set_add(&R.vouched, rec.from_number);
            for (int i = 0; i < ns->roster_count; i++)
                if (ns->roster[i].number == rec.from_number) ns->roster[i].last_heard_s = wall_s();
        }
    }
    // From here row is set: a sender that was neither known nor learned has returned already. The
    // flag is cleared even if the check-in belongs to no recorded roll, as the member has plainly
    // been heard.
    row->flags &= uint8_t(~NET_ROW_NOT_HEARD);
    row->last_heard_s = wall_s();
    const log_kv kv[] = {log_kv_str("cs", cs), log_kv_u32("number", rec.number), log_kv_u32("seq", rec.seq),
                         log_kv_u32("status", rec.status), log_kv_u32("heard", rec.from_number),
                         log_kv_bool("out_of_turn", out_of_turn), log_kv_bool("leaving", false), log_kv_i64("late_ms", late_ms)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_checkin", kv, std::size(kv));
}

// Tells a member who was missed. An open tally starts the tail that member_tail works through; a
// final one ends the roll and frees the line. A tally that can't be tied to this net or its
// control goes to the hold below instead.
void net_on_tally(nets *np, const char *sender, const uint8_t *frame, int32_t lane, uint64_t heard) {
    net_state *ns = &np->state;
    net_tally rec{};
    if (unpack_net_tally(frame, &rec) != 0) return;
    const uint32_t S = net_slot_ms();
    // A final tally has no tail behind it, and one with more set is followed by a second frame, so
    // neither holds the lane. tail_slots is half the count: 7 stands for 14 slots.
    auto hold = [&] {
        if (rec.final || rec.more) return;
        const uint32_t n = 2u * rec.tail_slots;
        roll_heard_hold(np,
                        std::max(net_roll_end_ms(0, heard + k_slot_lead_ms, n, S, burst_ms()),
                                 net_roll_end_ms(2, heard + k_slot_lead_ms, n, S, burst_ms())),
                        "tally", lane, heard);
    };
    const bool ours = ns->net_packed && rec.hash_check == net_tag(net_hash(ns->net_packed));
    if (!ours) return hold();
    const bool matching = ns->roll_active && (ns->roll_seq & 3) == rec.seq;
    if (sender && *sender) {
        if (!accepted_sender(ns, sender)) return hold();
    } else if (matching && ns->nc_callsign[0] && ncv_nc_alive(np, heard)) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", rec.seq), log_kv_str("taken_as", ns->nc_callsign)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_tally_caller_lost", kv, std::size(kv));
    } else {
        return hold();
    }
    const bool nc = net_is_nc(ns);
    // A station without a number has no part in the tail and just holds the lane. A final tally
    // goes on, as it may release the hold of a roll this station was following.
    if (!ns->own_number && !nc && !rec.final && !rec.more) return hold();
    if (nc) return;
    ns->nc_heard_ms = heard;
    if (!matching) {
        const log_kv kv[] = {log_kv_u32("seq", rec.seq), log_kv_str("missing", "?"), log_kv_i64("n", -1),
                             log_kv_bool("final", rec.final != 0), log_kv_i64("kind", -1), log_kv_bool("placed", false)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_tally", kv, std::size(kv));
        // The roll is not the one recorded here, yet a complete final tally from the net control
        // still means that the line is free.
        if (rec.final && !rec.more) ns->roll_hold_until = 0;
        nets_publish_holds(np);
        return;
    }
    net_roll_call &R = ns->roll;
    // A tally may come in two frames. The set is emptied for the first, and tally_partial, taken
    // from that frame's more flag, makes the second add to it. Nothing is acted on until a frame
    // without more arrives.
    if (!R.tally_partial) R.tally_acc = net_set{};
    bool unknown_set = false;
    // net_tally_missing works from R.first..R.last, and an inferred roll only estimates those. A
    // list of the present would name wrong members as missing there, so it is not applied and the
    // log shows a question mark.
    if (R.inferred && rec.kind == NET_TALLY_PRESENT_LIST) unknown_set = true;
    else net_tally_missing(&rec, R.first, R.last, R.tally_acc.w);
    R.tally_partial = rec.more;
    if (rec.more) return;
    char list[400];
    if (unknown_set) std::strcpy(list, "?");
    else net_set_text(&R.tally_acc, list, sizeof list);
    const log_kv kv[] = {log_kv_u32("seq", rec.seq), log_kv_str("missing", list), log_kv_i64("n", net_set_count(&R.tally_acc)),
                         log_kv_bool("final", rec.final != 0), log_kv_i64("kind", rec.kind), log_kv_bool("placed", true)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_tally", kv, std::size(kv));
    R.missing = R.tally_acc;
    mark_rows(ns, R.missing, net_set{});
    // An open tally starts the tail clock 400 ms after it was heard, matching the net control's
    // own tail_start_ms. The final tally drops the record and the hold.
    if (!rec.final) {
        R.tail = 1;
        R.tail_start_ms = heard + k_slot_lead_ms;
        raise_hold(np, net_roll_end_ms(1, R.tail_start_ms, 2u * rec.tail_slots, S, burst_ms()));
    } else {
        roll_clear(ns);
        ns->roll_hold_until = 0;
        nets_publish_holds(np);
    }
    net_publish_status(np);
}

namespace {

// What pauses a running roll: an emergency reception hold, or at the net control its relaying or
// acknowledging of another station's emergency.
bool roll_pause_hold(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    return air_emerg_rx_hold(loop, now) || (net_is_nc(&np->state) && air_distress_own_relay_busy(loop));
}

}  // namespace

void net_tick_member_roll(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    if (!ns->roll_active || net_is_nc(ns)) return;
    // A roll whose final tally was never heard ends with its hold, unless a distress call paused
    // it; it would otherwise keep the net control counted alive and the station's leave waiting
    // for good.
    if (!ns->roll.called_here && ns->roll_hold_until && now >= ns->roll_hold_until && !ns->roll_paused_ms &&
        !roll_pause_hold(np, now)) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", ns->roll_seq)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_expired", kv, std::size(kv));
        roll_clear(ns);
        ns->roll_hold_until = 0;
        nets_publish_holds(np);
        net_publish_status(np);
        return;
    }
    // A station without a number keeps the roll only for its hold, and the expiry above still has
    // to run for it.
    if (!ns->own_number) return;
    member_in_turn(np, now);
    // Both conditions are tested again because member_in_turn may have keyed a leave and forgotten
    // the net in this same tick.
    if (ns->roll_active && ns->own_number && ns->roll.tail) member_tail(np, now);
}

void net_tick_nc_roll(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    if (!net_is_nc(ns)) {
        // The seat went while this station called a roll: the roll goes with it.
        if (ns->roll_active && ns->roll.called_here) roll_end(np);
        return;
    }
    // A wish waits while any roll is recorded. Once the frame is accepted, the clock and the end
    // of the pass are checked on this and later ticks; if nc_pass_clock puts the roll back as not
    // aired, nc_pass_end finds a cleared record and does nothing.
    if (ns->roll_wanted && !ns->roll_active) nc_call_roll(np, now);
    if (!ns->roll_active || !ns->roll.called_here) return;
    nc_pass_clock(np, now);
    nc_pass_end(np, now);
}

// Notes when a pause began and, once it is over, moves the hold on by its length: 5000 to 12000
// adds 7000 ms. nc_may_key_tally refuses while roll_paused_ms is set, so the tally depends on this
// step having cleared it. If the roll ended meanwhile, only the mark is cleared.
void net_tick_roll_pause(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    if (roll_pause_hold(np, now)) {
        if (ns->roll_active && !ns->roll_paused_ms) ns->roll_paused_ms = now;
        return;
    }
    if (ns->roll_paused_ms) {
        const uint64_t paused = now - ns->roll_paused_ms;
        ns->roll_paused_ms = 0;
        // The slots heard through the hold were lost to the distress call: the roll's hold on
        // the station's own traffic runs on by as long.
        if (ns->roll_active && ns->roll_hold_until) {
            ns->roll_hold_until += paused;
            nets_publish_holds(np);
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("seq", ns->roll_seq),
                                 log_kv_u64("paused_ms", paused)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_paused", kv, std::size(kv));
        }
    }
}

// Sends the leave outside a roll. While a roll is active this returns, and the leave goes with the
// check-in in member_in_turn. A refused key leaves leave_wanted set for the next tick.
void net_tick_leave(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!ns->leave_wanted || ns->roll_active || net_is_nc(ns) || !ns->own_number) return;
    if (!air_voluntary_beacon_clear(loop, now) || !net_can_transmit(np)) {
        const char *why = net_can_transmit(np) ? air_beacon_block_reason(loop) : "no_transmit";
        net_wait_note(&ns->leave_wait, "leave", ns->net_name, why, now);
        return;
    }
    // Out of turn tells listeners not to measure this check-in against a slot or learn a roster
    // row from it. With no slot to aim at, the remaining count and the start time are passed as 0.
    const uint8_t status = uint8_t(net_own_status(np) | NET_CHECKIN_LEAVING | NET_CHECKIN_OUT_OF_TURN);
    const int32_t lane = announce_pick_or_default(loop, now);
    if (!net_key_checkin(np, ns->roll_seq, ns->own_number, 0, status, 0, lane, 0)) return;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("number", ns->own_number)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_leave", kv, std::size(kv));
    net_wait_done(&ns->leave_wait, "leave", ns->net_name, now);
    ns->leave_wanted = 0;
    net_left_note(ns, wall_s());
    nets_publish_holds(np);
    net_forget(ns, "left");
    net_publish_status(np);
}

// index is a position in the roster, not a member number. The row is kept and flagged, not
// removed.
void net_mark_left(nets *np, int index) {
    net_state *ns = &np->state;
    if (index < 0 || index >= ns->roster_count) return;
    net_roster_row &row = ns->roster[index];
    const bool nc = net_is_nc(ns);
    const log_kv kv[] = {log_kv_str("cs", row.callsign)};
    // A repeated leave changes neither the row nor the edition. The net control only lines the row
    // up again for sending, as the member evidently has not learned that its leave was taken.
    if (row.flags & NET_ROW_LEFT) {
        if (nc) net_roster_ride_next(ns, index);
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_member_left_again", kv, std::size(kv));
        return;
    }
    row.flags |= NET_ROW_LEFT;
    // The net control raises the roster edition and marks the net for saving. A member does not
    // change the edition: it stamps the row with the edition it holds at that moment.
    if (nc) {
        ns->edition = net_edition_raise(ns->edition);
        net_roster_ride_next(ns, index);
        row.listed_here = 1;
        row.relisted_ms = 0;
        ns->persist_due = 1;
    } else {
        row.source = 2;
        row.row_edition = ns->edition;
        row.row_edition_seq = ns->edition_seq;
    }
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_member_left", kv, std::size(kv));
    net_publish_status(np);
}

// Matters only at the station that called the running roll. The number is taken out of the final
// tally's missing set, not the first tally's; a number already noted returns early, so it is
// logged once per roll.
void net_roll_note_relayed_sos(nets *np, const char *callsign) {
    event_loop *loop = nets_loop(np);
    if (!loop || !callsign || !callsign[0]) return;
    net_state *ns = &np->state;
    if (!ns->roll_active || !ns->roll.called_here) return;
    const net_roster_row *row = net_roster_find_c(ns, callsign);
    if (!row || row->number == 0 || net_set_has(&ns->roll.relayed_sos, row->number)) return;
    net_set_add(&ns->roll.relayed_sos, row->number);
    const log_kv kv[] = {log_kv_u32("seq", ns->roll_seq), log_kv_u32("number", row->number),
                         log_kv_str("cs", row->callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_relayed_sos_heard", kv, std::size(kv));
}

// Drops the running roll, or a hold left without one, at the net control as well as at a member.
// With neither there is nothing to do and no log line. A roll ordered but not yet keyed keeps its
// wish, while the one dropped here is not called again by itself, since its wish was cleared at
// keying.
void net_on_distress(nets *np, const char *why) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    if (!ns->roll_active && !ns->roll_hold_until) return;
    const log_kv kv[] = {log_kv_str("why", why ? why : "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roll_abandoned", kv, std::size(kv));
    roll_clear(ns);
    ns->roll_seq = 0;
    ns->roll_hold_until = 0;
    nets_publish_holds(np);
    net_publish_status(np);
}
