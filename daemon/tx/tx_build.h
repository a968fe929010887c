// The transmission builders: turn what the station wants to send into ready-to-render records of
// 23-byte announce air blocks (identity, openers, data frames, replies, asks, beacons) and, for
// bulk, the CRC-prefixed payload with its burst plan. Pure: no state, no lock, never submit;
// called on the loop thread. The caller owns the records; tx_transmission owns its payload
// (tx_transmission_free). Every builder returns 0 or a tx_build_error; a failed build owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/frames/bulk_plan.h"

struct geo_address;

constexpr int TX_AIR_LEN = 23;
constexpr int TX_MAX_HELLOS = 3;
constexpr int TX_SB_MAX_FRAMES = 16;
constexpr int TX_LB_MAX_CHUNKS = 4;
constexpr int TX_CHAIN_MAX = 15;

enum tx_build_error : int {
    TX_BUILD_OK = 0,
    TX_BUILD_BAD_ARG =
        -1,  // missing or out-of-range argument, a frame that does not pack, a planning failure
    TX_BUILD_TOO_LARGE = -2,  // too large for the mode
    TX_BUILD_CALLSIGN = -3,   // the own callsign or the addressee does not pack
    TX_BUILD_NO_MEMORY = -4,
    TX_BUILD_FLOOR = -5,  // bulk repair: the missing frames are already on rung 0, no floor retry
};

// Who sends: the own callsign, the presence token ("<locator>[^<two hex digits>]") and the
// operator-present flag of the MAC.
struct tx_sender {
    const char *callsign;
    const char *token;
    uint8_t operator_present;
};

// The blocks a bulk transmission or short burst may carry beside its own: HELLOs (filled by the
// caller through tx_hellos_encode), the relay-for frame (filled by the begin step) and the geo area.
struct tx_extra_blocks {
    uint8_t hello_count;  // 0..3
    uint8_t hello_air[TX_MAX_HELLOS][TX_AIR_LEN];
    uint8_t relay_for_present;
    uint8_t relay_for_air[TX_AIR_LEN];
    uint8_t geo_present;
    uint8_t geo_air[TX_AIR_LEN];
};

struct tx_transmission {
    uint8_t identity_air[TX_AIR_LEN];
    uint8_t opener_air[TX_AIR_LEN];
    tx_extra_blocks extra;
    uint8_t *payload;  // owned: message CRC (low byte first) then the message bytes
    uint32_t payload_len;
    bulk_plan plan;
    uint8_t addressee_reserved;
    uint8_t peer_class;    // the slow-hear flag, filled at submit
    uint8_t addressee[6];  // packed, as the opener names it
};

struct tx_shortburst {
    uint8_t identity_air[TX_AIR_LEN];
    uint8_t opener_air[TX_AIR_LEN];
    uint8_t frame_air[TX_SB_MAX_FRAMES][TX_AIR_LEN];
    uint16_t frame_count;
    uint8_t addressee_reserved;
    uint16_t crc;
    tx_extra_blocks extra;
    uint8_t manifest_present;
    uint8_t manifest_air[TX_AIR_LEN];
    uint8_t peer_class;
    uint8_t addressee[6];
};

struct tx_longburst_chunks {
    uint8_t manifest_air[TX_AIR_LEN];
    tx_shortburst chunk[TX_LB_MAX_CHUNKS];
    uint8_t chunk_count;
    uint16_t total_len;
    uint16_t crc;
    uint8_t addressee_reserved;
};

struct tx_announce {
    uint8_t identity_air[TX_AIR_LEN];  // zero with no_identity; a CTS block after reply_front_cts
    uint8_t announce_air[TX_AIR_LEN];
    uint8_t no_identity;
    uint8_t extra_air[TX_AIR_LEN];
    uint8_t extra_present;
    uint8_t ack;
    uint8_t fm_slow;
};

struct tx_chain {
    uint8_t identity_air[TX_AIR_LEN];
    uint8_t frame_air[TX_CHAIN_MAX][TX_AIR_LEN];
    uint8_t count;
};

struct tx_beacon {
    uint8_t air[TX_AIR_LEN];
    uint8_t kind;
};

// The grid number of a presence token's locator (0x1FFFFFF for none) and its capability flags.
uint32_t tx_token_grid(const char *token);
uint8_t tx_token_flags(const char *token);
// The sender's presence frame (type 0x00 or 0x01) encoded into out (23 bytes).
int build_identity_air(const tx_sender *sender, uint8_t type, uint8_t *out);

int tx_transmission_build_bulk_on(tx_transmission *tx, int32_t layout, const tx_sender *sender,
                                  const char *addressee, const uint8_t *msg, uint32_t len, int32_t top_rung,
                                  const uint16_t *crc_given, const geo_address *geo);
