// Owner instructions, recall and the net control's remove and hand-over.
#include "daemon/nets/net_instruct.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/air/beacons.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_ops.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_state.h"
#include "daemon/nets/seat_timing.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"

namespace {

// Keeps one pending instruction in ns->instruct and drives it from request to outcome.
// net_owner_instruct checks and stores it, net_tick_instruct sends and repeats it, and
// net_on_instruct runs the matching action on the station that holds the seat. No direct reply is
// awaited: the owner's side takes the wanted change showing up in its own net_state as the answer.
// Operator calls such as net_delegate act locally or queue an instruction, depending on who holds
// the seat. Leaving the seat is requested through close_req and a deadline, not completed here.
constexpr int k_wait = 0, k_send = 1;
// Delay between an obeyed instruction and the re-anchor that net_on_instruct schedules.
constexpr uint64_t k_reanchor_ms = 3000;
// Time allowed for the goodbye, counted from the moment a close or hand-over is requested.
constexpr uint64_t k_goodbye_ms = 15000;

void notice(nets *np, const char *code, const char *text) {
    event_loop *loop = nets_loop(np);
    event_loop_notify(loop, 1, code, text);
}

void refused(nets *np, uint8_t kind, const char *cs, const char *why, const char *text) {
    const log_kv kv[] = {log_kv_str("kind", net_instruct_kind_of(kind)->name), log_kv_str("cs", cs ? cs : ""),
                         log_kv_str("why", why)};
    // The finished text goes through "%s", so a percent sign in a callsign or net name is not read
    // as a format.
    net_refuse(np, "net_instruct_refused", kv, std::size(kv), "%s", text);
}

const char *owner_or_unknown(const net_state *ns) { return ns->owner[0] ? ns->owner : "(not known yet)"; }

// A removed member keeps its row with NET_ROW_LEFT set, so finding a row is not enough to prove
// membership.
const net_roster_row *live_row(const net_state *ns, const char *cs) {
    const net_roster_row *r = net_roster_find_c(ns, cs);
    return r && !(r->flags & NET_ROW_LEFT) ? r : nullptr;
}

// Number 0 means no number and matches no row, even if a row holds 0. Rows marked left are still
// returned, so a repeated remove finds its target.
const net_roster_row *row_of_number(const net_state *ns, uint8_t number) {
    if (!number) return nullptr;
    for (int i = 0; i < ns->roster_count; i++)
        if (ns->roster[i].number == number) return &ns->roster[i];
    return nullptr;
}

// The net control was seen to act on the instruction.
bool instruct_done(nets *np) {
    // Judged from this station's own copy of the net state. NET_INSTRUCT_CLOSE has no test and
    // falls to false; net_tick_instruct drops it without a notice once net_packed is zero.
    const net_state *ns = &np->state;
    const net_instruct_state &in = ns->instruct;
    switch (in.kind) {
        case NET_INSTRUCT_REMOVE: {
            const net_roster_row *r = net_roster_find_c(ns, in.callsign);
            // A row that is gone counts as removed, just like one that is still listed with the
            // left flag.
            return !r || (r->flags & NET_ROW_LEFT);
        }
        case NET_INSTRUCT_ALTERNATE: {
            const net_roster_row *r = net_roster_find_c(ns, in.callsign);
            return r && net_row_alt_rank(r->flags) == in.value;
        }
        case NET_INSTRUCT_PERIOD:
            return ns->cycle_period_s == net_period_of_code(in.value);
        case NET_INSTRUCT_HAND_OVER:
            // Either the target already sits as net control, or it has been named successor. The
            // zero test keeps an unset successor_number from matching an instruction without a
            // number.
            return net_cs_equal(ns->nc_callsign, in.callsign) ||
                   (ns->seat.successor_number && ns->seat.successor_number == in.number);
        case NET_INSTRUCT_LEVEL:
            // Both sides are reduced to true or false, so a level of 1 matches any nonzero
            // safety_critical.
            return (ns->safety_critical != 0) == (in.value != 0);
        case NET_INSTRUCT_REPORT:
            return in.report_heard != 0;
        default:
            return false;
    }
}

// Picks the random part of the wait before the next try, spread over more slots when more stations
// are around.
uint32_t instruct_draw(nets *np) {
    event_loop *loop = nets_loop(np);
    const net_instruct_state &in = np->state.instruct;
    // Counts stations heard here in the last 1800 seconds. The count is asked for up to 12, as
    // more would not change the slot number below.
    const int heard = station_manager_heard_here_count_upto(event_loop_get_station_manager(loop),
                                                            platform_wall_ms() / 1000 - 1800, nullptr, 12);
    // The slot count is held between 6 and 12: 2 stations heard give 6 slots, 9 give 9.
    const uint32_t slots = heard < 6 ? 6 : uint32_t(heard > 12 ? 12 : heard);
    // Kind, number and try are all mixed in, so a repeat draws with different entropy. Kind 2,
    // number 5 on try 1 gives 517 ^ 65536 = 66053.
    const uint32_t entropy = (uint32_t(in.kind) * 256u + in.number) ^ (uint32_t(in.tries) << 16);
    return air_slot_draw(loop, entropy, slot_tag("nins"), 1500, 0, slots, SLOT_DRAW_EVEN);
}

void give_up(nets *np) {
    net_state *ns = &np->state;
    net_instruct_state &in = ns->instruct;
    char text[220];
    // A report comes by mail and can arrive long after the last send, so this kind stays pending.
    // sends_done stops further sending while instruct_done can still see report_heard, and it lets
    // net_owner_instruct replace the request.
    if (in.kind == NET_INSTRUCT_REPORT) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("kind", "report"),
                             log_kv_u32("tries", in.tries)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_instruct_sends_done", kv, std::size(kv));
        std::snprintf(
            text, sizeof text,
            "Net %s: no mail with the net's state has come from net control %s yet; it may still be on "
            "its way by relay.",
            ns->net_name, ns->nc_callsign);
        notice(np, "net_instruct_unanswered", text);
        in.sends_done = 1;
        return;
    }
    const net_instruct_kind *k = net_instruct_kind_of(in.kind);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("kind", k->name),
                         log_kv_u32("tries", in.tries)};
    log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_instruct_unanswered", kv, std::size(kv));
    std::snprintf(text, sizeof text, "Net %s: net control %s did not act on your request to %s", ns->net_name,
                  ns->nc_callsign, k->phrase);
    // The notice is built and sent before the reset below, since its text and log fields come from
    // the instruction being cleared.
    notice(np, "net_instruct_unanswered", text);
    in = net_instruct_state{};
    net_publish_status(np);
}

