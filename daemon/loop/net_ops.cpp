// Net operations: what the operator's net commands do on the loop thread.
#include "daemon/loop/net_ops.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/net_follow.h"
#include "daemon/loop/net_seat.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_state.h"

namespace {

// An empty first callsign matches nothing, so two unset callsigns do not count as the same
// station.
bool same_cs(const char *a, const char *b) { return a && b && *a && strcasecmp(a, b) == 0; }

// Copies at most size - 1 bytes and always terminates; a null src gives an empty string. size must
// be at least 1, or size - 1 wraps.
void copy_text(char *dst, size_t size, const char *src) {
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Zero passes through as "no period given". Other values go to the nearest 30 s step from 150 to
// 600, halves upwards: 164 gives 29 / 30 = 0 and so 150, 165 gives 1 and so 180, and 585 gives 15
// and so 600.
uint16_t period_step(uint32_t p) {
    if (p == 0) return 0;
    if (p <= 150) return 150;
    if (p >= 600) return 600;
    return uint16_t(((p - 135) / 30) * 30 + 150);
}

void clear_join(net_state *ns) {
    ns->join_packed = 0;
    ns->join_name[0] = '\0';
    ns->join_standing = 0;
}

// Ends in one of three ways: a name that cannot be packed is refused, a net this station already
// runs as acting control is taken over with its roster and term intact, and anything else starts
// with a new roster and a claim. The leave and left marks are cleared before the name is checked,
// so a refused open withdraws a waiting leave as well.
void net_open(event_loop *loop, const net_op_request *req, uint64_t now) {
    net_state *ns = loop->net;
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
    if (net_is_nc(ns) && ns->net_packed == packed && ns->acting) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("from_owner", ns->owner)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_taken_over", kv, std::size(kv));
        // The old owner has to be saved before the next line overwrites it with this station's
        // callsign.
        copy_text(ns->taken_over_from, sizeof ns->taken_over_from, ns->owner);
        copy_text(ns->owner, sizeof ns->owner, loop->callsign);
        // No row may keep the mark of the former owner once ownership has moved.
        for (int i = 0; i < ns->roster_count; i++) ns->roster[i].flags &= uint8_t(~NET_ROW_OWNER_MARK);
        ns->acting = ns->seat_delegated = ns->delegate_role = ns->delegated = 0;
        ns->own_number_provisional = 0;
        ns->seat.claim_restored = 0;
        ns->persist_due = 1;
        el_net_publish_status(loop);
        return;
    }
    uint16_t term = 0;
    // Reopening the net already held continues from its current term; another name takes the term
    // kept for that net when it was closed and replaces the state held so far.
    if (ns->net_packed == packed) {
        term = ns->term;
    } else {
        term = uint16_t(el_ncv_closed_term(loop, packed));
        net_set_name(ns, packed);
        net_drop(ns, false);
    }
    ns->roster_count = 0;
    // The emptied roster begins with this station as number 1, which own_number below has to agree
    // with.
    net_roster_put(ns, loop->callsign, 1, 0);
    ns->own_number = 1;
    ns->edition = 1;
    copy_text(ns->owner, sizeof ns->owner, loop->callsign);
    ns->period_s = period_step(req->period_s);
    // period_s keeps the request while cycle_period_s is what the net runs on: a request of 0
    // gives 0 and 300, a request of 200 gives 210 in both.
    ns->cycle_period_s = ns->period_s ? ns->period_s : 300;
    ns->term = term;
    ns->delegated = ns->acting = ns->seat_delegated = 0;
    clear_join(ns);
    ns->safety_critical = req->flag ? 1 : 0;
    el_net_start_claim(loop, 2, now, false);
    // Logs the term after the stored one, wrapped to four bits: 15 is shown as 0.
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("term", (term + 1u) & 15u),
                         log_kv_u32("period_s", ns->cycle_period_s), log_kv_bool("safety_critical", ns->safety_critical)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_opened", kv, std::size(kv));
    ns->persist_due = 1;
    el_net_publish_status(loop);
}

void forget_left(event_loop *loop) {
    net_forget(loop->net, "left");
    el_net_publish_status(loop);
}

// What leaving means depends on the station's role. The control station orders a goodbye, a
// numbered member only marks its wish, and a station without a number forgets the net at once.
void net_leave(event_loop *loop, const net_op_request *req, uint64_t now) {
    net_state *ns = loop->net;
    if (!ns->net_packed) {
        clear_join(ns);
        forget_left(loop);
        return;
    }
    if (ns->join_packed == ns->net_packed) {
        const bool tried = ns->join_tries > 0;
        clear_join(ns);
        // A join that was already tried but brought no number is noted as left, with the wall
        // clock in seconds, before the net is forgotten.
        if (tried && !net_is_nc(ns)) {
            if (!ns->own_number) {
                net_left_note(ns, platform_wall_ms() / 1000);
                forget_left(loop);
                return;
            }
        }
    } else {
        clear_join(ns);
    }
    if (net_is_nc(ns)) {
        // Stays -1 when no successor is named or the name fits no present member other than this
        // station; the goodbye is ordered all the same, just without a chosen row.
        int row = -1;
        if (req->callsign[0]) {
            for (int i = 0; i < ns->roster_count; i++)
                if (same_cs(ns->roster[i].callsign, req->callsign) && !(ns->roster[i].flags & NET_ROW_LEFT) &&
                    !same_cs(req->callsign, loop->callsign))
                    row = i;
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", req->callsign)};
            if (row >= 0) log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_successor_chosen", kv, std::size(kv));
            else log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_successor_not_member", kv, std::size(kv));
        }
        el_net_order_goodbye(loop, 0, row, now);
        return;
    }
    if (ns->own_number) {
        // Nothing is forgotten yet: the number and the net stay in place while the wish is
        // pending.
        ns->leave_wanted = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("roll", ns->roll_active != 0)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_leave_wanted", kv, std::size(kv));
        return;
    }
    forget_left(loop);
}

void net_close(event_loop *loop, uint64_t now) {
    net_state *ns = loop->net;
    if (!net_is_nc(ns)) return;
    // The 1 marks a close where net_leave passes 0 for a departure, and -1 because a closing net
    // needs no successor.
    el_net_order_goodbye(loop, 1, -1, now);
    const log_kv kv[] = {log_kv_str("net", ns->net_name)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_close_requested", kv, std::size(kv));
}

// Rank 0 takes the alternate role away, 1 to 3 grant it. The checks run in order and the first
// that fails is the reason logged; the row may be null until the third check has passed.
void net_alternate(event_loop *loop, const net_op_request *req) {
    net_state *ns = loop->net;
    const int rank = req->small_arg;
    const char *why = nullptr;
    net_roster_row *row = net_roster_find(ns, req->callsign);
    if (!net_is_nc(ns) || (!same_cs(ns->owner, loop->callsign) && !ns->acting)) why = "not_owner";
    else if (rank > 3) why = "bad_rank";
    else if (!row || (row->flags & NET_ROW_LEFT) || same_cs(req->callsign, loop->callsign)) why = "not_member";
    if (why) {
        const log_kv kv[] = {log_kv_str("cs", req->callsign), log_kv_u32("rank", uint32_t(rank)), log_kv_str("why", why)};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_alternate_refused", kv, std::size(kv));
        return;
    }
    // Leaves before the edition is raised, so repeating a command does not make the roster look
    // changed.
    if (net_row_alt_rank(row->flags) == rank) return;
    // A rank from 1 to 3 belongs to one row at a time, so its former holder loses it. Rank 0 is
    // skipped because many rows may have none.
    if (rank > 0)
        for (int i = 0; i < ns->roster_count; i++)
            if (&ns->roster[i] != row && net_row_alt_rank(ns->roster[i].flags) == rank)
                ns->roster[i].flags &= uint8_t(~NET_ROW_ALT_MASK);
    // The rank sits in the flags from bit 3 upwards, so rank 2 is stored as 0x10; the other flags
    // are kept.
    row->flags = uint8_t((row->flags & ~NET_ROW_ALT_MASK) | (uint32_t(rank) << 3));
    ns->edition = net_edition_raise(ns->edition);
    row->listed_here = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row->callsign), log_kv_u32("rank", uint32_t(rank))};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_alternate_set", kv, std::size(kv));
    ns->persist_due = 1;
    el_net_publish_status(loop);
}

