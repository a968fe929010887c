// Held mail kept for the net on the loop.
#include "daemon/air/outstanding.h"
#include "daemon/nets/mail_held.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "common/arena.h"
#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_seat.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/nets/held_list.h"
#include "daemon/nets/net_msg.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/net_roll.h"
#include "daemon/nets/net_state.h"
#include "daemon/air/send_submit.h"
#include "daemon/stationdb/heard_rule.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"

namespace {

// The held range lies inside the wider gateway range below it, so a test against the wider one
// also catches the ids made here for deliveries and close notices.
constexpr uint32_t k_held_lo = 0x4D700000u, k_held_hi = 0x4D7FFFFFu;
constexpr uint32_t k_gateway_lo = 0x4D000000u, k_gateway_hi = 0x4DFFFFFFu;
constexpr int64_t k_heard_s = 120;
constexpr uint64_t k_sweep_ms = 1000;
// How long a queued send is left alone before the sweep asks whether it still exists. An
// acknowledgement or a failure report normally ends it sooner.
constexpr uint64_t k_send_gone_ms = 30000;
// Size of the row arrays on the stack and the limit handed to each query, so one pass looks at no
// more than 64 rows.
constexpr int k_rows = 64;
constexpr uint64_t k_taken_hold_ms = 24000;

void held_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv, n);
}

// Gives null while no net is set (net_packed is 0) or there is no loop, so callers can treat both
// cases as nothing to do.
net_state *net_of(nets *np) {
    event_loop *loop = nets_loop(np);
    return loop && np->state.net_packed ? &np->state : nullptr;
}

// The station's 12-bit hash that keeps its held-mail ids apart from other stations'.
uint32_t station_hash(const char *callsign) {
    uint32_t h = 0x9DC5;
    for (const char *p = callsign; p && *p; p++) h = ((h ^ uint8_t(*p)) * 403u) & 0xFFFFu;
    return h & 0xFFF;
}
// The hash sits in bits 8 to 19: a hash of 0xABC gives 0x4D7ABC01 here and 0x4D7ABC02 for a close
// notice. A station therefore uses one id for all its deliveries and one for all its closes. The
// id alone does not tell two deliveries apart, which is why one of each kind is in flight at a
// time and the active flag is tested along with it.
uint32_t delivery_id(nets *np) {
    event_loop *loop = nets_loop(np);
    return 0x4D700001u | (station_hash(event_loop_callsign(loop)) << 8);
}
uint32_t close_id(nets *np) {
    event_loop *loop = nets_loop(np);
    return 0x4D700002u | (station_hash(event_loop_callsign(loop)) << 8);
}

// The limit is in wall-clock seconds, as the station records are, unlike the millisecond times
// that the sweep and tick functions get from their callers.
bool heard_within(nets *np, const char *cs, int64_t seconds) {
    event_loop *loop = nets_loop(np);
    station_manager *sm = event_loop_get_station_manager(loop);
    return sm && station_manager_heard_here(sm, cs, platform_wall_ms() / 1000 - seconds) > 0;
}

bool live_member(const net_state *ns, const char *cs) {
    const net_roster_row *r = net_roster_find_c(ns, cs);
    return r && !(r->flags & NET_ROW_LEFT);
}

// Forgetting a hearing stops deliveries to that station until it is heard again. It is used after
// a failed delivery and when new mail for the station arrives.
void heard_clear(net_state *ns, const char *cs) {
    for (held_heard &h : ns->held.heard)
        if (h.at_ms && net_cs_equal(h.callsign, cs)) h = held_heard{};
}

// No age is tested here: a hearing counts until heard_clear frees its slot or another station
// takes the slot over.
const held_heard *heard_fresh(const net_state *ns, const char *cs) {
    for (const held_heard &h : ns->held.heard)
        if (h.at_ms && net_cs_equal(h.callsign, cs)) return &h;
    return nullptr;
}

// The rows of the current net in states 0 and 1 this station keeps (as net control all of them).
bool row_ours(const net_state *ns, const mail_held_row &r) {
    if (!net_cs_equal(r.net_name, ns->net_name)) return false;
    // Net control answers for every row of the net. A member leaves out "own" rows and "listed"
    // ones, which net control's list already covers; what remains, such as "adopted", is the mail
    // in its custody.
    if (net_is_nc(ns)) return true;
    return std::strcmp(r.how, "own") != 0 && std::strcmp(r.how, "listed") != 0;
}

// max_state is the highest state wanted: MAIL_HELD leaves out mail that was already taken,
// MAIL_HELD_TAKEN includes it. A failed query counts as no rows, so callers can loop over the
// result directly.
int rows_of(nets *np, int32_t max_state, mail_held_row *rows) {
    event_loop *loop = nets_loop(np);
    station_manager *sm = event_loop_get_station_manager(loop);
    const int n = sm ? station_manager_mail_held_list(sm, max_state, rows, k_rows) : 0;
    return n < 0 ? 0 : n;
}

// The body of a held mail (free() it): the own outbox row's, else the newest stored mail of its
// author whose message CRC matches. Its length; 0 when none is found.
int64_t row_body(event_loop *loop, const mail_held_row &r, uint8_t **out) {
    *out = nullptr;
    station_manager *sm = event_loop_get_station_manager(loop);
    // A negative length means the body could not be read now (no station manager or no memory),
    // while 0 means there is none. The sweep treats them differently: on a negative one it drops
    // the hearing, on 0 it marks the row as tried.
    if (!sm) return -1;
    // For this station's own mail the outbox row is the one source: when it has no body the result
    // is 0 and the stored messages are not searched.
    if (r.tx_id > 0 && net_cs_equal(r.sender_cs, event_loop_callsign(loop))) {
        arena *a = arena_create(512 * 1024);
        outbox_item item{};
        int64_t len = 0;
        if (a && station_manager_outbox_get(sm, r.tx_id, a, &item) == 1 && item.body && item.body_len > 0) {
            *out = static_cast<uint8_t *>(std::malloc(size_t(item.body_len)));
            // Copied out because the arena ends with this block and the caller releases the body
            // with free().
            if (*out) {
                std::memcpy(*out, item.body, size_t(item.body_len));
                len = item.body_len;
            } else {
                len = -1;
            }
        }
        arena_destroy(a);
        return len;
    }
    // The copy kept when the mail was heard on the air.
    if (const int64_t n = station_manager_message_len_by_crc16(sm, r.crc16, r.sender_cs, nullptr); n > 0) {
        *out = static_cast<uint8_t *>(std::malloc(size_t(n)));
        if (!*out) return -1;
        // A copy that cannot be read after its length was found is released, and the search goes
        // on in the stored mail.
        const int got =
            station_manager_get_message_by_crc16(sm, r.crc16, r.sender_cs, nullptr, *out, size_t(n), nullptr);
        if (got > 0) return got;
        std::free(*out);
        *out = nullptr;
    }
    struct want {
        uint8_t from[6], to[6];
        uint16_t crc;
    } w{};
    if (!callsign_compress(r.sender_cs, w.from) || !callsign_compress(r.recipient_cs, w.to)) return 0;
    w.crc = r.crc16;
    return station_manager_mail_payload_from(
        sm, r.sender_cs,
        [](const uint8_t *p, size_t n, void *user) {
            // The CRC covers the addressee when the mail was sent to one station and leaves it out
            // when it was sent to everyone. The row does not say which form it carries, so either
            // match is accepted.
            const want *k = static_cast<const want *>(user);
            return msg_integrity_crc(k->from, k->to, p, n) == k->crc ||
                   msg_integrity_crc(k->from, nullptr, p, n) == k->crc;
        },
        &w, out);
}

// The outbox row is written before the notice goes out, so whoever reads the row on hearing the
// notice finds the new state.
void publish_row(nets *np, int64_t tx_id, int32_t state, const char *word, const char *text) {
    event_loop *loop = nets_loop(np);
    if (event_loop_get_station_manager(loop))
        station_manager_outbox_set_state(event_loop_get_station_manager(loop), tx_id, state, text);
    event_loop_publish_tx_status(loop, uint64_t(tx_id), word, text);
}

void cleared(nets *np, const mail_held_row &r, const char *reason) {
    event_loop *loop = nets_loop(np);
    // A close is owed when this station delivered mail that was already in the taken state: the
    // server still has a copy that must be closed. Mail cleared for another reason, or delivered
    // while merely held, owes nothing.
    const bool close_owed = r.state == MAIL_HELD_TAKEN && std::strcmp(reason, "ours") == 0;
    station_manager_mail_held_set(event_loop_get_station_manager(loop), r.recipient_cs, r.sender_cs, r.crc16,
                                  MAIL_HELD_CLEARED, nullptr, close_owed ? 1 : 0);
    // Must follow the state change, since the refresh rebuilds the list from the table and would
    // otherwise list the cleared mail again.
    mail_held_list_refresh(np, "cleared");
    const log_kv kv[] = {log_kv_str("dest", r.recipient_cs),    log_kv_str("orig", r.sender_cs),
                         log_kv_u32("crc16", r.crc16),          log_kv_str("how", reason),
                         log_kv_bool("close_owed", close_owed), log_kv_str("gateway", r.deposit_gw)};
    held_log(LOG_INFO, "mail_held_cleared", kv, std::size(kv));
}

