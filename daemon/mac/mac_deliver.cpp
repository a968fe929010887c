/*
 * Takes finished receptions to their effects on the station: stored rows, client events, relay
 * steps and offers of mail custody. mac_rx_results_deliver drains the receive sessions' handbacks
 * and passes those that are new and meant for delivery to mac_deliver_payload. That tries the
 * relay hand-off, then credit to a relayed origin, then the duplicate check, and last dispatches
 * by payload kind. The order matters, because attribution replaces the sender and CRC that the
 * later steps use as keys. The steps share the loop's rx_sessions: hand-off binding, inbound relay
 * binding, recorded attribution and geocast notice. A false result means the store did not take a
 * body, and it travels back up so that the reception is not acknowledged.
 */
#include "daemon/mac/mac_deliver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/zevra_constants.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/ota_envelope.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_overlay.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/air/msg_times.h"
#include "daemon/nets/net_orders.h"
#include "daemon/nets/net_owner.h"
#include "daemon/nets/net_report.h"
#include "daemon/nets/net_roster_req.h"
#include "daemon/nets/net_seat.h"
#include "daemon/nets/net_traffic.h"
#include "daemon/air/recent_deliveries.h"
#include "daemon/sendqueue/mail_control.h"
#include "daemon/sendqueue/inet_proxy.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/mail_custody.h"
#include "daemon/sendqueue/mail_held_asks.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/relay/relay_state.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/mac/mac_overheard.h"
#include "daemon/relay/relay_carry.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_volunteer.h"
#include "daemon/rxsessions/rx_repeat.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/overlays.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/reply_slots.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/nets.h"

