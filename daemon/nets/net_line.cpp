// Line busy for net actions, member place, edges and alternates.
#include "daemon/nets/net_line.h"
#include "daemon/nets/orders_rules.h"

#include <strings.h>

#include <cstring>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"

namespace {

// Decides when the line is free for net actions and which roster rows go out next. The busy tests
// start from the station's own transmit counters, then go through the other reasons in a fixed
// order and return the first that holds. Edges are stations a relaying member sends roster frames
// for; net_edge_add enters them, and net_edges_any prunes them before net_edge_frames builds
// frames. Heartbeat rows are picked from the ride queue and a rotating cursor, which net_state
// keeps between calls, so several functions that look like queries change it.
constexpr uint64_t k_stuck_ms = 60000;
// Quiet time added after the last moment our own transmission was seen.
constexpr uint64_t k_tail_ms = 600;
constexpr uint64_t k_line_log_ms = 30000;
// Number of net_edge_frames rounds that a new or renewed edge asks for.
constexpr uint8_t k_edge_countdown = 3;

// The position is the purpose number, used as index into line_logged_ms as well, so the order must
// stay in step with the purpose constants.
const char *const k_purposes[NET_LINE_PURPOSES] = {"held_list_post", "held_list_ask", "held_fetch", "ncv_repeat",
                                                   "say_again",      "orders_ask",    "relay_seek"};

// An empty callsign equals nothing, not even another empty one, so unused edge slots and an unset
// owner cannot match.
bool same_cs(const char *a, const char *b) { return a && b && *a && strcasecmp(a, b) == 0; }

// Busy while more was submitted than completed, with a watch that stops a counter that no longer
// moves from blocking the net for good.
bool tx_busy_now(net_state *ns, const net_tx_view *tx, uint64_t now) {
    if (!tx || tx->completed >= tx->submitted) {
        ns->tx_watch_since_ms = 0;
        return false;
    }
    // Any sign of life restarts the 60-second watch and allows a new log line: keying, a burst
    // waiting, rendering, or a change in completed.
    if (tx->keyed || tx->burst_ready || tx->render_pending || ns->tx_watch_since_ms == 0 ||
        tx->completed != ns->tx_watch_completed) {
        // Zero means no watch is running, so a time of 0 is stored as 1.
        ns->tx_watch_since_ms = now ? now : 1;
        ns->tx_watch_completed = tx->completed;
        ns->tx_stuck_logged = 0;
        return true;
    }
    const uint64_t still = now - ns->tx_watch_since_ms;
    // With submitted 8, completed 7 and no activity since 100000, the line is busy up to 159999.
    // From 160000 on it counts as free, and the stall is logged once.
    if (still < k_stuck_ms) return true;
    if (!ns->tx_stuck_logged) {
        const log_kv kv[] = {log_kv_u32("submitted", tx->submitted), log_kv_u32("completed", tx->completed),
                             log_kv_u64("still_ms", still)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "tx_seq_stuck", kv, 3);
        ns->tx_stuck_logged = 1;
    }
    return false;
}

// Zeroing the entry frees the slot, since an empty callsign marks an unused one. The log line
// comes first because it reads that callsign.
void edge_drop(net_state *ns, net_edge *e, const char *why) {
    const log_kv kv[] = {log_kv_str("cs", e->callsign), log_kv_str("why", why)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_edge_dropped", kv, 2);
    (void)ns;
    *e = net_edge{};
}

const net_heard_station *heard_find(const net_heard_station *heard, int n, const char *cs) {
    for (int i = 0; i < n; i++)
        if (same_cs(heard[i].callsign, cs)) return &heard[i];
    return nullptr;
}

bool row_frame(const net_state *ns, const net_roster_row *row, uint8_t *frame) {
    net_roster r{};
    r.edition = ns->edition;
    r.hash_check = net_tag(net_hash(ns->net_packed));
    // On failure the caller does not advance its count, so the next row is written over this
    // frame's place.
    if (!callsign_compress(row->callsign, r.callsign)) return false;
    r.number = row->number;
    r.flags = uint8_t(row->flags & 0x3F);  // an edge frame carries the row's flags as stored
    r.orders_tag = net_orders_adv(ns);
    return pack_net_roster(&r, frame) == 0;
}

}  // namespace

const char *net_own_tx_busy_why(net_state *ns, const net_tx_view *tx, uint64_t now_ms) {
    if (tx_busy_now(ns, tx, now_ms)) {
        // Noted on each busy call, so the tail runs from the last time a caller saw the
        // transmitter busy and not from the exact end of sending.
        ns->tx_busy_ms = now_ms ? now_ms : 1;
        return "own_tx";
    }
    // Last seen busy at 5000, the tail holds up to 5599 and the line is free at 5600. The >= test
    // keeps an earlier time from wrapping the unsigned difference.
    if (ns->tx_busy_ms && now_ms >= ns->tx_busy_ms && now_ms - ns->tx_busy_ms < k_tail_ms) return "own_tx_tail";
    return nullptr;
}

const char *net_line_busy_why(net_state *ns, const net_line_inputs *in, uint64_t now_ms) {
    if (const char *why = net_own_tx_busy_why(ns, &in->tx, now_ms)) return why;
    if (in->mac_busy) return "mac";
    // A non-null frame_sense means busy even if its text is empty; "air" then stands in as the
    // reason.
    if (in->frame_sense) return *in->frame_sense ? in->frame_sense : "air";
    // The roll hold binds stations that have a number or have roll_hold_left set; others may pass
    // it.
    if (now_ms < ns->roll_hold_until && (ns->own_number || ns->roll_hold_left)) return "roll_hold";
    if (now_ms < in->chain_listen_until_ms) return "chain_listen";
    return nullptr;
}

bool net_line_clear(net_state *ns, const net_line_inputs *in, uint64_t now_ms) {
    return net_line_busy_why(ns, in, now_ms) == nullptr;
}

bool net_line_busy_for(net_state *ns, const net_line_inputs *in, uint64_t now_ms, int purpose) {
    const char *why = net_line_busy_why(ns, in, now_ms);
    if (!why) return false;
    // A purpose outside the table still gets the right busy answer, just no log line.
    if (purpose >= 0 && purpose < NET_LINE_PURPOSES) {
        uint64_t &last = ns->line_logged_ms[purpose];
        // Each purpose has its own 30-second limit: a wait logged at 10000 is logged again from
        // 40000 on.
        if (last == 0 || now_ms >= last + k_line_log_ms) {
            last = now_ms ? now_ms : 1;
            const log_kv kv[] = {log_kv_str("wait", k_purposes[purpose]), log_kv_str("why", why),
                                 log_kv_str("mac", in->mac_state ? in->mac_state : ""),
                                 log_kv_u32("submitted", in->tx.submitted), log_kv_u32("completed", in->tx.completed)};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_line_busy", kv, 5);
        }
    }
    return true;
}

int net_line_purpose_of(const char *name) {
    for (int i = 0; name && i < NET_LINE_PURPOSES; i++)
        if (std::strcmp(name, k_purposes[i]) == 0) return i;
    // Returned for null or unknown names; net_line_busy_for accepts it and skips the logging.
    return -1;
}

const char *net_line_purpose_name(int purpose) {
    return purpose >= 0 && purpose < NET_LINE_PURPOSES ? k_purposes[purpose] : "?";
}

// Counts live members with a lower number. For number 5 among 1, 3 (left), 4 and 5 the place is 2.
// A station without a number also gets 0, the same as the first in line.
int net_member_place(const net_state *ns) {
    if (!ns->own_number) return 0;
    int place = 0;
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT) && ns->roster[i].number < ns->own_number) place++;
    return place;
}

