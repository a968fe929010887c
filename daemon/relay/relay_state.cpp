/*
 * Reads and edits the engine record that the relay code of one event loop shares, and works out
 * how long its waits last. The note and memo tables are small fixed arrays without a count: an
 * empty dest or a zero last_heard marks a free slot, and a new entry overwrites the oldest when no
 * slot is free. Lookups hand out pointers into these arrays, so an entry found earlier may
 * describe another station after a later add. Nothing here locks, so the calls belong on the
 * loop's own thread.
 */
#include "daemon/tx/tx_fzevra.h"
#include "daemon/relay/relay_state.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/env_settings.h"
#include "common/text.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/air/reply_holds.h"
#include "daemon/loop/event_loop.h"
#include "daemon/relay/relay_route.h"
#include "daemon/rxsessions/rx_sessions.h"

namespace {

// Lower limit of the computed opener wait. With the fixed lead and frame times it decides up to
// three frames; four frames already give 64172 ms.
constexpr uint64_t k_result_wait_floor_ms = 60000;
constexpr uint64_t k_fdm_lead_ms = 150;
constexpr uint64_t k_fdm_frame_ms = 5984;
constexpr uint64_t k_samples_per_ms = 12;

// The index of the entry to replace: the one with the smallest time, lowest index among equals.
template <typename E, int N>
int oldest_entry(const E (&entries)[N]) {
    // Entry 0 is the first candidate, so N must be at least 1. Times of 50, 20, 20 give index 1.
    int at = 0;
    for (int i = 1; i < N; i++)
        if (entries[i].at_s < entries[at].at_s) at = i;
    return at;
}

}  // namespace

relay_engine *relay_engine_of(event_loop *loop) {
    // The sessions are checked first, so the route state is not asked for on a loop without them.
    // The engine is a member of that state; callers borrow it and must not free it.
    el_relay_route_state *st = rx_sessions_of(loop) ? relay_route_of(loop) : nullptr;
    return st ? &st->engine : nullptr;
}

const char *relay_policy_name(int32_t policy) {
    switch (policy) {
    case RELAY_POLICY_LISTEN_ONLY: return "listen_only";
    case RELAY_POLICY_OFF: return "relay_off";
    case RELAY_POLICY_ANNOUNCE_ONLY: return "announce_only";
    case RELAY_POLICY_ALLOW_BULK: return "allow_bulk";
    default: return "unknown";
    }
}

void relay_search_clear(event_loop *loop, relay_engine *eng) {
    eng->search = relay_search{};
    // Set again after the reset, so an empty search carries the unknown marker and not a number
    // that could pass for a measured SNR.
    eng->search.best_snr = RELAY_SNR_UNKNOWN;
    if (loop) air_result_listen_set(loop, 0);
}

void relay_volunteer_clear(relay_engine *eng, const char *why) {
    relay_volunteer &v = eng->volunteer;
    if (v.active) {
        // Logged before the reset below, because the log fields point at strings inside the
        // record.
        const log_kv kv[] = {log_kv_hex("crc16", v.crc16), log_kv_str("for", v.requester), log_kv_str("dest", v.dest),
                             log_kv_str("why", why ? why : "")};
        log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_volunteer_cleared", kv, 4);
    }
    v = relay_volunteer{};
    v.snr_to_dest = RELAY_SNR_UNKNOWN;
}

uint32_t relay_send_mark_next(relay_engine *eng) {
    eng->send_mark++;
    if (eng->send_mark == 0) eng->send_mark = 1;
    return eng->send_mark;
}

relay_memo_entry *relay_memo_find(relay_engine *eng, const char *requester, uint16_t crc16) {
    // last_heard of 0 means a free slot, which is why relay_memo_heard stores 1 when the clock
    // reads 0.
    for (relay_memo_entry &e : eng->memo)
        if (e.last_heard != 0 && e.crc16 == crc16 && std::strcmp(e.requester, requester) == 0) return &e;
    return nullptr;
}

relay_memo_entry *relay_memo_heard(relay_engine *eng, const char *requester, uint16_t crc16, uint64_t now_ms) {
    relay_memo_entry *e = relay_memo_find(eng, requester, crc16);
    if (!e) {
        // Free slots hold last_heard 0 and so sort before used ones. The chosen entry is emptied
        // before it is filled, otherwise the new request would inherit the old one's repeats.
        e = &eng->memo[0];
        for (relay_memo_entry &c : eng->memo)
            if (c.last_heard < e->last_heard) e = &c;
        *e = relay_memo_entry{};
        text_copy(e->requester, sizeof e->requester, requester);
        e->crc16 = crc16;
    }
    // Counting past 65535 would wrap a 16-bit count to 0 and make a much repeated request look
    // new.
    if (e->repeats < 65535) e->repeats++;
    e->last_heard = now_ms ? now_ms : 1;
    return e;
}

