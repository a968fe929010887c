/*
 * Converts between Unix time, epoch seconds and 4-second ticks, rebuilds a full tick from its low
 * byte, and gives outbox rows their send tick. On the sending side send_tick_take picks a full
 * tick and returns its low byte; on the receiving side msg_tick_written finds the full tick again
 * near the arrival time. Conversions to epoch seconds clamp at both ends instead of wrapping.
 */
#include "daemon/frames/msg_time.h"

namespace {

constexpr int64_t k_epoch_s_max = 0xFFFFFFFFLL;
constexpr int64_t k_tick_ahead = 8;  // ticks a reconstructed time may lie past the reference

// wall_ms < floor_s * 1000, without overflowing for absurd floors.
bool wall_before_floor(int64_t wall_ms, int64_t floor_s) {
    // C++ division rounds toward zero, so negative times need the correction: -1 ms belongs to
    // second -1, not 0.
    int64_t wall_s = wall_ms / 1000 - ((wall_ms % 1000) < 0 ? 1 : 0);  // floor division
    return wall_s < floor_s;
}

}  // namespace

uint32_t unix_ms_to_zevra_epoch_s(int64_t unix_ms) {
    if (unix_ms < ZEVRA_EPOCH_UNIX_MS) return 0;
    // Subtract first: no overflow for any int64 input.
    uint64_t s = static_cast<uint64_t>(unix_ms - ZEVRA_EPOCH_UNIX_MS) / 1000u;
    return s > static_cast<uint64_t>(k_epoch_s_max) ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

int64_t zevra_epoch_s_to_unix_ms(uint32_t epoch_s) {
    return static_cast<int64_t>(epoch_s) * 1000 + ZEVRA_EPOCH_UNIX_MS;
}

uint32_t zevra_epoch_s_of_written(int64_t unix_s) {
    const int64_t epoch_s = ZEVRA_EPOCH_UNIX_MS / 1000;
    if (unix_s < epoch_s) return 0;
    int64_t d = unix_s - epoch_s;
    return d > k_epoch_s_max ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

uint32_t send_mail_date_s(int64_t wall_ms, int64_t floor_s) {
    if (wall_before_floor(wall_ms, floor_s)) return 0;
    return unix_ms_to_zevra_epoch_s(wall_ms);
}

uint32_t msg_tick_from_epoch_s(uint32_t epoch_s) { return epoch_s / 4; }

uint32_t msg_tick_from_unix_ms(int64_t unix_ms) {
    return msg_tick_from_epoch_s(unix_ms_to_zevra_epoch_s(unix_ms));
}

uint32_t msg_tick_next(uint32_t tick_now, bool have_last, uint32_t last_tick) {
    if (have_last) {
        int64_t ahead = static_cast<int64_t>(last_tick) - static_cast<int64_t>(tick_now);
        // The result is at most tick_now + 8, the furthest tick ahead that msg_tick_written can
        // rebuild. With tick_now 100, a last tick of 107 gives 108, and 108 gives 100.
        if (ahead >= 0 && ahead < k_tick_ahead) return last_tick + 1;
    }
    return tick_now;
}

bool msg_tick_written(uint8_t tick_byte, uint32_t ref_tick, uint32_t *full_tick) {
    int64_t limit = static_cast<int64_t>(ref_tick) + k_tick_ahead;
    // Steps back 0 to 255 ticks from the limit. For ref_tick 1000 the limit is 1008 with low byte
    // 240: byte 240 gives 1008, and byte 241 goes back 255 ticks to 753.
    int64_t back = ((limit & 0xFF) - tick_byte) & 0xFF;
    int64_t full = limit - back;
    if (full < 0 || full > 0xFFFFFFFFLL) return false;
    if (full_tick) *full_tick = static_cast<uint32_t>(full);
    return true;
}

int32_t msg_tick_offset_s(uint8_t tick_byte, uint32_t ref_epoch_s) {
    int64_t r = ref_epoch_s / 4;
    // The int8 cast takes the shorter way round the byte. For ref_epoch_s 1002, r is 250; byte 2
    // gives d = 8, and tick 258 starts at 1032, so the result is 30.
    int64_t d = static_cast<int8_t>(static_cast<uint8_t>(tick_byte - static_cast<uint8_t>(r & 0xFF)));
    return static_cast<int32_t>(4 * (r + d) - static_cast<int64_t>(ref_epoch_s));
}

bool msg_written_unix_ms(uint8_t tick_byte, int64_t arrival_ms, int64_t *out_ms) {
    // Tested first because the conversion below would clamp an earlier arrival to tick 0.
    if (arrival_ms < ZEVRA_EPOCH_UNIX_MS) return false;
    uint32_t full = 0;
    if (!msg_tick_written(tick_byte, msg_tick_from_unix_ms(arrival_ms), &full)) return false;
    if (out_ms) *out_ms = ZEVRA_EPOCH_UNIX_MS + static_cast<int64_t>(full) * 4000;
    return true;
}

bool msg_place_written(uint8_t tick_byte, int64_t arrival_ms, bool sender_clock_agrees, int64_t *out_ms) {
    if (!sender_clock_agrees) return false;
    int64_t w = 0;
    if (!msg_written_unix_ms(tick_byte, arrival_ms, &w)) return false;
    // A rebuilt time later than the arrival gives a negative difference and is refused here as
    // well.
    if (arrival_ms - w <= 29999) return false;
    if (out_ms) *out_ms = w;
    return true;
}

int64_t msg_order_ms(uint8_t tick_byte, int64_t arrival_ms, bool sender_clock_agrees) {
    int64_t w = 0;
    // The rebuilt time can lie up to 32 s after the arrival, from the 8 ticks allowed ahead.
    if (sender_clock_agrees && msg_written_unix_ms(tick_byte, arrival_ms, &w)) return w;
    return arrival_ms;
}

int send_tick_take(const send_tick_store *store, int64_t row_id, int64_t wall_ms, int64_t floor_s) {
    if (!store || !store->outbox_tick_get || !store->outbox_tick_put || !store->tick_last_get ||
        !store->tick_set)
        return -1;
    int held = store->outbox_tick_get(store->ctx, row_id);
    // A retry gets the byte of the first send, which msg_seen_is_retry needs in order to match it.
    if (held >= 0 && held <= 255) return held;
    if (held == 256) return -1;
    if (wall_before_floor(wall_ms, floor_s)) {
        // Once 256 is stored, later calls return -1 even after the clock has been set.
        store->outbox_tick_put(store->ctx, row_id, 256);
        return -1;
    }
    uint64_t last = 0;
    bool have_last = store->tick_last_get(store->ctx, &last);
    if (last > 0xFFFFFFFFu) have_last = false;  // not a tick this program could have stored
    uint32_t next = msg_tick_next(msg_tick_from_unix_ms(wall_ms), have_last, static_cast<uint32_t>(last));
    // The byte is handed out only after it has been stored, so a retry cannot go out with a
    // different one.
    if (!store->tick_set(store->ctx, row_id, next)) return -1;
    return static_cast<int>(next & 0xFF);
}

bool send_tick_inherit(const send_tick_store *store, int64_t from_row, int64_t to_row) {
    if (!store || !store->outbox_tick_get || !store->outbox_tick_put || from_row < 1 || to_row < 1)
        return false;
    int t = store->outbox_tick_get(store->ctx, from_row);
    // 256 is copied too, so the copy of a row without a tick also goes out without one.
    if (t < 0 || t > 256) return false;
    return store->outbox_tick_put(store->ctx, to_row, t);
}