int tx_transmission_build_bulk(tx_transmission *tx, const tx_sender *sender, const char *addressee,
                               const uint8_t *msg, uint32_t len, int32_t top_rung, const uint16_t *crc_given,
                               const geo_address *geo);
// Segments chosen go to segs_out (room for BULK_MAX_ITEMS) with their count and the rung used.
int tx_transmission_build_bulk_retransmit_on(tx_transmission *tx, int32_t layout, const tx_sender *sender,
                                             const char *addressee, const uint8_t *msg, uint32_t len,
                                             const bulk_segment *segs, uint32_t seg_count, int32_t top_rung,
                                             uint64_t missing, bool as_given, bool floor_retry,
                                             const uint16_t *crc_given, bulk_segment *segs_out,
                                             uint16_t *seg_count_out, int32_t *rung_out);
int tx_transmission_build_bulk_retransmit(tx_transmission *tx, const tx_sender *sender, const char *addressee,
                                          const uint8_t *msg, uint32_t len, const bulk_segment *segs,
                                          uint32_t seg_count, int32_t top_rung, uint64_t missing,
                                          bool as_given, bool floor_retry, const uint16_t *crc_given,
                                          bulk_segment *segs_out, uint16_t *seg_count_out, int32_t *rung_out);
int tx_transmission_build_shortburst(tx_shortburst *sb, const tx_sender *sender, const char *addressee,
                                     const uint8_t *msg, uint32_t len, const uint16_t *crc_given,
                                     const geo_address *geo);
// Segments chosen go to segs_out (room for SHORTBURST_MAX_ITEMS) with their count.
int tx_transmission_build_shortburst_retransmit(tx_shortburst *sb, const tx_sender *sender,
                                                const char *addressee, const uint8_t *msg, uint32_t len,
                                                const bulk_segment *segs, uint32_t seg_count,
                                                uint16_t missing, const uint16_t *crc_given,
                                                bulk_segment *segs_out, uint32_t *seg_count_out);
int tx_transmission_build_longburst(tx_longburst_chunks *lb, const tx_sender *sender, const char *addressee,
                                    const uint8_t *msg, uint32_t len, const uint16_t *crc_given);
int tx_transmission_build_reply(tx_announce *out, const tx_sender *sender, bool ack, uint64_t missing,
                                uint8_t dnak_byte, uint8_t dnak_flags, uint16_t ack_code);
int tx_transmission_build_reply_ex(tx_announce *out, const tx_sender *sender, bool ack, uint64_t missing,
                                   uint8_t dnak_byte, uint8_t dnak_flags, uint16_t ack_code,
                                   uint8_t ack_value);
int tx_transmission_reply_front_beacon(const tx_sender *sender, tx_announce *reply);
int tx_transmission_build_ask(tx_announce *out, const tx_sender *sender, const uint8_t *addressee,
                              uint16_t crc, uint8_t count, uint8_t unit, const uint8_t *extra_air);
int tx_transmission_build_rts(tx_announce *out, const tx_sender *sender, const uint8_t *addressee,
                              uint8_t count, uint8_t unit);
int tx_transmission_build_cts(tx_announce *out, const tx_sender *sender, const uint8_t *asker,
                              uint8_t granted, uint8_t unit, uint8_t heard, uint8_t ceiling);
int tx_transmission_reply_front_cts(const tx_sender *sender, const uint8_t *asker, uint8_t granted,
                                    uint8_t unit, uint8_t heard, tx_announce *reply);
// Plans the payload anew on the layout and top rung and re-packs the opener; unchanged on failure.
int tx_transmission_replan_bulk(tx_transmission *tx, int32_t layout, int32_t top_rung);
// dst becomes a copy of src with its own payload; -4 (dst payload_len 0) when it cannot be copied.
int tx_transmission_plan_copy(const tx_transmission *src, tx_transmission *dst);
int tx_transmission_build_control_announce(tx_announce *out, const tx_sender *sender, const uint8_t *frame);
int tx_transmission_build_emerg_chain(tx_chain *out, const tx_sender *sender, const uint8_t (*frames)[11],
                                      int n);
int tx_transmission_build_lone_announce(tx_beacon *out, const uint8_t *frame);
int tx_transmission_build_presence_beacon(tx_beacon *out, const tx_sender *sender, uint8_t kind);
// Encodes up to three HELLO frames into blocks, skipping any that fail; the count stored.
int tx_hellos_encode(const uint8_t (*frames)[11], int n, uint8_t (*blocks)[TX_AIR_LEN], uint8_t *count);
void tx_transmission_free(tx_transmission *tx);