int net_on_roster_cs(const net_state *ns, const char *callsign) {
    if (!ns->net_packed || !callsign || !*callsign) return 0;
    // A row marked left still counts here, and so does the station in taken_over_from, whether or
    // not it has a row.
    return (net_roster_find_c(ns, callsign) || same_cs(ns->taken_over_from, callsign)) ? 1 : 0;
}

bool net_owner_taken_over(const net_state *ns, const char *own_callsign, const char *callsign, uint32_t term) {
    if (same_cs(ns->taken_over_from, callsign)) return true;
    if (!ns->owner[0]) return false;
    // Who holds the seat now: this station if it is net control, else the known nc_callsign. The
    // takeover applies when that is the owner and the claimant is on the roster.
    const char *owner_is = net_is_nc(ns) ? own_callsign : ns->nc_callsign;
    if (!same_cs(ns->owner, owner_is) || !net_roster_find_c(ns, callsign)) return false;
    // Terms are compared modulo 16, so the count may wrap. Own term 14 and heard term 1 give (1 -
    // 14) & 15 = 3, which is ahead. An older term such as 13 gives 15 and is rejected.
    const uint32_t ahead = (term - ns->term) & 15u;
    return ahead >= 1 && ahead <= 7;
}

// The rank sits in bits 3 and 4: flags 0x10 give rank 2, and 0 means no alternate.
int net_row_alt_rank(uint8_t flags) { return (flags >> 3) & 3; }

