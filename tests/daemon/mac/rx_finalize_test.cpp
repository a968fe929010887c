// The executor's receive actions and the finishing of received lanes, on a real loop with receive
// sessions, a station database, a subscribed client and a real transmitter whose key-ups are read
// back: a chat line acknowledged at once, partial bursts asked again by dNAK, overheard and CQ
// partials dropped, unsized bursts closed, aborts and cancels clearing the sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "daemon/mac/mac_entry.h"
#include "daemon/relay/relay_exec.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/mac/mac_route.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/mac/mac_exec.h"
#include "daemon/mac/rx_finalize.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/sendqueue/sendq_yield.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/rxsessions/rx_kept.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/burst_frame.h"
#include "daemon/tx/tx_playback.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/support/loop_lent.h"
#include "tests/support/test_bytes.h"

namespace {

// Runs executor actions against a live station and reads the outcome back from the returned MAC
// state, the log, the session tables, the message database and the transmitter. SetUp lifts the
// transmit inhibit and attaches a transmitter and a send queue to the station's loop. Tests then
// open sessions either directly through the station or with an opener action, feed them segments
// or frames, and finish them by handing the executor a time at or after the burst end.
struct RxFinalize : ::testing::Test {
    RxStation s;
    transmitter *tx = nullptr;
    sendq *sq = nullptr;
    // Borrowed from the station, which outlives TearDown as a member of the fixture, so it is not
    // destroyed here.
    event_loop *loop = nullptr;

    void SetUp() override {
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
        loop = s.st.loop;
        // A loop starts inhibited until the operator lifts it.
        air_inhibit_hold_at_once(loop, false);
        air_inhibit_set_phase(loop, 0);
        transmitter_config cfg{};
        tx = transmitter_create(loop, &cfg);
        ASSERT_NE(tx, nullptr);
        // The loop reaches the transmitter through these two functions; the remaining hooks stay
        // null.
        el_transmitter_ops ops{};
        ops.submit = transmitter_submit;
        ops.last_submit_seq = transmitter_last_submit_seq;
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, tx);
        sq = sendq_create(loop);
        ASSERT_NE(sq, nullptr);
    }
    // The queue goes first, while the loop still has its transmitter. The loop must let go of the
    // transmitter before that is destroyed, or it would hold a dangling pointer.
    void TearDown() override {
        sendq_destroy(sq);
        event_loop_set_transmitter(loop, nullptr);
        transmitter_destroy(tx);
    }
    // Runs one action with all facts zero, so the result rests on the action, the input and the
    // sessions. proposed is the next state the table would hand over. The returned state is the
    // one the executor settled on and may differ: finishing a lane with RX_TRANSMISSION proposed
    // returns TX_TRANSMISSION once a reply is keyed.
    uint32_t exec(uint32_t action, mac_input *in, uint32_t proposed = MAC_STATE_RX_TRANSMISSION) {
        mac_facts f{};
        return mac_exec(sq, action, proposed, &f, in);
    }
    // The sequence number is 0 until the first submit and is not reset within a test, so this
    // tells whether anything was keyed since SetUp, not which step did it.
    bool keyed() const { return transmitter_last_submit_seq(tx) != 0; }
    // Binds this station to a relayed transfer from relay, its note naming origin A1AAA.
    relay_binding &bind_inbound(const char *relay, uint64_t expires_ms) {
        // A reference into the station's receive state, returned so that a test can watch the
        // executor renew or end the binding, or clear it itself.
        relay_binding &b = s.st.rx()->inbound;
        b = relay_binding{};
        b.active = 1;
        std::memcpy(b.relay, packed_cs(relay).b, 6);
        text_copy(b.relay_text, sizeof b.relay_text, relay, 10);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(link_note_set(&b.source, packed_cs("A1AAA").b, 0x5151, 2.5f));
        b.expires_ms = expires_ms;
        return b;
    }
};

// Cuts segment number index out of env, as it would arrive from the air. The index must lie within
// env, because the remaining length is an unsigned subtraction.
mac_input segment_input(const char *from, const bytes &env, uint16_t index) {
    mac_input in{};
    packed_cs p(from);
    std::memcpy(in.sender, p.b, 6);
    text_copy(in.sender_text, sizeof in.sender_text, from, 10);
    in.sb_segment_index = index;
    const size_t off = size_t(index) * 10;
    // The last segment may be short. With 23 bytes, segment 2 starts at 20 and takes 3 bytes, and
    // the other 7 stay zero.
    std::memcpy(in.sb_segment, env.data() + off, std::min<size_t>(10, env.size() - off));
    in.time_ms = 1000;
    return in;
}

