// The MAC emitters: the short control frames the MAC actions and other senders put on the air
// (replies, dNAKs, say-agains, checkpoints, QSL probes, presence beacons and answers). Each checks
// that the station may transmit, builds the frame, picks the announce lane, labels it with its
// transmission kind and submits it through the loop's transmitter ops. The lane pickers place other
// parts' announce frames too. Loop thread only; times are monotonic ms given by the caller.
#pragma once
#include <cstdint>

struct event_loop;
struct tx_announce;

// The emitters' own state, in the air record (loop thread).
struct air_emit_state {
    uint32_t xorshift;   // the lane draw; seeded from the loop's entropy word, never 0
    char reply_to[16];   // whom the next reply answers: set before it, taken by the emitter
    int32_t arq_grade;
};

// The station a reply is for, taken by the next emitter ("" clears it).
void air_set_reply_to(event_loop *loop, const char *to);
// The emitters' xorshift32 draw state (never 0 once the air record is made); null without a loop.
uint32_t *air_draw_state(event_loop *loop);
// The next value of that draw (it advances).
uint32_t air_draw_next(event_loop *loop);

// Channel-plan slot names for logs: "ANNOUNCE_0".."ANNOUNCE_2", "BULK", "BULK_ANN", "CH?"; "none" for 0.
const char *air_slot_name(int32_t slot);
// A free announce lane 0..2 (chain idle, not held in the busy book, and with use_gate not blocked
// by the gate) drawn at random; -1 when none. mask_out gets the free lanes' bits.
int32_t announce_pick_free(event_loop *loop, uint64_t now, bool use_gate, uint32_t *mask_out);
int32_t air_announce_pick_free_protocol(event_loop *loop, uint64_t now);  // gated, logged
// Bit i set for each announce lane i free of chains and busy-book holds (and, with use_gate, not
// blocked by the gate); 0 when the plan has none.
uint32_t air_announce_free_mask(event_loop *loop, uint64_t now, bool use_gate);
// Slot 1..3 of a free lane, else of the lane that frees soonest; logged.
int32_t announce_pick_or_default(event_loop *loop, uint64_t now);
// Slot 5 when the active plan has a BULK_ANN slot, else announce_pick_or_default.
int32_t bulk_announce_ch_or_pick(event_loop *loop, uint64_t now);
// 1 when an announce lane is free of chains and holds (the gate is not asked).
int air_announce_lane_free(event_loop *loop, uint64_t now);
// Steps the frame chain of lane 0..3 with "session closed".
void notify_session_closed(event_loop *loop, int32_t lane);
// The class a heard level names for a rounded SNR: 1 weak (below 3 dB), 2 fair, 3 strong (above
// 8 dB). The stored and spoken form of how a station is heard; decisions read the measured figure.
int32_t air_heard_level_of_snr(int32_t snr);
// 1 with the station's heard level (1..3) and rounded SNR when it was heard in the last 300 s
// (now_s: wall seconds) and its link SNR is known; else 0 with both 0.
int air_heard_code(event_loop *loop, const char *callsign, int64_t now_s, int32_t *level_out, int32_t *snr_out);
// The frames a dNAK's front CTS grants: frames when given or for a long-burst unit, else the bits
// set in the mask (1 for none, 63 for all 64).
int32_t air_dnak_cts_frames(uint64_t missing_mask, uint8_t bulk_unit, int32_t frames);

// Each gives 0 when the request was submitted, -1 otherwise (the cause logged).
int emit_reply(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, uint16_t p2,
               int32_t lane_sel, uint8_t extra, int32_t frames, uint64_t deadline_ms, uint64_t now);
int mac_emit_reply(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, uint16_t p2,
                   int32_t lane_sel, uint64_t now);
int mac_emit_reply_ex(event_loop *loop, bool is_ack, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit,
                      uint16_t p2, int32_t lane_sel, uint8_t extra, uint64_t now);
int mac_emit_dnak(event_loop *loop, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, int32_t lane_sel,
                  int32_t frames, uint64_t now);
int mac_emit_ask_answer(event_loop *loop, bool is_ack, uint16_t p2_when_ack, uint64_t missing_mask, uint8_t p1,
                        int32_t lane_sel, int32_t frames, uint64_t now);
// Puts a CTS for `to` in front of a built reply; the frames granted, 0 when none was put.
int32_t reply_front_cts(event_loop *loop, tx_announce *frame, const char *to, uint8_t bulk_unit, int32_t frames,
                        const char *why, int64_t now_s);
int mac_emit_repair_ask(event_loop *loop, uint64_t missing_mask, uint8_t p1, uint8_t bulk_unit, int32_t lane_sel,
                        uint64_t air_time, const char *to, int32_t frames, uint64_t now);
int mac_emit_ckpt(event_loop *loop, bool complete, uint64_t missing_mask, uint8_t count, int32_t lane_sel,
                  int32_t frames, uint64_t now);
int mac_emit_qsl(event_loop *loop, uint16_t crc16, const uint8_t *to_packed, bool terminal, int32_t lane_sel,
                 uint64_t now);
int emit_presence_beacon(event_loop *loop, uint8_t subtype, int32_t lane, uint64_t now);
int emit_presence_answer(event_loop *loop, int32_t lane_sel, uint64_t now);
// Builds a control announce around an 11-byte frame and queues it as an ordinary announce, keyed
// at air_ms (0: as soon as possible) once no frame is being received, on slot (1..3 or 5; 0 picks
// one) labelled with the kind (a tx_kind index); the slot and the transmitter's sequence are given
// out. -1 without a transmitter or when the build or the submission fails.
int air_emit_control_announce(event_loop *loop, const uint8_t *frame, int32_t kind_index, int32_t slot,
                              uint64_t now, uint64_t air_ms, int32_t *slot_out, uint64_t *seq_out);
// Airs a relay select naming the chosen station for a message as a reply (keyed at once), labelled
// with the kind, on the announce lane its request came on (lanes 1 to 3 and 5, else the default);
// false when it could not be queued.
bool air_relay_select_air(event_loop *loop, const uint8_t chosen[6], uint16_t crc16, int32_t request_lane,
                         int32_t kind, uint64_t now);
