// Net messages and bulletins on the loop.
#include "daemon/nets/net_traffic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/arena.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/reply_holds.h"
#include "daemon/air/slot_draw.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_msg.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_view.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/nets/nets.h"

namespace {

constexpr uint32_t k_again_site = 0x6E727074u;  // "nrpt"
// The gap between outbox lookups in net_tick_nc_bulletin, so that a bulletin waiting to be keyed
// costs one lookup a second and not one on each tick.
constexpr uint64_t k_outbox_check_ms = 1000;

void log_kv_event(int level, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, LOG_CAT_MAC, event, kv.begin(), kv.size());
}

// True in two cases: the net state has this station as net control, or the net control it follows
// carries our own callsign. The bulletin ticks and net_bulletin_op ask net_is_nc alone, which is
// the narrower test, so the two are not interchangeable.
bool we_are_nc(nets *np) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    return net_is_nc(ns) || net_cs_equal(ns->followed_nc, event_loop_callsign(loop));
}

// Sends a body to the net address as a client send of the kind; the outbox row in *row.
bool submit_to_net(nets *np, const uint8_t *body, size_t len, uint32_t kind, int64_t *row) {
    event_loop *loop = nets_loop(np);
    char to[16];
    *row = -1;
    // *row is already -1 here, so a net name that gives no address leaves the caller with the same
    // "no row" value that inherit_tick ignores.
    if (!net_msg_address(np->state.net_name, to, sizeof to)) return false;
    return air_submit_client_send_id(loop, to, body, len, 0, 0, kind, nullptr, row) == 0;
}

void inherit_tick(nets *np, int64_t from_row, int64_t to_row) {
    event_loop *loop = nets_loop(np);
    // A row of -1 stands for a send that was not queued, so a missing row on either side makes
    // this a no-op. Callers may pass what submit_to_net left without checking it first.
    if (!event_loop_get_station_manager(loop) || from_row <= 0 || to_row <= 0) return;
    const send_tick_store store = station_manager_send_tick_store(event_loop_get_station_manager(loop));
    send_tick_inherit(&store, from_row, to_row);
}

// The say-again wait's hash: the origin's and the own callsign's FNV-1a with the site constant,
// mixed.
uint32_t again_hash(nets *np, const char *origin) {
    event_loop *loop = nets_loop(np);
    const uint32_t own = slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop));
    // The origin's hash is the same at every station that heard the message. The own callsign and
    // salt are what set this station's draw apart from another's, so that two stations about to
    // say the same message again tend not to pick the same wait.
    return slot_draw_mix(net_msg_fnv(origin) ^ own ^ k_again_site);
}

// Arms a say-again slot; false when all four are armed.
void arm_again(nets *np, const char *origin, const uint8_t *body, size_t len, const char *why, bool bulletin,
               uint32_t id, uint64_t now) {
    net_traffic &T = np->state.traffic;
    net_say_again_slot *slot = nullptr;
    for (auto &s : T.say_again)
        if (!s.armed) {
            slot = &s;
            break;
        }
    if (!slot) {
        log_kv_event(LOG_WARN, "net_message_again_skipped",
                     {log_kv_str("from", origin), log_kv_str("why", "queue_full"), log_kv_u64("len", len)});
        return;
    }
    // The id goes into the ring after a free slot was found. A message skipped as queue_full is
    // therefore not marked as said again, and a later copy of it can still get a slot.
    net_msg_ring_add(T.msg_said_again, NET_MSG_AGAIN_RING, &T.msg_said_again_count, id);
    *slot = net_say_again_slot{};
    slot->armed = 1;
    net_cs_copy(slot->origin, sizeof slot->origin, origin);
    std::snprintf(slot->why, sizeof slot->why, "%s", why);
    slot->bulletin = bulletin;
    slot->len = uint16_t(len);
    // There is no length check here: net_on_message passes on texts of at most
    // NET_MSG_AGAIN_BODY_MAX bytes, and another caller would have to keep the same limit.
    std::memcpy(slot->body, body, len);
    slot->wait_ms = seat_again_wait_ms(why, uint32_t(net_member_place(&np->state)), again_hash(np, origin));
    slot->last_ms = now;
    log_kv_event(LOG_INFO, "net_message_again_slot",
                 {log_kv_str("from", origin), log_kv_str("why", why), log_kv_u32("wait_ms", slot->wait_ms)});
}

