// Repairs of the station's own exchange: the frames a DNAK reports missing are resent (bulk or
// short burst, selectively or whole), a DNAK heard while the exchange still airs is held for the
// retry sweep, and QSL and repair-lapse probes ask whether the addressee has the message. The
// repair record keeps a snapshot of the whole retransmit state, so a later repair of the same DNAK
// sees what the first one saw. Called by the MAC executor and the loop's sweeps; loop thread only.
#pragma once

#include <cstdint>

#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/shortburst_plan.h"

struct sendq;
struct mac_facts;
struct mac_input;

// The last selective retransmission and the counters a repair reads and moves.
struct sendq_retx_state {
    uint8_t live;
    bulk_segment segs[BULK_MAX_ITEMS];
    uint16_t seg_count;
    int32_t rung;
    uint16_t frames;
    uint8_t retx_count;      // stops at 255
    uint8_t floor_retry;     // the rung floor was already lifted once
    uint8_t stale_answered;  // a stale-round DNAK was answered whole
    // Repairs at the floor rung while the addressee keeps answering: the missing set of the last
    // one and the rounds in a row that did not shrink it.
    uint64_t floor_missing;
    uint8_t floor_stalls;
    // A short burst's segments before its last repair (the whole burst while prev_live is 0): an
    // addressee that missed that repair still names its missing frames over these.
    uint8_t prev_live;
    bulk_segment prev_segs[SHORTBURST_MAX_ITEMS];
    uint16_t prev_count;
};

// A repair under way, or a DNAK held until the exchange's burst has aired.
struct sendq_repair_rec {
    uint8_t pending;
    uint8_t held;  // recorded by a DNAK hold, repaired by the sweep
    uint8_t bulk;
    uint64_t missing;
    uint8_t round;
    uint16_t crc;
    uint32_t corr_id;
    uint32_t aired_count;
    uint64_t time_ms, go_ms;
    uint64_t seq;  // transmitter sequence of the repair
    sendq_retx_state snapshot;
};

struct sendq_repair {
    sendq_retx_state retx;
    sendq_repair_rec rec;
    uint32_t aired_count;  // the exchange's transmissions aired whole
    uint8_t dnak_seen, qsl_probe_sent;
    uint8_t probe_when_clear, probe_sent, key_when_clear;
    uint64_t saved_ms, saved_missing;
    uint8_t saved_round;
};

constexpr uint64_t TX_DNAK_HOLD_MAX_MS = 300000;

// Clears the exchange's repair state (with the exchange).
void tx_repair_reset(sendq *sq);
// Bulk selective resend of the missing frames: 0 keyed, 1 deferred (below the rung floor), -1 not.
int tx_outstanding_retransmit_selective_at(sendq *sq, uint64_t missing, bool keep_counter, uint64_t at);
// Short-burst selective resend: 0 keyed, -1 not.
int tx_outstanding_retransmit_selective_sb_at(sendq *sq, uint64_t missing, uint64_t at, uint32_t sense);
// Repairs a DNAK of the own exchange; the MAC state.
uint32_t do_dnak_repair(sendq *sq, bool bulk, uint64_t missing, uint8_t round, const mac_input *input,
                        uint64_t event_ms, uint64_t go_ms, uint64_t rekey_at, uint32_t sense);
// The MAC actions BULK_RETRANSMIT / SB_RETRANSMIT, DNAK_HOLD and ASK_DNAK_ANSWER.
uint32_t tx_repair_dnak_action(sendq *sq, bool bulk, const mac_facts *facts, const mac_input *input);
uint32_t tx_repair_ask_dnak_answer(sendq *sq, const mac_facts *facts, const mac_input *input);
uint32_t tx_repair_dnak_hold(sendq *sq, uint32_t proposed, const mac_facts *facts, const mac_input *input);
// Records a held DNAK; true when an earlier held one was replaced.
bool tx_repair_hold_record(sendq *sq, bool bulk, uint64_t missing, uint8_t round, uint64_t now, uint64_t go_ms);
// The held DNAK's check: 0 none, 1 valid, 2 exchange_ended, 3 aired_since, 4 too_old.
int tx_repair_hold_check(const sendq *sq, uint64_t now);
// The retry sweep's step for a held DNAK: true when it decided the tick (repaired or probed).
bool tx_repair_hold_sweep(sendq *sq, uint64_t now, uint64_t rekey_at);
// QSL probe and repair-lapse probe; the MAC state (WAIT_REPLY when probing).
uint32_t do_tx_qsl_probe(sendq *sq);
uint32_t repair_lapse_probe(sendq *sq, uint64_t now);
void sendq_repair_lapse_sweep(sendq *sq, uint64_t now);
