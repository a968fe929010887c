// The net report mailed to the owner, and help mode.
#include "daemon/nets/net_report.h"

#include <string.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_time.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/inet/mail_gateway.h"
#include "daemon/inet/mail_tag.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_roll.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/nets/nets.h"
#include "common/arena.h"

namespace {

// Size of the text buffer with its terminator. report_text::add and the allocation in
// net_report_mail both rely on it, and the mail buffer is this plus 256 bytes for what the
// encoding adds around the body.
constexpr size_t k_text_cap = 6000;
// Spaces out roll reports only: it is measured from roll_ms, which is set when a "roll" report is
// mailed, so a "seated" or "asked" report neither waits for it nor restarts it.
constexpr uint64_t k_roll_report_gap_ms = 3600000;
constexpr uint64_t k_retry_ms = 1000;

// Appends formatted text, cut to what fits (the text stays terminated).
struct report_text {
    // Borrowed, must hold k_text_cap bytes and be terminated before the first add; len counts the
    // text without the terminator.
    char *buf;
    size_t len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        // Once len is 5999 only the terminator fits, so further text is dropped without an error.
        if (len + 1 >= k_text_cap) return;
        va_list ap;
        va_start(ap, fmt);
        const int k = std::vsnprintf(buf + len, k_text_cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, not what it wrote. At len
        // 5990 a 20-byte text returns 20 but stores 9 bytes, so without the clamp len would become
        // 6010 and the next write would land outside the buffer.
        if (k > 0) len = std::min(k_text_cap - 1, len + size_t(k));
    }
    // Writes the numbers in rising order with blanks between them: the set {2, 5} with label ";
    // missing " and tail ".\n" gives "; missing 2 5.", an empty set "; missing none.".
    void set(const char *label, const net_set &s, const char *tail) {
        add("%s", label);
        bool any = false;
        for (int n = 1; n <= NET_ROSTER_MAX; n++)
            if (net_set_has(&s, uint8_t(n))) {
                add(any ? " %d" : "%d", n);
                any = true;
            }
        if (!any) add("none");
        add("%s", tail);
    }
};

// Looks up the last report by the outbox id that net_report_mail stored. No id, no station
// manager, no arena or no such row all count as not in flight, so a lookup that fails lets a new
// report go out instead of blocking it.
bool report_in_flight(nets *np) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    if (ns->report.outbox_id <= 0 || !event_loop_get_station_manager(loop)) return false;
    arena *a = arena_create(0);
    if (!a) return false;
    outbox_item item{};
    bool flying = false;
    // The state is judged before the arena is destroyed, so nothing of item is used after its
    // memory is gone.
    if (station_manager_outbox_get(event_loop_get_station_manager(loop), ns->report.outbox_id, a, &item) == 1)
        flying = item.state == OUTBOX_PENDING || item.state == OUTBOX_AIRING ||
                 item.state == OUTBOX_DEFERRED || item.state == OUTBOX_TRANSFERRED;
    arena_destroy(a);
    return flying;
}

void skipped(const net_state *ns, const char *why, const char *because) {
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("why", why),
                         log_kv_str("because", because)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_report_skipped", kv, std::size(kv));
}

