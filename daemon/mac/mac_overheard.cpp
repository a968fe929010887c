#include "daemon/mac/mac_overheard.h"

#include <strings.h>

#include <initializer_list>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/link_note.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/nets/nets.h"

namespace {

void log_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

bool is_broadcast_text(const char *t) { return t && strcasecmp(t, CALLSIGN_BROADCAST) == 0; }

bool binding_applies(const relay_binding &b, const char *sender, const char *addressee, uint64_t now) {
    if (!b.active || now > b.expires_ms || strcasecmp(b.relay_text, sender) != 0) return false;
    for (int i = 0; i < b.file_count && i < RX_BINDING_FILES; i++)
        if (addressee && strcasecmp(b.files[i], addressee) == 0) return true;
    return false;
}

// Held mail: a delivery of a held message seen on the air.
void held_delivery_seen(event_loop *loop, const char *via, const char *addressee, const char *author,
                        uint16_t crc16, uint16_t hop_crc16, const uint8_t *body, size_t len) {
    mail_held_delivery_seen(nets_of(loop), via, addressee, author, crc16, hop_crc16, body, len);
}
// Another station answered a request for internet data: our own answer to it is dropped.
void inet_response_heard(event_loop *loop, const char *requester, uint8_t session) {
    sendq_inet_response_heard(loop, requester, session);
}

}  // namespace

void mac_overhear_one_mail(event_loop *loop, const uint8_t *bytes, size_t len, const char *sender,
                           const char *addressee, int32_t channel, uint16_t crc, const char *origin,
                           int32_t origin_crc) {
    if (!loop || !rx_sessions_of(loop) || !sender || !addressee) return;
    payload_mail_record m;
    if (payload_mail_decode(bytes, len, &m) != 0) {
        log_event(LOG_WARN, LOG_CAT_MAIL, "rx_overheard_mail_decode_failed",
                  {log_kv_str("from", sender), log_kv_u32("crc16", crc)});
        return;
    }
    const bool has_origin = origin && origin[0];
    const bool note_held = has_origin && origin_crc >= 0 && !is_broadcast_text(addressee);
    if (has_origin && strcasecmp(origin, event_loop_callsign(loop)) == 0) {
        // This station's own mail carried by a relay: nothing to keep.
        if (note_held)
            held_delivery_seen(loop, sender, addressee, origin, uint16_t(origin_crc), crc, bytes, len);
        log_event(
            LOG_INFO, LOG_CAT_MAIL, "rx_overheard_own_mail",
            {log_kv_str("via", sender), log_kv_str("to", addressee), log_kv_i32("orig_crc16", origin_crc)});
        return;
    }
    const char *skip = has_origin ? nullptr : mac_mail_custody_skip(loop, sender, platform_time_ms());
    int64_t id = -1;
    if (station_manager *sm = event_loop_get_station_manager(loop)) {
        const rx_origin_scope mark(skip != nullptr);
        int folded = 0;
        id = station_manager_mail_insert(sm, &m, sender, addressee, crc, bytes, len, platform_wall_ms(),
                                         channel, has_origin ? origin : nullptr, has_origin ? origin_crc : -1,
                                         &folded);
    }
    if (note_held) held_delivery_seen(loop, sender, addressee, origin, uint16_t(origin_crc), crc, bytes, len);
    log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_overheard_recorded",
              {log_kv_str("from", sender), log_kv_str("to", addressee), log_kv_str("kind", "mail"),
               log_kv_u32("crc16", crc), log_kv_u64("len", len), log_kv_i64("mail_id", id)});
    if (is_broadcast_text(addressee)) {
        mac_mail_offer_custody(loop, &m, sender, addressee, bytes, len, crc);
    } else if (rx_sessions_of(loop)->handoff.deposit_carry) {
        sendq_mail_carry_deposit(loop, &m, sender, bytes, len, crc);
    } else if (skip) {
        log_event(LOG_INFO, LOG_CAT_MAIL, "mail_custody_skipped",
                  {log_kv_str("why", skip), log_kv_str("from", sender), log_kv_u32("crc16", crc)});
    } else {
        // A gateway leaves mail overheard on its way to another station at the mail server too.
        sendq_mail_custody_start(loop, &m, has_origin ? origin : sender, bytes, len, crc, true);
    }
}