// Makes one attempt to send. Every return before tries++ leaves the try uncounted, so waiting for
// the air does not use up the limited number of sends.
void send_instruct(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_instruct_state &in = ns->instruct;
    // next_ms is left as it is, so the next tick comes straight back here until the air is free.
    // net_wait_note records the reason, and net_wait_done closes that record after a successful
    // send.
    if (!air_voluntary_beacon_clear(loop, now)) {
        const char *why = air_beacon_block_reason(loop);
        net_wait_note(&in.wait, "instruct", ns->nc_callsign, why ? why : "busy", now);
        return;
    }
    ::net_instruct rec{};
    uint8_t frame[11] = {};
    // A short tag of the net's hash goes in the frame. net_on_instruct compares it with its own
    // and ignores instructions meant for another net.
    rec.hash_check = net_tag(net_hash(ns->net_packed));
    rec.kind = in.kind;
    rec.number = in.number;
    rec.value = in.value;
    // A frame that cannot be built ends the instruction. Left pending, it would come back here on
    // each tick with the same input.
    if (!callsign_compress(event_loop_callsign(loop), rec.callsign) || pack_net_instruct(&rec, frame) != 0) {
        in = net_instruct_state{};
        return;
    }
    if (!net_can_transmit(np)) return;
    // net_submit_heartbeat_chain takes an array of 11-byte frames, so the single frame is passed
    // as an array of one.
    const uint8_t(*frames)[11] = reinterpret_cast<const uint8_t(*)[11]>(frame);
    if (!net_submit_heartbeat_chain(np, frames, 1, now, false, nullptr, TX_KIND_NET_ORIGIN)) return;
    // Raised before the wait is worked out: instruct_draw mixes in the new count, and
    // seat_ack_wait_ms gets tries - 1, which is 0 after the first send.
    in.tries++;
    // Remembers which station held the seat at this send, as nc_callsign can change before the
    // next one.
    net_cs_copy(in.sent_to, sizeof in.sent_to, ns->nc_callsign);
    net_wait_done(&in.wait, "instruct", ns->nc_callsign, now);
    // Widened to 64 bits before the multiplication, so a long cycle in milliseconds cannot
    // overflow 32 bits.
    const uint64_t cycle_ms = uint64_t(ncv_cycle_s(np)) * 1000;
    in.next_ms = now + seat_ack_wait_ms(2, in.tries - 1u, cycle_ms, instruct_draw(np));
    const log_kv kv[] = {
        log_kv_str("net", ns->net_name), log_kv_str("kind", net_instruct_kind_of(in.kind)->name),
        log_kv_u32("number", in.number), log_kv_u32("value", in.value), log_kv_u32("try", in.tries)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_net_instruct", kv, std::size(kv));
}

// The net control carries out an instruction; true when it could.
bool obey(nets *np, const ::net_instruct &rec, uint64_t now) {
    net_state *ns = &np->state;
    const net_roster_row *row = row_of_number(ns, rec.number);
    net_op_request req{};
    switch (rec.kind) {
        case NET_INSTRUCT_REMOVE:
            return row && net_nc_remove(np, row->callsign);
        case NET_INSTRUCT_ALTERNATE:
            // The rank is kept in two bits of the row flags, so 3 is the highest that fits. Rank 0
            // is accepted and clears the member's rank.
            if (!row || rec.value > 3) return false;
            req.op = NET_OP_ALTERNATE;
            net_cs_copy(req.callsign, sizeof req.callsign, row->callsign);
            req.small_arg = rec.value;
            net_op(np, &req, now);
            // Reads the same row again after net_op, which relies on the row staying at its place
            // in the roster array.
            return net_row_alt_rank(row->flags) == rec.value;
        case NET_INSTRUCT_PERIOD:
            req.op = NET_OP_PERIOD;
            // The frame carries a period code; it is turned into seconds here, and the check below
            // compares seconds with seconds.
            req.period_s = uint16_t(net_period_of_code(rec.value));
            net_op(np, &req, now);
            return ns->cycle_period_s == req.period_s;
        case NET_INSTRUCT_HAND_OVER:
            // Passes delegate as true, the same as when the owner hands over from its own seat in
            // net_delegate.
            return row && net_nc_hand_over(np, row->callsign, true, now);
        case NET_INSTRUCT_CLOSE: {
            uint8_t close_net = 0, close_auto = 0;
            // Both flags are filled from one call before close_req is set, so whatever acts on
            // close_req finds the kind of goodbye already decided.
            seat_goodbye_flags(1, &close_net, &close_auto);
            ns->seat.close_net = close_net;
            ns->seat.close_auto = close_auto;
            ns->seat.goodbye_deadline_ms = now + k_goodbye_ms;
            ns->seat.close_req = 1;
            const log_kv kv[] = {log_kv_str("net", ns->net_name)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_requested", kv, std::size(kv));
            // True means the close was requested, not that the net has closed.
            return true;
        }
        case NET_INSTRUCT_LEVEL:
            req.op = NET_OP_SET_TYPE;
            // Any nonzero value is sent on as 1, and the result is compared the same way.
            req.flag = rec.value ? 1 : 0;
            net_op(np, &req, now);
            return (ns->safety_critical != 0) == (rec.value != 0);
        case NET_INSTRUCT_REPORT:
            return net_report_mail(np, "asked", now);
        default:
            return false;
    }
}

}  // namespace

bool net_owner_off_seat(nets *np) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    // The seat_standing test leaves out an owner that is claiming the seat, and the nc_callsign
    // test one that does not know whom to address. net_tick_instruct repeats this check on every
    // pass, since the seat can move while an instruction waits.
    return ns->net_packed && !net_is_nc(ns) && ns->seat_standing == NET_SEAT_NONE && ns->nc_callsign[0] &&
           !net_cs_equal(ns->nc_callsign, event_loop_callsign(loop)) &&
           net_cs_equal(ns->owner, event_loop_callsign(loop));
}

