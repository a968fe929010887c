#include "daemon/air/nav_book.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_message.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/outstanding.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/mac/mac_route.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/loop/mac_word.h"
#include "daemon/rules/mac_input.h"
#include "daemon/mac/mac_record.h"
#include "daemon/mac/mac_sm.h"
#include "daemon/sendqueue/sendq.h"
#include "tests/daemon/loop/rx_fixture.h"

namespace {

class MacRoute : public RxLoopTest {};

uint32_t exec_to_relay(event_loop *, uint32_t, uint32_t, const mac_facts *, mac_input *, void *user) {
    ++*static_cast<int *>(user);
    return MAC_STATE_RELAY;
}

TEST_F(MacRoute, ExecutorSeamAnswersNoExecutorUntilOneIsInstalled) {
    mac_facts facts{};
    uint32_t reached = 77;
    EXPECT_FALSE(mac_exec_installed(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_EQ(reached, 77u);
    int calls = 0;
    mac_set_executor(loop, exec_to_relay, &calls);
    EXPECT_TRUE(mac_exec_installed(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_EQ(reached, uint32_t(MAC_STATE_RELAY));
    EXPECT_EQ(calls, 1);
    mac_set_executor(loop, nullptr, nullptr);
    EXPECT_FALSE(mac_exec_installed(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
}

uint32_t decide_defer(uint32_t, const mac_facts *, uint32_t *next, uint32_t *row_id) {
    *next = MAC_STATE_DEFER;
    *row_id = 1;
    return MAC_ACT_NONE;
}

// A frame-chain table no lane could reach with the station's own.
frame_chain_result chain_marked(uint32_t, const frame_chain_input *) {
    frame_chain_result r{};
    r.event = FRAME_CHAIN_NO_EVENT;
    r.next = 0x55;
    return r;
}

size_t published_on(const RxCaptured &cap, const char *stream) {
    size_t n = 0;
    for (const auto &p : cap.published) n += p.first == stream;
    return n;
}

// The parts below the MAC read what it leaves on the loop's word instead of asking it: a state
// stored once and published once per change, the frame-chain table it set, the operator's
// presence, and the route its attach sets and its detach takes away.
TEST_F(MacRoute, TheMacLeavesItsStateTableRouteAndPresenceOnTheLoopsWord) {
    const size_t before = published_on(cap, "mac_state");
    el_mac_state_set(loop, MAC_STATE_DEFER, "TEST", "TEST");
    el_mac_state_set(loop, MAC_STATE_DEFER, "TEST", "TEST");
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_DEFER));
    ASSERT_EQ(published_on(cap, "mac_state"), before + 1);
    EXPECT_NE(cap.published.back().second.find("\"from\":\"IDLE\",\"to\":\"DEFER\",\"event\":\"TEST\""),
              std::string::npos);
    el_mac_state_set(loop, MAC_STATE_IDLE, "TEST", "TEST");

    EXPECT_FALSE(el_mac_operator_present(loop));
    mac_presence_set(loop, true);
    EXPECT_TRUE(el_mac_operator_present(loop));
    mac_presence_set(loop, false);
    EXPECT_FALSE(el_mac_operator_present(loop));

    frame_chain_input step{};
    step.kind = FC_PRESENCE_BEACON;
    const frame_chain_result own = frame_chain_sm_step(FC_STATE_PRESENCE, &step);
    ASSERT_NE(own.next, 0x55u);
    mac_tables t{.mac_decide = decide_defer, .chain_step = chain_marked};
    mac_set_tables(loop, &t);
    EXPECT_EQ(el_mac_chain_step(loop, FC_STATE_PRESENCE, &step).next, 0x55u);

    mac_facts facts{};
    facts.event = MAC_EV_TICK;
    mac_detach(loop);
    EXPECT_FALSE(el_mac_route(loop, &facts, nullptr));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
    EXPECT_TRUE(mac_attach(loop));
    EXPECT_TRUE(el_mac_route(loop, &facts, nullptr));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_DEFER));

    mac_set_tables(loop, nullptr);
    const frame_chain_result back = el_mac_chain_step(loop, FC_STATE_PRESENCE, &step);
    EXPECT_EQ(back.action, own.action);
    EXPECT_EQ(back.next, own.next);
}

int g_force_relays = 0;

uint32_t count_force_relays(uint32_t state, const mac_facts *facts, uint32_t *next, uint32_t *row_id) {
    if (facts->event == MAC_EV_CLIENT_FORCE_RELAY) ++g_force_relays;
    *next = state;
    *row_id = 0;
    return MAC_ACT_NONE;
}

// A client's relay request is the MAC's message: its handler has the loop's part ready the
// request and routes it at once (no tick in between); one that is refused never reaches the MAC.
TEST_F(MacRoute, AClientsRelayRequestReachesTheMacAsItIsHandled) {
    EXPECT_TRUE(lines_since_start("loop_handler_taken").empty());
    air_set_tx_inhibit(loop, false, "launch");
    g_force_relays = 0;
    mac_tables t{.mac_decide = count_force_relays, .chain_step = nullptr};
    mac_set_tables(loop, &t);
    const auto post = [&](const char *dest, uint16_t crc) {
        auto *req = static_cast<el_relay_request *>(std::calloc(1, sizeof(el_relay_request)));
        std::strcpy(req->dest, dest);
        req->crc16 = crc;
        loop_message msg{LOOP_MSG_RELAY_REQUEST, req, sizeof *req, 0};
        ASSERT_TRUE(event_loop_call_handler(loop, &msg));
    };
    post("K1ABC", 0xbeef);
    EXPECT_EQ(g_force_relays, 1);
    post("bad call!", 0x1111);
    EXPECT_EQ(g_force_relays, 1);
    EXPECT_EQ(lines_since_start("relay_request_bad_dest").size(), 1u);
    mac_detach(loop);
    EXPECT_FALSE(event_loop_has_handler(loop, LOOP_MSG_RELAY_REQUEST));
    mac_attach(loop);
    mac_set_tables(loop, nullptr);
}

// The MAC's record is made once per loop, by its attach, and stays with the loop through a detach
// (the counters and installed tables go on); each loop has its own, freed with it (the sanitizer
// build reports a leak).
TEST_F(MacRoute, TheMacRecordIsMadeOncePerLoopAndKeptByIt) {
    mac_record *rec = mac_record_of(loop);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(event_loop_record(loop, EL_RECORD_MAC), rec);
    EXPECT_TRUE(mac_attach(loop));
    mac_detach(loop);
    EXPECT_TRUE(mac_attach(loop));
    EXPECT_EQ(mac_record_of(loop), rec);

    event_loop_config cfg{"W1AW", "FN31pr", 16, 16};
    event_loop *other = event_loop_create(&cfg);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(event_loop_record(other, EL_RECORD_MAC), nullptr);  // nothing made before it is asked
    mac_facts facts{};
    uint32_t reached = 5;
    EXPECT_FALSE(mac_exec_installed(other, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    mac_record *second = mac_record_of(other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, rec);
    EXPECT_EQ(mac_record_of(other), second);
    int calls = 0;
    mac_set_executor(other, exec_to_relay, &calls);
    EXPECT_FALSE(mac_exec_installed(loop, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_TRUE(mac_exec_installed(other, MAC_ACT_NONE, MAC_STATE_IDLE, &facts, nullptr, &reached));
    EXPECT_EQ(calls, 1);
    event_loop_destroy(other);
    EXPECT_EQ(mac_record_of(nullptr), nullptr);
}

}  // namespace

// ---- routing through a test table -------------------------------------------------------------

#include "common/text.h"
#include "daemon/frames/burst_frame.h"
#include "common/payloads/crc16.h"
#include "daemon/frames/presence_frame.h"
#include "daemon/air/chain_listen.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/loop/rx_route_internal.h"
#include "daemon/nets/net_state.h"
#include "daemon/relay/relay_state.h"
#include "daemon/rxsessions/rx_overhear.h"
#include "daemon/rxsessions/rx_sessions.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/frame_chain.h"
#include "tests/daemon/loop/rx_frames.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// Rows: presence in IDLE is ignored (row 12); RTS in IDLE goes to DEFER (row 40); an ACK in any
// state is ignored at row 160 (not counted); APRS has no row.
std::vector<uint32_t> g_seen;
uint32_t test_decide(uint32_t state, const mac_facts *f, uint32_t *next, uint32_t *row) {
    g_seen.push_back(f->event);
    *next = state;
    *row = 0;
    switch (f->event) {
        case MAC_EV_RX_PRESENCE_AUTO_OP:
            *row = 12;
            return MAC_ACT_NONE;
        case MAC_EV_RX_RTS:
            *row = 40;
            *next = MAC_STATE_DEFER;
            return MAC_ACT_NONE;
        case MAC_EV_RX_BULK_ACK:
            *row = 160;
            return MAC_ACT_NONE;
        default:
            return MAC_ACT_NONE;
    }
}

frame_chain_result bind_all(uint32_t, const frame_chain_input *in) {
    frame_chain_result r{};
    r.action = FC_ACT_WRITE_BIND;
    r.next = FC_STATE_PRESENCE;
    r.event = FRAME_CHAIN_NO_EVENT;
    (void)in;
    return r;
}

class MacRouteTable : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        mac_tables t{.mac_decide = test_decide, .chain_step = bind_all};
        mac_set_tables(loop, &t);
        g_seen.clear();
    }
    std::vector<uint8_t> rts_from(const char *cs, const char *to) {
        presence_rts r{};
        r.type = PRESENCE_TYPE_RTS;
        callsign_compress(cs, r.sender);
        uint8_t packed[6];
        callsign_compress(to, packed);
        r.to_id = crc16(packed, 6);
        r.frames = 3;
        std::vector<uint8_t> f(11);
        pack_presence_rts(&r, f.data());
        return f;
    }
    std::vector<uint8_t> ack_from(const char *cs, uint16_t crc) {
        presence_ack a{};
        a.type = PRESENCE_TYPE_ACK;
        callsign_compress(cs, a.sender);
        a.msg_crc = crc;
        std::vector<uint8_t> f(11);
        pack_presence_ack(&a, f.data());
        return f;
    }
};

TEST_F(MacRouteTable, PresenceIsDecidedHeldAndIgnoredCountsFlushAfterAMinute) {
    size_t dbg = logged("mac_decision row=ZVR-12 state=IDLE event=RX_PRESENCE_AUTO_OP action=NONE next=IDLE");
    const uint64_t t0 = platform_time_ms();
    rx_deliver(loop, rx_beacon("K1ABC"));
    EXPECT_EQ(logged("mac_decision row=ZVR-12 state=IDLE event=RX_PRESENCE_AUTO_OP action=NONE next=IDLE"), dbg + 1);
    // The lane is held for the sender only, about 2543 ms.
    uint8_t packed[6];
    callsign_compress("K1ABC", packed);
    const uint16_t crc = crc16(packed, 6);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, crc, t0 + 2000), 0);
    EXPECT_EQ(nav_busy_for(air_nav(loop), 0, 0x1234, t0 + 2000), 1);
    EXPECT_GE(air_nav(loop)->lanes[0].busy_until, t0 + 2543);
    EXPECT_LE(air_nav(loop)->lanes[0].busy_until, platform_time_ms() + 2543);
    EXPECT_EQ(mac_record_of(loop)->ignore_counts[12], 1u);
    const uint64_t since = mac_record_of(loop)->ignore_since_ms;
    mac_ignore_flush(loop, since + 59999);
    EXPECT_EQ(station_manager_counter_get(sm, "mac_ignore_ZVR-12"), 0);
    mac_ignore_flush(loop, since + 60000);
    EXPECT_EQ(station_manager_counter_get(sm, "mac_ignore_ZVR-12"), 1);
    EXPECT_EQ(mac_record_of(loop)->ignore_counts[12], 0u);
    EXPECT_TRUE(cap.published.empty());
}

// A beacon opens its sender's chain. A member of the live net this station follows is listened
// out for as long as the beacon holds its lane; a station outside the net, the station itself and
// the sender of an exchange hold nothing.
TEST_F(MacRouteTable, ANetMembersBeaconIsListenedOut) {
    // W1AW is member 3 of net EVENING, whose net control K7NC (1) was just heard; K1ABC is 2.
    TestNets ns;
    net_state_init(ns.get());
    net_name_pack("EVENING", &ns->net_packed);
    std::strcpy(ns->net_name, "EVENING");
    std::strcpy(ns->nc_callsign, "K7NC");
    net_roster_put(ns.get(), "K7NC", 1, 0);
    net_roster_put(ns.get(), "K1ABC", 2, 0);
    net_roster_put(ns.get(), "W1AW", 3, 0);
    ns->own_number = 3;
    ns->nc_heard_ms = platform_time_ms();
    nets_attach(loop, ns.rec);
    RxFrameOpts on1;
    on1.lane = RX_LANE_ANNOUNCE_1;
    rx_deliver(loop, rx_beacon("K9OUT"), on1);
    rx_deliver(loop, rx_beacon("W1AW"), on1);
    rx_deliver(loop, rts_from("K1ABC", "K7NC"), on1);
    EXPECT_EQ(air_chain_listen_release(loop), 0u);
    EXPECT_TRUE(lines_since_start("tx_hold_chain_listen ").empty());

    const uint64_t t0 = platform_time_ms();
    rx_deliver(loop, rx_beacon("K1ABC"), on1);
    const uint64_t t1 = platform_time_ms();
    const auto set = lines_since_start("tx_hold_chain_listen lane=ANNOUNCE_1 sender=K1ABC");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find("for_ms=2543 why=set chain=niceness"), std::string::npos) << set[0];
    EXPECT_GE(air_chain_listen_release(loop), t0 + 2543);
    EXPECT_LE(air_chain_listen_release(loop), t1 + 2543);
    nets_attach(loop, nullptr);
}

TEST_F(MacRouteTable, StopFlushAndRowsAbove159) {
    rx_deliver(loop, rx_beacon("K1ABC"));
    mac_facts ack{};
    ack.event = MAC_EV_RX_BULK_ACK;
    EXPECT_TRUE(mac_route(loop, &ack, nullptr));
    EXPECT_EQ(logged("mac_decision row=ZVR-160"), 1u);
    mac_ignore_flush(loop, 0);
    EXPECT_EQ(station_manager_counter_get(sm, "mac_ignore_ZVR-12"), 1);
    EXPECT_EQ(station_manager_counter_get(sm, "mac_ignore_ZVR-160"), 0);
}

TEST_F(MacRouteTable, RtsRoutesPresenceThenRtsAndPublishesTheStateChange) {
    rx_deliver(loop, rts_from("K1ABC", "W1AW"));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], uint32_t(MAC_EV_RX_PRESENCE_AUTO_OP));
    EXPECT_EQ(g_seen[1], uint32_t(MAC_EV_RX_RTS));
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_DEFER));
    ASSERT_EQ(cap.published.size(), 1u);
    EXPECT_EQ(cap.published[0].first, "mac_state");
    EXPECT_EQ(cap.published[0].second,
              "{\"type\":\"event\",\"stream\":\"mac_state\",\"from\":\"IDLE\",\"to\":\"DEFER\",\"event\":\"RX_RTS\","
              "\"action\":\"NONE\"}");
    // The presence of an RTS's sender books no hold of its own.
    EXPECT_EQ(air_nav(loop)->lanes[0].busy_until, 0u);
}

