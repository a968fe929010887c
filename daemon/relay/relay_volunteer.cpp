/*
 * Decides whether this station offers to relay a message it heard another station ask help for,
 * and later airs that offer. Scoring runs the answer table as facts are filled in, then either
 * leaves the current place alone or overwrites the engine's single volunteer slot with a new place
 * and a hashed due time. The firing half works on that same slot: once the due time is near it
 * walks a second rule table and sends, postpones or drops the offer. Since there is one slot per
 * engine, taking a new request ends the previous place, and a copy is held until the final
 * decision in case it must be restored.
 */
#include "daemon/relay/relay_volunteer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/air/channel_sense.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/air/chain_listen.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/net_report.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/relay/relay_ask.h"
#include "daemon/relay/relay_offer_table.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/mac_words.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/nav_book.h"
#include "daemon/nets/nets.h"

namespace {

// The two tags are mixed into the same station hash and entropy, so the coarse delay and the
// ranked place are separate draws rather than one number used twice.
constexpr uint32_t k_offer_tag = 0x726f6672;  // "rofr"
constexpr uint32_t k_place_tag = 0x202e2839;
// Offers start on multiples of this step. The jitter of 0 to 399 ms stays well below it, so it
// never carries an offer into the next step.
constexpr uint32_t k_step_ms = 2000;
constexpr uint32_t k_jitter_ms = 400;
// Lowest direct SNR that is not flagged as below the floor. It also stands in as the SNR of a
// known destination for which no reading exists.
constexpr float k_direct_floor_db = -9.0f;
constexpr float k_backhaul_floor_db = -6.0f;
// Bounds the link reports and the heard stations read for one ranking, which also keeps the nested
// search over both at 256 by 256 comparisons.
constexpr int k_rank_max = 256;
constexpr int k_group_min = 5;  // a ranked place needs this many candidates, this station included

// The offer slots of each answer group: step numbers of 2000 ms, how many, cap and wide range.
struct step_table {
    // Two neighbouring places share one entry of steps, so place p uses steps[(p - 1) / 2], and a
    // place beyond twice count has no slot. cap is the draw range before widening, and wide is the
    // smallest range tried for an earlier fallback place.
    const char *name;
    uint8_t steps[8];
    int count, cap, wide;
};
// The order matters: wide_draw takes index 2 directly and ranked_place maps the answer group to 0,
// 1 or 2.
constexpr step_table k_tables[] = {
    {.name = "all", .steps = {0, 1, 3, 4, 5, 6, 7, 8}, .count = 8, .cap = 16, .wide = 32},
    {.name = "early", .steps = {0, 1, 3}, .count = 3, .cap = 6, .wide = 12},
    {.name = "late", .steps = {4, 5, 7}, .count = 3, .cap = 6, .wide = 12},
};

// The mail server's own deposit, or a cluster member that is a mail gateway, can take the mail.
bool cms_ready(event_loop *loop) { return sendq_mail_cms_ready(loop); }

void mac_log(int level, const char *event, const log_kv *kv, size_t n) { log_write_kv(level, LOG_CAT_MAC, event, kv, n); }

int64_t wall_s() { return platform_wall_ms() / 1000; }

void log_draw(const char *kind, uint32_t hash, uint32_t tag, uint32_t entropy, uint32_t unit, uint32_t jitter,
              uint32_t slots, int32_t mode, uint32_t result, uint64_t now) {
    const log_kv kv[] = {log_kv_str("kind", kind),       log_kv_hex("hash", hash),       log_kv_hex("tag", tag),
                         log_kv_hex("entropy", entropy), log_kv_u32("unit_ms", unit),    log_kv_u32("jitter_ms", jitter),
                         log_kv_u32("slots", slots),     log_kv_i32("mode", mode),       log_kv_u32("result", result),
                         log_kv_u64("now_ms", now)};
    mac_log(LOG_INFO, "slot_draw", kv, std::size(kv));
}

// A range widened to pool >> shift while the shift stays below 31 and that is larger.
int widened(int range, int pool, int shift) { return shift < 31 ? std::max(range, pool >> shift) : range; }

// Clamps before rounding, because a float outside the int8_t range cannot be converted to it. For
// example 200.0 gives 127 and -9.4 gives -9.
int8_t snr_byte(float db) {
    if (db > 127.0f) return 127;
    if (db < -128.0f) return -128;
    return int8_t(std::lround(db));
}

// Case-sensitive, and a null on either side is no match, even when both are null.
bool same_cs(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// Our place's end: the dropped offer and the wiped context, each when it applies.
void log_place_end(const relay_volunteer &p, const char *why_drop, const char *why_wipe) {
    // An armed offer with nothing in flight logs only the drop. A place whose offer is no longer
    // armed logs only the wipe, and one that is both armed and in flight logs both.
    if (p.offer_armed) {
        const log_kv kv[] = {log_kv_str("why", why_drop ? why_drop : "?"), log_kv_str("dest", p.dest),
                             log_kv_hex("crc16", p.crc16), log_kv_i32("place", p.place),
                             log_kv_u32("put_off", p.put_off)};
        mac_log(LOG_INFO, "relay_offer_dropped", kv, std::size(kv));
    }
    const bool in_flight = p.transfer || p.stashed || p.awaiting_handoff;
    if (p.offer_armed && !in_flight) return;
    const log_kv kv[] = {log_kv_str("why", why_wipe ? why_wipe : "?"), log_kv_str("dest", p.dest),
                         log_kv_hex("crc16", p.crc16),  log_kv_bool("transfer", p.transfer),
                         log_kv_bool("stashed", p.stashed), log_kv_bool("awaiting", p.awaiting_handoff),
                         log_kv_str("for", p.requester)};
    mac_log(LOG_INFO, "relay_context_wiped", kv, std::size(kv));
}

void clear_place(relay_engine *eng) {
    eng->volunteer = relay_volunteer{};
    // Set apart from the default reset because a plain zero would read as a real 0 dB link.
    eng->volunteer.snr_to_dest = RELAY_SNR_UNKNOWN;
}

// What scoring works on for one heard request.
struct scoring {
    event_loop *loop;
    relay_engine *eng;
    const relay_volunteer_input *in;
    relay_answer_facts facts;
    relay_answer_out out;
    // Copy of the slot as it was before this request took it over; finish logs its end and
    // silence_check can put it back.
    relay_volunteer prev;
    uint32_t tag;
    // How many times in a row this request was repeated without an answer. It serves as the shift
    // that narrows the draw range, so offers become likelier as repeats go unanswered.
    uint32_t stale;
    float estimate;
    bool has_estimate;
    const char *help_why;
};

// Run up to three times per request, each time with more facts: first the slot and MAC facts, then
// the link and help mode, and last, if no slot was drawn, RAF_NEW_SILENT. False means that no
// table row applied.
bool decide(scoring &s) {
    relay_answer_decide(&s.facts, &s.out);
    return !s.out.failed;
}

void log_decision(const scoring &s) {
    relay_answer_log(&s.facts, &s.out, s.in->req.requester, s.in->req.dest, s.in->req.crc16);
}

// Step 13: the decision logged, the previous place's end.
uint32_t finish(scoring &s, uint32_t state) {
    log_decision(s);
    // The previous place is logged only now, although its slot was overwritten earlier, because
    // the reasons come from the decision that was finally taken.
    if (s.prev.active) log_place_end(s.prev, s.out.drop_reason, s.out.effect_reason);
    return state;
}

// No slot at all: the table decides whether the previous place stays or we stay silent.
uint32_t silence_check(scoring &s, uint32_t state) {
    // This fact is set only here, after the draw left the station without a slot, and the table is
    // then asked again with it.
    s.facts.v[RAF_NEW_SILENT] = 1;
    const bool ok = decide(s);
    log_decision(s);
    const relay_volunteer_input &in = *s.in;
    if (ok && s.out.effect == RA_EFFECT_KEEP) {
        // Restores the whole previous place, with its armed offer and due time, over the new one
        // that scoring had already written to the slot.
        s.eng->volunteer = s.prev;
        // Signed, because the kept offer may already be overdue when the rival request is heard. A
        // due time of 12000 against a request at 10000 gives 2000, and the reverse gives -2000.
        const int64_t due_in = int64_t(s.prev.offer_due) - int64_t(in.req.frame_ms);
        const log_kv kv[] = {log_kv_str("why", s.out.effect_why ? s.out.effect_why : "?"), log_kv_str("dest", s.prev.dest),
                             log_kv_hex("crc16", s.prev.crc16), log_kv_str("for", s.prev.requester),
                             log_kv_str("rival", in.req.requester), log_kv_hex("rival_crc16", in.req.crc16),
                             log_kv_i64("due_in_ms", due_in)};
        mac_log(LOG_INFO, "relay_offer_kept", kv, std::size(kv));
        return state;
    }
    const log_kv kv[] = {log_kv_str("dest", in.req.dest), log_kv_hex("crc16", in.req.crc16),
                         log_kv_str("for", in.req.requester)};
    mac_log(LOG_INFO, "relay_offer_silent", kv, std::size(kv));
    if (s.prev.active) log_place_end(s.prev, s.out.drop_reason, s.out.effect_reason);
    // Drops the half-built new place as well, so no offer stays armed for this request.
    clear_place(s.eng);
    return state;
}

// An earlier slot used only if nobody else offers: the place returns to its own slot otherwise.
uint32_t arm_silent(scoring &s, uint32_t state, const step_table &t, int silent_place, int wide_steps,
                    uint32_t h3, bool own_slot) {
    relay_volunteer &v = s.eng->volunteer;
    // Silent place 5 of the "all" table gives index 2, which is step 3, so the offer falls due
    // 6000 to 6399 ms after the request.
    const int step = t.steps[std::min((silent_place - 1) / 2, t.count - 1)];
    v.silent_armed = true;
    // The own place and due time must be saved before the lines below overwrite them. A saved due
    // time of 0 means that the station had drawn no slot of its own.
    v.own_place_saved = v.place;
    v.own_due_saved = own_slot ? v.offer_due : 0;
    v.place = silent_place;
    // The shift by 8 keeps the jitter apart from the low bits that choose the place: with a range
    // of 16 the place depends on the lowest four bits only.
    v.offer_due = s.in->req.frame_ms + uint64_t(step) * k_step_ms + (h3 >> 8) % k_jitter_ms;
    const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16), log_kv_i32("place", v.place),
                         log_kv_i32("steps", wide_steps), log_kv_i32("own_place", v.own_place_saved),
                         log_kv_bool("own_silent", !own_slot)};
    mac_log(LOG_INFO, "relay_offer_if_silent", kv, std::size(kv));
    return finish(s, state);
}

