// The owed named ask of an own send.
#include "daemon/rules/send_ask.h"

#include "common/log.h"
#include "daemon/frames/payload_kind.h"
#include "daemon/rules/answer_picks.h"

namespace {

// Stands in for null facts: with each flag false and handoff_awaiting 0, send_carry_class finds
// CARRY_NONE.
const send_ask_facts kNothing{};

// The zero test is needed because 0 means "none" on both sides; without it a send with no relay
// would match whenever no hand-off is awaited.
bool handoff(const send_ask_input *in, const send_ask_facts &f) {
    return in->relay_id != 0 && f.handoff_awaiting == in->relay_id;
}

}  // namespace

uint32_t send_carry_class(const send_ask_input *in, const send_ask_facts *facts) {
    if (!in) return CARRY_NONE;
    const send_ask_facts &f = facts ? *facts : kNothing;
    // The order of the tests is the precedence. A delivery slot outranks courier and held mail,
    // but a matching hand-off wins even over the slot.
    if (f.delivery_slot) return handoff(in, f) ? CARRY_HANDOFF : CARRY_DELIVERY;
    if (handoff(in, f)) return CARRY_HANDOFF;
    if (f.courier_carries) return CARRY_COURIER;
    if (f.held_holds) return CARRY_HELD;
    if (in->courier_id != 0 && f.courier_open) return CARRY_CARRY;
    return CARRY_NONE;
}

int send_ask_need(const send_ask_input *in, const send_ask_facts *facts) {
    if (!in || in->ask_kind == 0) return SEND_ASK_NONE;
    const send_ask_facts &f = facts ? *facts : kNothing;
    probe_before_send rec{};
    rec.ask_kind = in->ask_kind;
    rec.carry = send_carry_class(in, &f);
    rec.mail = in->payload_kind == PAYLOAD_KIND_MAIL;
    rec.mail_bundle = in->payload_kind == PAYLOAD_KIND_MAIL_BUNDLE;
    // Only a plain outbox send, with no courier or relay part in it, is checked against earlier
    // airings; for others both fields stay false.
    if (in->outbox_row != 0 && in->courier_id == 0 && in->relay_id == 0 && in->relay_for_outcome == 0) {
        rec.aired_check = rec.mail;
        rec.aired_crc_matches = f.aired_crc16;
    }
    if (rec.carry == CARRY_HELD) rec.held_first_try = f.held_first_try;
    if (!qsl_probe_before_send(&rec)) return SEND_ASK_NONE;
    // Only mail that went through the outbox check leaves the last word to the caller; everything
    // else the probe rule accepts is owed outright.
    return rec.mail && rec.aired_check ? SEND_ASK_UNLESS_ANSWERED : SEND_ASK_OWED;
}

void send_ask_note_owed(const send_ask_input *in, const send_ask_facts *facts) {
    if (!in) return;
    const uint32_t carry = send_carry_class(in, facts);
    const log_kv kv[] = {
        log_kv_str("why", send_carry_why(carry)),
        log_kv_str("carry", send_carry_word(carry)),
        log_kv_str("unit", in->ask_kind == 2 ? "longburst" : "bulk"),
        log_kv_hex("crc16", in->crc16),
        log_kv_u64("tx_id", in->tx_id),
        log_kv_u64("corr_id", in->corr_id),
    };
    log_write_kv(LOG_INFO, LOG_CAT_PROTO_TX, "tx_ask_named_owed", kv, sizeof kv / sizeof kv[0]);
}