namespace {

// Largest attachment whose data goes into the mail event. The test is "greater than", so 8192
// bytes still go inline as base64 while 8193 bytes are announced by length alone.
constexpr size_t k_attachment_inline_max = 8192;

// Held mail: a relayed message this station's fetch waits for is filed under the held mail's
// addressee.
bool held_fetch_dest(event_loop *loop, const char *author, uint16_t crc16, char *out, size_t cap) {
    return mail_held_fetch_dest(nets_of(loop), author, crc16, out, cap);
}
// True means the fetch has consumed the body. attribute then reports taken_by_fetch and nothing
// further is stored or published for it.
bool held_fetch_intake(event_loop *loop, const char *author, uint16_t crc16, uint32_t kind,
                       const uint8_t *body, size_t len, int32_t channel) {
    return mail_held_fetch_intake(nets_of(loop), author, crc16, kind, body, len, channel);
}
// An answer to the station's own request for internet data.
bool inet_response_received(event_loop *loop, uint8_t kind, uint8_t session, const uint8_t *payload,
                            size_t len) {
    return sendq_inet_response_received(loop, kind, session, payload, len);
}
// Mail server and courier.
void mailctl_rx(event_loop *loop, const char *from, const uint8_t *payload, size_t len) {
    sendq_mailctl_rx(loop, from, payload, len);
}
void mail_courier_consider(event_loop *loop, const payload_mail_record *mail, const char *author,
                           const char *addressee, const uint8_t *body, size_t len, uint16_t crc) {
    sendq_mail_courier_consider(loop, mail, author, addressee, body, len, crc);
}
// A mail delivered here ends the station's own GET.
void mail_get_clear(event_loop *loop) { sendq_mail_get_clear(loop); }

// The list's backing array lives until the end of the calling expression, so the pairs are valid
// during this call and must not be kept.
void log_kv_event(int level, int cat, const char *event, std::initializer_list<log_kv> kv) {
    log_write_kv(level, cat, event, kv.begin(), kv.size());
}

// Mail fields come as a pointer and a length, while the JSON builder takes terminated text; the
// copy supplies the terminator. A null pointer gives an empty string.
std::string text_of(const char *p, size_t n) { return p ? std::string(p, n) : std::string(); }

// Exact and case-sensitive. A null on either side, or on both, counts as different, so a station
// without a callsign matches no addressee.
bool same_text(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

// The message CRC over a sender text, a destination text and the body; false when either
// does not pack.
bool crc_over_texts(const char *sender, const char *dest, const uint8_t *body, size_t len, uint16_t *out) {
    // The result depends on the packed form of both texts and not on their spelling. When either
    // does not pack, *out keeps the value the caller gave it.
    uint8_t s[6], d[6];
    if (!rx_pack_any(sender, s) || !rx_pack_any(dest, d)) return false;
    // Whether the packed destination is a reserved callsign decides which addressee bytes enter
    // the CRC, so the same body gives different CRCs for a station and for a reserved destination.
    const uint8_t *addr = msg_integrity_addressee(callsign_is_reserved(d), d);
    *out = msg_integrity_crc(s, addr, body, len);
    return true;
}

// The station a mail names as its author (a callsign, not an operator's seat name); false when
// it names none.
bool mail_author_station(const payload_mail_record &m, char *out, size_t cap) {
    // A length equal to cap is refused because the terminator needs a byte; cap - 1 is the longest
    // that fits. On false, out may already hold the rejected text, so callers go by the result and
    // not by the buffer.
    if (!(m.flags & MAIL_F_AUTHOR) || !m.author || m.author_len == 0 || m.author_len >= cap) return false;
    std::memcpy(out, m.author, m.author_len);
    out[m.author_len] = '\0';
    return callsign_is_valid(out);
}

// Whether the relay binding lists this addressee. The count is also held to RX_BINDING_FILES, so a
// larger file_count cannot read past the array; the comparison ignores case and a null addressee
// matches nothing.
bool binding_files(const relay_binding &b, const char *addressee) {
    for (int i = 0; i < b.file_count && i < RX_BINDING_FILES; i++)
        if (addressee && strcasecmp(b.files[i], addressee) == 0) return true;
    return false;
}

// ---- the relay hand-off ----------------------------------------------------------------------

// True when the hand-off took the message (delivery stops).
bool take_handoff(event_loop *loop, const ota_rx_payload *p, const uint8_t *sender, int32_t channel,
                  uint64_t now) {
    rx_sessions *rx = rx_sessions_of(loop);
    // A reference, since clearing active below must reach the session state. The binding names the
    // expected station, destination and CRC, and it is usable up to and including until_ms. A
    // message from another station leaves it untouched, still waiting for its body.
    handoff_binding &h = rx->handoff;
    if (!h.active || now > h.until_ms || std::memcmp(h.sender, sender, 6) != 0) return false;
    // Taken only when the body is the one bound: its CRC for the destination matches.
    uint16_t computed = 0;
    // The texts are those of the binding, not the addressee of this delivery: a hand-off may be
    // addressed to this station on the air while its body belongs to h.dest_text.
    const bool ok =
        crc_over_texts(h.sender_text, h.dest_text, p->body, p->body_len, &computed) && computed == h.crc16;
    if (!ok) {
        log_kv_event(LOG_INFO, LOG_CAT_MAC, "relay_handoff_not_this_body",
                     {log_kv_str("from", h.sender_text), log_kv_str("dest", h.dest_text),
                      log_kv_u32("crc16", h.crc16), log_kv_u64("len", p->body_len)});
        // One wrong body from the bound station ends the binding. The relay engine is told, and
        // false lets the same body go on as an ordinary delivery.
        h.active = 0;
        relay_handoff_missed(loop, h.crc16);
        return false;
    }
    // Asked once and kept, because both the recording below and the choice between mail server and
    // air depend on the same answer.
    const bool carry = relay_volunteer_carries_to_cms(loop, h.crc16);
    // A flag passed to mac_record_overheard through the binding: raised for mail bound for the
    // server, and lowered again straight after that call so that it does not stay set for a later
    // body.
    h.deposit_carry = carry && p->kind == PAYLOAD_KIND_MAIL;
    mac_record_overheard(loop, p, h.sender_text, h.dest_text, channel, h.crc16);
    h.deposit_carry = 0;
    station_manager *sm = event_loop_get_station_manager(loop);
    // No stored body under this sender, destination and CRC, even after the recording above, means
    // it has to be stored here. Otherwise the relay would go on without a body filed for the
    // destination it carries to.
    if (sm && station_manager_message_len_by_crc16(sm, h.crc16, h.sender_text, h.dest_text) <= 0) {
        rx_time_place when{};
        rx_time_place_of(loop, h.sender, p->has_tick, p->tick, &when);
        if (mac_store_message(loop, p, h.sender_text, h.dest_text, h.crc16, p->kind, channel, nullptr, -1,
                              when) > 0)
            log_kv_event(
                LOG_INFO, LOG_CAT_MAC, "relay_handoff_body_kept",
                {log_kv_str("from", h.sender_text), log_kv_str("dest", h.dest_text),
                 log_kv_u32("crc16", h.crc16), log_kv_str("why", "already_filed_under_another_addressee")});
    }
    log_kv_event(LOG_INFO, LOG_CAT_MAC, "relay_handoff_received",
                 {log_kv_str("from", h.sender_text), log_kv_str("dest", h.dest_text),
                  log_kv_u32("crc16", h.crc16), log_kv_u64("len", p->body_len)});
    // Just the flag is cleared. The log lines and relay calls below still read the texts and the
    // CRC from the binding.
    h.active = 0;
    if (carry) {
        // The mail server has it now (or a cluster member takes it there): nothing goes on the air.
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "relay_carry_to_mailserver",
                     {log_kv_str("from", h.sender_text), log_kv_str("dest", h.dest_text),
                      log_kv_u32("crc16", h.crc16), log_kv_bool("deposit", p->kind == PAYLOAD_KIND_MAIL)});
        // The carry ends here: the volunteer place is given up and relay_handoff_taken is not
        // reached, which is what keeps the relay engine from carrying the body further.
        relay_volunteer_reset(loop, "volunteer_place_cleared", "carried_to_mailserver");
        return true;
    }
    // A hop of a mail held here under another author is refused, and a body this station
    // volunteered to hold for the net is kept as held mail: neither is carried on.
    if (const relay_engine *eng = relay_engine_of(loop);
        eng && eng->volunteer.active && eng->volunteer.crc16 == h.crc16 &&
        (mail_held_hop_refused(nets_of(loop), h.sender_text, h.dest_text, h.crc16) ||
         (eng->volunteer.for_held && mail_held_handed(nets_of(loop), h.sender_text, h.dest_text, h.crc16,
                                                      p->body, p->body_len, p->kind == PAYLOAD_KIND_MAIL)))) {
        sendq_mail_held_asks_run(loop);  // the TAKEN notice of a body kept
        relay_volunteer_reset(loop, "volunteer_place_cleared", "hop_refused_or_kept");
        return true;
    }
    // The relay engine carries on (or clears its place) from here.
    relay_handoff_taken(loop, h.crc16);
    return true;
}

// ---- relay attribution -----------------------------------------------------------------------

struct credit {
    // False while the fields below describe the station heard, true once they describe the origin
    // a relay named. The fields have no defaults, so mac_deliver_payload fills them before
    // attribute may replace them.
    bool attributed = false;
    uint8_t sender[6];
    char sender_text[11];
    uint16_t crc;
};

// With none or taken_by_fetch the caller's credit is unchanged; credited means all of its fields
// were overwritten. After taken_by_fetch the caller must stop, as the body has been consumed.
enum class attribution_result { none, credited, taken_by_fetch };

// Whether the origin a relay names sent this body: its CRC over the origin and the addressee (a
// held mail's own, or everyone for a mail the origin sent to all) is the one named. computed: the
// CRC over the addressee.
bool origin_sent_body(event_loop *loop, const ota_rx_payload *p, const char *orig_text, uint16_t origin_crc,
                      const char *addressee, uint16_t *computed) {
    // The CRC has to be taken over the addressee the origin used. For a held mail that is the held
    // mail's own addressee, which can differ from the one this delivery names, so the fetch is
    // asked first.
    char dest[16] = "";
    if (!held_fetch_dest(loop, orig_text, origin_crc, dest, sizeof dest))
        text_copy(dest, sizeof dest, addressee, 15);
    // When a text does not pack, computed stays as the caller set it and the test for everyone
    // below is skipped as well.
    const bool packs = crc_over_texts(orig_text, dest, p->body, p->body_len, computed);
    if (packs && *computed == origin_crc) return true;
    // A courier carries a mail the origin sent to everyone: its CRC names no addressee.
    uint16_t to_all = 0;
    // The second CRC goes to a local, so a mismatch logged by the caller still shows the CRC over
    // the addressee.
    return packs && crc_over_texts(orig_text, CALLSIGN_BROADCAST, p->body, p->body_len, &to_all) &&
           to_all == origin_crc;
}

// Finds the origin behind a relayed body and credits it once the body's CRC proves the claim. Two
// sources can name it: the inbound binding, which has an expiry and a list of addressees, and the
// record mac_rx_results_deliver sets from the handback's link. When both apply the record wins.
attribution_result attribute(event_loop *loop, const ota_rx_payload *p, const uint8_t *sender,
                             const char *sender_text, const char *addressee, int32_t channel, uint64_t now,
                             credit *c) {
    rx_sessions *rx = rx_sessions_of(loop);
    relay_binding &b = rx->inbound;
    relay_attribution &a = rx->attribution;
    const uint8_t *origin = nullptr;
    const char *origin_text = nullptr;
    uint16_t origin_crc = 0;
    const char *source = nullptr;
    uint8_t binding_origin[6]{};
    // False when the binding's link gives no origin that packs; such a binding can neither credit
    // a body nor be spent by one.
    const bool binding_named = link_note_origin_packed(&b.source, binding_origin);
    if (b.active && now <= b.expires_ms && std::memcmp(b.relay, sender, 6) == 0 &&
        binding_files(b, addressee)) {
        // The record describes this very handback, so it goes before the binding. The binding is
        // spent with it just when both name the same origin and CRC. If the record names CRC 100
        // and the binding CRC 200, the binding stays active for the body it was made for.
        if (a.present && std::memcmp(a.relay, sender, 6) == 0) {
            origin = a.origin;
            origin_text = a.origin_text;
            origin_crc = a.origin_crc16;
            source = "recorded";
            if (binding_named && std::memcmp(binding_origin, a.origin, 6) == 0 &&
                b.source.origin_crc16 == a.origin_crc16)
                b.active = 0;
        } else if (binding_named) {
            // With no record from this relay the binding itself names the origin. It is spent at
            // this point, before the CRC is checked, so a body that then fails the check has used
            // it up too.
            origin = binding_origin;
            origin_text = b.source.origin_text;
            origin_crc = b.source.origin_crc16;
            source = "binding";
            b.active = 0;
        }
    } else if (a.present && std::memcmp(a.relay, sender, 6) == 0) {
        // A record from this relay is enough without a usable binding, for instance when the
        // binding has expired or does not list the addressee.
        origin = a.origin;
        origin_text = a.origin_text;
        origin_crc = a.origin_crc16;
        source = "recorded";
    }
    // No origin was named for this relay, so the station heard remains the sender and nothing is
    // logged.
    if (!origin) return attribution_result::none;
    // Copies: clearing the binding or the record must not change what is credited.
    uint8_t orig[6];
    std::memcpy(orig, origin, 6);
    char orig_text[11];
    text_copy(orig_text, sizeof orig_text, origin_text, 10);
    log_kv_event(LOG_INFO, LOG_CAT_MAC, "rx_relay_attributed",
                 {log_kv_str("orig", orig_text), log_kv_str("via", sender_text), log_kv_str("to", addressee),
                  log_kv_u32("crc16", origin_crc), log_kv_str("source", source)});
    uint16_t computed = 0;
    if (!origin_sent_body(loop, p, orig_text, origin_crc, addressee, &computed)) {
        // Only a body whose origin CRC matches is credited to the origin; the relay stays the sender.
        log_kv_event(
            LOG_WARN, LOG_CAT_MAC, "rx_relay_for_identity_mismatch",
            {log_kv_str("orig", orig_text), log_kv_str("via", sender_text), log_kv_u32("crc16", origin_crc),
             log_kv_u32("computed", computed), log_kv_u64("len", p->body_len)});
        return attribution_result::none;
    }
    // Reached after the CRC check, so a body that does not match its claimed origin teaches the
    // station database no route through this relay.
    if (event_loop_get_station_manager(loop))
        station_manager_record_relay_route(event_loop_get_station_manager(loop), orig_text, sender_text);
    // Asked before the credit is filled in: a body that a held-mail fetch waits for is filed there
    // and must not be delivered a second time as an ordinary message.
    if (held_fetch_intake(loop, orig_text, origin_crc, p->kind, p->body, p->body_len, channel))
        return attribution_result::taken_by_fetch;
    c->attributed = true;
    std::memcpy(c->sender, orig, 6);
    text_copy(c->sender_text, sizeof c->sender_text, orig_text, 10);
    c->crc = origin_crc;
    return attribution_result::credited;
}

// ---- duplicates ------------------------------------------------------------------------------

void offer_bundle_custody(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *addressee) {
    const uint8_t *mails[MAIL_BUNDLE_MAX];
    size_t lens[MAIL_BUNDLE_MAX];
    const int n = payload_mail_bundle_decode(p->body, p->body_len, mails, lens, MAIL_BUNDLE_MAX);
    // A count of zero or less, from an empty or undecodable bundle, makes the loop do nothing.
    for (int i = 0; i < n; i++) {
        payload_mail_record m;
        // One mail that does not decode is passed over and the rest of the bundle is still
        // offered.
        if (payload_mail_decode(mails[i], lens[i], &m) != 0) continue;
        // The CRC of the reception covers the whole bundle, so each mail inside gets one of its
        // own, over the sender and that mail's bytes.
        const uint16_t inner = mac_bundle_inner_crc16(sender, mails[i], lens[i]);
        mac_mail_offer_custody(loop, &m, sender, addressee, mails[i], lens[i], inner);
    }
}

void offer_duplicate_mail(event_loop *loop, const ota_rx_payload *p, const char *sender,
                          const char *addressee, uint16_t crc) {
    // Duplicates addressed to a single station end here. For mail to everyone a repeat still
    // matters, because the sender may be waiting for a station to answer or to take custody.
    if (!addressee || strcasecmp(addressee, CALLSIGN_BROADCAST) != 0) return;
    if (p->kind == PAYLOAD_KIND_MAIL) {
        payload_mail_record m;
        if (payload_mail_decode(p->body, p->body_len, &m) != 0) return;
        // The reply slots see the repeat just as mac_deliver_one_mail shows them a first copy. The
        // bundle branch below offers custody alone.
        rx_reply_slots_rx_mail(loop, &m, sender, crc, platform_time_ms());
        mac_mail_offer_custody(loop, &m, sender, addressee, p->body, p->body_len, crc);
    } else if (p->kind == PAYLOAD_KIND_MAIL_BUNDLE) {
        offer_bundle_custody(loop, p, sender, addressee);
    }
}

// A whole repeat of a mail delivered here, its sender having missed the answer: custody sees it
// as it sees a copy the store folds (a gateway that took it says TAKEN again), and nothing is
// stored twice.
void offer_repeated_mail(event_loop *loop, const rx_handback &r, const ota_rx_payload *p) {
    // Credited to the origin the relay names, as its first delivery was.
    const char *sender = r.sender_text;
    // Starts from the station heard and its CRC, and moves to the origin only if the link names
    // one and the body's CRC confirms it, the same proof attribute asks for.
    uint16_t crc = r.crc;
    uint16_t computed = 0;
    uint8_t origin[6];
    if (r.link.present && link_note_origin_packed(&r.link, origin) &&
        origin_sent_body(loop, p, r.link.origin_text, r.link.origin_crc16, r.addressee, &computed)) {
        sender = r.link.origin_text;
        crc = r.link.origin_crc16;
    } else if (!same_text(sender, event_loop_callsign(loop)) &&
               mac_mail_custody_skip(loop, sender, platform_time_ms())) {
        // Without a proven origin, a mail from a recent relay carrier or a gateway is not offered,
        // since the station heard need not be its author. This station's own callsign is exempt,
        // and so is a proven origin, because the test sits in the else branch.
        return;
    }
    const char *addressee = r.addressee;
    if (p->kind == PAYLOAD_KIND_MAIL_BUNDLE) {
        offer_bundle_custody(loop, p, sender, addressee);
        return;
    }
    payload_mail_record m;
    if (p->kind != PAYLOAD_KIND_MAIL || payload_mail_decode(p->body, p->body_len, &m) != 0) return;
    // Custody uses the CRC without an addressee, as mac_deliver_one_mail does, so a repeat is
    // offered under the same number as the first delivery. Zero means the sender did not pack, and
    // the reception's CRC stands in.
    uint16_t custody_crc = mac_bundle_inner_crc16(sender, p->body, p->body_len);
    if (custody_crc == 0) custody_crc = crc;
    mac_mail_offer_custody(loop, &m, sender, addressee, p->body, p->body_len, custody_crc);
}

// ---- kinds -----------------------------------------------------------------------------------

bool deliver_message(event_loop *loop, const ota_rx_payload *p, const credit &c, const char *addressee,
                     int32_t channel, const rx_time_place &when) {
    // A net bulletin is stored and published as plain text; the net code below still learns from
    // p->kind that it was a bulletin.
    const uint32_t kind = p->kind == PAYLOAD_KIND_NET_BULLETIN ? uint32_t(PAYLOAD_KIND_TEXT) : p->kind;
    int64_t id = 0;
    // Without a station manager the message is still published and handed to the nets, with id 0.
    // With one, an id of zero or less is a failure.
    if (event_loop_get_station_manager(loop)) {
        id = mac_store_message(loop, p, c.sender_text, addressee, c.crc, kind, channel, nullptr, -1, when);
        if (id <= 0) {
            log_kv_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_message_store_failed",
                         {log_kv_str("from", c.sender_text), log_kv_str("to", addressee),
                          log_kv_u32("crc16", c.crc), log_kv_u64("len", p->body_len)});
            // Leaves before the clients and the nets hear of the message, so that the retry which
            // does get stored announces it for the first time.
            return false;
        }
    }
    // -1 stands for "no tick" in the event and in the log.
    const int tick = p->has_tick ? p->tick : -1;
    if (el_control_ops_of(loop).publish_message)
        el_control_ops_of(loop).publish_message(el_control_ops_of(loop).ctx, id, c.sender_text, addressee,
                                                int(kind), false, tick, when.arrived_ms, when.written_ms,
                                                p->body, p->body_len);
    log_kv_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_message_delivered",
                 {log_kv_u32("kind", kind), log_kv_str("from", c.sender_text), log_kv_str("to", addressee),
                  log_kv_u64("len", p->body_len), log_kv_u32("crc16", c.crc), log_kv_i32("tick", tick)});
    // The two flags tell the nets whether the body may be read as text, false for applet and
    // opaque bodies, and whether it came as a bulletin.
    net_on_message(nets_of(loop), c.sender_text, addressee, c.crc, p->body, p->body_len,
                   p->kind != PAYLOAD_KIND_APPLET && p->kind != PAYLOAD_KIND_OPAQUE,
                   p->kind == PAYLOAD_KIND_NET_BULLETIN);
    return true;
}