// A send is no longer on its way: neither the exchange on the air nor a row waiting to air.
bool send_gone(nets *np, uint32_t corr_id, int64_t out_id) {
    event_loop *loop = nets_loop(np);
    // A zero id cannot match the exchange on the air, so it skips this test and the outbox row
    // decides alone.
    if (corr_id && air_outstanding(loop)->corr_id == corr_id) return false;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm || out_id <= 0) return true;
    arena *a = arena_create(4096);
    outbox_item item{};
    // A row that cannot be read, or is in any other state, counts as gone, so a lost row cannot
    // block the slot forever.
    const bool waiting = a && station_manager_outbox_get(sm, out_id, a, &item) == 1 &&
                         (item.state == OUTBOX_PENDING || item.state == OUTBOX_AIRING);
    arena_destroy(a);
    return !waiting;
}

// ---- close notices ----

void close_failed(held_close &C, const char *why, uint64_t now) {
    const uint8_t n = C.failures;
    // The wait doubles with each failure and stops growing after five: with a base of 60000 ms the
    // first failure waits 60000, the third 240000, and the sixth and later ones 1920000. The count
    // is read before it is raised below.
    const uint64_t wait = env_settings_get().mail_pickup_retry_base_ms << std::min<int>(n, 5);
    C.active = 0;
    C.failed_ms = now;
    C.next_try_ms = now + wait;
    // Stops at 255, because wrapping round to 0 would read as no failures and switch off the
    // back-off test in close_step.
    if (C.failures < 255) C.failures++;
    const log_kv kv[] = {log_kv_str("gateway", C.gateway), log_kv_u32("crc16", C.crc16),
                         log_kv_str("why", why), log_kv_u32("tries", C.failures),
                         log_kv_u64("next_in_ms", wait)};
    held_log(LOG_WARN, "mail_held_close_failed", kv, std::size(kv));
}

// The gateway heard here last within 120 s that is not this station; false when none.
bool gateway_heard_last(nets *np, char *out, size_t cap) {
    event_loop *loop = nets_loop(np);
    heard_filter f{};
    f.gateway_only = true;
    f.order = 1;
    // Emptied first, so that the test for a found callsign does not read old text in the caller's
    // buffer.
    out[0] = 0;
    return station_manager_heard_here_best(event_loop_get_station_manager(loop),
                                           platform_wall_ms() / 1000 - k_heard_s, &f, out, cap) &&
           out[0] && !net_cs_equal(out, event_loop_callsign(loop));
}

// The gateway a close notice goes to: the mail's deposit gateway when heard lately, else the
// gateway heard last. False when none.
bool close_gateway(nets *np, const mail_held_row &r, char *out, size_t cap) {
    event_loop *loop = nets_loop(np);
    if (r.deposit_gw[0] && heard_within(np, r.deposit_gw, k_heard_s) &&
        !net_cs_equal(r.deposit_gw, event_loop_callsign(loop))) {
        std::snprintf(out, cap, "%s", r.deposit_gw);
        return true;
    }
    return gateway_heard_last(np, out, cap);
}

// At most one close notice per sweep, for the first row that still owes one.
void close_step(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    held_close &C = np->state.held.close;
    if (C.active) {
        // An active notice ends by its acknowledgement, by a reported failure, or here, when 30 s
        // have passed and neither the air nor the outbox knows it any more. Until then no second
        // notice starts, as both would carry the same id.
        if (now - C.queued_ms > k_send_gone_ms && send_gone(np, C.corr_id, C.out_id))
            close_failed(C, "send_gone", now);
        return;
    }
    // After a failure: the back-off, and a gateway heard since that still counts here.
    const uint64_t gw_heard = np->state.held.gateway_heard_ms;
    // A hearing from before the failure does not count: the gateway must have been heard after
    // failed_ms. With no failures on record the notice goes out without this wait.
    if (C.failures &&
        (now < C.next_try_ms || gw_heard <= C.failed_ms ||
         !station_manager_heard_counts_ms(event_loop_get_station_manager(loop), int64_t(gw_heard))))
        return;
    // Only the rows owing a close: cleared rows stay in the table and would crowd them out.
    mail_held_row rows[k_rows];
    const int got = station_manager_mail_held_close_owed(event_loop_get_station_manager(loop), rows, k_rows);
    for (int i = 0; i < got; i++) {
        const mail_held_row &r = rows[i];
        char gw[16];
        if (!close_gateway(np, r, gw, sizeof gw)) return;
        uint8_t author[6], to[6];
        // A row whose callsigns do not pack can never make a notice, so it is passed over and the
        // next one gets its turn.
        if (!callsign_compress(r.sender_cs, author) || !callsign_compress(r.recipient_cs, to)) continue;
        // The server knows the mail by its CRC as sent to everyone.
        uint16_t server_crc = r.crc16;
        uint8_t *body = nullptr;
        const int64_t len = row_body(nets_loop(np), r, &body);
        // Computed without an addressee. If the body is no longer found, the row's own CRC is
        // sent, which matches when the mail was sent to everyone.
        if (len > 0) server_crc = msg_integrity_crc(author, nullptr, body, size_t(len));
        std::free(body);
        uint8_t notice[16];
        const int nlen = payload_mailctl_encode_delivered(author, server_crc, to, notice, sizeof notice);
        int64_t out_id = -1;
        const uint32_t id = close_id(np);
        // A notice that cannot be encoded or queued leaves the slot free and does not count as a
        // failure, so the next sweep tries again without a back-off.
        if (nlen <= 0 || air_submit_client_send_id(loop, gw, notice, size_t(nlen), -1, id,
                                                          PAYLOAD_KIND_MAILCTL, nullptr, &out_id) != 0) {
            const log_kv kv[] = {log_kv_str("gateway", gw), log_kv_str("dest", r.recipient_cs),
                                 log_kv_str("orig", r.sender_cs), log_kv_u32("crc16", r.crc16)};
            held_log(LOG_WARN, "mail_held_close_submit_failed", kv, std::size(kv));
            return;
        }
        // Filled in after the send was accepted. The failure count is kept from earlier tries; it
        // returns to 0 when a notice is acknowledged.
        C.active = 1;
        C.corr_id = id;
        C.out_id = out_id;
        C.queued_ms = now;
        C.crc16 = r.crc16;
        std::snprintf(C.gateway, sizeof C.gateway, "%s", gw);
        std::snprintf(C.to, sizeof C.to, "%s", r.recipient_cs);
        std::snprintf(C.orig, sizeof C.orig, "%s", r.sender_cs);
        const log_kv kv[] = {log_kv_str("gateway", gw), log_kv_str("dest", r.recipient_cs),
                             log_kv_str("orig", r.sender_cs), log_kv_u32("crc16", r.crc16),
                             log_kv_u32("server_crc16", server_crc)};
        held_log(LOG_INFO, "mail_held_close_queued", kv, std::size(kv));
        return;
    }
}

// Held mail whose addressee is not heard goes to a heard gateway by the courier.
void courier_step(nets *np, net_state *ns) {
    char gw[16];
    if (!gateway_heard_last(np, gw, sizeof gw)) return;
    const held_delivery &D = ns->held.delivery;
    mail_held_row rows[k_rows];
    // Asks for MAIL_HELD alone: mail in the taken state has already been deposited and needs no
    // second carry.
    const int n = rows_of(np, MAIL_HELD, rows);
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        // A station with a hearing on record is left to direct delivery, and so is the mail now
        // being delivered. Otherwise the same mail could travel both ways at once.
        if (!row_ours(ns, r) || heard_fresh(ns, r.recipient_cs) || (D.active && D.crc16 == r.crc16)) continue;
        // The send side arms the carry when this ask is handed to it; the outcome is logged then.
        held_ask *a = mail_held_ask_add(ns, HELD_ASK_CARRY, r.sender_cs, r.crc16);
        // The queue is full, so the remaining rows wait. Nothing is remembered here: rows still in
        // this state are asked for again at the next sweep.
        if (!a) return;
        std::snprintf(a->addressee, sizeof a->addressee, "%s", r.recipient_cs);
        std::snprintf(a->gateway, sizeof a->gateway, "%s", gw);
    }
}

// ---- the list ----

