#include "daemon/mac/mac_exchange_route.h"

#include <gtest/gtest.h>

#include <cstring>

#include "daemon/frames/burst_frame.h"
#include "daemon/frames/burst_table.h"
#include "daemon/loop/mac_word.h"
#include "daemon/mac/mac_route.h"
#include "daemon/relay/relay_route.h"
#include "daemon/frames/callsign.h"
#include "daemon/stationdb/links.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "daemon/tx/transmitter.h"
#include "daemon/tx/tx_build.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/mac/frame_rx.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/stations.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/tx/tx_fzevra.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/loop/rx_frames.h"

namespace {

std::vector<uint32_t> g_events;
uint32_t decide(uint32_t state, const mac_facts *f, uint32_t *next, uint32_t *row) {
    g_events.push_back(f->event);
    *next = state;
    *row = 3;
    return f->event == MAC_EV_RX_BULK_OPENER ? MAC_ACT_RX_BROADCAST_PASSIVE : MAC_ACT_NONE;
}

class ExchangeRoute : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = decide, .chain_step = rx_chain_bind_by_beacon};
        mac_set_tables(loop, &t);
        ASSERT_TRUE(rx_sessions_attach(loop));
        g_events.clear();
        rx_deliver(loop, rx_beacon("K1ABC"));
    }
    void TearDown() override {
        rx_sessions_detach(loop);
        RxLoopTest::TearDown();
    }
    // K1ABC's short-burst session of that many frames, frame 0 received.
    void sb_session_of_k1abc(uint32_t frames) {
        uint8_t k1abc[6];
        ASSERT_TRUE(callsign_compress("K1ABC", k1abc));
        rx_sb_session *s = rx_sb_open(loop, k1abc);
        ASSERT_NE(s, nullptr);
        s->active = 1;
        std::memcpy(s->sender, k1abc, 6);
        s->segment_count = uint16_t(frames);
        inflight_table *t = rx_sessions_of(loop)->inflight;
        ASSERT_NE(t, nullptr);
        inflight_open(t, k1abc, INFLIGHT_KIND_SHORT, frames, 0, platform_time_ms());
        ASSERT_NE(inflight_get(t, k1abc), nullptr);
        inflight_get(t, k1abc)->received = 0x1;
    }
    std::vector<uint8_t> opener_to(const char *dest) {
        bulk_opener o{};
        o.type = BURST_TYPE_BULK_OPENER;
        o.frame_count = 3;
        callsign_compress_token(dest, o.dest);
        o.msg_crc = 0x2222;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        EXPECT_EQ(pack_bulk_opener(&o, f.data(), &len), 0);
        return f;
    }
    int links() {
        link_record out[4];
        return station_manager_get_links(sm, "K1ABC", out, 4);
    }
};

TEST_F(ExchangeRoute, OpenerToAStationInfersAStrongLinkAndToBroadcastNone) {
    rx_deliver(loop, opener_to("0CQCQCQ"));
    EXPECT_EQ(links(), 0);
    size_t recorded = logged("rx_link_recorded via=inferred");
    rx_deliver(loop, opener_to("K2XYZ"));
    ASSERT_EQ(links(), 1);
    link_record out[1];
    station_manager_get_links(sm, "K1ABC", out, 1);
    EXPECT_TRUE(out[0].strong);
    EXPECT_EQ(logged("rx_link_recorded via=inferred"), recorded + 1);
    // The clients following the "links" stream see the inferred link.
    size_t published = 0;
    for (const auto &[stream, json] : cap.published)
        if (stream == "links" && json.find("\"stream\":\"links\"") != std::string::npos &&
            json.find("K1ABC") != std::string::npos && json.find("K2XYZ") != std::string::npos)
            ++published;
    EXPECT_EQ(published, 1u);
}

// A relay-for probe answered at once by an opener from the same station is logged; a stale probe
// is not. Either way the opener clears the lane's record.
TEST_F(ExchangeRoute, AProbeFollowedByItsOpenerIsLogged) {
    const struct {
        uint64_t age_ms;
        size_t logged;
    } cases[] = {{0, 1}, {5000, 0}};
    for (const auto &c : cases) {
        rx_relay_for_note &p = rx_sessions_of(loop)->relay_for[0];
        p = rx_relay_for_note{.active = true, .probe = true, .sender = {}, .origin = {}, .crc16 = 0x4444,
                               .heard_ms = platform_time_ms() - c.age_ms};
        callsign_compress("K1ABC", p.sender);
        const size_t before = lines_since_start("rx_relay_for_probe_then_opener relay=K1ABC").size();
        rx_deliver(loop, rx_beacon("K1ABC"));
        rx_deliver(loop, opener_to("K2XYZ"));
        EXPECT_EQ(lines_since_start("rx_relay_for_probe_then_opener relay=K1ABC").size(), before + c.logged)
            << c.age_ms;
        EXPECT_FALSE(rx_sessions_of(loop)->relay_for[0].active) << c.age_ms;
    }
}

