// The seat table's walk: terms from facts, the seat order comparison, the row walk with its step
// rows and claim-time checks, the work the walk does for the deciding row, and the text forms.
#include "daemon/nets/seat_table.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "daemon/nets/seat_rows.h"

namespace {

// Indexed by event code and giving the table to walk. Codes 3 and 4 (CA and CD in k_table_names)
// are left out because no event starts there; seat_decide enters them from a deciding row whose
// extra is 4. The entries must stay in the same order as k_event_names.
constexpr uint32_t k_event_table[SEAT_EVENT_COUNT] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const char *const k_event_names[SEAT_EVENT_COUNT] = {
    "tick_gate",    "repeat_tick", "tick",          "anchor",         "hold",        "adopt_repeat",
    "repeat_arm",   "follow",      "follow_tail",   "nc_joined",      "set_aside_joined",
    "pending_named", "tx_complete", "standin_alt",  "close_cmd",      "presence"};
// The position is the table code, so T is 2 and A is 5. A new table needs its entry at the same
// position here and in the list inside seat_row_src.
const char *const k_table_names[SEAT_TABLE_COUNT] = {"G", "RT", "T", "CA", "CD", "A", "AH", "Q", "R",
                                                     "F", "FT", "J", "W", "P", "X", "H", "O", "PR"};
const char *const k_state_names[] = {"same",      "idle",      "following", "following_via",
                                     "candidate", "candidate_recall", "anchoring", "closing_step_down",
                                     "closing_net", "hand_on"};
const char *const k_reason_names[] = {"owner", "handed_over", "delegated", "took_over",
                                      "live",  "callsign",    "restored",  "net_choice"};
// One character per fact in the packed text, so a value has to be below 36 to survive a round
// trip; 11 is written as b.
constexpr char k_pack_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Keying actions: claim, closing (slotted and not), anchor (slotted and not), repeat, closing repeat.
constexpr uint64_t k_keying_mask = 0x90303040000000ull;
// Id of the step row whose application marks an outcome as costly. It is matched by number, so it
// has to follow that row if the rows are renumbered.
constexpr uint32_t k_score_step_row = 35;

// Bit n of the mask stands for action code n; the set bits are 30, 36, 37, 44, 45, 52 and 55. The
// test against 64 comes first because shifting a 64-bit value by 64 or more is undefined.
bool is_keying(uint32_t action) { return action < 64 && ((k_keying_mask >> action) & 1u); }

// The two id ranges are inclusive and tied to the row numbering, so a row inserted or renumbered
// near 53 to 57 or 62 to 66 changes the answer without any compile error.
bool line_wait_row(uint32_t id) { return (id >= 53 && id <= 57) || (id >= 62 && id <= 66); }

// Everything one walk needs besides the outcome.
struct walk {
    const seat_facts *f;
    // Indexed by term number from 1. Slot 0 is no term, because a 0 in a row's req or forb list
    // ends that list.
    bool t[SEAT_TERM_COUNT + 1];
    seat_outcome *out;
    uint8_t fv(seat_fact_id i) const { return f->v[i]; }
};

// A row matches when all its req terms are true and all its forb terms are false. Each list ends
// at its first 0, so terms placed after a gap would not be looked at, and a row with both lists
// empty matches whatever the facts are. Such a row can serve as the last resort of its table.
bool row_matches(const seat_row &r, const bool *terms) {
    for (uint8_t q : r.req) {
        if (q == 0) break;
        if (!terms[q]) return false;
    }
    for (uint8_t q : r.forb) {
        if (q == 0) break;
        if (terms[q]) return false;
    }
    return true;
}

// Actions are packed from the front: the first SEAT_A_NONE ends the list and later slots are not
// read.
int row_action_count(const seat_row &r) {
    int n = 0;
    while (n < 7 && r.acts[n] != SEAT_A_NONE) n++;
    return n;
}

// The position is an index into the outcome's whole action list, not into the row's own, and ties
// the log to a place among the actions. The result is false when the list is full, which lets
// callers drop the second log of a pair whose first did not fit.
bool add_log(seat_outcome *o, const char *key, const char *arg, int pos) {
    if (o->log_count >= SEAT_MAX_LOGS) return false;
    o->logs[o->log_count++] = {key, arg, uint8_t(pos)};
    return true;
}

void add_action(seat_outcome *o, uint32_t a) {
    if (o->action_count < SEAT_MAX_ACTIONS) o->actions[o->action_count++] = a;
}

struct yield_logs {
    const char *first;
    const char *first_arg;  // null: none
    const char *yield_arg;
};

// Picks the two log entries of a yield: the first has its own key per reason, the second is
// written by the caller under ncv_yield with yield_arg. The default covers the callsign reason and
// also any reason without a case of its own, such as handed_over.
yield_logs yield_logs_for(uint8_t reason, bool stranger) {
    switch (reason) {
        case SEAT_ORDER_NET_CHOICE: return {"ncv_yield_net_choice", nullptr, "net_choice"};
        case SEAT_ORDER_OWNER: {
            const char *a = stranger ? "stranger" : "our_owner";
            return {"ncv_yield_owner", a, a};
        }
        case SEAT_ORDER_DELEGATED: return {"ncv_yield_delegated", nullptr, "delegated"};
        case SEAT_ORDER_TOOK_OVER: return {"ncv_yield_owner", "taken_over", "taken_over"};
        case SEAT_ORDER_LIVE: return {"ncv_yield_smaller", nullptr, "live"};
        case SEAT_ORDER_RESTORED: return {"ncv_yield_restored", nullptr, "restored"};
        default: return {"ncv_yield_smaller", nullptr, "callsign"};
    }
}

}  // namespace

// Logs are added before the actions because their positions count from c, the number of actions
// already present. With c = 3 and a row of two actions, a log1 position of 1 becomes 4, the row's
// second action. Appending the actions first would shift the base and attach the logs to the wrong
// places.
void seat_apply_row(seat_outcome *o, const seat_row &r) {
    const int c = o->action_count;
    const int b = row_action_count(r);
    // The second log depends on the first: it is tried only when log1 has a key and found room, so
    // a row with only log2 set logs nothing here.
    if (r.log1.key && add_log(o, r.log1.key, r.log1.arg, c + r.log1.pos) && r.log2.key)
        add_log(o, r.log2.key, r.log2.arg, c + r.log2.pos);
    if (r.note == SEAT_NOTE_KEEP) {
        // A keep row can be reached although the order comparison said yield. The reason then
        // explains the yield and not the keep, so the log says repeat instead.
        add_log(o, "ncv_claim_ignored_alive", o->order_yield ? "repeat" : k_reason_names[o->order_reason], c);
    } else if (r.note == SEAT_NOTE_YIELD) {
        // A yield decided on the live count is logged as a net choice when seat_decide has set
        // net_choice_yield. Only the log text changes; order_reason in the outcome keeps its
        // value.
        const uint8_t reason =
            (o->net_choice_yield && o->order_reason == SEAT_ORDER_LIVE) ? uint8_t(SEAT_ORDER_NET_CHOICE) : o->order_reason;
        const yield_logs y = yield_logs_for(reason, o->stranger);
        // The second entry is placed at the row's last action: with c = 3 and b = 2 it gets
        // position 4, while the first entry sits at 3.
        if (add_log(o, y.first, y.first_arg, c)) add_log(o, "ncv_yield", y.yield_arg, c + b - 1);
    }
    for (int i = 0; i < b; i++) add_action(o, r.acts[i]);
    if (r.step && o->step_count < SEAT_MAX_STEPS) o->steps[o->step_count++] = r.id;
}

