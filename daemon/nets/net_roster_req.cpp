// Roster requests, copies and hand-off on the loop thread.
#include "daemon/nets/net_roster_req.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/air/beacons.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/mail_held.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_roster_copy.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/orders_rules.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_handoff_interval_ms = 5000;
// Most member frames in one chain: 40 members go out as 15, 15 and 10, at least 5 seconds apart.
constexpr int k_handoff_chain = 15;
// Steps of the acknowledgement helpers.
constexpr int k_wait = 0, k_send = 1;
constexpr char k_withdrawn[] = "another member's roster copy started first";

// 32-bit FNV-1a with a to z folded to upper case, so a callsign gives the same draw seed in either
// case. Null hashes like an empty string.
uint32_t fnv1a(const char *s) {
    uint32_t h = 2166136261u;
    for (; s && *s; s++) h = (h ^ uint8_t(*s >= 'a' && *s <= 'z' ? *s - 32 : *s)) * 16777619u;
    return h;
}

bool listen_only(nets *np) {
    event_loop *loop = nets_loop(np);
    return event_loop_listen_only(loop);
}

// Keys one net frame with the station's identity; true when queued.
bool key_frame(nets *np, const uint8_t *frame, uint64_t now) {
    if (!net_can_transmit(np)) return false;
    const uint8_t(*frames)[11] = reinterpret_cast<const uint8_t(*)[11]>(frame);
    return net_submit_heartbeat_chain(np, frames, 1, now, false, nullptr, TX_KIND_NET_ORIGIN);
}

// The net control counts even when its own number is 0.
bool holds_number_or_nc(const net_state *ns) { return ns->own_number || net_is_nc(ns); }

// The asker is on the roster or is the net control.
bool asker_known(const net_state *ns, const char *asker) {
    // A row marked left does not count, unless that callsign is the net control's.
    const net_roster_row *row = net_roster_find_c(ns, asker);
    return (row && !(row->flags & NET_ROW_LEFT)) || net_cs_equal(asker, ns->nc_callsign);
}

// Counts the stations heard here in the last 1800 seconds, by wall clock and not loop time, to
// size a random draw. With least 5, most 12 and fallback 4, 3 heard give 4, 8 give 8 and 20 give
// 12.
uint32_t heard_slots(nets *np, int least, int most, uint32_t fallback) {
    event_loop *loop = nets_loop(np);
    const int heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                            platform_wall_ms() / 1000 - 1800, nullptr, most);
    return heard >= least ? uint32_t(heard > most ? most : heard) : fallback;
}

// Not knowing counts as weak: no station manager, no record of the asker or no measured SNR gives
// true, as does a link below 3 dB. Exactly 3 dB is not weak.
bool asker_weak(nets *np, const char *asker) {
    event_loop *loop = nets_loop(np);
    if (!event_loop_get_station_manager(loop)) return true;
    const station_record *rec = station_manager_get(event_loop_get_station_manager(loop), asker);
    float snr = 0;
    return !rec || !station_link_snr_db(rec, &snr) || snr < 3.0f;
}

// The channel may take an answer now: the line is clear, no roll holds it, no chain is heard out.
bool answer_clear(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    if (!air_voluntary_beacon_clear(loop, now)) return false;
    // A station with a number compares the hold's end with the time; one without a number waits
    // until roll_hold_left is back at 0, whatever the time.
    if (ns->own_number ? now < ns->roll_hold_until : ns->roll_hold_left != 0) return false;
    return air_chain_listen_release(loop) <= now;
}

// Builds the copy from the roster as it stands now and queues it for the asker. The queue id and
// the addressee are kept so that net_on_directed_heard can withdraw the copy if another member
// answers first. An empty build is logged as not queued.
void send_roster_copy(nets *np, const char *asker) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    uint8_t payload[NET_ROSTER_COPY_MAX];
    int rows = 0;
    const size_t len = net_roster_copy_build(ns, payload, sizeof payload, &rows);
    int64_t id = -1;
    const char *why = nullptr;
    const bool queued =
        len && air_submit_client_send_id(loop, asker, payload, len, -1, 0, PAYLOAD_KIND_NET_ROSTER,
                                                nullptr, &id, &why) == 0;
    // 0 means there is no copy to withdraw, so an id is kept just when the queue took the copy and
    // gave a positive one.
    ns->roster_ask.copy_tx_id = queued && id > 0 ? id : 0;
    net_cs_copy(ns->roster_ask.copy_to, sizeof ns->roster_ask.copy_to, queued ? asker : "");
    const log_kv kv[] = {log_kv_str("net", ns->net_name),      log_kv_str("to", asker),
                         log_kv_u32("rows", uint32_t(rows)),   log_kv_u32("bytes", uint32_t(len)),
                         log_kv_i64("tx_id", queued ? id : 0), log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_MAC, "tx_net_roster_copy", kv, std::size(kv));
}

