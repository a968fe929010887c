
/*
 * Checks what a loop tells others about the stations it hears and what it learns from their
 * frames. Outgoing hellos are collected from the station database and unpacked again to see their
 * subjects. Incoming hellos and replies become link records from a reporter to a subject, read
 * back from the same database and from the log. A hello names only its subject, so the reporter
 * must first be bound to the lane; a reply counts only when its sender is the peer of the
 * outstanding transmission.
 */
#include "daemon/air/heard_links.h"
#include "daemon/air/outstanding.h"
#include "daemon/mac/announce_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/geo_frame.h"
#include "daemon/stationdb/links.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/loop/event_loop.h"
#include "tests/daemon/loop/rx_fixture.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace heard_links_test {

namespace {

// The loop, the station database sm and the capture of published messages come from the base
// fixture.
class HeardLinks : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
    }
    // The subjects of the hellos written.
    std::vector<std::string> collect(uint64_t now, const char *exclude = nullptr) {
        // Room for three hellos of 11 bytes, which is also the limit passed to the collector; a
        // larger limit would need a larger array.
        uint8_t frames[3][11] = {};
        const int n = air_hello_collect(loop, now, exclude, frames, 3);
        std::vector<std::string> subjects;
        for (int i = 0; i < n; ++i) {
            char cs[16] = "";
            unpack_hello(frames[i], cs, sizeof cs, nullptr, nullptr, nullptr, nullptr);
            subjects.emplace_back(cs);
        }
        return subjects;
    }
    // Puts the lane in the presence state with a compressed callsign, as if that station had
    // opened a chain there. A failed assertion here leaves only this helper, not the calling test.
    void bind_lane(int lane, const char *callsign) {
        el_lane_chain &l = el_rx_route_of(loop)->lanes[lane];
        l.chain_state = FC_STATE_PRESENCE;
        ASSERT_TRUE(callsign_compress(callsign, l.bound));
    }
};

TEST_F(HeardLinks, HellosRotateThroughTheStationsHeardOncePerMinute) {
    // Five stations, best SNR first: K1ST1 .. K1ST5.
    for (int i = 1; i <= 5; ++i) {
        char cs[16];
        std::snprintf(cs, sizeof cs, "K1ST%d", i);
        // The SNR falls from 19 to 15 dB, which fixes the order the hellos are expected in.
        ASSERT_NE(station_manager_update(sm, cs, nullptr, float(20 - i), true), nullptr);
    }
    const uint64_t t0 = 10000000;
    using V = std::vector<std::string>;
    EXPECT_EQ(collect(t0), (V{"K1ST1", "K1ST2", "K1ST3"}));
    // One millisecond short of the minute gives nothing. This empty call neither advances the
    // rotation nor restarts the wait, since the full minute after t0 continues with K1ST4.
    EXPECT_EQ(collect(t0 + 59999), V{});
    EXPECT_EQ(collect(t0 + 60000), (V{"K1ST4", "K1ST5", "K1ST1"}));
    EXPECT_EQ(collect(t0 + 120000), (V{"K1ST2", "K1ST3", "K1ST4"}));
    // The addressee of the transmission is left out.
    EXPECT_EQ(collect(t0 + 180000, "K1ST5"), (V{"K1ST1", "K1ST2", "K1ST3"}));
    // K1ST1 was attached in the first, second and fourth rounds, hence three lines.
    EXPECT_EQ(lines_since_start("tx_hello_attach subject=K1ST1 class=strong snr_db=19").size(), 3u);
    // Without a station database there is nothing to tell.
    event_loop_set_station_manager(loop, nullptr);
    // Ten minutes after t0 the wait is long over, so the empty result comes from the missing
    // database.
    EXPECT_EQ(collect(t0 + 600000), V{});
}

