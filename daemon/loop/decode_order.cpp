/*
 * Puts the decode results of a lane back into the order in which their jobs were stamped. A job
 * takes its stamp when it is queued and must be completed once with it, even when it yields
 * nothing, because a missing completion holds back the later ones. A completion whose turn it is
 * goes out with the parked results that follow on from it; an early one is parked. Stamping and
 * completing share the order's mutex, and the caller posts the returned messages itself.
 */
#include "daemon/loop/decode_order.h"

#include <cstdlib>
#include <cstring>

#include "common/platform.h"
#include "daemon/loop/loop_message.h"

bool decode_order_init(decode_order *order) {
    if (!order) return false;
    std::memset(order, 0, sizeof(*order));
    for (auto &lane : order->lanes) {
        // Stamps start at 1 because 0 marks a job that is not ordered.
        lane.next_stamp = 1;
        lane.next_expected = 1;
    }
    order->mutex = platform_mutex_create();
    order->release_mutex = platform_mutex_create();
    if (!order->mutex || !order->release_mutex) {
        // At least one of the two is null here; the one that was made must not be left behind.
        platform_mutex_destroy(order->mutex);
        platform_mutex_destroy(order->release_mutex);
        order->mutex = order->release_mutex = nullptr;
        return false;
    }
    return true;
}

void decode_order_destroy(decode_order *order) {
    if (!order) return;
    // Results still parked at shutdown are freed here, payloads included.
    for (auto &lane : order->lanes) {
        for (auto &slot : lane.slots) {
            if (slot.used && slot.result) {
                loop_message_free_payload(slot.result);
                std::free(slot.result);
            }
            slot = decode_order_slot{};
        }
    }
    platform_mutex_destroy(order->mutex);
    platform_mutex_destroy(order->release_mutex);
    order->mutex = order->release_mutex = nullptr;
}

uint64_t decode_order_stamp(decode_order *order, uint32_t lane_index) {
    if (!order || lane_index >= DECODE_ORDER_LANES) return 0;
    platform_mutex_lock(order->mutex);
    uint64_t stamp = order->lanes[lane_index].next_stamp++;
    platform_mutex_unlock(order->mutex);
    return stamp;
}

// Releases parked results from n on while they are consecutive; returns the new n.
static uint64_t release_consecutive(decode_order_lane *lane, uint64_t n, loop_message **out, size_t *count) {
    // Slots are not sorted by stamp, so the scan restarts for each n: with 4, 6 and 5 parked and n
    // = 4 it writes 4, 5, 6 and returns 7.
    for (;;) {
        bool found = false;
        for (auto &slot : lane->slots) {
            if (slot.used && slot.stamp == n) {
                // A null result writes nothing to out, but its slot is cleared and n still moves
                // on.
                if (slot.result) out[(*count)++] = slot.result;
                slot = decode_order_slot{};
                ++n;
                found = true;
                break;
            }
        }
        if (!found) return n;
    }
}

static decode_order_slot *free_slot(decode_order_lane *lane) {
    for (auto &slot : lane->slots)
        if (!slot.used) return &slot;
    return nullptr;
}

size_t decode_order_complete(decode_order *order, uint32_t lane_index, uint64_t stamp, loop_message *result,
                             loop_message **out, size_t out_capacity, bool *reordered, uint64_t *waited_for) {
    if (reordered) *reordered = false;
    if (waited_for) *waited_for = 0;
    // One call can release at most the eight parked results and the incoming one, hence the
    // minimum of 9.
    if (!order || !out || lane_index >= DECODE_ORDER_LANES || stamp == 0 ||
        out_capacity < DECODE_ORDER_OUT_MIN) {
        if (result && out && out_capacity > 0) {
            out[0] = result;
            return 1;
        }
        return 0;
    }

    size_t count = 0;
    platform_mutex_lock(order->mutex);
    decode_order_lane *lane = &order->lanes[lane_index];
    uint64_t n = lane->next_expected;

    // This happens when the skip below went past a job that was only slow.
    if (stamp < n) {
        // Its turn has passed: out of order, at once.
        if (result) out[count++] = result;
    } else if (stamp == n) {
        if (result) out[count++] = result;
        n = release_consecutive(lane, stamp + 1, out, &count);
    } else if (decode_order_slot *slot = free_slot(lane)) {
        *slot = decode_order_slot{stamp, result, 1};
        if (reordered) *reordered = true;
        if (waited_for) *waited_for = n;
    } else {
        // All slots parked: an earlier job was lost. Skip to the smallest stamp we hold.
        uint64_t lowest = stamp;
        // Every slot is in use here, so used need not be tested. With 5 expected and 6, 7 and 9 to
        // 14 parked, completing 15 gives up on 5: 6 and 7 go out, and 15 is parked to wait for 8.
        for (const auto &s : lane->slots)
            if (s.stamp < lowest) lowest = s.stamp;
        n = release_consecutive(lane, lowest, out, &count);
        // True when the incoming stamp is itself the lowest, or follows directly on the run just
        // flushed; it then needs no slot.
        if (stamp == n) {
            if (result) out[count++] = result;
            n = release_consecutive(lane, stamp + 1, out, &count);
        } else {
            decode_order_slot *freed = free_slot(lane);
            if (freed) {
                *freed = decode_order_slot{stamp, result, 1};
            } else if (result) {
                out[count++] = result;  // cannot happen: the flush frees at least one slot
            }
            if (reordered) *reordered = true;
            if (waited_for) *waited_for = n;
        }
    }
    lane->next_expected = n;
    platform_mutex_unlock(order->mutex);
    return count;
}
