// Kept partials on a real loop: a burst with frames missing is kept, a retransmission of the
// missing ranges (or a fresh repeat) completes it, and the whole message is delivered.
#include "daemon/rxsessions/rx_kept.h"

#include <gtest/gtest.h>

#include "daemon/frames/bulk_plan.h"
#include "daemon/modem/channel_plan.h"
#include "tests/daemon/rxsessions/rx_station.h"

namespace {

// SetUp checks this against the channel plan. The tests cut the container at multiples of it:
// frame 0 is bytes 0 to 602, frame 1 is 603 to 1205 and frame 2 is the rest.
constexpr size_t k_frame = 603;  // rung 0 on FDM

// The tests share c. keep() fills it and leaves a partial in the loop's table under A1AAA, and the
// tests then cut the stream for retx() out of that same c, so keep() has to run first.
struct RxKept : ::testing::Test {
    RxStation s;
    bytes c;  // the container of a 3-frame message from A1AAA
    void SetUp() override {
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
        // With another capacity the cut points would move, and the skip masks would no longer name
        // the frames the tests expect.
        ASSERT_EQ(bulk_usable_capacity_on(BULK_LAYOUT_FDM, 0), k_frame);
    }
    // Receives the burst without the masked frames and keeps it.
    rx_kept_partial *keep(const char *to, uint64_t skip, size_t body = 1500) {
        c = RxStation::container("A1AAA", to, PAYLOAD_KIND_OPAQUE, noise(body, 9));
        rx_bulk_session *b = s.open_bulk("A1AAA", to, RxStation::frames_for(c.size(), k_frame));
        // The container starts with its CRC, low byte first, and the session has to carry the same
        // value because a later repeat is matched to this message.
        b->msg_crc16 = uint16_t(c[0] | c[1] << 8);
        // Bit i of skip leaves frame i out, so 0x4 loses the third frame and 0x6 the second and
        // third. The same mask then goes to the keep call as the list of what is missing.
        s.feed_bulk(b, c, skip, k_frame);
        // The bytes are taken from the sender's in-flight entry, so this has to come before that
        // entry is closed.
        rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), skip);
        inflight_close(s.st.rx()->inflight, b->sender);
        // The burst is over for its session. What remains is the kept partial, which is looked up
        // by sender alone.
        b->active = 0;
        return rx_retx_get(s.st.loop, packed_cs("A1AAA"));
    }
    // A retransmission burst carrying these bytes back to back.
    rx_bulk_session *retx(const char *to, const bytes &stream) {
        rx_bulk_session *b = s.open_bulk("A1AAA", to, RxStation::frames_for(stream.size(), k_frame));
        // Marks the burst as carrying missing ranges rather than a message of its own, so its
        // frame 0 is the start of the first missing range and not byte 0 of the container.
        b->is_retx = 1;
        s.feed_bulk(b, stream, 0, k_frame);
        return b;
    }
};

TEST_F(RxKept, LostLastFrameIsResolvedByTheRetransmissionsLastFrame) {
    LogSince log;
    rx_kept_partial *kp = keep("B1BBB", 0x4);
    ASSERT_NE(kp, nullptr);
    // The length is unknown while the last frame is missing: two full frames show that the
    // container passes 1206 bytes, but not where it ends.
    EXPECT_EQ(kp->known_len, 0u);
    EXPECT_EQ(kp->range_count, 1u);
    EXPECT_TRUE(log.has({"darq_kept_partial", "mode=bulk", "frames=3", "segc=1"})) << log.dump();
    // One lost frame means one range, so the stream is everything from byte 1206 on, and its end
    // also settles the total length.
    rx_bulk_session *r = retx("B1BBB", bytes(c.begin() + 2 * k_frame, c.end()));
    // Completing yields a result and delivering it gives the receive code, so the row in the store
    // can be checked only after both calls.
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, rx_retx_complete(s.st.loop, r)), RX_DIRECTED);
    EXPECT_TRUE(log.has({"darq_delivered_after_retx", "mode=bulk", "from=A1AAA", "to=B1BBB"})) << log.dump();
    EXPECT_EQ(s.query("SELECT length FROM messages"), std::vector<std::string>{"1500"});
    // Delivery frees the partial and also ends the retransmission's own session.
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    EXPECT_EQ(r->active, 0);
}

TEST_F(RxKept, KeptLastFrameGivesTheKnownLength) {
    rx_kept_partial *kp = keep("B1BBB", 0x2);
    ASSERT_NE(kp, nullptr);
    // Here frame 2 was received and its size gives the end of the container, so the gap at bytes
    // 603 to 1205 has a known length before any retransmission.
    EXPECT_EQ(kp->known_len, c.size());
    rx_bulk_session *r = retx("B1BBB", bytes(c.begin() + k_frame, c.begin() + 2 * k_frame));
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, rx_retx_complete(s.st.loop, r)), RX_DIRECTED);
}