// slot is a step number, not milliseconds, and is -1 when no slot was drawn. silent is true only
// when there is neither an own slot nor a fallback one.
void log_self_rank(const scoring &s, const char *dest, int snr, int better, int known, int unknown, int drawn,
                   int range, int place, bool dest_unheard, int slot, bool silent, int tied, const char *group,
                   int wide_place, int wide_steps, bool via_cms) {
    const log_kv kv[] = {log_kv_str("dest", dest),        log_kv_hex("crc16", s.in->req.crc16),
                         log_kv_i32("snr_db", snr),       log_kv_i32("better", better),
                         log_kv_i32("known", known),      log_kv_i32("unknown", unknown),
                         log_kv_u32("repeats", s.stale),  log_kv_i32("drawn", drawn),
                         log_kv_i32("range", range),      log_kv_i32("place", place),
                         log_kv_bool("stale", dest_unheard), log_kv_i32("slot", slot),
                         log_kv_bool("silent", silent),   log_kv_i32("tied", tied),
                         log_kv_str("group", group),      log_kv_str("why", s.help_why),
                         log_kv_i32("wide_place", wide_place), log_kv_i32("wide_steps", wide_steps),
                         log_kv_bool("via_cms", via_cms)};
    mac_log(LOG_INFO, "relay_offer_self_rank", kv, std::size(kv));
}