// Fills the text from the top down. When a long roster uses up the buffer, the sections after it,
// roll call and held mail, are the ones cut.
void build_text(nets *np, const char *why, report_text *t) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    const char *role = "as its owner";
    // The order of these tests matters: an acting station that has both net_choice and
    // seat_delegated set is described as the net's choice.
    if (ns->acting && ns->net_choice)
        role = "as the net's choice: it hears the most of the net";
    else if (ns->acting && ns->seat_delegated)
        role = "as the station the owner handed the job to";
    else if (ns->acting)
        role = "as a stand-in while the seat was empty";
    t->add("Net %s is run by %s, %s. The net is yours: Recall takes it back.\n", ns->net_name,
           event_loop_callsign(loop), role);
    // Every reason other than "seated" and "roll" reads as a request from the owner, so a new
    // reason word needs its own branch here.
    const char *reason = std::strcmp(why, "seated") == 0 ? "the job of net control came to this station"
                         : std::strcmp(why, "roll") == 0 ? "the last roll call's result changed"
                                                         : "you asked for it";
    t->add("Why this report: %s.\n", reason);
    t->add("Cycle: %u s. Type: %s.\n", ncv_cycle_s(np), ns->safety_critical ? "Safety Critical" : "Casual");
    uint32_t members = 0;
    // This call also fills members, so it has to come before the line that prints both numbers.
    const uint32_t heard = net_alive_evidence(np, &members);
    t->add("Net control hears %d of the other %d stations.\n", int(heard), int(members));
    t->add("\nRoster (edition %u, %d entries):\n", unsigned(ns->edition), int(ns->roster_count));
    static const char *const alt[] = {"", " alternate 1", " alternate 2", " alternate 3"};
    for (int i = 0; i < ns->roster_count; i++) {
        const net_roster_row &r = ns->roster[i];
        // The rank indexes alt, where entry 0 is empty; a rank outside 0..3 also falls back to
        // that entry and prints no alternate mark.
        const int rank = net_row_alt_rank(r.flags);
        t->add("  %3u %-10s%s%s%s%s\n", unsigned(r.number), r.callsign,
               (r.flags & NET_ROW_OWNER_MARK) ? " owner" : "", alt[rank >= 0 && rank <= 3 ? rank : 0],
               (r.flags & NET_ROW_LEFT) ? " left" : "",
               (r.flags & NET_ROW_NOT_HEARD) ? " missed the last roll call" : "");
    }
    // Set by net_report_roll on the first roll result it stores; until then the three sets hold
    // nothing worth printing.
    if (ns->report.last_roll_known) {
        t->set("\nLast roll call: heard ", ns->report.last_roll_heard, "");
        t->set("; heard through a member ", ns->report.last_roll_through, "");
        t->set("; missing ", ns->report.last_roll_missing, ".\n");
    } else {
        t->add("\nNo roll call yet from this station.\n");
    }
    mail_held_row rows[64];
    const int n = event_loop_get_station_manager(loop)
                      ? station_manager_mail_held_list(event_loop_get_station_manager(loop), 1, rows, 64)
                      : 0;
    int ours = 0;
    // States 0 and 1 of this net count as held; state 1 also gets the mail server remark below.
    // The listing loop must use the same filter, or k and ours would no longer speak of the same
    // rows.
    for (int i = 0; i < n; i++)
        ours += (rows[i].state <= 1 && net_cs_equal(rows[i].net_name, ns->net_name)) ? 1 : 0;
    // Bounds the listing to 10 lines, which keeps this section small in the fixed buffer.
    if (ours > 10) ours = 10;
    if (!ours) {
        t->add("Mail held for members: none.\n");
        return;
    }
    t->add("Mail held for members: %d\n", ours);
    for (int i = 0, k = 0; i < n && k < ours; i++) {
        if (rows[i].state > 1 || !net_cs_equal(rows[i].net_name, ns->net_name)) continue;
        t->add("  for %s from %s%s\n", rows[i].recipient_cs, rows[i].sender_cs,
               rows[i].state == 1 ? " (also at the mail server)" : "");
        k++;
    }
}

// Encodes the report mail (tagged when the station holds a mail key); its length, 0 on failure.
int encode_mail(nets *np, const char *subject, const report_text &t, uint8_t *out, size_t cap) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = &np->state;
    // The record only points at the subject and the text, so both must stay in place until
    // payload_mail_encode has run.
    payload_mail_record m{};
    m.version = 2;
    m.flags = MAIL_F_SUBJECT;
    m.to_count = 1;
    // An owner callsign that can't be compressed has no address form, so the mail fails here with
    // length 0 and the caller logs it as not queued.
    if (!callsign_compress(ns->owner, m.to[0])) return 0;
    m.date_s = send_mail_date_s(platform_wall_ms(), zevra_build_epoch_s());
    m.subject = subject;
    m.subject_len = std::strlen(subject);
    m.body = reinterpret_cast<const uint8_t *>(t.buf);
    m.body_len = uint32_t(t.len);
    uint8_t key[32];
    const bool tag = event_loop_get_mail(loop) && mailgw_our_mailkey(event_loop_get_mail(loop), key);
    // The flag has to be in the record before encoding, because the tag is computed afterwards
    // over the encoded bytes.
    if (tag) m.flags |= MAIL_F_TAG;
    int len = payload_mail_encode(&m, out, cap);
    if (len > 0 && tag) {
        const int covered = payload_mail_tag_prefix_len(out, size_t(len));
        // The tag is written straight behind the prefix it covers. If the prefix can't be found or
        // the tag can't be computed, the whole mail fails; it is not sent with the flag set and no
        // valid tag.
        if (covered <= 0 || !mail_tag_compute(key, out, size_t(covered), out + covered)) len = 0;
    }
    // Wipes the key from the stack whether or not the encoding worked; explicit_bzero is used
    // since a plain memset of a dying buffer may be optimized away.
    if (tag) explicit_bzero(key, sizeof key);
    return len > 0 ? len : 0;
}

