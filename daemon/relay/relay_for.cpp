#include "daemon/relay/relay_for.h"
#include "daemon/relay/relay_route.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/frame_rx.h"
#include "daemon/loop/mac_emit.h"
#include "daemon/nets/mail_held.h"
#include "daemon/loop/tx_kind.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/tx/mac_input.h"
#include "daemon/tx/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"

namespace {

struct pick {
    int code;
    bool handoff;  // a hand-off frame, else a relay-for frame
    uint8_t packed[6];
    uint16_t crc;
};

// The first match wins: hand-off send, the mail server's custody delivery, courier mail, held
// mail net control delivers, the transfer's carry. Each mail role names the mail's author and CRC.
pick decide(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, bool log_withheld) {
    pick p{};
    uint8_t slot_packed[6];
    uint16_t slot_crc = 0;
    const bool slot = sendq_mail_delivery_slot_of(sq->loop, corr_id, slot_packed, &slot_crc);
    relay_handoff_view h{};
    if (handoff_serial && sendq_relay_handoff_of(sq->loop, &h) && h.active && h.in_flight &&
        h.serial == handoff_serial) {
        p = pick{RELAY_PICK_HANDOFF, true, {}, h.crc};
        std::memcpy(p.packed, h.packed, 6);
        return p;
    }
    if (slot) {
        p = pick{RELAY_PICK_SLOT, false, {}, slot_crc};
        std::memcpy(p.packed, slot_packed, 6);
        return p;
    }
    if (sendq_mail_courier_for_lookup(sq->loop, corr_id, p.packed, &p.crc)) {
        p.code = RELAY_PICK_COURIER;
        return p;
    }
    if (el_mail_held_for_lookup(sq->loop, corr_id, p.packed, &p.crc)) {
        p.code = RELAY_PICK_HELD;
        return p;
    }
    relay_transfer_view t{};
    if (sendq_relay_transfer_of(sq->loop, &t) && t.active && t.in_flight) {
        if (carry_serial && carry_serial == t.serial) {
            if (t.courier) return pick{};
            p = pick{RELAY_PICK_CARRY, false, {}, t.override_on ? t.override_crc : t.crc};
            std::memcpy(p.packed, t.override_on ? t.override_packed : t.packed, 6);
            return p;
        }
        if (log_withheld) {
            const log_kv kv[] = {log_kv_u32("corr_id", corr_id), log_kv_str("carry_dest", t.dest),
                                 log_kv_str("why", "not_the_carry")};
            log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_for_withheld", kv, std::size(kv));
        }
    }
    return pick{};
}

int build(const pick &p, bool probe, uint8_t *out) {
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    int rc;
    if (p.handoff) {
        relay_handoff h{};
        h.type = RELAY_TYPE_HANDOFF;
        std::memcpy(h.to, p.packed, 6);
        h.msg_crc = p.crc;
        rc = pack_relay_handoff(&h, frame);
    } else {
        relay_for r{};
        r.type = RELAY_TYPE_FOR;
        std::memcpy(r.dest, p.packed, 6);
        r.msg_crc = p.crc;
        r.probe = probe;
        rc = pack_relay_for(&r, frame);
    }
    return rc == 0 && announce_air_encode(frame, out) == 0 ? 1 : 0;
}

void binding_clear(relay_binding &b, binding_state &st) {
    b.active = 0;
    st = binding_state{};
}

void log_drop(const char *event, const relay_binding &b, bool inbound, const uint8_t *addressee, const char *mode,
              const char *why) {
    char to[16] = "";
    if (addressee) callsign_decompress(addressee, to, sizeof to);
    if (inbound) {
        const log_kv kv[] = {log_kv_str("relay", b.relay_text), log_kv_str("orig", b.source.origin_text),
                             log_kv_hex("crc16", b.source.origin_crc16), log_kv_str("to", to),
                             log_kv_str("mode", mode),           log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, event, kv, std::size(kv));
    } else {
        const log_kv kv[] = {log_kv_str("relay", b.relay_text), log_kv_hex("crc16", b.source.origin_crc16),
                             log_kv_str("to", to), log_kv_str("mode", mode), log_kv_str("why", why)};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, event, kv, std::size(kv));
    }
}

bool sender_is(const relay_binding &b, const uint8_t *sender) {
    char text[16];
    return b.relay_text[0] && callsign_decompress(sender, text, sizeof text) && relay_binding_files(&b, text);
}

// Steps one binding; the caller's names for its log lines.
int step_binding(sendq *sq, relay_binding &b, binding_state &st, bool inbound, bool from, const uint8_t *sender,
                 const uint8_t *addressee, uint8_t hop, bool retransmit, uint32_t sb_bytes, uint16_t crc,
                 uint64_t now, uint64_t span_ms, uint32_t frames, const char *mode) {
    const char *why = "";
    const int r = binding_step(sq->loop, &st, b.active, b.expires_ms, from, sender, addressee, hop, retransmit,
                               sb_bytes, crc, now, &why);
    if (r == BINDING_REANCHOR) {
        b.expires_ms = now + span_ms;
        if (inbound) {
            const log_kv kv[] = {log_kv_str("relay", b.relay_text), log_kv_str("mode", mode),
                                 log_kv_i32("frames", int32_t(frames))};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "relay_inbound_reanchored", kv, std::size(kv));
        }
    } else if (r == BINDING_DROP) {
        log_drop(inbound ? "relay_inbound_dropped" : "relay_own_hop_dropped", b, inbound, addressee, mode, why);
        binding_clear(b, st);
    }
    return r;
}

}  // namespace

int relay_for_pick_of(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial) {
    return decide(sq, corr_id, carry_serial, handoff_serial, false).code;
}

