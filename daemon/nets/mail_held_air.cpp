// Held mail as the air sees it: answers armed for relay requests and what others say about them.
#include "daemon/nets/mail_held_air.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/nets/net_follow.h"
#include "daemon/loop/relay_route_ask.h"
#include "daemon/loop/relay_facts.h"
#include "daemon/air/slot_draw.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/modem/fzevra_ofdm.h"
#include "daemon/nets/held_list.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/relay_answer_table.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/tx_fzevra.h"
#include "daemon/nets/nets.h"

namespace {

// The routing's request facts are the first facts of the answer table, in the same order.
static_assert(int(RF_COUNT) == int(RAF_MAC) + 1 && int(RF_MAC) == int(RAF_MAC));

// Mixed into the draw that sets an answer's wait, next to the mail's CRC and the station's own
// hash. Changing it changes the waits this station draws.
constexpr uint32_t k_wait_tag = 0x6E686C64u;
// How long a TAKEN heard or sent counts as recent. Within this time a new request for the mail
// arms no answer, and a failed relay brings no further TAKEN.
constexpr uint64_t k_taken_lately_ms = 15000;
// In seconds, unlike the millisecond constants beside it, because it is subtracted from a wall
// clock already divided down to seconds.
constexpr int64_t k_heard_s = 120;
// Size of the row arrays the scans below keep on the stack, and the limit passed to the store. A
// scan sees at most this many held rows.
constexpr int k_rows = 64;

void held_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv, n);
}

// Null when there is no net whose mail this station may hold. The entry points below that work on
// the net's held state test this before touching it.
net_state *net_of(nets *np) { return mail_held_net(np); }

// A roster row flagged as left does not count, so a station that was once in the net is no member
// now. A null net or an empty callsign also gives false.
bool member(const net_state *ns, const char *cs) {
    const net_roster_row *r = ns && cs && *cs ? net_roster_find_c(ns, cs) : nullptr;
    return r && !(r->flags & NET_ROW_LEFT);
}

bool own(const event_loop *loop, const char *cs) {
    return cs && *cs && net_cs_equal(cs, event_loop_callsign(loop));
}

void refused_log(const char *author, const char *addressee, uint16_t crc16, const char *why) {
    const log_kv kv[] = {log_kv_str("orig", author ? author : ""),
                         log_kv_str("dest", addressee ? addressee : ""), log_kv_u32("crc16", crc16),
                         log_kv_str("why", why)};
    held_log(LOG_INFO, "mail_held_refused", kv, std::size(kv));
}

void ceded_log(const held_answer &a, const char *to) {
    const log_kv kv[] = {log_kv_u32("crc16", a.crc16), log_kv_str("dest", a.addressee), log_kv_str("to", to)};
    held_log(LOG_INFO, "mail_held_ceded", kv, std::size(kv));
}

// When a TAKEN for the author's mail was last heard or sent (0: never, or the author does not pack).
uint64_t taken_at(nets *np, const char *author, uint16_t crc16) {
    event_loop *loop = nets_loop(np);
    uint8_t packed[6];
    if (!author || !callsign_compress(author, packed)) return 0;
    el_taken_entry e{};
    // The lookup is by packed author and CRC. The result is on the platform_time_ms clock, as
    // callers compare it with that clock and with an answer's armed_ms.
    return el_taken_find(loop, packed, crc16, &e) ? e.last_ms : 0;
}

// The key is author and CRC only. The addressee plays no part, so a refusal noted for one
// addressee also answers for the same author and CRC with another.
bool remembered_refusal(const net_state *ns, const char *author, uint16_t crc16) {
    for (const held_refused &r : ns->held.refused)
        if (r.author[0] && r.crc16 == crc16 && net_cs_equal(r.author, author)) return true;
    return false;
}

// The array is a ring: when it is full the oldest entry is overwritten. A pair already in it is
// not added again, so a station that keeps trying with one mail cannot push out the others.
void remember_refusal(net_state *ns, const char *author, uint16_t crc16) {
    if (!author || !*author || remembered_refusal(ns, author, crc16)) return;
    held_refused &r = ns->held.refused[ns->held.refused_next % std::size(ns->held.refused)];
    std::snprintf(r.author, sizeof r.author, "%s", author);
    r.crc16 = crc16;
    // The index is stored already wrapped, so it stays within the array; with 8 entries, for
    // example, 7 would be followed by 0.
    ns->held.refused_next = uint8_t((ns->held.refused_next + 1) % std::size(ns->held.refused));
}