// Mail gateways draw their slots among the gateways heard, in the late steps.
uint32_t wide_draw(scoring &s, uint32_t state, uint32_t h) {
    relay_volunteer &v = s.eng->volunteer;
    const relay_volunteer_input &in = *s.in;
    const uint64_t now = in.req.frame_ms;
    // Held mail always gets a count of 1 and so keeps the coarse delay below; only mail for the
    // server can reach the ranked draw.
    const int count = v.via_cms ? sendq_relay_heard_gateways(s.loop, in.req.requester, in.req.dest) + 1 : 1;
    v.wide = true;
    v.place = 0;
    // Four steps starting 8 s after the request. With h = 7 this is 3 * 2000 + 1 + 8000 = 14001
    // ms, and the largest possible value is 14399 ms.
    const uint32_t delay = (h % 4) * k_step_ms + (h / 4) % k_jitter_ms + 8000;
    v.offer_due = now + delay;
    log_draw("floored_half", s.tag, k_offer_tag, v.entropy, 1600, k_jitter_ms, 9, 2, delay, now);
    if (count < k_group_min) return finish(s, state);
    const step_table &t = k_tables[2];
    // The range grows to the full count on a first request and halves with each unanswered repeat
    // until it reaches the cap. With 20 gateways it is 20, then 10, then 6.
    const int range = widened(std::min(count, 6), count, int(s.stale));
    const uint32_t h3 = slot_draw_mix(s.tag ^ v.entropy ^ k_place_tag);
    const int wp = int(h3 % uint32_t(range));
    v.place = wp + 1;
    log_draw("place", s.tag, v.entropy ^ k_place_tag, s.stale, 0, 0, uint32_t(count), 2, uint32_t(v.place), now);
    int silent_place = 0;
    bool own = false;
    if (wp < 6) {
        own = true;
        // Replaces the coarse delay set above. A wp of 3 uses step 5, which is due 10000 to 10399
        // ms after the request.
        v.offer_due = now + uint64_t(t.steps[wp / 2]) * k_step_ms + (h3 >> 8) % k_jitter_ms;
    } else {
        // No own slot, so the same hash is tried against the range one repeat further on, but
        // never below 12. With 40 gateways and no repeats, h3 = 25 misses in the range of 40,
        // while 25 % 20 = 5 gives silent place 6 on step 7. Only draws of 4 or 5 qualify, which
        // keeps the fallback on the last late step.
        const int r = s.stale + 1 < 31 ? std::max(12, count >> (s.stale + 1)) : 12;
        if (r < range && int(h3 % uint32_t(r)) / 2 == 2) silent_place = int(h3 % uint32_t(r)) + 1;
    }
    log_self_rank(s, v.dest, -128, 0, 0, count, wp, range, v.place, false, own ? t.steps[wp / 2] : -1,
                  !own && !silent_place, 0, "late", silent_place, silent_place ? 1 : 0, true);
    if (silent_place) return arm_silent(s, state, t, silent_place, 1, h3, own);
    // Neither an own nor a fallback slot: the decision table settles whether the previous place
    // survives.
    if (!own) return silence_check(s, state);
    return finish(s, state);
}

struct candidate {
    char callsign[16];
    int snr;
};

// Direct and backhaul candidates rank themselves against the stations that reported the destination.
uint32_t ranked_place(scoring &s, uint32_t state) {
    relay_volunteer &v = s.eng->volunteer;
    const relay_volunteer_input &in = *s.in;
    event_loop *loop = s.loop;
    station_manager *sm = event_loop_get_station_manager(loop);
    const uint64_t now = in.req.frame_ms;
    // One hash serves the place, the fallback tries and the jitter. Changing how it is mixed
    // therefore moves all of them together.
    const uint32_t h3 = slot_draw_mix(s.tag ^ v.entropy ^ k_place_tag);
    const int grp = s.out.group == RA_GROUP_LATE ? 2 : s.out.group == RA_GROUP_EARLY ? 1 : 0;
    const step_table &t = k_tables[grp];
    const char *own_cs = rx_own_callsign(loop);
    std::vector<candidate> known;
    int unknown = 0;
    // Without a station database both counts stay zero. The group is then this station alone,
    // below the minimum for a ranked place, and the coarse delay stands.
    if (sm) {
        std::vector<link_record> links(k_rank_max);
        const int n = station_manager_get_links_about(sm, in.req.dest, links.data(), k_rank_max);
        const int64_t now_s = wall_s();
        for (int i = 0; i < n && int(known.size()) < k_rank_max; i++) {
            const link_record &l = links[size_t(i)];
            // Only reports with an SNR and marked heard_here count. This station is left out
            // because it is added to the pool separately, and the requester because it cannot be
            // its own relay.
            if (!l.has_snr || !l.heard_here || same_cs(l.reporter, own_cs) || same_cs(l.reporter, in.req.requester))
                continue;
            // The age is the time since the report plus the age the reading already had then. A
            // report 1200 s old about a subject heard 601 s before it totals 1801 s and is
            // skipped.
            if (now_s - l.reported_at + int64_t(l.subject_age_s) >= 1801) continue;
            candidate c{};
            text_copy(c.callsign, sizeof c.callsign, l.reporter);
            c.snr = l.snr_db;
            known.push_back(c);
        }
        std::vector<station_record> heard(k_rank_max);
        heard_filter f{};
        const int m = station_manager_heard_here_list(sm, wall_s() - RELAY_COUNT_WINDOW_S, &f, heard.data(), k_rank_max);
        for (int i = 0; i < m; i++) {
            const char *cs = heard[size_t(i)].callsign;
            // The destination is left out here too, since it is no candidate to relay to itself.
            if (same_cs(cs, own_cs) || same_cs(cs, in.req.requester) || same_cs(cs, in.req.dest)) continue;
            bool is_known = false;
            for (const candidate &c : known) is_known = is_known || same_cs(c.callsign, cs);
            // Heard here but without a usable report about the destination. Such a station may be
            // as good a relay as this one, so it joins the draw like a tie.
            unknown += !is_known;
        }
    }
    // Without nets every candidate counts and nobody has a roster number.
    int better = 0, tied = 0;
    for (const candidate &c : known) {
        // A difference of up to 2 dB either way counts as equal. With -5 dB here, a reporter at -2
        // is better, one at -3 is tied, and one at -8 is worse and takes no part in the draw.
        const int d = c.snr - v.snr_to_dest;
        if (d > 2) better++;
        else if (d >= -2) tied++;
    }
    const int pool = tied + unknown + 1;
    // Starts at the table's cap and widens to the pool shifted down by the unanswered repeats. A
    // pool of 80 in the "all" table gives 80, then 40, 20 and 16.
    const int range = widened(std::min(pool, t.cap), pool, int(s.stale));
    const int drawn = int(h3 % uint32_t(range));
    // Better stations are assumed to hold the first places, so the draw starts behind them. With 2
    // better and a draw of 3, place0 is 5 and the place is 6, in the third slot of the table.
    const int place0 = drawn + better;
    int place = place0 + 1;
    log_draw("place", s.tag, v.entropy ^ k_place_tag, s.stale, 0, 0, uint32_t(tied + unknown), grp, uint32_t(place),
             now);
    int silent_place = 0, wide_steps = 0;
    // Index of the slot this place falls in, counted from 0 and capped at count, which stands for
    // no slot at all.
    const int sp = std::min(t.count, place0 / 2);
    // The first three slots are early enough as they are; only a later place, or one without a
    // slot, looks for an earlier fallback.
    if (sp > 2) {
        const int w = std::max(t.wide, std::min(pool, t.cap));
        // The range as it would be one repeat further on, but not below the table's wide value.
        // The guard keeps the shift count under 31, as in widened.
        const int r1 = std::max(w, s.stale + 1 < 31 ? pool >> (s.stale + 1) : 0);
        // Takes only a redraw that lands in the third slot. With a pool of 80, nobody better and
        // no repeats, h3 = 45 gives place 46 and no slot, but 45 % 40 = 5 gives fallback place 6
        // on step 3.
        if (r1 < range && (int(h3 % uint32_t(r1)) + better) / 2 == 2) {
            silent_place = int(h3 % uint32_t(r1)) + better + 1;
            wide_steps = 1;
        } else if (sp != 3) {
            const int r2 = std::max(w, s.stale + 2 < 31 ? pool >> (s.stale + 2) : 0);
            const int val = r2 < range ? int(h3 % uint32_t(r2)) + better : 0;
            if (r2 < range && val / 2 >= 3 && val / 2 < sp) {
                silent_place = val + 1;
                wide_steps = 2;
            }
        }
    }
    const bool dest_unheard =
        !sm || station_manager_heard_here(sm, in.req.dest, wall_s() - int64_t(RELAY_HEARD_HERE_S)) <= 0;
    if (dest_unheard) {
        v.dest_unheard = true;
        // A destination not heard here lately moves the place four further back, which is two
        // slots. place0 of 0 thus becomes place 5, the third slot.
        place = place0 + 5;
        // On a first request such a station gets no fallback slot either; that is allowed only
        // once a request has gone unanswered.
        if (s.stale == 0) silent_place = wide_steps = 0;
    }
    // The group counts the weaker reporters as well, unlike the pool. Below five candidates the
    // coarse delay from scoring stands and v.place stays 0, which offer_lane reads as unranked.
    if (int(known.size()) + unknown + 1 < k_group_min) return finish(s, state);
    const int i = (place - 1) / 2;
    const bool own = i < t.count;
    if (own) v.offer_due = now + uint64_t(t.steps[i]) * k_step_ms + (h3 >> 8) % k_jitter_ms;
    // The place and the due time must both be set before arm_silent, which saves them as the
    // station's own before overwriting them.
    v.place = place;
    const int slot = silent_place ? t.steps[std::min((silent_place - 1) / 2, t.count - 1)] : own ? t.steps[i] : -1;
    log_self_rank(s, v.dest, v.snr_to_dest, better, int(known.size()), unknown, drawn, range, place, dest_unheard, slot,
                  !own && !silent_place, tied, t.name, silent_place, wide_steps, v.via_cms);
    if (silent_place) return arm_silent(s, state, t, silent_place, wide_steps, h3, own);
    if (!own) return silence_check(s, state);
    return finish(s, state);
}