void doc_build(nets *np, bool own_mode, bool name_custodian, uint8_t *doc, size_t *len, int *selected) {
    // Collects the net's rows into a list document, in table order. own_mode keeps just the mail
    // this station answers for, as needed for a hand-over; without it every row of the net is
    // listed. selected counts all matching rows and can exceed the ten that fit, which lets the
    // caller report the overflow. With name_custodian the call also changes state: it stores the
    // newly chosen custodian in ns->held.
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    held_list_entry entries[k_rows];
    int count = 0;
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!net_cs_equal(r.net_name, ns->net_name)) continue;
        if (own_mode &&
            (std::strcmp(r.how, "own") == 0 || (!net_is_nc(ns) && std::strcmp(r.how, "listed") == 0)))
            continue;
        held_list_entry &e = entries[count++];
        e = held_list_entry{};
        std::snprintf(e.addressee, sizeof e.addressee, "%s", r.recipient_cs);
        std::snprintf(e.author, sizeof e.author, "%s", r.sender_cs);
        e.crc16 = r.crc16;
    }
    *selected = count;
    char custodian[16] = "";
    if (name_custodian) {
        held_custodian_member members[NET_ROSTER_MAX];
        int m = 0;
        station_manager *sm = event_loop_get_station_manager(loop);
        const int64_t now_s = platform_wall_ms() / 1000;
        for (int i = 0; i < ns->roster_count; i++) {
            const net_roster_row &row = ns->roster[i];
            const int64_t at = sm ? station_manager_heard_here(sm, row.callsign, 0) : 0;
            // Turns the last hearing into an age: heard at second 1000 with the clock at 1090
            // gives 90000 ms, inside the 120 s a previous custodian is allowed. No hearing on
            // record gives -1.
            members[m++] = held_custodian_member{row.callsign, row.flags, net_row_alt_rank(row.flags),
                                                 at > 0 ? (now_s - at) * 1000 : -1, at > 0};
        }
        // Addressees beyond the tenth row are not in the document, so they do not rule a member
        // out as custodian.
        const int shown = std::min(count, HELD_LIST_MAX_ENTRIES);
        bool left = false;
        const int pick = held_custodian_pick(members, m, event_loop_callsign(loop), ns->held.custodian,
                                             entries, shown, sm != nullptr, &left);
        if (pick >= 0) std::snprintf(custodian, sizeof custodian, "%s", members[pick].callsign);
        if (strcasecmp(custodian, ns->held.custodian) != 0) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("cs", custodian),
                                 log_kv_str("was", ns->held.custodian), log_kv_bool("left", left)};
            held_log(LOG_INFO, "mail_held_custodian_named", kv, std::size(kv));
            std::snprintf(ns->held.custodian, sizeof ns->held.custodian, "%s", custodian);
        }
    }
    *len = held_list_build(ns->net_packed, custodian, entries, count, doc);
}

// A former net control keeps the listed entries of others as its own.
void lost_seat_check(nets *np) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    held_list_state &H = ns->held;
    // The flags say this station held the seat. They are cleared below, so the work is done once
    // for each loss of the seat, however often the callers run it.
    if (!(H.seated || H.restored) || net_is_nc(ns)) return;
    H.doc_len = 0;
    H.current_tag = H.advertised_tag = H.last_posted_tag = 0;
    H.custodian[0] = H.from[0] = 0;
    H.seated = H.restored = 0;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    int changed = 0;
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        // Changing "listed" to "adopted" makes row_ours count the row, and hold_check then offers
        // it to the new net control. Mail this station wrote itself is left out.
        if (net_cs_equal(r.net_name, ns->net_name) && std::strcmp(r.how, "listed") == 0 &&
            !net_cs_equal(r.sender_cs, event_loop_callsign(loop)) &&
            station_manager_mail_held_set_how(event_loop_get_station_manager(loop), r.recipient_cs,
                                              r.sender_cs, r.crc16, "adopted"))
            changed++;
    }
    if (changed) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("entries", uint32_t(changed))};
        held_log(LOG_INFO, "mail_held_kept_after_seat", kv, std::size(kv));
    }
}

// A member's custodial rows that net control's list names are now net control's to keep.
void hold_end(nets *np, const char *net_control, const held_list_doc *doc, const char *why) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    // Net control does not give up custody through a list, so the call does nothing there.
    if (net_is_nc(ns) || !event_loop_get_station_manager(loop)) return;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    int changed = 0, left = 0;
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!row_ours(ns, r)) continue;
        // Once marked "listed" the row no longer counts as kept by this member, which stops its
        // hand-over. Rows the list does not name stay in custody and are reported as left.
        if (doc && held_list_names(doc, r.recipient_cs, r.sender_cs, r.crc16) &&
            station_manager_mail_held_set_how(event_loop_get_station_manager(loop), r.recipient_cs,
                                              r.sender_cs, r.crc16, "listed"))
            changed++;
        else
            left++;
    }
    if (!changed) return;
    std::snprintf(ns->held.custody_ended_to, sizeof ns->held.custody_ended_to, "%s", net_control);
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", net_control),
                         log_kv_u32("entries", uint32_t(changed)), log_kv_u32("left", uint32_t(left)),
                         log_kv_str("why", why)};
    held_log(LOG_INFO, "mail_held_custody_ended", kv, std::size(kv));
}

// A member takes a posted or handed list (none: an emptied list).
void take(nets *np, const char *sender, const uint8_t *doc, size_t len, const char *why) {
    // Brings the table, the stored document and the pending requests in line with one list. Rows
    // marked "listed" that the new list lacks are cleared, its entries are added, and then the
    // copy and its tag are replaced. A missing or unreadable document acts as an empty list and
    // clears every "listed" row of the net.
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    held_list_state &H = ns->held;
    station_manager *sm = event_loop_get_station_manager(loop);
    held_list_doc d{};
    const bool have = doc && held_list_parse(doc, len, &d);
    if (sm) {
        mail_held_row rows[k_rows];
        const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
        for (int i = 0; i < n; i++) {
            const mail_held_row &r = rows[i];
            if (net_cs_equal(r.net_name, ns->net_name) && std::strcmp(r.how, "listed") == 0 &&
                !(have && held_list_names(&d, r.recipient_cs, r.sender_cs, r.crc16)))
                station_manager_mail_held_set(sm, r.recipient_cs, r.sender_cs, r.crc16, MAIL_HELD_CLEARED,
                                              nullptr, -1);
        }
        for (int i = 0; have && i < d.count; i++) {
            const held_list_entry &e = d.entries[i];
            // A result of 1 means the row is new. Hearings of its addressee from before that are
            // dropped, so delivery waits until the station is heard again.
            if (station_manager_mail_held_put(sm, e.addressee, e.author, e.crc16, ns->net_name, "listed",
                                              0) == 1)
                heard_clear(ns, e.addressee);
        }
    }
    if (have && len <= HELD_LIST_MAX_BYTES) {
        std::memcpy(H.doc, doc, len);
        H.doc_len = uint8_t(len);
        H.current_tag = held_list_tag(doc, len);
        std::snprintf(H.custodian, sizeof H.custodian, "%s", d.custodian);
    } else {
        H.doc_len = 0;
        H.current_tag = 0;
        H.custodian[0] = 0;
    }
    // Slot 1 is the request for the held list. It is disarmed because a list has now been taken,
    // and a request still waiting would ask for it again.
    net_doc_ask &A = ns->traffic.doc[1];
    A.armed = 0;
    A.wanted_tag = 0;
    // The roster request that asked for the list is answered (sent or not).
    if (ns->roster_req_wanted && ns->traffic.roster_req_want == 3) ns->roster_req_wanted = 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name),           log_kv_u32("tag", H.current_tag),
                         log_kv_u32("entries", have ? d.count : 0), log_kv_str("how", why),
                         log_kv_str("from", sender ? sender : ""),  log_kv_str("custodian", H.custodian)};
    held_log(LOG_INFO, "mail_held_list", kv, std::size(kv));
    // Remembered for later: a station that never held a list with entries has nothing to hand back
    // when the seat changes.
    if (have && d.count) H.held_the_list = 1;
    // The list names this station as custodian, so it needs the bodies of the listed mail and
    // starts fetching those it lacks.
    if (have && !net_is_nc(ns) && H.custodian[0] && net_cs_equal(H.custodian, event_loop_callsign(loop)))
        mail_held_fetch_want(np, "list", true);
}

