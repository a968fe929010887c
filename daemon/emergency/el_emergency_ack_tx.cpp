// The operator's acknowledgement: admission, the relay chain and the channel-0 burst.
#include "daemon/emergency/el_emergency_ack_tx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/el_emergency_answers.h"
#include "daemon/emergency/emr_table.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_message.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/loop/rule_miss.h"
#include "daemon/air/distress_holds.h"
#include "daemon/air/slot_draw.h"
#include "daemon/air/tx_kind.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/receiver/receiver.h"
#include "daemon/tx/transmitter.h"
#include "daemon/calibration/tune_run.h"
#include "daemon/calibration/calibration_wiring.h"

namespace {

// Margin added to the predicted end of a pass before the answer may start; see
// emergency_ack_ch0_note_frame for the sum.
constexpr uint64_t k_after_pass_ms = 400;

// Carried through emr_walk to gather. held stays null unless the walk asks for EMR_F_INCIDENT_HELD
// and the incident is found by its exact key.
struct ack_ctx {
    event_loop *loop;
    const emergency_ack_request *req;
    emergency_incident *held;
};

uint8_t gather(void *p, int fact) {
    auto *c = static_cast<ack_ctx *>(p);
    switch (fact) {
        case EMR_F_KIND_KNOWN:
            return c->req->call_kind == EMERG_KIND_REAL || c->req->call_kind == EMERG_KIND_DRILL;
        case EMR_F_INCIDENT_HELD: {
            uint8_t alt = 0;
            emergency_incident *inc = incident_find(c->loop, c->req->seq, c->req->crc16, &alt);
            // A match by the alternate CRC-16 does not count as held, so such an incident neither
            // satisfies this fact nor overrides the call kind in the command.
            c->held = inc && !alt ? inc : nullptr;
            return c->held != nullptr;
        }
        default:
            return 0;
    }
}

// Indexed by skip_reason. Code 3 also covers "no_audio", so a change between no_audio and
// inhibited is not logged again.
const char *const k_skip_names[] = {"", "no_transmitter", "too_soon", "inhibited"};

// Refusals are logged once per reason; the audio device gone is named as such.
void skip(el_emergency *e, uint8_t reason, const char *why) {
    emergency_ch0_ack &a = e->ch0;
    // The stored reason returns to 0 after a successful submit or a new arming, so the same
    // obstacle is logged afresh after either.
    if (a.skip_reason == reason) return;
    a.skip_reason = reason;
    const log_kv kv[] = {log_kv_str("why", why), log_kv_u32("seq", a.seq), log_kv_u32("crc16", a.crc16)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_ch0_skipped", kv, std::size(kv));
}

// The one place the burst is submitted, shared by the last-frame, predicted-end and FM paths. It
// makes a single attempt: a skip or failure is not retried here, and the next heard pass has to
// trigger it again. An at of 0 sets no start time.
void maybe_tx(event_loop *loop, el_emergency *e, uint8_t seq, uint64_t now, uint64_t at) {
    emergency_ch0_ack &a = e->ch0;
    if (!a.armed || a.stopped || a.seq != seq) return;
    transmitter *t = event_loop_get_transmitter(loop);
    if (!t) return skip(e, 1, k_skip_names[1]);
    // last_tx_ms 0 means nothing sent yet, so the first answer never waits. With the default
    // spacing, a burst sent at 100000 blocks one at 150000 and allows one at 160000.
    if (a.last_tx_ms && now - a.last_tx_ms < emerg_ack_ch0_min_ms()) return skip(e, 2, k_skip_names[2]);
    const bool gone = event_loop_audio_gone(loop);
    if (gone || event_loop_tx_inhibited(loop) || air_inhibited(loop))
        return skip(e, 3, gone ? "no_audio" : "inhibited");
    const tx_single_block block{.lane = RX_LANE_EMERGENCY,
                                .priority = TX_PRIORITY_EMERGENCY,
                                .bytes = a.burst,
                                .byte_count = uint64_t(a.frame_count) * EMERG_FRAME_BYTES};
    const tx_submit_request req{
        .kind = TX_SUBMIT_SINGLE, .single = &block, .at_ms = at, .kind_tag = int32_t(1 + TX_KIND_EMERG_OWN)};
    // A failed submit leaves last_tx_ms untouched, so the next pass may try again without waiting
    // out the spacing.
    if (transmitter_submit(t, &req) != 0) {
        const log_kv kv[] = {log_kv_u32("seq", seq)};
        log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "emerg_ack_ch0_submit_failed", kv, std::size(kv));
        return;
    }
    a.last_tx_ms = now;
    // Kept so that emerg_ack_refused can recognise this transmission and undo the spacing if it is
    // refused.
    a.last_tx_seq = transmitter_last_submit_seq(t);
    a.skip_reason = 0;
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_str("drill", emergency_call_kind_drill(a.call_kind)),
                         log_kv_u32("crc16", a.crc16), log_kv_u32("frames", a.frame_count)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_ch0_tx", kv, std::size(kv));
}

// The logged reason and the operator's text are fixed for one case, so every refusing row of the
// table is reported with this same wording.
void refuse(event_loop *loop, const emergency_ack_request &p) {
    const log_kv kv[] = {log_kv_u32("seq", p.seq), log_kv_str("why", "kind_unconfirmed_not_held")};
    log_write_kv(LOG_WARN, LOG_CAT_PROTO_TX, "emerg_ack_refused", kv, std::size(kv));
    event_loop_notify(loop, 2, "emergency_ack_refused",
                      "EMERGENCY STATUS UNCONFIRMED - CONFIRM WITH THE SENDING STATION BEFORE ACTING: this station no "
                      "longer has the call, so it cannot acknowledge it on the air. Confirm with the sending station "
                      "by voice.");
}

}  // namespace