void mac_record_overheard(event_loop *loop, const ota_rx_payload *p, const char *sender,
                          const char *addressee, int32_t channel, uint16_t crc) {
    if (!loop || !rx_sessions_of(loop) || !p || !sender || !addressee) return;
    station_manager *sm = event_loop_get_station_manager(loop);
    if (!sm) return;
    rx_sessions *rx = rx_sessions_of(loop);
    const uint64_t now = platform_time_ms();
    // Provenance: this station's own message relayed, else another station's inbound relay.
    char origin[11] = "";
    int32_t origin_crc = -1;
    uint8_t origin_packed[6]{};
    bool provenance = false;
    for (relay_binding *b : {&rx->own, &rx->inbound}) {
        if (!binding_applies(*b, sender, addressee, now)) continue;
        if (b == &rx->own) {
            text_copy(origin, sizeof origin, event_loop_callsign(loop), 10);
            rx_pack_any(origin, origin_packed);
        } else {
            text_copy(origin, sizeof origin, b->source.origin_text, 10);
            link_note_origin_packed(&b->source, origin_packed);
        }
        origin_crc = b->source.origin_crc16;
        b->active = 0;
        provenance = true;
        log_event(
            LOG_INFO, LOG_CAT_PROTO_RX, "rx_overhear_provenance",
            {log_kv_str("orig", origin), log_kv_str("via", sender), log_kv_i32("orig_crc16", origin_crc)});
        break;
    }
    switch (p->kind) {
        case PAYLOAD_KIND_MAIL:
            mac_overhear_one_mail(loop, p->body, p->body_len, sender, addressee, channel, crc,
                                  provenance ? origin : nullptr, origin_crc);
            if (!provenance || strcasecmp(origin, event_loop_callsign(loop)) != 0 ||
                is_broadcast_text(addressee))
                return;
            break;
        case PAYLOAD_KIND_NET_ORDERS:
            mac_deliver_net_orders(loop, p, sender, channel, crc);
            return;
        case PAYLOAD_KIND_NET_ROSTER:
            if (net_roster_record(p->body, p->body_len) == 2) {
                rx_held_list_heard(loop, sender, p->body, p->body_len, false);
                return;
            }
            break;
        case PAYLOAD_KIND_INET_RESP:
            if (p->body_len > 2) inet_response_heard(loop, addressee, p->body[1]);
            break;
        case PAYLOAD_KIND_MAIL_BUNDLE: {
            const uint8_t *mails[MAIL_BUNDLE_MAX];
            size_t lens[MAIL_BUNDLE_MAX];
            const int n = payload_mail_bundle_decode(p->body, p->body_len, mails, lens, MAIL_BUNDLE_MAX);
            for (int i = 0; i < n; i++)
                mac_overhear_one_mail(loop, mails[i], lens[i], sender, addressee, channel,
                                      mac_bundle_inner_crc16(sender, mails[i], lens[i]),
                                      provenance ? origin : nullptr, origin_crc);
            break;
        }
        default:
            break;
    }
    // One row per message: a copy heard in an earlier airing is not stored again.
    if (station_manager_has_message_by_crc16(sm, crc, sender, addressee)) {
        log_event(LOG_DEBUG, LOG_CAT_PROTO_RX, "rx_overheard_already_stored",
                  {log_kv_str("from", sender), log_kv_str("to", addressee), log_kv_u32("crc16", crc)});
        return;
    }
    rx_time_place when{};
    uint8_t sender_packed[6]{};
    rx_pack_any(sender, sender_packed);
    rx_time_place_of(loop, provenance ? origin_packed : sender_packed, p->has_tick, p->tick, &when);
    mac_store_message(loop, p, sender, addressee, crc, p->kind, channel, provenance ? origin : nullptr,
                      origin_crc, when);
    log_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_overheard_recorded",
              {log_kv_str("from", sender), log_kv_str("to", addressee),
               log_kv_str("kind", payload_kind_name(p->kind)), log_kv_u32("crc16", crc),
               log_kv_u64("len", p->body_len), log_kv_i32("mail_id", -1)});
}