// Net control adopts a member's handed list.
void adopt(nets *np, const char *sender, const held_list_doc &d) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    for (int i = 0; i < d.count; i++) {
        const held_list_entry &e = d.entries[i];
        // The author's own entries are skipped: adopting them would mark this station's mail as
        // somebody else's.
        if (net_cs_equal(e.author, event_loop_callsign(loop))) continue;
        // Any result but 1 means no new row was made, so a row that exists already is marked
        // "adopted" instead.
        if (station_manager_mail_held_put(sm, e.addressee, e.author, e.crc16, ns->net_name, "adopted", 0) !=
            1)
            station_manager_mail_held_set_how(sm, e.addressee, e.author, e.crc16, "adopted");
    }
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tag", ns->held.current_tag),
                         log_kv_u32("entries", d.count),  log_kv_str("how", "adopted"),
                         log_kv_str("from", sender),      log_kv_str("custodian", d.custodian)};
    held_log(LOG_INFO, "mail_held_list", kv, std::size(kv));
    // After all rows are in the table, so that the list is rebuilt and tagged once and not for
    // each entry.
    mail_held_list_refresh(np, "adopted");
    mail_held_fetch_want(np, "adopted", false);
}

void list_refused(const char *from, const char *why, size_t len) {
    const log_kv kv[] = {log_kv_str("from", from ? from : ""), log_kv_str("why", why),
                         log_kv_u64("len", len)};
    // Hearing the same list again is routine and is logged at debug level; other refusals are
    // worth a normal line.
    held_log(std::strcmp(why, "already_held") == 0 ? LOG_DEBUG : LOG_INFO, "mail_held_list_refused", kv,
             std::size(kv));
}

// An earlier hand-over still on its way (pending, airing, deferred or transferred).
bool hand_on_its_way(nets *np, int64_t out_id) {
    event_loop *loop = nets_loop(np);
    if (out_id <= 0) return false;
    arena *a = arena_create(4096);
    outbox_item item{};
    // Deferred and transferred count as well, unlike in send_gone: the list may still arrive, and
    // a second one would only repeat it.
    const bool on_way =
        a && station_manager_outbox_get(event_loop_get_station_manager(loop), out_id, a, &item) == 1 &&
        (item.state == OUTBOX_PENDING || item.state == OUTBOX_AIRING || item.state == OUTBOX_DEFERRED ||
         item.state == OUTBOX_TRANSFERRED);
    arena_destroy(a);
    return on_way;
}

bool names_any(const uint8_t *doc, size_t len, const mail_held_row *rows, int n) {
    held_list_doc d{};
    // An empty or unreadable document names nothing, which makes hold_check offer the mail again.
    if (!len || !held_list_parse(doc, len, &d)) return false;
    for (int i = 0; i < n; i++)
        if (held_list_names(&d, rows[i].recipient_cs, rows[i].sender_cs, rows[i].crc16)) return true;
    return false;
}

// Hands the station's list of the mail it keeps to target; true when queued.
bool hand(nets *np, const char *target, bool name_custodian) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    held_list_state &H = ns->held;
    uint8_t doc[HELD_LIST_MAX_BYTES];
    size_t len = 0;
    int selected = 0;
    // Built fresh from the rows this station keeps, not from the stored copy of net control's
    // list, so it names just what the target would take over.
    doc_build(np, true, name_custodian, doc, &len, &selected);
    std::snprintf(H.hand_target, sizeof H.hand_target, "%.10s", target);
    H.hand_out_id = 0;
    H.hand_doc_len = 0;
    if (!len) {
        // With nothing to hand over, just the net's owner is sent the empty document, which tells
        // it that no mail is held. Another target gets no transmission.
        if (!net_cs_equal(target, ns->owner)) {
            const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", target),
                                 log_kv_str("why", "nothing_held")};
            held_log(LOG_INFO, "mail_held_list_not_handed_back", kv, std::size(kv));
            return false;
        }
        len = held_list_build_empty(ns->net_packed, doc);
    }
    // Sent with id 0, so the acknowledgement handlers for held mail do not see it. Its progress is
    // followed through the outbox row in hand_out_id.
    int64_t id = -1;
    const bool queued = air_submit_client_send_id(loop, target, doc, len, -1, 0,
                                                         PAYLOAD_KIND_NET_ROSTER, nullptr, &id) == 0;
    // The first failure is a warning and repeated ones are debug lines, because hold_check may
    // come back every second while the queue is full.
    const int level = queued ? LOG_INFO : H.hand_failed ? LOG_DEBUG : LOG_WARN;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", target),
                         log_kv_u32("entries", doc[13]),  log_kv_u32("held", uint32_t(selected)),
                         log_kv_bool("queued", queued),   log_kv_bool("passed_on", !name_custodian)};
    log_write_kv(level, LOG_CAT_PROTO_TX, "tx_mail_held_list_handed_back", kv, std::size(kv));
    if (!queued) {
        // With the target forgotten, hold_check no longer takes the list as handed to this station
        // and makes a new offer.
        H.hand_target[0] = 0;
        H.hand_failed = 1;
        return false;
    }
    H.hand_failed = 0;
    if (id > 0) H.hand_out_id = id;
    // The copy lets hold_check tell later which of the kept rows were already offered.
    std::memcpy(H.hand_doc, doc, len);
    H.hand_doc_len = uint8_t(len);
    H.next_hold_check_ms = 0;
    return true;
}

// A member keeping held mail hands it to net control until net control's list names it.
void hold_check(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = &np->state;
    held_list_state &H = ns->held;
    // Runs once a second at most; a successful hand-over sets the time to 0 so that the next tick
    // looks again at once.
    if (!event_loop_get_station_manager(loop) || now < H.next_hold_check_ms) return;
    H.next_hold_check_ms = now + k_sweep_ms;
    mail_held_row rows[k_rows], kept[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    int count = 0;
    for (int i = 0; i < n; i++)
        if (row_ours(ns, rows[i])) kept[count++] = rows[i];
    // The count is published when it changes, capped at 255 to fit its byte: 300 rows would
    // otherwise show as 44.
    const uint8_t published = uint8_t(std::min(count, 255));
    if (published != H.custodial_published) {
        H.custodial_published = published;
        net_publish_status(np);
    }
    const char *nc = ns->nc_callsign;
    // Needs mail to hand over, a known net control that is another station, and a roster number of
    // its own.
    if (!count || !nc[0] || net_cs_equal(nc, event_loop_callsign(loop)) || !ns->own_number) return;
    if (hand_on_its_way(np, H.hand_out_id)) return;
    const bool same = H.hand_target[0] && net_cs_equal(H.hand_target, nc);
    bool go = false;
    if (same) {
        // A new hand-over to the same net control waits until none of the rows offered last are
        // still kept. With 14 kept rows the first document names 10; when net control's list
        // covers those they turn "listed", and the 4 left, not named before, go in the next one.
        go = !names_any(H.hand_doc, H.hand_doc_len, kept, count);
    } else {
        // Net control's list is full and names none of these: it cannot take them yet.
        held_list_doc d{};
        // The stored copy counts as net control's current list when its tag is the advertised one
        // and net control is who advertised it; an older copy says nothing about free places.
        const bool full_without = H.doc_len && H.current_tag && H.current_tag == H.advertised_tag &&
                                  net_cs_equal(H.from, nc) && held_list_parse(H.doc, H.doc_len, &d) &&
                                  d.count >= HELD_LIST_MAX_ENTRIES &&
                                  !names_any(H.doc, H.doc_len, kept, count);
        go = !full_without;
    }
    if (!go) return;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", nc),
                         log_kv_u32("held", uint32_t(count)), log_kv_str("was", H.hand_target),
                         log_kv_str("why", same ? "next_entries" : "offer")};
    held_log(LOG_INFO, "mail_held_custody_kept", kv, std::size(kv));
    hand(np, nc, false);
}

// Accepts the net's owner, the current net control and the one being followed, since these can
// differ while the seat is changing.
bool from_net_control(const net_state *ns, const char *sender) {
    return sender && *sender &&
           (net_cs_equal(sender, ns->owner) || net_cs_equal(sender, ns->nc_callsign) ||
            net_cs_equal(sender, ns->followed_nc));
}

}  // namespace

net_state *mail_held_net(nets *np) { return net_of(np); }

// Tests the range alone. An id from a finished send also passes, so callers compare it with the
// active delivery or close before they act on it.
bool mail_held_corr_is_ours(uint32_t id) { return id >= k_held_lo && id <= k_held_hi; }