void net_period(event_loop *loop, const net_op_request *req) {
    net_state *ns = loop->net;
    if (!net_is_nc(ns) || (!same_cs(ns->owner, loop->callsign) && !ns->acting)) {
        const log_kv kv[] = {log_kv_str("why", "not_owner")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_period_refused", kv, std::size(kv));
        return;
    }
    // Here 0 means the shortest period, 150 s, unlike at opening, where it selects a 300 s cycle.
    const uint16_t p = period_step(req->period_s ? req->period_s : 150);
    // Both fields must match. After an opening with 0 they hold 0 and 300, so asking for 300 still
    // has to be stored.
    if (p == ns->period_s && p == ns->cycle_period_s) return;
    ns->period_s = p;
    ns->cycle_period_s = p;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("period_s", p)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_period_set", kv, std::size(kv));
    ns->persist_due = 1;
    el_net_publish_status(loop);
}

void net_set_type(event_loop *loop, const net_op_request *req) {
    net_state *ns = loop->net;
    if (!net_is_nc(ns) || (!same_cs(ns->owner, loop->callsign) && !ns->acting)) {
        const log_kv kv[] = {log_kv_str("why", "not_owner")};
        log_write_kv(LOG_WARN, LOG_CAT_MAC, "net_type_refused", kv, std::size(kv));
        return;
    }
    if (ns->safety_critical == (req->flag ? 1 : 0)) return;
    ns->safety_critical = req->flag ? 1 : 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_bool("safety_critical", ns->safety_critical)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_type_set", kv, std::size(kv));
    ns->persist_due = 1;
    el_net_publish_status(loop);
}

}  // namespace

