// Burst control frames (family 2): the bulk and short-burst openers and their retransmit forms,
// the long-burst manifest, the bulk segment opener, the receiver's dNAK and checkpoint, the
// sender's QSL probe, the bulk ask and the abort; and the MAC's rewrites of an opener inside
// its encoded air block. Pure functions on caller buffers, any thread (in practice the event
// loop and the transmission builders). Failures are logged at error level, general category.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    BURST_TYPE_ABORT = 0x20,
    BURST_TYPE_BULK_OPENER = 0x21,
    BURST_TYPE_DNAK = 0x23,
    BURST_TYPE_MANIFEST = 0x24,
    BURST_TYPE_SB_OPENER = 0x25,
    BURST_TYPE_BULK_RETX_OPENER = 0x26,
    BURST_TYPE_SB_RETX_OPENER = 0x27,
    BURST_TYPE_SEG_OPENER = 0x29,
    BURST_TYPE_CKPT = 0x2A,
    BURST_TYPE_QSL = 0x2B,
    BURST_TYPE_ASK = 0x2C,
};

enum : int32_t {
    BURST_MANIFEST_LEN = 6,  // bytes of a manifest that carry information
    BURST_MAX_REPLY_SLOTS = 15,
    BURST_SB_MAX_LENGTH = 160,
};

struct bulk_opener {
    uint8_t type;  // 0x21, or 0x26 for a retransmit opener
    uint8_t frame_count;
    int32_t top_rung;  // 0..2
    uint8_t dest[6];   // packed destination; "0CQCQCQ" for an extended retransmit opener
    uint16_t msg_crc;
    uint64_t mask;  // extended form only: 48-bit mask of the frames being repaired
    uint8_t carried;
    uint8_t reply_slots;  // 0..15
    uint8_t extended;
};

struct shortburst_opener {
    uint8_t type;  // 0x25, or 0x27 for a retransmit opener
    uint16_t msg_crc;
    uint8_t dest[6];
    uint8_t carried;
    uint8_t reply_slots;  // 0..15
    uint8_t length;       // message bytes, 1..160
};

struct longburst_manifest {
    uint8_t type;
    uint16_t total_len;
    uint16_t msg_crc;
    uint8_t chunk_count;
};

struct bulk_seg_opener {
    uint8_t type;
    uint8_t start;  // first segment of this sub-burst
    uint8_t count;
    uint8_t dest[6];
    uint16_t msg_crc;
};

struct bulk_ckpt {
    uint8_t type;
    uint8_t complete;
    uint64_t missing;
    uint8_t frontier;  // the receiver's segment frontier, saturated at 255
};

struct bulk_qsl {
    uint8_t type;
    uint16_t msg_crc;
    uint8_t callsign[6];  // station probed
    uint8_t kind;         // 1 terminal, 0 interim
};

struct bulk_ask {
    uint8_t type;
    uint16_t msg_crc;
    uint8_t callsign[6];  // station asked
    uint8_t frames;       // 1..63
    uint8_t unit;         // 1 long burst, 0 bulk
};

struct dnak_frame {
    uint8_t type;
    uint64_t missing;  // bit i: frame or segment i not received
    uint8_t round;
    uint8_t bulk;   // 1: the mask counts bulk frames
    uint8_t heard;  // 0..3
};

struct bulk_abort {
    uint8_t type;
    uint16_t msg_crc;
    uint8_t code;  // sent as 0, not read by receivers
};

// Each returns 0 or -1; a null argument always fails. Packers clear all 11 bytes first;
// unpackers fill the record only when every check passes. Length-taking unpackers refuse
// buffers shorter than the frame's information.
int pack_bulk_opener(const bulk_opener *rec, uint8_t *frame, size_t *len_out);
int unpack_bulk_opener(const uint8_t *frame, size_t len, bulk_opener *rec);
int unpack_bulk_retx_opener(const uint8_t *frame, size_t len, bulk_opener *rec);
int pack_longburst_manifest(const longburst_manifest *rec, uint8_t *frame, size_t *len_out);
int unpack_longburst_manifest(const uint8_t *frame, size_t len, longburst_manifest *rec);
int pack_shortburst_opener(const shortburst_opener *rec, uint8_t *frame, size_t *len_out);
int unpack_shortburst_opener(const uint8_t *frame, size_t len, shortburst_opener *rec);
int unpack_shortburst_retx_opener(const uint8_t *frame, size_t len, shortburst_opener *rec);
int pack_bulk_seg_opener(const bulk_seg_opener *rec, uint8_t *frame);
int unpack_bulk_seg_opener(const uint8_t *frame, bulk_seg_opener *rec);
int pack_bulk_ckpt(const bulk_ckpt *rec, uint8_t *frame);
int unpack_bulk_ckpt(const uint8_t *frame, bulk_ckpt *rec);
int pack_bulk_qsl(const bulk_qsl *rec, uint8_t *frame);
int unpack_bulk_qsl(const uint8_t *frame, bulk_qsl *rec);
int pack_bulk_ask(const bulk_ask *rec, uint8_t *frame);
int unpack_bulk_ask(const uint8_t *frame, bulk_ask *rec);
int pack_bulk_abort(const bulk_abort *rec, uint8_t *frame);
int unpack_bulk_abort(const uint8_t *frame, bulk_abort *rec);
int serialize_dnak_frame(const dnak_frame *rec, uint8_t *frame, size_t *len_out);
int deserialize_dnak_frame(const uint8_t *frame, size_t len, dnak_frame *rec);

// Rewrites inside a 23-byte air block: 0 when changed or when the block holds another kind
// (left as it was), -1 on a CRC failure (block unchanged) or, for the slots, a count above 15.
int announce_opener_mark_carried(uint8_t *air);
int announce_opener_set_reply_slots(uint8_t *air, uint32_t slots);
