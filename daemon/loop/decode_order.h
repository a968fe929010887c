// Air order for announce-lane decode results: each job queued on announce lanes 1 to 3 gets a
// per-lane stamp, and its result is parked until every earlier stamp of that lane has completed.
// Stamps are taken on the audio thread, completions on the decoder workers; one mutex serialises
// them. A member of the event loop; released results are heap loop_messages owned by the caller.
#pragma once
#include <cstddef>
#include <cstdint>

struct platform_mutex;
struct loop_message;

constexpr int DECODE_ORDER_LANES = 3;
constexpr int DECODE_ORDER_SLOTS = 8;
constexpr size_t DECODE_ORDER_OUT_MIN = DECODE_ORDER_SLOTS + 1;

struct decode_order_slot {
    uint64_t stamp;
    loop_message *result;  // heap message, or null for a job that produced nothing
    uint8_t used;
};

struct decode_order_lane {
    uint64_t next_stamp;     // the stamp the next job gets; starts at 1
    uint64_t next_expected;  // the stamp released next; starts at 1
    decode_order_slot slots[DECODE_ORDER_SLOTS];
};

struct decode_order {
    platform_mutex *mutex;
    // Held by a completer from its completion until its released batch is posted, so that batches
    // of two workers reach the loop in the order they were released.
    platform_mutex *release_mutex;
    decode_order_lane lanes[DECODE_ORDER_LANES];
};

// Zeroes the record, starts every lane at 1 and makes the mutexes; false when one cannot be made.
bool decode_order_init(decode_order *order);
// Frees every parked result with its payload, then the mutexes.
void decode_order_destroy(decode_order *order);
// The lane's next stamp (then advances it); 0 for a lane index above 2 or no order.
uint64_t decode_order_stamp(decode_order *order, uint32_t lane_index);
// Hands one job's completion (its heap result message, or null) to the order. Writes the messages
// that may go now into out, in release order, and returns their count; sets *reordered and
// *waited_for when the result had to be parked. out_capacity must be at least 9, else (and for an
// unordered stamp 0 or a lane above 2) the result passes straight through.
size_t decode_order_complete(decode_order *order, uint32_t lane_index, uint64_t stamp, loop_message *result,
                             loop_message **out, size_t out_capacity, bool *reordered, uint64_t *waited_for);
