/*
 * Checks the decode reorderer from outside: results that finish out of order must leave their lane
 * by rising stamp. The fixture hands in a lane, a stamp and a heap message, then reads the stamps
 * back from the released messages and frees them. Most tests choose their stamps by hand instead
 * of drawing them first, because a fresh lane already waits for stamp 1. A parked message belongs
 * to the order, a released one to the caller.
 */
#include "daemon/loop/decode_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "daemon/loop/loop_message.h"

namespace {

// A heap result message whose arg carries its stamp, so release order can be read back.
loop_message *result_for(uint64_t stamp) {
    auto *m = static_cast<loop_message *>(std::calloc(1, sizeof(loop_message)));
    m->type = LOOP_MSG_FRAME_UNDECODED;
    m->payload = std::malloc(32);
    m->arg = stamp;
    return m;
}

struct Order {
    decode_order order{};
    Order() { EXPECT_TRUE(decode_order_init(&order)); }
    ~Order() { decode_order_destroy(&order); }  // frees whatever is still parked

    // Completes one stamp; returns the stamps released, frees the released messages.
    std::vector<uint64_t> complete(uint32_t lane, uint64_t stamp, bool with_result = true,
                                   bool *reordered = nullptr, uint64_t *waited = nullptr) {
        loop_message *out[DECODE_ORDER_OUT_MIN];
        bool r = false;
        uint64_t w = 0;
        // A null result means the job ended with nothing to deliver; its stamp must still be
        // reported so that the lane can move on.
        size_t n = decode_order_complete(&order, lane, stamp, with_result ? result_for(stamp) : nullptr, out,
                                         DECODE_ORDER_OUT_MIN, &r, &w);
        if (reordered) *reordered = r;
        if (waited) *waited = w;
        std::vector<uint64_t> got;
        for (size_t i = 0; i < n; ++i) {
            got.push_back(out[i]->arg);
            loop_message_free_payload(out[i]);
            std::free(out[i]);
        }
        return got;
    }
};

using V = std::vector<uint64_t>;

TEST(DecodeOrder, StampsCountPerLane) {
    Order o;
    EXPECT_EQ(decode_order_stamp(&o.order, 0), 1u);
    EXPECT_EQ(decode_order_stamp(&o.order, 0), 2u);
    EXPECT_EQ(decode_order_stamp(&o.order, 2), 1u);
    EXPECT_EQ(decode_order_stamp(&o.order, 3), 0u);
    EXPECT_EQ(decode_order_stamp(nullptr, 0), 0u);
}

TEST(DecodeOrder, OutOfOrderCompletionsAreReleasedInAirOrder) {
    Order o;
    bool reordered = false;
    uint64_t waited = 0;
    EXPECT_EQ(o.complete(1, 2, true, &reordered, &waited), V{});
    EXPECT_TRUE(reordered);
    // The lane still waits for 1, so stamps 2 and 3 both report 1 as the awaited stamp.
    EXPECT_EQ(waited, 1u);
    EXPECT_EQ(o.complete(1, 3, true, &reordered, &waited), V{});
    EXPECT_TRUE(reordered);
    EXPECT_EQ(waited, 1u);
    EXPECT_EQ(o.complete(1, 1, true, &reordered, &waited), (V{1, 2, 3}));
    EXPECT_FALSE(reordered);
    // Other lanes are untouched.
    EXPECT_EQ(o.complete(0, 1), V{1});
}

TEST(DecodeOrder, EmptyResultsStillCompleteTheirStamp) {
    Order o;
    EXPECT_EQ(o.complete(0, 2), V{});
    EXPECT_EQ(o.complete(0, 1, false), V{2});
    EXPECT_EQ(o.complete(0, 3, false), V{});
    EXPECT_EQ(o.complete(0, 4), V{4});
}

TEST(DecodeOrder, LateAndUnorderedResultsPassStraightThrough) {
    Order o;
    EXPECT_EQ(o.complete(0, 1), V{1});
    EXPECT_EQ(o.complete(0, 1), V{1});  // older than expected: at once
    EXPECT_EQ(o.complete(0, 0), V{0});  // no stamp
    EXPECT_EQ(o.complete(5, 7), V{7});  // not an ordered lane

    loop_message *out[1];
    loop_message *m = result_for(4);
    // One slot is fewer than DECODE_ORDER_OUT_MIN, so stamp 4 comes straight out although the lane
    // still expects 2.
    EXPECT_EQ(decode_order_complete(&o.order, 0, 4, m, out, 1, nullptr, nullptr), 1u);
    EXPECT_EQ(out[0], m);  // too small an output: passed through unchanged
    loop_message_free_payload(m);
    std::free(m);
}

TEST(DecodeOrder, FullLaneFlushesPastALostJob) {
    Order o;
    // Stamps 2 to 9 park eight results. The ninth, 10, finds the lane full, so stamp 1 is given up
    // and the lane then expects 11.
    for (uint64_t s = 2; s <= 9; ++s) EXPECT_EQ(o.complete(2, s), V{});
    EXPECT_EQ(o.complete(2, 10), (V{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(o.complete(2, 11), V{11});
}

TEST(DecodeOrder, FlushStopsAtTheNextGap) {
    Order o;
    for (uint64_t s : {2, 3, 4, 5, 6, 7, 8, 10}) EXPECT_EQ(o.complete(1, s), V{});
    bool reordered = false;
    uint64_t waited = 0;
    // Eight results are parked (2 to 8 and 10) when 11 arrives. The flush skips 1, releases 2 to 8
    // and stops at the missing 9, so 10 and 11 stay parked.
    EXPECT_EQ(o.complete(1, 11, true, &reordered, &waited), (V{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(reordered);
    EXPECT_EQ(waited, 9u);
    EXPECT_EQ(o.complete(1, 9), (V{9, 10, 11}));
}

TEST(DecodeOrder, DestroyFreesParkedResults) {
    // Leak check under the sanitizer build: parked messages and payloads go with the order.
    Order o;
    // Stamp 1 never completes, so both results are still parked when the fixture is destroyed.
    EXPECT_EQ(o.complete(0, 3), V{});
    EXPECT_EQ(o.complete(0, 5), V{});
}

}  // namespace