// Why a mail body may not be held: one addressee, no copies, no outside address, and that addressee.
const char *body_refusal(const uint8_t *body, size_t len, const char *addressee) {
    // Returns null when the mail may be held, otherwise the word the caller logs. The checks run
    // in order and the first that fails names the reason, so a mail with two addressees and a copy
    // gives several_addressees, not cc.
    payload_mail_record m{};
    if (!body || payload_mail_decode(body, len, &m) != 0) return "not_mail";
    if (m.flags & 0x80) return "standing_orders";
    if (m.to_count != 1) return "several_addressees";
    if (m.cc_count) return "cc";
    if ((m.flags & 0x10) && m.ext_count) return "outside_address";
    uint8_t to[6];
    // Compares the packed forms, since the mail record carries its addressees packed. An addressee
    // that does not pack is refused like one that differs.
    if (!addressee || !callsign_compress(addressee, to) || std::memcmp(m.to[0], to, 6) != 0)
        return "addressee_differs";
    return nullptr;
}

// The copy of the requested mail heard on the air (free() it); its length, 0 when none.
int64_t custody_copy(nets *np, const char *author, uint16_t crc16, uint8_t **out) {
    // Asks the store for the length first, then fetches into a buffer of that size. The out
    // pointer is null whenever 0 is returned, so callers free only after a positive length.
    event_loop *loop = nets_loop(np);
    *out = nullptr;
    station_manager *sm = event_loop_get_station_manager(loop);
    const int64_t n = sm ? station_manager_message_len_by_crc16(sm, crc16, author, nullptr) : 0;
    if (n <= 0) return 0;
    *out = static_cast<uint8_t *>(std::malloc(size_t(n)));
    if (!*out) return 0;
    // The fetch can still fail after the length was found; the buffer is then freed here. The
    // length returned is what the fetch reports, not the one asked for earlier.
    const int got =
        station_manager_get_message_by_crc16(sm, crc16, author, nullptr, *out, size_t(n), nullptr);
    if (got > 0) return got;
    std::free(*out);
    *out = nullptr;
    return 0;
}

// Stores the row and, when say is set, answers TAKEN with status 3.
bool keep(nets *np, const char *author, const char *addressee, uint16_t crc16, const char *how,
          uint64_t armed_at, bool say) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    station_manager *sm = event_loop_get_station_manager(loop);
    // Negative is a failure, 1 a new row, and 0 a row that was already there, which the log shows
    // as again. A missing store or net also gives -1, so the code after the failure branch can
    // rely on ns.
    const int put =
        sm && ns ? station_manager_mail_held_put(sm, addressee, author, crc16, ns->net_name, how, 0) : -1;
    if (put < 0) {
        const log_kv kv[] = {log_kv_str("orig", author), log_kv_str("dest", addressee),
                             log_kv_u32("crc16", crc16)};
        held_log(LOG_WARN, "mail_held_store_failed", kv, std::size(kv));
        return false;
    }
    // Only a new row forgets the last hearing: delivery then waits until the addressee is heard
    // after the mail came into custody. An existing row keeps its hearing, so a repeated request
    // does not put its delivery off.
    if (put == 1) {
        mail_held_heard_forget(np, addressee);
        mail_held_list_refresh(np, say ? "added" : "added_quietly");
    }
    const log_kv kv[] = {log_kv_str("orig", author),      log_kv_str("dest", addressee),
                         log_kv_u32("crc16", crc16),      log_kv_str("how", how),
                         log_kv_str("net", ns->net_name), log_kv_bool("again", put == 0),
                         log_kv_bool("said", say)};
    held_log(LOG_INFO, "mail_held", kv, std::size(kv));
    uint8_t packed[6];
    if (say && callsign_compress(author, packed)) {
        // The list is marked as waiting before the notice is asked for, because the notice is
        // asked for with settles set and the list has to wait for it.
        mail_held_list_taken_pending(np);
        // A since_ms of 0 would turn this into a plain notice, so an armed time of 0 is passed as
        // 1 to keep it an answer to a request.
        mail_held_taken_say(np, author, crc16, 3, armed_at ? armed_at : 1, true);
    }
    return true;
}

