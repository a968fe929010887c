// Emergency relay frames: a distress call, its acknowledgement or its all clear
// carried on the announce channel as family-1 announce frames of subtype 6 (relayed alert), 7
// (relayed acknowledgement) or 13 (relayed all clear). Builders and parsers of the three, the
// assembler of one relay chain and the relayer table naming each chain's sender (the frames' check
// and the slots a chain takes are the frame codec's, daemon/frames/emergency_frame.h). Pure computation on the caller's buffers and records (the assembler and the
// relayer table live in the event-loop record); event-loop thread for the records, any thread else.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/emergency/emergency_assembler.h"
#include "daemon/frames/emergency_frame.h"

enum : int32_t {
    EMERG_RELAY_SLICE = 8,                                    // payload bytes per frame
    EMERG_RELAY_MAX_PAYLOAD = EMERG_RELAY_SLICE * EMERG_MAX_FRAMES,  // 120
    EMERG_RELAY_ALERT_HEAD = 12,  // reserved byte, CRC-16, nine alert bytes
    EMERG_RELAY_MAX_GROUPS = 12,  // text groups of 9 bytes (156 symbols)
    EMERG_RELAY_CONTACT_MAX = 118,
    EMERG_RELAY_ASM_SLOTS = 4,
    EMERG_RELAYER_ENTRIES = 4,
    EMERG_RELAYER_CALL_MAX = 10,
};

// Frames of a payload cut into 8-byte slices (1..15), or 0 when call_kind is not 1 or 2, length
// is not 1..120 or out_size is below count x 11.
int slice_frames(uint8_t subtype, uint8_t seq, uint8_t call_kind, const uint8_t *payload, size_t length, uint8_t *out,
                 size_t out_size);
// The relayed-alert chain of a message: 1 texts cut, 0 whole, -1 failure; *count the frames.
int emergency_relay_build_frames(const emergency_message *m, uint16_t crc16, uint8_t *out, size_t out_size,
                                 int *count);
// The relayed-acknowledgement chain: 1 contact cut to 118, 0 whole, -1 failure.
int emergency_relay_ack_build_frames(uint8_t seq, uint16_t crc16, const char *contact, uint8_t call_kind,
                                     uint8_t *out, size_t out_size, int *count);
// The one relayed all-clear frame: 0, or -1 for a null out or call_kind not 1 or 2.
int emergency_relay_clear_build_frame(uint8_t seq, uint16_t crc16, uint8_t call_kind, uint8_t *out);

uint8_t emergency_relay_frame_call_kind(const uint8_t *frame);  // drill flag + 1; 0 for null
int emergency_relay_clear_parse(const uint8_t *frame, uint16_t *crc16);  // 0 or -1
// A completed relayed-alert payload into a cleared message (frame count 0): 0 or -1.
int emergency_relay_parse(const uint8_t *payload, size_t length, uint8_t seq, uint8_t call_kind,
                          emergency_message *out, uint16_t *crc16);
// A completed relayed-acknowledgement payload: 0 or -1; contact may be null.
int emergency_relay_ack_parse(const uint8_t *payload, size_t length, uint16_t *crc16, char *contact,
                              size_t contact_size);
// Relay frames of family 1 and subtype 6, 7 or 13.
bool emergency_relay_chain_frame(const uint8_t *frame);

struct emergency_relay_asm_slot {
    uint8_t in_use, complete, subtype, seq, call_kind, frame_count;
    uint16_t mask;  // bit i: frame i is in
    uint8_t payload[EMERG_RELAY_MAX_PAYLOAD];
    uint64_t first_ms, last_ms;
};

struct emergency_relay_asm {
    emergency_relay_asm_slot slots[EMERG_RELAY_ASM_SLOTS];
};

void emergency_relay_asm_init(emergency_relay_asm *a);
// -1 refused (null, invalid, or subtype 13), 0 taken, 1 the chain is complete now (*slot_out
// given), 2 a frame of a chain completed already.
int emergency_relay_asm_feed(emergency_relay_asm *a, const uint8_t *frame, uint64_t heard_ms,
                             emergency_relay_asm_slot **slot_out);

struct emergency_relayer_entry {
    uint8_t in_use, subtype, key;  // key: byte 1 of the frame (drill flag and seq)
    char relayer[EMERG_RELAYER_CALL_MAX + 1];
    uint64_t heard_ms;
};

struct emergency_relayer_table {
    emergency_relayer_entry entries[EMERG_RELAYER_ENTRIES];
};

// The callsign a relay frame is credited to. A frame whose chain names its sender (non-empty
// sender) takes that sender and stores it for the key; a frame without one reads the stored
// entry. A new key takes a free entry or the oldest (lower entry on ties). Returns the relayer
// (at most 10 characters), "" when none is known.
const char *emergency_relayer_note(emergency_relayer_table *t, const uint8_t *frame, const char *sender,
                                   uint64_t heard_ms);

// Contact text heard on the air: printable ASCII kept, every other byte becomes '?'.
void emergency_contact_sanitize(char *text);