// All segments but the last go straight into the session, so the message becomes complete inside
// the executor's action. The ack is keyed there and then, without waiting for the burst end.
TEST_F(RxFinalize, ChatLineCompletedByItsLastSegmentIsAcknowledgedAtOnce) {
    const bytes body = B("hello B");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    rx_sb_session *ss = s.open_sb("A1AAA", "B1BBB", env, message_crc("A1AAA", "B1BBB", body));
    ASSERT_NE(ss, nullptr);
    // Segments hold 10 bytes, so 20 bytes end in segment 1 and 21 bytes in segment 2.
    const uint16_t last = uint16_t((env.size() - 1) / 10);
    // The mask names the segments to leave out.
    s.feed_sb(ss, env, uint16_t(1u << last));
    LogSince log;
    mac_input in = segment_input("A1AAA", env, last);
    EXPECT_EQ(exec(MAC_ACT_SB_COMPLETE_DELIVER, &in), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_sb_complete_ack_keyed", "from=A1AAA"})) << log.dump();
    EXPECT_TRUE(log.has({"drain_exchange_end_stagger", "why=sb_ack_keyed"})) << log.dump();
    EXPECT_TRUE(keyed());
    // Completing the message closes the session, and the text is stored without its envelope.
    EXPECT_EQ(rx_sb_get(loop, packed_cs("A1AAA")), nullptr);
    EXPECT_EQ(s.query("SELECT sender,body FROM messages"), std::vector<std::string>{"A1AAA|hello B"});
}

// Takes the same message through the executor from the opener on, instead of opening the session
// by hand.
TEST_F(RxFinalize, OpenerSegmentsAndAckThroughTheExecutor) {
    const bytes body = B("hello from A, over");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    mac_lane_result lane{};
    lane.lane = 2;
    mac_input op{};
    packed_cs a("A1AAA"), b("B1BBB");
    std::memcpy(op.sender, a.b, 6);
    std::memcpy(op.addressee, b.b, 6);
    text_copy(op.sender_text, sizeof op.sender_text, "A1AAA", 10);
    // For a short burst cap is the length of the envelope in bytes; for a bulk opener the same
    // field carries the top rung.
    op.cap = uint32_t(env.size());
    // The CRC covers sender, addressee and the text itself, not the envelope around it.
    op.msg_crc = message_crc("A1AAA", "B1BBB", body);
    op.lane_result = &lane;
    op.time_ms = 1000;
    LogSince log;
    EXPECT_EQ(exec(MAC_ACT_OPEN_RX_SHORTBURST, &op, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_sb_opener", "from=A1AAA", "broadcast=false"})) << log.dump();
    rx_sb_session *ss = rx_sb_get(loop, a);
    ASSERT_NE(ss, nullptr);
    // The opener was heard on lane 2, and the session remembers 1 as the lane to answer on.
    EXPECT_EQ(ss->reply_lane, 1);
    const uint16_t n = ss->segment_count;
    // At least two segments are needed, so that one is placed and another completes the message.
    ASSERT_GE(n, 2);
    for (uint16_t i = 0; i + 1 < n; i++) {
        mac_input seg = segment_input("A1AAA", env, i);
        EXPECT_EQ(exec(MAC_ACT_SB_PLACE_FRAME, &seg), uint32_t(MAC_STATE_RX_TRANSMISSION));
    }
    mac_input last = segment_input("A1AAA", env, uint16_t(n - 1));
    EXPECT_EQ(exec(MAC_ACT_SB_COMPLETE_DELIVER, &last), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_sb_complete_ack_keyed", "from=A1AAA"})) << log.dump();
    bool ready = false;
    // Keying returns before the burst is ready to send, so the test polls for it in steps of 1 ms,
    // at most 4000 times, and stops as soon as it is ready.
    for (int i = 0; i < 4000 && !ready; i++) {
        ready = transmitter_burst_ready(tx);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ready);
}

TEST_F(RxFinalize, ShortBurstMissingASegmentKeysADnakAndYields) {
    const bytes body = B("a longer line of chat text");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    rx_sb_session *ss = s.open_sb("A1AAA", "B1BBB", env, message_crc("A1AAA", "B1BBB", body));
    ASSERT_NE(ss, nullptr);
    // Bit 1 leaves out the second segment, and the same mask comes back as missing=0x2 in the
    // dNAK.
    s.feed_sb(ss, env, 0x2);
    // The lane falls due exactly at its burst end, not a millisecond earlier.
    ASSERT_TRUE(sb_lane_due(loop, ss->burst_end_ms));
    EXPECT_FALSE(sb_lane_due(loop, ss->burst_end_ms - 1));
    LogSince log;
    // The finishing action gets no sender, just the time. The executor finds the lanes that are
    // due by itself.
    mac_input in{};
    in.time_ms = ss->burst_end_ms;
    EXPECT_EQ(exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &in), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_sb_partial_tx_dnak", "from=A1AAA", "missing=0x2"})) << log.dump();
    EXPECT_TRUE(log.has({"rx_reply_yield", "why=dnak", "from=A1AAA"})) << log.dump();
    EXPECT_TRUE(keyed());
    EXPECT_NE(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);  // kept for the repeat
}

// Frames are counted from zero, so mask 0x4 is frame 2, the third of four.
TEST_F(RxFinalize, DirectedBulkMissingFrameTwoOfFourKeysADnakForIt) {
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 4);
    const bytes c = RxStation::container("A1AAA", "B1BBB", PAYLOAD_KIND_TEXT, noise(2000, 7));
    // At 600 bytes a frame, 2000 bytes of text need 4 frames; the session above was opened for
    // that count.
    ASSERT_EQ(RxStation::frames_for(c.size()), 4);
    s.feed_bulk(b, c, 0x4);
    // Sets the deadline by hand, so that the finishing time below is known.
    b->burst_end_ms = 5000;
    LogSince log;
    mac_input in{};
    in.time_ms = 5000;
    EXPECT_EQ(exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &in), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_bulk_partial_tx_dnak", "from=A1AAA", "missing=0x4"})) << log.dump();
    EXPECT_TRUE(keyed());
    // The lane is finished once the dNAK is keyed. Finishing clears active but leaves the record
    // in place, so it can still be read here.
    EXPECT_EQ(b->active, 0);
}

// Makes a plain bulk opener. The retransmit, carried and relay_inbound flags stay 0 until a test
// raises them. A test that wants its message delivered must also replace msg_crc with the first
// two bytes of its container.
mac_input bulk_opener(const char *from, const char *to, uint8_t frames, uint64_t t) {
    mac_input in{};
    packed_cs s(from), d(to);
    std::memcpy(in.sender, s.b, 6);
    std::memcpy(in.addressee, d.b, 6);
    text_copy(in.sender_text, sizeof in.sender_text, from, 10);
    in.frame_count = frames;
    in.cap = 2;
    in.msg_crc = 0x1234;
    in.time_ms = t;
    return in;
}

TEST_F(RxFinalize, BulkOpenerForUsOpensTheSessionToItsDeadline) {
    // One FDM segment is 10 frames of 5984 ms after a 150 ms lead; a longer burst waits 30 s more.
    struct Case {
        uint8_t frames;
        // Both are counted from the time of the opener.
        uint64_t segment_ms, deadline_ms;
    } cases[] = {
        {1, 150 + 5984, 150 + 5984 + 650},
        {2, 150 + 2 * 5984, 150 + 2 * 5984 + 650},
        {10, 150 + 10 * 5984, 150 + 10 * 5984 + 650},
        {12, 150 + 10 * 5984, 150 + 10 * 5984 + 650 + 30000},
    };
    const uint64_t t = 100000;
    // Two frames end their segment at 150 + 11968 = 12118 ms, and the lane falls due at 12768 ms.
    // Twelve frames do not fit in one segment, so the segment still ends after ten, at 59990 ms,
    // and the lane waits until 59990 + 650 + 30000 = 90640 ms.
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.frames));
        // Each case uses the same sender and CRC, so both the session and its in-flight entry must
        // go before the next opener can start afresh.
        rx_close_sessions_for_sender(loop, packed_cs("A1AAA"), false);
        inflight_close(s.st.rx()->inflight, packed_cs("A1AAA"));
        LogSince log;
        mac_input in = bulk_opener("A1AAA", "B1BBB", c.frames, t);
        EXPECT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &in, MAC_STATE_RX_TRANSMISSION), uint32_t(MAC_STATE_RX_TRANSMISSION));
        rx_bulk_session *b = rx_bulk_get(loop, packed_cs("A1AAA"));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->active, 1);
        EXPECT_EQ(b->overheard, 0);
        EXPECT_EQ(b->frame_count, c.frames);
        // The frontier reaches the end of the first segment: 2 for two frames, but 10 for twelve.
        EXPECT_EQ(b->frontier, std::min<int>(c.frames, 10));
        EXPECT_EQ(b->msg_crc16, 0x1234);
        EXPECT_EQ(b->segment_end_ms, t + c.segment_ms);
        // The checkpoint comes 500 ms after the segment ends, ahead of the lane's deadline.
        EXPECT_EQ(b->ckpt_due_ms, t + c.segment_ms + 500);
        EXPECT_EQ(b->burst_end_ms, t + c.deadline_ms);
        EXPECT_TRUE(log.has({"rx_opener", "from=A1AAA", "to=B1BBB", "passive=false"})) << log.dump();
        EXPECT_TRUE(sendq_rx_any_active(sq));
    }
}