// Step 5: our link to the destination: the SNR byte of the offer and its gateway flag.
void estimate_link(scoring &s, int8_t *snr_out, bool *gateway_out) {
    const relay_volunteer_input &in = *s.in;
    station_manager *sm = event_loop_get_station_manager(s.loop);
    s.has_estimate = false;
    s.estimate = 0;
    int8_t byte = 0;
    bool gateway = false;
    if (in.backhaul_member[0]) {
        // The backhaul estimate is taken 3 dB lower, but the floor below is tested against the
        // undiminished figure: -5 dB passes the -6 dB floor and is offered as -8.
        s.estimate = in.backhaul_snr_db - 3.0f;
        s.has_estimate = true;
        s.facts.v[RAF_BACKHAUL_BELOW_FLOOR] = in.backhaul_snr_db < k_backhaul_floor_db;
        // The limits are the int8_t bounds moved by the same 3 dB, so the subtraction cannot leave
        // the range before the cast: 130 - 3 = 127 and -125 - 3 = -128.
        byte = in.backhaul_snr_db > 130.0f    ? 127
               : in.backhaul_snr_db < -125.0f ? -128
                                              : int8_t(std::lround(in.backhaul_snr_db - 3.0f));
        gateway = in.backhaul_gateway;
    } else if (in.via_cms || in.for_held) {
        // Mail for the server or for a held copy has no radio link to the destination to rate, so
        // the lowest value is offered and no estimate is recorded.
        byte = -128;
    } else if (const station_record *rec = sm ? station_manager_get(sm, in.req.dest) : nullptr) {
        gateway = rec->caps_inet;
        float db = 0;
        bool found = sendq_link_estimate(s.loop, in.req.dest, "offer", &db);
        // Falls back to the last SNR stored with the station. The comma expression assigns it and
        // yields true only when the record has one.
        if (!found) found = rec->has_snr_last && (db = rec->snr_last, true);
        if (found) {
            s.estimate = db;
            s.has_estimate = true;
            s.facts.v[RAF_DIRECT_BELOW_FLOOR] = db < k_direct_floor_db;
        } else {
            // A known station without any reading is offered at the floor value and not counted as
            // below it, so missing data alone does not rule the offer out. has_estimate stays
            // false.
            db = k_direct_floor_db;
            s.facts.v[RAF_DIRECT_BELOW_FLOOR] = 0;
        }
        byte = snr_byte(db);
    }
    *snr_out = byte;
    *gateway_out = gateway;
}

}  // namespace