// A count of 0 is what net_tick_handoff reads as idle. The old entries and the resend count stay
// behind until net_handoff_arm sets them afresh.
void handoff_clear(net_state *ns) {
    ns->handoff.count = ns->handoff.index = 0;
    ns->handoff.ack_due_ms = 0;
    ns->handoff.wait = net_wait{};
}

// Runs once the index has passed the last entry and decides what follows: wait for the net control
// to list the members, or end the hand-off. A round in which nothing was keyed has nothing to wait
// for.
void handoff_round_done(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    net_handoff &h = ns->handoff;
    bool sent = false;
    for (int i = 0; i < h.count; i++) sent = sent || h.entry[i].sent;
    if (sent) {
        // When the net control is reached through a relay, the hand-off ends here without waiting
        // for its listing and without resends.
        if (ns->nc_through[0]) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", "via"),
                                 log_kv_str("via", ns->nc_through)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_handoff_ack_skipped", kv, std::size(kv));
            handoff_clear(ns);
            return;
        }
        // One net control cycle plus a draw that takes in the resend count. A nonzero ack_due_ms
        // is also what makes net_tick_handoff call handoff_check.
        h.ack_due_ms = now + uint64_t(ncv_cycle_s(np)) * 1000 +
                       net_ack_draw_ms(np, net_hash(ns->net_packed) ^ 0xA0FFu, h.resends);
        return;
    }
    // After a resend, a round that keyed nothing closes the hand-off as acknowledged, for instance
    // when the remaining members have meanwhile turned up on the roster.
    if (h.resends) net_log_admin_ack(0, "handoff", ns->net_name, h.resends, "roster");
    handoff_clear(ns);
}

// Keys the next chain of up to 15 members and moves the index past the entries it looked at. The
// steps that can fail for a while come before the index and next_ms change, so a held or refused
// chain is built again on the next tick.
void handoff_send(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_handoff &h = ns->handoff;
    if (!air_voluntary_beacon_clear(loop, now)) {
        net_wait_note(&h.wait, "handoff", ns->followed_nc, net_hold_reason(np), now);
        return;
    }
    uint8_t frames[k_handoff_chain][11];
    int entries[k_handoff_chain];
    int n = 0, i = h.index;
    const uint32_t hash = net_hash(ns->net_packed);
    for (; i < h.count && n < k_handoff_chain; i++) {
        const auto &e = h.entry[i];
        // A member on this station's present roster needs no handing over. It uses no room in the
        // chain, and its sent mark stays 0.
        if (h.skip_listed && net_roster_find_c(ns, e.callsign)) {
            const log_kv kv[] = {log_kv_str("cs", e.callsign)};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "net_handoff_skip_listed", kv, std::size(kv));
            continue;
        }
        ::net_join rec{};
        // Marks the join as made for another member, whose callsign the frame carries.
        rec.on_behalf = 1;
        if (!callsign_compress(e.callsign, rec.callsign)) continue;
        // The number sits in the top 7 bits, enough for 127, and is mixed with the net's hash:
        // number 5 gives hash ^ 0x0A000000. A station that knows the hash gets the number back
        // with the same XOR.
        rec.word = hash ^ (uint32_t(e.number) << 25);
        if (pack_net_join(&rec, frames[n]) != 0) continue;
        // Skipped entries make frame and entry positions differ, so the entry behind each frame is
        // kept for marking it sent below.
        entries[n++] = i;
    }
    if (n > 0) {
        if (!net_submit_heartbeat_chain(np, frames, n, now, false, nullptr, TX_KIND_NET_ORIGIN)) return;
        for (int k = 0; k < n; k++) {
            // Set after the chain is queued, since handoff_check waits for listings of sent
            // entries alone.
            h.entry[entries[k]].sent = 1;
            const log_kv kv[] = {log_kv_str("cs", h.entry[entries[k]].callsign),
                                 log_kv_u32("index", uint32_t(entries[k] + 1))};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_handed", kv, std::size(kv));
        }
        net_wait_done(&h.wait, "handoff", ns->followed_nc, now);
        // The frames value is one more than the members keyed.
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", ns->followed_nc),
                             log_kv_u32("members", uint32_t(n)), log_kv_u32("of", h.count),
                             log_kv_u32("frames", uint32_t(n + 1))};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_roster_handed", kv, std::size(kv));
    }
    // i is the first entry not yet looked at. The index moves on even when the whole stretch was
    // skipped, so members that cannot be packed do not stall the hand-off. With 20 members and no
    // skips it goes from 0 to 15 to 20.
    h.index = uint8_t(i);
    h.next_ms = now + h.interval_ms;
    if (h.index >= h.count) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_handoff_done", kv, std::size(kv));
        handoff_round_done(np, now);
    }
}