namespace {

// The first matching row of a table that is not a step row (null when none); step rows that match
// before it are applied when apply_steps is set.
const seat_row *walk_table(uint32_t table, const bool *terms, seat_outcome *o, bool apply_steps) {
    // The order of SEAT_ROWS is the priority. Step rows add their effects and the walk goes on;
    // the first ordinary match ends it, so step rows behind that match have no effect. The terms
    // are fixed before the walk, so an applied step row cannot change which later rows match. If
    // nothing decides, effects of step rows already applied stay in the outcome.
    for (const seat_row &r : SEAT_ROWS) {
        if (r.table != table || !row_matches(r, terms)) continue;
        if (!r.step) return &r;
        if (apply_steps) seat_apply_row(o, r);
    }
    return nullptr;
}

// Turns a row's next code into a state. Several codes still depend on the facts, and code 4 also
// on adopt_kind, so adopt_work has to run before this. Code 0 and unlisted codes mean that the
// state stays the same.
uint32_t next_state(uint8_t code, const seat_facts *f, const seat_outcome *o) {
    auto v = [f](seat_fact_id i) { return f->v[i]; };
    auto closing_state = [&]() -> uint32_t {
        // Same precedence as in seat_state_classify: close_net wins over close_auto, and step down
        // is what remains.
        if (v(SEAT_F_close_net)) return SEAT_ST_CLOSING_NET;
        return v(SEAT_F_close_auto) ? SEAT_ST_HAND_ON : SEAT_ST_CLOSING_STEP_DOWN;
    };
    switch (code) {
        case 1: return SEAT_ST_IDLE;
        case 2: return v(SEAT_F_recalling) ? SEAT_ST_CANDIDATE_RECALL : SEAT_ST_CANDIDATE;
        case 3: return v(SEAT_F_close_req) ? closing_state() : SEAT_ST_ANCHORING;
        case 4:
            // Kind 1 is an adoption without a via, and kind 0 leaves the via as it was, so has_via
            // decides there. Kinds 2 and 3 end in following_via.
            if (o->adopt_kind == 1 || (o->adopt_kind == 0 && !v(SEAT_F_has_via))) return SEAT_ST_FOLLOWING;
            return SEAT_ST_FOLLOWING_VIA;
        case 5: return v(SEAT_F_role) == 0 ? SEAT_ST_IDLE : SEAT_ST_SAME;
        case 6: return SEAT_ST_HAND_ON;
        case 7: return closing_state();
        case 8: return SEAT_ST_ANCHORING;
        case 9: return SEAT_ST_CLOSING_NET;
        default: return SEAT_ST_SAME;
    }
}

// Fills the adoption fields for a deciding row with extra 1 or 2. The two codes differ in one
// place: with a via on the received frame, only code 1 can clear the backoff.
void adopt_work(walk &w, uint8_t code) {
    seat_outcome *o = w.out;
    auto v = [&w](seat_fact_id i) { return w.fv(i) != 0; };
    bool log = true;
    // An adoption from the current net control is not logged when the term is unchanged and we are
    // not a candidate. The branches below turn the log back on when the via changes, so a new
    // route still shows up.
    if (v(SEAT_F_from_nc)) log = !v(SEAT_F_term_same) || w.fv(SEAT_F_role) == 1;
    // Without a via the adoption is kind 1 and clears backoff, hold, handed_to and set-aside
    // together. With a via the kind depends on the sender: 3 when it is not from the net control,
    // 0 when it is and direct_fresh holds, 2 when it is and direct_fresh does not hold.
    if (!v(SEAT_F_rx_via)) {
        o->adopt_kind = 1;
        o->adopt_clear_backoff = o->adopt_hold_clear = o->adopt_clear_handed_to = o->adopt_clear_set_aside = 1;
        if (v(SEAT_F_has_via)) log = true;
        o->adopt_repeat = (v(SEAT_F_rf_set) && v(SEAT_F_from_rf)) ? w.fv(SEAT_F_rf_live) : 0;
    } else {
        o->adopt_clear_backoff = code == 1 ? !v(SEAT_F_from_backoff) : 0;
        if (!v(SEAT_F_from_nc)) {
            o->adopt_kind = 3;
            if (!v(SEAT_F_via_eq_rx)) log = true;
        } else if (v(SEAT_F_direct_fresh)) {
            o->adopt_kind = 0;
        } else {
            o->adopt_kind = 2;
            if (!v(SEAT_F_via_eq_rx)) log = true;
        }
        o->adopt_hold_clear = 0;
        o->adopt_repeat = 0;
        o->adopt_clear_handed_to = !v(SEAT_F_rf_live);
        o->adopt_clear_set_aside = !v(SEAT_F_from_nc);
    }
    o->adopt_logged = log;
    // The order matters to whoever runs the list: adopt comes first, the log is placed right after
    // it, then the follow decision if one is named, the repeat decision, and publishing last, once
    // the adoption is done.
    add_action(o, SEAT_A_ADOPT);
    if (log) add_log(o, "ncv_adopt", nullptr, o->action_count);
    if (v(SEAT_F_an_named)) add_action(o, SEAT_A_DECIDE_FOLLOW);
    add_action(o, SEAT_A_DECIDE_ADOPT_REPEAT);
    add_action(o, SEAT_A_PUBLISH);
}

// 32-bit FNV-1a over each fact's name, a colon, its value count and a semicolon. Renaming,
// reordering, adding or resizing a fact therefore changes the hash. The separators keep a name
// from running into its neighbour.
uint32_t version_hash() {
    uint32_t h = 0x811C9DC5u;
    auto mix = [&h](uint32_t byte) { h = (h ^ byte) * 16777619u; };
    for (const seat_fact_def &d : SEAT_FACTS) {
        for (const char *p = d.name; *p; p++) mix(uint8_t(*p));
        mix(0x3A);
        mix(d.values);
        mix(0x3B);
    }
    return h;
}

const seat_row *row_by_id(uint32_t id) {
    // Built on first use, and call_once lets several threads ask at the same time. Slot 0 stays
    // null because row ids start at 1, and ids without a row also give null.
    static const seat_row *index[SEAT_ROW_COUNT + 1];
    static std::once_flag once;
    std::call_once(once, [] {
        for (const seat_row &r : SEAT_ROWS)
            if (r.id >= 1 && r.id <= SEAT_ROW_COUNT) index[r.id] = &r;
    });
    return (id >= 1 && id <= SEAT_ROW_COUNT) ? index[id] : nullptr;
}

}  // namespace