void deliver_inet_resp(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *addressee) {
    // The body is one byte of output kind, one byte of session and then the data. A length of 2 is
    // valid and carries no data; 10 leaves 8 bytes for the waiting request.
    if (p->body_len < 2) {
        log_kv_event(LOG_WARN, LOG_CAT_INET, "rx_inet_resp_too_short",
                     {log_kv_u64("len", p->body_len), log_kv_str("from", sender)});
        return;
    }
    const uint8_t out_kind = p->body[0], session = p->body[1];
    if (inet_response_received(loop, out_kind, session, p->body + 2, p->body_len - 2)) {
        log_kv_event(
            LOG_INFO, LOG_CAT_INET, "rx_inet_resp_routed",
            {log_kv_str("from", sender), log_kv_str("to", addressee), log_kv_u32("output_kind", out_kind),
             log_kv_u32("session", session), log_kv_u64("body_len", p->body_len - 2)});
    } else {
        log_kv_event(LOG_WARN, LOG_CAT_INET, "rx_inet_resp_no_match", {log_kv_str("from", sender)});
    }
}

void deliver_overlay(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *addressee) {
    // Static storage keeps the array off the stack and its contents from one call to the next, so
    // the loop must read just the first n entries, those decoded now.
    static overlay_object objs[OVERLAY_MAX_OBJECTS];  // loop thread only
    const int n = overlay_decode(p->body, p->body_len, objs, OVERLAY_MAX_OBJECTS);
    // Only a negative count is a failure. Zero objects is a valid overlay and is logged as
    // delivered with no records.
    if (n < 0) {
        log_kv_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_overlay_decode_failed",
                     {log_kv_u64("len", p->body_len), log_kv_str("from", sender)});
        return;
    }
    int tombstones = 0, older = 0;
    const int64_t now = platform_wall_ms();
    station_manager *sm = event_loop_get_station_manager(loop);
    for (int i = 0; i < n; i++) {
        overlay_record rec{};
        station_manager_overlay_from_record(&objs[i], sender, sender, now, &rec);
        const bool deletion = objs[i].tombstone != 0;
        // Anything but 1 from the store means the record changed nothing: it is counted as older
        // and not published, so clients do not see a newer object replaced. Without a manager each
        // record goes straight to the clients.
        if (sm && station_manager_overlay_apply(sm, &rec, deletion, now) != 1) {
            older++;
            continue;
        }
        tombstones += deletion;
        char fields[1408];
        if (station_manager_overlay_json_fields(&rec, deletion, fields, sizeof fields) < 0) continue;
        char obj[1472];
        // The wrapper adds 26 characters to the fields. The longest fields text is 1407
        // characters, so 1433 plus the terminator fit the 1472 bytes. An object that did not fit
        // would be left out rather than sent cut off.
        const int w = std::snprintf(obj, sizeof obj, "{\"type\":\"overlay_object\",%s}", fields);
        if (w > 0 && size_t(w) < sizeof obj) event_loop_publish(loop, "overlay", obj);
    }
    log_kv_event(
        LOG_INFO, LOG_CAT_PROTO_RX, "rx_overlay_delivered",
        {log_kv_str("from", sender), log_kv_str("to", addressee), log_kv_i32("records", n),
         log_kv_i32("tombstones", tombstones), log_kv_i32("older", older), log_kv_u64("len", p->body_len)});
}

