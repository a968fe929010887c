/*
 * Works out whether an own send travels for somebody else, and builds the announce block that says
 * so. decide() settles the role from the ids of the send, build() turns that role into an encoded
 * block, and the entry points differ in the probe flag, the log and the marking of the opener.
 * Nothing is stored here, so a later call for the same send can answer differently once the relay
 * engine's records or the mail roles have changed. The abort announce at the end is separate: it
 * builds its own frame and submits it to the transmitter.
 */
#include "daemon/sendqueue/sendq_relay_for.h"

#include <cstring>
#include <iterator>

#include "common/log.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/mac_emit.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/mail_held.h"
#include "daemon/sendqueue/mail_courier.h"
#include "daemon/sendqueue/mail_pickup.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_relay_hold.h"
#include "daemon/sendqueue/tx_begin.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/nets/nets.h"

namespace {

// With code 0 (RELAY_PICK_NONE) the other fields mean nothing. For a hand-off, packed is the
// station the message is handed to; for a relay-for frame it is the station named as dest.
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
    // A serial of 0 means the send is no hand-off, so it is ruled out before the comparison. The
    // view must also be in flight under this very serial, or another own send would go out
    // labelled as the hand-off.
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
    // The lookups write straight into p, and the code is set only after a hit. The last return
    // hands back a fresh pick instead of p, so nothing a failed lookup may have left there gets
    // out.
    if (sendq_mail_courier_for_lookup(sq->loop, corr_id, p.packed, &p.crc)) {
        p.code = RELAY_PICK_COURIER;
        return p;
    }
    if (mail_held_for_lookup(nets_of(sq->loop), corr_id, p.packed, &p.crc)) {
        p.code = RELAY_PICK_HELD;
        return p;
    }
    relay_transfer_view t{};
    if (sendq_relay_transfer_of(sq->loop, &t) && t.active && t.in_flight) {
        // Being in flight is not enough, the serial must match too: with a transfer under serial
        // 7, a send with carry_serial 7 gets the frame, while one with 8 or 0 falls through to the
        // log and gets none.
        if (carry_serial && carry_serial == t.serial) {
            if (t.courier) return pick{};
            // Address and CRC switch to the override together; mixing the two sources would name
            // one message's station with another's CRC.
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

// Returns 1 only when both the packing and the air encoding succeed. The plain frame stays local
// and out receives just the encoded form. probe matters only for a relay-for frame.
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

}  // namespace

int sendq_relay_for_pick_of(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial) {
    // Passes false for the log, so merely asking for the role leaves no "withheld" line; the calls
    // that build a block do log it.
    return decide(sq, corr_id, carry_serial, handoff_serial, false).code;
}

int sendq_relay_for_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial, uint8_t *out) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    return p.code ? build(p, false, out) : 0;
}

int sendq_relay_for_probe_air(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                              uint8_t *out) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    return p.code ? build(p, !p.handoff, out) : 0;
}

int sendq_relay_for_fold(sendq *sq, uint32_t corr_id, uint32_t carry_serial, uint32_t handoff_serial,
                         uint8_t *out, uint8_t *opener_air) {
    const pick p = decide(sq, corr_id, carry_serial, handoff_serial, true);
    if (!p.code || !build(p, false, out)) return 0;
    // Marked only after the block was built, so that no opener announces a block that failed to
    // build. A hand-off leaves the opener unmarked.
    if (!p.handoff && opener_air) announce_opener_mark_carried(opener_air);
    return 1;
}

int sendq_relay_abort_announce(sendq *sq, uint16_t crc, uint8_t code, uint64_t now, const char *addressee,
                               bool as_announce, int32_t lane) {
    event_loop *loop = sq->loop;
    transmitter *t = event_loop_get_transmitter(loop);
    // All checks come before anything is built: a station that may not or cannot transmit now
    // returns 0 and nothing is queued for later.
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
    // A null or empty addressee leaves the flag off.
    ann.fm_slow = addressee && addressee[0] && el_fm_slow_hear_cs(loop, addressee);
    const int32_t ch = lane ? lane : announce_pick_or_default(loop, now);
    // The request points at ann, a local of this function, so it must not be kept beyond this
    // call.
    const tx_submit_request req{.kind = as_announce ? TX_SUBMIT_ANNOUNCE : TX_SUBMIT_REPLY,
                                .channel = ch,
                                .announce = &ann,
                                .kind_tag = 1 + TX_KIND_ABORT_ANNOUNCE};
    const int rc = transmitter_submit(t, &req);
    return rc == 0 ? 1 : 0;
}
