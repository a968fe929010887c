/*
 * Packs the inhibit record into one 32-bit atomic word and unpacks it again, so a reader gets all
 * its parts from a single load. Two kinds of update share the word: publishing replaces the low
 * seven state bits, while posting and taking presses change the bits above them. Each retries a
 * compare-and-swap on the value it last saw, so neither can wipe out the other's change.
 */
#include "daemon/loop/inhibit_word.h"

#include "daemon/loop/event_loop_state.h"

namespace {

// Bits of the word, lowest first: phase (2), flag (1), level (2), setter (2), newest press (1),
// then the count of presses queued.
constexpr uint32_t k_phase_mask = 0x3u;
constexpr int k_flag_shift = 2;
constexpr int k_level_shift = 3;
constexpr int k_setter_shift = 5;
constexpr int k_latest_shift = 7;
constexpr int k_count_shift = 8;
// The newest-press bit lies outside this mask (0x7F), because publishing must leave it to the
// press calls.
constexpr uint32_t k_state_mask = (1u << k_latest_shift) - 1;  // phase, flag, level, setter
constexpr uint32_t k_count_one = 1u << k_count_shift;

// Negative values become 0, and larger ones keep just their masked bits, so a level of 5 is stored
// as 1 and cannot spill into its neighbour.
uint32_t field(int32_t v, uint32_t mask) { return v < 0 ? 0 : uint32_t(v) & mask; }

uint32_t pack(const el_inhibit_word &w) {
    const uint32_t count = w.presses_queued < 0 ? 0 : uint32_t(w.presses_queued);
    return field(w.phase, k_phase_mask) | uint32_t(w.flag) << k_flag_shift |
           field(w.level, 3u) << k_level_shift | field(w.setter, 3u) << k_setter_shift |
           uint32_t(w.press_latest) << k_latest_shift | count << k_count_shift;
}

el_inhibit_word unpack(uint32_t v) {
    return el_inhibit_word{.phase = int32_t(v & k_phase_mask),
                           .flag = (v >> k_flag_shift & 1u) != 0,
                           .level = int32_t(v >> k_level_shift & 3u),
                           .setter = int32_t(v >> k_setter_shift & 3u),
                           .presses_queued = int32_t(v >> k_count_shift),
                           .press_latest = (v >> k_latest_shift & 1u) != 0};
}

}  // namespace

el_inhibit_word el_inhibit_word_launch() {
    // Packed, this is 2 + 4 + 8 + 32 + 128 = 0xAE.
    return el_inhibit_word{
        .phase = 2, .flag = true, .level = 1, .setter = 1, .presses_queued = 0, .press_latest = true};
}

void el_inhibit_word_init(event_loop *loop) {
    if (loop) loop->inhibit_word.store(pack(el_inhibit_word_launch()));
}

el_inhibit_word el_inhibit_word_read(const event_loop *loop) {
    return loop ? unpack(loop->inhibit_word.load()) : el_inhibit_word_launch();
}

void el_inhibit_word_publish(event_loop *loop, const el_inhibit_word *w) {
    if (!loop || !w) return;
    const uint32_t state = pack(*w) & k_state_mask;
    uint32_t old = loop->inhibit_word.load();
    while (!loop->inhibit_word.compare_exchange_weak(old, (old & ~k_state_mask) | state)) {}
}

void el_inhibit_word_press_posted(event_loop *loop, bool on) {
    if (!loop) return;
    const uint32_t latest = 1u << k_latest_shift;
    uint32_t old = loop->inhibit_word.load();
    // The newest-press bit and the count change in one exchange: from 0xAE, an off press gives
    // 0x2E + 0x100 = 0x12E.
    while (!loop->inhibit_word.compare_exchange_weak(old,
                                                     ((old & ~latest) | (on ? latest : 0u)) + k_count_one)) {}
}

void el_inhibit_word_press_taken(event_loop *loop) {
    if (!loop) return;
    uint32_t old = loop->inhibit_word.load();
    // A failed exchange reloads old, so the count is tested again before each subtraction and
    // cannot drop below zero.
    while (old >= k_count_one && !loop->inhibit_word.compare_exchange_weak(old, old - k_count_one)) {}
}