bool deliver_bundle(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *addressee,
                    int32_t channel, bool attributed) {
    const uint8_t *mails[MAIL_BUNDLE_MAX];
    size_t lens[MAIL_BUNDLE_MAX];
    const int n = payload_mail_bundle_decode(p->body, p->body_len, mails, lens, MAIL_BUNDLE_MAX);
    // True although nothing was stored: a retry would bring the same bytes and fail in the same
    // way, so it is not invited.
    if (n < 1) {
        log_kv_event(LOG_WARN, LOG_CAT_MAIL, "rx_mail_bundle_decode_failed",
                     {log_kv_i32("st", n), log_kv_u64("len", p->body_len), log_kv_str("from", sender)});
        return true;
    }
    log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_bundle",
                 {log_kv_str("from", sender), log_kv_str("to", addressee), log_kv_i32("mails", n),
                  log_kv_u64("len", p->body_len)});
    // The handback's reply-slot anchor is dropped before the mails are taken one by one. Otherwise
    // each mail to everyone in the bundle would reach rx_reply_slots_rx_mail under that one
    // anchor.
    rx_reply_slots_anchor_clear(loop);
    bool ok = true;
    // The delivery call stands to the left of &&, so a failure does not stop the mails after it.
    // With three mails and the second failing, ok goes true, false, false, yet the third is still
    // delivered. The bundle as a whole then reports false.
    for (int i = 0; i < n; i++)
        ok = mac_deliver_one_mail(loop, mails[i], lens[i], sender, addressee,
                                  mac_bundle_inner_crc16(sender, mails[i], lens[i]), channel, attributed) &&
             ok;
    return ok;
}