// Rows in states 0 and 1 of the current net.
int live_rows(nets *np, mail_held_row *rows) {
    event_loop *loop = nets_loop(np);
    station_manager *sm = event_loop_get_station_manager(loop);
    // Rows that a gateway has taken are still live and are included; cleared ones are not. A store
    // error reads as no rows, so the scans then simply do nothing.
    const int n = sm ? station_manager_mail_held_list(sm, MAIL_HELD_TAKEN, rows, k_rows) : 0;
    return n < 0 ? 0 : n;
}

}  // namespace

// Writes only the facts listed here and leaves the rest of the array as the caller set it, such as
// the policy fact. The array must have room for RF_COUNT entries. With no net, the facts that
// depend on one read 0.
void mail_held_refusal_facts(event_loop *loop, const char *author, const char *addressee, uint16_t crc16,
                             uint8_t *f) {
    if (!loop || !f) return;
    net_state *ns = net_of(nets_of(loop));
    station_manager *sm = event_loop_get_station_manager(loop);
    f[RF_IS_NC] = ns && net_is_nc(ns) ? 1 : 0;
    f[RF_GW_LOCAL] = mailgw_deposit_ready(event_loop_get_mail(loop)) ? 1 : 0;
    f[RF_HAVE_STORE] = sm ? 1 : 0;
    f[RF_REQ_EMPTY] = author && *author ? 0 : 1;
    f[RF_DEST_EMPTY] = addressee && *addressee ? 0 : 1;
    f[RF_REQ_IS_US] = own(loop, author) ? 1 : 0;
    f[RF_DEST_IS_US] = own(loop, addressee) ? 1 : 0;
    f[RF_REQ_LISTED] = member(ns, author) ? 1 : 0;
    f[RF_DEST_LISTED] = member(ns, addressee) ? 1 : 0;
    // Asks whether this station itself heard the addressee in the last 120 seconds. At wall second
    // 1,000,000 the hearing must date from second 999,880 or later.
    f[RF_DEST_HEARD_120] =
        sm && addressee && *addressee &&
                station_manager_heard_here(sm, addressee, platform_wall_ms() / 1000 - k_heard_s) > 0
            ? 1
            : 0;
    f[RF_NEVER_NOTED] = ns && author && remembered_refusal(ns, author, crc16) ? 1 : 0;
}

// Null means the mail may be held; otherwise the text is the reason to log. The answer depends on
// the roster, recent hearings and policy at the moment of the call, so it is asked for when it is
// acted on and not stored.
const char *mail_held_refusal(event_loop *loop, const char *author, const char *addressee, uint16_t crc16) {
    uint8_t facts[RF_COUNT] = {};
    facts[RF_POLICY] = el_relay_policy_fact(loop);
    mail_held_refusal_facts(loop, author, addressee, crc16, facts);
    // Without the relay engine no row decides, so nothing is held. The routing's facts are the
    // answer table's first facts in its order; its later facts stay clear.
    if (!el_relay_answers(loop)) return "relay_answer_no_row";
    relay_answer_facts f{};
    // Copies by position, which works only while both enums keep the same order; the static_assert
    // at the top checks the last fact and the count.
    std::memcpy(f.v, facts, RF_COUNT);
    return relay_answer_refusal(&f, nullptr);
}