// The proposed state is RX_TRANSMISSION, but without a session nothing would ever finish the
// reception, so the executor returns IDLE instead.
TEST_F(RxFinalize, BulkOpenerForUsThatCannotOpenLeavesTheMacIdle) {
    // An opener announcing zero frames opens nothing.
    mac_input none = bulk_opener("A1AAA", "B1BBB", 0, 1000);
    EXPECT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &none), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(rx_bulk_get(loop, packed_cs("A1AAA")), nullptr);

    // A retransmission opener without a kept partial of the sender is not admitted.
    mac_input refused = bulk_opener("A1AAA", "B1BBB", 2, 1000);
    refused.retransmit = 1;
    EXPECT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &refused), uint32_t(MAC_STATE_IDLE));
    EXPECT_EQ(rx_bulk_get(loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxFinalize, RelayedOpenersFromTheBoundRelayKeepTheBindingForTheirWindow) {
    // A station bound to a relay transfer keeps the binding alive while the relay's openers come:
    // a bulk opener for 2 x (lead + frames x frame time), a short-burst opener for 40896 ms.
    sendq_install(sq);
    // The two installs are undone in reverse order at the end of the test, before TearDown
    // destroys the queue.
    relay_send_side_install(sq);
    const uint64_t t = 100000;
    // The binding would end after 1000 ms, well inside both windows checked below, so the later
    // expiry times can come only from the openers renewing it.
    relay_binding &b = bind_inbound("A1AAA", t + 1000);
    mac_input in = bulk_opener("A1AAA", "B1BBB", 3, t);
    in.relay_inbound = 1;
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &in), uint32_t(MAC_STATE_RX_TRANSMISSION));
    EXPECT_EQ(b.active, 1);
    // That is 2 x (5650 + 17952) = 47204 ms after the opener. The lead counted here is 5650 ms,
    // not the 150 ms used for the session's deadline.
    EXPECT_EQ(b.expires_ms, t + 2 * (5650 + 3 * 5984));

    mac_input sb{};
    std::memcpy(sb.sender, packed_cs("A1AAA").b, 6);
    std::memcpy(sb.addressee, packed_cs("B1BBB").b, 6);
    text_copy(sb.sender_text, sizeof sb.sender_text, "A1AAA", 10);
    sb.cap = 30;
    sb.msg_crc = 0x1234;
    sb.relay_inbound = 1;
    sb.time_ms = t + 20000;
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_SHORTBURST, &sb, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
    EXPECT_EQ(b.active, 1);
    // The window counts from this opener's own time, which moves the end from t + 47204 to t +
    // 60896.
    EXPECT_EQ(b.expires_ms, t + 20000 + 40896);

    // The same relay opening a transfer to someone else ends the binding.
    LogSince log;
    mac_input other = bulk_opener("A1AAA", "C1CCC", 2, t + 30000);
    // The opener still comes from the bound relay; what ends the binding is the other addressee.
    other.relay_inbound = 1;
    exec(MAC_ACT_OPEN_RX_BULK, &other);
    EXPECT_EQ(b.active, 0);
    EXPECT_TRUE(log.has({"relay_inbound_dropped", "relay=A1AAA", "why=another_transfer"})) << log.dump();
    relay_send_side_uninstall(sq);
    sendq_uninstall(sq);
}

// A complete bulk message is not answered when its last frame arrives, unlike a short burst. The
// MAC stays in RX_TRANSMISSION, and the ack is keyed when the lane falls due.
TEST_F(RxFinalize, BulkOpenedByTheExecutorIsDeliveredAndAcknowledgedAtItsDeadline) {
    const bytes c = RxStation::container("A1AAA", "B1BBB", PAYLOAD_KIND_TEXT, noise(1000, 3));
    const uint8_t frames = uint8_t(RxStation::frames_for(c.size()));
    ASSERT_EQ(frames, 2);
    const uint64_t t = 100000;
    mac_input in = bulk_opener("A1AAA", "B1BBB", frames, t);
    // The container begins with the message CRC, low byte first, and the opener must announce the
    // same value.
    in.msg_crc = uint16_t(c[0] | c[1] << 8);
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &in), uint32_t(MAC_STATE_RX_TRANSMISSION));
    rx_bulk_session *b = rx_bulk_get(loop, packed_cs("A1AAA"));
    ASSERT_NE(b, nullptr);
    LogSince log;
    for (uint16_t i = 0; i < frames; i++) {
        mac_input f{};
        std::memcpy(f.sender, in.sender, 6);
        f.bulk_frame_index = i;
        f.bulk_frame = c.data() + i * 600;
        // The first frame takes 600 bytes and the last one what is left.
        f.bulk_frame_len = uint32_t(std::min<size_t>(600, c.size() - i * 600));
        // Each frame arrives as its air time ends. The second comes at t + 12118, 650 ms ahead of
        // the deadline.
        f.time_ms = t + 150 + (i + 1) * 5984;
        // The last frame comes before the deadline: the lane's finish delivers it.
        EXPECT_EQ(exec(i + 1 < frames ? MAC_ACT_BULK_PLACE_FRAME : MAC_ACT_BULK_COMPLETE_DELIVER, &f),
                  uint32_t(MAC_STATE_RX_TRANSMISSION));
    }
    EXPECT_FALSE(bulk_lane_due(loop, b->burst_end_ms - 1));
    ASSERT_TRUE(bulk_lane_due(loop, b->burst_end_ms));
    mac_input end{};
    end.time_ms = b->burst_end_ms;
    EXPECT_EQ(exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &end), uint32_t(MAC_STATE_TX_TRANSMISSION));
    EXPECT_TRUE(log.has({"rx_message_delivered", "from=A1AAA"})) << log.dump();
    EXPECT_TRUE(keyed());
    EXPECT_EQ(b->active, 0);
}

