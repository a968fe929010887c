// The frame or send a MAC decision is about: filled (zeroed first) by the frame router and the
// timer sweeps, passed with the facts to the MAC executor, which writes the action back. For a
// client send the request waits in the loop's pending-send slot and no frame field is set.
// Loop thread; a plain value owned by its filler.
#pragma once

#include <cstdint>

// The decode result that carried the frame.
struct mac_lane_result {
    int32_t lane;  // 0 EMERGENCY, 1..3 ANNOUNCE_0..2, 4 BULK, 5 BULK_ANN
    float freq_offset_hz;
    float confidence;
    float snr_db;
    uint64_t opener_position;     // absolute capture position of the opener
    uint32_t carriage_codewords;  // 0 stands for 3
};

struct mac_input {
    uint64_t time_ms;   // monotonic; 0: actions use the current time
    uint64_t heard_ms;  // when the frame was heard (now for a client send)
    const mac_lane_result *lane_result;
    char sender_text[11];
    char sender_grid[8];
    // Presence.
    uint8_t operator_known;
    uint8_t operator_flag;
    uint8_t heard_on_bulk_ann;  // clear: the executor yields to an opener in progress
    // Openers.
    uint8_t sender[6];
    uint8_t frame_count;
    uint32_t cap;
    uint8_t addressee[6];
    uint16_t msg_crc;
    uint8_t msg_crc_present;
    uint64_t retx_value;  // a listed repeat's frame mask (extended retransmit opener); else 0
    uint8_t relay_inbound;
    uint8_t relay_kept;
    uint8_t retransmit;
    uint8_t reply_slots;  // broadcast openers: reply slots announced
    // Asks: the message is relayed for this origin (packed) under its CRC.
    uint8_t relay_for;
    uint8_t relay_origin[6];
    uint16_t relay_origin_crc;
    // Long-burst manifest.
    uint16_t lb_total_len;
    uint16_t lb_series;
    uint8_t lb_chunk_count;
    // Data frames.
    uint16_t bulk_frame_index;
    const uint8_t *bulk_frame;
    uint32_t bulk_frame_len;
    uint16_t sb_segment_index;
    uint8_t sb_segment[10];
    // Short-burst opener.
    uint8_t sb_segments;
    uint8_t sb_retransmit;
    uint8_t sb_rekey;
    uint16_t sb_series;
    uint8_t sb_lane_hint;
    // A cancel names the own transmission.
    uint64_t tx_id;
    // CTS hold carried by the heard frame.
    uint8_t cts_hold_present;
    uint8_t cts_hold[2];
    // Written back by the router after the decision.
    uint32_t action;

    // Filled by the announce decoding of the event loop (zero for sends and ticks).
    const struct decoded_frame *decoded;  // the decode result the frame came in; owned by the loop
    uint64_t now_ms;                      // when the loop handled it
    uint8_t exchange;                     // a presence RTS, CTS or ACK was decoded into this record
    uint8_t presence_details;             // caps, grid and operator flag below come from a beacon
    uint8_t caps;                         // presence capability byte
    uint32_t grid_code;
    uint8_t rts_seen, cts_seen, ack_seen, ask;
    uint16_t rts_to_crc;  // RTS: CRC-16 of the station asked; ask: of the station named
    uint8_t rts_frames, rts_unit;
    uint8_t ask_type;
    uint8_t asker[6];
    uint8_t follows_cts;  // the frame follows a CTS on its lane (the binding came from one)
    uint16_t cts_named_crc;
    uint8_t cts_frames, cts_unit, cts_heard, cts_ceiling;
    uint8_t cts_verdict;
    uint16_t ack_crc;
    uint8_t ack_asker;  // low byte of the CRC-16 of the asker's packed callsign; 0 none
    uint8_t ack_chunks_left;
    uint8_t reply_level;  // heard level of an ACK, CTS or dNAK (0..3)
    uint8_t opener_rate, opener_slots, carried, sb_dest_reserved, sb_length;
    uint8_t first_frame;  // short-burst data frame 0
};