int net_alternate_rank(const net_state *ns, const char *own_callsign) {
    if (!ns->net_packed || !ns->own_number) return 0;
    const net_roster_row *row = net_roster_find_c(ns, own_callsign);
    return row ? net_row_alt_rank(row->flags) : 0;
}

int net_alternates_named(const net_state *ns) {
    int n = 0;
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT) && net_row_alt_rank(ns->roster[i].flags)) n++;
    return n > 3 ? 3 : n;
}

// Relaying is for numbered members of a safety-critical net; the net control itself does not
// relay.
bool net_relays(const net_state *ns) {
    return ns->net_packed && ns->safety_critical && ns->own_number && !net_is_nc(ns);
}

void net_edge_add(net_state *ns, const char *own_callsign, const char *callsign, const char *why) {
    if (!net_relays(ns) || !callsign || !*callsign || same_cs(own_callsign, callsign) ||
        same_cs(ns->nc_callsign, callsign))
        return;
    const bool claim = why && std::strcmp(why, "claim") == 0;
    // The whole table is searched for the callsign before a free slot is taken, otherwise a gap
    // earlier in the table would lead to a second entry. A known edge gets its countdown back to 3
    // and can gain the claim mark but not lose it.
    for (net_edge &e : ns->edges) {
        if (!same_cs(e.callsign, callsign)) continue;
        e.countdown = k_edge_countdown;
        if (claim) e.claim = 1;
        e.heard = 1;
        return;
    }
    // If no slot is free, the station is left out without a log line.
    for (net_edge &e : ns->edges) {
        if (e.callsign[0]) continue;
        e = net_edge{};
        std::strncpy(e.callsign, callsign, NET_CALL_LEN);
        e.claim = claim;
        e.countdown = k_edge_countdown;
        e.heard = 1;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", e.callsign),
                             log_kv_str("why", why ? why : "")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_edge_taken", kv, 3);
        return;
    }
}

bool net_is_edge(const net_state *ns, const char *callsign) {
    for (const net_edge &e : ns->edges)
        if (same_cs(e.callsign, callsign)) return true;
    return false;
}

