// Answering others' asks for the channel and watching the exchanges this station overhears: an
// RTS or ASK addressed here is decided by the RTS answer table and answered with a CTS (or, for an
// ASK of a message already held, an ask answer); the grant given is remembered, its lane held and
// the station's own sends yield meanwhile. Overheard RTS, CTS, granting replies, unbound asks and
// acks book holds in the loop's channel-busy book and keep the note of who is receiving until
// when. Called by the MAC executor and the frame router; loop thread only; nothing here allocates.
#pragma once

#include <cstdint>

struct sendq;
struct mac_facts;
struct mac_input;

// The station's last CTS that granted frames.
struct sendq_reply_grant {
    uint8_t active;
    uint8_t peer[6];
    char peer_text[11];
    uint8_t frames, unit;
    int32_t lane_index;   // announce-lane index 0..3, -1 none
    uint64_t hold_until;  // never shortened by a re-grant
    uint64_t cts_seq;     // transmitter sequence of the CTS (the key-off watch), 0 none
};

// The station currently receiving, as far as this station can tell.
struct sendq_peer_note {
    char callsign[11];
    uint16_t series;  // the asker id of the grant when known, else 0
    uint64_t until;
    uint8_t logged;  // the hold it makes on sends to that station has been logged
};

struct sendq_answering {
    sendq_reply_grant grant;
    sendq_peer_note peer;
};

// ANSWER_RTS: answers an RTS or ASK addressed to this station; the proposed state, unchanged.
uint32_t sendq_rts_answer(sendq *sq, uint32_t proposed, mac_input *input);
// Builds and submits a CTS on the announce-lane index (-1: a free lane); 0, or -1 (logged).
int mac_emit_cts(sendq *sq, const uint8_t *peer, const char *peer_text, uint8_t frames, uint8_t unit, int32_t heard,
                 int32_t ceiling, int32_t lane_index, bool regrant, uint64_t *seq_out);
// A heard opener from the granted station uses the grant up.
void sendq_rts_opener_heard(sendq *sq, const uint8_t *sender);
// The hold of a CTS carried in one of the station's own replies, and its release.
// Channel holds for another station's RTS or CTS (every RTS and CTS the router routes).
void sendq_rts_observe(sendq *sq, const mac_facts *facts, const mac_input *input);
// An ASK heard without a known asker, another station's granting reply ("ckpt" or "dnak"), another
// station's ack.
void sendq_ask_unbound_heard(sendq *sq, int32_t lane_index, const mac_input *input);
void sendq_rts_reply_heard(sendq *sq, int32_t lane_index, const mac_input *input, const char *reply);
void sendq_rts_ack_heard(sendq *sq, int32_t lane_index, const mac_input *input);
// The lane is held at `at` by anyone but this station.
bool sendq_air_held_against_us(sendq *sq, int32_t lane_index, uint64_t at);
void sendq_peer_receiving_note(sendq *sq, const char *callsign, uint64_t until);
// The peer noted as receiving is callsign and its note still holds at `at`.
bool sendq_peer_noted_receiving(sendq *sq, const char *callsign, uint64_t at);
// Sends to that station wait: it is busy in a burst this station overhears or gave up on, or it
// replies to a CTS (logged "tx_hold_peer_in_bulk" once per note). False without receive sessions.
bool sendq_peer_busy(sendq *sq, const char *callsign, uint64_t now_ms);
// Before an ASK heard on an announce-lane index is decided: the author from the lane's relay-for
// note when the asker sent a probe just before it (the note is used up either way).
void sendq_ask_chain_for(sendq *sq, int32_t lane_index, mac_input *input);