// A bulk transmission from A1AAA to B1BBB as its builder makes it.
struct built_bulk {
    // Starts zeroed, so the destructor has a defined value to free even when a test stops before
    // the builder ran.
    tx_transmission tx{};
    built_bulk() = default;
    // The destructor frees what tx holds, so a copy would free it a second time.
    built_bulk(const built_bulk &) = delete;
    built_bulk &operator=(const built_bulk &) = delete;
    ~built_bulk() { tx_transmission_free(&tx); }
    // The bytes the receiver decodes from frame i: its slice of the CRC-prefixed message.
    bytes frame(uint32_t i) const {
        // Offset and capacity come from the plan because frames of a mixed-rate burst need not
        // carry the same number of bytes.
        const bulk_plan_frame &f = tx.plan.frames[i];
        return bytes(tx.payload + f.offset, tx.payload + f.offset + f.capacity);
    }
};

const tx_sender kSenderA{.callsign = "A1AAA", .token = "FN31", .operator_present = 1};

// The opener of tx as the frame router fills it from the heard opener frame.
mac_input heard_opener(const tx_transmission &tx, uint64_t t) {
    // Reading the opener back from its air form puts the builder's encoding to the test along with
    // the receiver. The decoded frame is 11 bytes and begins with its type.
    uint8_t f[11];
    EXPECT_EQ(announce_air_decode(tx.opener_air, TX_AIR_LEN, f), 0);
    struct bulk_opener o{};  // the frame record, not the helper above
    // The type byte decides which unpacker fits, and later whether the receiver treats the burst
    // as a repair.
    const bool retx = f[0] == BURST_TYPE_BULK_RETX_OPENER;
    EXPECT_EQ(retx ? unpack_bulk_retx_opener(f, 11, &o) : unpack_bulk_opener(f, 11, &o), 0);
    mac_input in{};
    std::memcpy(in.sender, packed_cs("A1AAA").b, 6);
    text_copy(in.sender_text, sizeof in.sender_text, "A1AAA", 10);
    std::memcpy(in.addressee, o.dest, 6);
    in.frame_count = o.frame_count;
    in.cap = uint32_t(o.top_rung);
    in.msg_crc = o.msg_crc;
    in.msg_crc_present = 1;
    in.retransmit = retx ? 1 : 0;
    // A mask is passed on only when the opener is of the extended form; otherwise the value is 0.
    in.retx_value = o.extended ? o.mask : 0;
    in.time_ms = t;
    return in;
}

// How a message's missing frames come back after the receiver's dNAK.
enum class repair_kind { selective, whole_same_rate, whole_at_half_rate };

struct repair_case {
    const char *name;
    size_t body_bytes;
    // Bit i stands for frame i, so 0x6 loses the second and third frames.
    uint64_t lost;  // frames of the first burst that did not decode
    repair_kind kind;
    // Counted in the frames of the repair burst, which for a selective repair are not those of the
    // first burst.
    uint64_t repair_lost;  // frames of the repair burst that did not decode either
};

