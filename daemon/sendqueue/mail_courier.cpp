#include "daemon/sendqueue/mail_courier.h"

#include <algorithm>

namespace {

constexpr uint32_t k_slot_ms = 6000;
constexpr uint32_t k_jitter_ms = 3000;
constexpr uint32_t k_min_slots = 8;
constexpr uint32_t k_max_slots = 16;
constexpr uint64_t k_echo_fast_ms = 3000;
constexpr uint64_t k_echo_slow_ms = 22600;
constexpr double k_echo_strong_db = 18.0;
constexpr double k_echo_weak_db = -10.0;
constexpr uint64_t k_echo_ms_per_db = 700;
constexpr uint64_t k_echo_step_ms = 900;

}  // namespace

uint32_t sendq_courier_corr_id(uint32_t h, int slot) {
    return SENDQ_COURIER_ID_BASE | ((h & 0xFFFu) << 8) | (uint32_t(slot) & 0x7u);
}

int sendq_courier_slot_of(uint32_t id) {
    if (id < SENDQ_COURIER_ID_BASE || id > (SENDQ_COURIER_ID_BASE | 0xFFFFFu) || (id & 0xF8u)) return -1;
    return int(id & 0x7u);
}

uint32_t sendq_courier_draw_slots(int heard_here) {
    if (heard_here < 0) return k_min_slots;
    return std::clamp(uint32_t(heard_here), k_min_slots, k_max_slots);
}

uint64_t sendq_courier_draw_ms(uint32_t d, uint32_t slots, int help_mode) {
    const uint32_t w = std::max<uint32_t>(1, help_mode == 0 ? slots : slots / 2);
    uint64_t ms = uint64_t(d % w) * k_slot_ms + (d / w) % k_jitter_ms;
    if (help_mode == 2) ms += uint64_t(w) * k_slot_ms;
    return ms;
}

uint64_t sendq_courier_echo_delay_ms(bool snr_known, double snr_db, uint32_t drawn) {
    uint64_t ms = k_echo_slow_ms;
    if (snr_known) {
        if (snr_db > k_echo_strong_db)
            ms = k_echo_fast_ms;
        else if (snr_db < k_echo_weak_db)
            ms = k_echo_slow_ms;
        else
            ms = uint64_t((k_echo_strong_db - snr_db) * double(k_echo_ms_per_db) + 0.5) + k_echo_fast_ms;
    }
    return ms + uint64_t(drawn & 7u) * k_echo_step_ms;
}

int sendq_courier_policy(int relay_policy, const char **word) {
    *word = nullptr;
    if (relay_policy == 3) return COURIER_CARRIES;
    if (relay_policy == 0) return COURIER_SILENT;
    *word = relay_policy == 1 ? "relay_off" : relay_policy == 2 ? "announce_only" : "unknown";
    return COURIER_SKIPS;
}
