// The mail courier's rules: a station that hears a mail sent to everyone may carry it to its
// addressee or to a gateway after a drawn wait, and echo the gateway's TAKEN for an author that
// cannot hear the gateway. These are the pure parts: the hand-off's correlation ids, the slots of
// the first-attempt draw, the echo's delay and the relay policies that keep the courier out.
#pragma once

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