// Who says a member's message again on a safety-critical net; null: nobody here.
const char *again_role(nets *np, const char *sender, bool said_again, uint64_t now) {
    net_state *ns = &np->state;
    // The order of the tests decides the role. Net control answers for every member, edge or not.
    // Anyone else needs a member number, no nc_through set and the edges heard, or it stays
    // silent.
    if (we_are_nc(np)) return "net_control";
    if (!ns->own_number || ns->nc_through[0] || !net_edges_heard(np, now)) return nullptr;
    const bool from_nc = net_cs_equal(sender, ns->nc_callsign) || net_cs_equal(sender, ns->followed_nc);
    // This comes before the said_again test on purpose: net control's repeat of a member's message
    // still has to reach the edge, so it may be said again once more. A repeat by anybody else
    // ends at the next line, which stops two members from echoing each other.
    if (from_nc && !net_is_edge(ns, sender)) return "for_edge";
    if (said_again) return nullptr;
    if (net_is_edge(ns, sender)) return "from_edge";
    return nullptr;
}

// The followed net control adopts a member's bulletin; true when it was taken (or refused as busy).
bool adopt_bulletin(nets *np, const char *sender, const char *origin, const uint8_t *body, size_t len,
                    uint32_t id) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    // The adopted bulletin goes out with its origin in front, so the origin and 3 bytes more count
    // towards the limit: a 6-letter origin with 100 bytes of text needs 109. On false the caller
    // may still arm an ordinary say-again slot for it.
    if (std::strlen(origin) + 3 + len > NET_BULLETIN_MAX) return false;
    // One bulletin goes round at a time, because its tag, sets and round live in a single place.
    // Returning true keeps the caller from arming a say-again slot as well. The id is not noted in
    // this branch, so the same bulletin sent again later is looked at afresh.
    if (T.bulletin_active && !T.bulletin_done) {
        log_kv_event(
            LOG_WARN, "net_bulletin_busy",
            {log_kv_str("net", ns->net_name), log_kv_str("from", sender), log_kv_str("origin", origin)});
        char text[256];
        std::snprintf(
            text, sizeof text,
            "Net %s: a bulletin from %s arrived while another is being confirmed; send it again when that "
            "one is done",
            ns->net_name, origin);
        event_loop_notify(loop, 2, "net_bulletin_busy", text);
        return true;
    }
    log_kv_event(LOG_INFO, "net_bulletin_adopted",
                 {log_kv_str("net", ns->net_name), log_kv_str("from", sender), log_kv_str("origin", origin)});
    // Noted before the submit, so that further copies of the bulletin neither restart the round
    // nor arm a slot.
    net_msg_ring_add(T.msg_said_again, NET_MSG_AGAIN_RING, &T.msg_said_again_count, id);
    T.bulletin_active = T.bulletin_roll_due = T.bulletin_done = 0;
    T.bulletin_confirmed = T.bulletin_lacking = net_set{};
    T.bulletin_crc = 0;
    T.bulletin_tag = 0;
    T.bulletin_len =
        uint16_t(net_msg_said_again_form(origin, body, len, T.bulletin_body, sizeof T.bulletin_body));
    net_nc_bulletin_submit(np, 1);
    return true;
}

// Closes a bulletin after its last roll call and tells the operator the outcome. bulletin_active
// stays set; bulletin_done is what makes the tick, the roll result and the busy checks treat it as
// over.
void bulletin_finish(nets *np) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    T.bulletin_done = 1;
    T.bulletin_roll_due = 0;
    const int confirmed = net_set_count(&T.bulletin_confirmed), lacking = net_set_count(&T.bulletin_lacking);
    log_kv_event(LOG_INFO, "net_bulletin_done",
                 {log_kv_str("net", ns->net_name), log_kv_u32("rounds", T.bulletin_round),
                  log_kv_u32("confirmed", uint32_t(confirmed)), log_kv_u32("lacking", uint32_t(lacking))});
    char text[256];
    if (lacking) {
        int n = std::snprintf(text, sizeof text, "Net %s: bulletin still lacking at", ns->net_name);
        // The list stops growing once the text has reached 184 of its 256 bytes, which leaves 72
        // for the last callsign added and keeps the remaining size passed to snprintf from going
        // below zero. With many members lacking, the notice names the lowest numbers first and the
        // log line carries the full count.
        for (int num = 1; num <= NET_ROSTER_MAX && n < 184; num++) {
            if (!net_set_has(&T.bulletin_lacking, uint8_t(num))) continue;
            const char *cs = "";
            for (int i = 0; i < ns->roster_count; i++)
                if (ns->roster[i].number == num) cs = ns->roster[i].callsign;
            n += std::snprintf(text + n, sizeof text - size_t(n), " %s", cs);
        }
        event_loop_notify(loop, 2, "net_bulletin_lacking", text);
    } else {
        std::snprintf(text, sizeof text, "Net %s: every member has the bulletin (%d confirmed)", ns->net_name,
                      confirmed);
        event_loop_notify(loop, 1, "net_bulletin_complete", text);
    }
    net_publish_status(np);
}

}  // namespace

