// The owed named ask of an own send.
#include "daemon/tx/send_ask.h"

#include "common/log.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/tx/answer_picks.h"

namespace {

// Used when the caller passes no seams. Every slot is null, so each check below falls through to
// "not carried" or "not answered".
const send_ask_seams kNoSeams{};

// The zero test comes first because handoff_awaiting also answers 0 for "none"; without it a send
// with no relay would match an idle search.
bool handoff(const send_ask_input *in, const send_ask_seams &s) {
    return in->relay_id != 0 && s.handoff_awaiting && s.handoff_awaiting(s.user) == in->relay_id;
}

}  // namespace

uint32_t send_carry_class(const send_ask_input *in, const send_ask_seams *seams) {
    if (!in) return CARRY_NONE;
    const send_ask_seams &s = seams ? *seams : kNoSeams;
    // The checks run from the strongest claim down. A send that fills a delivery slot and is also
    // the awaited hand-off counts as CARRY_HANDOFF, not CARRY_DELIVERY.
    if (s.delivery_slot && s.delivery_slot(s.user, in->corr_id))
        return handoff(in, s) ? CARRY_HANDOFF : CARRY_DELIVERY;
    if (handoff(in, s)) return CARRY_HANDOFF;
    if (s.courier_carries && s.courier_carries(s.user, in->corr_id)) return CARRY_COURIER;
    if (s.held_holds && s.held_holds(s.user, in->corr_id)) return CARRY_HELD;
    if (in->courier_id != 0 && s.courier_open && s.courier_open(s.user, in->courier_id)) return CARRY_CARRY;
    return CARRY_NONE;
}

bool send_asks_named(const send_ask_input *in, const send_ask_seams *seams) {
    if (!in || in->ask_kind == 0) return false;
    const send_ask_seams &s = seams ? *seams : kNoSeams;
    probe_before_send rec{};
    rec.ask_kind = in->ask_kind;
    rec.carry = send_carry_class(in, &s);
    rec.mail = in->payload_kind == PAYLOAD_KIND_MAIL;
    rec.mail_bundle = in->payload_kind == PAYLOAD_KIND_MAIL_BUNDLE;
    // Only a send from its own outbox row, with no courier or relay part, is compared with what
    // that row aired before. The CRC answer is filled in for any payload kind, but aired_check is
    // set for mail alone.
    if (in->outbox_row != 0 && in->courier_id == 0 && in->relay_id == 0 && in->relay_for_outcome == 0) {
        rec.aired_check = rec.mail;
        rec.aired_crc_matches =
            s.outbox_aired_crc16 && s.outbox_aired_crc16(s.user, in->outbox_row, in->crc16);
    }
    if (rec.carry == CARRY_HELD)
        rec.held_first_try = s.held_first_try && s.held_first_try(s.user, in->corr_id);
    if (!qsl_probe_before_send(&rec)) return false;
    // Asked last, once the probe rule has said yes: an earlier send that already answered makes
    // the ask needless, and nothing is logged.
    if (rec.mail && rec.aired_check && s.earlier_send_answers && s.earlier_send_answers(s.user, in))
        return false;
    const log_kv kv[] = {
        log_kv_str("why", send_carry_why(rec.carry)),
        log_kv_str("carry", send_carry_word(rec.carry)),
        log_kv_str("unit", in->ask_kind == 2 ? "longburst" : "bulk"),
        log_kv_hex("crc16", in->crc16),
        log_kv_u64("tx_id", in->tx_id),
        log_kv_u64("corr_id", in->corr_id),
    };
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_ask_named_owed", kv, sizeof kv / sizeof kv[0]);
    return true;
}