// Queues the instruction without sending it. The reset leaves tries and next_ms at 0, so the first
// send is due on the next tick at which this station is still off the seat.
void net_owner_instruct(nets *np, uint8_t kind, const char *callsign, uint8_t value, uint64_t) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const net_instruct_kind *k = net_instruct_kind_of(kind);
    uint8_t number = 0;
    if (k->names_member) {
        const net_roster_row *r = callsign && *callsign ? live_row(ns, callsign) : nullptr;
        // The frame names a member by number alone, so a row without a number cannot be addressed;
        // row_of_number on the far side rejects 0. The owner itself is not a valid target either.
        if (!r || net_cs_equal(callsign, event_loop_callsign(loop)) || !r->number) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "Net %s: %s is not a member, so net control was not asked to %s.", ns->net_name,
                          callsign ? callsign : "", k->phrase);
            refused(np, kind, callsign, "not_member", text);
            return;
        }
        number = r->number;
    }
    net_instruct_state &in = ns->instruct;
    // There is room for one instruction. A report that has used up its sends gives way to the new
    // request, while anything still being sent is kept and the new request refused.
    if (in.pending) {
        if (in.kind == NET_INSTRUCT_REPORT && in.sends_done) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("kind", "report"),
                                 log_kv_str("by", k->name)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_instruct_replaced", kv, std::size(kv));
        } else {
            char text[200];
            std::snprintf(
                text, sizeof text,
                "Net %s: your last instruction is still on its way to net control; try again when it is "
                "done.",
                ns->net_name);
            refused(np, kind, callsign, "busy", text);
            return;
        }
    }
    in = net_instruct_state{};
    in.pending = 1;
    in.kind = kind;
    in.number = number;
    in.value = value;
    // in.callsign stays empty for kinds that name no member. instruct_done looks the member up by
    // it, so it must be set whenever the kind needs one.
    if (k->names_member) net_cs_copy(in.callsign, sizeof in.callsign, callsign);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("kind", k->name),
                         log_kv_str("cs", in.callsign),   log_kv_u32("number", number),
                         log_kv_u32("value", value),      log_kv_str("to", ns->nc_callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_instruct_wanted", kv, std::size(kv));
    net_publish_status(np);
}

