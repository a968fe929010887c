// The held-mail fetch on the loop.
#include "daemon/nets/mail_held_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/mac_emit.h"
#include "daemon/air/chain_listen.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/net_follow.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_seat.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/held_list.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_line.h"
#include "daemon/nets/nets.h"

namespace {

// Upper bound on rows read in one pass; lacking_row neither counts nor fetches a row beyond it.
constexpr int k_rows = 64;

void fetch_log(int level, const char *event, const log_kv *kv, size_t n) {
    log_write_kv(level, LOG_CAT_MAIL, event, kv, n);
}

// Net control, or a listed member the held-mail list names custodian.
bool custodian(nets *np, const net_state *ns) {
    event_loop *loop = nets_loop(np);
    // Net control passes without a listing; a member needs a nonzero own_number and its own
    // callsign as the list's custodian, so an empty custodian name matches nobody.
    if (net_is_nc(ns)) return true;
    return ns->own_number && ns->held.custodian[0] &&
           net_cs_equal(ns->held.custodian, event_loop_callsign(loop));
}

// Author and CRC-16 must both match, since two authors can produce the same CRC-16. Slots with an
// empty author are unused and are skipped.
bool received_before(const held_fetch &F, const char *author, uint16_t crc16) {
    for (const held_fetch_got &g : F.received)
        if (g.author[0] && g.crc16 == crc16 && net_cs_equal(g.author, author)) return true;
    return false;
}

// The first held row of the net (states 0 and 1) between two other stations whose body is not
// here and that was not fetched before. False when none.
bool lacking_row(nets *np, const net_state *ns, mail_held_row *out, int *held_count) {
    event_loop *loop = nets_loop(np);
    station_manager *sm = event_loop_get_station_manager(loop);
    mail_held_row rows[k_rows];
    int n = station_manager_mail_held_list(sm, MAIL_HELD_TAKEN, rows, k_rows);
    if (n < 0) n = 0;
    if (held_count) {
        *held_count = 0;
        // Counts rows in the MAIL_HELD state before the net filter below, so the number logged by
        // mail_held_fetch_want can include rows of other nets.
        for (int i = 0; i < n; i++)
            if (rows[i].state == MAIL_HELD) ++*held_count;
    }
    for (int i = 0; i < n; i++) {
        const mail_held_row &r = rows[i];
        if (!net_cs_equal(r.net_name, ns->net_name) ||
            net_cs_equal(r.recipient_cs, event_loop_callsign(loop)) ||
            net_cs_equal(r.sender_cs, event_loop_callsign(loop)) ||
            received_before(ns->held.fetch, r.sender_cs, r.crc16))
            continue;
        uint8_t *body = nullptr;
        // Only the length matters, so the body is freed at once. Zero means no body is here and
        // selects the row; a negative length is passed over just like a body that was found.
        const int64_t len = mail_held_row_body(nets_loop(np), r, &body);
        std::free(body);
        if (len != 0) continue;
        *out = r;
        return true;
    }
    return false;
}

void log_fetch(int level, const char *event, const held_fetch &F, const char *why) {
    const log_kv kv[] = {log_kv_str("orig", F.author), log_kv_str("dest", F.addressee),
                         log_kv_u32("crc16", F.crc16), log_kv_str("why", why)};
    fetch_log(level, event, kv, std::size(kv));
}

// Ends the fetch; a failure waits for a hearing, success and a mail no longer lacking go on.
void end(nets *np, held_fetch &F, const char *why, bool wait_hearing, bool next) {
    // Logged first, while F still names the mail that ended. The author and best holder stay in F
    // after a failure, because mail_held_fetch_heard compares later hearings with them.
    log_fetch(wait_hearing ? LOG_WARN : LOG_INFO, "mail_held_fetch_ended", F, why);
    F.state = HELD_FETCH_IDLE;
    F.offer_heard = 0;
    F.wait_hearing = wait_hearing ? 1 : 0;
    // mail_held_fetch_want returns early unless the state is idle, so this must follow the reset
    // above. It may refill F with another mail, so callers return right after end and read nothing
    // more from F.
    if (next) mail_held_fetch_want(np, "next", false);
}

const char *lane_name(int32_t lane) { return lane == 0 ? "EMERGENCY" : air_slot_name(lane); }

bool send_request(nets *np, held_fetch &F, uint64_t now) {
    event_loop *loop = nets_loop(np);
    relay_request q{};
    q.type = RELAY_TYPE_REQUEST;
    // The request's dest field carries the mail's author, not its addressee; together with the
    // CRC-16 it identifies the mail wanted. A callsign that cannot be packed fails the send.
    if (!callsign_compress(F.author, q.dest)) return false;
    q.msg_crc = F.crc16;
    q.for_held = 1;
    uint8_t frame[11];
    int32_t lane = 0;
    uint64_t seq = 0;
    if (pack_relay_request(&q, frame) != 0 ||
        air_emit_control_announce(loop, frame, TX_KIND_ASK_NOW, 0, now, now, &lane, &seq) != 0)
        return false;
    // Kept only once the request was accepted: the select goes out on the same lane, and the
    // sequence number lets step_asked find when the request was keyed.
    F.lane = lane;
    F.request_seq = seq;
    return true;
}

bool send_select(nets *np, held_fetch &F, uint64_t now) {
    event_loop *loop = nets_loop(np);
    return air_relay_select_air(loop, F.best_packed, F.crc16, F.lane, TX_KIND_ASK_NOW, now);
}

// Waits out the fixed delay and then the drawn slot, checks that the mail is still lacking, and
// sends the request. Losing the custodian role ends the fetch without a retry.
void step_wanted(nets *np, net_state *ns, held_fetch &F, uint64_t now) {
    if (!custodian(np, ns)) return end(np, F, "not_custodian", false, false);
    const uint64_t prev = F.last_step_ms;
    // Moved forward even on steps that return below, so time spent waiting or on a busy channel is
    // not taken off the slot later. With 1000 ms left and free steps 400 ms apart, the slot goes
    // to 600, then 200, and the third step sends.
    F.last_step_ms = now;
    if (now < F.not_before_ms || net_line_busy(np, "held_fetch", now)) return;
    // The slot runs down only while the channel is free.
    const uint64_t passed = now > prev ? now - prev : 0;
    if (passed < F.slot_ms) {
        F.slot_ms -= passed;
        return;
    }
    F.slot_ms = 0;
    // The rows may have changed during the wait. If the first lacking row is no longer this mail,
    // the fetch ends and a new one starts at once for whatever is first now.
    mail_held_row r{};
    if (!lacking_row(np, ns, &r, nullptr) || r.crc16 != F.crc16 || !net_cs_equal(r.sender_cs, F.author))
        return end(np, F, "not_lacking", false, true);
    if (!send_request(np, F, now)) {
        // The state stays wanted, so a failed send is tried again after this much free channel
        // time, with the lacking check repeated.
        F.slot_ms = HELD_FETCH_RETRY_MS;
        return;
    }
    F.state = HELD_FETCH_ASKED;
    F.offer_heard = 0;
    // Clears the holder of an earlier fetch; if no offer comes, mail_held_fetch_heard then has no
    // holder to match and waits for the author or net control.
    F.best[0] = 0;
    F.best_snr = -128;
    F.window_end_ms = now + HELD_FETCH_OFFER_WINDOW_MS;
    const log_kv kv[] = {log_kv_str("orig", F.author), log_kv_str("dest", F.addressee),
                         log_kv_u32("crc16", F.crc16), log_kv_str("ch", lane_name(F.lane))};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_mail_held_fetch", kv, std::size(kv));
}

void step_asked(nets *np, held_fetch &F, uint64_t now) {
    event_loop *loop = nets_loop(np);
    // Once an offer is in, the offer window no longer counts; only the select time set by the
    // first offer does.
    if (F.offer_heard) {
        if (now < F.select_at_ms) return;
        if (!send_select(np, F, now)) return end(np, F, "select_not_sent", true, false);
        F.state = HELD_FETCH_SELECTED;
        // First limit for the delivery to begin; mail_held_fetch_opener_heard moves it out when
        // the chosen holder starts sending.
        F.deadline_ms = now + env_settings_get().relay_result_wait_ms;
        const log_kv kv[] = {log_kv_str("holder", F.best), log_kv_u32("crc16", F.crc16)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_mail_held_fetch_select", kv, std::size(kv));
        return;
    }
    // The window counts from the request's key-up.
    const uint64_t until =
        air_keyed_window_end(loop, &F.request_seq, &F.window_end_ms, HELD_FETCH_OFFER_WINDOW_MS, "held_fetch");
    if (now >= until) end(np, F, "no_offer", true, false);
}

}  // namespace

// Starts a fetch for the first lacking row, or does nothing when one is already running, so it can
// be called on any occasion. It only arms the wait; the request itself goes out from the tick.
void mail_held_fetch_want(nets *np, const char *why, bool after_listing) {
    event_loop *loop = nets_loop(np);
    net_state *ns = mail_held_net(np);
    if (!ns || !event_loop_get_station_manager(loop) || !custodian(np, ns)) return;
    held_fetch &F = ns->held.fetch;
    if (F.state != HELD_FETCH_IDLE) return;
    mail_held_row r{};
    int held = 0;
    if (!lacking_row(np, ns, &r, &held)) {
        const log_kv kv[] = {log_kv_str("why", why), log_kv_u32("entries", uint32_t(held))};
        fetch_log(LOG_INFO, "mail_held_fetch_all_held", kv, std::size(kv));
        return;
    }
    const uint64_t now = platform_time_ms();
    F.state = HELD_FETCH_WANTED;
    F.crc16 = r.crc16;
    std::snprintf(F.author, sizeof F.author, "%s", r.sender_cs);
    std::snprintf(F.addressee, sizeof F.addressee, "%s", r.recipient_cs);
    // Folds the CRC-16 into one byte for the slot draw: 0x1234 gives 0x34 xor 0x12, which is 0x26.
    F.entropy = uint8_t((r.crc16 ^ (r.crc16 >> 8)) & 0xFF);
    const uint64_t listed = ns->traffic.listed_ms;
    // True when the last listing is less than two net cycles old: with a 30 s cycle the limit is
    // 60000 ms, so a listing 45 s ago counts and one 70 s ago does not. A listed_ms of zero means
    // none is known.
    const bool just_listed =
        after_listing && listed && now - listed < 2ull * uint64_t(ncv_cycle_s(np)) * 1000;
    // The fixed delay applies only to a call made after a listing whose listing is not recent;
    // other calls go straight to the drawn slot.
    const uint64_t fixed = after_listing && !just_listed ? HELD_FETCH_FIXED_MS : 0;
    F.not_before_ms = now + fixed;
    F.last_step_ms = now;
    // The low byte of the wants counter goes into the draw and the counter then advances, so a
    // repeated fetch of the same mail does not draw with the same inputs.
    F.slot_ms = mail_held_list_ask_draw(np, F.entropy, F.wants & 0xFF);
    F.wants++;
    F.offer_heard = 0;
    const log_kv kv[] = {log_kv_str("why", why),
                         log_kv_str("orig", F.author),
                         log_kv_str("dest", F.addressee),
                         log_kv_u32("crc16", F.crc16),
                         log_kv_bool("just_listed", just_listed),
                         log_kv_u64("fixed_ms", fixed),
                         log_kv_u64("slot_ms", F.slot_ms)};
    fetch_log(LOG_INFO, "mail_held_fetch_wanted", kv, std::size(kv));
}

void mail_held_fetch_tick(nets *np, uint64_t now) {
    net_state *ns = mail_held_net(np);
    // While the station cannot transmit, no step runs, and the offer window and delivery deadline
    // are not checked either.
    if (!ns || ns->held.fetch.state == HELD_FETCH_IDLE || !net_can_transmit(np)) return;
    held_fetch &F = ns->held.fetch;
    switch (F.state) {
        case HELD_FETCH_WANTED:
            step_wanted(np, ns, F, now);
            break;
        case HELD_FETCH_ASKED:
            step_asked(np, F, now);
            break;
        case HELD_FETCH_SELECTED:
            if (now >= F.deadline_ms) end(np, F, "not_delivered", true, false);
            break;
        default:
            F.state = HELD_FETCH_IDLE;
            break;
    }
}

// Collects offers while the request is open and keeps the strongest. An offer is matched by CRC-16
// alone, as no author is passed in; one that needs the body itself cannot supply it and is
// ignored.
void mail_held_fetch_offer_heard(nets *np, const uint8_t *packed_offerer, uint16_t crc16, int8_t snr_db,
                                 bool needs_body, uint64_t now) {
    net_state *ns = mail_held_net(np);
    if (!ns || !packed_offerer) return;
    held_fetch &F = ns->held.fetch;
    if (F.state != HELD_FETCH_ASKED || F.crc16 != crc16 || needs_body) return;
    char from[16] = "";
    callsign_decompress(packed_offerer, from, sizeof from);
    // The first offer is taken whatever its SNR, and a tie keeps the earlier one. Offers at 3, 3
    // and 7 dB make the first and then the third the best.
    const bool better = !F.offer_heard || snr_db > F.best_snr;
    if (better) {
        // Set by the first offer only, so stronger latecomers change the choice but cannot put off
        // the select.
        if (!F.offer_heard) F.select_at_ms = now + HELD_FETCH_SELECT_AFTER_MS;
        F.offer_heard = 1;
        std::memcpy(F.best_packed, packed_offerer, 6);
        std::snprintf(F.best, sizeof F.best, "%s", from);
        F.best_snr = snr_db;
    }
    const log_kv kv[] = {log_kv_str("from", from), log_kv_u32("crc16", crc16), log_kv_i32("snr_db", snr_db),
                         log_kv_bool("better", better)};
    fetch_log(LOG_INFO, "mail_held_fetch_offer", kv, std::size(kv));
}

// Extends the wait when the selected holder opens its transmission, so a long delivery is not
// given up midway. Other stations' openers are ignored.
void mail_held_fetch_opener_heard(nets *np, const uint8_t *packed_station, uint64_t until_ms,
                                  const char *mode) {
    net_state *ns = mail_held_net(np);
    if (!ns || !packed_station) return;
    held_fetch &F = ns->held.fetch;
    if (F.state != HELD_FETCH_SELECTED || std::memcmp(F.best_packed, packed_station, 6) != 0) return;
    // Only ever lengthens: a deadline of 50000 becomes 80000 for an opener lasting until 80000,
    // but stays for one ending at 40000.
    if (until_ms > F.deadline_ms) F.deadline_ms = until_ms;
    const log_kv kv[] = {log_kv_str("holder", F.best), log_kv_u32("crc16", F.crc16),
                         log_kv_str("mode", mode ? mode : ""), log_kv_u64("until_ms", F.deadline_ms)};
    fetch_log(LOG_INFO, "mail_held_fetch_reanchored", kv, std::size(kv));
}

// Supplies the addressee of the mail being delivered, known here from the held row. It answers
// only between the select and the end of the fetch; otherwise it returns false and leaves out
// untouched.
bool mail_held_fetch_dest(nets *np, const char *author, uint16_t crc16, char *out, size_t cap) {
    net_state *ns = mail_held_net(np);
    if (!ns || !author || !out || !cap) return false;
    const held_fetch &F = ns->held.fetch;
    if (F.state != HELD_FETCH_SELECTED || F.crc16 != crc16 || !net_cs_equal(F.author, author)) return false;
    std::snprintf(out, cap, "%s", F.addressee);
    return true;
}

// Takes the delivered body into the mail store. True means the body was consumed here; false
// leaves it to the caller, with the fetch state unchanged.
bool mail_held_fetch_intake(nets *np, const char *author, uint16_t crc16, uint32_t payload_kind,
                            const uint8_t *body, size_t len, int32_t channel) {
    event_loop *loop = nets_loop(np);
    net_state *ns = mail_held_net(np);
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    if (!ns || !sm || !author || !body) return false;
    held_fetch &F = ns->held.fetch;
    if (F.state != HELD_FETCH_SELECTED || payload_kind != PAYLOAD_KIND_MAIL || F.crc16 != crc16 ||
        !net_cs_equal(F.author, author))
        return false;
    payload_mail_record m{};
    if (payload_mail_decode(body, len, &m) != 0) return false;
    int existed = 0;
    // Filed under the author and addressee of the held row. A mail already in the store still
    // counts as received and is logged as dup.
    const int64_t id = station_manager_mail_insert(sm, &m, F.author, F.addressee, crc16, body, len,
                                                   platform_wall_ms(), channel, nullptr, -1, &existed);
    // Not stored: the receive path keeps it as an ordinary message and the fetch runs out.
    if (id <= 0) return false;
    const log_kv kv[] = {log_kv_str("via", F.best),       log_kv_str("orig", F.author),
                         log_kv_str("dest", F.addressee), log_kv_u32("crc16", crc16),
                         log_kv_i64("mail_id", id),       log_kv_bool("dup", existed != 0)};
    fetch_log(LOG_INFO, "mail_held_fetch_received", kv, std::size(kv));
    // A ring that overwrites its oldest entry. It must be written before end looks for the next
    // mail: a row whose body still cannot be found would otherwise be picked again and fetched
    // over and over.
    held_fetch_got &g = F.received[F.received_next++ % HELD_FETCH_RECEIVED];
    std::snprintf(g.author, sizeof g.author, "%s", F.author);
    g.crc16 = crc16;
    mail_held_row r{};
    std::snprintf(r.recipient_cs, sizeof r.recipient_cs, "%s", F.addressee);
    std::snprintf(r.sender_cs, sizeof r.sender_cs, "%s", F.author);
    r.crc16 = crc16;
    uint8_t *found = nullptr;
    // Looks the mail up the way lacking_row does, to see whether the stored body is found for its
    // row. A miss is only logged; the fetch still counts as received.
    const int64_t found_len = mail_held_row_body(nets_loop(np), r, &found);
    std::free(found);
    if (found_len <= 0) {
        const log_kv uk[] = {log_kv_str("orig", F.author), log_kv_str("dest", F.addressee),
                             log_kv_u32("crc16", crc16), log_kv_i64("mail_id", id)};
        fetch_log(LOG_WARN, "mail_held_fetch_unfiled", uk, std::size(uk));
    }
    end(np, F, "received", false, true);
    return true;
}

// Retries after a failed fetch once a station that could help is heard: the mail's author, net
// control when that is another station, or the holder last chosen.
void mail_held_fetch_heard(nets *np, const char *callsign) {
    net_state *ns = mail_held_net(np);
    if (!ns || !callsign || !*callsign) return;
    held_fetch &F = ns->held.fetch;
    if (!F.wait_hearing) return;
    const bool author = net_cs_equal(callsign, F.author);
    const bool nc = !net_is_nc(ns) && ns->nc_callsign[0] && net_cs_equal(callsign, ns->nc_callsign);
    // The holder that offered and never carried it (its select lost): net control may never hear
    // the author, so the holder's next hearing asks again.
    const bool holder = F.best[0] && net_cs_equal(callsign, F.best);
    if (!author && !nc && !holder) return;
    // Cleared first, so one hearing gives one attempt; another failure sets it again. The new
    // fetch takes the first lacking row, which need not be the mail that failed.
    F.wait_hearing = 0;
    mail_held_fetch_want(np, "heard", false);
}
