// Overhearing on a real loop: routine and net openers with their first-frame deadline and
// listen hold, abandoning, the peer-busy hold, overheard messages stored once, and the
// station's own mail relayed by another station.
#include "daemon/rxsessions/rx_overhear.h"

#include <gtest/gtest.h>

#include <memory>

#include "daemon/air/reply_holds.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/nets/net_state.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// The station under test is B1BBB, so traffic between A1AAA and C1CCC is not addressed to it.
// Times are passed in as arguments in the deadline tests, which lets them step to the exact
// millisecond.
struct RxOverhear : ::testing::Test {
    RxStation s{"B1BBB", false};
    mac_lane_result lane{};
    bool net = false;
    void SetUp() override {
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
        lane.lane = 2;
        lane.opener_position = 500000;
    }
    // Builds a zeroed opener heard at time t. It points at the fixture's lane instead of holding a
    // copy, so it is valid only as long as the fixture. The short burst test overwrites cap and
    // msg_crc, since a short burst is sized by its bytes and passes 0 frames.
    mac_input opener(const char *from, const char *to, uint8_t frames, uint64_t t) {
        mac_input in{};
        in.time_ms = t;
        in.lane_result = &lane;
        std::strncpy(in.sender_text, from, 10);
        std::memcpy(in.sender, packed_cs(from).b, 6);
        std::memcpy(in.addressee, packed_cs(to).b, 6);
        in.frame_count = frames;
        in.cap = 0;
        in.msg_crc = 0x4242;
        return in;
    }
};

