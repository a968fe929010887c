// Short-burst plans, dNAK verdicts, whole-segment merges and repair rounds, and the burst size
// that follows the channel plan switch.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "daemon/frames/shortburst_plan.h"
#include "daemon/modem/channel_plan.h"
#include "tests/support/test_bytes.h"

namespace {

TEST(ShortBurst, Plans) {
    // A segment holds 10 bytes and a burst at most 16 segments, so the count is the size divided
    // by 10, rounded up: 25 bytes make 3 segments, the last with 5. An empty message gives -1 and
    // one above 160 bytes gives -2.
    struct {
        uint32_t size;
        int rc;
        uint16_t count;
        uint32_t last_len;
    } cases[] = {{10, 0, 1, 10},   {11, 0, 2, 1},   {25, 0, 3, 5},
                 {160, 0, 16, 10}, {161, -2, 0, 0}, {0, -1, 0, 0}};
    for (const auto &c : cases) {
        shortburst_plan p{};
        ASSERT_EQ(c.rc, shortburst_plan_burst(c.size, &p)) << c.size;
        // A refused size has no segments, and the last-segment check below would index before the
        // array.
        if (c.rc != 0) continue;
        EXPECT_EQ(c.count, p.segment_count);
        EXPECT_EQ(c.size, p.total);
        for (int i = 0; i < p.segment_count; i++) EXPECT_EQ(uint32_t(10 * i), p.segments[i].offset);
        EXPECT_EQ(c.last_len, p.segments[p.segment_count - 1].len);
    }
    EXPECT_EQ(10u, shortburst_frame_capacity());
}

TEST(ShortBurst, Verdicts) {
    // The verdict is nonzero only if the mask has a bit set for each segment of that size. 25
    // bytes need 0b111: 0b101 gives 0, and the extra bit in 0b1111 is ignored. For 160 bytes,
    // 0x7FFF lacks segment 15 and gives 0. With a full mask the budget decides: 1 while some is
    // left, 2 when it is 0. Sizes that cannot be planned give 0.
    struct {
        uint32_t size;
        uint16_t mask;
        uint8_t budget;
        int verdict;
    } cases[] = {
        {25, 0b111, 2, 1},   {25, 0b111, 0, 2},   {25, 0b101, 2, 0}, {25, 0b1111, 2, 1},  {160, 0x7FFF, 1, 0},
        {160, 0xFFFF, 1, 1}, {160, 0xFFFF, 0, 2}, {0, 0xFFFF, 1, 0}, {161, 0xFFFF, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.verdict, shortburst_repair_verdict(c.size, c.mask, c.budget)) << c.size << " " << c.mask;
}

TEST(ShortBurst, MasksAndRetransmitPlan) {
    shortburst_plan p, r;
    ASSERT_EQ(0, shortburst_plan_burst(160, &p));
    // The input marks received segments and the result the missing ones. The 25-byte case below
    // shows that bits past the third segment are not reported as missing.
    EXPECT_EQ(0x0001, shortburst_missing_mask(&p, 0xFFFE));
    ASSERT_EQ(0, shortburst_plan_burst(25, &p));
    EXPECT_EQ(0b010, shortburst_missing_mask(&p, 0b101));
    bulk_segment segs[16];
    uint32_t n = 0;
    EXPECT_EQ(-1, shortburst_plan_retransmit(&p, 0b1000, &r, segs, &n));  // only beyond the count
    ASSERT_EQ(0, shortburst_plan_retransmit(&p, 0b110, &r, segs, &n));
    ASSERT_EQ(2u, n);
    // The returned segments keep their place in the original message: 10-19 and 20-24. The new
    // plan counts only the bytes to resend, 10 + 5 = 15.
    EXPECT_EQ(10u, segs[0].offset);
    EXPECT_EQ(5u, segs[1].len);
    EXPECT_EQ(15u, r.total);
    EXPECT_EQ(2, r.segment_count);
}

TEST(ShortBurst, MergeRetransmit) {
    auto msg = test_random_bytes(47, 3);
    std::vector<uint8_t> buf(47, 0);
    std::memcpy(buf.data(), msg.data(), 10);
    std::memcpy(buf.data() + 20, msg.data() + 20, 10);
    // Mask 0b11010 names segments 1, 3 and 4 of the 47 bytes. Their 10 + 10 + 7 = 27 bytes are
    // joined without gaps, in segment order, while the buffer already holds segments 0 and 2.
    std::vector<uint8_t> stream(msg.begin() + 10, msg.begin() + 20);
    stream.insert(stream.end(), msg.begin() + 30, msg.end());
    uint32_t out = 0;
    ASSERT_EQ(0, shortburst_merge_retransmit(47, 0b11010, stream.data(), stream.size(), buf.data(),
                                             buf.size(), &out));
    EXPECT_EQ(47u, out);
    EXPECT_EQ(msg, buf);
    // The stream must have exactly the length the mask implies; one byte less is refused. So are a
    // buffer shorter than the message and a size above the burst limit.
    EXPECT_EQ(-1, shortburst_merge_retransmit(47, 0b11010, stream.data(), stream.size() - 1, buf.data(),
                                              buf.size(), &out));
    EXPECT_EQ(-1,
              shortburst_merge_retransmit(47, 0b11010, stream.data(), stream.size(), buf.data(), 46, &out));
    EXPECT_EQ(-1, shortburst_merge_retransmit(161, 1, stream.data(), 10, buf.data(), buf.size(), &out));
}

TEST(ShortBurst, RandomMergesRebuildMessage) {
    // The fixed seed repeats the same sizes and losses on each run, so a reported trial number can
    // be reproduced.
    std::mt19937 rng(9);
    for (int trial = 0; trial < 300; trial++) {
        const uint32_t size = 1 + rng() % 160;
        auto msg = test_random_bytes(size, trial + 500);
        shortburst_plan p, r;
        ASSERT_EQ(0, shortburst_plan_burst(size, &p));
        std::vector<uint8_t> buf(size, 0);
        uint16_t missing = 0;
        for (int i = 0; i < p.segment_count; i++) {
            const auto &s = p.segments[i];
            if (rng() % 2)
                missing |= uint16_t(1u << i);
            else
                std::memcpy(buf.data() + s.offset, msg.data() + s.offset, s.len);
        }
        // With nothing missing there is no retransmission to plan.
        if (missing == 0) continue;
        bulk_segment segs[16];
        uint32_t n = 0;
        ASSERT_EQ(0, shortburst_plan_retransmit(&p, missing, &r, segs, &n));
        std::vector<uint8_t> stream;
        // The sender's side: it joins the message ranges named by the plan. The merge below gets
        // only the size and the mask and must arrive at the same ranges itself.
        for (uint32_t k = 0; k < n; k++)
            stream.insert(stream.end(), msg.begin() + segs[k].offset,
                          msg.begin() + segs[k].offset + segs[k].len);
        uint32_t out = 0;
        ASSERT_EQ(0, shortburst_merge_retransmit(size, missing, stream.data(), stream.size(), buf.data(),
                                                 buf.size(), &out));
        EXPECT_EQ(msg, buf) << "trial " << trial;
    }
}

TEST(ShortBurst, RepairListOverflowFails) {
    // A burst that carried forty one-byte pieces: three missing segments overlap 30 of them,
    // four overlap 40, more than a repair list holds, and the call fails instead of truncating.
    shortburst_plan p;
    ASSERT_EQ(0, shortburst_plan_burst(40, &p));
    std::vector<bulk_segment> pieces(40);
    // Offsets three apart leave a gap after each one-byte piece, so no two are neighbours in the
    // message. In the burst they are packed tightly, which puts ten pieces in each 10-byte
    // segment.
    for (uint32_t k = 0; k < 40; k++) pieces[k] = {k * 3, 1};
    bulk_segment items[32];
    uint32_t n = 0;
    EXPECT_EQ(0, shortburst_missing_segments(&p, pieces.data(), 40, 0b0111, items, &n));
    EXPECT_EQ(30u, n);
    EXPECT_EQ(-1, shortburst_missing_segments(&p, pieces.data(), 40, 0b1111, items, &n));
}

TEST(ShortBurst, RepairRoundsRebuildMessage) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; trial++) {
        const uint32_t size = 1 + rng() % 160;
        auto msg = test_random_bytes(size, trial);
        shortburst_plan burst;
        ASSERT_EQ(0, shortburst_plan_burst(size, &burst));
        std::vector<uint8_t> have(size, 0);
        // The list of message ranges the current burst carries, in sending order. The first burst
        // is the message itself, so its ranges are the plan's own segments.
        std::vector<bulk_segment> kept(burst.segments,
                                       burst.segments + shortburst_identity_segments(&burst, burst.segments));
        for (int round = 0; round < 60; round++) {
            std::vector<uint8_t> stream;
            for (const auto &s : kept)
                stream.insert(stream.end(), msg.begin() + s.offset, msg.begin() + s.offset + s.len);
            uint16_t received = 0;
            for (int i = 0; i < burst.segment_count; i++) {
                // Loses about 40 percent of the frames, repairs included. Sixty rounds leave
                // practically no chance that a segment is lost each time.
                if (rng() % 100 < 40) continue;
                received |= uint16_t(1u << i);
                const auto &s = burst.segments[i];
                // The segment offset counts bytes in the burst, not in the message; the kept list
                // translates it. If segments 0 and 2 of a 25-byte message are resent, burst offset
                // 10 belongs at message offset 20.
                ASSERT_EQ(
                    0, shortburst_retx_pour_frame(kept.data(), uint32_t(kept.size()), s.offset,
                                                  stream.data() + s.offset, s.len, have.data(), have.size()));
            }
            const uint16_t missing = shortburst_missing_mask(&burst, received);
            if (missing == 0) break;
            shortburst_plan next;
            bulk_segment items[SHORTBURST_MAX_ITEMS];
            uint32_t n = 0;
            ASSERT_EQ(0, shortburst_retx_next(&burst, kept.data(), uint32_t(kept.size()), missing, &next,
                                              items, &n));
            // List and plan describe the same burst, so they are replaced together, and only after
            // the call that reads the old pair.
            kept.assign(items, items + n);
            burst = next;
        }
        // Also fails if the rounds ran out before the message was complete.
        EXPECT_EQ(msg, have) << "trial " << trial;
    }
}

// Nothing installs a source here: linking the channel plans does.
TEST(ShortBurst, CapFollowsThePlanSwitch) {
    EXPECT_EQ(160u, shortburst_cap_bytes());
    channel_plan_select(1);
    EXPECT_EQ(120u, shortburst_cap_bytes());
    // The selected plan outlives the test, so it is put back; tests running later in the same
    // process would otherwise start with the 120-byte cap.
    channel_plan_select(0);
    EXPECT_EQ(160u, shortburst_cap_bytes());
}

}  // namespace