TEST_F(ExchangeRoute, PassiveOrElsewhereOpenersAreOverheard) {
    const size_t passive = logged("passive=true");
    rx_deliver(loop, opener_to("0CQCQCQ"));
    EXPECT_EQ(logged("passive=true"), passive + 1);  // decided passive
    const size_t elsewhere = logged("rx_overheard_opener");
    rx_deliver(loop, opener_to("K2XYZ"));
    EXPECT_EQ(logged("rx_overheard_opener"), elsewhere + 1);  // addressed elsewhere
}

TEST_F(ExchangeRoute, ShortBurstFrameBeyondItsSessionIsDropped) {
    sb_session_of_k1abc(3);
    std::vector<uint8_t> f(11, 0);
    f[0] = 0x33;  // frame 3
    size_t out_of_range = logged("SHORTBURST f3 out of range (frame_count=3); dropped");
    const size_t before = g_events.size();
    rx_deliver(loop, f);
    EXPECT_EQ(logged("SHORTBURST f3 out of range (frame_count=3); dropped"), out_of_range + 1);
    EXPECT_EQ(g_events.size(), before);
    f[0] = 0x32;  // frame 2 completes frames 0..2 with frame 0 received
    rx_deliver(loop, f);
    ASSERT_EQ(g_events.size(), before + 1);
    EXPECT_EQ(g_events.back(), uint32_t(MAC_EV_RX_SHORTBURST));
}

}  // namespace

namespace {

// The station's MAC table: a directed opener for this station heard while the own burst still waits in
// the transmitter takes the withdraw row; once the burst cannot be withdrawn, the keep row. The MAC
// asks the station's real send queue, over a real transmitter that keys nothing (no audio pulls).
class ExchangeRouteRealTable : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        transmitter_config cfg{};
        tx = transmitter_create(loop, &cfg);
        ASSERT_NE(tx, nullptr);
        event_loop_set_transmitter(loop, tx);
        sq = sendq_create(loop);
        ASSERT_NE(sq, nullptr);
        sendq_install(sq);
        // The station's own MAC table behind a chain that binds the lane by its beacon.
        mac_tables t{.mac_decide = nullptr, .chain_step = rx_chain_bind_by_beacon};
        mac_set_tables(loop, &t);
    }
    void TearDown() override {
        sendq_uninstall(sq);
        sendq_destroy(sq);
        event_loop_set_transmitter(loop, nullptr);
        transmitter_destroy(tx);
        RxLoopTest::TearDown();
    }
    // Queues a short burst in the transmitter (never keyed here); with sense mode SEND it is the own
    // exchange's refusable burst.
    void submit(uint32_t sense_mode) {
        static const tx_sender me{.callsign = "W1AW", .token = "FN31pr", .operator_present = 1};
        tx_shortburst sb{};
        ASSERT_EQ(build_identity_air(&me, 0, sb.identity_air), 0);
        sb.opener_air[0] = 0x25;
        sb.frame_count = 1;
        const tx_submit_request req{.kind = TX_SUBMIT_SHORTBURST, .channel = 1, .shortburst = &sb,
                                    .sense_mode = sense_mode};
        ASSERT_EQ(transmitter_submit(tx, &req), 0);
    }
    transmitter *tx = nullptr;
    sendq *sq = nullptr;
    static std::vector<uint8_t> opener_to_us() {
        bulk_opener o{};
        o.type = BURST_TYPE_BULK_OPENER;
        o.frame_count = 3;
        callsign_compress_token("W1AW", o.dest);
        o.msg_crc = 0x3333;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        EXPECT_EQ(pack_bulk_opener(&o, f.data(), &len), 0);
        return f;
    }
};

TEST_F(ExchangeRouteRealTable, OwnBurstWithdrawableSelectsTheWithdrawRow) {
    const struct {
        bool withdrawable;
        const char *row;
    } cases[] = {{true, "mac_decision row=ZVR-117"}, {false, "mac_decision row=ZVR-119"}};
    air_outstanding(loop)->active = 1;
    for (const auto &c : cases) {
        // The own burst waits unkeyed; anything queued behind it makes it no longer withdrawable.
        submit(c.withdrawable ? TX_SENSE_SEND : TX_SENSE_NONE);
        el_mac_state_set(loop, MAC_STATE_TX_TRANSMISSION, "TEST", "NONE");
        rx_deliver(loop, rx_beacon("K1ABC"));
        const size_t before = lines_since_start(c.row).size();
        rx_deliver(loop, opener_to_us());
        EXPECT_EQ(lines_since_start(c.row).size(), before + 1) << c.row;
    }
    air_outstanding(loop)->active = 0;
}