void geocast_notice_check(event_loop *loop, const char *sender, const char *addressee, uint64_t now) {
    // Expects an area notice armed earlier, which the next message to everyone within its time
    // completes. Messages to a single station leave it armed.
    geocast_notice &g = rx_sessions_of(loop)->geocast;
    if (!g.armed || now > g.expires_ms || !addressee || strcasecmp(addressee, CALLSIGN_BROADCAST) != 0)
        return;
    // Disarmed before the position is looked at, so one broadcast uses the notice up even when
    // this station is outside the area or has no usable grid.
    g.armed = 0;
    double lat = 0, lon = 0;
    if (grid_to_latlon(event_loop_get_grid(loop), &lat, &lon) != 0 ||
        !geo_address_matches_position(&g.area, lat, lon))
        return;
    log_kv_event(LOG_INFO, LOG_CAT_PROTO_RX, "rx_geocast_in_area", {log_kv_str("from", sender)});
    // The three hex escapes are the UTF-8 bytes of a dash. The space after the last one matters: a
    // hex digit there would be read as part of the escape.
    char text[128];
    std::snprintf(text, sizeof text, "Area CQ from %s \xe2\x80\x94 you are inside the addressed area.",
                  sender);
    event_loop_notify(loop, 1, "geocast_in_area", text);
}

}  // namespace

// Stores a received message record; the row id, 0 or less on failure.
int64_t mac_store_message(event_loop *loop, const ota_rx_payload *p, const char *sender, const char *receiver,
                          uint16_t crc, uint32_t kind, int32_t channel, const char *orig, int32_t orig_crc,
                          const rx_time_place &when) {
    station_manager *sm = loop ? event_loop_get_station_manager(loop) : nullptr;
    // -1 counts as failure for the callers, which accept ids above zero. deliver_message asks for
    // the manager itself first, so a station without a database does not report a failed store.
    if (!sm || !p) return -1;
    // The record borrows the body and the texts by pointer; they have to stay valid until
    // station_manager_record_message returns.
    received_message m{};
    m.body = p->body;
    m.length = int64_t(p->body_len);
    m.crc16 = crc;
    m.sender = sender;
    m.receiver = receiver;
    // An ordinary message passes null here and -1 as the CRC below, meaning that no separate
    // originating sender is recorded.
    m.orig_cs = orig;
    m.orig_crc16 = orig_crc;
    m.kind = int32_t(kind);
    m.complete = true;
    m.channel = channel;
    m.has_tick = p->has_tick;
    m.tick = p->tick;
    m.first_heard_ms = when.arrived_ms;
    m.written_ms = when.written_ms;
    return station_manager_record_message(sm, &m);
}

// 32-bit FNV-1a: each byte is XORed in before the multiplication, and the unsigned product wraps
// at 32 bits. The single byte 0x61 gives 0xE40C292C. An empty or null body returns the start
// value. It serves the duplicate check as a quick key, not as proof of integrity.
uint32_t mac_body_hash(const uint8_t *bytes, size_t len) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; bytes && i < len; i++) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

// Offers a mail first to custody and then to the courier, with the same sender, addressee and CRC.
// It does not ask mac_mail_custody_skip; callers that need that test make it beforehand.
void mac_mail_offer_custody(event_loop *loop, const payload_mail_record *m, const char *sender,
                            const char *addressee, const uint8_t *bytes, size_t len, uint16_t crc) {
    if (!loop || !rx_sessions_of(loop)) return;
    sendq_mail_custody_consider(loop, m, sender, addressee, bytes, len, crc);
    mail_courier_consider(loop, m, sender, addressee, bytes, len, crc);
}

// The null addressee leaves the destination out of the CRC, so a mail has the same number whether
// it came alone or in a bundle, and whomever it was sent to. Zero is returned when the sender does
// not pack, and callers with a CRC of their own then use that.
uint16_t mac_bundle_inner_crc16(const char *sender_text, const uint8_t *body, size_t len) {
    uint8_t s[6];
    if (!rx_pack_any(sender_text, s)) return 0;
    return msg_integrity_crc(s, nullptr, body, len);
}

// Returns the reason for not offering custody, as fixed text for the log, or null when the mail
// may be offered. Missing input also gives null. The carrier test comes first, so a gateway that
// recently relayed for someone is reported as hop_author_unknown.
const char *mac_mail_custody_skip(event_loop *loop, const char *sender, uint64_t now_ms) {
    if (!loop || !rx_sessions_of(loop) || !sender) return nullptr;
    if (relay_for_carrier_recent(loop, sender, now_ms)) return "hop_author_unknown";
    if (event_loop_get_station_manager(loop) &&
        station_manager_is_caps_inet(event_loop_get_station_manager(loop), sender))
        return "hop_is_gateway";
    return nullptr;
}