// True means the request has been dealt with, not that an answer was armed: it is also returned
// when a TAKEN was recent, when this mail is already waiting or when no slot is free. False means
// there is no copy, the mail is unfit or its row is cleared. The relay rules are not asked here
// but in mail_held_sweep, when the wait ends.
bool mail_held_request_heard(nets *np, const char *author, const char *addressee, uint16_t crc16,
                             uint32_t kind) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!ns || !sm || !author || !addressee) return false;
    uint8_t *body = nullptr;
    // Custody needs the mail itself, so a station that heard the request but has no copy of the
    // mail stays out.
    const int64_t len = custody_copy(np, author, crc16, &body);
    if (len <= 0) return false;
    const char *why = body_refusal(body, size_t(len), addressee);
    std::free(body);
    if (why) {
        refused_log(author, addressee, crc16, why);
        return false;
    }
    int32_t state = -1;
    const bool present = station_manager_mail_held_find(sm, addressee, author, crc16, &state) == 1;
    // A cleared row marks a mail whose custody has ended, so a late request does not start it
    // again.
    if (present && state == MAIL_HELD_CLEARED) return false;
    const bool again = present;
    const uint64_t now = platform_time_ms();
    const uint64_t taken = taken_at(np, author, crc16);
    // The test for nonzero matters: 0 stands for no TAKEN, and soon after the clock starts it
    // would otherwise look recent. With a TAKEN at 100,000 ms, a request at 114,999 is skipped and
    // one at 115,000 goes on.
    if (taken && now < taken + k_taken_lately_ms) {
        const log_kv kv[] = {log_kv_u32("crc16", crc16), log_kv_str("why", "taken_lately"),
                             log_kv_bool("again", again)};
        held_log(LOG_INFO, "mail_held_wait_skipped", kv, std::size(kv));
        return true;
    }
    held_answer *slot = nullptr;
    // Runs through all the slots instead of stopping at the first free one, since the same mail
    // may be waiting in a later slot and must not be armed twice.
    for (held_answer &a : ns->held.answers) {
        if (a.active && a.crc16 == crc16 && net_cs_equal(a.author, author)) return true;
        if (!a.active && !slot) slot = &a;
    }
    if (!slot) {
        const log_kv kv[] = {log_kv_u32("crc16", crc16), log_kv_str("why", "waits_full"),
                             log_kv_bool("again", again)};
        held_log(LOG_INFO, "mail_held_wait_skipped", kv, std::size(kv));
        return true;
    }
    // The station's callsign and salt go into the draw so that stations which heard the same
    // request can draw different waits, and a later one can hear an earlier one's TAKEN and cede.
    const uint32_t d = slot_draw_mix(crc16 ^ k_wait_tag ^
                                     slot_draw_hash(event_loop_callsign(loop), event_loop_member_salt(loop)));
    // Gives one of three waits: the base, or 500 or 1000 ms more. A draw of 7 leaves a remainder
    // of 1 and so waits the base plus 500 ms.
    const uint64_t wait = EL_HELD_WAIT_BASE_MS + 500 * (d % 3);
    *slot = held_answer{};
    // The reset just above leaves phase at 0, meaning nobody else has been heard dealing with this
    // mail. The select, offer and result handlers raise it while the wait runs.
    slot->active = 1;
    slot->crc16 = crc16;
    slot->armed_ms = now;
    slot->due_ms = now + wait;
    slot->kind = kind;
    std::snprintf(slot->author, sizeof slot->author, "%s", author);
    std::snprintf(slot->addressee, sizeof slot->addressee, "%s", addressee);
    const log_kv kv[] = {log_kv_str("orig", author), log_kv_str("dest", addressee),
                         log_kv_u32("crc16", crc16), log_kv_u64("wait_ms", wait),
                         log_kv_bool("again", again)};
    held_log(LOG_INFO, "mail_held_armed", kv, std::size(kv));
    return true;
}

// Ends the waits that are due. With no sign of another party and no refusal, the mail is kept and
// TAKEN is sent. If another party was heard, the mail is still kept, but silently. A refusal keeps
// nothing.
void mail_held_sweep(nets *np, uint64_t now) {
    net_state *ns = net_of(np);
    if (!ns) return;
    for (held_answer &a : ns->held.answers) {
        if (!a.active || now < a.due_ms) continue;
        // The slot is freed, but its author and CRC stay until it is reused.
        // mail_held_result_heard uses them to recognise mail that was requested here earlier.
        a.active = 0;
        const uint64_t taken = taken_at(np, a.author, a.crc16);
        // Asked at the end of the wait, so a member who joined or an addressee who was heard while
        // it ran is taken into account.
        const char *refusal = mail_held_refusal(nets_loop(np), a.author, a.addressee, a.crc16);
        // A TAKEN no later than the arming belongs to an earlier exchange and does not count; only
        // one after it means that another answer came first.
        if (a.phase == 0 && taken <= a.armed_ms) {
            if (refusal)
                ceded_log(a, refusal);
            else
                keep(np, a.author, a.addressee, a.crc16, "overheard", a.armed_ms, true);
            continue;
        }
        static const char *const k_party[] = {"rival_taken", "selected_relay", "offer", "relay_result"};
        // Phase 0 gets here only through a TAKEN newer than the arming, hence rival_taken as the
        // first name. The other names follow the phase numbers set by the handlers below, so the
        // two must change together.
        ceded_log(a, refusal ? refusal : k_party[a.phase < 4 ? a.phase : 0]);
        if (!refusal) keep(np, a.author, a.addressee, a.crc16, "overheard", a.armed_ms, false);
    }
}