// After a full round, counts the sent members that are still unlisted: none ends the hand-off as
// acknowledged, otherwise seat_ack_step says wait, send again or give up.
void handoff_check(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_handoff &h = ns->handoff;
    int unlisted = 0;
    for (int i = 0; i < h.count; i++) {
        auto &e = h.entry[i];
        // A member counts as listed when net_handoff_listed marked it or when it is on this
        // station's roster. The same test picks the members to resend below, so the two must stay
        // alike.
        if (e.sent && !e.listed && !(h.skip_listed && net_roster_find_c(ns, e.callsign))) unlisted++;
    }
    if (unlisted == 0) {
        net_log_admin_ack(0, "handoff", ns->net_name, h.resends, "roster");
        handoff_clear(ns);
        return;
    }
    const int step = seat_ack_step(h.resends, now >= h.ack_due_ms);
    if (step == k_wait) return;
    if (step == k_send) {
        int n = 0;
        for (int i = 0; i < h.count; i++) {
            // Taken by value because the list is packed down in place. With entries 0 and 3 of
            // five listed, entries 1, 2 and 4 move to 0, 1 and 2 and the count becomes 3.
            auto e = h.entry[i];
            if (!e.sent || e.listed || (h.skip_listed && net_roster_find_c(ns, e.callsign))) continue;
            // Both marks start again at 0, so the new round is judged by its own frames.
            e.sent = e.listed = 0;
            h.entry[n++] = e;
        }
        h.count = uint8_t(n);
        // Index 0 with next_ms at now puts net_tick_handoff back into its sending part on the next
        // tick. Clearing ack_due_ms keeps the old deadline from applying to the new round.
        h.index = 0;
        h.next_ms = now;
        h.ack_due_ms = 0;
        h.resends++;
        const log_kv kv[] = {log_kv_str("op", "handoff"), log_kv_str("net", ns->net_name),
                             log_kv_u32("n", h.resends), log_kv_u32("members", uint32_t(n))};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_admin_resent", kv, std::size(kv));
        return;
    }
    // Neither wait nor send means the resends are used up: the operator is told how many members
    // are unlisted and the list is dropped.
    const log_kv kv[] = {log_kv_str("op", "handoff"), log_kv_str("net", ns->net_name),
                         log_kv_u32("resends", h.resends), log_kv_u32("members", uint32_t(unlisted))};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_admin_gave_up", kv, std::size(kv));
    char text[200];
    std::snprintf(text, sizeof text,
                  "Net %s: net control %s has not listed %d of the members you handed over", ns->net_name,
                  ns->followed_nc, unlisted);
    event_loop_notify(loop, 1, "net_admin_unacked", text);
    handoff_clear(ns);
}

}  // namespace