// Delivers one complete body. True means the reception is settled, including when it was a
// duplicate, did not decode or had an unknown kind; false means the store failed and a retry is
// wanted. Missing arguments count as settled.
bool mac_deliver_payload(event_loop *loop, const ota_rx_payload *payload, const uint8_t *sender,
                         const char *sender_text, const char *addressee, int32_t channel, uint16_t crc) {
    if (!loop || !rx_sessions_of(loop) || !payload || !sender || !sender_text || !addressee) return true;
    const uint64_t now = platform_time_ms();
    // Runs before any attribution, so the net sees the station actually heard on the air and not
    // an origin whose message it relayed.
    if (same_text(addressee, event_loop_callsign(loop))) ncv_follower_heard(nets_of(loop), sender_text, now);

    // Comes first because a hand-off is a body to be passed on. Once taken, it must not be
    // credited, checked as a duplicate or shown as a message to this station.
    if (take_handoff(loop, payload, sender, channel, now)) return true;

    // Starts with the station heard and the reception's CRC, which stay in force unless attribute
    // proves an origin.
    credit c;
    std::memcpy(c.sender, sender, 6);
    text_copy(c.sender_text, sizeof c.sender_text, sender_text, 10);
    c.crc = crc;
    if (attribute(loop, payload, sender, sender_text, addressee, channel, now, &c) ==
        attribution_result::taken_by_fetch)
        return true;

    // The first delivery of a run learns the messages received before a restart, so that their
    // retries are still known as retries.
    air_msg_time_seed(loop);
    // Computed over the body alone; the sender and CRC given to the check beside it are the
    // credited ones, so copies of a message brought by two different relays are both looked up
    // under its origin.
    const uint32_t hash = mac_body_hash(payload->body, payload->body_len);
    const int dup = rx_delivered_recent_check(air_delivered_recent(loop), c.sender, hash, c.crc,
                                              uint8_t(payload->kind), payload->has_tick, payload->tick, now);
    // 1 is a match by tick and 2 a match within the time window; other results go on as new.
    if (dup == 1 || dup == 2) {
        log_kv_event(
            LOG_INFO, LOG_CAT_PROTO_RX, "rx_dup_suppressed",
            {log_kv_str("kind", payload_kind_name(payload->kind)), log_kv_u64("len", payload->body_len),
             log_kv_str("from", c.sender_text), log_kv_str("to", addressee),
             log_kv_i32("tick", payload_kind_carries_tick(payload->kind) ? payload->tick : -1),
             log_kv_str("by", dup == 1 ? "tick" : "window")});
        // The repeat is not stored or announced again, but mail to everyone is still offered for
        // custody. True then lets the reception be acknowledged, which ends the sender's retries.
        offer_duplicate_mail(loop, payload, c.sender_text, addressee, c.crc);
        return true;
    }

    // Placed after the duplicate check, so a suppressed repeat neither notes a new hearing time
    // nor uses up an armed geocast notice.
    rx_time_place when{};
    rx_time_heard(loop, c.sender, payload->has_tick, payload->tick, c.attributed, &when);
    geocast_notice_check(loop, c.sender_text, addressee, now);

    // Stays true for the kinds that report no store result, such as overlays and mail control, so
    // these cannot ask for a retry.
    bool stored = true;
    switch (payload->kind) {
        case PAYLOAD_KIND_RESERVED:
            log_kv_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_kind_reserved", {log_kv_str("from", c.sender_text)});
            break;
        case PAYLOAD_KIND_TEXT:
        case PAYLOAD_KIND_OPAQUE:
        case PAYLOAD_KIND_NET_BULLETIN:
        case PAYLOAD_KIND_APPLET:
            stored = deliver_message(loop, payload, c, addressee, channel, when);
            break;
        case PAYLOAD_KIND_INET_RESP:
            deliver_inet_resp(loop, payload, c.sender_text, addressee);
            break;
        case PAYLOAD_KIND_MAIL:
            stored = mac_deliver_one_mail(loop, payload->body, payload->body_len, c.sender_text, addressee,
                                          c.crc, channel, c.attributed);
            break;
        case PAYLOAD_KIND_OVERLAY:
            deliver_overlay(loop, payload, c.sender_text, addressee);
            break;
        case PAYLOAD_KIND_MAILCTL:
            mailctl_rx(loop, c.sender_text, payload->body, payload->body_len);
            break;
        case PAYLOAD_KIND_MAIL_BUNDLE:
            stored = deliver_bundle(loop, payload, c.sender_text, addressee, channel, c.attributed);
            break;
        case PAYLOAD_KIND_NET_ROSTER:
            // A result of 2 marks a list of held mail, which is passed on together with whether it
            // was addressed to this station; other values go to the nets as a roster copy.
            if (net_roster_record(payload->body, payload->body_len) == 2) {
                rx_held_list_heard(loop, c.sender_text, payload->body, payload->body_len,
                                   same_text(addressee, event_loop_callsign(loop)));
            } else {
                net_on_roster_copy(nets_of(loop), c.sender_text, payload->body, payload->body_len);
            }
            break;
        case PAYLOAD_KIND_NET_ORDERS:
            stored = mac_deliver_net_orders(loop, payload, c.sender_text, channel, c.crc);
            break;
        default:
            log_kv_event(LOG_WARN, LOG_CAT_PROTO_RX, "rx_unknown_kind",
                         {log_kv_u32("kind", payload->kind), log_kv_str("from", c.sender_text),
                          log_kv_u64("len", payload->body_len)});
            break;
    }
    // The body is already remembered as delivered by now. Unless both memories drop it, the
    // sender's retry would be suppressed as a duplicate and the message lost. The keys are the
    // credited sender and CRC, the ones the check used.
    if (!stored) {
        rx_delivered_recent_forget(air_delivered_recent(loop), c.sender, c.crc);
        rx_repeat_forget(loop, c.sender, c.crc);
    }
    return stored;
}

// ---- mail ------------------------------------------------------------------------------------

bool mac_deliver_one_mail(event_loop *loop, const uint8_t *bytes, size_t len, const char *sender_text,
                          const char *addressee, uint16_t crc, int32_t channel, bool attributed) {
    // Handles a mail that came alone or as part of a bundle. It settles the author, files the
    // mail, offers custody, and then announces it if it is new and for this station. crc must
    // belong to sender_text, which for an attributed mail is the origin.
    if (!loop || !rx_sessions_of(loop) || !sender_text || !addressee) return true;
    payload_mail_record m;
    const int st = payload_mail_decode(bytes, len, &m);
    if (st != 0) {
        log_kv_event(LOG_WARN, LOG_CAT_MAIL, "rx_mail_decode_failed",
                     {log_kv_i32("st", st), log_kv_u64("len", len), log_kv_str("from", sender_text)});
        // Reported as settled, since a retry would carry the same undecodable bytes.
        return true;
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    const char *sender = sender_text;
    // A mail whose exact bytes are in this station's outbox is its own, brought back by another
    // station. Crediting it to this station also exempts it from the custody skip below.
    if (!same_text(sender, event_loop_callsign(loop)) && sm &&
        station_manager_outbox_find_payload(sm, bytes, len) > 0) {
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_author_self",
                     {log_kv_str("via", sender_text), log_kv_u32("crc16", crc)});
        sender = event_loop_callsign(loop);
    }
    // Who wrote it, as the reader sees it: the origin a relay-for named, else the station the mail
    // names as its author, else the station it came from. A mail brought by another station is
    // kept with its author as the originating sender.
    const char *author = sender;
    // Filled only when no relay attribution exists, since a proven origin outranks the name
    // written in the mail. author points to this buffer just when the name is valid and differs
    // from the sender.
    char named[CALLSIGN_TEXT_CAP] = "";
    if (!attributed && mail_author_station(m, named, sizeof named) && strcasecmp(named, sender) != 0)
        author = named;
    // The originating sender and its CRC as stored on the row; null and -1 mean that the sender is
    // the author as far as is known.
    const char *orig = nullptr;
    int32_t orig_crc = -1;
    uint16_t author_crc = crc;
    if (attributed) {
        orig = author;
        orig_crc = crc;
    } else if (author == named && crc_over_texts(named, addressee, bytes, len, &author_crc)) {
        // The condition above compares pointers: it asks whether author was set to the buffer, not
        // whether two texts are equal. author_crc is then the CRC over the named author and the
        // addressee, the one the author's own transmission would carry.
        orig = author;
        orig_crc = author_crc;
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_author_named",
                     {log_kv_str("author", author), log_kv_str("via", sender), log_kv_u32("crc16", author_crc)});
    }
    uint64_t att_len = 0;
    for (int i = 0; i < m.attachment_count; i++) att_len += m.attachments[i].data_len;
    const bool to_all = strcasecmp(addressee, CALLSIGN_BROADCAST) == 0;
    // Given the sender and CRC of this reception, not the named author. It runs before the insert,
    // so a mail that turns out to be folded has been shown to the reply slots as well.
    if (to_all) rx_reply_slots_rx_mail(loop, &m, sender, crc, platform_time_ms());
    mail_list_placement place{};
    mail_list_place(&place, &m, event_loop_callsign(loop));
    // Placement is worked out from the mail's own lists and this station's callsign; 1 means it is
    // filed as carried for others rather than for the reader here.
    const bool carried = mail_file_pick(&place, false) == 1;
    const uint64_t now = platform_time_ms();
    // Only an unproven sender is tested. An attributed mail has a known origin, and this station's
    // own mail needs no such check.
    const char *skip = (!attributed && !same_text(sender, event_loop_callsign(loop)))
                           ? mac_mail_custody_skip(loop, sender, now)
                           : nullptr;
    int64_t id = 0;
    int folded = 0;
    if (sm) {
        // mark lives to the end of this block, so it covers the insert and is gone before custody
        // is offered.
        const rx_origin_scope mark(skip != nullptr);
        id = station_manager_mail_insert(sm, &m, author, addressee, crc, bytes, len, platform_wall_ms(),
                                         channel, orig, orig_crc, &folded);
        // Only a negative id is a failure here, unlike mac_store_message, whose callers also
        // refuse zero.
        if (id < 0) {
            log_kv_event(LOG_WARN, LOG_CAT_MAIL, "rx_mail_insert_failed",
                         {log_kv_str("from", author), log_kv_str("to", addressee)});
            return false;  // neither announced nor offered on: the sender's retry is taken
        }
    }
    // Taken over the sender rather than the named author, and without an addressee, so that it
    // matches what offer_repeated_mail computes for a later repeat.
    uint16_t custody_crc = mac_bundle_inner_crc16(sender, bytes, len);
    if (custody_crc == 0) custody_crc = crc;
    if (skip) {
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "mail_custody_skipped",
                     {log_kv_str("why", skip), log_kv_str("from", sender), log_kv_u32("crc16", custody_crc)});
    } else {
        // Stands before the folded and carried returns on purpose: a copy already on file, or one
        // carried for others, is still offered, so a station that took custody can answer again.
        mac_mail_offer_custody(loop, &m, sender, addressee, bytes, len, custody_crc);
    }
    // The store already had this mail, so the reader has been told of it once and gets no second
    // event or notice.
    if (folded) {
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_dup_folded",
                     {log_kv_str("from", author), log_kv_i64("id", id)});
        return true;
    }
    // Mail kept for other stations ends here: it does not end this station's own GET and does not
    // show up as new mail.
    if (carried) {
        log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_carried",
                     {log_kv_str("from", author), log_kv_str("to", addressee), log_kv_i64("id", id),
                      log_kv_u32("to_n", m.to_count), log_kv_u32("cc_n", m.cc_count),
                      log_kv_u32("crc16", crc), log_kv_u64("len", len)});
        return true;
    }
    mail_get_clear(loop);
    // The flag alone is not enough: a subject of length zero counts as none, in the notice as well
    // as in the net report.
    const bool has_subject = (m.flags & MAIL_F_SUBJECT) && m.subject_len > 0;
    log_kv_event(LOG_INFO, LOG_CAT_MAIL, "rx_mail_delivered",
                 {log_kv_str("from", author), log_kv_str("to", addressee), log_kv_i64("id", id),
                  log_kv_u32("to_n", m.to_count), log_kv_u32("cc_n", m.cc_count),
                  log_kv_bool("subject", has_subject), log_kv_bool("reply", (m.flags & MAIL_F_REPLY_TO) != 0),
                  log_kv_u32("body_len", m.body_len), log_kv_u32("att_n", m.attachment_count),
                  log_kv_u64("att_len", att_len), log_kv_u32("crc16", crc), log_kv_u64("len", len)});
    if (same_text(addressee, event_loop_callsign(loop)))
        net_report_heard(nets_of(loop), author,
                         net_report_subject(m.subject, has_subject ? m.subject_len : 0));
    mac_mail_publish_event(loop, &m, author, addressee, id, "rf");
    // The precision in %.*s bounds the read, as the subject is a pointer with a length. A longer
    // text is cut to 255 characters by snprintf.
    char text[256];
    if (has_subject)
        std::snprintf(text, sizeof text, "New mail from %s: %.*s", author, int(m.subject_len), m.subject);
    else
        std::snprintf(text, sizeof text, "New mail from %s", author);
    event_loop_notify(loop, 0, "mail_received", text);
    return true;
}