// Decides whether a mail this station is about to send is held instead. True means the mail was
// stored and its outbox row marked held; false leaves the send to go its usual way, and each
// condition below that fails does that. Net control holds its own mail for a member it has not
// heard lately and delivers it when that member turns up.
bool mail_held_own(nets *np, int64_t tx_id, uint32_t corr_id, const char *addressee, const uint8_t *body,
                   size_t len) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    // Ids in the gateway range are refused, and with them the deliveries made here, which would
    // otherwise be held again on their way out.
    if (!sm || !ns || !addressee || !*addressee || (corr_id >= k_gateway_lo && corr_id <= k_gateway_hi))
        return false;
    if (!net_is_nc(ns) || event_loop_listen_only(loop) || net_cs_equal(addressee, event_loop_callsign(loop)))
        return false;
    // A member heard within 120 s is likely to answer, so its mail is sent right away.
    if (!live_member(ns, addressee) || heard_within(np, addressee, k_heard_s)) return false;
    payload_mail_record m{};
    if (!body || payload_mail_decode(body, len, &m) != 0) return false;
    // A held row has one addressee, so mail with several recipients or copies is not held.
    if ((m.flags & 0x80) || m.to_count != 1 || m.cc_count || ((m.flags & 0x10) && m.ext_count)) return false;
    uint8_t own[6], to[6];
    // The recipient packed inside the mail must be the station it is being sent to, or the row
    // would name the wrong addressee.
    if (!callsign_compress(event_loop_callsign(loop), own) || !callsign_compress(addressee, to) ||
        std::memcmp(m.to[0], to, 6))
        return false;
    const uint16_t crc = msg_integrity_crc(own, to, body, len);
    const int put = station_manager_mail_held_put(sm, addressee, event_loop_callsign(loop), crc, ns->net_name,
                                                  "own", tx_id);
    if (put < 0) return false;
    // The row exists already, for instance when the same mail is sent again: it is tied to the
    // newer outbox row and no new list is made.
    if (put == 0) station_manager_mail_held_set_own(sm, addressee, event_loop_callsign(loop), crc, tx_id);
    if (put == 1) {
        // An older hearing must not trigger a delivery at once: the member was just found not to
        // be heard lately.
        heard_clear(ns, addressee);
        mail_held_list_refresh(np, "added");
    }
    const log_kv kv[] = {log_kv_str("orig", event_loop_callsign(loop)),
                         log_kv_str("dest", addressee),
                         log_kv_u32("crc16", crc),
                         log_kv_str("how", "own"),
                         log_kv_str("net", ns->net_name),
                         log_kv_bool("again", put == 0),
                         log_kv_bool("said", false)};
    held_log(LOG_INFO, "mail_held", kv, std::size(kv));
    char text[96];
    std::snprintf(text, sizeof text, "held by net control %s (this station)", event_loop_callsign(loop));
    publish_row(np, tx_id, OUTBOX_HELD, "held", text);
    return true;
}

bool mail_held_own_row_held(event_loop *loop, int64_t tx_id) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm || tx_id <= 0) return false;
    arena *a = arena_create(4096);
    outbox_item item{};
    // False also when the row has moved to another state, so mail that was cancelled or sent in
    // the meantime is not released again.
    const bool held = a && station_manager_outbox_get(sm, tx_id, a, &item) == 1 && item.state == OUTBOX_HELD;
    arena_destroy(a);
    return held;
}

// Puts this station's own held mail back into the normal send queue and returns how many rows it
// withdrew, including those that could not be queued. Just rows still in the held state on both
// sides, the table and the outbox, are touched.
int mail_held_own_release(nets *np, const char *why) {
    event_loop *loop = nets_loop(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!sm) return 0;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD, rows);
    const held_delivery *d = &np->state.held.delivery;
    int released = 0;
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (std::strcmp(r.how, "own") != 0 || !net_cs_equal(r.sender_cs, event_loop_callsign(loop)) ||
            r.tx_id < 1)
            continue;
        // The mail now being delivered is left out: its acknowledgement or failure settles it, and
        // queueing it here would send it twice.
        if (d && d->active && d->tx_id == r.tx_id) continue;
        if (!mail_held_own_row_held(nets_loop(np), r.tx_id)) continue;
        station_manager_mail_held_withdraw(sm, event_loop_callsign(loop), r.crc16);
        released++;
        arena *a = arena_create(512 * 1024);
        outbox_item item{};
        bool queued = false, read = false;
        if (a && station_manager_outbox_get(sm, r.tx_id, a, &item) == 1) {
            read = true;
            // The state is set first, and the submit runs just when that worked, so no send starts
            // for a row still marked held.
            queued = station_manager_outbox_set_state(sm, r.tx_id, OUTBOX_PENDING, nullptr) &&
                     air_submit_outbox_pending(loop, r.tx_id, item.dst, item.cap_rate, item.body,
                                                      size_t(item.body_len), uint32_t(item.kind)) == 0;
        }
        arena_destroy(a);
        if (queued) {
            event_loop_publish_tx_status(loop, uint64_t(r.tx_id), "queued", nullptr);
        } else if (read) {
            // The row was read but could not be queued. It is marked failed with a text for the
            // user, since no held row remains that would bring it up again.
            publish_row(np, r.tx_id, OUTBOX_FAILED, "failed",
                        "net control no longer keeps it and the send queue was full: send it again");
        }
        const log_kv kv[] = {log_kv_str("dest", r.recipient_cs), log_kv_u32("crc16", r.crc16),
                             log_kv_i64("tx_id", r.tx_id), log_kv_str("why", why ? why : ""),
                             log_kv_bool("queued", queued)};
        held_log(queued ? LOG_INFO : LOG_WARN, "mail_held_own_released", kv, std::size(kv));
    }
    // Once after the loop, because each refresh rebuilds the whole list.
    if (released) mail_held_list_refresh(np, "released");
    return released;
}

// Records that a station was heard, which is what lets slow_sweep deliver to it. A new time on an
// existing slot also allows another try for mail that failed before, as tries are counted for each
// hearing.
void mail_held_presence_heard(nets *np, const char *callsign, uint64_t heard_ms) {
    net_state *ns = net_of(np);
    if (!ns || !callsign || !*callsign) return;
    held_heard *slot = nullptr;
    for (held_heard &h : ns->held.heard)
        if (h.at_ms && net_cs_equal(h.callsign, callsign)) slot = &h;
    if (!slot) {
        slot = &ns->held.heard[0];
        // Free slots have time 0 and are taken first; when all 32 are in use, the station heard
        // longest ago gives way.
        for (held_heard &h : ns->held.heard)
            if (h.at_ms < slot->at_ms) slot = &h;
        std::snprintf(slot->callsign, sizeof slot->callsign, "%s", callsign);
    }
    // Time 0 marks a free slot, so a hearing at 0 is stored as 1.
    slot->at_ms = heard_ms ? heard_ms : 1;
    mail_held_fetch_heard(np, callsign);
}

void mail_held_gateway_heard(nets *np, uint64_t now_ms) {
    if (net_state *ns = net_of(np)) ns->held.gateway_heard_ms = now_ms ? now_ms : 1;
}

void mail_held_roll_done(nets *np, uint64_t now_ms) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns || !net_is_nc(ns)) return;
    uint32_t members = 0;
    for (int i = 0; i < ns->roster_count && members < 64; i++) {
        const net_roster_row &r = ns->roster[i];
        // Members who answered the roll count as heard just now, apart from this station and rows
        // without a number.
        if (!r.number || net_cs_equal(r.callsign, event_loop_callsign(loop)) ||
            !net_set_has(&ns->roll.heard, r.number))
            continue;
        mail_held_presence_heard(np, r.callsign, now_ms);
        members++;
    }
    const log_kv kv[] = {log_kv_u32("seq", ns->roll_seq), log_kv_u32("members", members)};
    held_log(LOG_INFO, "mail_held_roll_checked_in", kv, std::size(kv));
    // Set when this station took the seat: the fetch of missing bodies waits for the first
    // finished roll, when it is known who is there to answer.
    if (ns->held.fetch_on_roll) {
        ns->held.fetch_on_roll = 0;
        mail_held_fetch_want(np, "seated", false);
    }
}