// Tells whether a request comes from a station passing on a mail that is already held here for its
// true author. It looks at live rows for the same addressee but another author, and tests whether
// their body gives the requested CRC with the asker as sender.
bool mail_held_hop_scan(nets *np, const char *author, const char *addressee, uint16_t crc16) {
    uint8_t from[6], to[6];
    if (!net_of(np) || !author || !addressee || !callsign_compress(author, from) ||
        !callsign_compress(addressee, to))
        return false;
    mail_held_row rows[k_rows];
    const int n = live_rows(np, rows);
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!net_cs_equal(r.recipient_cs, addressee) || net_cs_equal(r.sender_cs, author)) continue;
        uint8_t *body = nullptr;
        const int64_t len = mail_held_row_body(nets_loop(np), r, &body);
        // The CRC takes in the sender, so the row's stored value cannot be compared with the one
        // requested; it is worked out again from the body with the asker in the author's place.
        const bool same = len > 0 && msg_integrity_crc(from, to, body, size_t(len)) == crc16;
        std::free(body);
        if (same) return true;
    }
    return false;
}

bool mail_held_hop_refused(nets *np, const char *author, const char *addressee, uint16_t crc16) {
    if (!mail_held_hop_scan(np, author, addressee, crc16)) return false;
    refused_log(author, addressee, crc16, "not_the_author");
    return true;
}

// The mail was handed over directly, so there is no wait: it is checked, stored and answered with
// TAKEN at once. The body is judged before the relay rules, and only a body refusal is remembered.
bool mail_held_handed(nets *np, const char *author, const char *addressee, uint16_t crc16,
                      const uint8_t *body, size_t len, bool is_mail) {
    net_state *ns = net_of(np);
    if (!ns) return false;
    const char *why = is_mail ? body_refusal(body, len, addressee) : "not_clear_mail";
    if (!why) {
        if (const char *refusal = mail_held_refusal(nets_loop(np), author, addressee, crc16)) {
            refused_log(author, addressee, crc16, refusal);
            return false;
        }
        return keep(np, author, addressee, crc16, "handed", platform_time_ms(), true);
    }
    // The mail's content will not change, so this refusal is noted and shows up as RF_NEVER_NOTED
    // on later requests. A refusal by the relay rules is not noted, because the roster and
    // hearings behind it can change.
    remember_refusal(ns, author, crc16);
    refused_log(author, addressee, crc16, why);
    return false;
}

// Only logs the refusal. Nothing is remembered, so a later request for the same mail is judged
// afresh.
void mail_held_declined(const char *author, const char *addressee, uint16_t crc16, const char *why) {
    refused_log(author, addressee, crc16, why);
}

// Matches by CRC alone, as no author is given. Only phase 0 is changed, so the first event heard
// is the one the sweep logs. The answer stays armed and ends in the sweep, which then keeps the
// mail without saying so.
void mail_held_select_heard(nets *np, uint16_t crc16) {
    if (net_state *ns = net_of(np))
        for (held_answer &a : ns->held.answers)
            if (a.active && a.crc16 == crc16 && a.phase == 0) a.phase = 1;
}

void mail_held_offer_heard(nets *np, uint16_t crc16) {
    if (net_state *ns = net_of(np))
        for (held_answer &a : ns->held.answers)
            if (a.active && a.crc16 == crc16 && a.phase == 0) a.phase = 2;
}