// Compares terms on a 4-bit circle: 0 is equal, 1 means the heard term is ahead, 2 that it is
// behind. Heard 1 against ours 15 gives (1 - 15) & 15 = 2, so heard is ahead across the wrap; the
// reverse gives 14, behind. A distance of exactly 8 has no direction and counts as equal.
uint8_t seat_term_cmp(uint32_t heard_term, uint32_t our_term) {
    const uint32_t d = (heard_term - our_term) & 15u;
    if (d == 0 || d == 8) return 0;
    return d < 8 ? 1 : 2;
}

uint32_t seat_state_classify(uint8_t role, uint8_t recalling, uint8_t close_req, uint8_t close_net,
                             uint8_t close_auto, uint8_t has_nc, uint8_t has_via) {
    // The closing flags are looked at only when the role is neither 0 nor 1, and has_nc and
    // has_via only for role 0. Facts that do not belong to the role are ignored, so stale ones do
    // no harm to the result.
    if (role == 0) {
        if (!has_nc) return SEAT_ST_IDLE;
        return has_via ? SEAT_ST_FOLLOWING_VIA : SEAT_ST_FOLLOWING;
    }
    if (role == 1) return recalling ? SEAT_ST_CANDIDATE_RECALL : SEAT_ST_CANDIDATE;
    if (!close_req) return SEAT_ST_ANCHORING;
    if (close_net) return SEAT_ST_CLOSING_NET;
    return close_auto ? SEAT_ST_HAND_ON : SEAT_ST_CLOSING_STEP_DOWN;
}

uint32_t seat_state_of(const seat_facts *f) {
    const uint8_t *v = f->v;
    return seat_state_classify(v[SEAT_F_role], v[SEAT_F_recalling], v[SEAT_F_close_req], v[SEAT_F_close_net],
                               v[SEAT_F_close_auto], v[SEAT_F_has_nc], v[SEAT_F_has_via]);
}

// Decides whether we yield the seat to the heard anchor, and on what ground. It runs as a small
// step machine: the facts choose the entry step, each step returns or jumps on. No jump leads back
// to an earlier point of a path, so the loop ends; a new jump must keep it that way. It reads
// facts only, which lets seat_compute_terms and seat_decide call it separately and get the same
// answer.
seat_order_result seat_order_of(const seat_facts *facts) {
    auto v = [facts](seat_fact_id i) { return facts->v[i] != 0; };
    const uint8_t term_cmp = facts->v[SEAT_F_term_cmp];
    const uint8_t n = facts->v[SEAT_F_cnt_cmp];
    // The owner counts as heard directly only if the frame was neither repeated nor received with
    // a via.
    const bool owner_direct = v(SEAT_F_from_owner) && !v(SEAT_F_repeated) && !v(SEAT_F_rx_via);
    const bool an_named = v(SEAT_F_an_named), an_acting = v(SEAT_F_an_acting), an_ours = v(SEAT_F_an_ours);
    const bool an_delegated = v(SEAT_F_an_delegated), our_acting = v(SEAT_F_our_acting);
    // f carries the delegated side of the comparison or a direct owner, depending on the path. k
    // stays true unless step 3 runs, and step 3 is entered only when we are not acting, so where
    // steps 4, 5 and 9 read k it says that we are acting. p makes step 10 yield at once.
    bool f = false, k = true, p = false;
    int step;
    if (owner_direct && an_named && an_acting) {
        p = term_cmp != 2;
        step = our_acting ? 4 : 3;
    } else {
        if (owner_direct) {
            f = true;
            // A direct owner normally gets p unless its term is behind ours. A net control by net
            // choice gives p even to an older term if the anchor is recovered or the owner was
            // turned down.
            p = (v(SEAT_F_nc_net_choice) && (v(SEAT_F_an_recovered) || v(SEAT_F_owner_turned_down))) || term_cmp != 2;
        }
        if (our_acting) step = an_named ? 4 : 10;
        else step = an_named ? 3 : 11;
    }
    for (;;) {
        switch (step) {
            case 3:
                f = false;
                k = false;
                if (!an_acting) step = an_ours ? 11 : 9;
                else if (!an_delegated) step = an_ours ? 5 : 8;
                else {
                    // f becomes true only for a member's delegated anchor with a newer term while
                    // the seat is replaceable; step 7 then lets the live count decide instead of
                    // keeping for the owner.
                    if (v(SEAT_F_from_member) && term_cmp == 1) f = v(SEAT_F_seat_replaceable);
                    step = 4;
                }
                break;
            case 4:
                if (an_ours) step = 5;
                else if (an_acting) {
                    if (!k) step = 8;
                    else {
                        f = an_delegated;
                        step = 6;
                    }
                } else step = 9;
                break;
            case 5:
                if (!an_acting) {
                    // Worked path: we are not acting, and a member sends a named, acting,
                    // delegated anchor for our net with term_cmp 1, replaceable seat and majority.
                    // Step 3 clears k and sets f, step 4 passes to 5, and the third branch yields
                    // with net_choice, provided our seat is not restored, which is tested first.
                    // Without the majority, step 7 decides by the count.
                    step = 9;
                } else if (an_delegated && term_cmp == 1 && v(SEAT_F_from_member) && v(SEAT_F_seat_replaceable) && !k) {
                    if (v(SEAT_F_our_restored)) return {true, SEAT_ORDER_RESTORED};
                    if (v(SEAT_F_an_majority)) return {true, SEAT_ORDER_NET_CHOICE};
                    step = 7;
                } else if (k) {
                    f = an_delegated;
                    step = 6;
                } else {
                    step = 8;
                }
                break;
            case 6:
                // f holds whether the heard side is delegated. If both sides agree, delegation
                // settles nothing and step 12 compares counts; otherwise the delegated side wins,
                // so we yield exactly when f is true.
                if (f == v(SEAT_F_our_delegated)) step = 12;
                else return {f, SEAT_ORDER_DELEGATED};
                break;
            case 7:
                // With f set, a cnt_cmp of 2 yields and 0 keeps. A tie (1), or f unset, keeps for
                // the owner.
                if (f && n != 1) return {n == 2, SEAT_ORDER_LIVE};
                return {false, SEAT_ORDER_OWNER};
            case 8:
                if (v(SEAT_F_our_restored)) return {true, SEAT_ORDER_RESTORED};
                step = 7;
                break;
            case 9:
                if (!k) step = 11;
                else if (v(SEAT_F_an_restored)) return {false, SEAT_ORDER_RESTORED};
                else step = 10;
                break;
            case 10:
                // Reached when we are acting. We yield to the owner if p is set, if our seat is
                // not delegated, or if a direct owner ties on the count. Otherwise a direct owner
                // is judged by the count, and anyone else is refused because the seat was handed
                // over.
                if (p || !v(SEAT_F_our_delegated) || (n == 1 && f)) return {true, SEAT_ORDER_OWNER};
                if (f) return {n == 2, SEAT_ORDER_LIVE};
                return {false, SEAT_ORDER_HANDED_OVER};
            case 11:
                // A nonzero taken settles the matter before any count: 2 yields, other values
                // keep.
                if (facts->v[SEAT_F_taken] != 0) return {facts->v[SEAT_F_taken] == 2, SEAT_ORDER_TOOK_OVER};
                step = 12;
                break;
            default:  // 12
                // Last resort. A count tie goes to callsign order through from_lt_nc; without a
                // tie only a cnt_cmp of 2 yields.
                if (n == 1) return {v(SEAT_F_from_lt_nc), SEAT_ORDER_CALLSIGN};
                return {n == 2, SEAT_ORDER_LIVE};
        }
    }
}