// Takes one step of the pending instruction. The order of checks matters: the result is looked for
// before the seat and sends_done checks, so a late answer still ends the wait.
void net_tick_instruct(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_instruct_state &in = ns->instruct;
    if (!in.pending) return;
    // Without a net there is nobody to ask, so the instruction goes without a notice to the
    // operator.
    if (!ns->net_packed) {
        in = net_instruct_state{};
        return;
    }
    // An ordinary instruction is not judged before its first send. If the owner asks for a period
    // its own copy already shows, the request still goes out once. A report can be finished at
    // once, as report_heard started at zero with the request.
    if ((in.tries > 0 || in.kind == NET_INSTRUCT_REPORT) && instruct_done(np)) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name),
                             log_kv_str("kind", net_instruct_kind_of(in.kind)->name),
                             log_kv_u32("tries", in.tries)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_instruct_done", kv, std::size(kv));
        in = net_instruct_state{};
        net_publish_status(np);
        return;
    }
    if (!net_owner_off_seat(np)) {
        const bool owner = net_cs_equal(ns->owner, event_loop_callsign(loop));
        // Dropped when the station is no longer owner or runs the net in its own right. Otherwise,
        // as while it claims the seat or is acting, the instruction is kept and sending pauses.
        if (!owner || (net_is_nc(ns) && !ns->acting)) in = net_instruct_state{};
        return;
    }
    if (in.sends_done) return;
    // The step depends on the tries made and on whether next_ms has passed. Anything other than
    // k_wait and k_send means the tries are used up.
    const int step = seat_ack_send_step(in.tries, now >= in.next_ms);
    if (step == k_wait) return;
    if (step != k_send) {
        give_up(np);
        return;
    }
    send_instruct(np, now);
}

