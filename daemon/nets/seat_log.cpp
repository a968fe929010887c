// The seat's decision lines and the outcome's logs.
#include "daemon/nets/seat_log.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "daemon/nets/net_state.h"

namespace {

// One byte more than the packed facts, for the terminator.
constexpr int k_facts_text = SEAT_PACKED_LEN + 1;

// Keeps *len at most size - 1, because snprintf returns the length it wanted and not what it
// wrote. With size 8, *len 5 and "abcd", two characters fit, the sum would be 9 and is set to 7.
// Further calls then write just a terminator.
void append(char *buf, size_t size, size_t *len, const char *text) {
    if (*len >= size) return;
    const int n = std::snprintf(buf + *len, size - *len, "%s", text);
    if (n > 0) *len += size_t(n);
    if (*len >= size) *len = size - 1;
}

// The events that are only ever written when something changed.
bool suppressible(uint32_t event) {
    // Events not listed here are logged each time, repeated or not. Add one only if its unchanged
    // repeats carry no news, since seat_log_line drops those.
    switch (event) {
        case SEAT_EV_TICK_GATE:
        case SEAT_EV_REPEAT_TICK:
        case SEAT_EV_TICK:
        case SEAT_EV_SET_ASIDE_JOINED:
        case SEAT_EV_PENDING_NAMED:
        case SEAT_EV_TX_COMPLETE:
        case SEAT_EV_STANDIN_ALT:
        case SEAT_EV_PRESENCE: return true;
        default: return false;
    }
}

// The row of the first table the event is judged by, or 0 when it has none. It stands for the
// decision when seat_log_line looks for repeats.
uint32_t own_table_row(const seat_outcome *out) {
    uint32_t tables[SEAT_TABLE_COUNT];
    if (seat_event_tables(out->event, tables, SEAT_TABLE_COUNT) < 1) return 0;
    return out->table_row[tables[0]];
}

// Gives 0 and not a huge wrapped number when t lies ahead of now. A time still at 0 gives now
// itself, so a very large age in the log can mean "not yet heard".
uint64_t age(uint64_t now, uint64_t t) { return now >= t ? now - t : 0; }

// Signed, unlike age, so a deadline that has passed shows as negative: t 5000 at now 7000 gives
// -2000.
int64_t until(uint64_t t, uint64_t now) { return int64_t(t) - int64_t(now); }

void write(const char *key, const log_kv *kv, size_t n, int level = LOG_INFO) {
    log_write_kv(level, LOG_CAT_MAC, key, kv, n);
}

const char *arm_word(uint8_t why) {
    switch (why) {
        case 1: return "rival";
        case 2: return "relay";
        case 3: return "closing";
        // Any value outside 1 to 3, 0 included, reads as "handover".
        default: return "handover";
    }
}

}  // namespace

// Table rows are joined by "/" and each step is put after a "+", so rows A and B with step C read
// "A/B+C". Text that doesn't fit is cut. Both buffers need at least one byte, as their first is
// written unconditionally.
void seat_decision_format(const seat_outcome *out, char *rows, size_t rows_size, char *acts, size_t acts_size,
                          const char **why) {
    size_t len = 0;
    rows[0] = '\0';
    bool first = true;
    for (int t = 0; t < SEAT_TABLE_COUNT; t++) {
        // Row 0 means the table has nothing to show. As leading tables may be skipped, the
        // separator hangs on a flag and not on the index.
        if (!out->table_row[t]) continue;
        if (!first) append(rows, rows_size, &len, "/");
        append(rows, rows_size, &len, seat_row_name(out->table_row[t]));
        first = false;
    }
    for (int i = 0; i < out->step_count; i++) {
        append(rows, rows_size, &len, "+");
        append(rows, rows_size, &len, seat_row_name(out->steps[i]));
    }
    // The same counter now serves the second buffer, so it must start again at 0.
    len = 0;
    acts[0] = '\0';
    for (int i = 0; i < out->action_count; i++) {
        if (i) append(acts, acts_size, &len, ",");
        append(acts, acts_size, &len, seat_action_name(out->actions[i]));
    }
    *why = "";
    // The outcome's own reason comes first, then the first log entry with a nonempty argument.
    // *why borrows that pointer, so it is good only as long as the outcome's texts are.
    if (out->why && *out->why) {
        *why = out->why;
        return;
    }
    for (int i = 0; i < out->log_count; i++)
        if (out->logs[i].arg && *out->logs[i].arg) {
            *why = out->logs[i].arg;
            return;
        }
}