// Gathers the facts once for all three help mode questions, so that they judge a piece of traffic
// by the same view of the net; the decisions themselves are in the pure net_help_*_of functions.
net_help_facts help_facts(nets *np, const char *sender, const char *addressee, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    net_help_facts f{};
    const uint64_t seen = ns->seat.other_net_ms;
    // A foreign net counts as live only within the vacancy time of its last sign, and, if there is
    // a station manager, only if that one still accepts the time of hearing. A time of 0 means no
    // other net was seen.
    const bool seen_lately =
        seen && now - seen < ncv_vacant_ms(np) &&
        (!event_loop_get_station_manager(loop) ||
         station_manager_heard_counts_ms(event_loop_get_station_manager(loop), int64_t(seen)));
    // Weaker than live: a foreign net seen at any earlier time is enough, however long ago.
    f.any_net = ns->net_packed || seen;
    f.live = (ns->net_packed && ns->nc_callsign[0] && ncv_nc_alive(np, now)) || seen_lately;
    f.to_us = net_cs_equal(addressee, event_loop_callsign(loop));
    f.member_here = ns->own_number || net_is_nc(ns);
    // A member who left keeps a roster row with a flag, so finding the row alone is not enough.
    auto member = [&](const char *cs) {
        const net_roster_row *r = net_roster_find_c(ns, cs);
        return r && !(r->flags & NET_ROW_LEFT);
    };
    f.sender_member = member(sender);
    f.addressee_member = member(addressee);
    f.addressee_net = addressee && callsign_str_is_net(addressee);
    return f;
}

}  // namespace

// Checks that there is someone to report to, builds the text, encodes it as mail and submits it to
// the outbox. The id it stores is what report_in_flight checks next time, which keeps a second
// report from joining one still under way.
bool net_report_mail(nets *np, const char *why, uint64_t) {
    event_loop *loop = nets_loop(np);
    if (!loop) return false;
    net_state *ns = &np->state;
    why = why ? why : "asked";
    if (!ns->net_packed || !net_is_nc(ns)) {
        skipped(ns, why, "not_net_control");
        return false;
    }
    if (!ns->owner[0] || net_cs_equal(ns->owner, event_loop_callsign(loop))) {
        skipped(ns, why, "owner_is_us");
        return false;
    }
    if (!event_loop_get_station_manager(loop)) {
        skipped(ns, why, "no_store");
        return false;
    }
    if (report_in_flight(np)) {
        skipped(ns, why, "in_flight");
        // Reports success though nothing new was queued. The roll paths call report_in_flight
        // themselves first, so that they don't start the hourly gap for a report that was not
        // mailed.
        return true;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[k_text_cap]);
    std::unique_ptr<uint8_t[]> mail(new (std::nothrow) uint8_t[k_text_cap + 256]);
    if (!text || !mail) return false;
    text[0] = '\0';
    report_text t{text.get(), 0};
    build_text(np, why, &t);
    char subject[64];
    // The owner's station knows a report by this wording through net_report_subject, so the two
    // must change together. The fixed parts are 4 + 26 = 30 bytes, the minimum length that
    // function asks for.
    std::snprintf(subject, sizeof subject, "Net %s: report from net control %s", ns->net_name,
                  event_loop_callsign(loop));
    const int len = encode_mail(np, subject, t, mail.get(), k_text_cap + 256);
    int64_t id = -1;
    const bool queued =
        len > 0 && air_submit_operator_send_id(loop, ns->owner, mail.get(), size_t(len), -1, 0,
                                                      PAYLOAD_KIND_MAIL, nullptr, &id) == 0;
    // Without a usable new id the old one stays, so a failed send doesn't erase the track of the
    // earlier report.
    if (queued && id > 0) ns->report.outbox_id = id;
    const log_kv kv[] = {log_kv_str("net", ns->net_name),
                         log_kv_str("to", ns->owner),
                         log_kv_str("why", why),
                         log_kv_u32("bytes", uint32_t(len > 0 ? len : 0)),
                         log_kv_i64("tx_id", queued ? id : 0),
                         log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_MAC, "net_report_mailed", kv, std::size(kv));
    return queued;
}