// Takes the operator's wish and sends nothing itself: net_tick_roster_req keys the request on a
// later tick. Number 0 asks whichever member can answer, another number asks that member. A new
// request replaces a waiting one and starts its tries from 0.
void net_roster_request(nets *np, uint8_t number, uint64_t) {
    net_state *ns = &np->state;
    const char *why = !ns->net_packed ? "no_net" : net_is_nc(ns) ? "net_control" : nullptr;
    if (why) {
        const log_kv kv[] = {log_kv_str("why", why)};
        if (!ns->net_packed)
            net_refuse(np, "net_roster_req_refused", kv, std::size(kv),
                       "Your station is in no net, so it cannot ask for the roster.");
        else
            net_refuse(
                np, "net_roster_req_refused", kv, std::size(kv),
                "Net %s: your station is net control and keeps the roster itself; there is nobody to ask.",
                ns->net_name);
        return;
    }
    ns->roster_req_wanted = 1;
    ns->roster_ask.number = number;
    ns->roster_ask.want = 0;
    ns->traffic.roster_req_want = 0;  // the orders' code adds them while the request waits
    ns->traffic.roster_req_sent = 0;
    ns->roster_ask.tries = 0;
    ns->roster_ask.next_ms = 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("you", number), log_kv_str("why", "")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_req_wanted", kv, std::size(kv));
    net_publish_status(np);
}

// Asks for the roster without the operator when the net control is heard through a relay and the
// roster is shorter than its known top, say 6 rows against 9. It does so in a safety-critical net
// or at the net's owner, and not while another request waits.
void net_tick_roster_edge(nets *np) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roster_ask &a = ns->roster_ask;
    const bool cares = ns->safety_critical || net_cs_equal(ns->owner, event_loop_callsign(loop));
    if (!cares || !ns->nc_through[0] || !ns->own_number || net_is_nc(ns) ||
        ns->roster_top <= ns->roster_count || ns->roster_req_wanted ||
        net_cs_equal(ns->nc_through, a.edge_asked_cs))
        return;
    // Remembers the last relay asked, so the same one is not asked on each tick while the roster
    // stays short. A change of relay allows a new request.
    net_cs_copy(a.edge_asked_cs, sizeof a.edge_asked_cs, ns->nc_through);
    const net_roster_row *relay = net_roster_find_c(ns, ns->nc_through);
    ns->roster_req_wanted = 1;
    // A relay without a roster row has no number to address, so the request goes out open to all,
    // as number 0.
    a.number = relay ? relay->number : 0;
    a.want = 0;
    ns->traffic.roster_req_want = 0;
    ns->traffic.roster_req_sent = 0;
    a.tries = 0;
    a.next_ms = 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("you", a.number),
                         log_kv_str("why", "edge")};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_req_wanted", kv, std::size(kv));
}

// Keys the waiting request and repeats it until a copy arrives or the tries run out. The time for
// the next try is set after a frame is queued, so a busy channel uses up no try.
void net_tick_roster_req(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!ns->roster_req_wanted) return;
    net_roster_ask &a = ns->roster_ask;
    // A station that left the net or became its net control has nobody to ask, so the wish is
    // dropped.
    if (!ns->net_packed || net_is_nc(ns)) {
        ns->roster_req_wanted = 0;
        return;
    }
    const int step = seat_ack_send_step(a.tries, now >= a.next_ms);
    if (step == k_wait) return;
    // Out of tries: the request ends with a warning in the log and a fresh status.
    if (step != k_send) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tries", a.tries)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_roster_req_unanswered", kv, std::size(kv));
        ns->roster_req_wanted = 0;
        net_publish_status(np);
        return;
    }
    if (!air_voluntary_beacon_clear(loop, now)) {
        net_wait_note(&a.wait, "roster_ask", ns->nc_callsign, net_hold_reason(np), now);
        return;
    }
    net_roster_req rec{};
    // Without a packed callsign no frame could be built on a later tick either, so the request
    // ends instead of waiting.
    if (!callsign_compress(event_loop_callsign(loop), rec.callsign)) {
        ns->roster_req_wanted = 0;
        return;
    }
    // Lets a hearer tell whether the request is for its own net.
    rec.hash_check = net_tag(net_hash(ns->net_packed));
    rec.for_number = a.number;
    // The wanted documents: the roster, and the standing orders when their own code asks for them.
    a.want = ns->traffic.roster_req_want;
    rec.want = a.want;
    uint8_t frame[11] = {};
    // Returning before tries and next_ms change means the next tick simply tries again.
    if (pack_net_roster_req(&rec, frame) != 0 || !key_frame(np, frame, now)) return;
    a.tries++;
    ns->traffic.roster_req_sent = 1;
    net_wait_done(&a.wait, "roster_ask", ns->nc_callsign, now);
    // Wants 1 and 2 include the standing orders, and those requests wait a further draw before the
    // next try.
    const uint32_t doc_draw =
        a.want == 1 || a.want == 2 ? net_orders_ask_draw(np, ns->traffic.orders_nc_tag, a.tries) : 0;
    // tries was raised above, so the wait after the first request is worked out with 0.
    a.next_ms = now + seat_ack_wait_ms(5, a.tries - 1, 0, 0) + doc_draw;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("you", a.number),
                         log_kv_u32("try", a.tries), log_kv_u32("want", a.want)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_roster_req", kv, std::size(kv));
    net_publish_status(np);
}