// A1AAA's message reaches B1BBB partly; the frames that came are kept, the dNAK names the rest,
// and the repair (a selective retransmission of the missing bytes at a more robust rate, or the
// whole message again) completes it: delivered once, acknowledged, stored once.
TEST_F(RxFinalize, AKeptBulkPartialIsCompletedByItsRepairAndDeliveredOnce) {
    // In the fourth case the repair sends both frames again and its frame 0 is lost. That frame
    // was kept from the first burst, so frame 1 alone completes the message.
    const repair_case cases[] = {
        {"last frame, selective at 1/2", 900, 0x2, repair_kind::selective, 0},
        {"middle frame of three, selective", 2000, 0x2, repair_kind::selective, 0},
        {"two frames of three, selective", 2000, 0x6, repair_kind::selective, 0},
        {"whole again at the same rates, only the missing frame heard", 900, 0x2, repair_kind::whole_same_rate,
         0x1},
        {"whole again at 1/2", 900, 0x2, repair_kind::whole_at_half_rate, 0},
    };
    uint64_t t = 100000;
    uint32_t seed = 70;
    for (const repair_case &c : cases) {
        SCOPED_TRACE(c.name);
        t += 600000;
        // A new seed gives each case a different message, so that it is not taken for a repeat of
        // the one before.
        const bytes body = noise(c.body_bytes, ++seed);
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        const uint16_t crc = message_crc("A1AAA", "B1BBB", body);  // over the text, as the begin step gives it
        built_bulk first;
        ASSERT_EQ(tx_transmission_build_bulk(&first.tx, &kSenderA, "B1BBB", env.data(), uint32_t(env.size()),
                                             BULK_TOP_RUNG, &crc, nullptr),
                  0);
        ASSERT_GT(first.tx.plan.frame_count, 1);
        ASSERT_EQ(first.tx.plan.frames[1].rung, 1) << "a mixed-rate burst";
        LogSince log;

        // The first burst: the frames that decoded, then the lane's end keys the dNAK.
        mac_input op = heard_opener(first.tx, t);
        ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &op, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
        rx_bulk_session *b = rx_bulk_get(loop, packed_cs("A1AAA"));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->top_rung, BULK_TOP_RUNG);
        // Places the frames of a burst that are not in lost, then finishes the lane at the
        // session's own deadline and returns the resulting state. The session must already be
        // open. It stays open even when the last missing frame is placed, so its deadline can
        // still be read afterwards.
        const auto place = [&](const built_bulk &burst, uint64_t lost, uint64_t at) {
            for (uint32_t i = 0; i < burst.tx.plan.frame_count; i++) {
                if (lost >> i & 1) continue;
                // The input points into this copy, so it must live until the action has run.
                const bytes fr = burst.frame(i);
                mac_input f{};
                std::memcpy(f.sender, packed_cs("A1AAA").b, 6);
                f.bulk_frame_index = uint16_t(i);
                f.bulk_frame = fr.data();
                f.bulk_frame_len = uint32_t(fr.size());
                f.time_ms = at + 150 + (i + 1) * 5984;
                exec(MAC_ACT_BULK_PLACE_FRAME, &f);
            }
            mac_input end{};
            end.time_ms = rx_bulk_get(loop, packed_cs("A1AAA"))->burst_end_ms;
            return exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &end);
        };
        EXPECT_EQ(place(first, c.lost, t), uint32_t(MAC_STATE_TX_TRANSMISSION));
        EXPECT_EQ(log.count({"rx_bulk_partial_tx_dnak", "from=A1AAA"}), 1) << log.dump();
        const rx_kept_partial *kp = rx_retx_get(loop, packed_cs("A1AAA"));
        ASSERT_NE(kp, nullptr);
        // The kept partial records exactly the frames that did not come.
        EXPECT_EQ(kp->missing_mask, c.lost);

        // The repair.
        built_bulk repair;
        if (c.kind == repair_kind::selective) {
            bulk_segment segs[BULK_MAX_ITEMS];
            uint16_t seg_count = 0;
            int32_t rung = -1;
            // The builder gets the lost mask and reports through rung the rate it chose. The lost
            // frames were sent at rung 1, so the repair goes out at rung 0.
            ASSERT_EQ(tx_transmission_build_bulk_retransmit(&repair.tx, &kSenderA, "B1BBB", env.data(),
                                                            uint32_t(env.size()), nullptr, 0, BULK_TOP_RUNG, c.lost,
                                                            false, false, &crc, segs, &seg_count, &rung),
                      0);
            EXPECT_EQ(rung, 0) << "one rung more robust than the frames lost";
        } else {
            const int32_t top = c.kind == repair_kind::whole_at_half_rate ? 0 : BULK_TOP_RUNG;
            ASSERT_EQ(tx_transmission_build_bulk(&repair.tx, &kSenderA, "B1BBB", env.data(), uint32_t(env.size()),
                                                 top, &crc, nullptr),
                      0);
        }
        // One minute later the first lane is long finished, so completing the message depends on
        // the kept partial.
        mac_input rop = heard_opener(repair.tx, t + 60000);
        ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &rop, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
        // A dNAK would return the same state as an ack. The log counts below tell them apart, and
        // as the log spans both bursts, a count of 1 also rules out an earlier delivery.
        EXPECT_EQ(place(repair, c.repair_lost, t + 60000), uint32_t(MAC_STATE_TX_TRANSMISSION));
        EXPECT_EQ(log.count({"rx_message_delivered", "from=A1AAA"}), 1) << log.dump();
        EXPECT_EQ(log.count({"rx_bulk_complete_tx_ack", "from=A1AAA"}), 1) << log.dump();
        // Once the message is complete the partial must go.
        EXPECT_EQ(rx_retx_get(loop, packed_cs("A1AAA")), nullptr);
        // The body is arbitrary bytes, so it is compared as hex text and not placed in the query
        // as it is.
        EXPECT_EQ(s.query("SELECT count(*) FROM messages WHERE sender = 'A1AAA' AND lower(hex(body)) = '" +
                          test_hex(body.data(), body.size()) + "'"),
                  std::vector<std::string>{"1"});
        rx_close_sessions_for_sender(loop, packed_cs("A1AAA"), false);
    }
}

