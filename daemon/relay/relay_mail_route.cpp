/*
 * Settles this station's own mail in the outbox when a mail-taken notice is heard.
 * relay_mail_route passes such a frame to taken, which first records the notice whoever the mail
 * belongs to, and goes on only if the callsign in it is this station's. Status 3 then goes to
 * taken_held; other statuses try a deferred or sent row, next a held row, and last the active
 * relay search. A notice carries a CRC and no row id, so rows are found by computing the CRC again
 * over the stored bodies. Each settlement writes the row's state before publishing it.
 */
#include "daemon/relay/relay_mail_route.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/arena.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/nets/net_view.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/rules/announce_route.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/loop/mac_word.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/send_submit.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/relay/relay_loop_ops.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/nets/nets.h"

namespace {

constexpr size_t k_scratch_bytes = 512 * 1024;
// The most rows one lookup reads for a state; the scan compares no rows beyond that.
constexpr int k_rows_own = 32;
constexpr int k_rows_scan = 16;
// Status values as they stand in the notice. The settling functions test for delivered and treat
// anything else as a deposit; held is branched off before them.
constexpr uint8_t k_status_delivered = 2;
constexpr uint8_t k_status_held = 3;

using scratch_arena = std::unique_ptr<arena, decltype(&arena_destroy)>;

// The arena is freed when the owner leaves scope. The result is null when it cannot be made, so
// each user tests it first.
scratch_arena new_scratch() { return scratch_arena(arena_create(k_scratch_bytes), arena_destroy); }

const char *or_text(const char *s, const char *fallback) { return s && *s ? s : fallback; }

// The row's message CRC over this station, the addressee (null: none) and the body.
uint16_t row_crc(const uint8_t *own, const uint8_t *dest, const outbox_item &item) {
    // With and without an addressee the same body gives different input to the CRC, so a lookup
    // has to use the form the notice was made with.
    return msg_integrity_crc(own, dest, item.body, size_t(item.body_len));
}

// Only logs. The row or search the notice was about stays as it was.
void taken_refused(const char *sender, uint16_t crc, uint8_t status, const char *why) {
    log_kv kv[] = {log_kv_str("courier", sender), log_kv_hex("crc16", crc), log_kv_u32("status", status),
                   log_kv_str("why", why)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "rx_mail_taken_refused", kv, std::size(kv));
}

// A courier's word on own mail counts from a gateway, from the relay search's own carrier, or from
// a station heard carrying that mail (a courier's hand-off opens with a relay-for frame naming it).
bool speaks_for_mail(event_loop *loop, const char *sender, uint16_t crc, uint64_t now,
                     const el_relay_search_view &s, bool has_search) {
    // One of the three grounds is enough: known internet capability, having been heard carrying
    // this mail, or being the carrier the search chose.
    if (station_manager_is_caps_inet(event_loop_get_station_manager(loop), sender)) return true;
    if (relay_own_mail_carrier(loop, sender, crc, now)) return true;
    return has_search && s.carrier_known && el_same_callsign(s.carrier, sender);
}

void publish_settled(event_loop *loop, int64_t id, const char *state, const char *text) {
    event_loop_publish_tx_status(loop, uint64_t(id), state, text);
}

// A deferred or sent MAIL row whose CRC (no addressee) matches: settled by the courier's word.
int64_t row_after_lapse(event_loop *loop, uint16_t crc) {
    uint8_t own[6];
    if (!el_own_packed(loop, own)) return 0;
    // The arena is handed to the list call for the rows' data and has to outlive the scan; only
    // the row id leaves this function.
    scratch_arena scratch = new_scratch();
    if (!scratch) return 0;
    outbox_item items[k_rows_scan];
    // Deferred rows are looked through before sent ones, so a deferred row wins when both match.
    for (int32_t state : {OUTBOX_DEFERRED, OUTBOX_SENT}) {
        const int n = station_manager_outbox_list(event_loop_get_station_manager(loop), state, k_rows_scan,
                                                  scratch.get(), items, k_rows_scan);
        for (int i = 0; i < n; ++i)
            if (items[i].kind == OUTBOX_KIND_MAIL && items[i].body && row_crc(own, nullptr, items[i]) == crc)
                return items[i].id;
    }
    return 0;
}

void settle_pickup(event_loop *loop, int64_t id, uint16_t crc, uint8_t status, const char *sender) {
    station_manager *sm = event_loop_get_station_manager(loop);
    char text[128];
    // Delivered ends the row as sent and notes who reached the recipient. Otherwise the row
    // becomes deposited and the sender is recorded as having custody, in the role of gateway.
    if (status == k_status_delivered) {
        station_manager_outbox_set_state(sm, id, OUTBOX_SENT, nullptr);
        station_manager_outbox_note_reached(sm, id, sender, "courier", sender, "courier");
        publish_settled(loop, id, "sent", nullptr);
        std::snprintf(text, sizeof text, "Mail delivered to its recipient by courier %s", or_text(sender, "(unknown)"));
        event_loop_notify(loop, 0, "mail_delivered", text);
    } else {
        station_manager_outbox_set_state(sm, id, OUTBOX_DEPOSITED, nullptr);
        station_manager_outbox_set_custody(sm, id, 0, sender, "gateway");
        publish_settled(loop, id, "deposited", nullptr);
        std::snprintf(text, sizeof text, "Mail deposited at the mailserver by %s", or_text(sender, "a gateway"));
        event_loop_notify(loop, 0, "mail_deposited", text);
    }
    log_kv kv[] = {log_kv_i64("tx_id", id), log_kv_hex("crc16", crc), log_kv_str("courier", sender),
                   log_kv_bool("after_lapse", true)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mail_pickup_deposited", kv, std::size(kv));
}

// A held row may be settled only by the net control that holds it.
bool held_by(event_loop *loop, int64_t id, const char *sender) {
    // Kept alive until the comparisons below are done, because the row was read with this arena.
    scratch_arena scratch = new_scratch();
    outbox_item item{};
    return scratch &&
           station_manager_outbox_get(event_loop_get_station_manager(loop), id, scratch.get(), &item) == 1 &&
           el_same_callsign(item.via, sender) && item.via_role &&
           std::strcmp(item.via_role, "net control") == 0;
}

void settle_held_row(event_loop *loop, uint16_t crc, uint8_t status, const char *sender) {
    station_manager *sm = event_loop_get_station_manager(loop);
    int64_t id = relay_own_directed_row(loop, OUTBOX_HELD, crc);
    // A row already left at the mailserver can still move on to sent when its delivery is
    // reported. A repeated deposit notice finds no held row and ends here without a change.
    if (!id && status == k_status_delivered) id = relay_own_directed_row(loop, OUTBOX_DEPOSITED, crc);
    if (!id) return;
    // The sender must be the net control on record, even if it is a gateway or the search's
    // carrier.
    if (!held_by(loop, id, sender)) return taken_refused(sender, crc, status, "not_in_custody");
    char text[128];
    const bool delivered = status == k_status_delivered;
    if (delivered) {
        std::snprintf(text, sizeof text, "delivered to its recipient by net control %s", sender);
        station_manager_outbox_set_state(sm, id, OUTBOX_SENT, text);
        station_manager_outbox_note_reached(sm, id, sender, "net control", sender, "net control");
    } else {
        std::snprintf(text, sizeof text, "net control left it at the mailserver (via %s)", sender);
        station_manager_outbox_set_state(sm, id, OUTBOX_DEPOSITED, text);
        // The custody role stays "net control", so a later delivery notice from the same station
        // still passes held_by.
        station_manager_outbox_set_custody(sm, id, 0, sender, "net control");
    }
    publish_settled(loop, id, delivered ? "sent" : "deposited", text);
    log_kv kv[] = {log_kv_i64("tx_id", id), log_kv_hex("crc16", crc), log_kv_str("by", sender),
                   log_kv_str("to", delivered ? "sent" : "deposited")};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_resolved_held_row", kv, std::size(kv));
}

void resolve_search_deposited(event_loop *loop, const el_relay_search_view &s, const char *sender) {
    // The search is settled first, whether or not it has an outbox row. With tx_id 0 only the
    // search changes and the log line is written.
    relay_search_resolved(loop, false);
    station_manager *sm = event_loop_get_station_manager(loop);
    if (sm && s.tx_id) {
        // The chosen carrier is recorded as "relay" with an explaining text. Any other station
        // that may speak for the mail is recorded as "gateway", without a text.
        const bool carrier = s.carrier_known && el_same_callsign(s.carrier, sender);
        char text[128];
        std::snprintf(text, sizeof text, "handed to %s, which left it at the mailserver for pickup", sender);
        station_manager_outbox_set_state(sm, s.tx_id, OUTBOX_DEPOSITED, carrier ? text : nullptr);
        station_manager_outbox_set_custody(sm, s.tx_id, 0, sender, carrier ? "relay" : "gateway");
        publish_settled(loop, s.tx_id, "deposited", carrier ? text : nullptr);
    }
    log_kv kv[] = {log_kv_hex("crc16", s.crc16), log_kv_str("courier", sender)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_resolved_deposited", kv, std::size(kv));
}

void taken_held(event_loop *loop, uint16_t crc, const char *sender, const el_relay_search_view &s, bool has_search,
                bool net_control) {
    if (!net_control) return taken_refused(sender, crc, k_status_held, "not_net_control");
    // The places are tried from the most specific to the least: the active search, the parked
    // exchange, then the outbox rows.
    if (has_search && s.crc16 == crc) {
        // A repeated notice stops here, so a search already settled is not resolved twice and no
        // other row is touched.
        if (s.resolved || s.held_by_nc) return;
        relay_search_resolved(loop, true);
        // s is a copy made before the search was marked, so its tx_id can still be used.
        return relay_resolve_held(loop, s.tx_id, crc, sender, "search");
    }
    tx_outstanding &out = *air_outstanding(loop);
    // The parked exchange is withdrawn only while the MAC is idle. In any other state the notice
    // falls through to the row lookup at the end.
    if (out.active && out.parked && out.crc16 == crc && out.tx_id && event_loop_mac_state(loop) == MAC_STATE_IDLE) {
        // Copied before the reset, because out refers to the very record that is being reset.
        const uint32_t id = out.tx_id;
        log_kv kv[] = {log_kv_u32("tx_id", id), log_kv_hex("crc16", crc)};
        log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_rekey_withdrawn_held", kv, std::size(kv));
        tx_exchange_reset(air_outstanding(loop), air_longburst(loop));
        // The re-key memo goes together with the exchange it was kept for.
        relay_rekey_clear(loop);
        return relay_resolve_held(loop, id, crc, sender, "parked_rekey");
    }
    // Id 0 makes relay_resolve_held look for the row itself, and the reason given here is then
    // replaced by one naming the state the row was found in.
    relay_resolve_held(loop, 0, crc, sender, "deferred_row");
}

void taken(event_loop *loop, announce_route *r, mac_input *in, const relay_mail_facts &f) {
    mail_taken q{};
    if (unpack_mail_taken(r->frame, &q) != 0) return;
    // Noted for each readable notice, also when it concerns another station's mail.
    el_mac_note_traffic_frame(loop, in->now_ms);
    char named[16] = "";
    if (!el_packed_is_zero(q.courier)) callsign_decompress(q.courier, named, sizeof named);
    const char *sender = in->sender_text;
    log_kv kv[] = {log_kv_str("orig", named), log_kv_str("courier", sender), log_kv_hex("crc16", q.mail_crc),
                   log_kv_u32("status", q.status)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "rx_mail_taken", kv, std::size(kv));
    // A gateway cedes the mail, or repeats its own notice later, by this record.
    el_taken_note(loop, el_packed_is_zero(q.courier) ? nullptr : q.courier, q.mail_crc, in->now_ms);
    // This and the held rows below come before the test for own mail, since this station may be
    // carrying or holding the mail of others.
    sendq_mail_courier_taken_heard(loop, q.courier, q.mail_crc, q.status, sender);
    // Held rows of that mail: taken for the mail server, or delivered by the sender.
    if (!el_packed_is_zero(q.courier))
        mail_held_taken_heard(nets_of(loop), q.courier, q.mail_crc, q.status, sender);
    // From here on the notice has to name this station and its sender has to be known by callsign.
    if (!el_is_own_callsign(loop, named) || !sender[0]) return;
    const uint16_t crc = q.mail_crc;
    el_relay_search_view s{};
    // Read once, before anything is settled; the tests below all use this one snapshot.
    const bool has_search = relay_search_view_of(loop, &s);
    if (q.status == k_status_held) return taken_held(loop, crc, sender, s, has_search, f.sender_is_net_control);
    if (event_loop_get_station_manager(loop)) {
        if (!speaks_for_mail(loop, sender, crc, in->now_ms, s, has_search)) {
            // A refusal here does not end the handling: settle_held_row still runs and applies its
            // own custody test.
            taken_refused(sender, crc, q.status, "not_gateway");
        } else if (int64_t id = row_after_lapse(loop, crc)) {
            // While an unresolved search for this CRC is active the deferred row is left alone,
            // and the search's own settlement at the end takes care of it. Otherwise the row would
            // be settled twice.
            settle_pickup(loop, id, crc, q.status, sender);
        } else if (!(has_search && s.crc16 == crc && !s.resolved) &&
                   (id = relay_own_directed_row(loop, OUTBOX_DEFERRED, crc))) {
            // Mail to one addressee whose relay search was put off before the gateway's word came
            // (a deposit through a cluster member takes that long): settled, and asks nobody again.
            settle_pickup(loop, id, crc, q.status, sender);
            // Removes the asks still pending for this row, so that settled mail is not offered to
            // relays again.
            station_manager_relay_pending_drop_own(event_loop_get_station_manager(loop), id);
        }
        settle_held_row(loop, crc, q.status, sender);
    }
    // The sender is tested again because the check above guards only the row lookups, not the
    // search.
    if (has_search && s.crc16 == crc && !s.resolved &&
        speaks_for_mail(loop, sender, crc, in->now_ms, s, has_search))
        resolve_search_deposited(loop, s, sender);
}

}  // namespace

// A missing input or net state answers false, and a held notice is then refused as not coming from
// net control.
relay_mail_facts relay_mail_facts_of(event_loop *loop, const mac_input *in) {
    net_state *net = nets_state(nets_of(loop));
    return relay_mail_facts{.sender_is_net_control =
                                net && in && net_is_net_control_cs(net, in->sender_text)};
}

void relay_mail_route(event_loop *loop, announce_route *r, mac_input *in, const relay_mail_facts &f) {
    if (!loop || !r || !in) return;
    // The mail roles take the query, availability and get frames once they exist.
    if (r->kind == FC_MAIL_TAKEN) taken(loop, r, in, f);
}

// Returns 0 when nothing matches and also when the lookup cannot run, so a caller cannot tell the
// two apart.
int64_t relay_own_directed_row(event_loop *loop, int32_t state, uint16_t crc16) {
    uint8_t own[6];
    if (!loop || !event_loop_get_station_manager(loop) || !el_own_packed(loop, own)) return 0;
    scratch_arena scratch = new_scratch();
    if (!scratch) return 0;
    outbox_item items[k_rows_own];
    const int n = station_manager_outbox_list(event_loop_get_station_manager(loop), state, k_rows_own,
                                              scratch.get(), items, k_rows_own);
    for (int i = 0; i < n; ++i) {
        const outbox_item &item = items[i];
        uint8_t dest[6];
        // The CRC covers the addressee, so a row without a body or with a destination that does
        // not pack cannot be compared and is passed over.
        if (item.kind != OUTBOX_KIND_MAIL || !item.body || item.body_len <= 0 || !item.dst ||
            !callsign_compress(item.dst, dest))
            continue;
        if (row_crc(own, dest, item) == crc16) return item.id;
        // The CRC without an addressee is accepted as well, except for deferred rows: in that
        // state only the form with the addressee counts here, and row_after_lapse looks for the
        // other one.
        if (state != OUTBOX_DEFERRED && row_crc(own, nullptr, item) == crc16) return item.id;
    }
    return 0;
}

void relay_resolve_held(event_loop *loop, int64_t outbox_id, uint16_t crc16, const char *by, const char *why) {
    if (!loop || !event_loop_get_station_manager(loop)) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (outbox_id == 0) {
        struct Try {
            int32_t state;
            const char *why;
        };
        // The first state with a match wins. If one copy is deferred and another failed, the
        // deferred row becomes held and the failed one is not looked at.
        for (Try t : {Try{OUTBOX_DEFERRED, "deferred_row"}, Try{OUTBOX_AIRING, "airing_row"},
                      Try{OUTBOX_PENDING, "pending_row"}, Try{OUTBOX_FAILED, "failed_row"}}) {
            outbox_id = relay_own_directed_row(loop, t.state, crc16);
            if (!outbox_id) continue;
            why = t.why;
            // A pending row may still wait in the send queue; without the drop it could go on air
            // although net control now holds the message.
            if (t.state == OUTBOX_PENDING) air_send_queue_drop(loop, uint32_t(outbox_id));
            break;
        }
        // No own row has this CRC, so nothing is written, published or logged.
        if (!outbox_id) return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "held by net control %s", or_text(by, "(unknown)"));
    station_manager_outbox_set_state(sm, outbox_id, OUTBOX_HELD, text);
    station_manager_outbox_set_custody(sm, outbox_id, 0, or_text(by, ""), "net control");
    // Pending relay retries end with the hold. A negative result is logged as 0 dropped.
    const int dropped = station_manager_relay_pending_drop_own(sm, outbox_id);
    event_loop_publish_tx_status(loop, uint64_t(outbox_id), "held", text);
    log_kv kv[] = {log_kv_i64("tx_id", outbox_id), log_kv_hex("crc16", crc16), log_kv_str("by", or_text(by, "")),
                   log_kv_str("via", why ? why : ""), log_kv_i32("retries_dropped", dropped < 0 ? 0 : dropped)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "relay_resolved_held", kv, std::size(kv));
}