// Works out every term once per decision, so all rows of a walk see the same picture. The numbers
// are what req and forb in the rows refer to: changing the meaning of an index changes each row
// that names it. The array must hold SEAT_TERM_COUNT + 1 entries, and index 0 stays false.
void seat_compute_terms(const seat_facts *facts, bool t[SEAT_TERM_COUNT + 1]) {
    const uint8_t *x = facts->v;
    auto v = [x](seat_fact_id i) { return x[i] != 0; };
    const uint8_t role = x[SEAT_F_role];
    const bool named = v(SEAT_F_named), my_number = v(SEAT_F_my_number), an_named = v(SEAT_F_an_named);
    const bool an_ours = v(SEAT_F_an_ours), an_acting = v(SEAT_F_an_acting), has_nc = v(SEAT_F_has_nc);
    const bool succ = named && v(SEAT_F_succ_cs_set);
    const bool keep = !seat_order_of(facts).yield;
    std::memset(t, 0, sizeof(bool) * (SEAT_TERM_COUNT + 1));
    t[1] = role == 0;
    t[2] = role == 1;
    t[3] = role == 2;
    t[4] = v(SEAT_F_close_req);
    t[5] = v(SEAT_F_close_auto);
    t[6] = v(SEAT_F_recalling);
    t[7] = has_nc;
    t[8] = v(SEAT_F_has_via);
    t[9] = v(SEAT_F_layer_on);
    t[10] = v(SEAT_F_listen_only);
    t[11] = named;
    t[12] = my_number;
    t[13] = v(SEAT_F_boot);
    t[14] = v(SEAT_F_rclock_pending);
    t[15] = v(SEAT_F_rclock_fresh);
    t[16] = named && v(SEAT_F_backoff_set) && v(SEAT_F_backoff_hold);
    t[17] = v(SEAT_F_sa_valid);
    t[18] = v(SEAT_F_sa_fresh) && v(SEAT_F_sa_same_net);
    t[19] = v(SEAT_F_hold_active);
    t[20] = v(SEAT_F_presence_logged);
    // Terms 22, 23 and 24 split a named successor into due, us and somebody else. At most one is
    // true, and due wins even if the successor is us; all three are false without a name or a
    // successor.
    t[21] = v(SEAT_F_score_wait);
    t[22] = succ && v(SEAT_F_succ_due);
    t[23] = succ && !v(SEAT_F_succ_due) && v(SEAT_F_succ_us);
    t[24] = succ && !v(SEAT_F_succ_due) && !v(SEAT_F_succ_us);
    t[25] = v(SEAT_F_rank_ok);
    t[26] = named && (t[23] || (my_number && x[SEAT_F_own_alt] != 0));
    t[27] = named && v(SEAT_F_inelig_log_due);
    t[28] = v(SEAT_F_claim_wait);
    t[29] = v(SEAT_F_sent);
    t[30] = v(SEAT_F_roll_busy);
    t[31] = v(SEAT_F_deadline_soon);
    t[32] = v(SEAT_F_waited_roll);
    t[33] = v(SEAT_F_late);
    // The give-up test depends on the kind of closing: the cycle limit applies to an automatic
    // close, the vacancy limit otherwise.
    t[34] = v(SEAT_F_close_auto) ? v(SEAT_F_give_up_cycle) : v(SEAT_F_give_up_vac);
    t[35] = v(SEAT_F_late_logged);
    t[36] = v(SEAT_F_clear_unslotted);
    t[37] = v(SEAT_F_wait_armed);
    t[38] = v(SEAT_F_wait_due);
    t[39] = v(SEAT_F_next_due);
    t[40] = v(SEAT_F_reanchor_set) && v(SEAT_F_reanchor_due);
    t[41] = v(SEAT_F_overdue);
    t[42] = !v(SEAT_F_next_due);
    t[43] = v(SEAT_F_owner_set);
    t[44] = v(SEAT_F_owner_us);
    t[45] = v(SEAT_F_delegated_out);
    t[46] = v(SEAT_F_owner_gone);
    t[47] = v(SEAT_F_our_acting);
    t[48] = v(SEAT_F_our_delegated);
    t[49] = v(SEAT_F_nc_cs_other);
    t[50] = v(SEAT_F_succ_delegated);
    t[51] = v(SEAT_F_succ_cs_set);
    t[52] = v(SEAT_F_succ_us);
    t[53] = v(SEAT_F_delegated_self);
    t[54] = v(SEAT_F_rep_wanted);
    t[55] = x[SEAT_F_rep_why] == 1;
    t[56] = x[SEAT_F_rep_why] == 2;
    t[57] = v(SEAT_F_nc_anchor_valid);
    t[58] = v(SEAT_F_line_busy);
    t[59] = v(SEAT_F_rep_done);
    t[60] = v(SEAT_F_nc_numbered);
    t[61] = x[SEAT_F_arm_why] == 1;
    t[62] = v(SEAT_F_rival_recent);
    t[63] = v(SEAT_F_rclock_done);
    t[64] = v(SEAT_F_aired);
    t[65] = x[SEAT_F_rep_why] == 3;
    t[66] = x[SEAT_F_arm_why] == 3;
    t[67] = v(SEAT_F_cl_ack_match);
    t[68] = v(SEAT_F_cl_ack_net);
    t[69] = v(SEAT_F_cl_heard_same);
    t[70] = v(SEAT_F_cl_eligible);
    t[71] = v(SEAT_F_cl_names_succ);
    t[72] = v(SEAT_F_from_us);
    t[73] = v(SEAT_F_repeated);
    t[74] = an_named && an_ours;
    t[75] = an_named && v(SEAT_F_an_wanted) && (!an_ours || !has_nc);
    t[76] = v(SEAT_F_rx_via);
    t[77] = v(SEAT_F_from_member);
    t[78] = v(SEAT_F_from_prev_owner);
    t[79] = v(SEAT_F_alt_is_successor) || (an_named && an_ours && v(SEAT_F_alt_on_roster));
    t[80] = v(SEAT_F_nc_is_us);
    t[81] = an_named;
    t[82] = an_named && named && !an_ours && (role == 2 || my_number || v(SEAT_F_join_is_ours));
    t[83] = v(SEAT_F_closing);
    t[84] = v(SEAT_F_net_closed_flag);
    t[85] = v(SEAT_F_from_nc);
    t[86] = an_named && an_acting;
    t[87] = an_named && v(SEAT_F_an_delegated);
    t[88] = an_named && an_ours && role == 2;
    t[89] = x[SEAT_F_term_cmp] == 2;
    {
        // Two separate grounds for term 90. The recall needs us to be the owner facing an acting
        // anchor. The volunteer ground asks for a minority anchor if it comes from the net
        // control, and otherwise for a delegated acting anchor that the volunteer outranks.
        const bool recall = v(SEAT_F_recalling) && v(SEAT_F_owner_us) && an_acting;
        const bool vol = v(SEAT_F_volunteering) &&
                         (v(SEAT_F_from_nc) ? v(SEAT_F_an_minority)
                                            : (an_acting && v(SEAT_F_an_delegated) && v(SEAT_F_vol_outranks)));
        t[90] = an_named && an_ours && (recall || vol);
    }
    t[91] = an_named && !an_ours && v(SEAT_F_an_wanted);
    t[92] = an_named && !an_ours && (named || v(SEAT_F_an_wanted));
    t[93] = v(SEAT_F_nc_gave_up) || x[SEAT_F_nc_vacant] == 2;
    t[94] = an_named && an_ours && has_nc && !v(SEAT_F_from_nc);
    t[95] = keep;
    t[96] = v(SEAT_F_direct_fresh);
    t[97] = an_named && an_ours;
    t[98] = v(SEAT_F_adopt_fos);
    t[99] = v(SEAT_F_safety_critical);
    t[100] = v(SEAT_F_edges_any);
    t[101] = v(SEAT_F_adopted);
    t[102] = an_ours;
    t[103] = v(SEAT_F_an_alt_set);
    t[104] = v(SEAT_F_nc_cs_set) && !v(SEAT_F_nc_cs_from);
    t[105] = v(SEAT_F_owner_set) && v(SEAT_F_from_owner);
    t[106] = v(SEAT_F_from_on_roster);
    t[107] = an_acting;
    t[108] = v(SEAT_F_an_delegated);
    t[109] = v(SEAT_F_was_us);
    t[110] = v(SEAT_F_from_owner);
    t[111] = v(SEAT_F_sa_from);
    t[112] = v(SEAT_F_sa_same_net);
    t[113] = v(SEAT_F_sa_fresh);
    t[114] = v(SEAT_F_pend_valid);
    t[115] = v(SEAT_F_pend_old);
    t[116] = v(SEAT_F_pend_match);
    t[117] = v(SEAT_F_cs_is_us);
    t[118] = role != 2;
    t[119] = v(SEAT_F_alt_handed);
    t[120] = v(SEAT_F_roll_busy);
    t[121] = v(SEAT_F_bulletin_open);
    t[122] = v(SEAT_F_alt_check_wait);
    t[123] = named && my_number && x[SEAT_F_own_alt] == 1;
    t[124] = v(SEAT_F_better_alt);
    t[125] = x[SEAT_F_nc_vacant] != 2;
    t[126] = named && my_number && x[SEAT_F_nc_vacant] == 1 && !v(SEAT_F_presence_logged);
    t[127] = v(SEAT_F_from_replaced) || v(SEAT_F_from_owner);
    t[128] = v(SEAT_F_from_via);
    t[129] = keep;
    t[130] = seat_order_of(facts).reason == SEAT_ORDER_DELEGATED;
    // Same condition as the stranger field in seat_decide. Rows match on the term while the yield
    // log reads the field, so the two have to change together.
    t[131] = an_named && !an_acting && !v(SEAT_F_from_owner) && !v(SEAT_F_from_roster_or_prev) &&
             (!v(SEAT_F_our_acting) || v(SEAT_F_owner_set));
    {
        // g asks for our seat to be acting, or for no net control while we are not anchor, or else
        // for a heard anchor that is not both named and acting and whose term is not behind. s
        // asks who sent it: a repeated frame may come from a member or the previous owner, a
        // direct one only from the owner.
        const bool g = (v(SEAT_F_our_acting) || (!has_nc && role != 2)) ||
                       (!(an_named && an_acting) && x[SEAT_F_term_cmp] != 2);
        const bool s = v(SEAT_F_repeated) ? (v(SEAT_F_from_member) || v(SEAT_F_from_prev_owner)) : v(SEAT_F_from_owner);
        t[132] = v(SEAT_F_closing) && v(SEAT_F_net_closed_flag) && g && an_named && an_ours && s &&
                 (v(SEAT_F_repeated) || !v(SEAT_F_from_nc)) && !v(SEAT_F_cl_heard_same);
    }
    t[133] = x[SEAT_F_alone] == 3;
    t[134] = v(SEAT_F_alone_hold);
    t[135] = x[SEAT_F_alone] == 1;
    t[136] = v(SEAT_F_cl_closed_standin);
    t[137] = an_named && v(SEAT_F_an_restored);
    t[138] = v(SEAT_F_our_acting) || v(SEAT_F_our_restored);
    t[139] = !v(SEAT_F_our_acting) && v(SEAT_F_our_restored);
    t[140] = v(SEAT_F_owner_set) && !v(SEAT_F_owner_us) && named && my_number && v(SEAT_F_seat_replaceable) &&
             v(SEAT_F_seat_run_full) && v(SEAT_F_self_majority) && !v(SEAT_F_choice_tried) &&
             !(an_named && an_ours && v(SEAT_F_recalling) && v(SEAT_F_owner_us) && an_acting);
    // The same test as the first half of net_choice_yield in seat_decide; keep both alike, or the
    // matched row and the logged reason could disagree.
    t[141] = an_named && an_ours && an_acting && v(SEAT_F_an_delegated) && x[SEAT_F_term_cmp] == 1 &&
             v(SEAT_F_from_member) && v(SEAT_F_seat_replaceable) && v(SEAT_F_an_majority);
    t[142] = v(SEAT_F_volunteering);
    t[143] = v(SEAT_F_our_delegated) && x[SEAT_F_term_cmp] == 2;
}