// A1AAA's chat line reaches B1BBB with segments missing; the short-burst repair of exactly those
// segments completes the kept partial: delivered once and acknowledged.
TEST_F(RxFinalize, AKeptShortBurstPartialIsCompletedByItsRepairAndDeliveredOnce) {
    // As masks of segments these are 0 and 4, 0 alone, 4 alone, and 1 and 2: the ends, each end by
    // itself, and a gap in the middle.
    const uint16_t losses[] = {0x11, 0x1, 0x10, 0x6};
    uint64_t t = 100000;
    uint32_t seed = 90;
    for (const uint16_t lost : losses) {
        SCOPED_TRACE(lost);
        t += 600000;
        const bytes body = noise(40, ++seed);
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        const uint16_t crc = message_crc("A1AAA", "B1BBB", body);
        LogSince log;
        // A short burst's opener and data frames as the frame router hands them on.
        const auto hear = [&](const tx_shortburst &sb, uint16_t missing, uint64_t at) {
            uint8_t f[11];
            EXPECT_EQ(announce_air_decode(sb.opener_air, TX_AIR_LEN, f), 0);
            shortburst_opener o{};
            // The repair opener has its own type and layout, as with bulk bursts.
            const bool retx = f[0] == BURST_TYPE_SB_RETX_OPENER;
            EXPECT_EQ(retx ? unpack_shortburst_retx_opener(f, 11, &o) : unpack_shortburst_opener(f, 11, &o), 0);
            mac_lane_result lane{};
            lane.lane = 2;  // ANNOUNCE_1
            mac_input op{};
            std::memcpy(op.sender, packed_cs("A1AAA").b, 6);
            text_copy(op.sender_text, sizeof op.sender_text, "A1AAA", 10);
            std::memcpy(op.addressee, o.dest, 6);
            op.cap = o.length;
            op.msg_crc = o.msg_crc;
            op.msg_crc_present = 1;
            op.sb_retransmit = retx ? 1 : 0;
            op.lane_result = &lane;
            op.time_ms = at;
            EXPECT_EQ(exec(MAC_ACT_OPEN_RX_SHORTBURST, &op, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
            for (uint16_t i = 0; i < sb.frame_count; i++) {
                // A lost segment is simply not handed on, so the receiver learns of the gap at the
                // burst end.
                if (missing >> i & 1) continue;
                EXPECT_EQ(announce_air_decode(sb.frame_air[i], TX_AIR_LEN, f), 0);
                mac_input seg{};
                std::memcpy(seg.sender, packed_cs("A1AAA").b, 6);
                // The index is read from the frame itself, not taken from its position in the
                // burst. The opener has been unpacked by now, so the buffer f can be used again.
                seg.sb_segment_index = announce_subtype(f[0]);
                // One byte of type and subtype is followed by the 10 bytes of the segment.
                std::memcpy(seg.sb_segment, f + 1, 10);
                seg.time_ms = at + 1000;
                exec(MAC_ACT_SB_PLACE_FRAME, &seg);
            }
            mac_input end{};
            // Placing the last missing segment with this action leaves the session open, so the
            // deadline can be read and the finish does the delivery.
            end.time_ms = rx_sb_get(loop, packed_cs("A1AAA"))->burst_end_ms;
            return exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &end);
        };
        tx_shortburst first{};
        ASSERT_EQ(tx_transmission_build_shortburst(&first, &kSenderA, "B1BBB", env.data(), uint32_t(env.size()), &crc,
                                                   nullptr),
                  0);
        // The masks above reach segment 4, so the burst needs at least five segments.
        ASSERT_GT(first.frame_count, 4);
        EXPECT_EQ(hear(first, lost, t), uint32_t(MAC_STATE_TX_TRANSMISSION));
        EXPECT_EQ(log.count({"rx_sb_partial_tx_dnak", "from=A1AAA"}), 1) << log.dump();
        ASSERT_NE(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);

        tx_shortburst repair{};
        bulk_segment segs[SHORTBURST_MAX_ITEMS];
        uint32_t seg_count = 0;
        // The same mask that was held back from the receiver tells the builder which segments to
        // send again.
        ASSERT_EQ(tx_transmission_build_shortburst_retransmit(&repair, &kSenderA, "B1BBB", env.data(),
                                                              uint32_t(env.size()), nullptr, 0, lost, nullptr, segs,
                                                              &seg_count),
                  0);
        EXPECT_LT(repair.frame_count, first.frame_count) << "only what is missing goes again";
        // The repair is heard in full, so this TX_TRANSMISSION is for an ack, where the first one
        // was for a dNAK.
        EXPECT_EQ(hear(repair, 0, t + 30000), uint32_t(MAC_STATE_TX_TRANSMISSION));
        EXPECT_EQ(log.count({"rx_message_delivered", "from=A1AAA"}), 1) << log.dump();
        // The acknowledgement echoes the repair's own CRC, which the sender noted when it keyed it.
        EXPECT_EQ(log.count({"rx_sb_complete_tx_ack", "from=A1AAA", ("crc16=" + std::to_string(repair.crc)).c_str()}),
                  1)
            << log.dump();
        EXPECT_EQ(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);
        EXPECT_EQ(s.query("SELECT count(*) FROM messages WHERE sender = 'A1AAA' AND lower(hex(body)) = '" +
                          test_hex(body.data(), body.size()) + "'"),
                  std::vector<std::string>{"1"});
    }
}

// V1VVV relays A1AAA's message to us under the inbound binding: its relayed opener gives the
// session the binding's note; the burst ends a frame short, the partial keeps the note, and the
// repair's retransmit opener takes it back from the partial once the binding is gone.
TEST_F(RxFinalize, TheLinkNoteFollowsARelayedBulkThroughItsRepair) {
    const bytes body = noise(2000, 9);
    const bytes c = RxStation::container("V1VVV", "B1BBB", PAYLOAD_KIND_TEXT, body);
    const uint8_t frames = uint8_t(RxStation::frames_for(c.size()));
    ASSERT_EQ(frames, 4);
    const uint64_t t = 100000;
    // The binding names A1AAA as the origin while V1VVV is the station heard, so the note cannot
    // be mistaken for the sender.
    relay_binding &bind = bind_inbound("V1VVV", t + 1000);

    mac_input in = bulk_opener("V1VVV", "B1BBB", frames, t);
    in.msg_crc = uint16_t(c[0] | c[1] << 8);
    in.msg_crc_present = 1;
    in.carried = 1;  // a relayed opener
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &in), uint32_t(MAC_STATE_RX_TRANSMISSION));
    rx_bulk_session *b = rx_bulk_get(loop, packed_cs("V1VVV"));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->link.present) << "re-anchored by the relayed opener: the binding's note";
    EXPECT_STREQ(b->link.origin_text, "A1AAA");
    EXPECT_EQ(b->link.origin_crc16, 0x5151);
    EXPECT_GT(bind.expires_ms, t + 1000) << "the binding was re-anchored";

    // Leaves out frame 1, so the message stays incomplete and is kept as a partial.
    s.feed_bulk(b, c, 0x2);
    mac_input end{};
    end.time_ms = b->burst_end_ms;
    EXPECT_EQ(exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &end), uint32_t(MAC_STATE_TX_TRANSMISSION));
    const rx_kept_partial *kp = rx_retx_get(loop, packed_cs("V1VVV"));
    ASSERT_NE(kp, nullptr);
    EXPECT_STREQ(kp->link.origin_text, "A1AAA");

    bind = relay_binding{};  // used up meanwhile
    mac_input retx = bulk_opener("V1VVV", "B1BBB", 1, t + 60000);
    retx.retransmit = 1;
    // The repair announces the same message CRC as the first opener.
    retx.msg_crc = in.msg_crc;
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &retx), uint32_t(MAC_STATE_RX_TRANSMISSION));
    // The first session has ended, so the pointer is fetched again for the one the repair opened.
    b = rx_bulk_get(loop, packed_cs("V1VVV"));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->is_retx);
    EXPECT_STREQ(b->link.origin_text, "A1AAA") << "the repair carries the kept partial's note";

    // A fresh plain opener from the same station, not relayed, opens without a note.
    rx_close_sessions_for_sender(loop, packed_cs("V1VVV"), false);
    inflight_close(s.st.rx()->inflight, packed_cs("V1VVV"));
    mac_input plain = bulk_opener("V1VVV", "B1BBB", 2, t + 120000);
    // A different CRC makes this a new message, with no kept note to take over.
    plain.msg_crc = 0x7777;
    ASSERT_EQ(exec(MAC_ACT_OPEN_RX_BULK, &plain), uint32_t(MAC_STATE_RX_TRANSMISSION));
    b = rx_bulk_get(loop, packed_cs("V1VVV"));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->link.present);
}

