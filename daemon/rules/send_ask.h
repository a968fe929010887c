// Whether an own send is owed a named ask before it goes (the receiver may already hold it):
// finds what carries the send (relay hand-off, mail-server delivery slot, courier, held mail) from
// what the caller learnt of the mail roles and the outbox, and builds the probe-before-send
// record. A mail aired before is owed the ask only if no earlier send of it already answered:
// the caller checks that, then logs the owed ask with send_ask_note_owed. Loop thread.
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

// What the mail roles and the outbox answer about the send.
struct send_ask_facts {
    bool delivery_slot;         // the corr id fills one of the mail-server delivery slots
    uint64_t handoff_awaiting;  // the own relay search's hand-off awaiting its acknowledgement (0: none)
    bool courier_carries;
    bool held_holds;
    bool held_first_try;
    bool courier_open;  // the courier role is on with this courier id and no backhaul station
    bool aired_crc16;   // the outbox row aired before with this CRC-16
};

enum send_ask_need_kind : int {
    SEND_ASK_NONE = 0,
    SEND_ASK_OWED = 1,
    SEND_ASK_UNLESS_ANSWERED = 2,  // owed unless an earlier send of this mail already answered
};

// The carry class of the send (send_carry of answer_picks.h); null facts: nothing carries it.
uint32_t send_carry_class(const send_ask_input *in, const send_ask_facts *facts);
// Whether the send is owed a named ask (send_ask_need_kind).
int send_ask_need(const send_ask_input *in, const send_ask_facts *facts);
// Logs "tx_ask_named_owed" for a send found owed.
void send_ask_note_owed(const send_ask_input *in, const send_ask_facts *facts);