TEST_F(MacRouteTable, MissIsLoggedWithTheDefault) {
    mac_facts facts{};
    facts.event = MAC_EV_RX_APRS;
    size_t miss = logged("rule_no_row table=mac state=IDLE event=RX_APRS default=ignore_stay");
    EXPECT_FALSE(mac_route(loop, &facts, nullptr));
    EXPECT_EQ(logged("rule_no_row table=mac state=IDLE event=RX_APRS default=ignore_stay"), miss + 1);
    EXPECT_EQ(event_loop_mac_state(loop), uint32_t(MAC_STATE_IDLE));
}

TEST_F(MacRouteTable, AckFromThePeerOnAnotherLaneIsIgnored) {
    tx_plan plan{};
    plan.origin.crc16 = 0x4242;
    text_copy(plan.origin.dest, sizeof plan.origin.dest, "K1ABC");
    callsign_compress("K1ABC", plan.origin.dest_packed);
    tx_outstanding_seed(air_outstanding(loop), &plan);
    el_exchange_lane_set(loop, 0, false);
    RxFrameOpts on1;
    on1.lane = RX_LANE_ANNOUNCE_1;
    size_t wrong = logged("rx_reply_wrong_channel_ignored kind=ACK from=K1ABC ch=ANNOUNCE_1 ours=0");
    rx_deliver(loop, ack_from("K1ABC", 0x4242), on1);
    EXPECT_EQ(logged("rx_reply_wrong_channel_ignored kind=ACK from=K1ABC ch=ANNOUNCE_1 ours=0"), wrong + 1);
    ASSERT_EQ(g_seen.size(), 1u);  // only the presence event of its sender
    rx_deliver(loop, ack_from("K1ABC", 0x4242));
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[2], uint32_t(MAC_EV_RX_BULK_ACK));
}