// The once-a-second driver of held mail. It first ends sends that have vanished, for closes and
// deliveries alike, then asks for courier carries, and last starts at most one direct delivery.
// Sends are cleaned up before the custody and transmit tests, so a slot is freed even after the
// station lost its role.
void mail_held_slow_sweep(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!ns || !sm || now < ns->held.next_sweep_ms) return;
    held_list_state &H = ns->held;
    H.next_sweep_ms = now + k_sweep_ms;
    close_step(np, now);
    held_delivery &D = H.delivery;
    if (D.active && now - D.queued_ms > k_send_gone_ms && send_gone(np, D.corr_id, D.out_id)) {
        const log_kv kv[] = {log_kv_str("dest", D.to), log_kv_str("orig", D.orig),
                             log_kv_u32("crc16", D.crc16), log_kv_str("why", "send_gone")};
        held_log(LOG_WARN, "mail_held_delivery_failed", kv, std::size(kv));
        // Done before the slot is emptied, as the callsign is read from it.
        heard_clear(ns, D.to);
        D = held_delivery{};
    }
    if (!mail_held_custodian(np) || event_loop_listen_only(loop) || !net_can_transmit(np)) return;
    // A row delivered below has its addressee heard, which the courier leaves alone: the order of
    // the two steps does not matter.
    courier_step(np, ns);
    // A delivery would collide with the roll call or the hold after it, and a second one would
    // share the id of the first.
    if (D.active || ns->roll_active || now < ns->roll_hold_until) return;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!row_ours(ns, r)) continue;
        const held_heard *h = heard_fresh(ns, r.recipient_cs);
        if (!h) continue;
        held_try *memo = nullptr;
        for (held_try &t : H.tries)
            if (t.row_id == r.id && t.crc16 == r.crc16) memo = &t;
        // This row was already tried for this very hearing. A station that does not answer is not
        // called again until it is heard once more.
        if (memo && memo->heard_at == h->at_ms) continue;
        uint8_t *body = nullptr;
        const int64_t len = row_body(nets_loop(np), r, &body);
        if (len < 0) {
            // The body cannot be read now, so the sweep stops and waits for the next hearing
            // instead of repeating the read every second.
            heard_clear(ns, r.recipient_cs);
            return;
        }
        // A delivery still on the air when the net's heartbeat falls due waits for a later sweep,
        // not counted as tried for this hearing.
        const uint64_t room = mail_held_air_ms(channel_plan_profile(), size_t(len), EL_HELD_ROOM_EXTRA_MS);
        // With the heartbeat due at 50000, a delivery needing 9000 ms may start at 40000 but not
        // at 42000, which would end at 51000.
        if (len > 0 && net_is_nc(ns) && ns->seat.next_anchor_ms && now + room >= ns->seat.next_anchor_ms) {
            std::free(body);
            return;
        }
        if (!memo) {
            memo = &H.tries[0];
            for (held_try &t : H.tries)
                if (!t.row_id || t.heard_at < memo->heard_at) memo = &t;
            if (memo->row_id) memo = &H.tries[0];
            for (held_try &t : H.tries)
                if (!t.row_id) {
                    memo = &t;
                    break;
                }
            // Logged when the row gets its first entry in the table of tries, not at each later
            // hearing.
            if (len == 0) {
                const log_kv kv[] = {log_kv_str("dest", r.recipient_cs), log_kv_str("orig", r.sender_cs),
                                     log_kv_u32("crc16", r.crc16)};
                held_log(LOG_WARN, "mail_held_body_missing", kv, std::size(kv));
            }
            *memo = held_try{r.id, r.crc16, 0};
        }
        // Noted before the submit, so a send that the queue refuses also uses up this hearing.
        memo->heard_at = h->at_ms;
        if (len == 0) continue;
        int64_t out_id = -1;
        const uint32_t id = delivery_id(np);
        const bool queued = air_submit_client_send_id(loop, r.recipient_cs, body, size_t(len), -1, id,
                                                             PAYLOAD_KIND_MAIL, nullptr, &out_id) == 0;
        std::free(body);
        if (!queued) return;
        // Filled after the submit succeeded. The callsigns and the row's state are copied, because
        // the acknowledgement is handled from this record without reading the row again.
        D = held_delivery{};
        D.active = 1;
        D.corr_id = id;
        D.queued_ms = now;
        D.out_id = out_id;
        D.crc16 = r.crc16;
        D.row_state = r.state;
        D.tx_id = r.tx_id;
        std::snprintf(D.to, sizeof D.to, "%s", r.recipient_cs);
        std::snprintf(D.orig, sizeof D.orig, "%s", r.sender_cs);
        std::snprintf(D.gw, sizeof D.gw, "%s", r.deposit_gw);
        // True for net control's first delivery of mail that it wrote or was handed and that has
        // not yet gone out in full.
        D.first_try =
            net_is_nc(ns) && (!std::strcmp(r.how, "handed") || !std::strcmp(r.how, "own")) && !r.aired;
        const log_kv kv[] = {
            log_kv_str("dest", r.recipient_cs), log_kv_str("orig", r.sender_cs), log_kv_u32("crc16", r.crc16),
            log_kv_bool("deposited", r.state == MAIL_HELD_TAKEN), log_kv_u64("room_ms", room)};
        held_log(LOG_INFO, "mail_held_delivery_queued", kv, std::size(kv));
        return;
    }
}

// Ends the close or the delivery that was acknowledged. It returns true for every id in the held
// range, even when nothing active matches, so the caller does not look for that id among ordinary
// sends.
bool mail_held_send_acked(nets *np, uint32_t id) {
    event_loop *loop = nets_loop(np);
    if (!mail_held_corr_is_ours(id)) return false;
    net_state *ns = loop ? &np->state : nullptr;
    if (!ns) return true;
    held_close &C = ns->held.close;
    if (C.active && C.corr_id == id) {
        C.active = 0;
        // Success ends the back-off: the next owed close goes out without waiting for a new
        // hearing of a gateway.
        C.failures = 0;
        if (event_loop_get_station_manager(loop))
            station_manager_mail_held_set(event_loop_get_station_manager(loop), C.to, C.orig, C.crc16, -1,
                                          nullptr, 0);
        const log_kv kv[] = {log_kv_str("gateway", C.gateway), log_kv_str("dest", C.to),
                             log_kv_u32("crc16", C.crc16)};
        held_log(LOG_INFO, "mail_held_close_sent", kv, std::size(kv));
        return true;
    }
    if (!ns->held.delivery.active || ns->held.delivery.corr_id != id) return true;
    // Copied and the slot emptied first, so the steps below, which rebuild the list and queue
    // notices, already see no delivery in flight.
    const held_delivery D = ns->held.delivery;
    ns->held.delivery = held_delivery{};
    const log_kv kv[] = {log_kv_str("dest", D.to), log_kv_str("orig", D.orig), log_kv_u32("crc16", D.crc16)};
    held_log(LOG_INFO, "mail_held_delivered", kv, std::size(kv));
    mail_held_row r{};
    std::snprintf(r.recipient_cs, sizeof r.recipient_cs, "%s", D.to);
    std::snprintf(r.sender_cs, sizeof r.sender_cs, "%s", D.orig);
    std::snprintf(r.deposit_gw, sizeof r.deposit_gw, "%s", D.gw);
    r.crc16 = D.crc16;
    // The state from when the delivery was queued: if the mail was taken then, cleared() marks a
    // close as owed.
    r.state = D.row_state;
    if (event_loop_get_station_manager(loop)) cleared(np, r, "ours");
    // The author stops waiting for its mail: net control delivered it.
    if (!net_cs_equal(D.orig, event_loop_callsign(loop)))
        mail_held_taken_say(np, D.orig, D.crc16, 2, 0, false);
    // This station's own mail also has an outbox row waiting in the held state, which now becomes
    // sent.
    if (net_cs_equal(D.orig, event_loop_callsign(loop)) && D.tx_id > 0) {
        // Who holds it is written before the notice, as the state is.
        station_manager *sm = event_loop_get_station_manager(loop);
        if (sm) station_manager_outbox_set_state(sm, D.tx_id, OUTBOX_SENT, nullptr);
        if (sm) station_manager_outbox_note_reached(sm, D.tx_id, D.to, "addressee", "", "");
        event_loop_publish_tx_status(loop, uint64_t(D.tx_id), "sent", nullptr);
    }
    return true;
}

bool mail_held_taken_say(nets *np, const char *author, uint16_t crc16, uint8_t status, uint64_t since_ms,
                         bool settles) {
    event_loop *loop = nets_loop(np);
    net_state *ns = loop ? &np->state : nullptr;
    held_ask *a = ns ? mail_held_ask_add(ns, HELD_ASK_TAKEN, author, crc16) : nullptr;
    // With no room for the notice it is reported as not queued straight away, through a
    // stand-alone record. If the list was waiting for this notice, that releases it.
    if (!a) {
        held_ask none{};
        none.kind = HELD_ASK_TAKEN;
        none.crc16 = crc16;
        none.settles = settles;
        mail_held_ask_done(np, none, false);
        return false;
    }
    a->status = status;
    a->since_ms = since_ms;
    a->settles = settles;
    return true;
}

held_ask *mail_held_ask_add(net_state *ns, uint8_t kind, const char *author, uint16_t crc16) {
    held_list_state &H = ns->held;
    // A full queue returns null and callers drop or repeat the ask. The pointer returned leads
    // into the queue, so it must be filled in before mail_held_ask_next moves the entries.
    if (H.ask_count >= HELD_ASKS_MAX) return nullptr;
    held_ask &a = H.asks[H.ask_count++];
    a = held_ask{};
    a.kind = kind;
    a.crc16 = crc16;
    std::snprintf(a.author, sizeof a.author, "%s", author ? author : "");
    return &a;
}

