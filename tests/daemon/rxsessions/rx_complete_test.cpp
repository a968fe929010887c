// Completion of received bursts on a real loop with a station database and a subscribed
// client: a chat line delivered end to end, the integrity stages, overheard bursts, long-burst
// chunks and series, and bulk containers heard without an opener.
#include "daemon/rxsessions/rx_complete.h"

#include <gtest/gtest.h>

#include "daemon/modem/channel_plan.h"
#include "tests/daemon/rxsessions/rx_station.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace rx_complete_test {

namespace {

// Each test gets a station of its own. It is built before SetUp runs, so ok already tells there
// whether it came up.
struct RxComplete : ::testing::Test {
    RxStation s;
    void SetUp() override {
        // The plan is chosen without naming a station, so a choice made by an earlier test in the
        // same process could carry over; each test starts from plan 0.
        channel_plan_select(0);
        // A fatal failure in SetUp keeps gtest from running the test body on a station that is not
        // up.
        ASSERT_TRUE(s.ok);
    }
};

// Follows one line through all its traces: the session opened, the delivery logged, the row
// stored, the event sent to the client, and the sender's state closed again.
TEST_F(RxComplete, ChatLineIsStoredPublishedAndAcknowledged) {
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "hello"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_sb_open", "from=A1AAA", "broadcast=false"})) << log.dump();
    EXPECT_TRUE(log.has({"rx_message_delivered", "kind=1", "from=A1AAA", "to=B1BBB", "len=5"})) << log.dump();
    // Kind 1, five bytes of "hello", channel 1. The mine=0 filter leaves just received messages.
    EXPECT_EQ(s.query("SELECT sender,receiver,kind,length,zevra_channel,body FROM messages WHERE mine=0"),
              std::vector<std::string>{"A1AAA|B1BBB|1|5|1|hello"});
    // The event carries the body in its body_b64 field, so the wait looks for that text and not
    // for the plain line.
    const std::string ev = s.wait_event("messages", "aGVsbG8=");
    EXPECT_NE(ev.find("\"type\":\"event\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"sender\":\"A1AAA\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"dst\":\"B1BBB\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"body_b64\":\"aGVsbG8=\""), std::string::npos) << ev;
    // The session and the in-flight entry are separate records of the same sender, so each is
    // checked: closing one would not show that the other is closed.
    EXPECT_EQ(rx_sb_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    EXPECT_EQ(inflight_get(s.st.rx()->inflight, packed_cs("A1AAA")), nullptr);
}

// The address is not this station's call, so the result is RX_RESERVED where a directed line gives
// RX_DIRECTED, and the row keeps the address as its receiver.
TEST_F(RxComplete, BroadcastChatIsStoredUnderTheBroadcastAddressWithoutAcknowledgement) {
    EXPECT_EQ(s.chat("A1AAA", "0CQCQCQ", "cq all"), RX_RESERVED);
    EXPECT_EQ(s.query("SELECT sender,receiver FROM messages"), std::vector<std::string>{"A1AAA|0CQCQCQ"});
}

TEST_F(RxComplete, ShortBurstWithWrongCrcOrMissingSegmentDeliversNothing) {
    const bytes body = B("hello there");
    const bytes env = wrap_body(PAYLOAD_KIND_TEXT, body);
    LogSince log;
    // The envelope is intact and just the lowest CRC bit is flipped, so the burst can fail on
    // nothing but the check of the cleartext. The CRC is taken over the plain body, not over the
    // envelope that is sent.
    EXPECT_EQ(s.send_sb("A1AAA", "B1BBB", env, uint16_t(message_crc("A1AAA", "B1BBB", body) ^ 1)), RX_NONE);
    EXPECT_TRUE(log.has({"rx_sb_integrity_failed", "stage=cleartext", "st=-1"})) << log.dump();
    rx_sb_session *ss = s.open_sb("A1AAA", "B1BBB", env, message_crc("A1AAA", "B1BBB", body));
    ASSERT_NE(ss, nullptr);
    // Now the CRC is right and the segments fall short, which is why the session is opened, fed
    // and completed by hand.
    s.feed_sb(ss, env, 0x1);
    EXPECT_EQ(rx_shortburst_complete(s.st.loop, ss), RX_NONE);
    // A failed burst ends its session too.
    EXPECT_EQ(ss->active, 0);
    EXPECT_TRUE(s.query("SELECT id FROM messages").empty());
}

TEST_F(RxComplete, BulkIntegrityStages) {
    struct Case {
        const char *name;
        bytes container;
        // Bit i leaves out frame i: 0x2 drops frame 1, the middle one of frames 0, 1 and 2.
        uint64_t skip;
        const char *stage;
    };
    const bytes c3 = RxStation::container("A1AAA", "B1BBB", PAYLOAD_KIND_OPAQUE, noise(1500, 7));
    // Pins the frame count, since 0x2 means the middle frame just as long as the container takes
    // three.
    ASSERT_EQ(RxStation::frames_for(c3.size()), 3);
    const Case cases[] = {
        {"one byte", bytes{0x42}, 0, "stage=split"},
        {"missing middle frame", c3, 0x2, "stage=cleartext"},
    };
    for (const Case &c : cases) {
        LogSince log;
        rx_bulk_session *b = s.open_bulk("A1AAA", "B1BBB", RxStation::frames_for(c.container.size()));
        s.feed_bulk(b, c.container, c.skip);
        EXPECT_EQ(rx_bulk_complete(s.st.loop, b), RX_NONE) << c.name;
        EXPECT_TRUE(log.has({"rx_bulk_integrity_failed", c.stage, "from=A1AAA"})) << c.name << "\n" << log.dump();
        EXPECT_EQ(b->active, 0);
    }
    // The same payload with no frame left out is delivered, so the gap was what failed it, and the
    // failures before do not block the sender.
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_OPAQUE, noise(1500, 7)), RX_DIRECTED);
    // A single row also shows that the failed bursts stored nothing. The length is the body's 1500
    // bytes, without the container around it.
    EXPECT_EQ(s.query("SELECT kind,length,zevra_channel FROM messages"), std::vector<std::string>{"2|1500|4"});
}