// Checks a heard request and, when this station may answer, arms one answer with a due time.
// net_tick_roster_ans sends it, and net_on_directed_heard cancels it if another member gets there
// first.
void net_on_roster_req(nets *np, const char *sender, const uint8_t *frame, uint64_t heard) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roster_req rec{};
    if (unpack_net_roster_req(frame, &rec) != 0) return;
    char asker[16] = "";
    if (callsign_is_reserved(rec.callsign) || !callsign_decompress(rec.callsign, asker, sizeof asker) ||
        !callsign_is_valid(asker))
        return;
    // When an identity came with the frame it must match the callsign inside. Without one, the
    // callsign in the frame is taken as it is.
    if (sender && *sender && !net_cs_equal(sender, asker)) return;
    if (!ns->net_packed || rec.hash_check != net_tag(net_hash(ns->net_packed)) || !holds_number_or_nc(ns))
        return;
    if (net_cs_equal(asker, event_loop_callsign(loop))) return;
    const bool on_roster = asker_known(ns, asker);
    const bool for_us = rec.for_number == 0 || rec.for_number == ns->own_number;
    // A request for the orders from a member tells this station's own orders ask to stand down.
    if ((rec.want == 1 || rec.want == 2) && net_roster_find_c(ns, asker))
        net_orders_ask_heard(np, asker, heard);
    // Done before the return for requests meant for others, so an overheard request counts here
    // too.
    if (rec.want == 3 && net_roster_find_c(ns, asker)) mail_held_list_ask_heard(np, asker, heard);
    // The roster can always be given, the orders and the held-mail list when this station holds
    // the current ones.
    const bool can_give = rec.want == 0 || rec.want == 1 || (rec.want == 2 && net_orders_can_give(ns)) ||
                          (rec.want == 3 && mail_held_list_can_give(np));
    const log_kv kv[] = {log_kv_str("from", asker),           log_kv_u32("you", rec.for_number),
                         log_kv_bool("on_roster", on_roster), log_kv_bool("for_us", for_us),
                         log_kv_u32("want", rec.want),        log_kv_bool("can_give", can_give)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_roster_req", kv, std::size(kv));
    // The request is logged above first, so one that gets no answer from here still shows in the
    // log.
    if (!on_roster || !for_us) return;
    ncv_member_follows(np, heard, rec.for_number ? 4 : 3);
    // Comes after the member is noted as following, so a station that cannot answer still records
    // that.
    if (!can_give || listen_only(np) || !net_can_transmit(np)) return;
    // The member asked by number answers after 300 ms. An open request spreads the answers by
    // place, 3 seconds apart, so that the later ones can hear an earlier one and stand down.
    uint32_t place = 0, wait = 300;
    if (!rec.for_number) {
        // The place is the count of present members with a lower number, the asker aside. Number
        // 4, asked by number 2, has 1 and 3 ahead: place 2, so 6000 ms plus the draw plus 300. A
        // net control with number 0 gets place 0.
        for (int i = 0; i < ns->roster_count; i++) {
            const net_roster_row &r = ns->roster[i];
            if (!(r.flags & NET_ROW_LEFT) && r.number && r.number < ns->own_number &&
                !net_cs_equal(r.callsign, asker))
                place++;
        }
        // The cap of 7 keeps the two groups apart: stations that hear the asker well take places 0
        // to 7, the weak ones 8 to 15.
        place = place > 7 ? 7 : place;
        if (asker_weak(np, asker)) place += 8;
        wait = place * 3000 + air_slot_draw(loop, fnv1a(asker), slot_tag("nrst"), 750, 0, 1, SLOT_DRAW_EVEN) +
               300;
    }
    net_roster_ask &a = ns->roster_ask;
    // There is room for one pending answer, so a later request takes the place of an earlier one.
    a.ans_armed = 1;
    net_cs_copy(a.ans_cs, sizeof a.ans_cs, asker);
    a.ans_want = rec.want;
    // Counted from when the frame was heard, not from when it is handled, so members share the
    // same starting point.
    a.ans_due_ms = heard + wait;
    a.copy_tx_id = 0;
    const log_kv kv2[] = {log_kv_str("asker", asker), log_kv_u32("place", place),
                          log_kv_u32("wait_ms", wait)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_ans_slot", kv2, std::size(kv2));
}

void net_tick_roster_ans(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_roster_ask &a = ns->roster_ask;
    if (!a.ans_armed || now < a.ans_due_ms) return;
    if (!ns->net_packed || !holds_number_or_nc(ns)) {
        a.ans_armed = 0;
        return;
    }
    // A busy channel moves the answer instead of dropping it. The draw covers 4 to 12 slots by the
    // stations heard lately, and the time in its seed varies the result between tries.
    if (!answer_clear(np, now)) {
        const uint32_t slots = heard_slots(np, 5, 12, 4);
        const uint32_t draw = air_slot_draw(loop, fnv1a(a.ans_cs) ^ uint32_t(now), slot_tag("nrst"), 450, 0,
                                           slots, SLOT_DRAW_EVEN);
        a.ans_due_ms = now + draw + 250;
        return;
    }
    // Disarmed before the hand-over, so the answer is given once even if the queue refuses it.
    a.ans_armed = 0;
    // Want 0 is the roster alone, 1 the roster and the orders, 2 the orders alone, 3 the held-mail
    // list. With 1 the orders are handed over before the copy.
    if (a.ans_want == 1 || a.ans_want == 2) net_orders_hand(np, a.ans_cs);
    if (a.ans_want == 3) mail_held_list_hand(np, a.ans_cs);
    if (a.ans_want == 0 || a.ans_want == 1) send_roster_copy(np, a.ans_cs);
}

// Takes a directed frame from a roster member or the net control to the asker as a sign that the
// asker is being served. An answer still waiting is disarmed; a copy already queued is pulled from
// the send queue.
void net_on_directed_heard(nets *np, const char *from, const char *to) {
    event_loop *loop = nets_loop(np);
    if (!loop || !from || !to || !*from || !*to) return;
    net_state *ns = &np->state;
    net_roster_ask &a = ns->roster_ask;
    // This station's own frame to the asker must not cancel its own copy.
    if (net_cs_equal(from, event_loop_callsign(loop))) return;
    const net_roster_row *row = net_roster_find_c(ns, from);
    if (!row && !net_cs_equal(from, ns->nc_callsign)) return;
    if (a.ans_armed && net_cs_equal(to, a.ans_cs)) {
        a.ans_armed = 0;
        const log_kv kv[] = {log_kv_str("asker", a.ans_cs), log_kv_str("to", from)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_ans_ceded", kv, std::size(kv));
    }
    if (a.copy_tx_id > 0 && net_cs_equal(to, a.copy_to)) {
        const int64_t id = a.copy_tx_id;
        // The outbox row is marked failed just when the queue really gave the frame up. Either way
        // the id is forgotten, so the withdrawal is tried once.
        const bool dropped = air_send_queue_drop(loop, uint32_t(id)) == 1;
        if (dropped) air_outbox_row_update(loop, uint32_t(id), OUTBOX_FAILED, k_withdrawn, "failed");
        const log_kv kv[] = {log_kv_str("asker", a.copy_to), log_kv_str("to", from), log_kv_i64("tx_id", id),
                             log_kv_bool("dropped", dropped)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_copy_withdrawn", kv, std::size(kv));
        a.copy_tx_id = 0;
        a.copy_to[0] = '\0';
    }
}

// Takes in a roster copy that passes the checks: fills in an unknown owner, merges the rows, ends
// the waiting request and tells the operator.
void net_on_roster_copy(nets *np, const char *sender, const uint8_t *payload, size_t len) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    sender = sender ? sender : "";
    net_roster_copy copy{};
    const char *why = nullptr;
    const net_roster_row *from_row = net_roster_find_c(ns, sender);
    // The read must come first, as the later tests use the fields it fills. A sender who is
    // neither on the roster nor the net control is accepted while this station's own request is
    // waiting.
    if (!net_roster_copy_read(payload, len, &copy))
        why = "malformed";
    else if (!ns->net_packed || copy.net_packed != ns->net_packed)
        why = "other_net";
    else if (net_is_nc(ns))
        why = "we_are_net_control";
    else if (!from_row && !net_cs_equal(sender, ns->nc_callsign) && !ns->roster_req_wanted)
        why = "not_a_member";
    if (why) {
        const log_kv kv[] = {log_kv_str("from", sender), log_kv_str("why", why),
                             log_kv_u32("len", uint32_t(len))};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_copy_ignored", kv, std::size(kv));
        return;
    }
    char owner[16] = "";
    // A known owner is not replaced by the one in the copy.
    if (!ns->owner[0] && !callsign_is_reserved(copy.owner) &&
        callsign_decompress(copy.owner, owner, sizeof owner) && callsign_is_valid(owner)) {
        net_cs_copy(ns->owner, sizeof ns->owner, owner);
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("owner", owner),
                             log_kv_str("via", "roster_copy")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_known", kv, std::size(kv));
    }
    const net_roster_merge m = net_roster_copy_merge(ns, &copy, event_loop_callsign(loop));
    nets_publish_holds(np);
    // A copy that came unasked ends a waiting request as well.
    ns->roster_req_wanted = 0;
    ns->persist_due = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name),
                         log_kv_str("from", sender),
                         log_kv_u32("rows", uint32_t(m.rows)),
                         log_kv_u32("added", uint32_t(m.added)),
                         log_kv_u32("changed", uint32_t(m.changed)),
                         log_kv_u32("have", ns->roster_count)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_roster_copy_received", kv, std::size(kv));
    char text[160];
    std::snprintf(text, sizeof text, "Net %s: roster copy from %s (%d members, %d new)", ns->net_name, sender,
                  m.rows, m.added);
    event_loop_notify(loop, 0, "net_roster_copy", text);
    net_publish_status(np);
}

// Loads the hand-off list from the roster and returns how many members it holds, replacing an
// earlier list. Members who left, this station and except_callsign are left out, and with
// only_listed_here so are rows not listed here. net_tick_handoff does the sending.
int net_handoff_arm(nets *np, const char *except_callsign, bool only_listed_here, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_handoff &h = ns->handoff;
    int n = 0;
    for (int i = 0; i < ns->roster_count && n < NET_ROSTER_MAX; i++) {
        const net_roster_row &r = ns->roster[i];
        if ((r.flags & NET_ROW_LEFT) || net_cs_equal(r.callsign, event_loop_callsign(loop)) ||
            net_cs_equal(r.callsign, except_callsign) || (only_listed_here && !r.listed_here))
            continue;
        auto &e = h.entry[n++];
        e = {};
        // The callsign and number are copied, so the list outlives later changes to the roster.
        net_cs_copy(e.callsign, sizeof e.callsign, r.callsign);
        e.number = r.number;
    }
    h.count = uint8_t(n);
    h.index = 0;
    h.next_ms = now;
    h.interval_ms = k_handoff_interval_ms;
    // With this set, entries still on the roster when their chain is due are passed over, so the
    // members keyed are those no longer on it by then.
    h.skip_listed = 1;
    h.resends = 0;
    h.ack_due_ms = 0;
    h.wait = net_wait{};
    return n;
}

// Marks the member as listed, which handoff_check counts as the acknowledgement for that entry. A
// callsign not on the list changes nothing.
void net_handoff_listed(nets *np, const char *callsign) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_handoff &h = np->state.handoff;
    for (int i = 0; i < h.count; i++)
        if (net_cs_equal(h.entry[i].callsign, callsign)) h.entry[i].listed = 1;
}

void net_tick_handoff(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_handoff &h = ns->handoff;
    if (!h.count) return;
    // These end the hand-off and drop its list, while the transmit check below just pauses it with
    // the list kept.
    if (!ns->net_packed || net_is_nc(ns) || !event_loop_get_transmitter(loop) || listen_only(np)) {
        handoff_clear(ns);
        return;
    }
    if (!net_can_transmit(np)) return;
    // Sending comes first; the check for listings starts once the index has reached the count.
    if (h.index < h.count) {
        if (now >= h.next_ms) handoff_send(np, now);
        return;
    }
    if (h.ack_due_ms) handoff_check(np, now);
}