// A relayed short-burst opener of a long-burst series from the bound relay: the chunk's session
// and the series (which has no note yet) both take the binding's note; a plain opener takes none.
TEST_F(RxFinalize, ARelayedChunkOpenerGivesItsSeriesTheLinkNote) {
    const uint64_t t = 100000;
    bind_inbound("V1VVV", t + 1000);
    mac_input man{};
    std::memcpy(man.sender, packed_cs("V1VVV").b, 6);
    text_copy(man.sender_text, sizeof man.sender_text, "V1VVV", 10);
    // The manifest announces 300 bytes in two chunks. It is not marked as carried, so the series
    // opens without a note even though the binding is active.
    man.lb_total_len = 300;
    man.lb_chunk_count = 2;
    man.time_ms = t;
    exec(MAC_ACT_OPEN_RX_LONGBURST, &man, MAC_STATE_IDLE);
    rx_lb_session *lb = rx_lb_get(loop, packed_cs("V1VVV"));
    ASSERT_NE(lb, nullptr);
    ASSERT_FALSE(lb->link.present);
    // The order matters: the plain opener ends the binding, so with the two swapped the relayed
    // one would find no note to take.
    for (bool relayed : {true, false}) {
        SCOPED_TRACE(relayed ? "relayed" : "plain");
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, B("chunk"));
        mac_lane_result lane{};
        lane.lane = 2;
        mac_input op{};
        std::memcpy(op.sender, packed_cs("V1VVV").b, 6);
        std::memcpy(op.addressee, packed_cs("B1BBB").b, 6);
        text_copy(op.sender_text, sizeof op.sender_text, "V1VVV", 10);
        op.cap = uint32_t(env.size());
        op.msg_crc = 0x6161;
        op.lane_result = &lane;
        // Still inside the binding's 1000 ms, so an expired binding cannot be the reason for a
        // missing note.
        op.time_ms = t + 10;
        op.carried = relayed ? 1 : 0;
        ASSERT_EQ(exec(MAC_ACT_OPEN_RX_SHORTBURST, &op, MAC_STATE_IDLE), uint32_t(MAC_STATE_RX_TRANSMISSION));
        const rx_sb_session *ss = rx_sb_get(loop, packed_cs("V1VVV"));
        ASSERT_NE(ss, nullptr);
        // The plain opener ends the binding (not carried) and its session has no note; the series
        // keeps the note it already took.
        EXPECT_EQ(ss->link.present != 0, relayed);
        EXPECT_STREQ(ss->link.origin_text, relayed ? "A1AAA" : "");
        EXPECT_STREQ(lb->link.origin_text, "A1AAA");
    }
}

// A decode still running may yet bring the missing frame, so the lane gets 500 ms more before it
// is finished. With the burst end at 5000 it is held at 5499 and falls due at 5500 even if the
// decode has not ended.
TEST_F(RxFinalize, BulkLaneWaitsForADecodeInFlight) {
    rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", 2);
    b->burst_end_ms = 5000;
    EXPECT_TRUE(bulk_lane_due(loop, 5000));
    event_loop_bulk_inflight_inc(loop);
    EXPECT_FALSE(bulk_lane_due(loop, 5499));
    EXPECT_TRUE(bulk_lane_due(loop, 5500));
    mac_input in{};
    in.time_ms = 5499;
    // Finishing early changes nothing: the session stays active and the MAC keeps receiving.
    EXPECT_EQ(exec(MAC_ACT_FINALIZE_ACK_OR_DNAK, &in), uint32_t(MAC_STATE_RX_TRANSMISSION));
    EXPECT_EQ(b->active, 1);
    // Balances the count raised above.
    event_loop_bulk_inflight_dec(loop);
}

TEST_F(RxFinalize, IncompleteBurstsThatAreNotOursKeyNothing) {
    // sized is false for a session whose segment count is unknown, so that no missing mask could
    // be worked out for it.
    struct Case {
        const char *name;
        const char *to;
        bool overheard;
        bool sized;
        const char *event;
    } cases[] = {
        {"overheard", "C1CCC", true, true, "rx_overheard_incomplete_dropped"},
        {"unsized", "B1BBB", false, false, "rx_sb_burst_end_unsized"},
    };
    for (const Case &c : cases) {
        const bytes body = B("twenty bytes of chat here");
        const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
        rx_sb_session *ss =
            s.open_sb("A1AAA", c.to, env, message_crc("A1AAA", c.to, body), 1000, c.overheard);
        ASSERT_NE(ss, nullptr) << c.name;
        // The first segment is left out, so neither case is complete.
        s.feed_sb(ss, env, 0x1);
        if (!c.sized) ss->segment_count = 0;
        LogSince log;
        // False means that the lane ended without a reply being keyed. That holds even for the
        // unsized burst, which is addressed to us.
        EXPECT_FALSE(finalize_sb_lane(loop, sq, ss)) << c.name;
        EXPECT_TRUE(log.has({c.event, "from=A1AAA"})) << c.name << "\n" << log.dump();
        EXPECT_EQ(ss->active, 0) << c.name;
        EXPECT_FALSE(keyed()) << c.name;
    }
}

// A CQ call has no single addressee to ask for a repair. The incomplete call is therefore dropped
// whole, with neither a dNAK nor a kept partial.
TEST_F(RxFinalize, IncompleteCqCallIsDroppedWithoutARepairAsk) {
    const bytes body = B("CQ CQ from A1AAA, anyone about?");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    rx_sb_session *ss = s.open_sb("A1AAA", "0CQCQCQ", env, message_crc("A1AAA", "0CQCQCQ", body), 1000, true);
    ASSERT_NE(ss, nullptr);
    s.feed_sb(ss, env, 0x2);
    LogSince log;
    // Finishes broadcast lanes directly, without an action from the MAC table.
    rx_finalize_passive_broadcasts(loop, sq, ss->burst_end_ms);
    EXPECT_TRUE(log.has({"rx_cq_incomplete_dropped", "mode=sb", "from=A1AAA"})) << log.dump();
    EXPECT_EQ(rx_sb_retx_get(loop, packed_cs("A1AAA")), nullptr);
    EXPECT_FALSE(keyed());
}