// One decision from event and facts to outcome: terms and order comparison, the walk with its step
// rows, the claim-time tables if asked for, the deciding row, then the extra work. The outcome is
// reset first, so nothing carries over from an earlier call. An unknown event, or a table without
// a match, sets no_row and names the table, leaving state_after unset by the walk.
void seat_decide(uint32_t event, const seat_facts *facts, seat_outcome *out) {
    *out = seat_outcome{};
    out->event = event;
    out->state_before = seat_state_of(facts);
    const uint32_t table = event < SEAT_EVENT_COUNT ? k_event_table[event] : SEAT_TABLE_NONE;
    if (table == SEAT_TABLE_NONE) {
        out->no_row = 1;
        out->no_row_table = SEAT_TABLE_NONE;
        return;
    }
    walk w{facts, {}, out};
    auto v = [facts](seat_fact_id i) { return facts->v[i] != 0; };
    seat_compute_terms(facts, w.t);
    const seat_order_result order = seat_order_of(facts);
    out->order_yield = order.yield;
    out->order_reason = order.reason;
    const bool an_named = v(SEAT_F_an_named), an_acting = v(SEAT_F_an_acting);
    out->stranger = an_named && !an_acting && !v(SEAT_F_from_roster_or_prev) && !v(SEAT_F_from_owner) &&
                    (!v(SEAT_F_our_acting) || v(SEAT_F_owner_set));
    out->net_choice_yield =
        an_named && an_acting &&
        ((v(SEAT_F_an_ours) && v(SEAT_F_an_delegated) && facts->v[SEAT_F_term_cmp] == 1 && v(SEAT_F_from_member) &&
          v(SEAT_F_seat_replaceable) && v(SEAT_F_an_majority)) ||
         (order.reason == SEAT_ORDER_LIVE && order.yield && !v(SEAT_F_our_acting) && v(SEAT_F_an_delegated)));

    const seat_row *deciding = walk_table(table, w.t, out, true);
    if (!deciding) {
        out->no_row = 1;
        out->no_row_table = table;
        return;
    }
    out->table_row[table] = deciding->id;
    // Remembers how much the step rows produced: logs in the high byte, actions in the low one, so
    // 2 logs and 3 actions give 0x0203. It has to be taken before the CA row and the deciding row
    // add theirs, because seat_redecide_after_clear compares only this part.
    out->prefix_mark = uint16_t((out->log_count << 8) | out->action_count);
    const int actions_before = out->action_count;

    if (deciding->extra == 4) {
        // The claim-time checks run without step rows. The CA row's logs and actions go in ahead
        // of the deciding row's, while from the CD row only the bit is taken. CD is consulted only
        // when the CA row has a bit.
        const seat_row *ca = walk_table(SEAT_TABLE_CA, w.t, out, false);
        if (!ca) {
            out->no_row = 1;
            out->no_row_table = SEAT_TABLE_CA;
            return;
        }
        out->table_row[SEAT_TABLE_CA] = ca->id;
        seat_apply_row(out, *ca);
        out->check_acting = ca->bit;
        if (ca->bit) {
            const seat_row *cd = walk_table(SEAT_TABLE_CD, w.t, out, false);
            if (!cd) {
                out->no_row = 1;
                out->no_row_table = SEAT_TABLE_CD;
                return;
            }
            out->table_row[SEAT_TABLE_CD] = cd->id;
            out->check_delegated = cd->bit;
        }
    }
    seat_apply_row(out, *deciding);
    if (deciding->why) out->why = deciding->why;
    // Any row ending in a yield also clears the goodbye, and logs a resignation if a close was
    // under way. The count test keeps a yield left by a step row from triggering this, and keeps
    // the index from going below zero when there are no actions.
    if (out->action_count > actions_before && out->actions[out->action_count - 1] == SEAT_A_YIELD) {
        if (v(SEAT_F_close_req)) add_log(out, "ncv_resign", "yield", out->action_count);
        add_action(out, SEAT_A_GOODBYE_CLEAR);
    }
    if (deciding->extra == 1 || deciding->extra == 2) adopt_work(w, deciding->extra);
    if (deciding->extra == 3) {
        const bool t23 = w.t[23], t24 = w.t[24];
        // Kinds are tried in order: 1 for the named successor being us, 2 for an alternate number
        // of our own, 3 for roster alternates, 0 for none of these. Example: with our number,
        // own_alt = 1 and somebody else as successor not yet due, t24 holds, so the kind is 2,
        // claim_successor is 0 and claim_behind_successor is 1.
        if (t23) out->claim_kind = 1;
        else if (v(SEAT_F_named) && v(SEAT_F_my_number) && facts->v[SEAT_F_own_alt] != 0) out->claim_kind = 2;
        else if (v(SEAT_F_named) && v(SEAT_F_roster_alts)) out->claim_kind = 3;
        out->claim_successor = out->claim_kind == 1 ? 1 : out->claim_kind == 2 ? !t24 : 0;
        out->claim_behind_successor = t24 && !t23;
    }
    if (deciding->extra == 5) {
        out->goodbye_step_down = !v(SEAT_F_close_net) && !v(SEAT_F_our_acting) && !v(SEAT_F_handover_delegated);
        out->goodbye_hand_to = !v(SEAT_F_close_net) && v(SEAT_F_succ_cs_set);
    }
    // Comes after adopt_work, since following or following_via depends on the adopt_kind set
    // there.
    out->state_after = next_state(deciding->next, facts, out);
    for (int i = 0; i < out->step_count; i++)
        if (out->steps[i] == k_score_step_row) out->costly = 1;
    out->line_wait_row = line_wait_row(deciding->id);
    for (int i = 0; i < out->action_count; i++)
        if (is_keying(out->actions[i])) out->keys = 1;
}