// Tells whether a bulletin with this tag was heard here, by folding each stored CRC the way
// net_on_own_send_keyed folds the one it announces. Tag 0 means no bulletin and is held by nobody.
bool net_bulletin_held(const net_state *ns, uint8_t tag) {
    if (!tag) return false;
    const net_traffic &T = ns->traffic;
    // The count runs past the ring size, up to twice that less one, so it has to be capped before
    // it can serve as the number of filled entries.
    const int n = std::min<int>(T.bulletin_crcs_count, NET_BULLETIN_CRCS);
    for (int i = 0; i < n; i++)
        if (net_crc_fold(T.bulletin_crcs[i]) == tag) return true;
    return false;
}

void net_on_message(nets *np, const char *sender, const char *dest, uint16_t crc16, const uint8_t *body,
                    size_t len, bool text, bool bulletin) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender || !dest) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    char net[NET_NAME_LEN + 1];
    uint64_t packed = 0;
    // A message to anything but a net address ends here, before it can touch the rings or be
    // logged.
    if (!net_msg_net_of(dest, net, sizeof net, &packed)) return;
    const uint64_t now = platform_time_ms();
    const bool ours = ns->net_packed && packed == ns->net_packed;
    const bool nc_here = we_are_nc(np);
    const char *cls = "outside";
    // The class decides whether the operator is told. Another net's traffic, or traffic in a net
    // where we have neither a number nor the net control seat, is foreign. A non-member's message
    // alerts at net control alone; for an ordinary member it is just logged as outside.
    if (!ours || (!ns->own_number && !nc_here))
        cls = "foreign";
    else if (net_is_member_cs(ns, sender))
        cls = "member";
    else if (nc_here)
        cls = "outside_to_nc";
    const bool member = std::strcmp(cls, "member") == 0;
    bool alert = member || std::strcmp(cls, "outside_to_nc") == 0;

    // Every message from the followed net control with a CRC is noted, whether or not it is
    // flagged as a bulletin, since net_bulletin_held later has just the tag to go by. Our own
    // callsign is left out because the sender of a bulletin does not confirm it to itself.
    if (ours && crc16 && net_cs_equal(sender, ns->followed_nc) &&
        !net_cs_equal(ns->followed_nc, event_loop_callsign(loop))) {
        T.bulletin_crcs[T.bulletin_crcs_count % NET_BULLETIN_CRCS] = crc16;
        // The count wraps from twice the ring size back to the ring size and not to 0, so it keeps
        // saying "full" while the write position goes on in order. With a ring of 4 it would go 6,
        // 7, 4, 5: slots 2, 3, 0, 1.
        T.bulletin_crcs_count =
            uint8_t(T.bulletin_crcs_count + 1 >= 2 * NET_BULLETIN_CRCS
                        ? NET_BULLETIN_CRCS + (T.bulletin_crcs_count + 1) % NET_BULLETIN_CRCS
                        : T.bulletin_crcs_count + 1);
    }

    char origin[NET_CALL_LEN + 1];
    net_cs_copy(origin, sizeof origin, sender);
    const uint8_t *text_p = body;
    size_t text_len = len;
    bool again = false;
    size_t at = 0;
    if (text && len > 4 && net_msg_said_again_parse(body, len, origin, sizeof origin, &at)) {
        again = true;
        text_p = body + at;
        text_len = len - at;
    } else {
        // Sets the sender again, so that a failed parse cannot leave something half written in
        // origin.
        net_cs_copy(origin, sizeof origin, sender);
    }
    const bool from_us = net_cs_equal(origin, event_loop_callsign(loop));
    bool held = false;
    uint32_t id = 0;
    if (text && ours) {
        if (text_len > NET_MSG_AGAIN_BODY_MAX) {
            if (ns->safety_critical)
                log_kv_event(
                    LOG_INFO, "net_message_again_skipped",
                    {log_kv_str("from", origin), log_kv_str("why", "too_long"), log_kv_u64("len", text_len)});
        } else {
            // The id is taken over the origin and the bare text, without the said-again wrapping.
            // The first copy from the member and net control's repeat of it thus get the same id,
            // which is what lets both rings recognise the second one.
            id = net_msg_id(origin, text_p, text_len);
            // A repeat of a message the operator was told of raises nothing. A copy that told
            // nothing (its sender not known here as a member yet) leaves a later copy, net
            // control's said-again one, to tell it.
            if (from_us || net_msg_ring_has(T.msg_seen, NET_MSG_SEEN, T.msg_seen_count, id))
                held = true;
            else if (alert)
                net_msg_ring_add(T.msg_seen, NET_MSG_SEEN, &T.msg_seen_count, id);
            // This ring is separate from msg_seen: one records what was passed on, the other what
            // the operator was told. A copy that is held for the operator may still need saying
            // again, so held is not tested here.
            if (!net_msg_ring_has(T.msg_said_again, NET_MSG_AGAIN_RING, T.msg_said_again_count, id)) {
                bool taken = false;
                // Adoption is tried first. A bulletin it turns down for length falls through to
                // the say-again path, while one that was adopted or refused as busy must not be
                // sent a second time from a slot.
                if (bulletin && nc_here && member && !from_us)
                    taken = adopt_bulletin(np, sender, origin, text_p, text_len, id);
                if (!taken && member && !from_us && ns->safety_critical)
                    if (const char *why = again_role(np, sender, again, now))
                        arm_again(np, origin, text_p, text_len, why, bulletin, id, now);
            }
        }
        // Our bulletin has been taken up when it comes back from net control, or from the station
        // relaying for it, with us as origin. Length and id both have to match the pending
        // request, so the echo of an earlier bulletin does not end the retries of this one.
        auto &A = T.bulletin_ask;
        if (A.active && bulletin && from_us && text_len == A.len && id == A.id &&
            (net_cs_equal(sender, ns->nc_callsign) || net_cs_equal(sender, ns->followed_nc) ||
             net_cs_equal(sender, ns->nc_through))) {
            log_kv_event(
                LOG_INFO, "net_bulletin_taken_up",
                {log_kv_str("net", ns->net_name), log_kv_str("by", sender), log_kv_u32("tries", A.tries)});
            A.active = 0;
        }
    }
    if (held) alert = false;
    const log_kv kv[] = {log_kv_str("net", net),       log_kv_str("from", sender),
                         log_kv_str("class", cls),     log_kv_bool("alert", alert),
                         log_kv_str("origin", origin), log_kv_bool("again", again),
                         log_kv_bool("held", held),    log_kv_bool("bulletin", bulletin)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_message", kv, std::size(kv));
    // The receive log line above is written for held and foreign messages too; the notices below
    // are for the operator alone.
    if (!alert) return;
    char note[256];
    if (member && bulletin)
        std::snprintf(note, sizeof note, "Net %s: BULLETIN from %s", net, origin);
    else if (member && again)
        std::snprintf(note, sizeof note, "Net %s: message from %s (said again by %s)", net, origin, sender);
    else if (member)
        std::snprintf(note, sizeof note, "Net %s: message from %s", net, origin);
    else
        std::snprintf(note, sizeof note, "Net %s: %s (not a member) writes to the net", net, sender);
    event_loop_notify(loop, 1, member ? "net_message" : "net_message_outside", note);
}