bool net_edges_any(net_state *ns, const net_heard_station *heard, int heard_count) {
    const bool relays = net_relays(ns);
    // With no heard stations to match, edges that depend on being heard drop out below; a claimed
    // edge with a live row stays.
    if (!relays) heard_count = 0;
    for (net_edge &e : ns->edges) {
        if (!e.callsign[0]) continue;
        const net_heard_station *h = heard ? heard_find(heard, heard_count, e.callsign) : nullptr;
        const net_roster_row *row = net_roster_find_c(ns, e.callsign);
        // A station missing from the heard list keeps its last heard value.
        if (h) e.heard = h->heard_here;
        const char *drop = nullptr;
        if (!row) {
            // A station not yet on the roster stays an edge as long as it is heard and this
            // station relays.
            if (!h || !relays) drop = "not_heard";
        } else if (row->flags & NET_ROW_LEFT) {
            // A live member stays if it claimed, or if its row says heard through and it is heard
            // here. Without a claim, a row lacking that flag means net control hears the member
            // itself.
            drop = "left";
        } else if (!(e.claim || ((row->flags & NET_ROW_HEARD_THROUGH) && h && relays))) {
            drop = (!(row->flags & NET_ROW_HEARD_THROUGH) && !e.claim) ? "heard_by_net_control" : "not_heard";
        }
        if (drop) edge_drop(ns, &e, relays ? drop : "not_relaying");
    }
    for (const net_edge &e : ns->edges)
        if (e.callsign[0] && e.heard) return true;
    return false;
}

int net_edge_frames(net_state *ns, const net_heard_station *heard, int heard_count, uint8_t (*out)[11], int max) {
    // net_edges_any runs first and removes stale edges, so the loops below work on the ones that
    // remain.
    if (max <= 0 || !net_edges_any(ns, heard, heard_count)) return 0;
    bool fresh = false;
    // One heard edge with countdown left is enough to send, and then all heard edges go along,
    // even those at 0. A single new edge gives frames on three calls and none on the fourth.
    for (const net_edge &e : ns->edges)
        if (e.callsign[0] && e.heard && e.countdown > 0) fresh = true;
    if (!fresh) return 0;
    int n = 0;
    const net_roster_row *nc = net_roster_find_c(ns, ns->nc_callsign);
    // Net control's row and our own come first, so they get the places when max is small.
    if (nc && n < max && row_frame(ns, nc, out[n])) n++;
    if (ns->own_number) {
        for (int i = 0; i < ns->roster_count && n < max; i++) {
            if (ns->roster[i].number != ns->own_number) continue;
            if (row_frame(ns, &ns->roster[i], out[n])) n++;
            break;
        }
    }
    for (net_edge &e : ns->edges) {
        // Leaving before the countdown is lowered lets edges that did not fit keep their remaining
        // rounds.
        if (n >= max) break;
        if (!e.callsign[0] || !e.heard) continue;
        if (e.countdown > 0) e.countdown--;
        const net_roster_row *row = net_roster_find_c(ns, e.callsign);
        if (row && row_frame(ns, row, out[n])) n++;
    }
    return n;
}