// Puts off an expensive ranking until it matters. The first pass uses rank_ok as passed in; only
// if it applied the score step row is the callback run, once, and the decision repeated with its
// answer. The answer stays in the caller's facts, and a missing callback counts as 0.
void seat_decide_costly(uint32_t event, seat_facts *facts, bool (*rank)(void *ctx), void *ctx, seat_outcome *out) {
    seat_decide(event, facts, out);
    if (!out->costly) return;
    facts->v[SEAT_F_rank_ok] = (rank && rank(ctx)) ? 1 : 0;
    seat_decide(event, facts, out);
}

// Compares actions 0 to last inclusive, and those logs of a whose position lies in that range, by
// position and key but not by argument. An index outside either list gives false, so an empty
// prefix has to be handled by the caller.
bool seat_same_prefix(const seat_outcome *a, const seat_outcome *b, int last) {
    if (last < 0 || last >= a->action_count || last >= b->action_count) return false;
    for (int i = 0; i <= last; i++)
        if (a->actions[i] != b->actions[i]) return false;
    for (int i = 0; i < a->log_count; i++) {
        if (a->logs[i].pos > last) continue;
        if (i >= b->log_count || b->logs[i].pos != a->logs[i].pos || std::strcmp(a->logs[i].key, b->logs[i].key) != 0)
            return false;
    }
    return true;
}

