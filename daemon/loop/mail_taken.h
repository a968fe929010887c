// The TAKEN notices the station heard or sent: eight entries of a mail's sender and CRC-16 with
// the time it was last heard or sent, so a gateway cedes a mail another one took and repeats its
// own notice to a station that keeps sending a mail already taken. Written on the loop thread
// and by the custody job on the internet worker; the ring locks itself.
#pragma once
#include <cstdint>
#include <mutex>

constexpr int EL_TAKEN_ENTRIES = 8;

struct el_taken_entry {
    bool used;
    uint8_t orig[6];  // the mail's sender, packed
    uint16_t crc16;
    uint64_t last_ms;    // monotonic time last heard or sent
    uint16_t reanswers;  // repeated notices sent (saturating)
};

struct el_taken_ring {
    std::mutex lock;
    el_taken_entry entries[EL_TAKEN_ENTRIES];
    int next;
};

struct event_loop;

// Notes a TAKEN for the mail (orig null or all zero: the CRC-16 alone) at now_ms.
void el_taken_note(event_loop *loop, const uint8_t *orig, uint16_t crc16, uint64_t now_ms);
// The TAKEN noted for the mail (orig null: any sender); true with its entry copied to out.
bool el_taken_find(event_loop *loop, const uint8_t *orig, uint16_t crc16, el_taken_entry *out);
// Counts one more repeated notice for the mail's entry; the count before, or -1 without one.
int el_taken_reanswered(event_loop *loop, const uint8_t *orig, uint16_t crc16);
// Forgets every notice.
void el_taken_forget_all(event_loop *loop);
