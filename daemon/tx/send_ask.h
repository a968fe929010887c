// Whether an own send is owed a named ask before it goes (the receiver may already hold it):
// finds what carries the send (relay hand-off, mail-server delivery slot, courier, held mail),
// builds the probe-before-send record and logs "tx_ask_named_owed" when it is. The mail roles,
// the outbox and the earlier-send check are reached through send_ask_seams; an empty slot
// answers "not carried" / "not answered". Loop thread.
#pragma once

#include <cstdint>

// The send as the begin-transmission step knows it.
struct send_ask_input {
    uint32_t ask_kind;  // 0 never asks; 2 asks in long-burst chunks, else bulk frames
    uint16_t crc16;
    int relay_for_outcome;
    uint64_t corr_id;
    int64_t outbox_row;  // 0: no outbox row
    uint8_t payload_kind;
    uint64_t relay_id;    // 0: none
    uint64_t courier_id;  // 0: none
    uint64_t tx_id;
};

struct send_ask_seams {
    void *user;
    // The corr id fills one of the loop's mail-server delivery slots.
    bool (*delivery_slot)(void *user, uint64_t corr_id);
    // The id of the own relay search's hand-off awaiting its acknowledgement (0: none).
    uint64_t (*handoff_awaiting)(void *user);
    bool (*courier_carries)(void *user, uint64_t corr_id);
    bool (*held_holds)(void *user, uint64_t corr_id);
    bool (*held_first_try)(void *user, uint64_t corr_id);
    // The courier role is on with this courier id and no backhaul station.
    bool (*courier_open)(void *user, uint64_t courier_id);
    // The outbox row aired before with this CRC-16.
    bool (*outbox_aired_crc16)(void *user, int64_t row, uint16_t crc16);
    // An earlier send of this message already answered.
    bool (*earlier_send_answers)(void *user, const send_ask_input *in);
};

// The carry class of the send (send_carry of answer_picks.h).
uint32_t send_carry_class(const send_ask_input *in, const send_ask_seams *seams);
bool send_asks_named(const send_ask_input *in, const send_ask_seams *seams);