int event_loop_post_net_op(event_loop *loop, net_op_request *req) {
    if (!loop || !req) return -1;
    // The request travels as the payload with its size in arg, which handle_net_op checks before
    // reading it and then frees.
    loop_message msg{LOOP_MSG_NET_OP, req, sizeof *req, platform_time_ms()};
    return event_loop_post(loop, &msg);
}

void handle_net_op(event_loop *loop, loop_message *msg, void *) {
    // A payload too short for a request is skipped rather than read past its end; it is freed
    // either way.
    if (msg->payload && msg->arg >= sizeof(net_op_request))
        el_net_op(loop, static_cast<const net_op_request *>(msg->payload), platform_time_ms());
    loop_message_free_payload(msg);
}

void el_net_op(event_loop *loop, const net_op_request *req, uint64_t now) {
    // The handlers use loop->net without checking it, so this is the guard they all rely on.
    if (!loop || !loop->net || !req) return;
    switch (req->op) {
        case NET_OP_OPEN: net_open(loop, req, now); break;
        case NET_OP_LEAVE: net_leave(loop, req, now); break;
        case NET_OP_CLOSE: net_close(loop, now); break;
        // Keeps bits 1 and 2 only: 7 is stored as 6.
        case NET_OP_STATUS: loop->net->status_flags = req->small_arg & 0x06; break;
        case NET_OP_ALTERNATE: net_alternate(loop, req); break;
        case NET_OP_PERIOD: net_period(loop, req); break;
        case NET_OP_SET_TYPE: net_set_type(loop, req); break;
        default: break;
    }
}

void el_net_restored(event_loop *loop, uint64_t now) {
    if (!loop || !loop->net || loop->net->claim_kind != NET_CLAIM_RESTORE) return;
    // Cleared first, so a second call finds no restore claim and does not start another.
    loop->net->claim_kind = 0;
    // The claim is set two cycles ahead: with a 300 s cycle that is 600000 ms after now.
    el_net_start_claim(loop, 3, now + 2ull * el_ncv_cycle_s(loop) * 1000ull, false);
}

void el_net_tick(event_loop *loop, uint64_t now) {
    if (!loop || !loop->net) return;
    (void)now;
    // The commands only raise persist_due; writing from the tick lets several changes between two
    // ticks share one write.
    if (loop->net->persist_due) net_persist(loop->net, loop->station_manager_h);
}
