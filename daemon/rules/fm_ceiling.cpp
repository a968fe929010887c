// FM rung ceiling and the control-versus-bulk air-time estimates.
#include "daemon/rules/fm_ceiling.h"

#include <atomic>

#include "daemon/frames/bulk_plan.h"
#include "daemon/frames/shortburst_plan.h"

namespace {

constexpr uint32_t kControlMax = 480;
constexpr uint32_t kPiece = 120;
constexpr uint32_t kSegmentsWhenUnplanned = 16;

std::atomic<const fm_airtime_source *> g_source{nullptr};

// Short-burst segments of n bytes, or 16 when the plan fails.
uint32_t segments(uint32_t n) {
    shortburst_plan p{};
    // A failed plan still costs something, so the estimate does not come out too cheap.
    return shortburst_plan_burst(n, &p) == 0 ? p.segment_count : kSegmentsWhenUnplanned;
}

// A source lacking either function counts as none. The acquire load pairs with the release store
// in fm_airtime_set_source, so the pointed-to figures are visible once the pointer is.
const fm_airtime_source *source() {
    const fm_airtime_source *s = g_source.load(std::memory_order_acquire);
    return s && s->carriage_samples && s->frame_stride ? s : nullptr;
}

}  // namespace

// Both limits are inclusive, and a NaN fails both comparisons and gives rung 0.
uint8_t fm_ceiling_from_snr(float snr_db) {
    if (snr_db >= 13.5f) return 2;
    return snr_db >= 12.5f ? 1 : 0;
}

void fm_airtime_set_source(const fm_airtime_source *s) { g_source.store(s, std::memory_order_release); }

uint32_t fm_control_exchange_ms(uint32_t size) {
    const fm_airtime_source *s = source();
    if (!s || size == 0 || size > kControlMax) return 0;
    const auto C = s->carriage_samples;
    // Of the 3606 samples, 6 are half a millisecond at 12000 per second, which makes the
    // truncating division round to nearest.
    if (size <= kPiece) return static_cast<uint32_t>((C(segments(size) + 2) + C(1) + 3606) * 1000 / 12000);
    uint64_t total = 0;
    for (uint32_t at = 0, piece = 0; at < size; at += kPiece, piece++) {
        const uint32_t n = size - at < kPiece ? size - at : kPiece;
        // 300 bytes go as pieces of 120, 120 and 60. The first adds three codewords, the others
        // two, and each piece has its own one-codeword burst and 3600 samples.
        total += C(segments(n) + (piece == 0 ? 3 : 2)) + C(1) + 3600;
    }
    return static_cast<uint32_t>((total * 1000 + 6000) / 12000);
}

uint32_t fm_bulk_exchange_ms(uint32_t size, int32_t top_rung) {
    const fm_airtime_source *s = source();
    bulk_plan plan{};
    if (!s || size == 0 || bulk_plan_burst_on(BULK_LAYOUT_FZEVRA, size + 2, top_rung, &plan) != 0) return 0;
    const auto C = s->carriage_samples;
    uint64_t total = 0;
    if (plan.frame_count > 2) total += C(1) + C(1) + 3600;  // the ask and its grant
    total += C(2) + 4200;                                   // identity and opener carriage
    for (uint16_t i = 0; i < plan.frame_count; i++) total += s->frame_stride(plan.frames[i].rung);
    total += C(1);  // the answer
    // 7806000 is 7800 samples, or 650 ms, times 1000, plus 6000 to round to nearest.
    return static_cast<uint32_t>((total * 1000 + 7806000) / 12000);
}

bool fm_send_on_control(uint32_t size) {
    if (size == 0 || size > kControlMax) return false;
    const uint32_t control = fm_control_exchange_ms(size);
    if (control == 0) return false;
    const uint32_t bulk = fm_bulk_exchange_ms(size, 0);
    // A bulk estimate of 0 means no plan, not free air, so control wins then, as it does on a tie.
    return bulk == 0 || control <= bulk;
}