void relay_unreached_note_add(relay_engine *eng, const char *dest, int64_t at_s) {
    relay_unreached_note *n = nullptr;
    for (relay_unreached_note &e : eng->unreached)
        if (e.dest[0] && std::strcmp(e.dest, dest) == 0) n = &e;
    // A listed dest only gets a new time, so it takes one slot however often it fails to answer.
    if (!n) {
        n = &eng->unreached[oldest_entry(eng->unreached)];
        text_copy(n->dest, sizeof n->dest, dest);
    }
    n->at_s = at_s;
    const log_kv kv[] = {log_kv_str("dest", n->dest), log_kv_i64("at_s", at_s)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_unreached_noted", kv, 2);
}

int64_t relay_unreached_at(const relay_engine *eng, const char *dest) {
    for (const relay_unreached_note &e : eng->unreached)
        if (e.dest[0] && std::strcmp(e.dest, dest) == 0) return e.at_s;
    // 0 doubles as "not listed", so at_s should be a real, non-zero time.
    return 0;
}

namespace {

// A template so that the const and the non-const callers share one search; with a const engine the
// result is a pointer to const.
template <typename Eng>
auto failed_find(Eng *eng, const char *relay, const char *dest) -> decltype(&eng->failed[0]) {
    for (auto &e : eng->failed)
        if (e.dest[0] && std::strcmp(e.relay, relay) == 0 && std::strcmp(e.dest, dest) == 0) return &e;
    return nullptr;
}

}  // namespace

void relay_failed_note_add(relay_engine *eng, const char *relay, const char *dest, int64_t at_s) {
    // The key is the pair: a relay that failed for two destinations holds two notes, and clearing
    // one leaves the other.
    relay_failed_note *n = failed_find(eng, relay, dest);
    if (!n) {
        n = &eng->failed[oldest_entry(eng->failed)];
        text_copy(n->relay, sizeof n->relay, relay);
        text_copy(n->dest, sizeof n->dest, dest);
    }
    n->at_s = at_s;
    const log_kv kv[] = {log_kv_str("relay", n->relay), log_kv_str("dest", n->dest), log_kv_i64("at_s", at_s)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_failed_noted", kv, 3);
}

void relay_failed_note_clear(relay_engine *eng, const char *relay, const char *dest) {
    relay_failed_note *n = failed_find(eng, relay, dest);
    if (!n) return;
    const log_kv kv[] = {log_kv_str("relay", n->relay), log_kv_str("dest", n->dest)};
    log_write_kv(LOG_INFO, LOG_CAT_MAC, "relay_failed_cleared", kv, 2);
    *n = relay_failed_note{};
}

int64_t relay_failed_at(const relay_engine *eng, const char *relay, const char *dest) {
    const relay_failed_note *n = failed_find(eng, relay, dest);
    return n ? n->at_s : 0;
}

// ---- Lifetimes and waits --------------------------------------------------------------------

uint64_t relay_result_timeout_ms() { return env_settings_get().relay_result_wait_ms; }

uint64_t relay_result_wait_opener_ms(event_loop *loop, uint32_t frames) {
    // An explicitly given setting replaces the whole computation, including the 60 s floor.
    if (env_settings_get().relay_result_wait_given) return relay_result_timeout_ms();
    uint64_t lead = k_fdm_lead_ms, frame = k_fdm_frame_ms;
    rx_sessions *rx = rx_sessions_of(loop);
    // Under this profile the times come from sample counts at 12 per ms; a carriage of 9600
    // samples would give (9600 + 2400) / 12 = 1000 ms. A count of 0 keeps the fixed value.
    if (channel_plan_profile() == 1 && rx) {
        // A 2-codeword carriage and three codeword strides past the sync, plus a 2400-sample margin.
        const uint32_t carriage = tx_fzevra_opener_samples(2);
        const uint32_t stride = rx_fzevra_ofdm_stride(-1);
        if (carriage) lead = (uint64_t(carriage) + 2400) / k_samples_per_ms;
        if (stride) frame = stride / k_samples_per_ms;
    }
    // Lead and frames are doubled and 16 s added. With the fixed times, 4 frames give 2 * (150 +
    // 23936) + 16000 = 64172 ms, while 2 frames give 40236 and are raised to 60000.
    return std::max(k_result_wait_floor_ms, 2 * (lead + uint64_t(frames) * frame) + 16000);
}

uint64_t relay_handoff_timeout_ms() { return env_settings_get().relay_handoff_wait_ms; }
uint64_t relay_select_stash_ttl_ms() { return env_settings_get().relay_select_stash_ms; }
uint64_t relay_seek_cooldown_period_ms() { return env_settings_get().relay_seek_cooldown_ms; }
uint64_t relay_airing_watchdog_ms() { return env_settings_get().airing_watchdog_ms; }

uint32_t relay_helper_heard_window_s(uint32_t recent_window_s) {
    return std::max(RELAY_COUNT_WINDOW_S, recent_window_s);
}
