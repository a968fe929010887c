// The logical-air tap: while the encoder thread renders a burst, each frame the renderers place
// is recorded on the burst's tap (number, lane, name, start sample, length, bytes), so that the
// simulated air can carry it beside the audio. Off unless the audio thread turns it on; with it
// off every add is a no-op. Records go to the calling thread's current tap (lair_tap_begin); the
// audio thread reads a published burst's entries without a lock. The tap owns its entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint32_t LAIR_TAP_CAPACITY = 96;
constexpr size_t LAIR_TAP_NAME_MAX = 23;
constexpr size_t LAIR_TAP_PAYLOAD_MAX = 1536;

// One recorded frame.
struct lair_tap_entry {
    uint32_t seq;    // place within its burst (1 for a tune tone)
    uint8_t lane;    // rx_lane of the frame
    uint8_t slot;    // slot index + 1; 0 for none
    char name[LAIR_TAP_NAME_MAX + 1];
    uint32_t start;  // first sample within the burst
    uint32_t length;
    uint16_t payload_len;
    uint8_t payload[LAIR_TAP_PAYLOAD_MAX];
};

// The frames of one burst: entries allocated on the first add, at most LAIR_TAP_CAPACITY.
struct lair_tap {
    lair_tap_entry *entries = nullptr;
    uint32_t capacity = 0;
    std::atomic<uint32_t> count{0};
};

void lair_tap_enable(bool on);  // the audio thread, when it picks audio or the frames air
bool lair_tap_enabled();
// Makes tap the calling thread's current tap when the tap is on, else clears it; end clears it.
void lair_tap_begin(lair_tap *tap);
void lair_tap_end();
// Records one frame on the current tap; slot < 0 means none. Names cut at 23 characters,
// payloads at 1536 bytes; a frame past the 96th is dropped.
void lair_tap_add(uint32_t seq, uint8_t lane, const char *name, uint32_t start, uint32_t length,
                  const uint8_t *payload, size_t payload_len, int32_t slot);
void lair_tap_add_to(lair_tap *tap, uint32_t seq, uint8_t lane, const char *name, uint32_t start,
                     uint32_t length, const uint8_t *payload, size_t payload_len, int32_t slot);
void lair_tap_free(lair_tap *tap);  // frees the entries; pointer, capacity and count become 0