void relay_answer_log(const relay_answer_facts *facts, const relay_answer_out *out, const char *requester,
                      const char *dest, uint16_t crc16) {
    if (!facts || !out) return;
    requester = requester ? requester : "";
    dest = dest ? dest : "";
    // With no matching row there is no outcome to name, so the failing table and the facts in long
    // form are logged as a warning; the normal line below uses the packed form.
    if (out->failed) {
        static const char *const tables[] = {"X", "R", "M", "A", "G"};
        char text[1024];
        relay_answer_facts_format(facts, text, sizeof text);
        const log_kv kv[] = {log_kv_str("table", out->failed_stage < 5 ? tables[out->failed_stage] : "?"),
                             log_kv_str("from", requester), log_kv_str("dest", dest), log_kv_hex("crc16", crc16),
                             log_kv_str("facts", text)};
        mac_log(LOG_WARN, "relay_answer_no_row", kv, std::size(kv));
        return;
    }
    char rows[64], packed[48];
    relay_answer_rows_format(out, rows, sizeof rows);
    relay_answer_facts_pack(facts, packed, sizeof packed);
    const log_kv kv[] = {log_kv_str("row", relay_answer_row_name(out->row_r)),
                         log_kv_str("role", relay_answer_role_name(out->role)),
                         log_kv_str("effect", relay_answer_effect_name(out->effect)),
                         log_kv_str("group", relay_answer_group_name(out->group)),
                         log_kv_str("why", out->role_reason ? out->role_reason : "-"),
                         log_kv_str("answer_why", out->effect_reason ? out->effect_reason : "-"),
                         log_kv_str("reach", relay_answer_reach_name(out->reach)),
                         log_kv_str("rows", rows),
                         log_kv_str("from", requester),
                         log_kv_str("dest", dest),
                         log_kv_hex("crc16", crc16),
                         log_kv_str("facts", packed)};
    mac_log(LOG_INFO, "relay_answer", kv, std::size(kv));
}

void relay_volunteer_reset(event_loop *loop, const char *why_drop, const char *why_wipe) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.active) return;
    // Logged before clearing, because the log reads its fields from the slot itself.
    log_place_end(eng->volunteer, why_drop, why_wipe);
    clear_place(eng);
}

bool relay_volunteer_carries_to_cms(event_loop *loop, uint16_t crc16) {
    const relay_engine *eng = relay_engine_of(loop);
    return eng && eng->volunteer.active && eng->volunteer.via_cms && eng->volunteer.crc16 == crc16;
}

// Returns the state it was given, except when the table says a result is to be answered; then
// relay_done_arm_answer supplies the state. Both the early returns and the KEEP outcome leave the
// volunteer slot as it was, and only after them is it overwritten.
uint32_t do_relay_score_maybe_volunteer(event_loop *loop, uint32_t state, const relay_volunteer_input *in) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !in) return state;
    scoring s{};
    s.loop = loop;
    s.eng = eng;
    s.in = in;
    // Works on a copy, so the facts added during scoring do not reach the caller's input.
    s.facts = in->facts;
    s.help_why = "no_net";
    const relay_volunteer &cur = eng->volunteer;
    const uint64_t heard = in->req.frame_ms;
    const uint32_t mac = event_loop_mac_state(loop);
    s.facts.v[RAF_MAC] = uint8_t(mac);
    // Whether an offer hold was ever set and whether it is still running are separate inputs,
    // which lets an expired hold be told from a place that never sent its offer.
    s.facts.v[RAF_SLOT] = relay_answer_slot_classify(cur.active, cur.offer_armed, cur.answer_delivered, cur.transfer,
                                                     cur.stashed, cur.awaiting_handoff, cur.offer_hold_end != 0,
                                                     heard < cur.offer_hold_end);
    s.facts.v[RAF_SAME_CRC] = cur.active && cur.crc16 == in->req.crc16;
    s.facts.v[RAF_SAME_REQUESTER] = cur.active && same_cs(cur.requester, in->req.requester);
    // This first pass runs before the link estimate and the help mode are known. Without a
    // matching row the request ends here and the slot is untouched.
    if (!decide(s)) {
        log_decision(s);
        return state;
    }
    // A busy MAC is only noted. Scoring goes on, since the offer is aired later and the channel is
    // checked again then.
    if (mac != MAC_STATE_IDLE) {
        const log_kv kv[] = {log_kv_hex("crc16", in->req.crc16), log_kv_str("state", mac_state_name(mac))};
        mac_log(LOG_INFO, "relay_request_scored_busy", kv, std::size(kv));
    }
    if (s.out.role == RA_ROLE_RESULT) {
        log_decision(s);
        return uint32_t(relay_done_arm_answer(loop, int(state), &in->req, &s.out));
    }
    // Taken while the slot still holds the old place; after clear_place below this is the only
    // copy.
    s.prev = eng->volunteer;
    int8_t snr = 0;
    bool gateway = false;
    estimate_link(s, &snr, &gateway);
    const int help = net_help_mode_relay(nets_of(loop), in->req.requester, in->req.dest, heard, &s.help_why);
    s.facts.v[RAF_HELP_MODE] = uint8_t(help);
    if (!decide(s)) {
        log_decision(s);
        return state;
    }
    // The current place stays. Two cases are told apart for the log: our link is too weak for this
    // offer, or the slot is held for another message.
    if (s.out.effect == RA_EFFECT_KEEP) {
        log_decision(s);
        if (s.out.effect_log && std::strcmp(s.out.effect_log, "relay_offer_below_floor") == 0) {
            const log_kv kv[] = {log_kv_str("dest", in->req.dest), log_kv_f3("snr_db", s.estimate),
                                 log_kv_str("via", in->backhaul_member[0] ? "backhaul" : ""),
                                 log_kv_bool("est", s.has_estimate), log_kv_hex("crc16", in->req.crc16)};
            mac_log(LOG_INFO, "relay_offer_below_floor", kv, std::size(kv));
        } else {
            // A running transfer has no hold time to count down and is logged as -1.
            const int64_t left = cur.transfer ? -1 : int64_t(cur.offer_hold_end) - int64_t(heard);
            const log_kv kv[] = {log_kv_str("rival", in->req.requester), log_kv_hex("rival_crc16", in->req.crc16),
                                 log_kv_str("holding_for", cur.requester), log_kv_hex("crc16", cur.crc16),
                                 log_kv_bool("transfer", cur.transfer), log_kv_i64("hold_left_ms", left),
                                 log_kv_str("why", s.out.effect_why ? s.out.effect_why : "other_message")};
            mac_log(LOG_INFO, "relay_volunteer_slot_held", kv, std::size(kv));
        }
        return state;
    }
    // From here on cur shows the new place too, as it refers to the same slot; the old one is
    // reachable only through s.prev.
    clear_place(eng);
    relay_volunteer &v = eng->volunteer;
    v.active = true;
    v.crc16 = in->req.crc16;
    text_copy(v.dest, sizeof v.dest, in->req.dest, 10);
    rx_pack_any(v.dest, v.dest_packed);
    v.request_seen = heard;
    text_copy(v.requester, sizeof v.requester, in->req.requester, 10);
    rx_pack_any(v.requester, v.requester_packed);
    v.need_body = in->need_body;
    v.via_cms = in->via_cms;
    v.for_held = in->for_held;
    v.fetch = in->fetch;
    text_copy(v.fetch_name, sizeof v.fetch_name, in->fetch_name);
    text_copy(v.backhaul_member, sizeof v.backhaul_member, in->backhaul_member);
    v.snr_to_dest = snr;
    v.gateway_flag = gateway;
    v.offer_armed = true;
    v.request_lane = in->req.lane;
    // The memo of heard requests: repeats feed the entropy, unanswered repeats the staleness.
    relay_memo_entry *m = relay_memo_find(eng, in->req.requester, in->req.crc16);
    if (m) {
        // Read before relay_memo_heard is called, so the entropy uses the count from before this
        // hearing.
        const uint32_t before = m->repeats;
        // Limited to 31, the first shift that widened ignores, so a request repeated that often is
        // drawn over the capped range. An answer since the last request starts the count again at
        // 0.
        m->stale = m->answered ? 0 : uint8_t(std::min(31, m->stale + 1));
        m->answered = false;
        relay_memo_heard(eng, in->req.requester, in->req.crc16, heard);
        // The repeat count sits above the checksum, so each repeat yields a fresh draw. Two
        // repeats of checksum 0x1234 give 0x00021234, and send_offer recovers the 2 by shifting
        // down 16 bits.
        v.entropy = (before << 16) | in->req.crc16;
        s.stale = m->stale;
    } else {
        relay_memo_heard(eng, in->req.requester, in->req.crc16, heard);
        v.entropy = in->req.crc16;
        s.stale = 0;
    }
    // Differs between stations, so those hearing the same request with the same entropy still draw
    // different slots.
    s.tag = slot_draw_hash(rx_own_callsign(loop), event_loop_member_salt(loop));
    const uint32_t h = slot_draw_mix(s.tag ^ v.entropy ^ k_offer_tag);
    uint32_t delay;
    // The told check is made only in help mode 0; the other modes skip it through the short
    // circuit.
    if (help == 0 && relay_request_told_take(loop, v.requester, v.crc16, heard)) {
        // We told this requester we hear its addressee now: its request is the one we asked for,
        // answered in the first two steps, not up to 16 s on (it has already waited a search).
        delay = (h % 2) * k_step_ms + (h / 2) % k_jitter_ms;
        const log_kv kv[] = {log_kv_str("requester", v.requester), log_kv_str("dest", v.dest),
                             log_kv_hex("crc16", v.crc16), log_kv_u32("delay_ms", delay)};
        mac_log(LOG_INFO, "relay_offer_told_early", kv, std::size(kv));
    } else if (help == 0) {
        // Nine steps, 0 to 16399 ms. With h = 25 the step is 7 and the jitter 2, giving 14002 ms.
        delay = (h % 9) * k_step_ms + (h / 9) % k_jitter_ms;
    } else {
        // Other help modes draw from four steps, at most 6399 ms, and mode 2 starts 8 s later,
        // behind the whole of that span.
        delay = (h % 4) * k_step_ms + (h / 4) % k_jitter_ms + (help == 2 ? 8000 : 0);
        if (help == 2) {
            const log_kv kv[] = {log_kv_str("requester", v.requester), log_kv_str("dest", v.dest)};
            mac_log(LOG_INFO, "relay_offer_members_first", kv, std::size(kv));
        }
    }
    // A provisional due time. ranked_place and wide_draw replace it when the group is large enough
    // for a ranked place and leave it standing otherwise.
    v.offer_due = heard + delay;
    log_draw("floored_half", s.tag, k_offer_tag, v.entropy, 1600, k_jitter_ms, 9, help, delay, heard);
    v.wide = v.dest_unheard = false;
    v.place = 0;
    if (s.out.group == RA_GROUP_LATE && (v.via_cms || v.for_held)) return wide_draw(s, state, h);
    return ranked_place(s, state);
}