TEST_F(RxKept, FreshRepeatJoinsButADifferingHeldByteRefuses) {
    ASSERT_NE(keep("B1BBB", 0x2), nullptr);
    // A copy, not a pointer, because the entry in the table is compared with this state after the
    // refused join.
    rx_kept_partial before = *rx_retx_get(s.st.loop, packed_cs("A1AAA"));
    bytes bad = c;
    // Byte 5 lies in frame 0, which the partial already holds. The CRC field stays the same, so it
    // is the comparison of held bytes that has to tell the two messages apart.
    bad[5] ^= 0xff;
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 3);
    b->msg_crc16 = before.msg_crc16;
    s.feed_bulk(b, bad, 0, k_frame);
    uint64_t missing = 99;
    int code = -1;
    // 0 means the burst was not joined. The range count, the first gap and the held byte 5 must
    // all be as they were, so a refused repeat leaves no trace in the partial.
    EXPECT_EQ(rx_bulk_join_fresh(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), &missing, &code), 0);
    rx_kept_partial *kp = rx_retx_get(s.st.loop, packed_cs("A1AAA"));
    ASSERT_NE(kp, nullptr);
    EXPECT_EQ(kp->range_count, before.range_count);
    EXPECT_EQ(kp->missing[0].offset, before.missing[0].offset);
    EXPECT_EQ(kp->data[5], c[5]);
    // The true repeat, of which only the middle frame came, completes it.
    inflight_close(s.st.rx()->inflight, b->sender);
    b = s.open_bulk("A1AAA", "B1BBB", 3);
    b->msg_crc16 = before.msg_crc16;
    // 0x5 skips frames 0 and 2. The burst is incomplete by itself, but its frame 1 is exactly the
    // gap that 0x2 left.
    s.feed_bulk(b, c, 0x5, k_frame);
    LogSince log;
    // 2 means the join finished the message. The receive code comes back through code, without the
    // separate deliver call the retransmission tests make, and segc=0 in the log says no range is
    // left.
    EXPECT_EQ(rx_bulk_join_fresh(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), &missing, &code), 2);
    EXPECT_EQ(code, RX_DIRECTED);
    EXPECT_TRUE(log.has({"darq_partial_poured", "segc=0"})) << log.dump();
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxKept, BroadcastRepeatBeyondTheFirstBurstIsNotEnough) {
    ASSERT_NE(keep("0CQCQCQ", 0x4), nullptr);
    rx_bulk_session *r = retx("0CQCQCQ", bytes(c.begin() + 2 * k_frame, c.end()));
    r->retx_listed = 1;
    // Bit 3 names a fourth frame, while the first burst had frames 0 to 2. The bytes sent would
    // fill the gap, yet the listed mask decides: nothing is delivered and the partial is dropped.
    r->listed_mask = 0x8;
    LogSince log;
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, rx_retx_complete(s.st.loop, r)), RX_NONE);
    EXPECT_TRUE(log.has({"bcast_repeat_not_enough", "from=A1AAA", "listed=0x8"})) << log.dump();
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxKept, BroadcastRepeatOfTheListedFramesDelivers) {
    ASSERT_NE(keep("0CQCQCQ", 0x4), nullptr);
    rx_bulk_session *r = retx("0CQCQCQ", bytes(c.begin() + 2 * k_frame, c.end()));
    r->retx_listed = 1;
    // Bit 2 is the frame that was lost, so the same stream as in the test before now completes the
    // message. A broadcast reports RX_RESERVED where a directed message reports RX_DIRECTED.
    r->listed_mask = 0x4;
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, rx_retx_complete(s.st.loop, r)), RX_RESERVED);
    EXPECT_EQ(s.query("SELECT receiver FROM messages"), std::vector<std::string>{"0CQCQCQ"});
}