// Fills rows with up to three distinct roster indexes, in order: own row, alternates, queued rows,
// then the rotation. It moves the cursor and round marks, so each call gives the next share.
int net_roster_heartbeat_rows(net_state *ns, const char *own_callsign, int max, int *rows) {
    if (!ns || !rows || max <= 0) return 0;
    const int end = max < 3 ? max : 3;
    int n = 0;
    const auto chosen = [&](int index) {
        for (int i = 0; i < n; i++)
            if (rows[i] == index) return true;
        return false;
    };
    const net_roster_row *own_row = own_callsign ? net_roster_find_c(ns, own_callsign) : nullptr;
    const int own = own_row ? int(own_row - ns->roster) : -1;
    // An acting net control lists itself once per term. The mark is term + 1, so a zero field does
    // not pass for term 0 already done.
    if (ns->acting && max >= 2 && own >= 0 && ns->own_row_term != int16_t(ns->term + 1)) {
        rows[n++] = own;
        ns->own_row_term = int16_t(ns->term + 1);
    }
    if (!ns->frame_round) {
        // At the start of a round, alternates go first by rank, with at least one place left for
        // other rows. With three places free, two alternates fit; with our own row already in, one
        // does.
        for (int rank = 1; rank <= 3 && end - n >= 2; rank++)
            for (int i = 0; i < ns->roster_count; i++)
                if (net_row_alt_rank(ns->roster[i].flags) == rank) {
                    if (!chosen(i)) rows[n++] = i;
                    break;
                }
        ns->frame_round = 1;
    }
    while (n < end) {
        int best = -1;
        // The lowest ride value was queued first and goes first. Ride values are not cleared here,
        // so a row stays queued until something else resets it.
        for (int i = 0; i < ns->roster_count; i++)
            if (ns->roster[i].ride > 0 && !chosen(i) &&
                (best < 0 || ns->roster[i].ride < ns->roster[best].ride))
                best = i;
        if (best < 0) break;
        rows[n++] = best;
    }
    // Goes round the roster at most once, so a roster smaller than end stops the loop, and an
    // empty one skips it and its modulo. With 5 rows and cursor 3, three free places get 3, 4 and
    // 0, and the cursor ends at 1.
    for (int tried = 0; n < end && tried < ns->roster_count; tried++) {
        const int i = ns->frame_cursor % ns->roster_count;
        if (!chosen(i)) rows[n++] = i;
        if (i + 1 >= ns->roster_count) {
            ns->frame_cursor = 0;
            // Passing the last row ends the round, so the next call puts the alternates first
            // again.
            ns->frame_round = 0;
        } else {
            ns->frame_cursor = uint8_t(i + 1);
        }
    }
    return n;
}

void net_roster_ride_next(net_state *ns, int index) {
    // A row already queued keeps its place instead of moving to the back.
    if (!ns || index < 0 || index >= ns->roster_count || ns->roster[index].ride > 0) return;
    ns->ride_seq = ns->ride_seq < 0 ? 1 : ns->ride_seq + 1;
    ns->roster[index].ride = ns->ride_seq;
}

void net_roster_ride_clear(net_state *ns) {
    if (!ns) return;
    for (int i = 0; i < ns->roster_count; i++) ns->roster[i].ride = 0;
    // Reset with the rows, so the next queued row starts again at 1; resetting just one side would
    // mix old and new numbers.
    ns->ride_seq = 0;
}

// Marks members as left after silence_s without being heard. Our own row and the owner's are
// exempt. The edition and persist_due are not touched; the returned count tells the caller that
// rows changed.
int net_roster_drop_silent(net_state *ns, const char *own_callsign, const char *const *heard, int heard_count,
                           int64_t now_s, int64_t silence_s) {
    if (!ns) return 0;
    int dropped = 0;
    for (int i = 0; i < ns->roster_count; i++) {
        net_roster_row &row = ns->roster[i];
        if ((row.flags & NET_ROW_LEFT) || same_cs(row.callsign, own_callsign) ||
            same_cs(row.callsign, ns->owner))
            continue;
        // A row without a listing time gets one now and a full silence period from here, so it is
        // not dropped on first sight.
        if (row.listed_at_s == 0) {
            row.listed_at_s = now_s;
            continue;
        }
        // Silence counts from the later of listed and heard. Listed at 1000, heard at 2500 and a
        // limit of 1800 make the row due at 4300.
        const int64_t last = row.last_heard_s > row.listed_at_s ? row.last_heard_s : row.listed_at_s;
        if (now_s - last < silence_s) continue;
        bool was_heard = false;
        // The heard list has the last word: a station in it stays even if its row's times look
        // old.
        for (int h = 0; h < heard_count && !was_heard; h++) was_heard = same_cs(heard[h], row.callsign);
        if (was_heard) continue;
        row.flags |= NET_ROW_LEFT;
        net_roster_ride_next(ns, i);
        dropped++;
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", row.callsign),
                             log_kv_u32("number", row.number), log_kv_i64("silent_s", silence_s)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_member_dropped", kv, 4);
    }
    return dropped;
}
