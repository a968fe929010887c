// The mail courier's rules: a station that hears a mail sent to everyone may carry it to its
// addressee or to a gateway after a drawn wait, and echo the gateway's TAKEN for an author that
// cannot hear the gateway. The pure parts (the hand-off's correlation ids, the slots of the
// first-attempt draw, the echo's delay, the relay policies that keep the courier out) come first,
// then the eight slots and what moves them: the receive side's offer, net control's held mail, the
// send queue's tick, TAKEN and relay-for frames heard and acknowledgements. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SENDQ_COURIER_SLOTS = 8;
constexpr uint32_t SENDQ_COURIER_ID_BASE = 0x4D600000;
constexpr uint32_t SENDQ_COURIER_TAG = 0x6361726D;        // the first attempt's draw
constexpr uint32_t SENDQ_COURIER_ECHO_TAG = 0x63656368;   // the echo's drawn part
constexpr uint32_t SENDQ_COURIER_RIVAL_TAG = 0x6372766C;  // the step back from a rival

// The hand-off's correlation id of slot (0..7) for the station hash h.
uint32_t sendq_courier_corr_id(uint32_t h, int slot);
// The slot a correlation id belongs to, or -1 when it is not a courier's.
int sendq_courier_slot_of(uint32_t corr_id);
// The draw's slot count over the stations heard here in the last 30 minutes (negative: no
// database): 8 to 16.
uint32_t sendq_courier_draw_slots(int heard_here);
// The drawn part of the first attempt's wait for draw value d over slots; with the net's help mode
// 1 or 2 only half the slots are used, mode 2 taking the second half.
uint64_t sendq_courier_draw_ms(uint32_t d, uint32_t slots, int help_mode);
// The echo's wait: by the author's SNR as heard here (snr_known false: unknown), plus
// (drawn & 7) * 900 ms.
uint64_t sendq_courier_echo_delay_ms(bool snr_known, double snr_db, uint32_t drawn);

enum sendq_courier_policy : int {
    COURIER_CARRIES = 0,  // relay policy 3: the courier may act
    COURIER_SILENT = 1,   // listen only: stays out without a word
    COURIER_SKIPS = 2,    // stays out, logged with the policy's word
};
// What the relay policy lets the courier do; *word names a skip ("relay_off", "announce_only",
// "unknown").
int sendq_courier_policy(int relay_policy, const char **word);

// ---- The courier's slots ------------------------------------------------------------------------

// One mail the station may carry. Loop thread only.
struct sendq_courier_slot {
    bool active;
    uint8_t handoff;    // 1: a hand-off is queued or airing
    bool acked;         // the gateway acknowledged the hand-off: its TAKEN is awaited
    bool to_addressee;  // the hand-off goes straight to the addressee (else to a gateway)
    bool pickup;        // held mail carried for net control
    uint16_t msg_crc;   // a held mail's message CRC (0 otherwise)
    uint16_t crc16;     // the mail's CRC-16 as announced
    uint32_t corr_id;
    uint8_t author_packed[6];
    char author[11];
    char addressee[11];  // empty: the mail names no single addressee
    char target[11];     // where the current hand-off went
    uint64_t expires_ms, next_ms, deadline_ms;
    bool echo;
    uint8_t echo_status;
    uint64_t echo_due_ms;
};

struct sendq_courier {
    sendq_courier_slot slots[SENDQ_COURIER_SLOTS];
    uint64_t gateway_presence_ms;  // a gateway's presence last heard (0: never)
};

struct event_loop;
struct payload_mail_record;

// ZEVRA_MAIL_COURIER_INITIAL_DELAY_MS (24000), _ATTEMPT_MS (180000) and _RETRY_MS (60000), read
// once; a value outside 1..2147483647 keeps the default.
uint64_t sendq_courier_initial_delay_ms();
uint64_t sendq_courier_attempt_ms();
uint64_t sendq_courier_retry_ms();
// The station's 12-bit hash behind its courier ids (with the cluster member salt).
uint32_t sendq_courier_station_hash(const char *callsign, uint32_t member_salt);

// A mail received or overheard: one sent to everyone ("0CQCQCQ") may arm a slot.
void sendq_mail_courier_consider(event_loop *loop, const payload_mail_record *mail, const char *author,
                                 const char *transmit_address, const uint8_t *body, size_t len,
                                 uint16_t crc16);
// Net control's held mail to carry to a gateway; true when a slot was armed.
bool sendq_mail_courier_carry_held(event_loop *loop, const char *author, uint16_t crc16);
// The timer step: expiry, echoes, lapsed hand-offs and at most one launch.
void sendq_mail_courier_sweep(event_loop *loop, uint64_t now_ms);
// A TAKEN frame heard (packed_author: the station it names; gateway: its sender).
void sendq_mail_courier_taken_heard(event_loop *loop, const uint8_t *packed_author, uint16_t crc16,
                                    uint8_t status, const char *gateway);
// Another station's relay-for frame named this mail: it carries it, we step back.
void sendq_mail_courier_rival_for_heard(event_loop *loop, const uint8_t *packed_author, uint16_t crc16);
// A send under this correlation id was acknowledged; true when it was a courier's hand-off.
bool sendq_mail_courier_send_acked(event_loop *loop, uint32_t corr_id);
// The author and CRC-16 of the active slot that owns the id (outputs may be null).
bool sendq_mail_courier_for_lookup(event_loop *loop, uint32_t corr_id, uint8_t *packed_author,
                                   uint16_t *crc16);
// Stops a slot's hand-off wherever it is (queued, airing, waiting for the reply, relay search):
// 0 nothing found, 1 queued, 2 airing, 3 awaiting a reply.
int sendq_mail_courier_cancel(event_loop *loop, int slot, const char *why);