// Runs the say-again queue one slot at a time. The first armed slot in array order counts down and
// the others stand still, so two repeats do not come due together.
void net_tick_say_again(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    // A repeat is meant for the net it was heard in, so leaving the net drops whatever is still
    // waiting.
    if (!ns->net_packed) {
        for (auto &s : T.say_again) s.armed = 0;
        return;
    }
    for (auto &s : T.say_again) {
        if (!s.armed) continue;
        const uint64_t elapsed = now > s.last_ms ? now - s.last_ms : 0;
        // last_ms moves on even when the line is busy, and that is what freezes the wait. With 300
        // ms left, a quiet tick after 100 ms leaves 200; a busy tick 500 ms later still leaves
        // 200.
        s.last_ms = now;
        if (!net_line_busy(np, "say_again", now))
            s.wait_ms = elapsed >= s.wait_ms ? 0 : uint32_t(s.wait_ms - elapsed);
        if (s.wait_ms == 0) {
            // Disarmed before the send, whose result is not looked at: a repeat gets one attempt,
            // and a failure shows in the log line of net_say_again_now.
            s.armed = 0;
            net_say_again_now(np, s.origin, s.body, s.len, s.why, s.bulletin != 0);
        }
        break;
    }
    // Moves the clock of the waiting slots along, so that time spent behind another slot does not
    // count and each begins its own wait in full when its turn comes.
    for (auto &s : T.say_again)
        if (s.armed) s.last_ms = now;
}