// On success, armed answers fall silent and rows for mail requested here are cleared. On failure,
// answers that had stood back become ready to speak again, and rows with no wait running may
// answer TAKEN at once.
void mail_held_result_heard(nets *np, const char *via, uint16_t crc16, bool failed) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns || !event_loop_get_station_manager(loop)) return;
    held_list_state &H = ns->held;
    mail_held_row rows[k_rows];
    const int n = live_rows(np, rows);
    // With active_only false this also finds spent slots, whose author and CRC remain until reuse,
    // so it tells whether a request for the row's mail was heard here lately.
    auto armed_for = [&H](const mail_held_row &r, bool active_only) {
        for (const held_answer &a : H.answers)
            if ((a.active || !active_only) && a.crc16 == r.crc16 && a.author[0] &&
                net_cs_equal(a.author, r.sender_cs))
                return true;
        return false;
    };
    const char *relay = via ? via : "";
    if (!failed) {
        for (held_answer &a : H.answers)
            if (a.active && a.crc16 == crc16 && a.phase == 0) a.phase = 3;
        for (int i = 0; i < n; i++) {
            const mail_held_row &r = rows[i];
            // The result names only a CRC, which another author's mail could share. A row is
            // cleared only if a request by its own author was heard here.
            if (r.crc16 != crc16 || !armed_for(r, false)) continue;
            const log_kv kv[] = {log_kv_str("via", relay), log_kv_str("dest", r.recipient_cs),
                                 log_kv_u32("crc16", crc16)};
            held_log(LOG_INFO, "mail_held_relay_delivered", kv, std::size(kv));
            mail_held_cleared(np, r, "relay_result");
        }
        return;
    }
    auto failed_log = [relay](const char *dest, uint16_t crc, const char *then) {
        const log_kv kv[] = {log_kv_str("via", relay), log_kv_str("dest", dest), log_kv_u32("crc16", crc),
                             log_kv_str("then", then)};
        held_log(LOG_INFO, "mail_held_relay_failed", kv, std::size(kv));
    };
    for (held_answer &a : H.answers) {
        if (!a.active || a.crc16 != crc16 || a.phase == 0) continue;
        // Back to 0, the answer sends TAKEN when its wait ends, unless a TAKEN newer than its
        // arming or a refusal then stops it. Answers already at 0 need no change.
        a.phase = 0;
        failed_log(a.addressee, crc16, "wait_says");
    }
    // Counts the rows sharing this CRC. With just one, the CRC is enough to identify it; with two
    // or more, a row must also match a request heard here, so the wrong author is not told that
    // the mail is held.
    int with_crc = 0;
    for (int i = 0; i < n; i++) with_crc += rows[i].crc16 == crc16;
    const uint64_t now = platform_time_ms();
    bool said = false;
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        // A row whose wait is still running is skipped, because the sweep will answer for it;
        // answering here as well would send TAKEN twice.
        if (r.crc16 != crc16 || (with_crc > 1 && !armed_for(r, false)) || armed_for(r, true)) continue;
        const char *refusal = mail_held_refusal(nets_loop(np), r.sender_cs, r.recipient_cs, crc16);
        const uint64_t taken = taken_at(np, r.sender_cs, crc16);
        if (!refusal && taken && now < taken + k_taken_lately_ms) {
            failed_log(r.recipient_cs, crc16, "taken_lately");
        } else if (refusal) {
            failed_log(r.recipient_cs, crc16, refusal);
        } else {
            failed_log(r.recipient_cs, crc16, "say_held");
            // The call to keep stands before the or, so it runs for each row that gets this far.
            // The other way round, it would be skipped once one had succeeded.
            said = keep(np, r.sender_cs, r.recipient_cs, crc16, "overheard", now, true) || said;
        }
    }
    // These rows were already stored, and keep refreshes the list only for a new row, so the
    // refresh is done here, once for all of them.
    if (said) mail_held_list_refresh(np, "said");
}

// The author gave up the exchange, so both the armed answers and the stored rows for this mail are
// dropped. The list is refreshed only when the store reports that rows were withdrawn.
void mail_held_abort_heard(nets *np, const char *sender, uint16_t crc16) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns || !sender || !*sender) return;
    for (held_answer &a : ns->held.answers) {
        if (!a.active || a.crc16 != crc16 || !net_cs_equal(a.author, sender)) continue;
        a.active = 0;
        ceded_log(a, "sender_aborted");
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    const int rows = station_manager_mail_held_withdraw(sm, sender, crc16);
    if (rows <= 0) return;
    mail_held_list_refresh(np, "cleared");
    const log_kv kv[] = {log_kv_str("orig", sender), log_kv_u32("crc16", crc16),
                         log_kv_u32("rows", uint32_t(rows))};
    held_log(LOG_INFO, "mail_held_withdrawn", kv, std::size(kv));
}

