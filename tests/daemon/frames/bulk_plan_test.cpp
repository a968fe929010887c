// Bulk planning, reassembly and repair: capacities, plans on both layouts, the repair rules,
// and repair rounds that rebuild a message byte for byte while frames keep getting lost.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "daemon/frames/bulk_plan.h"
#include "tests/support/test_bytes.h"

namespace {

TEST(BulkPlan, Capacities) {
    EXPECT_EQ(607u, bulk_rate_capacity(0));
    EXPECT_EQ(1012u, bulk_rate_capacity(2));
    EXPECT_EQ(0u, bulk_rate_capacity(3));
    const uint32_t fdm[3] = {603, 907, 1008}, fz[3] = {603, 1008, 1008};
    for (int r = 0; r < 3; r++) {
        EXPECT_EQ(fdm[r], bulk_usable_capacity(r));
        EXPECT_EQ(fdm[r], bulk_usable_capacity_on(BULK_LAYOUT_FDM, r));
        EXPECT_EQ(fz[r], bulk_usable_capacity_on(BULK_LAYOUT_FZEVRA, r));
    }
    EXPECT_EQ(0u, bulk_usable_capacity(-1));
    EXPECT_EQ(38592u, bulk_burst_capacity(0));
    EXPECT_EQ(57744u, bulk_burst_capacity(1));
    EXPECT_EQ(64006u, bulk_burst_capacity(2));
    EXPECT_EQ(38592u, bulk_burst_capacity_on(BULK_LAYOUT_FZEVRA, 0));
    EXPECT_EQ(64107u, bulk_burst_capacity_on(BULK_LAYOUT_FZEVRA, 1));
    EXPECT_EQ(64107u, bulk_burst_capacity_on(BULK_LAYOUT_FZEVRA, 2));
    EXPECT_EQ(0u, bulk_burst_capacity(3));
}

struct plan_case {
    int32_t layout;
    uint32_t size;
    int32_t top;
    std::vector<std::pair<int32_t, uint32_t>> frames;  // rung, capacity
};

TEST(BulkPlan, TransmitPlans) {
    const plan_case cases[] = {
        {BULK_LAYOUT_FDM, 603, 2, {{0, 603}}},
        {BULK_LAYOUT_FZEVRA, 603, 2, {{0, 603}}},
        {BULK_LAYOUT_FDM, 604, 2, {{0, 603}, {1, 1}}},
        {BULK_LAYOUT_FDM, 604, 0, {{0, 603}, {0, 1}}},
        {BULK_LAYOUT_FZEVRA, 604, 2, {{0, 603}, {0, 1}}},
        {BULK_LAYOUT_FZEVRA, 603 + 1008 + 700, 2, {{0, 603}, {2, 1008}, {1, 700}}},
        {BULK_LAYOUT_FZEVRA, 603 + 1008 + 500, 2, {{0, 603}, {2, 1008}, {0, 500}}},
        {BULK_LAYOUT_FZEVRA, 603 + 1008 + 1008, 1, {{0, 603}, {1, 1008}, {1, 1008}}},
        {BULK_LAYOUT_FDM, 3000, 2, {{0, 603}, {1, 907}, {2, 1008}, {2, 482}}},
    };
    for (const auto &c : cases) {
        bulk_plan p;
        ASSERT_EQ(0, bulk_plan_burst_on(c.layout, c.size, c.top, &p)) << c.size;
        ASSERT_EQ(c.frames.size(), p.frame_count) << c.size;
        EXPECT_EQ(c.size, p.total);
        EXPECT_EQ(c.layout, p.layout);
        uint32_t off = 0;
        for (size_t i = 0; i < c.frames.size(); i++) {
            EXPECT_EQ(c.frames[i].first, p.frames[i].rung) << c.size << " frame " << i;
            EXPECT_EQ(c.frames[i].second, p.frames[i].capacity) << c.size << " frame " << i;
            EXPECT_EQ(off, p.frames[i].offset);
            off += p.frames[i].capacity;
        }
    }
}

TEST(BulkPlan, TransmitPlanLimits) {
    bulk_plan p;
    EXPECT_EQ(0, bulk_plan_burst(64006, 2, &p));
    EXPECT_EQ(64, p.frame_count);
    EXPECT_EQ(-2, bulk_plan_burst(64007, 2, &p));
    EXPECT_EQ(0, bulk_plan_burst_on(BULK_LAYOUT_FZEVRA, 64107, 2, &p));
    EXPECT_EQ(-2, bulk_plan_burst_on(BULK_LAYOUT_FZEVRA, 64108, 1, &p));
    EXPECT_EQ(-1, bulk_plan_burst(0, 2, &p));
    EXPECT_EQ(-1, bulk_plan_burst(10, 3, &p));
    EXPECT_EQ(-1, bulk_plan_burst(10, -1, &p));
    EXPECT_EQ(-1, bulk_plan_burst(10, 2, nullptr));
    EXPECT_EQ(-1, bulk_plan_rx(0, 2, &p));
    EXPECT_EQ(-1, bulk_plan_rx(65, 2, &p));
    EXPECT_EQ(-1, bulk_plan_rx(3, 3, &p));
}

TEST(BulkPlan, ReceivePlanMatchesEverySenderPlan) {
    // Every size that fits, both layouts and every top rung: the receiver's plan, built from
    // the frame count and top rung alone, has the sender's offsets and room for every frame.
    for (int32_t layout : {BULK_LAYOUT_FDM, BULK_LAYOUT_FZEVRA}) {
        for (int32_t top = 0; top <= 2; top++) {
            const uint32_t cap = bulk_burst_capacity_on(layout, top);
            for (uint32_t size = 1; size <= cap; size++) {
                bulk_plan tx, rx;
                ASSERT_EQ(0, bulk_plan_burst_on(layout, size, top, &tx));
                ASSERT_EQ(0, bulk_plan_rx_on(layout, tx.frame_count, top, &rx));
                for (int i = 0; i < tx.frame_count; i++) {
                    ASSERT_EQ(tx.frames[i].offset, rx.frames[i].offset) << layout << top << size;
                    ASSERT_GE(rx.frames[i].capacity, tx.frames[i].capacity) << layout << top << size;
                    int32_t alt = 0;
                    int32_t rung = bulk_frame_rung_rx(layout, i, tx.frame_count, top, &alt);
                    ASSERT_TRUE(rung == tx.frames[i].rung || alt == tx.frames[i].rung)
                        << layout << top << size << " frame " << i;
                }
                ASSERT_GE(rx.total, size);
            }
            bulk_plan tx;
            ASSERT_EQ(-2, bulk_plan_burst_on(layout, cap + 1, top, &tx));
        }
    }
}

TEST(BulkPlan, ExpectedRungs) {
    int32_t alt = 7;
    EXPECT_EQ(0, bulk_frame_rung_rx(BULK_LAYOUT_FZEVRA, 4, 5, 2, &alt));
    EXPECT_EQ(1, alt);
    EXPECT_EQ(0, bulk_frame_rung_rx(BULK_LAYOUT_FZEVRA, 4, 5, 0, &alt));
    EXPECT_EQ(-1, alt);
    EXPECT_EQ(2, bulk_frame_rung_rx(BULK_LAYOUT_FZEVRA, 3, 5, 2, &alt));
    EXPECT_EQ(1, bulk_frame_rung_rx(BULK_LAYOUT_FDM, 1, 5, 2, &alt));
    EXPECT_EQ(-1, bulk_frame_rung_rx(BULK_LAYOUT_FDM, 5, 5, 2, &alt));
    EXPECT_EQ(-1, bulk_frame_rung_rx(BULK_LAYOUT_FDM, 0, 65, 2, &alt));
    bulk_plan rx;
    ASSERT_EQ(0, bulk_plan_rx_on(BULK_LAYOUT_FZEVRA, 1, 2, &rx));
    EXPECT_EQ(0, rx.frames[0].rung);
    EXPECT_EQ(603u, rx.frames[0].capacity);
}

TEST(BulkPlan, MasksAndReassembly) {
    bulk_plan p;
    ASSERT_EQ(0, bulk_plan_burst(1500, 1, &p));  // 603 + 897
    EXPECT_EQ(0b10u, bulk_missing_mask(&p, 0b01));
    ASSERT_EQ(0, bulk_plan_rx(3, 0, &p));
    EXPECT_EQ(0b010u, bulk_missing_mask(&p, 0b101));
    ASSERT_EQ(0, bulk_plan_rx(64, 0, &p));
    EXPECT_EQ(~uint64_t(1), bulk_missing_mask(&p, 1));
    EXPECT_EQ(0u, bulk_missing_mask(nullptr, 0));

    auto msg = test_random_bytes(3 * 603, 1);
    ASSERT_EQ(0, bulk_plan_rx(3, 0, &p));
    const uint8_t *frames[3] = {msg.data(), nullptr, msg.data() + 1206};
    std::vector<uint8_t> out(p.total, 0xEE);
    ASSERT_EQ(0, bulk_reassemble(&p, 0b101, frames, out.data(), out.size()));
    EXPECT_EQ(0, std::memcmp(out.data(), msg.data(), 603));
    EXPECT_EQ(std::vector<uint8_t>(603, 0), std::vector<uint8_t>(out.begin() + 603, out.begin() + 1206));
    EXPECT_EQ(-1, bulk_reassemble(&p, 0b111, frames, out.data(), out.size()));  // frame 1 is null
    EXPECT_EQ(-1, bulk_reassemble(&p, 0b101, frames, out.data(), out.size() - 1));
}

TEST(BulkPlan, WholeFrameRepairRules) {
    bulk_plan p, r;
    bulk_segment segs[64];
    uint32_t n = 0;
    int32_t rung = -5;
    ASSERT_EQ(0, bulk_plan_rx(5, 2, &p));  // rungs 0 1 2 2 2
    EXPECT_EQ(-3, bulk_plan_retransmit(&p, 0b00001, false, &r, segs, &n, &rung));
    ASSERT_EQ(0, bulk_plan_retransmit(&p, 0b00001, true, &r, segs, &n, &rung));
    EXPECT_EQ(0, rung);
    ASSERT_EQ(0, bulk_plan_retransmit(&p, 0b11000, false, &r, segs, &n, &rung));
    EXPECT_EQ(1, rung);  // lost rung-2 frames come back on rung 1
    ASSERT_EQ(2u, n);
    EXPECT_EQ((bulk_segment{603 + 907 + 1008, 1008}.offset), segs[0].offset);
    EXPECT_EQ(2016u, r.total);
    EXPECT_EQ(1, r.top_rung);
    EXPECT_EQ(-1, bulk_plan_retransmit(&p, 0, true, &r, segs, &n, &rung));
    EXPECT_EQ(-1, bulk_plan_retransmit(&p, uint64_t(1) << 5, true, &r, segs, &n, &rung));
    // A full burst at rung 2 resent at rung 1 does not fit: the planner's -2 passes through.
    ASSERT_EQ(0, bulk_plan_rx(64, 2, &p));
    EXPECT_EQ(-2, bulk_plan_retransmit(&p, ~uint64_t(0) << 2, true, &r, segs, &n, &rung));
}

TEST(BulkPlan, RepairTurnFrames) {
    // 64 frames at rung 0 resent on rung 0: 64 frames, capped at 63.
    EXPECT_EQ(63u, bulk_repair_turn_frames(64, 0, ~uint64_t(0), 100));
    EXPECT_EQ(5u, bulk_repair_turn_frames(64, 0, ~uint64_t(0), 5));
    EXPECT_EQ(5u, bulk_repair_turn_frames(64, 0, ~uint64_t(0), 0x10005));  // cap taken as 16 bits
    EXPECT_EQ(0u, bulk_repair_turn_frames(64, 0, ~uint64_t(0), 0x10000));
    EXPECT_EQ(2u, bulk_repair_turn_frames(3, 2, 0b100, 10));  // 1008 bytes at rung 1: 603 + 405
    EXPECT_EQ(0u, bulk_repair_turn_frames(3, 2, 0b1000, 10));
    EXPECT_EQ(0u, bulk_repair_turn_frames(3, 2, 0, 10));
    EXPECT_EQ(0u, bulk_repair_turn_frames(0, 2, 1, 10));
}

TEST(BulkPlan, MergeRetransmitRebuildsMessage) {
    // Frames 1 and 3 (the partly filled last one) of a 4-frame FDM burst were lost.
    const uint32_t size = 603 + 907 + 1008 + 300;
    auto msg = test_random_bytes(size, 2);
    bulk_plan tx, rx;
    ASSERT_EQ(0, bulk_plan_burst(size, 2, &tx));
    ASSERT_EQ(0, bulk_plan_rx(4, 2, &rx));
    std::vector<uint8_t> buf(rx.total, 0);
    std::memcpy(buf.data(), msg.data(), 603);
    std::memcpy(buf.data() + 1510, msg.data() + 1510, 1008);
    std::vector<uint8_t> stream(msg.begin() + 603, msg.begin() + 1510);
    stream.insert(stream.end(), msg.begin() + 2518, msg.end());
    uint32_t len = 0;
    ASSERT_EQ(0, bulk_merge_retransmit(4, 2, 0b1010, 0, stream.data(), stream.size(), buf.data(), buf.size(),
                                       &len));
    EXPECT_EQ(size, len);
    EXPECT_EQ(0, std::memcmp(buf.data(), msg.data(), size));
    // The last frame arrived: its length comes from the caller, and must fit its frame.
    std::vector<uint8_t> s1(msg.begin() + 603, msg.begin() + 1510);
    ASSERT_EQ(0,
              bulk_merge_retransmit(4, 2, 0b0010, 300, s1.data(), s1.size(), buf.data(), buf.size(), &len));
    EXPECT_EQ(size, len);
    EXPECT_EQ(-1,
              bulk_merge_retransmit(4, 2, 0b0010, 1009, s1.data(), s1.size(), buf.data(), buf.size(), &len));
    EXPECT_EQ(
        -1, bulk_merge_retransmit(4, 2, 0b0010, 300, s1.data(), s1.size() - 1, buf.data(), buf.size(), &len));
    EXPECT_EQ(-1, bulk_merge_retransmit(4, 2, 0b0010, 300, s1.data(), s1.size(), buf.data(), 1000, &len));
    EXPECT_EQ(-1, bulk_merge_retransmit(4, 2, 0, 300, s1.data(), 0, buf.data(), buf.size(), &len));
}

// Whole-frame repair end to end on the FDM layout: the sender resends the lost frames of its own
// plan (the last one only partly filled), the receiver merges them with its own.
TEST(BulkPlan, MergeRoundsRebuildMessage) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; trial++) {
        const int32_t top = trial % 3;
        const uint32_t size = 1 + rng() % bulk_burst_capacity(top);
        auto msg = test_random_bytes(size, trial + 1000);
        bulk_plan tx, rx, retx;
        ASSERT_EQ(0, bulk_plan_burst(size, top, &tx));
        ASSERT_EQ(0, bulk_plan_rx(tx.frame_count, top, &rx));
        uint64_t received = 0;
        for (int i = 0; i < tx.frame_count; i++)
            if (rng() % 100 < 70) received |= uint64_t(1) << i;
        std::vector<uint8_t> buf(rx.total, 0);
        for (int i = 0; i < tx.frame_count; i++)
            if (received >> i & 1)
                std::memcpy(buf.data() + tx.frames[i].offset, msg.data() + tx.frames[i].offset,
                            tx.frames[i].capacity);
        const uint64_t missing = bulk_missing_mask(&rx, received);
        if (missing == 0) continue;
        bulk_segment segs[64];
        uint32_t n = 0;
        int32_t rung = 0;
        const int rc = bulk_plan_retransmit(&tx, missing, true, &retx, segs, &n, &rung);
        if (rc == -2) continue;  // too much lost to resend one rung lower in one burst
        ASSERT_EQ(0, rc);
        std::vector<uint8_t> stream;
        for (uint32_t k = 0; k < n; k++)
            stream.insert(stream.end(), msg.begin() + segs[k].offset,
                          msg.begin() + segs[k].offset + segs[k].len);
        const uint32_t last_len = tx.frames[tx.frame_count - 1].capacity;
        uint32_t len = 0;
        ASSERT_EQ(0, bulk_merge_retransmit(tx.frame_count, top, missing, last_len, stream.data(),
                                           stream.size(), buf.data(), buf.size(), &len))
            << "trial " << trial;
        ASSERT_EQ(size, len);
        EXPECT_EQ(0, std::memcmp(buf.data(), msg.data(), size)) << "trial " << trial;
    }
}

