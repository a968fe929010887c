/*
 * Passes received audio from the audio thread to the check thread through one installed buffer,
 * without a lock. The audio side works between enter() and leave(), which count it as busy, and it
 * alone writes the samples and the held count. A restart is a request: the check thread raises
 * restart_gen, the audio side clears the buffer on its next call and copies the number to
 * published_gen, and until the two match wwv_tap_held reports nothing. Uninstall a tap before
 * destroying it.
 */
#include "daemon/calibration/wwv_tap.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <new>

#include "common/platform.h"

struct wwv_tap {
    wwv_iq *samples = nullptr;
    size_t capacity = 0;
    wwv_down down{};
    std::atomic<uint64_t> held{0};
    std::atomic<uint32_t> restart_gen{0};
    uint32_t seen_gen = 0;  // audio side only
    std::atomic<uint32_t> published_gen{0};
    std::atomic<int64_t> first_us{std::numeric_limits<int64_t>::max()};
    std::atomic<bool> lost{false};
};

namespace {

std::atomic<wwv_tap *> g_tap{nullptr};
std::atomic<int> g_busy{0};

constexpr int64_t UNKNOWN_US = std::numeric_limits<int64_t>::max();

// Audio side: the installed tap, reset first when a restart was asked; null without one (then
// the busy count is already given back). Every non-null return is paired with leave().
wwv_tap *enter() {
    // Counted before the pointer is read: wwv_tap_uninstall clears the pointer and then waits for
    // the count, so a call that still got the old tap is waited for. In the other order the tap
    // could be freed under this call.
    g_busy.fetch_add(1);
    wwv_tap *t = g_tap.load();
    if (!t) {
        g_busy.fetch_sub(1);
        return nullptr;
    }
    const uint32_t gen = t->restart_gen.load();
    if (gen != t->seen_gen) {
        t->held.store(0);
        wwv_down_init(&t->down);
        t->first_us.store(UNKNOWN_US);
        t->lost.store(false);
        t->seen_gen = gen;
        // Stored last, so a reader that sees the matching number also sees the cleared fields.
        t->published_gen.store(gen);
    }
    return t;
}

void leave() { g_busy.fetch_sub(1); }

}  // namespace

wwv_tap *wwv_tap_create(size_t capacity) {
    wwv_tap *t = new (std::nothrow) wwv_tap;
    if (!t) return nullptr;
    t->samples = new (std::nothrow) wwv_iq[capacity ? capacity : 1];
    if (!t->samples) {
        delete t;
        return nullptr;
    }
    t->capacity = capacity;
    wwv_down_init(&t->down);
    return t;
}

void wwv_tap_destroy(wwv_tap *tap) {
    if (!tap) return;
    delete[] tap->samples;
    delete tap;
}

void wwv_tap_install(wwv_tap *tap) { g_tap.exchange(tap); }

void wwv_tap_uninstall() {
    g_tap.exchange(nullptr);
    while (g_busy.load() != 0) platform_sleep_us(1000);
}

void wwv_tap_restart(wwv_tap *tap) {
    if (tap) tap->restart_gen.fetch_add(1);
}

size_t wwv_tap_held(wwv_tap *tap, const wwv_iq **samples, double *start_s, bool *lost) {
    if (samples) *samples = nullptr;
    if (start_s) *start_s = NAN;
    if (lost) *lost = false;
    if (!tap || tap->restart_gen.load() != tap->published_gen.load()) return 0;
    const size_t held = size_t(tap->held.load());
    const int64_t first = tap->first_us.load();
    if (samples) *samples = held ? tap->samples : nullptr;
    if (start_s && held && first != UNKNOWN_US) *start_s = double(first) / 1e6;
    if (lost) *lost = tap->lost.load();
    return held;
}

size_t wwv_tap_capacity(const wwv_tap *tap) { return tap ? tap->capacity : 0; }

void wwv_tap_rx(const float *samples, size_t count, bool lost) {
    if (!samples || count == 0) return;
    wwv_tap *t = enter();
    if (!t) return;
    if (lost) t->lost.store(true);
    const size_t held = size_t(t->held.load());
    const size_t written = wwv_down_push(&t->down, samples, count, t->samples + held, t->capacity - held);
    // The first input sample came in the converter's input count of samples before now.
    const int64_t first = platform_wall_ms() * 1000 - int64_t(std::llround(double(t->down.n_in) * 1e6 / 12000.0));
    // A block delivered late can only make this estimate later, so the earliest one is kept.
    if (first < t->first_us.load()) t->first_us.store(first);
    // Raised after the samples are written, so a reader that takes the new count finds them in
    // place.
    t->held.store(held + written);
    leave();
}

void wwv_tap_lost() {
    wwv_tap *t = enter();
    if (!t) return;
    t->lost.store(true);
    leave();
}