// Writes one line for a decision (phase null) or for what became of it (phase given), and returns
// false when the line was dropped as a repeat. It changes the record: what was last logged is kept
// in ns->seat, so a call has an effect on later ones.
bool seat_log_line(net_state *ns, const seat_ev *ev, const seat_facts *facts, const seat_outcome *out,
                   const char *phase) {
    // The low four bits, 0 to 15, pick the event's slot in the seat's log memory.
    const uint32_t e = ev->kind & 15;
    const uint32_t row = own_table_row(out);
    // Packs the result into one number for comparing: the state from bit 16 up, the log count in
    // bits 8 to 15, the action count below. State 2 with 1 log and 3 actions gives 0x20103.
    const uint32_t key = (out->state_after << 16) | (uint32_t(out->log_count) << 8) | out->action_count;
    // A line may be dropped only if the state stays the same and the outcome has no logs of its
    // own; any other outcome is written even when it equals the last.
    const bool quiet = out->state_after == SEAT_ST_SAME && out->log_count == 0;
    net_seat &s = ns->seat;
    if (suppressible(ev->kind)) {
        if (!phase) {
            const bool same_last = s.log_row[e][0] == row && s.log_key[e][0] == key;
            // Slots above 2 are also compared with the result before last, so an event that swings
            // between two results doesn't fill the log. Of A, B, A, B the first two are written
            // and the rest dropped, as a dropped line leaves the memory untouched.
            const bool same_prev = e > 2 && s.log_row[e][1] == row && s.log_key[e][1] == key;
            if (quiet && (same_last || same_prev)) return false;
            // The older result must be moved to slot 1 before slot 0 is overwritten, or both would
            // hold the new one.
            s.log_row[e][1] = s.log_row[e][0];
            s.log_key[e][1] = s.log_key[e][0];
            s.log_row[e][0] = uint16_t(row);
            s.log_key[e][0] = key;
        } else {
            // Mixes in the row and whether the frame was sent and the air was clear, so that a
            // change in one of these alone gets a new line. A sent flag going from 0 to 1 flips
            // bit 24.
            const uint32_t k = key ^ (uint32_t(facts->v[SEAT_F_clear_unslotted]) << 25) ^
                               (uint32_t(facts->v[SEAT_F_sent]) << 24) ^ (row * 2);
            // Phases are told apart by their first letter, "e" or other, so each of the two kinds
            // has its own memory and they don't hide each other's repeats.
            const int p = phase[0] == 'e' ? 0 : 1;
            if (quiet && s.log_phase_key[e][p] == k) return false;
            s.log_phase_key[e][p] = k;
        }
    }
    char rows[96], acts[256], packed[k_facts_text];
    const char *why = "";
    seat_decision_format(out, rows, sizeof rows, acts, sizeof acts, &why);
    seat_facts_pack(facts, packed, sizeof packed);
    // The term of the heartbeat that came with the event, if there was one, else the record's own.
    const uint32_t term = ev->has_anchor ? ev->anchor.term : ns->term;
    if (!phase) {
        const log_kv kv[] = {log_kv_str("ev", seat_event_name(ev->kind)),
                             log_kv_str("row", rows),
                             log_kv_str("state", seat_state_name(out->state_before)),
                             log_kv_str("next", seat_state_name(out->state_after)),
                             log_kv_str("acts", acts),
                             log_kv_str("why", why),
                             log_kv_str("from", ev->sender),
                             log_kv_u32("term", term),
                             log_kv_str("facts", packed)};
        write("seat_decision", kv, std::size(kv));
    } else {
        // Repeats the decision's fields and adds the phase and the two facts known afterwards, so
        // the two lines can be laid side by side.
        const log_kv kv[] = {log_kv_str("ev", seat_event_name(ev->kind)),
                             log_kv_str("phase", phase),
                             log_kv_str("row", rows),
                             log_kv_str("state", seat_state_name(out->state_before)),
                             log_kv_str("next", seat_state_name(out->state_after)),
                             log_kv_str("acts", acts),
                             log_kv_str("why", why),
                             log_kv_str("from", ev->sender),
                             log_kv_u32("term", term),
                             log_kv_bool("sent", facts->v[SEAT_F_sent] != 0),
                             log_kv_bool("air_clear", facts->v[SEAT_F_clear_unslotted] != 0),
                             log_kv_str("facts", packed)};
        write("seat_settled", kv, std::size(kv));
    }
    return true;
}