// Applies another station's TAKEN to the live rows of that author. Status 0 or 1 marks a row as
// taken by the gateway but keeps it live; status 2 ends the row as delivered.
void mail_held_taken_heard(nets *np, const uint8_t *packed_author, uint16_t crc16, uint8_t status,
                           const char *gateway) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    char author[16] = "";
    if (!ns || !sm || !packed_author || !callsign_decompress(packed_author, author, sizeof author) ||
        !author[0])
        return;
    // Higher values do not change custody here. Among them is 3, the status this station sends
    // when it holds a mail itself.
    if (status > 2) return;
    mail_held_row rows[k_rows];
    const int n = live_rows(np, rows);
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!net_cs_equal(r.sender_cs, author)) continue;
        bool match = r.crc16 == crc16;
        if (!match) {
            uint8_t *body = nullptr;
            const int64_t len = mail_held_row_body(nets_loop(np), r, &body);
            // The notice may carry a CRC made without an addressee, which differs from the row's
            // own. It is worked out again from the body with a null addressee, and the log shows
            // both values.
            match = len > 0 && msg_integrity_crc(packed_author, nullptr, body, size_t(len)) == crc16;
            std::free(body);
        }
        if (!match) continue;
        if (status <= 1) {
            // A row already marked as taken is left alone, so the first gateway recorded stays.
            if (r.state != MAIL_HELD) continue;
            station_manager_mail_held_set(sm, r.recipient_cs, r.sender_cs, r.crc16, MAIL_HELD_TAKEN,
                                          gateway ? gateway : "", -1);
            const log_kv kv[] = {log_kv_str("dest", r.recipient_cs), log_kv_str("orig", r.sender_cs),
                                 log_kv_u32("crc16", r.crc16), log_kv_u32("taken_crc16", crc16),
                                 log_kv_str("gateway", gateway ? gateway : "")};
            held_log(LOG_INFO, "mail_held_deposited", kv, std::size(kv));
            continue;
        }
        const held_delivery &D = ns->held.delivery;
        // This station is just now delivering a mail with this CRC, so the row is left to that
        // delivery and not cleared underneath it.
        if (D.active && D.crc16 == r.crc16) continue;
        mail_held_cleared(np, r, "delivered_elsewhere");
    }
}

// Notes a delivery made by another station so that mail_held_ack_heard can recognise the
// addressee's acknowledgement. Two CRCs are kept: the hop's, which the acknowledgement carries,
// and the mail's, by which the held rows are found.
void mail_held_delivery_seen(nets *np, const char *via, const char *addressee, const char *author,
                             uint16_t crc16, uint16_t hop_crc16, const uint8_t *body, size_t len) {
    net_state *ns = net_of(np);
    if (!ns || !addressee || !*addressee || !author || !*author) return;
    held_overheard *slot = nullptr;
    for (held_overheard &o : ns->held.overheard)
        if (!o.active) {
            slot = &o;
            break;
        }
    // With all slots in use, the one that expires soonest gives way, so the newest delivery is
    // noted in every case.
    if (!slot) {
        slot = &ns->held.overheard[0];
        for (held_overheard &o : ns->held.overheard)
            if (o.expires_ms < slot->expires_ms) slot = &o;
    }
    *slot = held_overheard{};
    slot->active = 1;
    std::snprintf(slot->addressee, sizeof slot->addressee, "%s", addressee);
    std::snprintf(slot->author, sizeof slot->author, "%s", author);
    slot->crc16 = crc16;
    slot->hop_crc = hop_crc16;
    uint8_t packed[6];
    // Without a body, or with an author that does not pack, body_crc stays 0 from the reset.
    if (body && len && callsign_compress(author, packed))
        slot->body_crc = msg_integrity_crc(packed, nullptr, body, len);
    // Twice the air time of the delivery and its answer.
    slot->expires_ms =
        platform_time_ms() + 2 * mail_held_air_ms(channel_plan_profile(), len, EL_HELD_OVERHEARD_EXTRA_MS);
    const log_kv kv[] = {log_kv_str("via", via ? via : ""), log_kv_str("dest", addressee),
                         log_kv_str("orig", author), log_kv_u32("crc16", crc16),
                         log_kv_u32("hop_crc16", hop_crc16)};
    held_log(LOG_INFO, "mail_delivery_overheard", kv, std::size(kv));
}