void net_on_instruct(nets *np, const char *sender, const uint8_t *frame, uint64_t heard) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    ::net_instruct rec{};
    // Frames that do not unpack, are for another net or reach a station off the seat are dropped
    // without a log line, as they can be normal traffic on a shared channel.
    if (unpack_net_instruct(frame, &rec) != 0) return;
    if (!net_is_nc(ns) || rec.hash_check != net_tag(net_hash(ns->net_packed))) return;
    char from[16] = "";
    if (!callsign_decompress(rec.callsign, from, sizeof from) || !callsign_is_valid(from)) return;
    // When the chain named its sender, that name must agree with the callsign inside the frame.
    if (sender && *sender && !net_cs_equal(sender, from)) return;
    const char *kind = net_instruct_kind_of(rec.kind)->name;
    // An unknown owner matches nobody, so until the owner is known no instruction is obeyed. One
    // that carries this station's own callsign is refused too.
    if (!ns->owner[0] || !net_cs_equal(from, ns->owner) || net_cs_equal(from, event_loop_callsign(loop))) {
        const log_kv kv[] = {log_kv_str("from", from),         log_kv_str("kind", kind),
                             log_kv_u32("number", rec.number), log_kv_u32("value", rec.value),
                             log_kv_bool("obeyed", false),     log_kv_str("why", "not_owner")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "rx_net_instruct", kv, std::size(kv));
        return;
    }
    const bool obeyed = obey(np, rec, heard);
    const log_kv kv[] = {log_kv_str("from", from),         log_kv_str("kind", kind),
                         log_kv_u32("number", rec.number), log_kv_u32("value", rec.value),
                         log_kv_bool("obeyed", obeyed),    log_kv_str("why", obeyed ? "" : "cannot")};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_RX, "rx_net_instruct", kv, std::size(kv));
    // An obeyed change brings a re-anchor 3 seconds after the frame was heard. One already set is
    // kept: instructions at 10000 and 11000 give a single re-anchor at 13000. Close and hand-over
    // set close_req and so skip it, and a report changes nothing in the net.
    if (obeyed && rec.kind != NET_INSTRUCT_REPORT && !ns->seat.close_req && !ns->seat.reanchor_at_ms)
        ns->seat.reanchor_at_ms = heard + k_reanchor_ms;
}