// ---- Firing the offer -----------------------------------------------------------------------------

namespace {

// Handed through rls_walk to rls_gather_fact. A fact is a single byte, so the text of a refusal
// travels back to the log in refusal.
struct gather_ctx {
    event_loop *loop;
    uint64_t now;
    const char *refusal;
};

// Writes why only when returning true; a caller that prints it regardless must set it first.
bool channel_busy(event_loop *loop, uint64_t now, const char **why) {
    const uint32_t mac = event_loop_mac_state(loop);
    if (mac != MAC_STATE_IDLE) {
        *why = mac_state_name(mac);
        return true;
    }
    if (now < air_chain_listen_release(loop)) {
        *why = "chain_listen";
        return true;
    }
    if (air_fm_voice_hold(loop, now)) {
        *why = "fm_voice_hold";
        return true;
    }
    if (air_frame_sense(loop, now)) {
        *why = "frequency_in_use";
        return true;
    }
    return false;
}

uint8_t rls_gather_fact(void *user, int fact) {
    gather_ctx &c = *static_cast<gather_ctx *>(user);
    relay_engine *eng = relay_engine_of(c.loop);
    relay_volunteer &v = eng->volunteer;
    switch (fact) {
    case RLS_BUSY: {
        const char *why = nullptr;
        return channel_busy(c.loop, c.now, &why);
    }
    case RLS_ANSWER_DELIVERED: return v.answer_delivered;
    case RLS_REQUEST_SEEN: return v.request_seen != 0;
    // Measured from the hearing of the request and not from the due time, so repeated postponing
    // cannot stretch the window.
    case RLS_WINDOW_PASSED: return c.now >= v.request_seen + RELAY_OFFER_WINDOW_MS;
    case RLS_INFLIGHT: return v.transfer || v.stashed || v.awaiting_handoff;
    case RLS_LISTEN_ONLY: return relay_cannot_air(c.loop) != nullptr;
    // Reading this fact has a side effect: it spends the armed offer. The outcomes for policy,
    // mail server and held mail rely on it and do not disarm the offer themselves, so the order in
    // which facts are read must not change lightly.
    case RLS_RELAYS_OTHERS:
        v.offer_armed = false;  // once past busy and listen only the armed offer is spent
        return event_loop_relay_policy(c.loop) > RELAY_POLICY_OFF;
    case RLS_VIA_CMS: return v.via_cms;
    case RLS_CMS_READY: return cms_ready(c.loop);
    case RLS_FOR_HELD: return v.for_held;
    case RLS_HELD_REFUSED:
        c.refusal = mail_held_refusal(c.loop, v.requester, v.dest, v.crc16);
        return c.refusal != nullptr;
    default: return 0;
    }
}

void put_off(event_loop *loop, relay_volunteer &v, uint64_t now) {
    // Stops at 65535 instead of wrapping, so the counter never passes 1 again and the log line
    // below appears once per place.
    if (v.put_off < 65535) v.put_off++;
    if (v.put_off == 1) {
        // Default for the case that the channel has become free since the rule walk, when
        // channel_busy leaves why alone.
        const char *why = "frequency_in_use";
        channel_busy(loop, now, &why);
        const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16), log_kv_str("why", why),
                             log_kv_str("air", "none"), log_kv_i64("since_busy_ms", -1), log_kv_i32("place", v.place)};
        mac_log(LOG_INFO, "relay_offer_put_off", kv, std::size(kv));
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    heard_filter f{};
    const int n = sm ? station_manager_heard_here_count(sm, wall_s() - RELAY_COUNT_WINDOW_S, &f) : 0;
    // The wait spreads over 450 ms per station heard, for 4 to 12 stations. Eight stations give
    // 3600 ms, twelve or more 5400 ms, and four or fewer 1800 ms.
    const uint32_t u = n > 4 ? uint32_t(std::min(n, 12)) : 4;
    const uint32_t span = n > 4 ? 450 * u : 1800;
    const uint32_t w = v.crc16 ^ k_offer_tag;
    const uint32_t tag = slot_draw_hash(rx_own_callsign(loop), event_loop_member_salt(loop));
    // The current time is part of the hash, so each postponement draws anew, and the station tag
    // keeps two waiting stations from drawing in lockstep.
    const uint32_t d = slot_draw_mix(uint32_t(now) ^ w ^ tag) % span;
    log_draw("even", tag, w, uint32_t(now), 450, 0, u, 0, d, now);
    v.offer_due = now + d + RELAY_REDRAW_ADD_MS;
}