TEST_F(RxComplete, OverheardDirectedBulkIsRecordedNotDelivered) {
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "C1CCC", PAYLOAD_KIND_TEXT, B("for charlie"), true), RX_OVERHEARD);
    EXPECT_TRUE(log.has({"rx_overheard_recorded", "from=A1AAA", "to=C1CCC"})) << log.dump();
    // This check and the query below have to come before the second burst: the log reader covers
    // everything since it was made, and the query has no filter.
    EXPECT_FALSE(log.has({"rx_message_delivered"}));
    EXPECT_EQ(s.query("SELECT sender,receiver,zevra_channel FROM messages"),
              std::vector<std::string>{"A1AAA|C1CCC|4"});
    // The same burst to everyone is delivered.
    EXPECT_EQ(s.send_bulk("A1AAA", "0CQCQCQ", PAYLOAD_KIND_TEXT, B("for all"), true), RX_RESERVED);
}

struct RxLongBurst : RxComplete {
    bytes env;
    uint16_t series_crc = 0;
    // Puts a series in place by hand, with no opener sent: the series entry and the receive
    // session are both filled for the same sender and have to agree on length and chunk count.
    void open_series(const char *from, const bytes &body) {
        env = wrap_body(PAYLOAD_KIND_OPAQUE, body);
        series_crc = message_crc(from, "B1BBB", body, PAYLOAD_KIND_OPAQUE);
        packed_cs p(from);
        // Rounds up to whole chunks of 160 bytes: 160 bytes give 1, 161 give (161 + 159) / 160 =
        // 2.
        const uint32_t chunks = uint32_t((env.size() + 159) / 160);
        ASSERT_TRUE(longburst_open(s.st.rx()->longburst, p, uint32_t(env.size()), series_crc, chunks, 1000));
        rx_lb_session *lb = rx_lb_open(s.st.loop, p);
        *lb = rx_lb_session{};
        // Set after the session was blanked on the line above, which would wipe anything written
        // earlier.
        lb->active = lb->receiving = 1;
        std::memcpy(lb->sender, p.b, 6);
        text_copy(lb->sender_text, sizeof lb->sender_text, from, 10);
        lb->total_len = uint16_t(env.size());
        // Eight bits hold at most 255 chunks, or 40800 bytes of envelope, a tighter limit than the
        // 16-bit total length.
        lb->chunk_count = uint8_t(chunks);
    }
    // Sends a raw slice of the envelope as a short burst. Its CRC covers that slice, while
    // series_crc covers the whole body.
    int chunk(const char *from, const bytes &bytes_) {
        packed_cs p(from), d("B1BBB");
        return s.send_sb(from, "B1BBB", bytes_, msg_integrity_crc(p, d, bytes_.data(), bytes_.size()));
    }
};