TEST_F(RxOverhear, RoutineDirectedOpenerGetsAFirstFrameDeadlineAndIsAbandonedWithoutOne) {
    const uint64_t t = 100000;
    LogSince log;
    const mac_input in = opener("A1AAA", "C1CCC", 3, t);
    overhear_open_bulk(s.st.loop, &in);
    EXPECT_TRUE(log.has({"rx_overheard_opener", "from=A1AAA", "to=C1CCC", "frames=3", "niceness=routine"}))
        << log.dump();
    rx_bulk_session *b = rx_bulk_get(s.st.loop, packed_cs("A1AAA"));
    ASSERT_NE(b, nullptr);
    // The opener alone does not earn listening for the whole burst. Until a first frame arrives,
    // the listen hold ends with this deadline, here at 108294.
    EXPECT_EQ(b->first_frame_deadline_ms, t + 8294);
    EXPECT_EQ(air_overhear_listen_until(s.st.loop), t + 8294);
    EXPECT_EQ(s.st.rx()->listen.tag_count, 2);
    // The deadline itself counts as missed: at 108293 the session is still there, at 108294 it is
    // abandoned and the listen hold drops to 0.
    rx_overhear_niceness_sweep(s.st.loop, t + 8293);
    EXPECT_NE(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    rx_overhear_niceness_sweep(s.st.loop, t + 8294);
    EXPECT_TRUE(log.has({"bulk_overhear_abandoned", "from=A1AAA", "why=first_frame_missed"})) << log.dump();
    EXPECT_EQ(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    EXPECT_EQ(air_overhear_listen_until(s.st.loop), 0u);
    // Giving up on the decoding does not end the transmission. The burst is remembered as still on
    // the air, and that is what keeps both of its stations busy below.
    EXPECT_TRUE(rx_overhear_abandoned_bulk_airing(s.st.loop, t + 9000));
    log.clear();
    // Both ends of the overheard burst count as busy, the addressee as well as the sender, while
    // the uninvolved D1DDD does not.
    EXPECT_TRUE(rx_overhear_peer_busy(s.st.loop, "C1CCC", t + 9000));
    EXPECT_TRUE(rx_overhear_peer_busy(s.st.loop, "A1AAA", t + 9100));
    EXPECT_FALSE(rx_overhear_peer_busy(s.st.loop, "D1DDD", t + 9100));
    // Two queries were held but one line is expected, so repeated questions during the same burst
    // do not fill the log.
    EXPECT_EQ(log.count({"tx_hold_peer_in_bulk", "why=overheard"}), 1) << log.dump();
    // b points into the session table, and the slot still has its burst end after being abandoned.
    // The hold covers the burst plus 1991 ms for the reply, and this asks one millisecond after
    // that.
    EXPECT_FALSE(rx_overhear_peer_busy(s.st.loop, "C1CCC", b->burst_end_ms + 1991 + 1));
}

TEST_F(RxOverhear, FirstFrameInTimeKeepsListeningThroughTheReply) {
    const uint64_t t = 100000;
    const mac_input in = opener("A1AAA", "C1CCC", 3, t);
    overhear_open_bulk(s.st.loop, &in);
    rx_bulk_session *b = rx_bulk_get(s.st.loop, packed_cs("A1AAA"));
    ASSERT_NE(b, nullptr);
    const uint8_t frame[600] = {1};
    // The frame arrives 5000 ms after the opener, ahead of the 8294 ms deadline, and that decides
    // the sweep below.
    overhear_feed_bulk(s.st.loop, b, 0, frame, sizeof frame, t + 5000);
    LogSince log;
    // Run at the same moment that abandons a silent burst. Here the deadline is cleared to 0, so
    // later sweeps have none to test, and the listen hold grows to the end of the burst plus the
    // reply time.
    rx_overhear_niceness_sweep(s.st.loop, t + 8294);
    EXPECT_TRUE(log.has({"bulk_overhear_kept", "from=A1AAA"})) << log.dump();
    EXPECT_EQ(b->first_frame_deadline_ms, 0u);
    EXPECT_EQ(air_overhear_listen_until(s.st.loop), b->burst_end_ms + 1991);
}

TEST_F(RxOverhear, NetAndBroadcastOpenersListenWithoutADeadline) {
    // The station is in a net whose control station A1AAA runs its roll: A1AAA's traffic is the
    // net's.
    const TestNets own_net;
    own_net->net_packed = 1;
    std::strcpy(own_net->nc_callsign, "A1AAA");
    own_net->roll_active = true;
    // The net has to be attached before the opener arrives, because the niceness is decided when
    // the opener is handled.
    nets_attach(s.st.loop, own_net.rec);
    const uint64_t t = 50000;
    mac_input in = opener("A1AAA", "C1CCC", 3, t);
    LogSince log;
    overhear_open_bulk(s.st.loop, &in);
    EXPECT_TRUE(log.has({"rx_overheard_opener", "niceness=net"})) << log.dump();
    const rx_bulk_session *net_bulk = rx_bulk_get(s.st.loop, packed_cs("A1AAA"));
    // A deadline of 0 stands for none: net traffic is listened to even if its first frame is late.
    EXPECT_TRUE(net_bulk && net_bulk->first_frame_deadline_ms == 0u);
    // Detached so that the next opener is judged as a plain broadcast, without the net's
    // influence.
    nets_attach(s.st.loop, nullptr);
    in = opener("E1EEE", "0CQCQCQ", 12, t);
    overhear_open_bulk(s.st.loop, &in);
    rx_bulk_session *b = rx_bulk_get(s.st.loop, packed_cs("E1EEE"));
    ASSERT_NE(b, nullptr);
    // The sender announces 12 frames, but the end is reckoned with ten: 50000 + 150 + 59840 + 500
    // + 30000 = 140490.
    EXPECT_EQ(b->burst_end_ms, t + 150 + 10 * 5984 + 500 + 30000);
    // The hold stops at the burst end, without the 1991 ms a directed burst adds, since a
    // broadcast has no reply to wait for.
    EXPECT_EQ(air_overhear_listen_until(s.st.loop), b->burst_end_ms);
    EXPECT_EQ(s.st.rx()->listen.tag_count, 1);
    EXPECT_TRUE(log.has({"rx_opener", "from=E1EEE", "passive=true"}));
    // The listen is the sessions': with them gone nothing is listened out any more.
    rx_sessions_detach(s.st.loop);
    EXPECT_EQ(air_overhear_listen_until(s.st.loop), 0u);
    // Attaching again also checks that the loop accepts sessions after a detach.
    ASSERT_TRUE(rx_sessions_attach(s.st.loop));
}

TEST_F(RxOverhear, OwnBulkReceptionSkipsOverheardOpeners) {
    // A reception addressed to this station is already running when the foreign opener comes in.
    // It takes precedence, so the opener is logged and gets no session.
    rx_bulk_session *own = s.open_bulk("D1DDD", "B1BBB", 2);
    ASSERT_NE(own, nullptr);
    LogSince log;
    const mac_input in = opener("A1AAA", "C1CCC", 3, 1000);
    overhear_open_bulk(s.st.loop, &in);
    EXPECT_TRUE(log.has({"rx_overheard_opener_skipped", "why=own_bulk"}));
    EXPECT_EQ(rx_bulk_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxOverhear, DirectedChatHeardInFourAiringsIsStoredOnce) {
    // Every airing reports RX_OVERHEARD, including the repeats, so the return code does not tell a
    // first copy from a duplicate. The single row in the store does.
    for (int i = 0; i < 4; i++) EXPECT_EQ(s.chat("A1AAA", "C1CCC", "are you there", true), RX_OVERHEARD);
    EXPECT_EQ(s.query("SELECT sender,receiver FROM messages"), std::vector<std::string>{"A1AAA|C1CCC"});
}

TEST_F(RxOverhear, OverheardShortBurstOpenedAndFedCompletes) {
    const bytes body = B("overheard line");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    mac_input in = opener("A1AAA", "C1CCC", 0, 2000);
    // cap carries the envelope's length in bytes, which gives the number of ten-byte segments to
    // expect. The CRC on the next line is taken over the body, not the envelope.
    in.cap = uint32_t(env.size());
    in.msg_crc = message_crc("A1AAA", "C1CCC", body);
    LogSince log;
    overhear_open_sb(s.st.loop, &in, nullptr);
    EXPECT_TRUE(log.has({"rx_overheard_sb_opener", "from=A1AAA", "to=C1CCC"})) << log.dump();
    // Runs until the envelope is used up, and the last segment is padded with zeros. An envelope
    // of 37 bytes would take segments 0 to 3, the last with 7 bytes and 3 zeros.
    for (uint32_t i = 0; i * 10 < env.size(); i++) {
        mac_input seg = in;
        seg.sb_segment_index = uint16_t(i);
        std::memset(seg.sb_segment, 0, 10);
        std::memcpy(seg.sb_segment, env.data() + i * 10, std::min<size_t>(10, env.size() - i * 10));
        overhear_feed_sb(s.st.loop, &seg);
    }
    mac_rx_results_deliver(s.st.loop);  // as the MAC does after each frame it routes
    EXPECT_TRUE(log.has({"rx_overheard_recorded", "from=A1AAA", "to=C1CCC"})) << log.dump();
    // The session closes itself once the last segment is in and the message is recorded.
    EXPECT_EQ(rx_sb_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxOverhear, OwnMailRelayedByAnotherStationIsNotStoredAsMail) {
    // Sets up the state of a station whose mail was accepted by V1VVV for D1DDD. The overheard
    // burst has to match both the relay and the listed recipient to be recognised as this
    // station's own.
    relay_binding &own = s.st.rx()->own;
    own.active = 1;
    std::memcpy(own.relay, packed_cs("V1VVV").b, 6);
    text_copy(own.relay_text, sizeof own.relay_text, "V1VVV", 10);
    own.source.origin_crc16 = 0x1111;
    // The largest possible time keeps the binding from expiring, whatever the clock says during
    // the test.
    own.expires_ms = UINT64_MAX;
    own.file_count = 1;
    text_copy(own.files[0], sizeof own.files[0], "D1DDD", 10);
    LogSince log;
    EXPECT_EQ(s.send_bulk("V1VVV", "D1DDD", PAYLOAD_KIND_MAIL, mail_bytes("hi", "carried for me"), true),
              RX_OVERHEARD);
    EXPECT_TRUE(log.has({"rx_overhear_provenance", "orig=B1BBB", "via=V1VVV"})) << log.dump();
    EXPECT_TRUE(log.has({"rx_overheard_own_mail", "via=V1VVV", "to=D1DDD"})) << log.dump();
    // Recognised mail is still reported as overheard, but no row is added, so the sender does not
    // get a copy of its own message.
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM mail"), std::vector<std::string>{"0"});
    // D1DDD was the one entry in the binding. Hearing it passed on leaves nothing to wait for, and
    // the binding ends.
    EXPECT_EQ(own.active, 0);
}

TEST_F(RxOverhear, OverheardMailOfOthersIsKept) {
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "C1CCC", PAYLOAD_KIND_MAIL, mail_bytes("s", "for charlie"), true), RX_OVERHEARD);
    EXPECT_TRUE(log.has({"rx_overheard_recorded", "kind=mail", "from=A1AAA"})) << log.dump();
    // The counterpart of the test above: with no binding in force, an overheard mail between two
    // other stations is stored.
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM mail"), std::vector<std::string>{"1"});
}

}  // namespace