int relay_for_air_if_relaying(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                              uint8_t *out) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    return p.code ? build(p, false, out) : 0;
}

int relay_for_probe_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                        uint8_t *out) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    return p.code ? build(p, !p.handoff, out) : 0;
}

int relay_for_fold(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, uint8_t *out,
                   uint8_t *opener_air) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    if (!p.code || !build(p, false, out)) return 0;
    if (!p.handoff && opener_air) announce_opener_mark_carried(opener_air);
    return 1;
}

bool relay_binding_files(const relay_binding *b, const char *callsign) {
    if (!b || !b->relay_text[0] || !callsign) return false;
    uint8_t a[6], c[6];
    return callsign_compress(b->relay_text, a) && callsign_compress(callsign, c) && std::memcmp(a, c, 6) == 0;
}

int relay_inbound_opener(sendq *sq, const uint8_t *sender, const uint8_t *addressee, uint8_t hop,
                         bool retransmit, uint32_t sb_bytes, uint16_t crc, uint64_t now, uint64_t span_ms,
                         uint32_t frames, const char *mode) {
    rx_sessions *rs = rx_sessions_of(sq->loop);
    if (!rs || !sender || !addressee) return BINDING_NONE;
    relay_binding &b = rs->inbound;
    el_relay_route_state *st = relay_route_of(sq->loop);
    if (!st) return BINDING_NONE;
    return step_binding(sq, b, st->bindings.inbound, true, std::memcmp(sender, b.relay, 6) == 0, sender, addressee, hop,
                        retransmit, sb_bytes, crc, now, span_ms, frames, mode);
}

int relay_own_hop_opener(sendq *sq, const uint8_t *sender, const uint8_t *addressee, uint8_t hop,
                         bool retransmit, uint32_t sb_bytes, uint16_t crc, uint64_t now, uint64_t span_ms,
                         const char *mode) {
    rx_sessions *rs = rx_sessions_of(sq->loop);
    if (!rs || !rs->own.active || !sender || !addressee) return BINDING_NONE;
    relay_binding &b = rs->own;
    el_relay_route_state *st = relay_route_of(sq->loop);
    if (!st) return BINDING_NONE;
    return step_binding(sq, b, st->bindings.own_hop, false, sender_is(b, sender), sender, addressee, hop, retransmit,
                        sb_bytes, crc, now, span_ms, 0, mode);
}

void relay_inbound_series_superseded(sendq *sq, const uint8_t *sender) {
    rx_sessions *rs = rx_sessions_of(sq->loop);
    el_relay_route_state *st = relay_route_of(sq->loop);
    if (!rs || !sender || !st) return;
    relay_binding &hop = rs->own;
    if (hop.active && st->bindings.own_hop.series_armed && sender_is(hop, sender)) {
        log_drop("relay_own_hop_dropped", hop, false, nullptr, "sb", "series_superseded");
        binding_clear(hop, st->bindings.own_hop);
    }
    relay_binding &in = rs->inbound;
    if (in.active && st->bindings.inbound.series_armed && std::memcmp(sender, in.relay, 6) == 0) {
        log_drop("relay_inbound_dropped", in, true, nullptr, "sb", "series_superseded");
        binding_clear(in, st->bindings.inbound);
    }
}

uint8_t relay_opener_relay_byte(const mac_input *in) {
    return in ? uint8_t((in->relay_inbound || in->relay_kept || in->carried) ? 1 : 0) : 0;
}

int relay_bindings_opener_heard(sendq *sq, const mac_input *in, uint64_t window_ms, const char *mode) {
    if (!sq || !in) return BINDING_NONE;
    const bool shortburst = std::strcmp(mode, "sb") == 0;
    const uint64_t now = in->time_ms ? in->time_ms : platform_time_ms();
    // A short-burst opener has no frame count of its own to log.
    const uint32_t frames = shortburst ? UINT32_MAX : in->frame_count;
    const uint8_t hop = relay_opener_relay_byte(in);
    const bool retx = shortburst ? in->sb_retransmit : in->retransmit;
    const uint32_t sb_bytes = shortburst ? in->sb_length : 0;
    const int r = relay_inbound_opener(sq, in->sender, in->addressee, hop, retx, sb_bytes, in->msg_crc, now,
                                       window_ms, frames, mode);
    relay_own_hop_opener(sq, in->sender, in->addressee, hop, retx, sb_bytes, in->msg_crc, now, window_ms,
                         mode);
    return r;
}

int relay_emit_abort_announce(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                              bool as_announce, int32_t lane) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t || event_loop_listen_only(loop) || event_loop_audio_gone(loop) || event_loop_tx_inhibited(loop) ||
        event_loop_tx_inhibit_phase(loop) == 1)
        return 0;
    bulk_abort ab{};
    ab.type = BURST_TYPE_ABORT;
    ab.msg_crc = crc;
    ab.code = code;
    uint8_t frame[ANNOUNCE_FRAME_LEN];
    if (pack_bulk_abort(&ab, frame) != 0) return 0;
    tx_sender sender;
    sendq_own_sender(loop, &sender);
    tx_announce ann{};
    if (tx_transmission_build_control_announce(&ann, &sender, frame) != 0) return 0;
    ann.fm_slow = addressee && addressee[0] && el_fm_slow_hear_cs(loop, addressee);
    const int32_t ch = lane ? lane : announce_pick_or_default(loop, now);
    const tx_submit_request req{.kind = as_announce ? TX_SUBMIT_ANNOUNCE : TX_SUBMIT_REPLY,
                                .channel = ch,
                                .announce = &ann,
                                .kind_tag = 1 + TX_KIND_ABORT_ANNOUNCE};
    const int rc = transmitter_submit(t, &req);
    return rc == 0 ? 1 : 0;
}