TEST_F(HeardLinks, AHelloRecordsTheLinkOfTheStationBoundOnItsLane) {
    uint8_t frame[11] = {};
    ASSERT_EQ(pack_hello("K5SUB", true, true, 4, 7, frame), 0);
    mac_input in{};
    in.now_ms = 50000;
    // True means the frame was a hello, even though no station is bound on the lane and no link
    // can be recorded.
    EXPECT_TRUE(mac_hello_heard(loop, 1, frame, &in));
    EXPECT_EQ(lines_since_start("rx_hello_unattributed ch=ANNOUNCE_1 subject=K5SUB").size(), 1u);
    link_record row{};
    EXPECT_FALSE(station_manager_link_get(sm, "K4REP", "K5SUB", &row));

    bind_lane(1, "K4REP");
    EXPECT_TRUE(mac_hello_heard(loop, 1, frame, &in));
    EXPECT_EQ(lines_since_start("rx_hello ch=ANNOUNCE_1 from=K4REP subject=K5SUB class=strong snr_db=7 age_min=4 "
                         "caps_inet=true other_radio=false")
                  .size(),
              1u);
    EXPECT_EQ(lines_since_start("rx_link_recorded via=hello ch=ANNOUNCE_1 reporter=K4REP subject=K5SUB class=strong "
                         "inferred=false snr_db=7")
                  .size(),
              1u);
    ASSERT_TRUE(station_manager_link_get(sm, "K4REP", "K5SUB", &row));
    EXPECT_TRUE(row.strong);
    ASSERT_FALSE(cap.published.empty());
    EXPECT_EQ(cap.published.back().first, "links");
    EXPECT_NE(cap.published.back().second.find("\"subject\":\"K5SUB\""), std::string::npos);

    // The flag is set in the packed frame itself. The same reporter and subject are then recorded
    // under another via, which the count below tells apart from the earlier line.
    hello_set_other_radio(frame);
    EXPECT_TRUE(mac_hello_heard(loop, 1, frame, &in));
    EXPECT_EQ(lines_since_start("rx_link_recorded via=hello_other_radio").size(), 1u);
    // Changing the first byte is enough for the frame to be refused as a hello.
    frame[0] = 0x10;  // not a hello
    EXPECT_FALSE(mac_hello_heard(loop, 1, frame, &in));
}

// The reply's level becomes a link from the peer to this station, W1AW: level 3 gives 9 dB and
// strong, level 2 gives 3 dB and strong, level 1 gives 0 dB and not strong.
TEST_F(HeardLinks, AReplyFromThePeerTellsHowWellItHearsUs) {
    struct Case {
        uint8_t level;
        bool strong;
        int32_t snr;
    };
    tx_outstanding &out = *air_outstanding(loop);
    out.active = 1;
    std::strcpy(out.dest, "K2PEER");
    // The packed form must be filled too, because the simulated replies copy their sender from it.
    ASSERT_TRUE(callsign_compress("K2PEER", out.dest_packed));
    for (Case c : {Case{3, true, 9}, Case{2, true, 3}, Case{1, false, 0}}) {
        mac_input in{};
        in.cts_seen = 1;
        in.reply_level = c.level;
        std::memcpy(in.sender, out.dest_packed, 6);
        std::strcpy(in.sender_text, "K2PEER");
        reply_heard_note(loop, &in);
        link_record row{};
        // Each round rewrites the same reporter and subject pair, so the row read here holds the
        // newest level.
        ASSERT_TRUE(station_manager_link_get(sm, "K2PEER", "W1AW", &row)) << int(c.level);
        EXPECT_EQ(row.strong, c.strong) << int(c.level);
        EXPECT_EQ(row.snr_db, c.snr) << int(c.level);
    }
    EXPECT_EQ(lines_since_start("rx_reply_heard_figure reporter=K2PEER ack=false kind=cts level=3 snr_db=9 class=strong")
                  .size(),
              1u);
    EXPECT_EQ(lines_since_start("rx_link_recorded via=reply_figure ch=? reporter=K2PEER subject=W1AW class=strong "
                         "inferred=false snr_db=9")
                  .size(),
              1u);
    // Another station's reply, or none outstanding, records nothing.
    mac_input other{};
    other.cts_seen = 1;
    other.reply_level = 3;
    ASSERT_TRUE(callsign_compress("K3OTH", other.sender));
    // The transmission to K2PEER is still active, so K3OTH is turned away for being another
    // station. The figure count stays at the three from the loop above.
    reply_heard_note(loop, &other);
    link_record none{};
    EXPECT_FALSE(station_manager_link_get(sm, "K3OTH", "W1AW", &none));
    EXPECT_EQ(lines_since_start("rx_reply_heard_figure").size(), 3u);
}

}  // namespace

}  // namespace heard_links_test
