// The seat facts of one event, gathered from the station's net and what the loop knows.
#include "daemon/nets/seat_player.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "daemon/nets/net_line.h"
#include "daemon/nets/net_view.h"
#include "daemon/nets/seat_timing.h"

namespace {

// Zero is the stamp for "never", turned away here before the callback is asked, so callers can
// pass a raw stamp without testing it first.
bool counts(const seat_env *env, uint64_t t) {
    if (t == 0) return false;
    return env->counts ? env->counts(env->counts_ctx, t) : true;
}

// The span is half-open: with a span of 6000, a stamp of 4000 is fresh at 9999 and no longer at
// 10000. The subtraction is unsigned, so a stamp later than now wraps to a huge age and reads as
// not fresh.
bool since(uint64_t now, uint64_t t, uint64_t span) { return now - t < span; }

// Folds a count, stamp, character or packed name to 0 or 1, so a backoff count of 5 becomes 1
// instead of spilling into the fact. Facts assigned without it keep the value of their source.
uint8_t b(bool v) { return v ? 1 : 0; }

// The closing fields compared when a closing heartbeat is matched against a noted one.
bool same_closing(const net_heartbeat &a, const net_heartbeat &c) {
    // The repeated flag and the roster count are left out, so a relayed copy can still match the
    // closing it came from.
    return a.name == c.name && a.term == c.term && a.period_s == c.period_s && a.edition == c.edition &&
           a.alt == c.alt;
}

// Number 0 means no number and finds nothing. Rows flagged as left are still returned, so a caller
// that needs a live station must test the flag itself.
const net_roster_row *row_of_number(const net_state *ns, uint8_t number) {
    if (!number) return nullptr;
    for (int i = 0; i < ns->roster_count; i++)
        if (ns->roster[i].number == number) return &ns->roster[i];
    return nullptr;
}

// Relies on seat_gather having zeroed the facts: whatever a branch here skips stays 0.
void gather_choice(const net_state *ns, const seat_env *env, const seat_ev *ev, seat_facts *f) {
    const net_seat &s = ns->seat;
    const bool seated = ns->seat_standing == NET_SEAT_HOLDING;
    // While this station holds the seat the choice is measured against its own callsign, otherwise
    // against the callsign it follows as holder.
    const char *holder = seated ? env->own_callsign : ns->nc_callsign;
    // A choice is bound to both callsign and term, so a new holder, or the same holder in a new
    // term, no longer matches the stored one.
    const bool choice_same = holder && *holder && net_cs_equal(holder, s.choice_cs) && ns->term == s.choice_term;
    const bool whole = seat_net_choice_whole(seated, ns->roster_count, ns->roster_top, ns->edition, s.choice_edition);
    const uint32_t live = env->live_size;
    // Evidence of 4 gives 5 votes; evidence of 200 is held at 127.
    const uint32_t votes = std::min<uint32_t>(env->alive_evidence + 1, 127);
    uint8_t replaceable = 0;
    // A recall already aimed at this holder in this term keeps the fact at 0, however good the
    // stored choice is.
    if (!(net_cs_equal(s.recall_target_cs, holder) && s.recall_target_term == ns->term))
        replaceable = b(whole && choice_same && s.choice_run != 0);
    f->v[SEAT_F_seat_replaceable] = replaceable;
    f->v[SEAT_F_choice_tried] = b(choice_same && net_cs_equal(s.tried_choice_cs, holder) && s.tried_choice_term == ns->term);
    if (seated) {
        f->v[SEAT_F_nc_net_choice] = ns->net_choice;
        seat_choice_record rec{s.choice_asked, s.choice_followed, s.choice_watch_count};
        f->v[SEAT_F_owner_turned_down] = b(ns->net_choice && seat_choice_turned_down(&rec));
    } else {
        // A turned-down choice is known only from the seated station's own record, so it is 0
        // here, and the holder's standing comes from choice_holder_cs. A blank record never counts
        // as a match.
        f->v[SEAT_F_owner_turned_down] = 0;
        f->v[SEAT_F_nc_net_choice] = b(s.choice_holder_cs[0] && net_cs_equal(s.choice_holder_cs, holder));
    }
    // The run is full from 4 upwards. A station not in the seat also needs a majority and a choice
    // noted less than half a cycle ago: cycle_s times 500 is 150000 ms for a 300 s cycle, widened
    // first so the product cannot overflow 32 bits.
    if (replaceable && s.choice_run > 3) {
        f->v[SEAT_F_seat_run_full] = 1;
        if (!seated)
            f->v[SEAT_F_self_majority] =
                b(seat_net_choice_majority(votes, s.choice_count, live) &&
                  ev->now - s.choice_note_ms < uint64_t(env->cycle_s) * 500);
    }
    if (ev->has_anchor) {
        const net_heartbeat &a = ev->anchor;
        f->v[SEAT_F_an_majority] = b(choice_same && seat_net_choice_majority(a.roster, s.choice_count, live));
        const bool minority = seat_net_choice_minority(a.roster, live);
        f->v[SEAT_F_an_minority] = b(minority);
        // With two live rows or fewer this stays 0, as it does for a heartbeat reporting a roster
        // of zero.
        f->v[SEAT_F_an_recovered] = b(live > 2 && whole && a.roster != 0 && !minority);
        // A tie does not outrank: a heartbeat roster of 5 against 5 votes gives 0.
        if (s.volunteering) f->v[SEAT_F_vol_outranks] = b(a.roster < votes);
    }
}

}  // namespace