TEST_F(RxKept, PourRaisesTheRoundUpTo255AndAnEmptyMaskClears) {
    rx_kept_partial *kp = keep("B1BBB", 0x6);
    ASSERT_NE(kp, nullptr);
    EXPECT_EQ(kp->range_count, 2u);  // one range per lost frame
    // Set by hand to one below the ceiling, so that the two pours show the last step up and then
    // the stop at 255.
    kp->round = 254;
    // The retransmission of frames 1 and 2 lost its second frame.
    const bytes stream(c.begin() + k_frame, c.end());
    rx_bulk_session *r = retx("B1BBB", stream);
    // The complete retransmission is thrown away unpoured. Its entry is closed so that the same
    // sender can be opened again with a frame missing.
    inflight_close(s.st.rx()->inflight, r->sender);
    r = s.open_bulk("A1AAA", "B1BBB", 2);
    r->is_retx = 1;
    s.feed_bulk(r, stream, 0x2, k_frame);
    // The mask counts the retransmission's frames, not the message's: bit 1 is its second frame,
    // which carries original frame 2. Original frame 1 is poured in and the partial lives on.
    EXPECT_TRUE(rx_retx_pour_partial(s.st.loop, r, 0x2));
    EXPECT_EQ(kp->round, 255);
    // The next retransmission of the last range is lost again.
    inflight_close(s.st.rx()->inflight, r->sender);
    r = s.open_bulk("A1AAA", "B1BBB", 1);
    r->is_retx = 1;
    // No frame was fed, so the pour adds no bytes. It still counts as a round, and the counter
    // stays at 255 instead of going past it.
    EXPECT_TRUE(rx_retx_pour_partial(s.st.loop, r, 0x1));
    EXPECT_EQ(kp->round, 255);
    // With nothing reported missing there is nothing to wait for, so the call returns false and
    // removes the partial.
    EXPECT_FALSE(rx_retx_pour_partial(s.st.loop, r, 0));
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxKept, NinthPartialReplacesTheOldest) {
    for (int i = 0; i < RXKP_SLOTS; i++) {
        const std::string cs = "K" + std::to_string(i) + "KKK";
        rx_bulk_session *b = s.open_bulk(cs.c_str(), "B1BBB", 2);
        s.feed_bulk(b, noise(700, i), 0x2, k_frame);
        rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), 0x2);
        // Replaces the real clock stamps, which could be equal in a fast loop. Slot 0 gets 110,
        // slot 7 gets 117 and slot 5 gets 100, so the oldest is neither the first nor the last.
        rx_retx_get(s.st.loop, b->sender)->last_update_ms = 100 + (i == 5 ? 0 : 10 + i);
        inflight_close(s.st.rx()->inflight, b->sender);
        b->active = 0;
    }
    rx_bulk_session *b = s.open_bulk("K9KKK", "B1BBB", 2);
    s.feed_bulk(b, noise(700, 1), 0x2, k_frame);
    rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), 0x2);
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("K5KKK")), nullptr);
    // The newcomer takes over the very slot of the evicted partial, here index 5, and the other
    // slots stay where they are.
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("K9KKK")), &air_kept_bulk(s.st.loop)[5]);
}

// The loop's tick evicts a partial the sessions kept once it has not moved for ten minutes.
TEST_F(RxKept, TickEvictsAStalePartial) {
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 2);
    s.feed_bulk(b, noise(700, 3), 0x2, k_frame);
    rx_retx_keep_partial(s.st.loop, b, inflight_get(s.st.rx()->inflight, b->sender), 0x2);
    rx_kept_partial *kp = rx_retx_get(s.st.loop, b->sender);
    ASSERT_NE(kp, nullptr);
    // Both sweeps are timed from the partial's own stamp, so the test needs no waiting and does
    // not depend on the clock.
    const uint64_t kept = kp->last_update_ms;
    LogSince log;
    // The limit is exclusive: at exactly 600000 ms the partial stays, and one millisecond later it
    // goes.
    EXPECT_EQ(air_kept_partials_sweep(s.st.loop, kept + 600000), 0);
    EXPECT_EQ(air_kept_partials_sweep(s.st.loop, kept + 600001), 1);
    EXPECT_TRUE(log.has({"darq_kept_partial_stale_evicted", "mode=bulk", "from=A1AAA"})) << log.dump();
    EXPECT_EQ(rx_retx_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxKept, ShortBurstRetransmissionCompletesTheKeptPartial) {
    const bytes body = B("a short burst of some length");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    // Segments hold ten bytes, so more than 20 bytes means at least three segments. Segment 1 is
    // then a full one in the middle, bytes 10 to 19.
    ASSERT_GT(env.size(), 20u);
    rx_sb_session *ss = s.open_sb("A1AAA", "B1BBB", env, message_crc("A1AAA", "B1BBB", body));
    ASSERT_NE(ss, nullptr);
    // Bit 1 leaves out segment 1, as the frame masks do for bulk bursts.
    s.feed_sb(ss, env, 0x2);
    LogSince log;
    rx_sb_retx_keep_partial(s.st.loop, ss, inflight_get(s.st.rx()->inflight, ss->sender), 0x2);
    EXPECT_TRUE(log.has({"darq_kept_partial", "mode=sb", "segc=1"})) << log.dump();
    inflight_close(s.st.rx()->inflight, ss->sender);
    ss->active = 0;
    // The retransmission carries segment 1's ten bytes under their own CRC.
    const bytes seg(env.begin() + 10, env.begin() + 20);
    packed_cs a("A1AAA"), d("B1BBB");
    // The CRC covers just these ten bytes with the two callsigns, while the first burst's CRC
    // covered the whole body. The retransmission can therefore be checked before it is put into
    // the partial.
    rx_sb_session *r = s.open_sb("A1AAA", "B1BBB", seg, msg_integrity_crc(a, d, seg.data(), seg.size()));
    ASSERT_NE(r, nullptr);
    r->is_retx = 1;
    s.feed_sb(r, seg);
    EXPECT_EQ(mac_rx_results_deliver(s.st.loop, rx_sb_retx_complete(s.st.loop, r)), RX_DIRECTED);
    EXPECT_TRUE(log.has({"darq_delivered_after_retx", "mode=sb", "to=B1BBB"})) << log.dump();
    EXPECT_EQ(s.query("SELECT body FROM messages"), std::vector<std::string>{"a short burst of some length"});
}

}  // namespace