// Takes one of two ways back. An owner already in the seat as acting net control just drops the
// acting and delegated marks; an owner off the seat has to claim it.
void net_owner_recall(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!ns->net_packed) {
        const log_kv kv[] = {log_kv_str("why", "no_net")};
        net_refuse(np, "net_recall_refused", kv, std::size(kv),
                   "Recall: your station is in no net, so there is nothing to take back.");
        return;
    }
    if (!net_cs_equal(ns->owner, event_loop_callsign(loop))) {
        const log_kv kv[] = {log_kv_str("why", "not_owner")};
        net_refuse(np, "net_recall_refused", kv, std::size(kv), "Net %s: only its owner %s can recall it.",
                   ns->net_name, owner_or_unknown(ns));
        return;
    }
    if (net_is_nc(ns) && ns->acting) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from", "seat")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_recalls", kv, std::size(kv));
        ns->delegated = ns->acting = ns->seat_delegated = 0;
        // The recall is tied to this station and the present term, so the seat code can tell which
        // term it applies to.
        net_cs_copy(ns->seat.recall_target_cs, sizeof ns->seat.recall_target_cs, event_loop_callsign(loop));
        ns->seat.recall_target_term = uint8_t(ns->term);
        ns->persist_due = 1;
        net_publish_status(np);
        return;
    }
    // An owner that is already claiming comes through here too and starts its claim anew;
    // was_candidate records that in the log.
    if (ns->seat_standing != NET_SEAT_HOLDING) {
        const bool was_candidate = ns->seat_standing == NET_SEAT_CLAIMING;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from", ns->nc_callsign),
                             log_kv_bool("was_candidate", was_candidate)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_owner_recalls", kv, std::size(kv));
        net_start_claim(np, 1, now, false);
        // Cleared after net_start_claim, so that whatever it leaves in these two fields does not
        // stand.
        ns->seat.claim_restored = 0;
        ns->seat.volunteering = 0;
        net_publish_status(np);
        return;
    }
    const log_kv kv[] = {log_kv_str("why", "seated")};
    net_refuse(np, "net_recall_refused", kv, std::size(kv), "Net %s: your station already runs the net.",
               ns->net_name);
}

void net_report_request(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const bool owner = ns->net_packed && net_cs_equal(ns->owner, event_loop_callsign(loop));
    // A station in no net counts as not owner here, which is why the texts below test net_packed
    // first to give the more exact reason.
    const char *why = !owner ? "not_owner" : (net_is_nc(ns) && !ns->acting) ? "seated" : nullptr;
    if (why) {
        char text[200];
        if (!ns->net_packed)
            std::snprintf(text, sizeof text, "Your station is in no net, so it cannot ask for a net report.");
        else if (!owner)
            std::snprintf(text, sizeof text, "Net %s: only its owner %s can ask net control for a report.",
                          ns->net_name, owner_or_unknown(ns));
        else
            std::snprintf(text, sizeof text,
                          "Net %s: your station runs the net itself, so there is no net control to ask for a "
                          "report.",
                          ns->net_name);
        refused(np, NET_INSTRUCT_REPORT, "", why, text);
        return;
    }
    net_owner_instruct(np, NET_INSTRUCT_REPORT, nullptr, 0, now);
}