bool net_say_again_now(nets *np, const char *origin, const uint8_t *body, size_t len, const char *why,
                       bool bulletin) {
    net_state *ns = &np->state;
    uint8_t out[NET_MSG_AGAIN_MAX];
    const size_t n = net_msg_said_again_form(origin, body, len, out, sizeof out);
    // A length of 0 means the wrapped text could not be formed, and nothing is queued or logged.
    if (!n) return false;
    int64_t row = -1;
    const bool queued =
        submit_to_net(np, out, n, bulletin ? PAYLOAD_KIND_NET_BULLETIN : PAYLOAD_KIND_TEXT, &row);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("origin", origin),
                         log_kv_str("why", why),          log_kv_u64("len", n),
                         log_kv_i64("tx_id", row),        log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_PROTO_TX, "tx_net_message_again", kv, std::size(kv));
    return queued;
}

// The operator's request to send a bulletin. Net control starts the first round itself; a member
// hands the text to net_bulletin_ask, which asks net control to take it up. A refusal leaves its
// reason in why, and the text for the operator is chosen at the end.
void net_bulletin_op(nets *np, const net_op_request *req) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    const size_t len = std::min<size_t>(req->text_len, sizeof req->text - 1);
    const char *why = nullptr;
    if (!net_is_nc(ns)) {
        if (!ns->net_packed || !ns->own_number)
            why = "not_a_member";
        else if (!len)
            why = "empty";
        else if (!net_bulletin_ask(np, reinterpret_cast<const uint8_t *>(req->text), len))
            why = "busy";
    } else if (!len || len > NET_BULLETIN_MAX) {
        // This reason covers a text that is too long as well as an empty one. The notice below
        // tells them apart by len and not by why.
        why = "empty";
    } else if (T.bulletin_active && !T.bulletin_done) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from", event_loop_callsign(loop)),
                             log_kv_str("origin", event_loop_callsign(loop))};
        net_refuse(np, "net_bulletin_busy", kv, std::size(kv),
                   "Net %s: your last bulletin is still going round the net, so this one was not sent; send "
                   "it again when that one is done.",
                   ns->net_name);
        return;
    } else {
        T.bulletin_active = T.bulletin_roll_due = T.bulletin_done = 0;
        T.bulletin_confirmed = T.bulletin_lacking = net_set{};
        T.bulletin_crc = 0;
        T.bulletin_tag = 0;
        T.bulletin_len = uint16_t(len);
        std::memcpy(T.bulletin_body, req->text, len);
        net_nc_bulletin_submit(np, 1);
        return;
    }
    // No reason set means that net_bulletin_ask accepted the text and net_tick_bulletin_ask will
    // send it.
    if (!why) return;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", why)};
    char text[200];
    if (!ns->net_packed)
        std::snprintf(text, sizeof text, "Your station is in no net, so it cannot send a bulletin.");
    else if (std::strcmp(why, "not_a_member") == 0)
        std::snprintf(text, sizeof text,
                      "Net %s: your station has no member number yet, so it cannot ask for a bulletin.",
                      ns->net_name);
    else if (!len)
        std::snprintf(text, sizeof text, "Net %s: the bulletin is empty, so nothing was sent.", ns->net_name);
    else if (len > size_t(NET_BULLETIN_MAX))
        std::snprintf(
            text, sizeof text,
            "Net %s: the bulletin has %zu characters, more than the %d one may carry, so nothing was "
            "sent.",
            ns->net_name, len, NET_BULLETIN_MAX);
    else
        std::snprintf(
            text, sizeof text,
            "Net %s: your last bulletin is still on its way to net control, so this one was not sent; "
            "send it again when that one is done.",
            ns->net_name);
    net_refuse(np, "net_bulletin_refused", kv, std::size(kv), "%s", text);
}

// Stores the one pending request; it sends nothing itself. False means that a request is still
// open or that the text is empty or does not fit, so the caller has to look at the length to know
// which.
bool net_bulletin_ask(nets *np, const uint8_t *body, size_t len) {
    event_loop *loop = nets_loop(np);
    auto &A = np->state.traffic.bulletin_ask;
    if (A.active || len < 1 || len > sizeof A.body) return false;
    std::memcpy(A.body, body, len);
    A.len = uint16_t(len);
    // Built from our callsign and the bare text, just as net_on_message builds it for a received
    // copy, so that net control's repeat can be matched to this request.
    A.id = net_msg_id(event_loop_callsign(loop), body, len);
    A.active = 1;
    A.tries = 0;
    // A due time of 0 lets the next tick send at once.
    A.next_ms = 0;
    A.first_outbox_id = -1;
    return true;
}

