/*
 * Keeps the inbound and the own-hop relay binding in step with the openers heard. A binding has
 * two halves, the record in the receive sessions and its binding_state in the loop's relay route
 * state, and a step needs both. relay_bindings_opener_heard turns the MAC's input into step
 * arguments and steps the inbound binding first, then the own hop. Each step asks binding_step for
 * a result, and step_binding acts on it: a re-anchor moves the expiry, a drop logs and clears. A
 * superseded series ends bindings directly, without asking the rule.
 */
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
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/mac_emit.h"
#include "daemon/nets/mail_held.h"
#include "daemon/air/tx_kind.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/rules/mac_input.h"
#include "daemon/rules/rts_timing.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"

namespace {

// Only the record's active flag is reset; the callsigns and the source stay in place, so a reader
// has to test active before using them.
void binding_clear(relay_binding &b, binding_state &st) {
    b.active = 0;
    st = binding_state{};
}

// addressee may be null, as it is for a superseded series, and is then logged as an empty "to".
// The inbound line also names the origin by callsign.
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

// The own hop is matched through its callsign text: the packed sender is unpacked here and
// relay_binding_files packs both again. A sender that does not unpack matches nothing.
bool sender_is(const relay_binding &b, const uint8_t *sender) {
    char text[16];
    return b.relay_text[0] && callsign_decompress(sender, text, sizeof text) && relay_binding_files(&b, text);
}

// Steps one binding; the caller's names for its log lines.
int step_binding(sendq *sq, relay_binding &b, binding_state &st, bool inbound, bool from, const uint8_t *sender,
                 const uint8_t *addressee, uint8_t hop, bool retransmit, uint32_t sb_bytes, uint16_t crc,
                 uint64_t now, uint64_t span_ms, uint32_t frames, const char *mode) {
    // Starts as an empty text so that the drop line has something to log if the step gives no
    // reason.
    const char *why = "";
    const int r = binding_step(sq->loop, &st, b.active, b.expires_ms, from, sender, addressee, hop, retransmit,
                               sb_bytes, crc, now, &why);
    if (r == BINDING_REANCHOR) {
        // The new expiry counts from this opener and replaces the old one. With now 10000 and
        // span_ms 4000 it becomes 14000, even if the old expiry was later.
        b.expires_ms = now + span_ms;
        if (inbound) {
            // A short burst passes UINT32_MAX as its frame count, which shows as -1 in this line.
            const log_kv kv[] = {log_kv_str("relay", b.relay_text), log_kv_str("mode", mode),
                                 log_kv_i32("frames", int32_t(frames))};
            log_write_kv(LOG_DEBUG, LOG_CAT_MAC, "relay_inbound_reanchored", kv, std::size(kv));
        }
    } else if (r == BINDING_DROP) {
        log_drop(inbound ? "relay_inbound_dropped" : "relay_own_hop_dropped", b, inbound, addressee, mode, why);
        binding_clear(b, st);
    }
    // The result is returned after a drop too, so the caller can see BINDING_DROP while the record
    // is already inactive.
    return r;
}

}  // namespace

// Compares the packed forms, six bytes each, not the texts. A callsign that cannot be packed gives
// false, and active is not looked at.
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
    // An inactive inbound binding still reaches the step, which is given the flag; the own-hop
    // hook returns early instead. The relay is compared in packed form here.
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
    // The frame count is 0 because only an inbound re-anchor logs it.
    return step_binding(sq, b, st->bindings.own_hop, false, sender_is(b, sender), sender, addressee, hop, retransmit,
                        sb_bytes, crc, now, span_ms, 0, mode);
}

void relay_inbound_series_superseded(sendq *sq, const uint8_t *sender) {
    rx_sessions *rs = rx_sessions_of(sq->loop);
    el_relay_route_state *st = relay_route_of(sq->loop);
    if (!rs || !sender || !st) return;
    relay_binding &hop = rs->own;
    // The two bindings are tested separately, so one call can end both. Each must be active, have
    // its series armed and be served by this sender.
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
    // An input without a time falls back to the platform clock. The value is taken once, so both
    // bindings are stepped at the same moment.
    const uint64_t now = in->time_ms ? in->time_ms : platform_time_ms();
    // A short-burst opener has no frame count of its own to log.
    const uint32_t frames = shortburst ? UINT32_MAX : in->frame_count;
    const uint8_t hop = relay_opener_relay_byte(in);
    const bool retx = shortburst ? in->sb_retransmit : in->retransmit;
    const uint32_t sb_bytes = shortburst ? in->sb_length : 0;
    const int r = relay_inbound_opener(sq, in->sender, in->addressee, hop, retx, sb_bytes, in->msg_crc, now,
                                       window_ms, frames, mode);
    // Runs whatever the inbound step answered, and its own result is not passed on.
    relay_own_hop_opener(sq, in->sender, in->addressee, hop, retx, sb_bytes, in->msg_crc, now, window_ms,
                         mode);
    return r;
}

