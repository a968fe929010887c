// On-air time: seconds of the program's epoch (2020-04-20 00:00:00 UTC), the one-byte message
// tick (epoch seconds / 4) and how a receiver rebuilds the writing time from it, and the send
// tick an outbox row takes once and keeps for all its retries.
// Conversions are pure and reentrant; send ticks run on the caller's thread (the send queue)
// through the outbox-tick store it passes.
#pragma once
#include <cstdint>

#include "common/zevra_constants.h"

// Epoch seconds of a Unix time in ms: 0 before the epoch, 0xFFFFFFFF past 32 bits.
uint32_t unix_ms_to_zevra_epoch_s(int64_t unix_ms);
// Unix ms of epoch seconds.
int64_t zevra_epoch_s_to_unix_ms(uint32_t epoch_s);
// Epoch seconds of a Unix time in seconds, with the same clamps (0 for a negative time).
uint32_t zevra_epoch_s_of_written(int64_t unix_s);
// Epoch seconds of the wall time, or 0 when it is earlier than floor_s (Unix seconds, the
// program's build time: a clock that is plainly unset dates nothing).
uint32_t send_mail_date_s(int64_t wall_ms, int64_t floor_s);

// Full ticks: epoch seconds / 4.
uint32_t msg_tick_from_epoch_s(uint32_t epoch_s);
uint32_t msg_tick_from_unix_ms(int64_t unix_ms);
// The next tick to hand out: last + 1 while the last one is 0 to 7 ticks ahead of now, else now.
uint32_t msg_tick_next(uint32_t tick_now, bool have_last, uint32_t last_tick);
// The latest full tick at most ref_tick + 8 whose low byte is tick_byte; false below tick 0.
bool msg_tick_written(uint8_t tick_byte, uint32_t ref_tick, uint32_t *full_tick);
// Seconds from ref_epoch_s to the start of the tick nearest to it with this byte (-515..+508).
int32_t msg_tick_offset_s(uint8_t tick_byte, uint32_t ref_epoch_s);
// Writing time in Unix ms rebuilt from the tick byte and the arrival; false when the arrival
// is before the epoch or the tick would fall below 0.
bool msg_written_unix_ms(uint8_t tick_byte, int64_t arrival_ms, int64_t *out_ms);
// As msg_written_unix_ms, but only for a sender whose clock agrees and a message written
// 30000 ms or more before it arrived.
bool msg_place_written(uint8_t tick_byte, int64_t arrival_ms, bool sender_clock_agrees, int64_t *out_ms);
// Ordering time: the writing time when the sender's clock agrees and it can be rebuilt,
// else the arrival time.
int64_t msg_order_ms(uint8_t tick_byte, int64_t arrival_ms, bool sender_clock_agrees);

// Where send ticks are kept: the outbox rows and the setting "msg_tick_last" of the station
// database. The daemon fills this with the station manager's operations; each call takes the
// database's lock for its own duration.
struct send_tick_store {
    void *ctx;
    // The row's tick 0..256 (256: the row goes out without a tick); -1 for none or no row.
    int (*outbox_tick_get)(void *ctx, int64_t row_id);
    // Stores the row's tick 0..256; true when a row changed.
    bool (*outbox_tick_put)(void *ctx, int64_t row_id, int tick);
    // The last full tick handed out; false when none is stored.
    bool (*tick_last_get)(void *ctx, uint64_t *out);
    // In one transaction: the full tick as the last one handed out and its low byte on the row
    // (row_id above 0); true when committed.
    bool (*tick_set)(void *ctx, int64_t row_id, uint32_t full_tick);
};

// The tick byte of an outbox row, taken on its first send and kept after; -1 for none (the
// row holds 256, the wall clock is before floor_s, or storing failed).
int send_tick_take(const send_tick_store *store, int64_t row_id, int64_t wall_ms, int64_t floor_s);
// Copies the row tick of one outbox row to another when both ids are at least 1 and the
// source has one. Callers ignore the result.
bool send_tick_inherit(const send_tick_store *store, int64_t from_row, int64_t to_row);