// A DNAK of our exchange from its peer while a repair is still queued in the transmitter is taken
// by the quiet row; with nothing queued, the hold row answers it.
TEST_F(ExchangeRouteRealTable, OwnRepairPendingSelectsTheQuietDnakRow) {
    tx_outstanding &out = *air_outstanding(loop);
    out.active = 1;
    ASSERT_TRUE(callsign_compress_token("K1ABC", out.dest_packed));
    dnak_frame n{};
    n.type = BURST_TYPE_DNAK;
    n.missing = 0x6;
    n.round = 1;
    n.bulk = 1;
    std::vector<uint8_t> dnak(11);
    size_t len = 0;
    ASSERT_EQ(serialize_dnak_frame(&n, dnak.data(), &len), 0);
    const struct {
        bool pending;
        uint32_t state;
        const char *row;
    } cases[] = {
        {true, MAC_STATE_TX_TRANSMISSION, "mac_decision row=ZVR-123"},
        {false, MAC_STATE_TX_TRANSMISSION, "mac_decision row=ZVR-125"},
        {true, MAC_STATE_RX_TRANSMISSION, "mac_decision row=ZVR-126"},
        {false, MAC_STATE_RX_TRANSMISSION, "mac_decision row=ZVR-124"},
    };
    for (const auto &c : cases) {
        // A repair queued as a burst the transmitter has not completed (it completed none).
        sq->repair.rec.pending = c.pending ? 1 : 0;
        sq->repair.rec.seq = c.pending ? transmitter_last_submit_seq(tx) + 1 : 0;
        el_mac_state_set(loop, c.state, "TEST", "NONE");
        rx_deliver(loop, rx_beacon("K1ABC"));
        const size_t before = lines_since_start(c.row).size();
        rx_deliver(loop, dnak);
        EXPECT_EQ(lines_since_start(c.row).size(), before + 1) << c.row;
    }
    out.active = 0;
}

}  // namespace

namespace {

// On the FZevra plan a short burst to a station whose radio is slow to hear after transmitting
// holds the lane longer (its answer comes later); off FZevra, or for a station that hears at
// once, the hold is the ordinary one.
class SlowHearer : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = nullptr, .chain_step = rx_chain_bind_by_beacon};
        mac_set_tables(loop, &t);
        ASSERT_NE(station_manager_update(sm, "K9SLO", "EN52", 0.0f, false), nullptr);
        ASSERT_NE(station_manager_update(sm, "K9FST", "EN52", 0.0f, false), nullptr);
        ASSERT_TRUE(station_manager_set_fm_caps(sm, "K9SLO", 0x04));
    }
    void TearDown() override {
        channel_plan_select(before);
        RxLoopTest::TearDown();
    }
    static std::vector<uint8_t> sb_opener_to(const char *to) {
        shortburst_opener o{};
        o.type = BURST_TYPE_SB_OPENER;
        o.msg_crc = 0x4444;
        callsign_compress_token(to, o.dest);
        o.length = 20;
        std::vector<uint8_t> f(11);
        size_t len = 0;
        EXPECT_EQ(pack_shortburst_opener(&o, f.data(), &len), 0);
        return f;
    }
    int32_t before = channel_plan_profile();
};

TEST_F(SlowHearer, AShortBurstToASlowHearerHoldsTheLaneLongerOnFzevra) {
    uint8_t slow[6], fast[6];
    ASSERT_TRUE(callsign_compress_token("K9SLO", slow));
    ASSERT_TRUE(callsign_compress_token("K9FST", fast));
    const struct {
        int32_t profile;
        const char *to;
        bool slow;
    } cases[] = {{1, "K9SLO", true}, {1, "K9FST", false}, {0, "K9SLO", false}, {1, "K9UNK", false}};
    for (const auto &c : cases) {
        channel_plan_select(c.profile);
        uint8_t packed[6];
        ASSERT_TRUE(callsign_compress_token(c.to, packed));
        EXPECT_EQ(el_fm_slow_hear_cc(loop, packed), c.slow) << c.to << " profile " << c.profile;
        if (c.profile != 1) continue;
        const uint64_t want = el_fzevra_codeword_ms() + (c.slow ? 600 : 150);
        const std::string needle = "busy_ms=" + std::to_string(want);
        rx_deliver(loop, rx_beacon("K1ABC"));
        const size_t n = lines_since_start("mac_observe_sb_nav").size();
        rx_deliver(loop, sb_opener_to(c.to));
        const std::vector<std::string> lines = lines_since_start("mac_observe_sb_nav");
        ASSERT_EQ(lines.size(), n + 1) << c.to;
        EXPECT_NE(lines.back().find(needle), std::string::npos) << lines.back();
    }
}

// The loop's FZevra air times follow the transmitter's live lead: a VOX leader lengthens every
// carriage by its own length, while the codeword stride stays the carriage's.
TEST_F(SlowHearer, TheLoopsFzevraAirTimeCountsTheVoxLeader) {
    channel_plan_select(1);
    tx_render_set_vox_leader_ms(0);
    const uint64_t plain = el_fzevra_air_ms(6), stride = el_fzevra_codeword_ms();
    tx_render_set_vox_leader_ms(600);
    const uint64_t led = el_fzevra_air_ms(6);
    const uint64_t led_stride = el_fzevra_codeword_ms();
    tx_render_set_vox_leader_ms(0);
    ASSERT_GT(plain, 0u);
    EXPECT_EQ(led, plain + 600);
    EXPECT_EQ(led_stride, stride);
}

}  // namespace