// Decides again and accepts the result only if the actions before the deciding row are the same as
// in out. The caller can then go on from that point. A differing prefix gives false and leaves out
// untouched, while a walk without a row gives false but does overwrite out.
bool seat_redecide_after_clear(uint32_t event, const seat_facts *facts, seat_outcome *out) {
    seat_outcome scratch;
    seat_decide(event, facts, &scratch);
    if (scratch.no_row) {
        *out = scratch;
        return false;
    }
    const int count = scratch.prefix_mark & 0xFF;
    // The count == 0 case is needed because seat_same_prefix refuses a last index of -1.
    if (count == (out->prefix_mark & 0xFF) && (count == 0 || seat_same_prefix(out, &scratch, count - 1))) {
        *out = scratch;
        return true;
    }
    return false;
}

int seat_event_tables(uint32_t event, uint32_t *list, int room) {
    if (event >= SEAT_EVENT_COUNT || !list) return 0;
    // Only a tick lists the claim-time tables as well. The result is the number written, capped by
    // room, so a short list cannot be told from a complete one.
    uint32_t tables[3] = {k_event_table[event], SEAT_TABLE_CA, SEAT_TABLE_CD};
    const int n = event == SEAT_EV_TICK ? 3 : 1;
    int written = 0;
    for (int i = 0; i < n && written < room; i++) list[written++] = tables[i];
    return written;
}

const char *seat_event_name(uint32_t e) { return e < SEAT_EVENT_COUNT ? k_event_names[e] : "?"; }
const char *seat_state_name(uint32_t s) { return s <= SEAT_ST_HAND_ON ? k_state_names[s] : "?"; }
const char *seat_table_name(uint32_t t) { return t < SEAT_TABLE_COUNT ? k_table_names[t] : "?"; }
// The upper bound is inclusive here, since the name list has one slot more than there are rows and
// is indexed by id directly.
const char *seat_row_name(uint32_t id) { return id <= SEAT_ROW_COUNT ? SEAT_ROW_NAMES[id] : "?"; }
const char *seat_action_name(uint32_t a) { return a < SEAT_ACTION_COUNT ? SEAT_ACTION_NAMES[a] : "?"; }
const char *seat_fact_name(uint32_t f) { return f < SEAT_FACT_COUNT ? SEAT_FACTS[f].name : "?"; }
const char *seat_order_reason_name(uint32_t r) { return r <= SEAT_ORDER_NET_CHOICE ? k_reason_names[r] : "?"; }
uint32_t seat_fact_values(uint32_t f) { return f < SEAT_FACT_COUNT ? SEAT_FACTS[f].values : 0; }

bool seat_event_from_name(const char *name, uint32_t *event) {
    if (!name) return false;
    for (uint32_t e = 0; e < SEAT_EVENT_COUNT; e++) {
        if (std::strcmp(name, k_event_names[e]) != 0) continue;
        if (event) *event = e;
        return true;
    }
    return false;
}

uint8_t seat_fact_get(const seat_facts *facts, uint32_t i) { return i < SEAT_FACT_COUNT ? facts->v[i] : 0; }

void seat_fact_set(seat_facts *facts, uint32_t i, uint8_t value) {
    if (i < SEAT_FACT_COUNT) facts->v[i] = value;
}

// Returns the full length the text needs, as snprintf does, even when the buffer is short or null.
// Once the buffer is full the loop goes on with no room, only counting, so a caller can measure
// first and then allocate the result plus one.
int seat_facts_format(const seat_facts *facts, char *buf, size_t size) {
    size_t len = 0;
    for (int i = 0; i < SEAT_FACT_COUNT; i++) {
        char *at = (buf && len < size) ? buf + len : nullptr;
        const size_t room = at ? size - len : 0;
        const int n = std::snprintf(at, room, "%s%s=%u", i ? " " : "", SEAT_FACTS[i].name, unsigned(facts->v[i]));
        if (n > 0) len += size_t(n);
    }
    if (buf && size > 0 && len == 0) buf[0] = '\0';
    return int(len);
}

// Folds the hash to one letter from A to Z, computed once. With 26 letters two different fact
// lists can share one, so an equal letter is a quick check and no proof of the same layout.
char seat_facts_version(void) {
    static const char letter = [] {
        const uint32_t h = version_hash();
        return char('A' + (h ^ (h >> 16)) % 26);
    }();
    return letter;
}

// Layout is the version letter followed by one digit per fact. The return value is the full length
// whatever fits, and a short buffer gets a cut, terminated text that seat_facts_unpack will
// refuse.
int seat_facts_pack(const seat_facts *facts, char *buf, size_t size) {
    if (!buf || size == 0) return SEAT_PACKED_LEN;
    char text[SEAT_PACKED_LEN + 1];
    text[0] = seat_facts_version();
    // The modulo keeps the index inside the digits; a value of 36 would come out as 0.
    for (int i = 0; i < SEAT_FACT_COUNT; i++) text[i + 1] = k_pack_digits[facts->v[i] % 36];
    text[SEAT_PACKED_LEN] = '\0';
    const size_t n = size - 1 < size_t(SEAT_PACKED_LEN) ? size - 1 : size_t(SEAT_PACKED_LEN);
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return SEAT_PACKED_LEN;
}