void net_tick_bulletin_ask(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    auto &A = ns->traffic.bulletin_ask;
    if (!A.active) return;
    // A request makes sense just for a numbered member with somebody else in the seat. Having
    // become net control also drops it: the text is not turned into a bulletin of our own.
    if (!ns->net_packed || !ns->own_number || net_is_nc(ns)) {
        log_kv_event(LOG_INFO, "net_bulletin_ask_dropped",
                     {log_kv_str("why", net_is_nc(ns) ? "we_are_net_control" : "not_a_member")});
        A.active = 0;
        return;
    }
    // 0 means wait, 2 means the tries are used up, and anything else sends now.
    const int step = seat_ack_send_step(A.tries, now >= A.next_ms);
    if (step == 0) return;
    if (step == 2) {
        log_kv_event(LOG_WARN, "net_bulletin_not_taken_up",
                     {log_kv_str("net", ns->net_name), log_kv_u32("tries", A.tries)});
        char text[256];
        std::snprintf(
            text, sizeof text,
            "Net %s: net control %s did not take up your bulletin; send it again, or reach net control by "
            "callsign",
            ns->net_name, ns->nc_callsign);
        event_loop_notify(loop, 2, "net_bulletin_not_taken_up", text);
        A.active = 0;
        return;
    }
    int64_t row = -1;
    const bool queued = submit_to_net(np, A.body, A.len, PAYLOAD_KIND_NET_BULLETIN, &row);
    // A retry takes over the send tick of the first try's row. If the first try was not queued,
    // first_outbox_id is still -1 and inherit_tick does nothing.
    if (queued && A.tries > 0) inherit_tick(np, A.first_outbox_id, row);
    if (queued && A.tries == 0) A.first_outbox_id = row;
    // Counted even when the submit failed, so an outbox that keeps refusing still leads to the
    // not-taken-up notice instead of endless tries. The wait below takes the number from zero:
    // after the first send tries is 1 and the index 0.
    A.tries++;
    const uint64_t cycle_ms = uint64_t(ncv_cycle_s(np)) * 1000;
    A.next_ms = now + seat_ack_wait_ms(3, A.tries - 1u, cycle_ms, net_ack_draw_ms(np, A.id, A.tries));
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", ns->nc_callsign),
                         log_kv_u32("len", A.len),        log_kv_u32("try", A.tries),
                         log_kv_i64("tx_id", row),        log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_MAC, "net_bulletin_asked", kv, std::size(kv));
}

// Queues the stored bulletin body for round 1 or 2 and puts the state back to "not keyed yet". It
// leaves bulletin_confirmed alone, so a second round builds on the first; callers starting a new
// bulletin clear the sets themselves.
bool net_nc_bulletin_submit(nets *np, int round) {
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    const int64_t previous = T.bulletin_outbox_id;
    int64_t row = -1;
    if (!T.bulletin_len ||
        !submit_to_net(np, T.bulletin_body, T.bulletin_len, PAYLOAD_KIND_NET_BULLETIN, &row)) {
        log_kv_event(LOG_WARN, "net_bulletin_submit_failed",
                     {log_kv_str("net", ns->net_name), log_kv_u32("round", uint32_t(round))});
        T.bulletin_active = 0;
        return false;
    }
    // previous was read before the new row id replaces it; round 2 is the same bulletin, so its
    // row takes over the send tick of round 1.
    if (round == 2) inherit_tick(np, previous, row);
    T.bulletin_round = uint8_t(round);
    T.bulletin_outbox_id = row;
    // A CRC of 0 is the mark for "waiting to be keyed" in net_tick_nc_bulletin. The old value has
    // to go, or the tick would take the new round as already sent.
    T.bulletin_crc = 0;
    T.bulletin_active = 1;
    T.bulletin_roll_due = 0;
    T.bulletin_done = 0;
    T.bulletin_check_ms = 0;
    log_kv_event(LOG_INFO, "net_bulletin_submitted",
                 {log_kv_str("net", ns->net_name), log_kv_u32("round", uint32_t(round)),
                  log_kv_i64("tx_id", row), log_kv_u32("len", T.bulletin_len)});
    net_publish_status(np);
    return true;
}