// seat_gather does not call this; it reads the size from env->live_size, which has to be filled
// beforehand.
uint32_t seat_live_size(const net_state *ns) {
    uint32_t n = 0;
    for (int i = 0; i < ns->roster_count; i++)
        if (!(ns->roster[i].flags & NET_ROW_LEFT)) n++;
    return n;
}

// The codes match those of seat_ev's arm_why, so the two facts can be compared; keep them in step.
// Null and unknown words both give 0, the hand-over code.
uint8_t seat_repeat_why_code(const char *why) {
    if (!why) return 0;
    if (std::strcmp(why, "rival") == 0) return 1;
    if (std::strcmp(why, "relay") == 0) return 2;
    if (std::strcmp(why, "closing") == 0) return 3;
    return 0;
}

void seat_resolve_holder(const net_state *ns, const net_heartbeat *hb, char *out, size_t size) {
    out[0] = '\0';
    // Numbers are only meaningful within one net, so our roster is searched only when the
    // heartbeat carries our net's name.
    const bool ours = hb->name == ns->net_packed;
    const net_roster_row *r = ours ? row_of_number(ns, hb->alt) : nullptr;
    const net_seat &s = ns->seat;
    // The successor record matters when the roster has no row for the number: with successor 7,
    // alt 7 and no row 7, successor_cs is copied. A row's callsign wins when there is one, and a
    // record starting with '?' is passed over.
    if (s.successor_number && s.successor_number == hb->alt && s.successor_cs[0] != '?') {
        net_cs_copy(out, size, r ? r->callsign : s.successor_cs);
        return;
    }
    if (r) net_cs_copy(out, size, r->callsign);
}