bool mail_held_ask_next(nets *np, held_ask *out) {
    event_loop *loop = nets_loop(np);
    net_state *ns = loop ? &np->state : nullptr;
    if (!ns || !out || ns->held.ask_count == 0) return false;
    held_list_state &H = ns->held;
    *out = H.asks[0];
    // The rest moves down one place to keep the oldest first: of three asks, the second and third
    // become the first and second. With one ask nothing is moved.
    std::memmove(H.asks, H.asks + 1, sizeof(held_ask) * size_t(H.ask_count - 1));
    H.ask_count--;
    return true;
}

// Reports what the send side did with an ask. A carry that was not armed leaves no trace here,
// because courier_step asks again while the row is still held.
void mail_held_ask_done(nets *np, const held_ask &a, bool ok) {
    if (a.kind == HELD_ASK_CARRY && ok) {
        const log_kv kv[] = {log_kv_str("dest", a.addressee), log_kv_str("orig", a.author),
                             log_kv_u32("crc16", a.crc16), log_kv_str("gateway", a.gateway)};
        held_log(LOG_INFO, "mail_held_deposit_armed", kv, std::size(kv));
    } else if (a.kind == HELD_ASK_TAKEN && !ok) {
        // The notice will not air, so the list post must stop waiting for it.
        if (a.settles) mail_held_list_taken_settled(np);
        const log_kv tk[] = {log_kv_u32("crc16", a.crc16)};
        held_log(LOG_WARN, "mail_held_taken_not_queued", tk, std::size(tk));
    }
}

// Notes that the whole mail went out, even though no answer has come yet. A later delivery of the
// same row then no longer counts as its first try.
bool mail_held_aired_whole(nets *np, uint32_t id) {
    event_loop *loop = nets_loop(np);
    net_state *ns = loop ? &np->state : nullptr;
    if (!mail_held_corr_is_ours(id) || !ns || !ns->held.delivery.active || ns->held.delivery.corr_id != id)
        return false;
    const held_delivery &D = ns->held.delivery;
    if (event_loop_get_station_manager(loop))
        station_manager_mail_held_note_aired(event_loop_get_station_manager(loop), D.to, D.orig, D.crc16);
    const log_kv kv[] = {log_kv_str("dest", D.to), log_kv_str("orig", D.orig), log_kv_u32("crc16", D.crc16)};
    held_log(LOG_INFO, "mail_held_aired_whole", kv, std::size(kv));
    return true;
}

bool mail_held_first_try(nets *np, uint32_t id) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = loop ? &np->state : nullptr;
    return mail_held_corr_is_ours(id) && ns && ns->held.delivery.active && ns->held.delivery.corr_id == id &&
           ns->held.delivery.first_try;
}

bool mail_held_for_lookup(nets *np, uint32_t id, uint8_t *packed_author, uint16_t *crc16) {
    event_loop *loop = nets_loop(np);
    const net_state *ns = loop ? &np->state : nullptr;
    if (!mail_held_corr_is_ours(id) || !ns || !ns->held.delivery.active || ns->held.delivery.corr_id != id)
        return false;
    // Packed into a local buffer first, so the outputs stay unchanged when the callsign does not
    // pack.
    uint8_t packed[6];
    if (!callsign_compress(ns->held.delivery.orig, packed)) return false;
    if (packed_author) std::memcpy(packed_author, packed, 6);
    if (crc16) *crc16 = ns->held.delivery.crc16;
    return true;
}

int64_t mail_held_row_body(event_loop *loop, const mail_held_row &row, uint8_t **out) {
    return row_body(loop, row, out);
}

void mail_held_cleared(nets *np, const mail_held_row &row, const char *reason) {
    event_loop *loop = nets_loop(np);
    if (loop && event_loop_get_station_manager(loop)) cleared(np, row, reason);
}

void mail_held_heard_forget(nets *np, const char *callsign) {
    if (net_state *ns = net_of(np)) heard_clear(ns, callsign);
}

// The counterpart of mail_held_send_acked for a send without an answer, with the same rule that
// each id in the held range is claimed.
bool mail_held_send_failed(nets *np, uint32_t id) {
    event_loop *loop = nets_loop(np);
    if (!mail_held_corr_is_ours(id)) return false;
    net_state *ns = loop ? &np->state : nullptr;
    if (!ns) return true;
    if (!ns->held.delivery.active || ns->held.delivery.corr_id != id) {
        if (ns->held.close.active && ns->held.close.corr_id == id)
            close_failed(ns->held.close, "no_answer", platform_time_ms());
        return true;
    }
    held_delivery &D = ns->held.delivery;
    const log_kv kv[] = {log_kv_str("dest", D.to), log_kv_str("orig", D.orig), log_kv_u32("crc16", D.crc16),
                         log_kv_str("why", "no_answer")};
    held_log(LOG_WARN, "mail_held_delivery_failed", kv, std::size(kv));
    // Without a hearing on record the sweep does not call the station again until it is heard.
    heard_clear(ns, D.to);
    D = held_delivery{};
    // A member that is no longer net control returns its own mail to the normal queue. The slot is
    // emptied before, because the release skips the mail of an active delivery.
    if (!net_is_nc(ns)) mail_held_own_release(np, "delivery_failed");
    return true;
}

// ---- the list ----

uint8_t mail_held_list_tag(nets *np) {
    net_state *ns = net_of(np);
    return ns ? ns->held.current_tag : 0;
}

// Rebuilds net control's list after a change of rows and decides whether the net must be told. The
// document is replaced each time; tags, log line and post follow just when the tag differs from
// the current or the last posted one.
void mail_held_list_refresh(nets *np, const char *reason) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns || !net_is_nc(ns)) return;
    held_list_state &H = ns->held;
    uint8_t doc[HELD_LIST_MAX_BYTES];
    size_t len = 0;
    int selected = 0;
    doc_build(np, false, true, doc, &len, &selected);
    if (selected > HELD_LIST_MAX_ENTRIES) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("held", uint32_t(selected)),
                             log_kv_u32("listed", HELD_LIST_MAX_ENTRIES)};
        held_log(LOG_INFO, "mail_held_list_over_cap", kv, std::size(kv));
    }
    const uint8_t tag = held_list_tag(doc, len);
    std::memcpy(H.doc, doc, len);
    H.doc_len = uint8_t(len);
    if (len) H.held_the_list = 1;
    if (tag == H.current_tag && tag == H.last_posted_tag) return;
    // Read before the tags are overwritten on the next line; afterwards the comparison would
    // always hold.
    const bool was_advertised = tag == H.advertised_tag;
    H.current_tag = H.advertised_tag = tag;
    std::snprintf(H.from, sizeof H.from, "%s", event_loop_callsign(loop));
    const log_kv kv[] = {log_kv_str("net", ns->net_name),
                         log_kv_u32("tag", tag),
                         log_kv_u32("entries", len ? H.doc[13] : 0),
                         log_kv_str("how", "built"),
                         log_kv_str("from", H.from),
                         log_kv_str("custodian", H.custodian)};
    held_log(LOG_INFO, "mail_held_list", kv, std::size(kv));
    // A quiet change leaves last_posted_tag alone, so the next refresh for another reason still
    // posts the list.
    if (tag == H.last_posted_tag || std::strcmp(reason ? reason : "", "added_quietly") == 0) return;
    // When nothing was posted yet and the net already knows this tag, for example after taking
    // over an unchanged list, the post is saved. An empty list is not posted either: members learn
    // of it from tag 0.
    const bool first_and_known = !H.posted_any && was_advertised;
    H.last_posted_tag = tag;
    if (len && !first_and_known) H.post_due = 1;
}

void mail_held_list_taken_pending(nets *np) {
    net_state *ns = net_of(np);
    if (!ns) return;
    if (ns->held.taken_pending < 255) ns->held.taken_pending++;
    // Each new notice restarts the hold, so the post waits for the latest one.
    ns->held.taken_at_ms = platform_time_ms();
}

void mail_held_list_taken_settled(nets *np) {
    net_state *ns = net_of(np);
    if (ns && ns->held.taken_pending) ns->held.taken_pending--;
}