namespace {

// "name": the packed callsigns as an array of texts (always present, empty when none).
void add_callsign_array(json_builder *b, const char *name, const uint8_t (*list)[6], int count) {
    // Serves both "to" and "cc", each held to MAIL_MAX_TO entries. An entry that does not unpack
    // is left out, so the array can be shorter than count.
    char cs[16];
    json_builder_add_key(b, name);
    json_builder_array_start(b);
    // A callsign's characters need no escaping.
    for (int i = 0; i < count && i < MAIL_MAX_TO; i++)
        if (callsign_decompress(list[i], cs, sizeof cs))
            json_builder_add_element(b, ("\"" + std::string(cs) + "\"").c_str());
    json_builder_array_end(b);
    // Separates this array from the key the caller adds next. The attachments array has no such
    // comma after it, because the object ends there.
    json_builder_append_comma(b);
}

}  // namespace

// Builds the client event for a mail. The caller owns the returned text and releases it with
// std::free; null means no mail was given or the builder failed. Optional fields appear only when
// their flag is set, so clients must accept missing keys.
char *mac_mail_event_json(const payload_mail_record *m, const char *sender, const char *addressee,
                          int64_t mail_id) {
    if (!m) return nullptr;
    // Estimates the size: a fixed part, the body in base64, and for each attachment 256 bytes,
    // twice its name to leave room for escaping, and its inline data. A body of 300 bytes adds at
    // least 400; an attachment of 20000 bytes is counted as 8192.
    size_t cap = 1024 + base64_encoded_size(m->body_len);
    for (int i = 0; i < m->attachment_count; i++)
        cap += 256 + m->attachments[i].name_len * 2 +
               base64_encoded_size(std::min<size_t>(m->attachments[i].data_len, k_attachment_inline_max));
    json_builder b;
    json_builder_create(&b, cap);
    json_builder_object_start(&b);
    json_builder_add_string(&b, "type", "mail_received");
    json_builder_add_int64(&b, "mail_id", mail_id);
    json_builder_add_string(&b, "from", sender ? sender : "");
    json_builder_add_string(&b, "addressee", addressee ? addressee : "");
    json_builder_add_int(&b, "version", m->version);
    add_callsign_array(&b, "to", m->to, m->to_count);
    add_callsign_array(&b, "cc", m->cc, m->cc_count);
    if (m->flags & MAIL_F_REPLY_TO) json_builder_add_int(&b, "in_reply_to_crc16", m->in_reply_to_crc16);
    // Display name, author and position are each cut to 31 bytes whatever length the mail states.
    if (m->flags & MAIL_F_FROM_DISPLAY)
        json_builder_add_string(&b, "from_display",
                                text_of(m->from_display, std::min<size_t>(m->from_display_len, 31)).c_str());
    if (m->flags & MAIL_F_SUBJECT)
        json_builder_add_string(&b, "subject", text_of(m->subject, m->subject_len).c_str());
    if ((m->flags & MAIL_F_AUTHOR) && m->author_len)
        json_builder_add_string(&b, "author",
                                text_of(m->author, std::min<size_t>(m->author_len, 31)).c_str());
    if ((m->flags & MAIL_F_AUTHOR) && m->position_len)
        json_builder_add_string(&b, "position",
                                text_of(m->position, std::min<size_t>(m->position_len, 31)).c_str());
    // The string is sized for the encoder, which writes into it directly. If encoding fails, both
    // body_len and body_b64 are left out, so a length does not appear without its data.
    std::string b64(base64_encoded_size(m->body_len), '\0');
    if (base64_encode(m->body, m->body_len, b64.data(), b64.size()) >= 0) {
        json_builder_add_int64(&b, "body_len", m->body_len);
        json_builder_add_string(&b, "body_b64", b64.c_str());
    }
    json_builder_add_key(&b, "attachments");
    json_builder_array_start(&b);
    for (int i = 0; i < m->attachment_count; i++) {
        const payload_mail_attachment &a = m->attachments[i];
        json_builder_object_start(&b);
        json_builder_add_string(&b, "name", text_of(a.name, a.name_len).c_str());
        json_builder_add_int(&b, "mime_code", int(a.mime_code));
        json_builder_add_string(&b, "mime_name", payload_mail_mime_name(a.mime_code));
        json_builder_add_int64(&b, "data_len", a.data_len);
        // Three cases: above the limit the client gets the limit and no data, up to the limit it
        // gets the whole data, and an empty attachment has neither key. data_len above gives the
        // true size in each case.
        if (a.data_len > k_attachment_inline_max) {
            json_builder_add_int(&b, "data_truncated_at_bytes", int(k_attachment_inline_max));
        } else if (a.data_len > 0) {
            std::string d(base64_encoded_size(a.data_len), '\0');
            if (base64_encode(a.data, a.data_len, d.data(), d.size()) >= 0)
                json_builder_add_string(&b, "data_b64", d.c_str());
        }
        json_builder_object_end(&b);
        json_builder_append_comma(&b);
    }
    json_builder_array_end(&b);
    json_builder_object_end(&b);
    char *out = json_builder_finish(&b);
    // On success the text has passed to the caller; on failure the builder still holds its memory,
    // which is released here.
    if (!out) json_builder_free(&b);
    return out;
}