uint64_t emerg_ack_ch0_min_ms() {
    // Read once, on the first call; later changes to the environment have no effect. A missing
    // value, or one that does not parse from 1 upwards, gives 60000 ms, so 0 cannot switch the
    // spacing off.
    static const uint64_t v = [] {
        int64_t n = 0;
        const char *t = std::getenv("ZEVRA_EMERG_ACK_CH0_MIN_MS");
        return t && env_number_parse(t, 1, INT64_MAX, &n) ? uint64_t(n) : uint64_t(60000);
    }();
    return v;
}

// Only queues the command for the loop: 0 means posted, not admitted or sent. The decision is
// taken later in handle_emergency_ack_tx and shows in the log and, for a refusal, in a
// notification.
int emergency_acknowledge(event_loop *loop, uint8_t seq, uint16_t crc16, const char *contact,
                          uint8_t call_kind) {
    if (!loop || call_kind < 1 || call_kind > 3) return -1;
    auto *p = static_cast<emergency_ack_request *>(std::calloc(1, sizeof(emergency_ack_request)));
    if (!p) return -1;
    // Sequence numbers have 7 bits, so 130 becomes 2. The handler relies on this range when it
    // computes 127 - seq.
    p->seq = seq & 0x7f;
    p->crc16 = crc16;
    p->call_kind = call_kind;
    if (contact) std::strncpy(p->contact, contact, sizeof p->contact - 1);
    const loop_message m{LOOP_MSG_EMERGENCY_ACK, p, sizeof *p, platform_time_ms()};
    // A successful post hands the payload to the loop; after a failed one it still belongs to this
    // function and is freed here.
    if (event_loop_post(loop, &m) != 0) {
        std::free(p);
        return -1;
    }
    return 0;
}