int seat_facts_unpack(const char *text, seat_facts *facts) {
    // The limit of one more than the expected length is enough to reject a longer text without
    // reading to its end.
    if (!text || !facts || strnlen(text, SEAT_PACKED_LEN + 1) != size_t(SEAT_PACKED_LEN)) return 0;
    if (text[0] != seat_facts_version()) return 0;
    // Read into a local copy first, so a bad character or an out-of-range value halfway leaves the
    // caller's facts as they were.
    seat_facts read{};
    for (int i = 0; i < SEAT_FACT_COUNT; i++) {
        const char *d = std::strchr(k_pack_digits, text[i + 1]);
        // strchr also finds the terminating zero of the digit list, so a zero character needs its
        // own test.
        if (!d || text[i + 1] == '\0') return 0;
        const uint32_t value = uint32_t(d - k_pack_digits);
        if (value >= SEAT_FACTS[i].values) return 0;
        read.v[i] = uint8_t(value);
    }
    *facts = read;
    return 1;
}

// Tells a text with another version letter from one that does not start with a capital at all. It
// looks at the first character only.
int seat_facts_other_version(const char *text) {
    return text && text[0] && std::isupper(uint8_t(text[0])) && text[0] != seat_facts_version() ? 1 : 0;
}

// ---- diagnostics ----

uint32_t seat_row_table(uint32_t id) {
    const seat_row *r = row_by_id(id);
    return r ? r->table : SEAT_TABLE_NONE;
}

bool seat_row_is_step(uint32_t id) {
    const seat_row *r = row_by_id(id);
    return r && r->step;
}

const char *seat_row_src(uint32_t id) {
    static const char *const k_src[SEAT_TABLE_COUNT] = {
        "tick gate", "repeat tick", "tick ladder (silent seat, claim, goodbye, anchor cycle)",
        "claim-time acting check", "claim-time delegated check", "heard anchor ladder", "hand-over hold",
        "adopt follow-up repeat", "repeat arming", "follow ladder", "follow tail steps", "net control joined",
        "set-aside withdrawn on a join", "pending repeat named", "transmission completed",
        "standin alternate check", "operator close", "member presence"};
    const seat_row *r = row_by_id(id);
    return r ? k_src[r->table] : "?";
}

namespace {

// Appends at *len and advances it by the length wanted, not the length stored, so the total stays
// right after the buffer is full. A format with one %s simply ignores the unused b.
int put(char *buf, size_t size, size_t *len, const char *fmt, const char *a, const char *b = "") {
    char *at = (buf && *len < size) ? buf + *len : nullptr;
    const int n = std::snprintf(at, at ? size - *len : 0, fmt, a, b);
    if (n > 0) *len += size_t(n);
    return n;
}

void put_terms(char *buf, size_t size, size_t *len, const char *label, const uint8_t *terms) {
    put(buf, size, len, "%s", label);
    for (int i = 0; i < 9 && terms[i]; i++) {
        char num[8];
        std::snprintf(num, sizeof num, "%u", unsigned(terms[i]));
        put(buf, size, len, "%s%s", i ? "," : "", num);
    }
}

}  // namespace

// Writes a row as one line of text, for instance "T step req=1,3 forb=4 acts=" followed by action
// names, logs and codes. An unknown id gives an empty text and 0. The result counts what the line
// needs, apart from a tail longer than its local buffer, which is cut first.
int seat_row_describe(uint32_t id, char *buf, size_t size) {
    const seat_row *r = row_by_id(id);
    if (!r) {
        if (buf && size) buf[0] = '\0';
        return 0;
    }
    size_t len = 0;
    if (buf && size) buf[0] = '\0';
    put(buf, size, &len, "%s%s", k_table_names[r->table], r->step ? " step" : "");
    put_terms(buf, size, &len, " req=", r->req);
    put_terms(buf, size, &len, " forb=", r->forb);
    put(buf, size, &len, "%s", " acts=");
    for (int i = 0; i < 7 && r->acts[i]; i++) put(buf, size, &len, "%s%s", i ? "," : "", SEAT_ACTION_NAMES[r->acts[i]]);
    char tail[256];
    auto s = [](const char *p) { return p ? p : ""; };
    std::snprintf(tail, sizeof tail, " log=%s/%s@%d log2=%s/%s@%d next=%u extra=%u bit=%u why=%s", s(r->log1.key),
                  s(r->log1.arg), r->log1.pos, s(r->log2.key), s(r->log2.arg), r->log2.pos, unsigned(r->next),
                  unsigned(r->extra), unsigned(r->bit), s(r->why));
    put(buf, size, &len, "%s", tail);
    if (r->note) put(buf, size, &len, " olog=%s", r->note == SEAT_NOTE_KEEP ? "keep" : "yield");
    return int(len);
}

bool seat_row_may_shadow(uint32_t a, uint32_t b, const char **reason) {
    const seat_row *ra = row_by_id(a), *rb = row_by_id(b);
    // The pointers compare positions in SEAT_ROWS, not ids: a can hide b only if both are in one
    // table and a is walked first.
    if (!ra || !rb || ra->table != rb->table || ra >= rb) return false;
    if (reason) *reason = "ladder: an early return of the code (first match)";
    return true;
}

// Lists the ordinary rows that match, not only the first, which shows overlaps within a table. Its
// first entry is the row walk_table would decide on. Matches beyond room are dropped without
// notice.
int seat_matching_rows(uint32_t table, const seat_facts *facts, uint32_t *ids, int room) {
    bool terms[SEAT_TERM_COUNT + 1];
    seat_compute_terms(facts, terms);
    int n = 0;
    for (const seat_row &r : SEAT_ROWS)
        if (r.table == table && !r.step && row_matches(r, terms) && n < room) ids[n++] = r.id;
    return n;
}

// Compares actions, logs by text, and note. The fields next, extra, bit and why are left out, so
// true does not promise the same state afterwards.
bool seat_rows_same_outcome(uint32_t a, uint32_t b) {
    const seat_row *ra = row_by_id(a), *rb = row_by_id(b);
    if (!ra || !rb || ra->table != rb->table) return false;
    if (std::memcmp(ra->acts, rb->acts, sizeof ra->acts) != 0) return false;
    auto same_log = [](const seat_log_entry &x, const seat_log_entry &y) {
        auto eq = [](const char *p, const char *q) { return p == q || (p && q && std::strcmp(p, q) == 0); };
        return eq(x.key, y.key) && eq(x.arg, y.arg) && x.pos == y.pos;
    };
    return same_log(ra->log1, rb->log1) && same_log(ra->log2, rb->log2) && ra->note == rb->note;
}

bool seat_step_row_has_effect(uint32_t id) {
    const seat_row *r = row_by_id(id);
    // log2 needs no test of its own, because seat_apply_row writes it only after log1.
    return r && r->step && (r->acts[0] != SEAT_A_NONE || r->log1.key);
}