void net_on_own_send_keyed(nets *np, int64_t outbox_id, uint16_t crc16, const char *dst) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    char net[NET_NAME_LEN + 1];
    uint64_t packed = 0;
    // Worked out anew for every send that is keyed, so a message to another address clears a flag
    // left by an earlier one. net_traffic_own_aired uses it up when the send is over.
    T.own_msg_airing = dst && ns->safety_critical && ns->own_number && !we_are_nc(np) && ns->nc_callsign[0] &&
                       net_msg_net_of(dst, net, sizeof net, &packed) && ns->net_packed && packed == ns->net_packed;
    // The row id ties the keyed send to the current round; a late row from an earlier round or
    // another message is ignored. CRC 0 is ignored too, since it would read as not keyed.
    if (!T.bulletin_active || T.bulletin_done || outbox_id <= 0 || outbox_id != T.bulletin_outbox_id ||
        !crc16)
        return;
    T.bulletin_crc = crc16;
    T.bulletin_tag = net_crc_fold(crc16);
    T.bulletin_roll_due = 1;
    // Remembers which transmitter submission this was. The tick holds the roll call back until the
    // completed sequence has reached it, so members are not asked about a bulletin that is still
    // on the air.
    T.bulletin_submit_seq =
        el_transmitter_ops_of(loop).last_submit_seq
            ? el_transmitter_ops_of(loop).last_submit_seq(event_loop_get_transmitter(loop))
            : 0;
    log_kv_event(LOG_INFO, "net_bulletin_keyed",
                 {log_kv_str("net", ns->net_name), log_kv_u32("round", T.bulletin_round),
                  log_kv_u32("crc16", crc16), log_kv_u32("tag", T.bulletin_tag)});
}

void net_traffic_own_aired(nets *np, uint64_t) {
    event_loop *loop = nets_loop(np);
    if (!loop || !np->state.traffic.own_msg_airing) return;
    np->state.traffic.own_msg_airing = 0;
    // Net control says a member's message again 300 ms after it, once its send queue lets it go
    // (about a second here, on the hub's timeline); a beacon of ours drawn into that second keyed
    // over its front unheard by either side. Until it is on the air we keep still.
    constexpr uint64_t k_again_listen_ms = 2000;
    air_reply_yield(loop, k_again_listen_ms, "net_say_again", np->state.nc_callsign);
}

// Ends a bulletin without a result. Setting bulletin_done stops the tick from reporting it again
// and frees the place for the next one.
void net_nc_bulletin_abandon(nets *np, const char *why, const char *text) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    T.bulletin_done = 1;
    T.bulletin_roll_due = 0;
    log_kv_event(
        LOG_WARN, "net_bulletin_abandoned",
        {log_kv_str("net", ns->net_name), log_kv_u32("round", T.bulletin_round), log_kv_str("why", why)});
    char note[200];
    std::snprintf(note, sizeof note, "Net %s: the bulletin was not confirmed (%s)", ns->net_name, text);
    event_loop_notify(loop, 2, "net_bulletin_abandoned", note);
    net_publish_status(np);
}

// Takes net control's bulletin through three waits, told apart by its fields: no CRC means not
// keyed, bulletin_roll_due means the roll call is still to be asked for, and neither means the
// roll call is pending or running. net_nc_bulletin_after_roll then finishes it or starts round 2.
void net_tick_nc_bulletin(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (!T.bulletin_active || T.bulletin_done) return;
    if (!net_is_nc(ns)) {
        net_nc_bulletin_abandon(np, "seat_lost", "this station is no longer net control");
        return;
    }
    if (!T.bulletin_crc) {
        if (now < T.bulletin_check_ms || !event_loop_get_station_manager(loop)) return;
        T.bulletin_check_ms = now + k_outbox_check_ms;
        arena *a = arena_create(4096);
        outbox_item item{};
        const int found = a ? station_manager_outbox_get(event_loop_get_station_manager(loop),
                                                         T.bulletin_outbox_id, a, &item)
                            : -1;
        arena_destroy(a);
        // A row that is gone or finished without a CRC recorded here will not be keyed any more,
        // so waiting on would block later bulletins. A lookup that failed, or an arena that could
        // not be made, gives another value and is tried again a second later.
        if (found == 0 || (found == 1 && (item.state == OUTBOX_SENT || item.state == OUTBOX_FAILED ||
                                          item.state == OUTBOX_EXPIRED)))
            net_nc_bulletin_abandon(np, "not_aired", "it could not be sent");
        return;
    }
    if (T.bulletin_roll_due) {
        transmitter *tx = event_loop_get_transmitter(loop);
        // Without a transmitter or a completed_seq hook the recorded number stands in for the
        // completed one, so the comparison below passes and the roll call is not held up for good.
        const uint64_t done = tx && el_transmitter_ops_of(loop).completed_seq
                                  ? el_transmitter_ops_of(loop).completed_seq(tx)
                                  : T.bulletin_submit_seq;
        if (ns->roll_active || ns->roll_wanted || done < T.bulletin_submit_seq) return;
        T.bulletin_roll_due = 0;
        ns->roll_req_first = ns->roll_req_last = 0;
        ns->roll_wanted = 1;
        if (!ns->roll_wait.count) ns->roll_wait.first_ms = now;
        // The roll call carries the bulletin's tag, and net_nc_bulletin_after_roll accepts just a
        // roll with that same tag as the answer.
        ns->next_roll_tag = T.bulletin_tag;
        log_kv_event(LOG_INFO, "net_bulletin_roll_wanted",
                     {log_kv_str("net", ns->net_name), log_kv_u32("round", T.bulletin_round),
                      log_kv_u32("tag", T.bulletin_tag)});
        return;
    }
    // A roll call that ran to its end would have set bulletin_done or, by starting round 2,
    // cleared the CRC. Getting here with no roll active or wanted means it was dropped.
    if (!ns->roll_active && !ns->roll_wanted)
        net_nc_bulletin_abandon(np, "roll_abandoned", "its roll call was interrupted");
}

