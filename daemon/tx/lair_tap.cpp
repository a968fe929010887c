// Logical-air tap: per-burst frame records kept while the burst renders.
#include "daemon/tx/lair_tap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_tap_on{false};
thread_local lair_tap *t_cur = nullptr;

}  // namespace

void lair_tap_enable(bool on) { g_tap_on.store(on); }

bool lair_tap_enabled() { return g_tap_on.load(); }

// The switch is sampled here, so turning the tap on in mid-burst has no effect on lair_tap_add
// until the next begin.
void lair_tap_begin(lair_tap *tap) { t_cur = g_tap_on.load() ? tap : nullptr; }

void lair_tap_end() { t_cur = nullptr; }

void lair_tap_add(uint32_t seq, uint8_t lane, const char *name, uint32_t start, uint32_t length,
                  const uint8_t *payload, size_t payload_len, int32_t slot) {
    lair_tap_add_to(t_cur, seq, lane, name, start, length, payload, payload_len, slot);
}

void lair_tap_add_to(lair_tap *tap, uint32_t seq, uint8_t lane, const char *name, uint32_t start,
                     uint32_t length, const uint8_t *payload, size_t payload_len, int32_t slot) {
    if (!tap || !g_tap_on.load()) return;
    // If the allocation fails, entries stays null: this frame is dropped and the next add tries
    // again.
    if (!tap->entries) {
        tap->entries = static_cast<lair_tap_entry *>(std::calloc(LAIR_TAP_CAPACITY, sizeof(lair_tap_entry)));
        if (!tap->entries) return;
        tap->capacity = LAIR_TAP_CAPACITY;
    }
    const uint32_t n = tap->count.load();
    if (n >= tap->capacity) return;
    lair_tap_entry &e = tap->entries[n];
    std::memset(&e, 0, sizeof e);
    e.seq = seq;
    e.lane = lane;
    // Shifted by one to keep 0 for none: slot 0 is stored as 1.
    e.slot = slot < 0 ? 0 : static_cast<uint8_t>(slot + 1);
    // The entry was zeroed and has one byte beyond the copy limit, so a cut name still ends in a
    // null.
    if (name) std::strncpy(e.name, name, LAIR_TAP_NAME_MAX);
    e.start = start;
    e.length = length;
    if (payload && payload_len > 0) {
        e.payload_len = static_cast<uint16_t>(std::min(payload_len, LAIR_TAP_PAYLOAD_MAX));
        std::memcpy(e.payload, payload, e.payload_len);
    }
    // Stored last, so a reader that loads the new count finds the entry complete. Only one thread
    // at a time may add to a tap.
    tap->count.store(n + 1);
}

// No reader may still hold the entries; a later add allocates them anew.
void lair_tap_free(lair_tap *tap) {
    if (!tap) return;
    std::free(tap->entries);
    tap->entries = nullptr;
    tap->capacity = 0;
    tap->count.store(0);
}
