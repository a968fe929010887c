// The distress channel on the event loop: its record (the burst assembler, the four heard
// incidents, the own call and the own incident), the decoded-frame branch of the distress lane,
// and the reception of heard calls as incidents that are stored, logged and told to the operator
// and every client. Event-loop thread only, except attach and detach (daemon, before and after
// the run) and the published fields marked below. The record belongs to the loop it is attached to.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "daemon/emergency/el_sos_beacon.h"
#include "daemon/emergency/el_sos_clear.h"
#include "daemon/emergency/emergency_assembler.h"
#include "daemon/emergency/emergency_relay_frame.h"

struct event_loop;
struct decoded_frame;

constexpr int EMERG_INCIDENTS = 4;

struct emergency_incident {
    uint8_t in_use;
    uint8_t seq;
    uint16_t crc16;
    uint8_t heard_direct;
    uint8_t acked;
    uint64_t last_heard_ms;
    uint64_t alert_relay_due_ms;
    uint8_t put_off_full;
    uint8_t last_row;
    uint8_t last_outcome;
    uint64_t last_relayed_ms;
    uint64_t cleared_ms;
    uint64_t reopened_ms;
    uint64_t clear_relay_due_ms;
    uint8_t clear_relayed;
    uint8_t repeater_noted;
    uint8_t deposited;
    emergency_message message;
    uint8_t call_kind;
    uint8_t has_alt_crc;
    uint16_t alt_crc16;
};

// An acknowledging station already told for an incident (the notification goes once per
// incident and station; later repeats are logged and stored only).
struct emergency_ack_told {
    uint8_t in_use, seq;
    uint16_t crc16;
    char by[16];
};
constexpr int EMERG_ACK_TOLD = 16;

// The latest relay handed to the transmitter.
struct emergency_relay_tx {
    uint64_t tx_seq;  // 0 none
    uint8_t slot;     // incident slot
    uint8_t clear;    // an all-clear relay
    uint64_t prev_relayed_ms;
};

// The operator's acknowledgement as a relay chain, waiting for the relay tick.
struct emergency_ack_chain {
    uint8_t pending, call_kind, seq;
    uint16_t crc16;
    uint8_t frames[EMERG_BURST_BYTES];
    uint8_t frame_count;
    char contact[EMERG_RELAY_CONTACT_MAX + 1];
    uint8_t put_off_reason;  // 0 none, 1 announce_band_busy, 2 transmitter_full, 3 chain_build_failed
    uint64_t tx_seq;
};

// The acknowledgement burst sent on the distress channel after heard passes of the call.
struct emergency_ch0_ack {
    uint8_t armed, call_kind, seq;
    uint16_t crc16;
    uint8_t frame_count;
    uint8_t burst[EMERG_BURST_BYTES];
    uint64_t last_tx_ms, last_tx_seq;
    uint8_t skip_reason;  // 0 none, 1 no_transmitter, 2 too_soon, 3 no_audio or inhibited
    uint64_t due_ms;
    uint8_t stopped;
    uint64_t fm_due_ms;
    fm_gate_hold fm_gate;
    uint32_t fm_count;  // FZevra acknowledgements scheduled (entropy of their draws)
};

struct el_emergency {
    emergency_assembler assembler;
    emergency_incident incidents[EMERG_INCIDENTS];
    sos_beacon beacon;
    own_incident own;
    emergency_relay_asm relay_asm;      // relay chains being collected
    emergency_relayer_table relayers;   // who sent each relay chain
    emergency_ack_told ack_told[EMERG_ACK_TOLD];
    uint8_t ack_told_next;
    emergency_relay_tx relay_tx;
    uint8_t gate_last_row;  // the clear gate's last logged row
    emergency_ack_chain ack_chain;
    emergency_ch0_ack ch0;
    sos_clear clear;  // the own all clear
    // What of the station's own answers is going out, for other threads: 0 nothing, 1 an
    // acknowledgement, 2 the all clear. Written by the loop after each tick and answer message.
    std::atomic<uint8_t> on_air{0};
    // The own call as published for other threads (sos_beacon_view_of), under its mutex.
    std::mutex beacon_view_mu;
    sos_beacon_view beacon_view;
};

// Makes the record and attaches it to the loop (lifetime 0 assembler); false when out of memory
// or already attached. Detach frees it (nothing when none is attached).
bool emergency_attach(event_loop *loop);
void emergency_detach(event_loop *loop);
el_emergency *emergency_of(event_loop *loop);  // null when none is attached
// Loop thread: sets on_air from the all clear and the acknowledgements now.
void emergency_publish_on_air(event_loop *loop);
// Any thread: "all_clear" while the own all clear repeats, "ack" while an acknowledgement of a
// heard call is armed and not yet stopped or waits to be sent, else "".
const char *emergency_own_answer_on_air(event_loop *loop);

// One 11-byte block of the distress lane: frame check, second decode, the receive hold, then the
// assembler; a completed alert burst becomes emergency_emit, a later pass emergency_note_direct_dup.
void emergency_block_rx(event_loop *loop, const decoded_frame *frame, const uint8_t *block, uint64_t now_ms);

// One heard copy of a call: via null for a copy heard directly, else the relaying station (its
// carried CRC-16 in relayed_crc16).
void emergency_emit(event_loop *loop, const emergency_message *message, const char *via, uint16_t relayed_crc16);
void emergency_note_direct_dup(event_loop *loop, uint8_t seq, uint8_t call_kind, uint8_t frame_index,
                               uint8_t frame_count, uint64_t heard_ms);
// By exact key, else by the alternate CRC-16 (then *found_by_alt is 1).
emergency_incident *incident_find(event_loop *loop, uint8_t seq, uint16_t crc16, uint8_t *found_by_alt);
void incident_note_kind(event_loop *loop, emergency_incident *incident, uint8_t heard_kind, const char *where,
                        const char *via);
bool incident_reopen(event_loop *loop, emergency_incident *incident, uint64_t now_ms);
void log_call_kind_conflict(uint8_t seq, uint16_t crc16, uint8_t had_kind, uint8_t heard_kind, const char *where,
                            const char *via);
void publish_incident_event(event_loop *loop, const char *type, const emergency_incident *incident, const char *via);
// The SOS mail goes to the mail server only while it is online; false otherwise.
bool sos_deposit_consider(event_loop *loop, const emergency_message *message, uint16_t crc16, uint8_t call_kind);
// The follow-up mails of a deposited incident (acknowledged, cleared, its call kind in doubt);
// each true when handed to the mail server. via names the relay an all clear was heard through.
bool sos_ack_deposit(event_loop *loop, const emergency_message *message, uint16_t crc16, uint8_t call_kind,
                     const char *acked_by, const char *contact);
bool sos_clear_deposit(event_loop *loop, const emergency_message *message, uint16_t crc16, uint8_t call_kind,
                       const char *via);
bool sos_kind_deposit(event_loop *loop, const emergency_message *message, uint16_t crc16, uint8_t call_kind);
// Logs a follow-up handed over (info, mail): seq, crc16 and, unless null, scope.
void sos_followup_logged(const char *event, uint8_t seq, uint16_t crc16, const char *scope);
// The SOS mail payload (version 2, subject, addressed to "SOS" and to identity when it is a
// callsign) in a heap buffer the caller frees; its length, or -1 with nothing allocated.
int sos_mail_encode(const char *identity, const char *subject, const char *body, uint8_t **out);
bool emergency_sos_deposit_own(event_loop *loop);
// The headline and mail prefix of a call kind.
const char *emergency_headline(uint8_t call_kind);
const char *emergency_prefix(uint8_t call_kind);