TEST_F(MacRouteTable, OpenerToAnotherStationHoldsBothLanesForBothStations) {
    bulk_opener o{};
    o.type = BURST_TYPE_BULK_OPENER;
    o.frame_count = 12;
    callsign_compress("K2XYZ", o.dest);
    o.msg_crc = 0x1111;
    std::vector<uint8_t> f(11);
    size_t len = 0;
    ASSERT_EQ(pack_bulk_opener(&o, f.data(), &len), 0);
    // Attributed to K1ABC by the chain (the test chain binds every frame).
    el_rx_route_of(loop)->lanes[0].chain_state = FC_STATE_PRESENCE;
    callsign_compress("K1ABC", el_rx_route_of(loop)->lanes[0].bound);
    mac_facts facts{};
    const uint64_t t0 = platform_time_ms();
    rx_deliver(loop, f);
    (void)facts;
    EXPECT_GE(air_nav(loop)->lanes[3].busy_until, t0 + 500 + 150 + 10 * 5984);
    EXPECT_LE(air_nav(loop)->lanes[3].busy_until, platform_time_ms() + 500 + 150 + 10 * 5984);
    EXPECT_EQ(air_nav(loop)->lanes[0].busy_until, air_nav(loop)->lanes[3].busy_until);
}

}  // namespace