void net_nc_bulletin_after_roll(nets *np, uint8_t seq, uint8_t tag, const net_set &called_in,
                                const net_set &confirmed) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_traffic &T = ns->traffic;
    if (!T.bulletin_active || T.bulletin_done || !tag || tag != T.bulletin_tag) return;
    net_set called = called_in;
    // Net control sent the bulletin, so its own number must not show up as lacking.
    net_set_del(&called, ns->own_number);
    // Confirmations add up over the rounds, while lacking is worked out anew. With 2, 3 and 4
    // called and 2 and 3 confirming, 4 is lacking and round 2 goes out; if 4 alone confirms then,
    // the set holds 2, 3 and 4 and nobody is lacking.
    T.bulletin_confirmed.w[0] |= called.w[0] & confirmed.w[0];
    T.bulletin_confirmed.w[1] |= called.w[1] & confirmed.w[1];
    T.bulletin_lacking = net_set_minus(called, T.bulletin_confirmed);
    log_kv_event(
        LOG_INFO, "net_bulletin_tally",
        {log_kv_str("net", ns->net_name), log_kv_u32("round", T.bulletin_round), log_kv_u32("seq", seq),
         log_kv_u32("tag", tag), log_kv_u32("confirmed", uint32_t(net_set_count(&T.bulletin_confirmed))),
         log_kv_u32("lacking", uint32_t(net_set_count(&T.bulletin_lacking)))});
    // One repeat is all there is: after round 2 the bulletin is finished, and members still
    // lacking are named to the operator.
    if (!net_set_empty(&T.bulletin_lacking) && T.bulletin_round == 1) {
        net_nc_bulletin_submit(np, 2);
        return;
    }
    bulletin_finish(np);
}

bool net_traffic_is_net(nets *np, const char *sender, const char *addressee, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return false;
    // Anything sent to a net address counts, our net or not, and even when we are in no net.
    if (addressee && net_msg_net_of(addressee, nullptr, 0, nullptr)) return true;
    net_state *ns = &np->state;
    if (!ns->net_packed) return false;
    bool live = ns->nc_callsign[0] && ncv_nc_alive(np, now);
    const uint64_t seen = ns->seat.other_net_ms;
    // With net control silent, a recent sighting of the other net can still keep the net alive. A
    // time of 0 means there was none, and the station manager, where there is one, has to agree
    // that what was heard then counts.
    if (!live && seen && now - seen < ncv_vacant_ms(np))
        live = !event_loop_get_station_manager(loop) ||
               station_manager_heard_counts_ms(event_loop_get_station_manager(loop), int64_t(seen));
    if (!live) return false;
    return (sender && net_is_member_cs(ns, sender)) || (addressee && net_is_member_cs(ns, addressee));
}

bool net_foreign_net_traffic(nets *np, const char *sender) {
    event_loop *loop = nets_loop(np);
    if (!loop || !sender) return false;
    const net_state *ns = &np->state;
    // True for a station that has a net set but neither a number in it nor the seat, when the
    // sender is one of that net's members.
    return ns->net_packed && !ns->own_number && !net_is_nc(ns) && net_is_member_cs(ns, sender);
}