// Estimates a transmission's air time as opener, extra time and whole frames. Profile 1 takes its
// figures from the OFDM parameters, other profiles use the fixed ones.
uint64_t mail_held_air_ms(int32_t profile, size_t len, uint64_t extra_ms) {
    // The HF plan's bulk opener takes 150 ms before the first frame.
    uint64_t opener_ms = 150, frame_ms = BULK_FRAME_AIR_MS;
    if (profile == 1) {
        fzevra_ofdm_params p;
        fzevra_ofdm_params_default(&p, 0.0f);
        // Samples to milliseconds at 12,000 samples a second: 6,000 samples give 500 ms.
        // Multiplying before dividing keeps the part below one second.
        opener_ms = uint64_t(tx_fzevra_opener_samples(3)) * 1000 / 12000;
        frame_ms = uint64_t(fzevra_ofdm_frame_stride(&p)) * 1000 / 12000;
    }
    // One frame is added after the division, so an empty body still counts as one: lengths 0 to
    // 600 give 1 frame, 601 gives 2 and 1,300 gives 3.
    return opener_ms + extra_ms + uint64_t(len / 601 + 1) * frame_ms;
}

// An acknowledgement from the addressee of a noted delivery shows that the mail arrived. Held rows
// for that mail are cleared, and the send side is asked to act even if no row was held here.
void mail_held_ack_heard(nets *np, const char *acker, uint16_t crc16) {
    net_state *ns = net_of(np);
    if (!ns || !acker || !*acker) return;
    const uint64_t now = platform_time_ms();
    for (held_overheard &o : ns->held.overheard) {
        if (!o.active) continue;
        // Expired notes are freed only here, when an acknowledgement is heard; until then they
        // keep their slot unless a new delivery takes it over. One that expires at this very
        // millisecond still counts.
        if (now > o.expires_ms) {
            o.active = 0;
            continue;
        }
        if (o.hop_crc != crc16 || !net_cs_equal(o.addressee, acker)) continue;
        // The loop goes on after a match, so if the same delivery was noted twice, one
        // acknowledgement closes both notes.
        o.active = 0;
        const log_kv kv[] = {log_kv_str("dest", o.addressee), log_kv_str("orig", o.author),
                             log_kv_u32("crc16", o.crc16)};
        held_log(LOG_INFO, "mail_delivery_overheard_acked", kv, std::size(kv));
        mail_held_row rows[k_rows];
        const int n = live_rows(np, rows);
        for (int i = 0; i < n; i++) {
            const mail_held_row &r = rows[i];
            if (!net_cs_equal(r.recipient_cs, o.addressee) || !net_cs_equal(r.sender_cs, o.author)) continue;
            // The noted CRC may be the row's own or the one made without an addressee, so the body
            // is read and checked only when the first comparison fails.
            bool match = r.crc16 == o.crc16;
            uint8_t packed[6];
            if (!match && callsign_compress(r.sender_cs, packed)) {
                uint8_t *body = nullptr;
                const int64_t len = mail_held_row_body(nets_loop(np), r, &body);
                match = len > 0 && msg_integrity_crc(packed, nullptr, body, size_t(len)) == o.crc16;
                std::free(body);
            }
            if (match) mail_held_cleared(np, r, "overheard");
        }
        // A gateway here closes the mailbox copy: the addressee has the mail. The send side does
        // it when this ask is handed to it.
        if (held_ask *a = mail_held_ask_add(ns, HELD_ASK_OVERHEARD, o.author, o.crc16)) {
            // A new ask comes with only kind, author and CRC set, so the addressee and body CRC
            // are filled in here. When the asks are full none is made, but the rows cleared above
            // stay cleared.
            std::snprintf(a->addressee, sizeof a->addressee, "%s", o.addressee);
            a->body_crc = o.body_crc;
        }
    }
}