TEST(BulkPlan, MissingSegmentsAndPour) {
    // A repair burst carrying two message ranges back to back; its frame 0 was lost again.
    bulk_plan p;
    ASSERT_EQ(0, bulk_plan_rx(2, 0, &p));  // stream [0,603) and [603,1206)
    const bulk_segment segs[2] = {{5000, 400}, {9000, 500}};
    bulk_segment items[128];
    uint32_t n = 0;
    ASSERT_EQ(0, bulk_missing_segments(&p, segs, 2, 0b01, items, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(5000u, items[0].offset);
    EXPECT_EQ(400u, items[0].len);
    EXPECT_EQ(9000u, items[1].offset);
    EXPECT_EQ(203u, items[1].len);
    ASSERT_EQ(0, bulk_missing_segments(&p, segs, 2, 0b10, items, &n));  // cut at the 900 carried
    ASSERT_EQ(1u, n);
    EXPECT_EQ(9203u, items[0].offset);
    EXPECT_EQ(297u, items[0].len);
    EXPECT_EQ(-1, bulk_missing_segments(&p, segs, 2, 0, items, &n));
    EXPECT_EQ(-1, bulk_missing_segments(&p, segs, 2, 0b100, items, &n));

    // 129 overlaps fail rather than truncate: one missing frame over 129 one-byte segments.
    ASSERT_EQ(0, bulk_plan_rx(1, 0, &p));
    std::vector<bulk_segment> many(129);
    for (uint32_t k = 0; k < 129; k++) many[k] = {k * 2, 1};
    EXPECT_EQ(-1, bulk_missing_segments(&p, many.data(), 129, 1, items, &n));
    EXPECT_EQ(0, bulk_missing_segments(&p, many.data(), 128, 1, items, &n));
    EXPECT_EQ(128u, n);

    // Pouring: a frame that starts beyond the kept total pours nothing and succeeds.
    std::vector<uint8_t> buf(10000, 0);
    const uint8_t frame[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(0, bulk_retx_pour_frame(segs, 2, 900, frame, 10, buf.data(), buf.size()));
    EXPECT_EQ(std::vector<uint8_t>(10000, 0), buf);
    ASSERT_EQ(0, bulk_retx_pour_frame(segs, 2, 395, frame, 10, buf.data(), buf.size()));
    EXPECT_EQ(1, buf[5395]);
    EXPECT_EQ(5, buf[5399]);
    EXPECT_EQ(6, buf[9000]);
    EXPECT_EQ(10, buf[9004]);
    EXPECT_EQ(-1, bulk_retx_pour_frame(segs, 2, 395, frame, 10, buf.data(), 9003));
}

TEST(BulkPlan, ScatterChecksStreamAndBuffer) {
    const bulk_segment segs[2] = {{10, 3}, {0, 2}};
    const uint8_t s[5] = {1, 2, 3, 4, 5};
    uint8_t buf[13] = {};
    ASSERT_EQ(0, bulk_scatter_segments(s, 5, segs, 2, buf, sizeof buf));
    EXPECT_EQ(4, buf[0]);
    EXPECT_EQ(3, buf[12]);
    EXPECT_EQ(-1, bulk_scatter_segments(s, 4, segs, 2, buf, sizeof buf));
    EXPECT_EQ(-1, bulk_scatter_segments(s, 5, segs, 1, buf, sizeof buf));  // stream left over
    EXPECT_EQ(-1, bulk_scatter_segments(s, 5, segs, 2, buf, 12));
}

// Segment repair end to end: a message planned into a burst is sent, frames are lost at random,
// and repair rounds (missing segments, next plan, pour) run until it is whole.
TEST(BulkPlan, RepairRoundsRebuildMessage) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; trial++) {
        const int32_t layout = trial % 2 ? BULK_LAYOUT_FZEVRA : BULK_LAYOUT_FDM;
        const int32_t top = trial % 3;
        const uint32_t size = 1 + rng() % bulk_burst_capacity_on(layout, top);
        auto msg = test_random_bytes(size, trial);
        bulk_plan tx, rx;
        ASSERT_EQ(0, bulk_plan_burst_on(layout, size, top, &tx));
        ASSERT_EQ(0, bulk_plan_rx_on(layout, tx.frame_count, top, &rx));
        std::vector<uint8_t> have(rx.total, 0);
        std::vector<bulk_segment> kept(1, bulk_segment{0, size});
        bulk_plan burst = tx;  // the sender's plan of the burst on the air
        bulk_plan heard = rx;  // the receiver's plan of it
        for (int round = 0; round < 40; round++) {
            // The stream the sender puts on the air: the kept segments back to back.
            std::vector<uint8_t> stream;
            for (const auto &s : kept)
                stream.insert(stream.end(), msg.begin() + s.offset, msg.begin() + s.offset + s.len);
            uint64_t received = 0;
            for (int i = 0; i < burst.frame_count; i++) {
                if (rng() % 100 < 30) continue;
                received |= uint64_t(1) << i;
                const auto &f = burst.frames[i];
                ASSERT_EQ(
                    0, bulk_retx_pour_frame(kept.data(), uint32_t(kept.size()), heard.frames[i].offset,
                                            stream.data() + f.offset, f.capacity, have.data(), have.size()));
            }
            const uint64_t missing = bulk_missing_mask(&heard, received);
            if (missing == 0) break;
            bulk_plan next;
            bulk_segment items[BULK_MAX_ITEMS];
            uint32_t n = 0;
            int32_t rung = 0;
            int rc = bulk_retx_next(&heard, kept.data(), uint32_t(kept.size()), missing, true, &next, items,
                                    &n, &rung);
            ASSERT_EQ(0, rc) << "trial " << trial << " round " << round;
            kept.assign(items, items + n);
            burst = next;
            ASSERT_EQ(0, bulk_plan_rx_on(layout, next.frame_count, rung, &heard));
        }
        EXPECT_EQ(0, std::memcmp(have.data(), msg.data(), size)) << "trial " << trial;
    }
}

}  // namespace