namespace {

// The burst-end tick asks the receive lanes whether one is due, and only in RX_TRANSMISSION: a
// short-burst session of the receive sessions whose burst ends at 5000 ms.
TEST_F(MacRouteTable, BurstEndTickRoutesATimeoutOnceALaneIsDue) {
    ASSERT_TRUE(rx_sessions_attach(loop));
    uint8_t sender[6];
    ASSERT_TRUE(callsign_compress("K1ABC", sender));
    rx_sb_session *sb = rx_sb_open(loop, sender);
    ASSERT_NE(sb, nullptr);
    sb->active = 1;
    sb->burst_end_ms = 5000;
    struct Case {
        uint32_t state;
        uint64_t now;
        bool routed;
    } cases[] = {
        {MAC_STATE_RX_TRANSMISSION, 4999, false},
        {MAC_STATE_RX_TRANSMISSION, 5000, true},
        {MAC_STATE_IDLE, 6000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now);
        el_mac_state_set(loop, c.state, "TEST", "NONE");
        g_seen.clear();
        mac_tick_rx_burst_end(loop, c.now);
        EXPECT_EQ(g_seen, c.routed ? std::vector<uint32_t>{MAC_EV_TIMEOUT} : std::vector<uint32_t>{});
    }
    rx_sessions_detach(loop);
}

// An abort heard from K1ABC for its message 0x1234: what was overheard of K1ABC goes, and the
// volunteer place held for that message is given up; an abort of another message keeps the place.
TEST_F(MacRouteTable, AnAbortHeardDropsTheOverheardBurstAndGivesUpTheVolunteerPlace) {
    mac_tables t{.mac_decide = test_decide, .chain_step = rx_chain_bind_by_beacon};
    mac_set_tables(loop, &t);
    ASSERT_TRUE(rx_sessions_attach(loop));
    relay_engine *eng = relay_engine_of(loop);
    ASSERT_NE(eng, nullptr);
    uint8_t k1abc[6], c1ccc[6];
    ASSERT_TRUE(callsign_compress("K1ABC", k1abc));
    ASSERT_TRUE(callsign_compress("C1CCC", c1ccc));
    auto abort_from_k1abc = [&](uint16_t crc) {
        bulk_abort a{};
        a.type = BURST_TYPE_ABORT;
        a.msg_crc = crc;
        std::vector<uint8_t> f(11);
        EXPECT_EQ(pack_bulk_abort(&a, f.data()), 0);
        rx_deliver(loop, rx_beacon("K1ABC"));  // the abort is K1ABC's by its lane's chain
        rx_deliver(loop, f);
    };
    auto hold_place_and_overhear = [&] {
        eng->volunteer = relay_volunteer{};
        eng->volunteer.active = true;
        eng->volunteer.crc16 = 0x1234;
        std::strcpy(eng->volunteer.requester, "K1ABC");
        std::strcpy(eng->volunteer.dest, "C1CCC");
        mac_input opener{};
        std::strcpy(opener.sender_text, "K1ABC");
        std::memcpy(opener.sender, k1abc, 6);
        std::memcpy(opener.addressee, c1ccc, 6);
        opener.frame_count = 3;
        opener.msg_crc = 0x1234;
        opener.time_ms = platform_time_ms();
        overhear_open_bulk(loop, &opener);
        ASSERT_NE(rx_bulk_get(loop, k1abc), nullptr);
    };

    hold_place_and_overhear();
    abort_from_k1abc(0x4321);
    EXPECT_TRUE(eng->volunteer.active);
    EXPECT_EQ(rx_bulk_get(loop, k1abc), nullptr);  // the sender's overheard burst ends with any abort
    ASSERT_EQ(lines_since_start("rx_abort_observed").size(), 1u);
    EXPECT_NE(lines_since_start("rx_abort_observed")[0].find("overhear_dropped=true"), std::string::npos)
        << lines_since_start("rx_abort_observed")[0];

    hold_place_and_overhear();
    abort_from_k1abc(0x1234);
    EXPECT_FALSE(eng->volunteer.active);
    EXPECT_EQ(rx_bulk_get(loop, k1abc), nullptr);
    EXPECT_EQ(lines_since_start("requester_aborted").size(), 1u);
    rx_sessions_detach(loop);
}

// The executor runs over the send side installed on the loop; an executor put in its place there
// comes first; with neither, an action is not carried out and the state stays.
uint32_t tick_yields(uint32_t, const mac_facts *f, uint32_t *next, uint32_t *row) {
    *next = MAC_STATE_TX_TRANSMISSION;
    *row = 50;
    return f->event == MAC_EV_TICK ? uint32_t(MAC_ACT_ABORT_TRANSMISSION_YIELD) : uint32_t(MAC_ACT_NONE);
}

TEST_F(MacRoute, TheExecutorActsOnTheSendSideInstalledOnTheLoop) {
    mac_tables t{.mac_decide = tick_yields, .chain_step = nullptr};
    mac_set_tables(loop, &t);
    sendq *sq = sendq_create(loop);
    ASSERT_NE(sq, nullptr);
    int calls = 0;
    const auto tick_from_defer = [&] {
        el_mac_state_set(loop, MAC_STATE_DEFER, "TEST", "NONE");
        mac_facts facts{};
        facts.event = MAC_EV_TICK;
        mac_route(loop, &facts, nullptr);
        return event_loop_mac_state(loop);
    };
    EXPECT_EQ(tick_from_defer(), uint32_t(MAC_STATE_DEFER));  // no executor: the state stays
    sendq_set_send_side(sq);
    EXPECT_EQ(sendq_of_loop(loop), sq);
    EXPECT_EQ(tick_from_defer(), uint32_t(MAC_STATE_IDLE));  // the yield carried out on the send side
    mac_set_executor(loop, exec_to_relay, &calls);
    EXPECT_EQ(tick_from_defer(), uint32_t(MAC_STATE_RELAY));
    EXPECT_EQ(calls, 1);
    mac_set_executor(loop, nullptr, nullptr);
    sendq_uninstall(sq);
    EXPECT_EQ(sendq_of_loop(loop), nullptr);
    EXPECT_EQ(tick_from_defer(), uint32_t(MAC_STATE_DEFER));
    sendq_destroy(sq);
    mac_set_tables(loop, nullptr);
}

}  // namespace