void mac_mail_publish_event(event_loop *loop, const payload_mail_record *mail, const char *sender,
                            const char *addressee, int64_t mail_id, const char *via) {
    // The arrival is logged even when there is no loop or no client publisher. Those are tested
    // before the JSON is built, which spares the encoding when nobody would receive it.
    if (!mail) return;
    log_kv_event(LOG_INFO, LOG_CAT_MAIL, "mail_arrived",
                 {log_kv_str("via", via ? via : ""), log_kv_i64("id", mail_id),
                  log_kv_str("from", sender ? sender : ""), log_kv_str("to", addressee ? addressee : ""),
                  log_kv_bool("subject", (mail->flags & MAIL_F_SUBJECT) && mail->subject_len > 0),
                  log_kv_u32("body_len", mail->body_len), log_kv_u32("att_n", mail->attachment_count)});
    if (!loop || !el_control_ops_of(loop).publish) return;
    char *json = mac_mail_event_json(mail, sender, addressee, mail_id);
    if (!json) return;
    event_loop_publish(loop, "mail", json);
    std::free(json);
}

// Stores net orders, which travel as a mail, once the nets accept them. False is returned only for
// a failed insert; orders that do not decode or are refused count as settled, since a retry would
// not change the outcome.
bool mac_deliver_net_orders(event_loop *loop, const ota_rx_payload *payload, const char *sender_text,
                            int32_t channel, uint16_t crc) {
    if (!loop || !rx_sessions_of(loop) || !payload) return true;
    payload_mail_record m;
    const int st = payload_mail_decode(payload->body, payload->body_len, &m);
    if (st != 0) {
        log_kv_event(
            LOG_WARN, LOG_CAT_MAIL, "rx_net_orders_decode_failed",
            {log_kv_i32("st", st), log_kv_u64("len", payload->body_len), log_kv_str("from", sender_text)});
        return true;
    }
    station_manager *sm = event_loop_get_station_manager(loop);
    // The judgement stands on the left, so the nets see the orders even on a station without a
    // database.
    if (!net_orders_judge_mail(nets_of(loop), sender_text, &m, payload->body, payload->body_len) || !sm)
        return true;
    // The row is filed under the first "to" callsign of the mail, or under an empty text when
    // there is none, and not under the address of the reception.
    char to[16] = "";
    if (m.to_count > 0) callsign_decompress(m.to[0], to, sizeof to);
    int folded = 0;
    const int64_t id =
        station_manager_mail_insert(sm, &m, sender_text, to, crc, payload->body, payload->body_len,
                                    platform_wall_ms(), channel, nullptr, -1, &folded);
    if (id < 0) {
        log_kv_event(LOG_WARN, LOG_CAT_MAIL, "rx_mail_insert_failed",
                     {log_kv_str("from", sender_text), log_kv_str("to", to)});
        return false;
    }
    // A folded copy is not announced again, but the nets are still told of it with the row's id.
    if (!folded) mac_mail_publish_event(loop, &m, sender_text, to, id, "net_orders");
    net_orders_stored(nets_of(loop), sender_text, &m, payload->body, payload->body_len, id,
                      platform_time_ms());
    return true;
}

// Drains the finished receptions of one receive event and returns the code to answer with. If a
// delivery failed, RX_DIRECTED and RX_RESERVED become RX_NONE; other codes pass through unchanged.
// One failure is enough, even if other handbacks of the same event were stored.
int mac_rx_results_deliver(event_loop *loop, int code) {
    bool failed = false;
    rx_handback r;
    while (rx_handback_take(loop, &r)) {
        if (r.series_superseded) {
            // A superseded series carries nothing to deliver; the relay code learns whose series
            // it was and the loop goes on.
            relay_series_superseded(loop, r.sender);
            continue;
        }
        const ota_rx_payload p = rx_handback_payload(&r);
        // A repeat was delivered before, so it skips mac_deliver_payload and cannot set failed;
        // its mail is just offered for custody again.
        if (r.repeat) {
            offer_repeated_mail(loop, r, &p);
            continue;
        }
        // The anchor has to be in place before delivery, where rx_reply_slots_rx_mail may be
        // called, and it is cleared after this handback so that the next one does not inherit its
        // timing.
        if (r.anchored)
            rx_reply_slots_anchor(loop, r.anchor_ms, r.anchor_bulk, r.anchor_lane, platform_time_ms(), r.anchor_slots);
        {
            // Covers the overheard recording and the delivery alike, and ends with this block.
            const rx_origin_scope mark;
            if (r.overheard) {
                mac_record_overheard(loop, &p, r.sender_text, r.addressee, r.channel, r.crc);
            } else {
                // The record is set for this one handback and cleared right after its delivery.
                // Left in place, it could credit the next body from the same relay to the wrong
                // origin.
                rx_attribution_set(loop, r.sender, r.sender_text, &r.link);
                failed |= !mac_deliver_payload(loop, &p, r.sender, r.sender_text, r.addressee, r.channel, r.crc);
                if (rx_sessions *rx = rx_sessions_of(loop)) rx->attribution.present = 0;
            }
        }
        if (r.anchored) rx_reply_slots_anchor_clear(loop);
    }
    rx_sessions_hold_note(loop);  // what this event opened or closed
    // A message the store did not take is never acknowledged: the sender's retry is stored.
    return failed && (code == RX_DIRECTED || code == RX_RESERVED) ? RX_NONE : code;
}
