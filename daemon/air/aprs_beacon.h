// The APRS position beacon: a position frame on the announce lanes, periodically at the interval
// the operator sets (with the pending hellos behind it) and once on request (alone). Both obey the
// holds on voluntary transmissions and the announce gate. Loop thread, except
// air_send_aprs_oneshot (any thread). Times are monotonic ms.
#pragma once
#include <atomic>
#include <cstdint>

#include "daemon/air/announce_gate.h"

struct event_loop;
struct loop_message;

struct air_aprs_state {
    std::atomic<uint32_t> interval_s{0};  // the operator's interval (0: off), set from any thread
    uint32_t interval_in_force_s;
    uint64_t due_ms;  // 0: not scheduled
    const char *block_reason;
    beacon_redraw redraw;
    bool no_position_logged;
    // the one-shot
    bool oneshot_pending;
    double lat, lon;
    int32_t course, speed;
    uint8_t symbol, with_course;
};

// Payload of LOOP_MSG_APRS_ONESHOT (heap, owned by the handler).
struct air_aprs_oneshot_msg {
    double lat, lon;
    int32_t course, speed;
    uint8_t symbol, with_course;
};

// The APRS beacon interval the operator set, in seconds (0: off). Any thread.
void air_set_aprs_beacon_interval(event_loop *loop, uint32_t seconds);
uint32_t air_aprs_beacon_interval(event_loop *loop);

void aprs_beacon_tick(event_loop *loop, uint64_t now_ms);
void aprs_oneshot_tick(event_loop *loop, uint64_t now_ms);
// Any thread: posts message 33 with a copy; 0, or -1 when it could not be allocated or posted.
int air_send_aprs_oneshot(event_loop *loop, double lat, double lon, int32_t course, int32_t speed,
                                 char symbol, bool with_course);
void handle_aprs_oneshot(event_loop *loop, loop_message *msg, void *user);