// Stores the result first and only then decides about mailing. The sets are thus current for any
// later report, even when this roll sends none.
void net_report_roll(nets *np, uint8_t seq, const net_set &heard, const net_set &through,
                     const net_set &missing, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    net_report_state &r = ns->report;
    auto same = [](const net_set &a, const net_set &b) { return a.w[0] == b.w[0] && a.w[1] == b.w[1]; };
    // An unchanged roll updates just the sequence number and mails nothing. A change in the
    // missing set alone still counts: with heard {2, 3} both times, missing going from {5} to {5,
    // 6} passes on to the mailing checks. The first roll counts as a change too.
    if (r.last_roll_known && same(r.last_roll_heard, heard) && same(r.last_roll_through, through)) {
        r.last_roll_seq = seq;
        if (same(r.last_roll_missing, missing)) return;
        r.last_roll_missing = missing;
    } else {
        r.last_roll_known = 1;
        r.last_roll_seq = seq;
        r.last_roll_heard = heard;
        r.last_roll_through = through;
        r.last_roll_missing = missing;
    }
    if (!ns->owner[0] || net_cs_equal(ns->owner, event_loop_callsign(loop)) || !ns->acting ||
        !ns->seat_delegated)
        return;
    // A roll_ms of 0 means none was mailed yet, which is why a clock value of 0 is stored as 1
    // below. A change inside the hour is not marked pending; its sets show in the next report.
    if (r.roll_ms && now - r.roll_ms < k_roll_report_gap_ms) return;
    if (!report_in_flight(np)) {
        if (net_report_mail(np, "roll", now)) r.roll_ms = now ? now : 1;
        return;
    }
    // Logged once per hold; further changed rolls while the flag is set stay quiet.
    if (!r.roll_pending) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", ns->owner),
                             log_kv_str("why", "roll"), log_kv_str("because", "in_flight")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "net_report_held", kv, std::size(kv));
    }
    // Only the wish to report is kept, not the text. net_report_tick builds it when it sends, so
    // several changes during the hold end in one report with the latest sets.
    r.roll_pending = 1;
}

void net_report_tick(nets *np, uint64_t now) {
    net_state *ns = &np->state;
    net_report_state &r = ns->report;
    if (!r.roll_pending) return;
    // A station that lost the seat no longer speaks for the net, so its held report is dropped.
    if (!net_is_nc(ns)) {
        r.roll_pending = 0;
        return;
    }
    if (now < r.next_try_ms) return;
    // Limits the outbox lookup to one a second, however often the tick runs.
    r.next_try_ms = now + k_retry_ms;
    if (report_in_flight(np)) return;
    // Cleared before mailing, so each hold leads to one attempt. The hourly gap isn't tested
    // again, since net_report_roll sets the flag only after passing it.
    r.roll_pending = 0;
    if (net_report_mail(np, "roll", now)) r.roll_ms = now ? now : 1;
}

void net_report_heard(nets *np, const char *sender, bool is_report) {
    event_loop *loop = nets_loop(np);
    if (!loop || !is_report || !sender) return;
    net_state *ns = &np->state;
    net_instruct_state &in = ns->instruct;
    if (!in.pending || in.kind != NET_INSTRUCT_REPORT) return;
    // The seat may have moved since the request went out, so a report counts from the station
    // asked, from the present net control or from the one followed. Only the flag is set; pending
    // stays for other code to settle.
    if (net_cs_equal(sender, in.sent_to) || net_cs_equal(sender, ns->nc_callsign) ||
        net_cs_equal(sender, ns->followed_nc))
        in.report_heard = 1;
}

int net_post_report_sender(event_loop *loop, const char *sender) {
    constexpr size_t kBytes = 16;
    if (!loop || !sender || !sender[0]) return -1;
    char *cs = static_cast<char *>(std::calloc(1, kBytes));
    if (!cs) return -1;
    // Copies at most 15 bytes into the zeroed block, so the callsign is terminated even when it is
    // cut.
    std::memcpy(cs, sender, strnlen(sender, kBytes - 1));
    loop_message msg{LOOP_MSG_NET_HEARD, cs, kBytes, platform_time_ms()};
    // On success the block belongs to the loop message and must not be touched here; on failure it
    // is still ours and is freed.
    const int rc = event_loop_post(loop, &msg);
    if (rc != 0) std::free(cs);
    return rc;
}

int net_help_mode(nets *np, const char *sender, const char *addressee, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return 0;
    const net_help_facts f = help_facts(np, sender, addressee, now);
    return net_help_mode_of(&f);
}

int net_help_mode_relay(nets *np, const char *sender, const char *addressee, uint64_t now, const char **why) {
    event_loop *loop = nets_loop(np);
    if (!loop) {
        if (why) *why = "no_net";
        return 0;
    }
    const net_help_facts f = help_facts(np, sender, addressee, now);
    return net_help_relay_of(&f, why);
}

bool net_help_late(nets *np, const char *sender, const char *addressee, uint64_t now) {
    event_loop *loop = nets_loop(np);
    if (!loop) return false;
    const net_help_facts f = help_facts(np, sender, addressee, now);
    return net_help_late_of(&f);
}