void handle_emergency_ack_tx(event_loop *loop, loop_message *msg, void *) {
    auto *p = static_cast<emergency_ack_request *>(msg->payload);
    // Takes the payload out of the message, so this handler is its sole owner and each path below
    // frees it exactly once.
    msg->payload = nullptr;
    el_emergency *e = emergency_of(loop);
    if (!e || !p || msg->arg < sizeof *p) {
        std::free(p);
        return;
    }
    p->contact[sizeof p->contact - 1] = '\0';
    ack_ctx ctx{.loop = loop, .req = p, .held = nullptr};
    emr_facts f;
    emr_facts_init(&f, EMR_CMD_ACK_TX);
    // Besides choosing the row, the walk fills ctx.held through gather, which the kind selection
    // below depends on.
    const uint8_t row = emr_walk(&f, gather, &ctx);
    char packed[20];
    emr_facts_pack(&f, packed, sizeof packed);
    const emr_row *r = emr_row_info(row);
    // When no row matches, the command is admitted and the gap is reported through el_rule_no_row,
    // so a hole in the table does not block an acknowledgement.
    const bool admitted = !r || r->admit;
    const log_kv kv[] = {log_kv_str("row", row ? emr_row_name(row) : "-"), log_kv_str("command", "emergency_ack_tx"),
                         log_kv_str("outcome", admitted ? "admitted" : "refused"),
                         log_kv_str("reason", r ? r->reason : "?"), log_kv_str("facts", packed)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emergency_decision", kv, std::size(kv));
    if (!r) el_rule_no_row(loop, "emr", "-", "emergency_ack_tx", "admit", packed);
    if (!admitted) {
        refuse(loop, *p);
        std::free(p);
        return;
    }
    uint8_t kind = p->call_kind;
    if (ctx.held) {
        // The kind in the held message wins over the command's. If the message says real and the
        // command says drill, the frames go out as real, and a command that differs from the
        // incident's own kind is passed to incident_note_kind.
        kind = ctx.held->message.call_kind;
        if (ctx.held->call_kind != p->call_kind) incident_note_kind(loop, ctx.held, p->call_kind, "ack_command", nullptr);
    }
    emergency_ack_chain &c = e->ack_chain;
    // Built in a local buffer first, so a failed build leaves an earlier chain in e->ack_chain
    // intact and does not end a running tune.
    uint8_t frames[EMERG_BURST_BYTES];
    int n = 0;
    if (emergency_relay_ack_build_frames(p->seq, p->crc16, p->contact, kind, frames, sizeof frames, &n) < 0 || n == 0) {
        std::free(p);
        return;
    }
    // A running tune ends for an acknowledgement.
    tune_run_on_emergency(calibration_of(loop), "emergency_ack");
    // There is one chain slot: a new acknowledgement replaces one still waiting. Clearing tx_seq
    // also means a late refusal of the previous chain no longer matches.
    c = emergency_ack_chain{};
    c.pending = 1;
    c.call_kind = kind;
    c.seq = p->seq;
    c.crc16 = p->crc16;
    std::memcpy(c.frames, frames, size_t(n) * EMERG_FRAME_BYTES);
    c.frame_count = uint8_t(n);
    std::memcpy(c.contact, p->contact, sizeof c.contact);
    // The burst names this station: a caller on the air during the relayed chain hears only this
    // burst, which goes right after its pass, and would not know who acknowledged it.
    uint8_t burst[EMERG_BURST_BYTES];
    int bn = 0;
    // 127 - seq mirrors the call's number: 5 gives 122. If this build fails, e->ch0 keeps its
    // former content and the relay chain still waits to be sent.
    if (emergency_build_ack_burst(p->seq, p->crc16, event_loop_callsign(loop), nullptr, uint8_t(127 - p->seq),
                                  kind, burst, sizeof burst, &bn) >= 0 &&
        bn > 0) {
        emergency_ch0_ack &a = e->ch0;
        // Resetting the whole record drops any scheduled answer and the spacing, so the new
        // acknowledgement can go out after the very next pass.
        a = emergency_ch0_ack{};
        // Arming transmits nothing by itself; a heard frame or FM codeword of the same seq and
        // kind has to trigger the burst.
        a.armed = 1;
        a.call_kind = kind;
        a.seq = p->seq;
        a.crc16 = p->crc16;
        a.frame_count = uint8_t(bn);
        std::memcpy(a.burst, burst, size_t(bn) * EMERG_FRAME_BYTES);
        emergency_publish_on_air(loop);
        const log_kv akv[] = {log_kv_u32("seq", a.seq), log_kv_u32("crc16", a.crc16), log_kv_u32("frames", a.frame_count)};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_ch0_armed", akv, std::size(akv));
    }
    // Repeated outside the branch because the pending chain has to be published even when no burst
    // could be built.
    emergency_publish_on_air(loop);
    // Copied out because p is freed before emergency_ack_apply uses these values.
    const uint8_t seq = p->seq;
    const uint16_t crc = p->crc16;
    char contact[sizeof p->contact];
    std::memcpy(contact, p->contact, sizeof contact);
    std::free(p);
    emergency_ack_apply(loop, seq, crc, kind, event_loop_callsign(loop), contact, true,
                        platform_time_ms());
}

void emergency_ack_ch0_note_frame(event_loop *loop, uint8_t seq, uint8_t kind, uint8_t index, uint8_t count,
                                  uint64_t heard_ms) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_ch0_ack &a = e->ch0;
    // index >= count also rejects a count of 0 and keeps the subtraction below from wrapping.
    if (!a.armed || a.stopped || a.seq != seq || a.call_kind != kind || index >= count) return;
    // The last frame ends the pass, so the answer is tried at once, and due_ms is cleared to keep
    // the sweep from trying a second time.
    if (index + 1 == count) {
        a.due_ms = 0;
        maybe_tx(loop, e, seq, heard_ms, 0);
        return;
    }
    // Predicts the end of the pass in case its last frame is missed. For index 1 of 4, two frames
    // remain, so the answer is due 2 * AIR_DISTRESS_FRAME_MS + 400 after this one. Each further
    // frame of the pass overwrites the estimate.
    a.due_ms = heard_ms + uint64_t(count - index - 1) * AIR_DISTRESS_FRAME_MS + k_after_pass_ms;
}

