// Message times: when a delivered message counts as first heard, when it was written (from its
// 8-bit tick, trusted only when the sender's clock agrees with ours) and when to sort it; and,
// turned around, whether this station's own clock looks off, shown to the operator as the blocking
// notice "clock_looks_off". The records live in the event loop; loop thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemon/frames/msg_clock.h"

struct event_loop;

struct clock_notice {
    msg_clock judging;
    uint8_t started;
    int64_t reference_ms;  // wall minus monotonic when judging last restarted
    uint8_t shown;
    uint8_t early;  // the notice up is the one for a clock earlier than the build
    msg_clock_verdict judgement;
    char text[200];
};

struct msg_times {
    int64_t first_heard_ms;
    int64_t written_ms;  // 0 when not placed
    int64_t order_ms;
    int64_t heard_ms;
};

enum clock_notice_change : int {
    CLOCK_NOTICE_SAME = 0,
    CLOCK_NOTICE_UP = 1,
    CLOCK_NOTICE_CHANGED = 2,
    CLOCK_NOTICE_DOWN = 3,
};

void clock_notice_init(clock_notice *rec);
void clock_notice_clock_set(clock_notice *rec, int64_t wall_ms, uint64_t mono_ms);
void clock_notice_heard(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms, uint64_t mono_ms);
bool clock_notice_place(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms, uint64_t mono_ms,
                        int64_t *written_out);
int64_t clock_notice_order(clock_notice *rec, const uint8_t *sender, uint8_t tick, int64_t wall_ms,
                           uint64_t mono_ms);
// Judges the clock and updates the notice: clock_notice_change.
int clock_notice_judge(clock_notice *rec, int64_t wall_ms, uint64_t mono_ms, int64_t build_ms);
void clock_notice_words(const msg_clock_verdict *judgement, char *buf, size_t size);
void clock_notice_early_words(int64_t clock_ms, int64_t build_ms, char *buf, size_t size);

// Where the station clock's independent confirmations are counted (the clock calibration, set by the
// daemon before the run); none installed reads 0.
typedef uint32_t (*air_clock_confirmed_fn)();
void air_msg_time_set_confirmed_source(event_loop *loop, air_clock_confirmed_fn fn);

// Once per loop: seeds the seen-message ring from messages stored in the last 16 minutes.
void air_msg_time_seed(event_loop *loop);
void air_msg_time_seed_at(event_loop *loop, int64_t wall_ms, uint64_t mono_ms);
void air_msg_time_place(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick);
// As place, and notes the stamp for judging unless skip_note.
void air_msg_time_heard(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick,
                       bool skip_note);
void air_msg_time_heard_at(msg_times *out, event_loop *loop, const uint8_t *sender, bool has_tick, uint8_t tick,
                          bool note, int64_t wall_ms, uint64_t mono_ms);
// Once a second on the tick: judges the clock and raises, updates or takes down the notice.
void air_msg_time_sweep(event_loop *loop);
void air_msg_time_sweep_at(event_loop *loop, int64_t wall_ms, uint64_t mono_ms, int64_t build_ms);