// Marks the row as left instead of deleting it, so the removal itself can be sent out in roster
// frames.
bool net_nc_remove(nets *np, const char *callsign) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (!net_is_nc(ns) || !callsign || net_cs_equal(callsign, event_loop_callsign(loop))) return false;
    net_roster_row *row = net_roster_find(ns, callsign);
    if (!row) return false;
    // Removing a member twice is a success with no second change. The owner repeats its
    // instruction until it sees the result, and a repeat must not raise the edition again.
    if (row->flags & NET_ROW_LEFT) return true;
    row->flags |= NET_ROW_LEFT;
    ns->edition = net_edition_raise(ns->edition);
    // Queues the row for an early heartbeat frame. The pointer difference is a valid index because
    // net_roster_find returned a row of this same array.
    net_roster_ride_next(ns, int(row - ns->roster));
    row->listed_here = 1;
    row->relisted_ms = 0;
    ns->persist_due = 1;
    const log_kv kv[] = {log_kv_str("cs", row->callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_member_removed", kv, std::size(kv));
    net_publish_status(np);
    return true;
}

namespace {

// Why the seat may not be handed to callsign now, or null.
const char *hand_over_why(nets *np, const char *callsign) {
    const net_state *ns = &np->state;
    if (!net_is_nc(ns)) return "not_seated";
    if (!callsign || !live_row(ns, callsign) || net_cs_equal(callsign, event_loop_callsign(nets_loop(np))))
        return "not_member";
    if (ns->seat.close_req) return "leaving";
    return nullptr;
}

}  // namespace

// Names the successor and asks the seat to leave; true means the request was accepted. Until
// close_req is cleared, a second call is refused as leaving, even for the same callsign.
bool net_nc_hand_over(nets *np, const char *callsign, bool delegate, uint64_t now) {
    net_state *ns = &np->state;
    const char *why = hand_over_why(np, callsign);
    if (why) {
        const log_kv kv[] = {log_kv_str("cs", callsign ? callsign : ""), log_kv_str("why", why)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_delegate_refused", kv, std::size(kv));
        return false;
    }
    net_seat &s = ns->seat;
    net_cs_copy(s.successor_cs, sizeof s.successor_cs, callsign);
    s.handover_mark = delegate ? 1 : 0;
    // Both flags are zeroed because the net goes on under the successor, unlike the close
    // instruction in obey, which takes them from seat_goodbye_flags.
    s.close_net = s.close_auto = 0;
    s.close_req = 1;
    s.goodbye_deadline_ms = now + k_goodbye_ms;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", callsign)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_delegate_chosen", kv, std::size(kv));
    return true;
}

// From off the seat the wish travels as an instruction; an owner in its own seat hands over
// directly. An acting owner fits neither case and is refused.
void net_delegate(nets *np, const char *callsign, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    if (net_owner_off_seat(np)) {
        net_owner_instruct(np, NET_INSTRUCT_HAND_OVER, callsign, 0, now);
        return;
    }
    const bool owner = ns->net_packed && net_cs_equal(ns->owner, event_loop_callsign(loop));
    if (!owner || !net_is_nc(ns) || ns->acting) {
        const log_kv kv[] = {log_kv_str("cs", callsign ? callsign : ""), log_kv_str("why", "not_owner")};
        if (!ns->net_packed)
            net_refuse(np, "net_delegate_refused", kv, std::size(kv),
                       "Your station is in no net, so it cannot hand net control over.");
        else if (!owner)
            net_refuse(np, "net_delegate_refused", kv, std::size(kv),
                       "Net %s: only its owner %s can hand net control over.", ns->net_name,
                       owner_or_unknown(ns));
        else
            net_refuse(np, "net_delegate_refused", kv, std::size(kv),
                       "Net %s: your station does not hold the seat, so it cannot hand net control over.",
                       ns->net_name);
        return;
    }
    // Checked here as well as inside net_nc_hand_over, which only logs: this is where the operator
    // gets a readable reason. The seat is already known to be held, so just the leaving and member
    // cases remain.
    if (const char *why = hand_over_why(np, callsign)) {
        const char *cs = callsign ? callsign : "";
        const log_kv kv[] = {log_kv_str("cs", cs), log_kv_str("why", why)};
        if (std::strcmp(why, "leaving") == 0)
            net_refuse(
                np, "net_delegate_refused", kv, std::size(kv),
                "Net %s: your station is already leaving the seat, so it cannot hand net control to %s.",
                ns->net_name, cs);
        else
            net_refuse(np, "net_delegate_refused", kv, std::size(kv),
                       "Net %s: %s is not a member, so net control cannot be handed to it.", ns->net_name,
                       cs);
        return;
    }
    if (net_nc_hand_over(np, callsign, true, now)) {
        // Set once the hand-over is accepted, and marked for saving so that the delegation is
        // kept. net_owner_recall clears it when an acting owner takes over again.
        ns->delegated = 1;
        ns->persist_due = 1;
    }
}