void emergency_ack_ch0_note_fm_codeword(event_loop *loop, uint8_t seq, uint8_t kind, uint64_t ended_ago_ms,
                                        uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_ch0_ack &a = e->ch0;
    // A schedule already pending is kept, so repeated codewords do not push the answer back.
    if (!a.armed || a.stopped || a.seq != seq || a.call_kind != kind || !event_loop_get_transmitter(loop) ||
        a.fm_due_ms)
        return;
    if (a.last_tx_ms && now - a.last_tx_ms < emerg_ack_ch0_min_ms()) return;
    const uint64_t ended = now > ended_ago_ms ? now - ended_ago_ms : 0;
    // At least 300 ms after the codeword ended, but not in the past. With now at 100000, an end
    // 100 ms ago gives 100200 and an end 1000 ms ago gives 100000; the random draw is added on
    // top.
    const uint64_t base = std::max(ended + 300, now);
    // The counter sits above the CRC bits, so successive draws for one call get different entropy:
    // CRC 0x1234 with count 2 gives 0x21234.
    const uint32_t entropy = (a.fm_count << 16) ^ a.crc16;
    a.fm_count++;
    const uint32_t r = air_slot_draw(loop, entropy, slot_tag("fmak"), 1300, 0, 1, SLOT_DRAW_EVEN);
    a.fm_gate = fm_gate_hold{};
    a.fm_due_ms = base + r;
    const log_kv kv[] = {log_kv_u32("seq", seq), log_kv_u32("crc16", a.crc16), log_kv_u64("ended_ago_ms", ended_ago_ms),
                         log_kv_u64("in_ms", a.fm_due_ms - now)};
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_fm_ack_scheduled", kv, std::size(kv));
}

void emergency_ack_ch0_sweep(event_loop *loop, uint64_t now) {
    el_emergency *e = emergency_of(loop);
    if (!e) return;
    emergency_ch0_ack &a = e->ch0;
    // A pending FM answer is handled first and every path here returns, so a due_ms that has also
    // passed waits for a later sweep.
    if (a.fm_due_ms) {
        if (!a.armed || a.stopped) {
            a.fm_due_ms = 0;
            a.fm_gate = fm_gate_hold{};
            return;
        }
        uint64_t at = 0;
        if (now < a.fm_due_ms) {
            // Submits up to 200 ms ahead with an exact start time. Due at 5150, a sweep at 4900
            // waits, one at 5000 submits for 5150, and one at 5200 submits with no start time.
            if (a.fm_due_ms - now > 200) return;
            at = a.fm_due_ms;
        }
        // While the gate holds, fm_due_ms stays set and the next sweep asks again.
        if (emerg_fm_emerg_gate_hold(loop, &a.fm_gate, now, "ack")) return;
        a.fm_due_ms = 0;
        maybe_tx(loop, e, a.seq, now, at);
        return;
    }
    if (a.armed && a.due_ms && now >= a.due_ms) {
        a.due_ms = 0;
        maybe_tx(loop, e, a.seq, now, 0);
    }
}

bool emerg_ack_refused(event_loop *loop, uint64_t tx_seq) {
    el_emergency *e = emergency_of(loop);
    // 0 marks "no transmission" in both records, so without this check it would match an idle one.
    if (!e || tx_seq == 0) return false;
    if (tx_seq == e->ack_chain.tx_seq) {
        // The built frames are still in the record, so setting pending is enough for the chain to
        // be offered again.
        e->ack_chain.pending = 1;
        e->ack_chain.tx_seq = 0;
        e->ack_chain.put_off_reason = 0;
        const log_kv kv[] = {log_kv_u32("seq", e->ack_chain.seq), log_kv_str("what", "chain")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_refused_kept", kv, std::size(kv));
        return true;
    }
    if (tx_seq == e->ch0.last_tx_seq) {
        // Lifts the spacing only; the burst is not resent here but may go after the next heard
        // pass.
        e->ch0.last_tx_ms = 0;
        e->ch0.last_tx_seq = 0;
        const log_kv kv[] = {log_kv_u32("seq", e->ch0.seq), log_kv_str("what", "ch0")};
        log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "emerg_ack_refused_kept", kv, std::size(kv));
        return true;
    }
    return false;
}
