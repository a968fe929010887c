// Two small memories that keep the daemon from handing the same thing over twice: the messages
// delivered in the last minute (with the seen-message ring that tells a time-stamped retry for
// 16 minutes), and the mails the mail-server client delivered to a target in the last 5 minutes.
// Both live in the event loop record; loop thread only; times are the caller's clock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/msg_clock.h"

constexpr int RX_DELIVERED_RING = 32;
constexpr int MAIL_JUST_DELIVERED = 8;

struct rx_delivered_entry {
    uint8_t sender[6];
    uint32_t hash;
    uint16_t crc16;  // 0 when absent
    uint64_t time_ms;
    uint8_t used;
};

struct rx_delivered_recent {
    rx_delivered_entry ring[RX_DELIVERED_RING];
    int32_t write_pos;
    msg_seen seen;
};

enum rx_delivered_verdict : int {
    RX_DELIVERED_NEW = 0,
    RX_DELIVERED_RETRY = 1,  // a time-stamped message already seen
    RX_DELIVERED_COPY = 2,   // delivered within the last minute
};

struct mail_just_delivered_entry {
    char target[11];
    uint64_t mail_id;
    uint64_t time_ms;
    uint8_t used;
};

struct mail_just_delivered {
    mail_just_delivered_entry entries[MAIL_JUST_DELIVERED];
    int32_t write_pos;
};

void rx_delivered_recent_init(rx_delivered_recent *r);
// 32-bit FNV-1a of the bytes; the offset basis for none.
uint32_t rx_delivered_recent_hash(const void *bytes, size_t n);
// The duplicate test at delivery, which also records the delivery: rx_delivered_verdict.
int rx_delivered_recent_check(rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                              uint8_t payload_kind, bool has_tick, uint8_t tick, uint64_t now);
bool rx_delivered_recent_has(const rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                             uint64_t now);
void rx_delivered_recent_record(rx_delivered_recent *r, const uint8_t *sender, uint32_t hash, uint16_t crc16,
                                uint64_t now);
// Forgets every delivery of that sender's message (ring and seen ring), so that its retry is
// taken as new: for a delivery that could not be stored.
void rx_delivered_recent_forget(rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16);
bool rx_delivered_recent_has_crc(const rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16,
                                 uint64_t now);
// Whether the one-minute copy window applies: not to mail control (kind 7).
bool rx_delivered_recent_windowed(uint8_t payload_kind);
// Adds one stored message to the seen-message ring when it was first heard under 16 minutes ago.
void rx_delivered_recent_seed(rx_delivered_recent *r, const uint8_t *sender, uint16_t crc16, uint8_t tick,
                              int64_t first_heard_wall_ms, int64_t now_wall_ms, uint64_t now_ms);

void mail_just_delivered_init(mail_just_delivered *m);
void mail_just_delivered_note(mail_just_delivered *m, const char *target, uint64_t mail_id, uint64_t now);
bool mail_just_delivered_has(const mail_just_delivered *m, const char *target, uint64_t mail_id, uint64_t now);

struct event_loop;
// The loop's memory of messages delivered lately (loop thread); null without a loop.
rx_delivered_recent *air_delivered_recent(event_loop *loop);
// The loop's mail just delivered to clients (loop thread); null without a loop.
mail_just_delivered *air_mail_delivered(event_loop *loop);