// The announce lane of the offer: another lane than the request's when the plan has three.
int32_t offer_lane(event_loop *loop, const relay_volunteer &v, uint64_t now) {
    if (channel_plan_active()->announce_count >= 3 && v.request_lane >= 1 && v.request_lane <= 3) {
        // The two lanes other than the request's, in ascending order: a request on lane 2 leaves 1
        // and 3.
        int32_t other[2], k = 0;
        for (int32_t l = 1; l <= 3; l++)
            if (l != v.request_lane) other[k++] = l;
        int pick;
        if (v.place > 0) {
            // The two places that share a step differ in parity, so they go to different lanes:
            // places 3 and 4 fall in the same slot but do not meet on one lane.
            pick = v.place % 2 == 1 ? 0 : 1;
        } else {
            const uint32_t tag = slot_draw_hash(rx_own_callsign(loop), event_loop_member_salt(loop));
            // The same hash as the coarse delay. Dividing by 9 uses the part left over after the
            // nine-step draw took the remainder, so the lane does not simply follow the step.
            pick = int((slot_draw_mix(v.entropy ^ tag ^ k_offer_tag) / 9) & 1);
        }
        // Lanes count from 1 here and from 0 in the nav book. The pick changes only if the other
        // lane is free; when both are busy the first choice stays.
        const bool busy = nav_announce_busy(air_nav(loop), other[pick] - 1, now);
        if (busy && !nav_announce_busy(air_nav(loop), other[1 - pick] - 1, now)) pick = 1 - pick;
        return other[pick];
    }
    return announce_pick_or_default(loop, now);
}

void send_offer(event_loop *loop, relay_volunteer &v, uint64_t now, uint64_t due, const char *row) {
    station_manager *sm = event_loop_get_station_manager(loop);
    relay_offer f{};
    f.type = RELAY_TYPE_OFFER;
    f.msg_crc = v.crc16;
    f.snr_to_dest_db = v.snr_to_dest;
    f.offer = v.gateway_flag;
    f.need_body = v.need_body;
    // A requester that still has to hand over the body needs no description of it. Otherwise the
    // offer carries the length and fingerprint of the copy stored here.
    if (!v.need_body) {
        // 64 KiB, kept on the heap rather than on the event-loop thread's stack.
        std::vector<uint8_t> body(65536);
        int32_t kind = 0;
        const char *from = v.fetch ? v.fetch_name : v.requester;
        // A fetch's asker is not the message's addressee: the holder looks it up by author alone.
        const int n = sm ? station_manager_get_message_by_crc16(sm, v.crc16, from, v.fetch ? nullptr : v.dest,
                                                                body.data(), body.size(), &kind)
                         : 0;
        if (n > 0) {
            // The field has 16 bits, so a full buffer of 65536 bytes is given as 65535.
            f.body_len = uint16_t(std::min(n, 65535));
            f.body_fp = rx_delivered_recent_hash(body.data(), size_t(n));
        } else {
            // Only a warning: the offer still goes out, with length and fingerprint left at zero.
            const log_kv kv[] = {log_kv_str("requester", v.requester), log_kv_str("dest", v.dest),
                                 log_kv_hex("crc16", v.crc16), log_kv_i32("len", n)};
            mac_log(LOG_WARN, "relay_offer_body_unavailable", kv, std::size(kv));
        }
    }
    uint8_t frame[11];
    // A due of 0 means the time has already come. Otherwise the frame is handed over now with a
    // start time slightly ahead.
    const uint64_t at = due ? due : now;
    // The short circuit matters: a frame that failed to pack is never given to the sender.
    if (pack_relay_offer(&f, frame) == 0 &&
        air_emit_control_announce(loop, frame, TX_KIND_RELAY_OFFER, offer_lane(loop, v, now), now, at, nullptr,
                                 nullptr) == 0) {
        const log_kv settled[] = {log_kv_str("row", row), log_kv_str("outcome", "sent"), log_kv_hex("crc16", v.crc16)};
        mac_log(LOG_INFO, "relay_offer_settled", settled, std::size(settled));
        // The hold runs from the planned start, not from now. Scoring reads it to see whether the
        // slot is still promised to this requester when a rival asks.
        v.offer_hold_end = at + RELAY_OFFER_HOLD_MS;
        // The yield is counted from now, so it covers both the wait until the start and the hold.
        // A start 300 ms ahead adds 300 ms to it.
        sendq_tx_yield(loop, v.offer_hold_end - now, "offer", v.requester);
        const log_kv kv[] = {log_kv_str("to", v.requester),         log_kv_hex("crc16", v.crc16),
                             log_kv_i32("snr_to_dest_db", v.snr_to_dest), log_kv_bool("backhaul", v.backhaul_member[0] != 0),
                             log_kv_bool("need_body", v.need_body), log_kv_bool("via_cms", v.via_cms),
                             log_kv_bool("for_held", v.for_held),   log_kv_u32("body_len", f.body_len),
                             log_kv_hex("body_fp", f.body_fp),      log_kv_u64("due_in_ms", at - now),
                             log_kv_u32("repeat", v.entropy >> 16)};
        mac_log(LOG_INFO, "tx_relay_offer", kv, std::size(kv));
        if (sm) station_manager_counter_add(sm, "relay_volunteers_sent", 1);
        return;
    }
    const log_kv settled[] = {log_kv_str("row", row), log_kv_str("outcome", "failed"), log_kv_hex("crc16", v.crc16)};
    mac_log(LOG_INFO, "relay_offer_settled", settled, std::size(settled));
    const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16)};
    mac_log(LOG_WARN, "tx_relay_offer_failed", kv, std::size(kv));
    // Ends the place without wiping its fields; they remain until the slot is next cleared, and
    // relay_volunteer_reset skips an inactive place.
    v.active = false;
}