// The event is not read-only here: its holder field is written. All facts start at 0, so a fact
// whose condition is skipped reads as 0.
void seat_gather(const net_state *ns, const seat_env *env, seat_ev *ev, seat_facts *f) {
    std::memset(f, 0, sizeof *f);
    const net_seat &s = ns->seat;
    const uint64_t now = ev->now;
    const uint64_t V = env->vacancy_ms;
    const char *own = env->own_callsign;
    const char *from = ev->sender;
    const net_heartbeat &a = ev->anchor;
    uint8_t *v = f->v;

    v[SEAT_F_role] = ns->seat_standing == NET_SEAT_HOLDING ? 2 : (ns->seat_standing == NET_SEAT_CLAIMING ? 1 : 0);
    v[SEAT_F_recalling] = s.recalling;
    v[SEAT_F_close_req] = s.close_req;
    v[SEAT_F_close_net] = s.close_net;
    v[SEAT_F_close_auto] = s.close_auto;
    v[SEAT_F_has_nc] = b(ns->nc_callsign[0]);
    v[SEAT_F_has_via] = b(ns->nc_through[0]);
    v[SEAT_F_layer_on] = b(ns->net_packed || ns->join_packed);
    v[SEAT_F_listen_only] = b(env->listen_only);
    v[SEAT_F_named] = b(ns->net_packed);
    v[SEAT_F_my_number] = b(ns->own_number);
    v[SEAT_F_boot] = b(ns->nc_heard_ms == 0);
    {
        const bool has_nc = ns->nc_callsign[0] != 0;
        // When the holder's stamp does not count as heard, silence is measured from the start of
        // listening, so time spent not listening is not held against the holder.
        const uint64_t heard = counts(env, ns->nc_heard_ms) ? ns->nc_heard_ms : env->listen_from_ms;
        const uint64_t presence = has_nc && counts(env, s.nc_presence_ms) ? s.nc_presence_ms : 0;
        v[SEAT_F_nc_vacant] = uint8_t(seat_nc_vacant(now, V, heard, has_nc && ns->roll_active, presence));
    }
    v[SEAT_F_backoff_set] = b(s.backoff_count);
    // The window doubles with each count: a vacancy of 60000 ms and a count of 3 hold for 480000
    // ms. The limit is tested first because a shift by 64 or more is undefined.
    v[SEAT_F_backoff_hold] = b(s.backoff_count < 60 && now - ns->nc_heard_ms < (V << s.backoff_count));
    {
        // Completed and keyed sets both pending and done; completed but not keyed sets neither.
        // Without a transmitter a non-zero rclock_seq stays pending.
        const bool completed = env->has_tx && env->tx_completed_seq >= s.rclock_seq;
        v[SEAT_F_rclock_pending] = b(s.rclock_seq && (!env->has_tx || !completed || env->rclock_keyed));
        v[SEAT_F_rclock_done] = b(s.rclock_seq && completed && env->rclock_keyed);
    }
    v[SEAT_F_rclock_fresh] = b(since(now, s.rclock_ms, V));
    v[SEAT_F_hold_active] = b(now < s.handover_hold_until_ms);
    const bool roll_busy = ns->roll_active || (now < ns->roll_hold_until && (ns->own_number || ns->roll_hold_left));
    if (ns->seat_standing == NET_SEAT_HOLDING) {
        const uint64_t t = s.member_heard_ms && counts(env, s.member_heard_ms) ? s.member_heard_ms : env->listen_from_ms;
        if (now - t >= V) {
            // Alone is 1 if the last member was heard at or after alone_roll_ms, 2 while a roll is
            // wanted or busy, and 3 once neither holds. It uses the raw member stamp, not the
            // fallback t above.
            if (s.member_heard_ms >= s.alone_roll_ms) v[SEAT_F_alone] = 1;
            else if (ns->roll_wanted || roll_busy) v[SEAT_F_alone] = 2;
            else v[SEAT_F_alone] = 3;
        }
    }
    v[SEAT_F_alone_hold] = b(s.resigned_alone_ms && s.resigned_alone_ms >= s.member_heard_ms);
    v[SEAT_F_presence_logged] = s.presence_logged;
    v[SEAT_F_score_wait] = b(now < s.score_until_ms);
    v[SEAT_F_rank_ok] = b(ev->rank > 0);
    v[SEAT_F_inelig_log_due] = b(now - s.inelig_ms >= V);
    v[SEAT_F_succ_cs_set] = b(s.successor_cs[0]);
    v[SEAT_F_succ_due] = b(now >= s.successor_until_ms);
    // The non-zero test keeps an unset successor number from matching an unset own number.
    v[SEAT_F_succ_us] = b((s.successor_number && s.successor_number == ns->own_number) || net_cs_equal(s.successor_cs, own));
    v[SEAT_F_succ_delegated] = s.succ_delegated;
    if (const net_roster_row *r = net_roster_find_c(ns, own)) {
        // Ranks above 1 are folded into 2, so a rank of 3 reads as 2.
        const int rank = net_row_alt_rank(r->flags);
        v[SEAT_F_own_alt] = uint8_t(rank == 0 ? 0 : (rank == 1 ? 1 : 2));
    }
    for (int i = 0; i < ns->roster_count; i++)
        if (net_row_alt_rank(ns->roster[i].flags) && !(ns->roster[i].flags & NET_ROW_LEFT)) v[SEAT_F_roster_alts] = 1;
    v[SEAT_F_sa_valid] = s.sa_valid;
    v[SEAT_F_sa_fresh] = b(since(now, s.sa_ms, V));
    v[SEAT_F_sa_same_net] = b(ns->net_packed == s.sa_anchor.name);
    v[SEAT_F_sa_from] = b(net_cs_equal(from, s.sa_cs));
    v[SEAT_F_pend_valid] = s.pending_valid;
    v[SEAT_F_pend_old] = b(now - s.pending_ms > 5000);
    v[SEAT_F_pend_match] = b(net_cs_equal(from, s.pending_cs) && ev->named_number == s.pending_anchor.alt);
    v[SEAT_F_cs_is_us] = b(net_cs_equal(ev->named_cs, own));
    v[SEAT_F_owner_set] = b(ns->owner[0]);
    v[SEAT_F_owner_us] = b(net_cs_equal(ns->owner, own));
    v[SEAT_F_owner_gone] = s.owner_gone;
    v[SEAT_F_delegated_out] = ns->delegated;
    v[SEAT_F_delegated_self] = ns->delegate_role;
    v[SEAT_F_nc_cs_other] = b(ns->followed_nc[0] && !net_cs_equal(ns->followed_nc, own));
    v[SEAT_F_our_acting] = ns->acting;
    v[SEAT_F_our_delegated] = ns->seat_delegated;
    v[SEAT_F_our_restored] = b(s.seat_restored && !ns->acting);
    v[SEAT_F_handover_delegated] = s.handover_mark;
    v[SEAT_F_alt_handed] = s.alt_handed;
    v[SEAT_F_volunteering] = s.volunteering;
    gather_choice(ns, env, ev, f);

    v[SEAT_F_claim_wait] = b(now < ns->claim_due_ms);
    v[SEAT_F_sent] = ev->sent;
    // An unset time of 0 always reads as due, so the due fact means something only together with
    // its set or armed fact.
    v[SEAT_F_reanchor_set] = b(s.reanchor_at_ms);
    v[SEAT_F_reanchor_due] = b(now >= s.reanchor_at_ms);
    v[SEAT_F_next_due] = b(now >= s.next_anchor_ms);
    v[SEAT_F_overdue] = b(now >= s.next_anchor_ms + uint64_t(env->cycle_s) * 500);
    v[SEAT_F_wait_armed] = b(s.line_wait_until_ms);
    v[SEAT_F_wait_due] = b(now >= s.line_wait_until_ms);
    v[SEAT_F_roll_busy] = b(roll_busy);
    // Adding to now instead of subtracting from the deadline avoids an unsigned wrap. A deadline
    // already past also counts as soon.
    v[SEAT_F_deadline_soon] = b(s.goodbye_deadline_ms < now + 15000);
    v[SEAT_F_waited_roll] = s.waited_roll;
    v[SEAT_F_late] = b(s.goodbye_deadline_ms < now);
    {
        // Both allowances have a floor of 15000 ms, so taking 15000 off never moves the limit
        // before the deadline. A 300 s cycle gives up 285 s after it; a 10 s cycle gives up as
        // soon as it is late.
        const uint64_t y = env->cycle_s < 15 ? 15000 : uint64_t(env->cycle_s) * 1000;
        const uint64_t z = std::max<uint64_t>(V, 15000);
        v[SEAT_F_give_up_cycle] = b(s.goodbye_deadline_ms + y - 15000 < now);
        v[SEAT_F_give_up_vac] = b(s.goodbye_deadline_ms + z - 15000 < now);
    }
    v[SEAT_F_late_logged] = s.late_logged;
    v[SEAT_F_bulletin_open] = b(env->bulletin_open);
    v[SEAT_F_alt_check_wait] = b(now < s.alt_check_until_ms);
    // The kind is tested because row 0 is a valid index, so a zeroed best_alt_row in another event
    // would look like a find.
    v[SEAT_F_better_alt] = b(ev->kind == SEAT_EV_STANDIN_ALT && ev->best_alt_row >= 0);
    v[SEAT_F_rep_wanted] = s.repeat_armed;
    v[SEAT_F_rep_why] = seat_repeat_why_code(s.repeat_why);
    v[SEAT_F_nc_anchor_valid] = s.direct_anchor_valid;
    v[SEAT_F_rep_done] = b(now - s.repeat_stamp_ms >= s.repeat_wait_ms);
    v[SEAT_F_nc_numbered] = b(ns->nc_callsign[0] && net_roster_find_c(ns, ns->nc_callsign));
    v[SEAT_F_arm_why] = ev->arm_why;
    v[SEAT_F_rival_recent] = b(seat_rival_recent(ev->rival, s.repeat_rival_cs, s.rival_armed_ms, s.rival_aired_ms,
                                                 ev->has_anchor ? a.delegated : 0, now, V));
    v[SEAT_F_aired] = ev->aired;
    v[SEAT_F_cl_ack_match] = b(s.admin_pending && a.closing && a.repeated && same_closing(a, s.admin_anchor));
    v[SEAT_F_cl_ack_net] = b(s.admin_pending && a.name == s.admin_anchor.name);
    // A second copy counts only within the vacancy time, and only if it was relayed or came from
    // the station first noted.
    v[SEAT_F_cl_heard_same] = b(s.close_noted && a.closing && since(now, s.close_noted_ms, V) &&
                                same_closing(a, s.close_anchor) && (a.repeated || net_cs_equal(from, s.close_from_cs)));
    v[SEAT_F_cl_eligible] = b(s.close_noted && s.close_eligible);
    v[SEAT_F_cl_names_succ] = b(s.close_noted && s.close_anchor.alt != 0);
    v[SEAT_F_cl_closed_standin] = b(a.name == ns->close_note_packed && a.acting && !a.closing && !a.repeated &&
                                    ns->seat_standing != NET_SEAT_HOLDING);
    v[SEAT_F_from_us] = b(net_cs_equal(from, own));
    v[SEAT_F_repeated] = a.repeated;
    v[SEAT_F_an_named] = b(a.name);
    // Two zero names also compare equal, so SEAT_F_an_named is needed to tell a real match from
    // two unnamed nets.
    v[SEAT_F_an_ours] = b(a.name == ns->net_packed);
    v[SEAT_F_an_wanted] = b(a.name == ns->join_packed);
    v[SEAT_F_join_is_ours] = b(ns->net_packed == ns->join_packed);
    v[SEAT_F_rx_via] = b(s.rx_via[0]);
    v[SEAT_F_from_member] = b(net_is_member_cs(ns, from));
    v[SEAT_F_from_prev_owner] = b(net_cs_equal(from, ns->taken_over_from));
    v[SEAT_F_alt_on_roster] = b(a.name == ns->net_packed && row_of_number(ns, a.alt));
    v[SEAT_F_alt_is_successor] = b(s.successor_number && s.successor_number == a.alt && s.successor_cs[0] &&
                                   s.successor_cs[0] != '?');
    // Must come before the next fact, which compares the resolved holder with our callsign.
    seat_resolve_holder(ns, &a, ev->holder, sizeof ev->holder);
    v[SEAT_F_nc_is_us] = b(net_cs_equal(ev->holder, own));
    v[SEAT_F_closing] = a.closing;
    // The lowest bit of the edition carries the closed state: edition 7 gives 1, edition 8 gives
    // 0.
    v[SEAT_F_net_closed_flag] = b(a.edition & 1);
    v[SEAT_F_from_nc] = b(net_cs_equal(from, ns->nc_callsign));
    v[SEAT_F_from_via] = b(ns->nc_through[0] && net_cs_equal(from, ns->nc_through));
    v[SEAT_F_from_replaced] = b(s.replaced_cs[0] && net_cs_equal(from, s.replaced_cs));
    v[SEAT_F_an_acting] = a.acting;
    v[SEAT_F_an_delegated] = a.delegated;
    v[SEAT_F_an_restored] = a.restored;
    // A direct match with taken_over_from wins over the wider lookup, which is skipped for an
    // empty sender.
    if (net_cs_equal(from, ns->taken_over_from)) v[SEAT_F_taken] = 1;
    else if (from[0] && net_owner_taken_over(ns, own, from, a.term)) v[SEAT_F_taken] = 2;
    v[SEAT_F_from_roster_or_prev] = uint8_t(net_on_roster_cs(ns, from));
    v[SEAT_F_from_owner] = b(net_cs_equal(from, ns->owner));
    v[SEAT_F_term_cmp] = seat_term_cmp(a.term, ns->term);
    // Three-way result: a heartbeat roster of 12 against 15 gives 0, equal gives 1, larger gives
    // 2.
    v[SEAT_F_cnt_cmp] = a.roster < s.anchor_live ? 0 : (a.roster == s.anchor_live ? 1 : 2);
    // An empty sender would sort before any callsign, so it is excluded.
    v[SEAT_F_from_lt_nc] = b(from[0] && std::strcmp(from, ns->nc_callsign) < 0);
    v[SEAT_F_nc_gave_up] = s.nc_gave_up;
    v[SEAT_F_direct_fresh] = b(counts(env, s.direct_anchor_ms) && since(now, s.direct_anchor_ms, V));
    v[SEAT_F_term_same] = b(ns->term == a.term);
    v[SEAT_F_from_backoff] = b(net_cs_equal(from, s.backoff_cs));
    // Two empty paths compare equal, so this is also 1 when neither side has a relay.
    v[SEAT_F_via_eq_rx] = b(std::strcmp(ns->nc_through, s.rx_via) == 0);
    v[SEAT_F_rf_set] = b(s.handed_to_cs[0]);
    v[SEAT_F_from_rf] = b(net_cs_equal(from, s.handed_to_cs));
    v[SEAT_F_rf_live] = b(now < s.handed_to_until_ms);
    v[SEAT_F_adopted] = ev->adopted;
    v[SEAT_F_an_alt_set] = b(a.alt);
    v[SEAT_F_nc_cs_set] = b(ns->followed_nc[0]);
    v[SEAT_F_nc_cs_from] = b(net_cs_equal(ns->followed_nc, from));
    v[SEAT_F_was_us] = b(net_cs_equal(ns->followed_nc, own));
    if (const net_roster_row *r = net_roster_find_c(ns, from)) v[SEAT_F_from_on_roster] = b(!(r->flags & NET_ROW_LEFT));
    v[SEAT_F_adopt_fos] = ev->repeat_after_adopt;
    v[SEAT_F_safety_critical] = ns->safety_critical;

    // The loop's extras are copied only for the event kind they were worked out for; in any other
    // event these facts stay 0.
    if (ev->kind == SEAT_EV_REPEAT_TICK && s.repeat_armed) v[SEAT_F_line_busy] = b(env->repeat_line_busy);
    if (ev->kind == SEAT_EV_ADOPT_REPEAT && !ev->repeat_after_adopt && a.name && !s.rx_via[0] &&
        ns->safety_critical && ns->own_number)
        v[SEAT_F_edges_any] = b(env->edges_any);
}