// Turns one log entry of an outcome into its line, with the fields chosen by the key. Many values
// are read from the record at the time of the call, not from the entry, so moving the call before
// or after a change to the record changes what the line says.
void seat_old_log(const seat_log_ctx *ctx, const seat_ev *ev, const seat_log_entry *entry) {
    const net_state *ns = ctx->ns;
    const net_seat &s = ns->seat;
    const uint64_t now = ev->now;
    // Null becomes an empty text so that the compares below are defined; an empty key matches no
    // branch and ends in "seat_log_unknown".
    const char *key = entry->key ? entry->key : "";
    const char *arg = entry->arg ? entry->arg : "";
    const char *net = ns->net_name;
    const net_heartbeat &a = ev->anchor;
    const char *from = ev->sender;
    // A negative rank shows as 0 where this copy is used. The "net_volunteer" and "ncv_candidate"
    // lines take ev->rank as it is.
    const int32_t rank = ev->rank < 0 ? 0 : ev->rank;
    auto is = [key](const char *k) { return std::strcmp(key, k) == 0; };

    if (is("ncv_follow_set_aside")) {
        const log_kv kv[] = {log_kv_str("from", s.sa_cs), log_kv_u64("age_ms", age(now, s.sa_ms))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_claim_held_nc_heard")) {
        // Two separate signs of life, the last heartbeat and the last presence, so the line shows
        // which of them was the fresh one.
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("nc", ns->nc_callsign),
                             log_kv_u64("anchor_age_ms", age(now, ns->nc_heard_ms)),
                             log_kv_u64("presence_age_ms", age(now, s.nc_presence_ms))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_successor_over_floor")) {
        // The two kinds get their right from different stations: a successor from the net control
        // followed, an alternate from the owner. "by" changes with the kind.
        const bool succ = ev->successor_kind == 1;
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("kind", succ ? "successor" : "alternate"),
                             log_kv_i32("self_rank", rank), log_kv_str("by", succ ? ns->followed_nc : ns->owner),
                             log_kv_u64("vacant_ms", age(now, ns->nc_heard_ms))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_member_ineligible")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_i32("rank", rank),
                             log_kv_u64("vacant_ms", age(now, ns->nc_heard_ms))};
        write(key, kv, std::size(kv));
    } else if (is("net_volunteer")) {
        // The place counts from 0 and the rank from 1, so rank 3 is logged as place 2. The delay
        // turns negative once the claim is due.
        const log_kv kv[] = {log_kv_str("net", net),
                             log_kv_str("seat", s.choice_cs),
                             log_kv_u32("seat_count", s.choice_count),
                             log_kv_u32("run", s.choice_run),
                             log_kv_u32("ours", ev->volunteers),
                             log_kv_u32("size", ctx->live_size),
                             log_kv_i32("place", ev->rank - 1),
                             log_kv_i64("delay_ms", until(ns->claim_due_ms, now))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_candidate")) {
        const log_kv kv[] = {log_kv_i32("rank", ev->rank), log_kv_i64("delay_ms", until(ns->claim_due_ms, now)),
                             log_kv_bool("successor", ev->successor_kind == 1),
                             log_kv_i32("alternate", ev->alt_rank)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_claimed")) {
        // Term, acting and owner come from the record and not from a heartbeat, so they describe
        // this station's claim only once the record holds it.
        const log_kv kv[] = {log_kv_u32("term", ns->term), log_kv_bool("acting", ns->acting != 0),
                             log_kv_bool("delegated", ns->seat_delegated != 0), log_kv_str("owner", ns->owner)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_close_waits_roll")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_bool("net_closed", s.close_net != 0)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_goodbye_late")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_bool("standin_hand_on", s.close_auto != 0),
                             log_kv_u32("keeps_trying_ms", ev->keeps_trying_ms)};
        write(key, kv, std::size(kv));
    } else if (is("net_standin_hand_on_called_off")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("cs", s.successor_cs)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_goodbye_never_aired")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_bool("net_closed", s.close_net != 0)};
        write(key, kv, std::size(kv), LOG_WARN);
    } else if (is("ncv_anchor_overdue")) {
        // The arguments are swapped in the first call, which makes lateness positive: due at 10000
        // and now 12500 gives 2500. The second is the waiting time left, negative when it is over.
        const log_kv kv[] = {log_kv_i64("late_ms", until(now, s.next_anchor_ms)),
                             log_kv_i64("wait_ms", until(s.line_wait_until_ms, now))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_repeat_skipped")) {
        const log_kv kv[] = {log_kv_str("for", ns->nc_callsign), log_kv_str("why", arg)};
        write(key, kv, std::size(kv));
    } else if (is("tx_heartbeat_repeat")) {
        // Number and term are those of the heartbeat that was keyed, while the reason and the
        // rival were kept in the seat from earlier. The line is a warning when the repeat was not
        // queued.
        const log_kv kv[] = {log_kv_str("for", ns->nc_callsign), log_kv_u32("number", ev->keyed.alt),
                             log_kv_str("why", s.repeat_why),  log_kv_str("rival", s.repeat_rival_cs),
                             log_kv_u32("term", ev->keyed.term), log_kv_i32("frames", ev->keyed_frames),
                             log_kv_bool("queued", ev->sent != 0)};
        write(key, kv, std::size(kv), ev->sent ? LOG_INFO : LOG_WARN);
    } else if (is("ncv_repeat_ceded")) {
        const log_kv kv[] = {log_kv_str("to", from)};
        write(key, kv, std::size(kv));
    } else if (is("rx_heartbeat_repeat")) {
        const log_kv kv[] = {log_kv_str("from", from), log_kv_str("for", ev->holder), log_kv_u32("number", a.alt),
                             log_kv_u32("term", a.term)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_anchor_ignored_disabled")) {
        const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("term", a.term)};
        write(key, kv, std::size(kv), LOG_DEBUG);
    } else if (is("ncv_resign")) {
        const log_kv kv[] = {log_kv_str("why", arg), log_kv_str("net", net), log_kv_bool("net_closed", false)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_closed")) {
        const log_kv kv[] = {log_kv_str("ncv", from)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_claim_ignored_alive")) {
        // The two sizes come from different places: theirs from the heartbeat just received, ours
        // from the count kept with our own seat state.
        const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("term", a.term), log_kv_u32("their_live", a.roster),
                             log_kv_u32("our_live", s.anchor_live), log_kv_str("why", arg)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_yield_delegated")) {
        const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term), log_kv_str("via", s.rx_via)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_yield_owner")) {
        // Both branches write the same four fields; the order of the last two differs, so a reader
        // should go by field name and not by position.
        if (std::strcmp(arg, "taken_over") == 0) {
            const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term), log_kv_str("why", arg),
                                 log_kv_bool("our_owner", false)};
            write(key, kv, std::size(kv));
        } else {
            const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term),
                                 log_kv_bool("our_owner", std::strcmp(arg, "our_owner") == 0), log_kv_str("why", arg)};
            write(key, kv, std::size(kv));
        }
    } else if (is("ncv_yield_restored")) {
        const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_yield_net_choice")) {
        // Here "our_live" is the count behind the net's choice, not the anchor_live that
        // "ncv_yield_smaller" logs under the same name.
        const log_kv kv[] = {log_kv_str("to", from),          log_kv_u32("term", a.term),
                             log_kv_u32("their_live", a.roster), log_kv_u32("our_live", s.choice_count),
                             log_kv_u32("size", ctx->live_size), log_kv_str("via", s.rx_via)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_yield_smaller")) {
        const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term), log_kv_u32("their_live", a.roster),
                             log_kv_u32("our_live", s.anchor_live)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_yield")) {
        const log_kv kv[] = {log_kv_str("to", from), log_kv_u32("term", a.term), log_kv_str("why", arg),
                             log_kv_str("via", s.rx_via)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_recall_stands")) {
        // Tells whether this station is claiming at the moment and on what ground: "net_choice"
        // while it volunteers, else "recall".
        const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("term", a.term),
                             log_kv_bool("claiming", ns->seat_standing == NET_SEAT_CLAIMING),
                             log_kv_str("claim", s.volunteering ? "net_choice" : "recall")};
        write(key, kv, std::size(kv));
    } else if (is("ncv_follow_wanted")) {
        // "was" and "was_term" are read from the record, so they name the former net control only
        // while the record has not yet taken the new one.
        const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("term", a.term), log_kv_str("was", ns->nc_callsign),
                             log_kv_u32("was_term", ns->term)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_claim_ignored_fresh")) {
        const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("term", a.term), log_kv_str("ncv", ns->nc_callsign),
                             log_kv_u32("their_live", a.roster), log_kv_u32("ncv_live", s.anchor_live)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_adopt")) {
        // "via" is taken from the record's nc_through here, whereas the yield lines use the path
        // kept in the seat.
        const log_kv kv[] = {log_kv_str("ncv", from), log_kv_u32("term", a.term), log_kv_u32("roster", a.roster),
                             log_kv_str("via", ns->nc_through)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_handover_hold")) {
        const log_kv kv[] = {log_kv_str("to", s.successor_cs), log_kv_i64("ms", until(s.handover_hold_until_ms, now))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_repeat_slot")) {
        const log_kv kv[] = {log_kv_str("for", ns->nc_callsign), log_kv_str("why", arm_word(ev->arm_why)),
                             log_kv_str("rival", ev->rival), log_kv_u32("wait_ms", ev->repeat_wait_ms)};
        write(key, kv, std::size(kv));
    } else if (is("net_successor_named")) {
        // "us" needs a nonzero number as well as a match. Without that test a station without a
        // number would take a heartbeat with number 0 as naming it, as 0 equals 0.
        const log_kv kv[] = {log_kv_str("net", net),
                             log_kv_str("cs", s.successor_cs),
                             log_kv_u32("number", a.alt),
                             log_kv_str("by", from),
                             log_kv_bool("us", a.alt != 0 && a.alt == ns->own_number),
                             log_kv_bool("delegated", s.succ_delegated != 0)};
        write(key, kv, std::size(kv));
    } else if (is("net_heard")) {
        // A station with no net name of its own shows the name unpacked from the heartbeat;
        // otherwise its own name is logged.
        char name[NET_NAME_LEN + 2] = "";
        net_name_unpack(a.name, name, sizeof name);
        const log_kv kv[] = {log_kv_str("net", ns->net_name[0] ? net : name), log_kv_str("nc", from),
                             log_kv_u32("edition", a.edition)};
        write(key, kv, std::size(kv));
    } else if (is("net_control_succeeded") || is("net_standin_followed")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("from", ns->followed_nc), log_kv_str("to", from),
                             log_kv_u32("number", ns->own_number), log_kv_bool("keep", true)};
        write(key, kv, std::size(kv));
    } else if (is("net_merged_away")) {
        // The old number and "rejoin" both read own_number, so the entry must be logged before
        // that is cleared, or it would show 0 and false.
        const log_kv kv[] = {log_kv_str("net", net),
                             log_kv_str("from", ns->followed_nc),
                             log_kv_str("to", from),
                             log_kv_u32("old_number", ns->own_number),
                             log_kv_bool("rejoin", ns->own_number != 0),
                             log_kv_bool("keep", false)};
        write(key, kv, std::size(kv));
    } else if (is("net_owner_known")) {
        // With a claim the owner is the one in the record; in the other case it is the sender of
        // the heartbeat.
        const bool claim = std::strcmp(arg, "claim") == 0;
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("owner", claim ? ns->owner : from),
                             log_kv_str("via", claim ? "claim" : "anchor")};
        write(key, kv, std::size(kv));
    } else if (is("ncv_follow_after_nc_join")) {
        const log_kv kv[] = {log_kv_str("nc", from), log_kv_str("to", s.sa_cs), log_kv_u64("age_ms", age(now, s.sa_ms))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_set_aside_withdrawn")) {
        const uint64_t old = age(now, s.sa_ms);
        // A reason given by the entry wins; otherwise the age decides. With a vacancy time of
        // 210000 ms, an age of 210000 is "stale" and 209999 is "other_net".
        const char *why = *arg ? arg : (old >= ctx->vacancy_ms ? "stale" : "other_net");
        const log_kv kv[] = {log_kv_str("from", s.sa_cs), log_kv_u64("age_ms", old), log_kv_str("why", why)};
        write(key, kv, std::size(kv));
    } else if (is("rx_heartbeat_repeat_named")) {
        const log_kv kv[] = {log_kv_str("from", from), log_kv_str("for", ev->named_cs),
                             log_kv_u32("number", ev->named_number)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_repeat_clock")) {
        const log_kv kv[] = {log_kv_str("ncv", ns->nc_callsign), log_kv_bool("aired", ev->aired != 0),
                             log_kv_bool("restarted", ev->restarted != 0), log_kv_str("why", arg)};
        write(key, kv, std::size(kv));
    } else if (is("net_standin_hands_to_alternate")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("cs", s.successor_cs),
                             log_kv_i32("rank", ev->best_alt_rank), log_kv_i32("our_rank", ev->own_alt_rank)};
        write(key, kv, std::size(kv));
    } else if (is("ncv_close_not_holding")) {
        // Carries no fields, hence the null list with a count of 0, and is logged at debug level.
        write(key, nullptr, 0, LOG_DEBUG);
    } else if (is("ncv_standin_alone")) {
        const log_kv kv[] = {log_kv_str("net", net), log_kv_str("why", arg),
                             log_kv_u64("silent_ms", age(now, s.member_heard_ms))};
        write(key, kv, std::size(kv));
    } else if (is("ncv_close_requested")) {
        write(key, nullptr, 0);
    } else {
        // A key without a branch above still leaves a trace: a warning under a fixed name, with
        // the key as its field. A new log key needs a branch here to show its values.
        const log_kv kv[] = {log_kv_str("name", key)};
        write("seat_log_unknown", kv, std::size(kv), LOG_WARN);
    }
}
