// Kept partial messages: a multi-segment message received with gaps, kept with a map of the byte
// ranges still missing so that a later retransmission can fill them. The event loop holds 8 bulk
// (rxkpb_) and 8 short-burst (rxkpsb_) records; the receive sessions fill and deliver them, the tick
// evicts stale ones. Loop thread only. Each record owns its data buffer (freed by clear).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/bulk_plan.h"
#include "daemon/loop/link_note.h"

constexpr int RXKP_SLOTS = 8;
constexpr int RXKPB_MAX_RANGES = 128;
constexpr int RXKPSB_MAX_RANGES = 32;
constexpr uint64_t RXKP_STALE_MS = 600000;

enum rxkp_result : int {
    RXKP_OK = 0,
    RXKP_CONFLICT = 1,        // a byte differs from one already received
    RXKP_NOT_APPLICABLE = 2,  // empty record, no buffer or bytes, zero length, or past the data size
    RXKP_MAP_FULL = 3,        // the map would need more ranges than it holds; nothing changed
};


// One kept partial, in either form: the bulk form uses the known length, the frame count and the
// top rung; the short-burst form the size. The sender, target, reserved flag and geometry (CRC,
// frame count and top rung, or size and CRC) identify one message's burst layout.
struct rx_kept_partial {
    uint8_t state;  // 0 empty, 1 filled by the receive sessions
    uint8_t sender[6];
    char sender_text[11];
    uint8_t target[6];
    uint8_t kind;                            // the reserved-addressee flag
    bulk_segment missing[RXKPB_MAX_RANGES];  // ascending, not overlapping; at most 32 for a short burst
    uint16_t range_count;
    uint32_t known_len;  // bulk: 0 until the last segment was seen
    uint8_t *data;       // owned
    uint64_t data_size;
    uint64_t last_update_ms;
    uint16_t msg_crc16;
    uint16_t frame_count;  // bulk
    int32_t top_rung;      // bulk
    uint32_t size;         // short burst
    // Kept by the receive sessions beside the block map.
    uint8_t series;  // short burst: a chunk of a long-burst series
    int32_t reply_lane;
    uint8_t round;  // bulk dNAK round, 1 when kept, at most 255
    uint64_t missing_mask;
    uint32_t repair_turn_frames;
    link_note link;  // who a relayed message was sent for
};

void rxkpb_clear(rx_kept_partial *rec);
void rxkpsb_clear(rx_kept_partial *rec);
bool rxkpb_is_for_sender(const rx_kept_partial *rec, const uint8_t *sender6);
bool rxkpsb_is_for_sender(const rx_kept_partial *rec, const uint8_t *sender6);
// Bulk: g1 the message CRC, g3 the top rung. Short burst: g1 the size, g2 the CRC.
bool rxkpb_same_message(const rx_kept_partial *rec, const uint8_t *sender, const uint8_t *target,
                        uint8_t kind, uint16_t g1, uint16_t segments, uint32_t g3);
bool rxkpsb_same_message(const rx_kept_partial *rec, const uint8_t *sender, const uint8_t *target,
                         uint8_t kind, uint32_t g1, uint16_t g2);
// rxkp_result 0..2; nothing changes.
int rxkpb_check_range(const rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n);
int rxkpsb_check_range(const rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n);
// rxkp_result 0..3: the new bytes fill the missing ranges they cover.
int rxkpb_join_range(rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n);
int rxkpsb_join_range(rx_kept_partial *rec, uint64_t pos, const uint8_t *bytes, size_t n);
void rxkpb_set_known_len(rx_kept_partial *rec, uint32_t n);
bool rxkpb_is_complete(const rx_kept_partial *rec);
bool rxkpsb_is_complete(const rx_kept_partial *rec);
bool rx_kept_partial_is_stale(uint8_t state, uint64_t last_update, uint64_t now, uint64_t max_age);

struct event_loop;
// The tick's sweep: clears every kept partial (bulk, then short burst) idle for over 600000 ms,
// logging each as "darq_kept_partial_stale_evicted". Gives how many went.
int air_kept_partials_sweep(event_loop *loop, uint64_t now);
// The loop's kept partials, RXKP_SLOTS each (loop thread); null without a loop.
rx_kept_partial *air_kept_bulk(event_loop *loop);
rx_kept_partial *air_kept_sb(event_loop *loop);