// Overheard broadcasts end on the loop's own tick while the MAC is not receiving for us: no TIMEOUT
// reaches the MAC for them, so the tick finishes their lanes at the burst end (a bulk one 500 ms
// later while a bulk decode is in flight). Directed overheard bursts and sessions of our own are
// not finished this way.
TEST_F(RxFinalize, TheTickFinishesOverheardBroadcastLanesOutsideAReception) {
    sendq_set_send_side(sq);
    struct Case {
        const char *name;
        const char *to;
        bool overheard;
        bool decoding;       // a bulk decode in flight at the deadline
        uint32_t mac;        // MAC state while the tick runs
        uint64_t ends_after;  // ms after the deadline the lane is finished; UINT64_MAX never
    } cases[] = {
        {"broadcast", "0CQCQCQ", true, false, MAC_STATE_IDLE, 0},
        {"broadcast while waiting for a reply", "0CQCQCQ", true, false, MAC_STATE_WAIT_REPLY, 0},
        {"broadcast with a decode in flight", "0CQCQCQ", true, true, MAC_STATE_IDLE, 500},
        {"directed, overheard", "C1CCC", true, false, MAC_STATE_IDLE, UINT64_MAX},
        {"broadcast of our own reception", "0CQCQCQ", false, false, MAC_STATE_IDLE, UINT64_MAX},
    };
    uint32_t seed = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes body = noise(900, seed++);  // a new message each time, not a repeat
        const bytes cont = RxStation::container("A1AAA", c.to, PAYLOAD_KIND_TEXT, body);
        rx_bulk_session *b = s.open_bulk("A1AAA", c.to, RxStation::frames_for(cont.size()), c.overheard);
        s.feed_bulk(b, cont);
        // Puts the CRC of this container in the session, which was opened before the message was
        // known to it.
        b->msg_crc16 = uint16_t(cont[0] | cont[1] << 8);
        const uint64_t deadline = 200000;
        b->burst_end_ms = deadline;
        // The tick looks at the loop's MAC state, so the state is set there and not passed as an
        // argument.
        event_loop_swap_mac_state(loop, c.mac);
        if (c.decoding) event_loop_bulk_inflight_inc(loop);
        LogSince log;
        mac_tick_at(loop, deadline - 1);
        EXPECT_EQ(b->active, 1) << "not before its burst end";
        // The same lane is ticked at each of the three times. With ends_after at 500 it must still
        // be active at 0 and 499 and be finished at 500; with UINT64_MAX it must outlast all
        // three.
        for (uint64_t after : {uint64_t(0), uint64_t(499), uint64_t(500)}) {
            mac_tick_at(loop, deadline + after);
            EXPECT_EQ(b->active == 0, after >= c.ends_after) << after;
        }
        if (c.ends_after == 0) {
            EXPECT_TRUE(log.has({"rx_message_delivered", "from=A1AAA", "to=0CQCQCQ"})) << log.dump();
        }
        // The in-flight count, the sessions and the MAC state all live on the shared loop, so each
        // is put back before the next case.
        if (c.decoding) event_loop_bulk_inflight_dec(loop);
        rx_close_sessions_for_sender(loop, packed_cs("A1AAA"), false);
        inflight_close(s.st.rx()->inflight, packed_cs("A1AAA"));
        event_loop_swap_mac_state(loop, MAC_STATE_IDLE);
    }
    EXPECT_FALSE(keyed()) << "an overheard broadcast is never answered";
}

// The chunk count must fit the announced length: 300 bytes in 2 chunks are accepted, the same
// length in 4 is refused. Both leave the MAC in IDLE, because a manifest only records the series
// and each chunk comes with an opener of its own.
TEST_F(RxFinalize, LongBurstManifestOpensTheSeriesOrIsRefused) {
    struct Case {
        const char *name;
        uint16_t total;
        uint8_t chunks;
        const char *event;
        bool open;
    } cases[] = {
        {"consistent", 300, 2, "rx_longburst_opened", true},
        {"too many chunks for the length", 300, 4, "rx_longburst_manifest_inconsistent", false},
    };
    for (const Case &c : cases) {
        mac_input in{};
        packed_cs a("A1AAA");
        std::memcpy(in.sender, a.b, 6);
        text_copy(in.sender_text, sizeof in.sender_text, "A1AAA", 10);
        in.lb_total_len = c.total;
        in.lb_chunk_count = c.chunks;
        in.time_ms = 1000;
        LogSince log;
        EXPECT_EQ(exec(MAC_ACT_OPEN_RX_LONGBURST, &in, MAC_STATE_IDLE), uint32_t(MAC_STATE_IDLE)) << c.name;
        EXPECT_TRUE(log.has({c.event})) << c.name << "\n" << log.dump();
        EXPECT_EQ(rx_lb_get(loop, a) != nullptr, c.open) << c.name;
        // Ends the series, so the next case cannot find the one opened here.
        rx_lb_superseded(loop, a, "A1AAA");
    }
}

// An abort ends the sessions of the station that sent it, while a drop ends them all. Two senders
// are used to tell these apart.
TEST_F(RxFinalize, AbortAndCancelCloseTheSessions) {
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, B("hi"));
    // This session is opened with CRC 1 and the abort below names 0xBEEF, yet it is dropped: the
    // sender decides, not the CRC.
    ASSERT_NE(s.open_sb("A1AAA", "B1BBB", env, 1), nullptr);
    s.open_bulk("C1CCC", "B1BBB", 3);
    mac_input in{};
    packed_cs a("A1AAA");
    std::memcpy(in.sender, a.b, 6);
    text_copy(in.sender_text, sizeof in.sender_text, "A1AAA", 10);
    mac_facts f{};
    // The aborted CRC is passed in the facts, which exec always sends as zero, so mac_exec is
    // called directly.
    f.abort_crc16 = 0xBEEF;
    LogSince log;
    EXPECT_EQ(mac_exec(sq, MAC_ACT_RX_ABORT_RECOVER, MAC_STATE_RX_TRANSMISSION, &f, &in),
              uint32_t(MAC_STATE_RX_TRANSMISSION));  // the other sender's bulk session is still open
    EXPECT_TRUE(log.has({"rx_abort_recovered", "from=A1AAA", "crc16=0xbeef", "dropped=true"})) << log.dump();
    EXPECT_EQ(rx_sb_get(loop, a), nullptr);
    ASSERT_NE(rx_bulk_get(loop, packed_cs("C1CCC")), nullptr);
    // Dropping needs no input, so a null one is accepted. With no session left, the executor
    // returns IDLE in place of the proposed RX_TRANSMISSION.
    EXPECT_EQ(exec(MAC_ACT_DROP_SESSION, nullptr), uint32_t(MAC_STATE_IDLE));
    EXPECT_FALSE(rx_bulk_any_active(loop));
    // The in-flight entry of the sender must go together with its session.
    EXPECT_EQ(inflight_get(s.st.rx()->inflight, packed_cs("C1CCC")), nullptr);
}

}  // namespace