void log_dropped(const relay_volunteer &v, const char *why) {
    const log_kv kv[] = {log_kv_str("why", why), log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16),
                         log_kv_i32("place", v.place), log_kv_u32("put_off", v.put_off)};
    mac_log(LOG_INFO, "relay_offer_dropped", kv, std::size(kv));
}

}  // namespace

void relay_offer_fire(event_loop *loop, uint64_t now) {
    relay_engine *eng = relay_engine_of(loop);
    if (!eng || !eng->volunteer.offer_armed) return;
    relay_volunteer &v = eng->volunteer;
    uint64_t due = v.offer_due;
    // Past its time, the offer is marked 0 for immediate sending. One still in the future goes on
    // only within RELAY_OFFER_EARLY_MS; otherwise a later call takes it up.
    if (now >= due) due = 0;
    else if (due - now > RELAY_OFFER_EARLY_MS) return;
    gather_ctx ctx{.loop = loop, .now = now, .refusal = nullptr};
    rls_facts facts;
    rls_facts_init(&facts);
    // The walk calls back into rls_gather_fact, which may disarm the offer, so offer_armed must
    // not be assumed to be still set afterwards.
    uint32_t outcome = rls_walk(&facts, rls_gather_fact, &ctx);
    char packed[16];
    rls_facts_pack(&facts, packed, sizeof packed);
    const char *row = outcome ? rls_row_name(outcome) : "RLS-3";
    {
        const log_kv kv[] = {log_kv_str("row", rls_row_name(outcome)), log_kv_hex("crc16", v.crc16),
                             log_kv_str("facts", packed)};
        mac_log(LOG_INFO, "relay_offer_decision", kv, std::size(kv));
    }
    if (outcome == RLS_NONE) {
        el_rule_no_row(loop, "rls", mac_state_name(event_loop_mac_state(loop)), "offer_fire", "RLS-3", packed);
        // Without a matching row the offer is treated as postponed, so it is drawn again later and
        // not lost.
        outcome = RLS_PUT_OFF;
    }
    switch (outcome) {
    case RLS_PUT_OFF:
        // Needed when no row matched as well, since that walk may have read far enough to spend
        // the offer.
        v.offer_armed = true;  // a walk stopped at busy leaves the offer armed
        put_off(loop, v, now);
        break;
    case RLS_DROPPED_WINDOW_PASSED:
    case RLS_DROPPED_LISTEN_ONLY:
        if (v.active) log_dropped(v, outcome == RLS_DROPPED_LISTEN_ONLY ? "listen_only" : "window_passed");
        // Only the offer ends here; the rest of the place stays, in contrast to the reset below,
        // which clears the whole slot.
        v.offer_armed = false;
        break;
    case RLS_RESET_WINDOW_PASSED:
        log_place_end(v, "window_passed", "window_passed");
        clear_place(eng);
        break;
    case RLS_SUPPRESSED_POLICY: {
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16),
                             log_kv_str("policy", relay_policy_name(event_loop_relay_policy(loop)))};
        mac_log(LOG_INFO, "mac_relay_policy_suppress_relay_offer", kv, std::size(kv));
        break;
    }
    case RLS_RESULT_ANSWER:
        // The slot's armed time is used here for a result to deliver, so the answer goes out in
        // place of an offer, at the due time or at once.
        relay_done_answer_fire(loop, now, due ? due : now);
        break;
    case RLS_DROPPED_VIA_CMS: {
        const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16),
                             log_kv_str("why", "mailserver_not_reachable")};
        mac_log(LOG_INFO, "relay_offer_via_cms_dropped", kv, std::size(kv));
        // The offer was already disarmed while the facts were read; this also frees the slot from
        // the message.
        v.active = false;
        break;
    }
    case RLS_DROPPED_FOR_HELD: {
        const log_kv kv[] = {log_kv_str("dest", v.dest), log_kv_hex("crc16", v.crc16),
                             log_kv_str("why", ctx.refusal ? ctx.refusal : "")};
        mac_log(LOG_INFO, "relay_offer_for_held_dropped", kv, std::size(kv));
        v.active = false;
        break;
    }
    default: send_offer(loop, v, now, due, row); break;
    }
}

// Acts only on a named requester and a nonzero checksum. The name is compared without regard to
// case, unlike in scoring, and a place whose transfer is under way is left alone.
void relay_abort_heard(event_loop *loop, const char *requester, uint16_t crc16) {
    if (!loop || !requester || !requester[0] || crc16 == 0) return;
    relay_engine *eng = relay_engine_of(loop);
    if (eng && eng->volunteer.active && eng->volunteer.crc16 == crc16 &&
        strcasecmp(eng->volunteer.requester, requester) == 0 && !eng->volunteer.transfer)
        relay_volunteer_reset(loop, "requester_aborted", "requester_aborted");
    // The held mail and the custody below are told in every case, whether or not the volunteer
    // slot matched, because they keep their own record of the message.
    mail_held_abort_heard(nets_of(loop), requester, crc16);
    // The custody considered for the sender's mail ends too.
    sendq_mail_abort_heard(loop, requester, crc16);
}