TEST_F(RxLongBurst, ChunksAreAcceptedAndTheSeriesDelivered) {
    open_series("A1AAA", noise(300, 3));
    // Without more than 160 bytes there would be no second chunk, and the slices below would run
    // past the end.
    ASSERT_GT(env.size(), 160u);
    LogSince log;
    EXPECT_EQ(chunk("A1AAA", bytes(env.begin(), env.begin() + 160)), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_longburst_chunk_accepted", "from=A1AAA", "len=160"})) << log.dump();
    // One of two chunks is in; the first was already answered with RX_DIRECTED, although no
    // message is complete yet.
    EXPECT_EQ(rx_lb_chunks_remaining(s.st.loop, packed_cs("A1AAA")), 1u);
    EXPECT_EQ(chunk("A1AAA", bytes(env.begin() + 160, env.end())), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_longburst_done", "from=A1AAA", "len=300"})) << log.dump();
    EXPECT_EQ(s.query("SELECT length,zevra_channel FROM messages"), std::vector<std::string>{"300|1"});
    EXPECT_EQ(rx_lb_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxLongBurst, WrongLengthLastChunkEndsTheSeries) {
    open_series("A1AAA", noise(300, 4));
    ASSERT_EQ(chunk("A1AAA", bytes(env.begin(), env.begin() + 160)), RX_DIRECTED);
    LogSince log;
    // The CRC is computed over the shortened slice and so matches it; what is wrong is the length,
    // five bytes under what the series still needs.
    EXPECT_EQ(chunk("A1AAA", bytes(env.begin() + 160, env.end() - 5)), RX_NONE);
    EXPECT_TRUE(log.has({"rx_longburst_chunk_rejected", "from=A1AAA"})) << log.dump();
    // Both records go, so a later chunk finds no half-filled series to join.
    EXPECT_EQ(rx_lb_get(s.st.loop, packed_cs("A1AAA")), nullptr);
    EXPECT_EQ(longburst_get(s.st.rx()->longburst, packed_cs("A1AAA")), nullptr);
}

// A complete message from the same sender ends its waiting series, here before a single chunk came
// in, and is itself delivered.
TEST_F(RxLongBurst, StandaloneShortBurstSupersedesTheSeries) {
    open_series("A1AAA", noise(300, 5));
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "changed my mind"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_longburst_superseded", "from=A1AAA", "received=0"})) << log.dump();
    EXPECT_TRUE(log.has({"rx_message_delivered", "len=15"}));
    EXPECT_EQ(rx_lb_get(s.st.loop, packed_cs("A1AAA")), nullptr);
}

TEST_F(RxComplete, OrphanContainerWithoutCandidatesIsUnclaimed) {
    const bytes c = RxStation::container("A1AAA", "0CQCQCQ", PAYLOAD_KIND_TEXT, B("orphan"));
    LogSince log;
    // No station was entered in the database first, so there is no candidate sender to try, and
    // the sound container stays unclaimed.
    EXPECT_FALSE(rx_orphan_bulk_deliver(s.st.loop, c.data(), c.size(), 1, 5000));
    EXPECT_TRUE(log.has({"rx_orphan_bulk_unclaimed", "frames=1", "candidates=0"})) << log.dump();
    // One byte is refused as a container, with a log event of its own.
    EXPECT_FALSE(rx_orphan_bulk_deliver(s.st.loop, c.data(), 1, 1, 5000));
    EXPECT_TRUE(log.has({"rx_orphan_bulk_bad_container", "len=1"}));
}

}  // namespace

}  // namespace rx_complete_test