// Drives the list in both roles. A member checks for a lost seat, offers the mail it keeps and
// asks for a list it lacks; net control rebuilds the list on taking the seat and posts it when
// due.
void mail_held_list_tick(nets *np, uint64_t now) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns) return;
    held_list_state &H = ns->held;
    if (!net_is_nc(ns)) {
        H.post_due = 0;
        // Before hold_check, so rows adopted after losing the seat are offered in the same tick.
        lost_seat_check(np);
        hold_check(np, now);
        if (ns->own_number) net_doc_tick(np, 1, now);
        return;
    }
    // Net control hands its mail to nobody, so the record of an earlier hand-over is dropped and
    // cannot influence the next one.
    H.hand_target[0] = 0;
    H.hand_out_id = 0;
    H.hand_doc_len = 0;
    H.hand_failed = 0;
    if (H.custodial_published) {
        H.custodial_published = 0;
        net_publish_status(np);
    }
    if (!H.seated) {
        // Done once for each seat; lost_seat_check clears the flag again.
        H.seated = 1;
        H.fetch_on_roll = 1;
        mail_held_list_refresh(np, "seated");
    }
    // An answer that never aired holds the post no longer than a TAKEN takes to air.
    if (H.taken_pending && now >= H.taken_at_ms + k_taken_hold_ms) H.taken_pending = 0;
    // The post stays due while a taken notice is pending or the line is busy, and later ticks come
    // back to it.
    if (!H.post_due || H.taken_pending || net_line_busy(np, "held_list_post", now)) return;
    // Cleared before the attempt: a post that cannot be sent is not repeated at every tick.
    H.post_due = 0;
    if (!H.doc_len || !H.current_tag) return;
    char to[16] = "";
    if (!net_msg_address(ns->net_name, to, sizeof to)) return;
    int64_t id = -1;
    const bool queued = air_submit_client_send_id(loop, to, H.doc, H.doc_len, -1, 0,
                                                         PAYLOAD_KIND_NET_ROSTER, nullptr, &id) == 0;
    H.posted_any = 1;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", to),
                         log_kv_u32("tag", H.current_tag), log_kv_u32("bytes", H.doc_len),
                         log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_PROTO_TX, "tx_mail_held_list", kv, std::size(kv));
}

// Handles the tag a net control names. Tag 0 empties the local list at once, as there is no
// document to ask for; another new tag is just noted, and mail_held_list_lacking then reports that
// the list has to be asked for.
void mail_held_list_advertised(nets *np, const char *net_control, uint8_t tag, bool from_roll) {
    net_state *ns = net_of(np);
    if (!ns || net_is_nc(ns)) return;
    lost_seat_check(np);
    held_list_state &H = ns->held;
    const char *nc = net_control && *net_control ? net_control : ns->nc_callsign;
    std::snprintf(H.from, sizeof H.from, "%s", nc);
    // The roll carries the tag of the copy held here, so net control confirms that very list and
    // this member's custody of the mail it names can end. This comes before the test for an
    // unchanged tag, which would return first.
    if (from_roll && tag && tag == H.current_tag && H.doc_len && net_cs_equal(H.from, ns->nc_callsign)) {
        held_list_doc d{};
        if (held_list_parse(H.doc, H.doc_len, &d)) hold_end(np, nc, &d, "roll");
    }
    if (tag == H.advertised_tag) return;
    H.advertised_tag = tag;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_u32("tag", tag),
                         log_kv_u32("held", H.current_tag)};
    held_log(LOG_INFO, "mail_held_list_advertised", kv, std::size(kv));
    if (tag == 0 && H.current_tag) take(np, nc, nullptr, 0, "emptied");
}

// Sorts out a received list. Net control adopts one sent to it directly by a live member; a member
// takes one from net control, or from another member when it proves to be the advertised list. The
// tests go from the document itself to the net, the role and the sender, and the first that fails
// names the reason in the log.
void mail_held_list_rx(nets *np, const char *sender, const uint8_t *doc, size_t len, bool direct) {
    event_loop *loop = nets_loop(np);
    if (!loop) return;
    net_state *ns = &np->state;
    if (ns->net_packed) lost_seat_check(np);
    held_list_doc d{};
    if (!held_list_parse(doc, len, &d)) return list_refused(sender, "malformed", len);
    if (!ns->net_packed || d.net_packed != ns->net_packed) return list_refused(sender, "other_net", len);
    held_list_state &H = ns->held;
    const uint8_t g = held_list_tag(doc, len);
    const bool has_sender = sender && *sender;
    const bool from_nc = from_net_control(ns, sender);
    // A list passed on by a member is taken when its tag equals the one net control advertised, so
    // an outdated or different copy is refused.
    const bool acceptable = from_nc || (has_sender && H.advertised_tag && H.advertised_tag == g &&
                                        (live_member(ns, sender) || net_cs_equal(sender, ns->nc_callsign)));
    if (net_is_nc(ns)) {
        if (has_sender && direct && live_member(ns, sender)) return adopt(np, sender, d);
        return list_refused(sender, "we_are_net_control", len);
    }
    if (!ns->own_number) return list_refused(sender, "not_a_member", len);
    const bool sender_is_nc = has_sender && net_cs_equal(sender, ns->nc_callsign);
    // The same list again changes no rows, but hearing it with net control's word behind it can
    // still end custody of the mail it names.
    if (H.current_tag == g) {
        if (sender_is_nc || (acceptable && net_cs_equal(H.from, ns->nc_callsign)))
            hold_end(np, sender, &d, "posted");
        list_refused(sender, "already_held", len);
        if (from_nc) mail_held_list_advertised(np, sender, g, false);
        return;
    }
    if (!acceptable) return list_refused(sender, "not_net_control", len);
    take(np, sender, doc, len, from_nc ? "posted" : "handed");
    if (sender_is_nc || net_cs_equal(H.from, ns->nc_callsign))
        hold_end(np, sender, &d, sender_is_nc ? "posted" : "handed");
    // After take(), so the tag passed on is the new one and the list does not show as lacking.
    if (from_nc) mail_held_list_advertised(np, sender, H.current_tag, false);
}

bool mail_held_list_can_give(nets *np) {
    net_state *ns = net_of(np);
    if (!ns || !ns->held.current_tag || !ns->held.doc_len) return false;
    // A member gives its copy away just while it matches the advertised tag; net control's own
    // copy is the current one.
    return net_is_nc(ns) || ns->held.current_tag == ns->held.advertised_tag;
}

bool mail_held_list_hand_back(nets *np, const char *new_net_control) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns || !new_net_control || !*new_net_control ||
        net_cs_equal(new_net_control, event_loop_callsign(loop)))
        return false;
    // Without ever having held a list with entries, this station has nothing the new net control
    // could miss.
    if (!ns->held.held_the_list) {
        const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", new_net_control),
                             log_kv_str("why", "never_held_the_list")};
        held_log(LOG_INFO, "mail_held_list_not_handed_back", kv, std::size(kv));
        return false;
    }
    return hand(np, new_net_control, true);
}

// Forgets to whom mail was handed and who advertised the list, so hold_check treats the next net
// control as new. The rows themselves are untouched.
void mail_held_custody_drop(nets *np) {
    net_state *ns = net_of(np);
    if (!ns) return;
    held_list_state &H = ns->held;
    H.hand_target[0] = 0;
    H.hand_out_id = 0;
    H.hand_doc_len = 0;
    H.custody_ended_to[0] = 0;
    H.from[0] = 0;
}

bool mail_held_list_hand(nets *np, const char *asker) {
    event_loop *loop = nets_loop(np);
    if (!mail_held_list_can_give(np) || !asker) return false;
    net_state *ns = &np->state;
    int64_t id = -1;
    // Sends the stored copy byte for byte, so the asker computes the same tag as the one
    // advertised. This differs from hand(), which builds a list of the mail kept here.
    const bool queued = air_submit_client_send_id(loop, asker, ns->held.doc, ns->held.doc_len, -1, 0,
                                                         PAYLOAD_KIND_NET_ROSTER, nullptr, &id) == 0;
    const log_kv kv[] = {log_kv_str("net", ns->net_name), log_kv_str("to", asker),
                         log_kv_u32("tag", ns->held.current_tag), log_kv_bool("queued", queued)};
    log_write_kv(queued ? LOG_INFO : LOG_WARN, LOG_CAT_PROTO_TX, "tx_mail_held_list_handed", kv,
                 std::size(kv));
    return queued;
}

bool mail_held_list_lacking(nets *np) {
    net_state *ns = net_of(np);
    // Tag 0 means there is no list to ask for, and net control lacks nothing since it builds the
    // list itself.
    return ns && ns->own_number && !net_is_nc(ns) && ns->held.advertised_tag &&
           ns->held.advertised_tag != ns->held.current_tag;
}

void mail_held_list_ask_heard(nets *np, const char *asker, uint64_t now) {
    if (mail_held_list_lacking(np)) net_doc_ask_heard(np, 1, asker, now);
}

bool mail_held_custodian(nets *np) {
    event_loop *loop = nets_loop(np);
    net_state *ns = net_of(np);
    if (!ns) return false;
    // Net control is a custodian even without mail; a member is one just while at least one row is
    // in its keeping.
    if (net_is_nc(ns)) return true;
    if (!event_loop_get_station_manager(loop)) return false;
    mail_held_row rows[k_rows];
    const int n = rows_of(np, MAIL_HELD_TAKEN, rows);
    for (int i = 0; i < n; i++)
        if (row_ours(ns, rows[i])) return true;
    return false;
}
