// Mail reply slots: a mail to several stations is confirmed in slots after its air. The sender side
// stages a record at the mail's begin, opens the slots when it aired, records confirmations, asks
// the silent recipients heard lately one at a time and writes the result to the outbox row; the
// receiver side anchors the slots at a completed reception, answers in its own slot and holds its
// transmissions over every slot run it hears. Event-loop thread only; the records live in the
// loop's receive sessions (rx_sessions.h) and own nothing on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/rules/reply_slots.h"

struct event_loop;
struct payload_mail_record;

constexpr int MAIL_SLOT_SENDERS = 4;
constexpr int MAIL_SLOT_CONFIRMED = 8;  // confirmed mails waiting for the send queue to take them

struct mail_slots_sender {
    bool active, awaiting_air, aired, done, taken;
    uint64_t staged_seq;
    uint32_t tx_id;
    uint16_t crc16;
    int32_t named, with_slots;
    reply_slot_table table;
    uint64_t lead_ms;
    int32_t lane;  // announce lane index 0..3, -1 unknown
    uint64_t opened_ms, slots_end_ms, ask_after_ms;
    bool over;  // the slots-over step ran
    int32_t ask_index;
    uint64_t ask_seq, ask_window_end;
    char taken_by[11];
    uint64_t touched_ms;
};

struct mail_slots_anchor {
    bool anchored;
    int32_t lane;
    uint64_t anchor_ms;  // start of slot 0
    bool opener_named;
    int32_t opener_count;
};

struct mail_slots_own {
    bool armed;
    uint8_t sender[6];
    char sender_text[11];
    uint16_t crc16;
    int32_t lane, position, count;
    uint64_t open_ms, key_ms, key_by_ms;
};

struct mail_slots_hold {
    uint64_t slots_end, release_ms;
    uint16_t crc16;
    char sender[11];
};

struct mail_slots {
    mail_slots_sender send[MAIL_SLOT_SENDERS];
    mail_slots_anchor anchor;
    mail_slots_own own;
    mail_slots_hold hold;
    uint32_t confirmed[MAIL_SLOT_CONFIRMED];  // tx_ids every recipient confirmed, not taken yet
    int confirmed_count;
};

// ---- sender ----

// The slot count an opener carries: min(addressees, 8) for a mail to two or more, else 0.
int rx_reply_slots_for_send(const uint8_t *payload, size_t size);
// Stages a sender record at the begin of a mail's transmission (lane code 1..3 or 5).
void rx_reply_slots_stage(event_loop *loop, uint32_t tx_id, uint16_t crc16, const uint8_t *payload,
                          size_t size, int32_t lane_code, bool bulk, uint64_t now);
// Opens the slots of records whose mail aired.
void rx_reply_slots_aired(event_loop *loop, uint64_t now);
// A mail confirmation heard (asker_check: the low byte it carries, -1 none); 1 when it was for one
// of our mails.
int rx_reply_slots_ack_heard(event_loop *loop, const char *from, uint16_t crc16, int32_t asker_check,
                             uint64_t now);
// A gateway took the mail for the others (gateway null or empty: "a gateway").
void rx_reply_slots_taken(event_loop *loop, uint32_t tx_id, const char *gateway);
void rx_reply_slots_say_again_heard(event_loop *loop, uint16_t crc16);
// True when every addressee had a slot and every one confirmed.
bool rx_reply_slots_all_confirmed(event_loop *loop, uint32_t tx_id);
bool rx_reply_slots_all_confirmed_crc(event_loop *loop, uint16_t crc16);
// The mails every recipient confirmed since the last call (each tx_id once, at most cap): the
// caller (the send queue) stops waiting for their pickup. The count taken.
int rx_reply_slots_take_confirmed(event_loop *loop, uint32_t *tx_ids, int cap);
// 1 "everyone", 0 "gateway" for a re-air of the mail (1 for a payload that does not decode).
int rx_reply_slots_reair_everyone(event_loop *loop, uint32_t tx_id, const uint8_t *payload, size_t size);

// ---- receiver ----

// Another station's mail opener announcing slots: our transmissions hold over them.
void rx_reply_slots_opener_heard(event_loop *loop, uint16_t crc16, const char *sender, int32_t slots,
                                 uint64_t opener_end_ms, bool bulk, uint64_t now);
// A completed reception anchors the slots (end 0: the fallback time; opener_count -1: none named).
void rx_reply_slots_anchor(event_loop *loop, uint64_t end_of_air_ms, bool bulk, int32_t lane,
                           uint64_t fallback_ms, int32_t opener_count);
void rx_reply_slots_anchor_clear(event_loop *loop);
// A delivered mail not from us: arms our slot or notes the slots.
void rx_reply_slots_rx_mail(event_loop *loop, const payload_mail_record *mail, const char *sender,
                            uint16_t crc16, uint64_t now);
bool rx_reply_slots_running(event_loop *loop, uint64_t now);
uint64_t rx_reply_slots_release_ms(event_loop *loop, uint64_t now);
// The latest hold of the slots still ahead (receiver hold, opened senders' slots and ask windows); 0 none.
uint64_t rx_reply_slots_hold_until(event_loop *loop, uint64_t now);

// Every 100 ms: keys our slot answer, notes aired mails, runs the sender records.
void rx_reply_slots_sweep(event_loop *loop, uint64_t now);
