// The loop's half of the Inhibit switch: soft and hard presses, the busy facts a soft press waits
// on, operator relay requests kept while transmit is held, and the listening time drawn when the
// hold ends. Loop thread only; the held-request count is atomic because the control thread reads it.
#pragma once
#include <atomic>
#include <cstdint>

struct event_loop;

constexpr int EL_INHIBIT_HELD_SLOTS = 4;

struct el_inhibit_held_request {
    char dest[11];   // up to 10 characters
    uint16_t crc16;  // 0: slot free
};

struct el_inhibit_state {
    uint64_t soft_press_ms;
    uint64_t release_ms;  // no own transmission starts before this after a hold
    el_inhibit_held_request held[EL_INHIBIT_HELD_SLOTS];
    std::atomic<int32_t> held_count;
};

// The four busy facts, one byte each lowest first: tx pending, receiving, granted, exchange.
uint32_t el_busy_facts(event_loop *loop);

// The operator's press (on) or release; hard asks for an immediate stop with the burst on the air cut.
void el_inhibit_press(event_loop *loop, bool on, bool hard);

// Every tick: turns a soft inhibit hard once nothing is busy, else releases one held relay request.
void el_inhibit_tick(event_loop *loop, uint64_t now_ms);

// Keeps a relay request for the release: true when kept, false when four other requests are held.
bool el_inhibit_hold_relay_request(event_loop *loop, const char *dest, uint16_t crc16);

// Called when a hold starts and when a hard hold ends (origin: 1 launch, 2 operator, 3 tune).
void el_inhibit_hold_begins(event_loop *loop, uint64_t now_ms);
void el_inhibit_hold_ends(event_loop *loop, uint64_t now_ms, int32_t origin);

// Draws the listening time after a hold and raises the release time: gives the release time.
uint64_t el_release_listen(event_loop *loop, uint64_t now_ms);
