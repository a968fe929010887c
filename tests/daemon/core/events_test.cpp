#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon/control/control_log.h"
#include "daemon/control/roles.h"
#include "daemon/control/verifiers.h"
#include "tests/daemon/core/control_fixture.h"

namespace {

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(st.start());
        s = st.cp->server;
    }
    // A signed-in client subscribed to the given streams.
    uint32_t subscriber(ControlClient &c, std::initializer_list<const char *> streams) {
        const uint32_t id = control_sign_in(c, "zevra");
        for (const char *name : streams) udp_server_subscribe(s, id, name);
        return id;
    }
    std::vector<std::string> drain(ControlClient &c, int wait_ms = 150) {
        std::vector<std::string> v;
        ControlMessage m;
        while (c.receive(&m, wait_ms)) v.push_back(m.text);
        return v;
    }
    ControlStation st;
    udp_server *s = nullptr;
};

}  // namespace

TEST_F(Events, StreamMemberIsGuaranteedAndAccountsFiltered) {
    ControlClient a(st.port), b(st.port);
    subscriber(a, {"log", "markers"});
    subscriber(b, {"markers"});
    udp_server_publish(s, "log", "{\"type\":\"event\",\"x\":1}");
    udp_server_publish(s, "log", "not an object");
    udp_server_publish(s, "log", nullptr);
    auto got = drain(a);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "{\"stream\":\"log\",\"type\":\"event\",\"x\":1}");
    EXPECT_TRUE(drain(b, 50).empty());
    EXPECT_TRUE(udp_server_has_subscribers(s, "markers"));
    EXPECT_FALSE(udp_server_has_subscribers(s, "spectrum"));
    // Only sessions of the named account; both of these are walk-up sessions (empty account).
    udp_server_publish_account(s, "markers", "ops", "{\"type\":\"event\",\"stream\":\"markers\"}");
    EXPECT_TRUE(drain(a, 50).empty());
    udp_server_publish_account(s, "markers", nullptr, "{\"type\":\"event\",\"stream\":\"markers\"}");
    EXPECT_EQ(drain(a).size(), 1u);
    EXPECT_EQ(drain(b).size(), 1u);
}

TEST_F(Events, NotificationShapes) {
    ControlClient c(st.port);
    subscriber(c, {"notifications"});
    udp_server_publish_notification(s, 1, 7, "x", "hello \"op\"");
    udp_server_publish_notification(s, 0, 2, nullptr, "plain");
    udp_server_publish_notification(s, 0, 2, "c", nullptr);
    auto got = drain(c);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"deferrable\",\"severity\":"
              "\"info\",\"code\":\"x\",\"message\":\"hello \\\"op\\\"\"}");
    EXPECT_EQ(got[1],
              "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"advisory\",\"severity\":"
              "\"warning\",\"message\":\"plain\"}");
}

TEST_F(Events, TxStatusShape) {
    ControlClient c(st.port);
    subscriber(c, {"tx_status"});
    udp_server_publish_tx_status(s, 18446744073709551615ull, "failed", "radio said \"no\"");
    udp_server_publish_tx_status(s, 7, "sent", nullptr);
    udp_server_publish_tx_status(s, 8, "failed",
                                 std::string(700, 'e').c_str());  // over the event's cap: dropped
    auto got = drain(c);
    ASSERT_EQ(got.size(), 2u);
    const std::string head =
        "{\"type\":\"event\",\"stream\":\"tx_status\",\"tx_id\":18446744073709551615,"
        "\"state\":\"failed\",\"ms\":";
    EXPECT_EQ(got[0].rfind(head, 0), 0u) << got[0];
    const std::string tail = ",\"error\":\"radio said \\\"no\\\"\"}";
    ASSERT_GT(got[0].size(), head.size() + tail.size());
    EXPECT_EQ(got[0].substr(got[0].size() - tail.size()), tail) << got[0];
    EXPECT_EQ(got[1].rfind(
                  "{\"type\":\"event\",\"stream\":\"tx_status\",\"tx_id\":7,\"state\":\"sent\",\"ms\":", 0),
              0u);
    EXPECT_EQ(got[1].back(), '}');
}

TEST_F(Events, BlockingNoticeRegistry) {
    ControlClient c(st.port);
    subscriber(c, {"notifications"});
    udp_server_blocking_raise(s, "callsign_missing", "m1");
    udp_server_blocking_raise(s, "callsign_missing", "m1");
    EXPECT_EQ(drain(c).size(), 1u);
    udp_server_blocking_raise(s, "callsign_missing", "m2");
    auto got = drain(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\"message\":\"m2\""), std::string::npos);
    udp_server_blocking_clear(s, "never_raised", "x");
    EXPECT_TRUE(drain(c, 50).empty());
    udp_server_blocking_clear(s, "callsign_missing", "");
    got = drain(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(
        got[0],
        "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"blocking\",\"severity\":"
        "\"notice\",\"code\":\"callsign_missing\",\"message\":\"condition cleared\",\"state\":\"cleared\","
        "\"blocks_tx\":true}");
    // Nine codes: the ninth is published but cannot be replayed.
    for (int i = 0; i < 9; i++) udp_server_blocking_raise(s, ("code" + std::to_string(i)).c_str(), "m");
    EXPECT_EQ(drain(c).size(), 9u);
    ControlClient late(st.port);
    subscriber(late, {"notifications"});
    got = drain(late);
    ASSERT_EQ(got.size(), 8u);
    for (const auto &g : got) EXPECT_EQ(g.find("\"code\":\"code8\""), std::string::npos);
}

TEST_F(Events, RaiseAndClearFromTwoThreadsStayInOrder) {
    ControlClient c(st.port, 16 << 20);
    subscriber(c, {"notifications"});
    constexpr int kRounds = 300;
    std::thread raiser([this] {
        for (int i = 0; i < kRounds; i++) udp_server_blocking_raise(s, "rig_missing", "no rig");
    });
    std::thread clearer([this] {
        for (int i = 0; i < kRounds; i++) udp_server_blocking_clear(s, "rig_missing", "rig back");
    });
    raiser.join();
    clearer.join();
    auto got = drain(c, 300);
    ASSERT_FALSE(got.empty());
    // Every publication changed the registry, so the states must alternate, starting with a raise.
    bool expect_raised = true;
    for (const auto &g : got) {
        const bool raised = g.find("\"state\":\"raised\"") != std::string::npos;
        ASSERT_EQ(raised, expect_raised) << g;
        expect_raised = !expect_raised;
    }
}

TEST_F(Events, LargeEventIsFragmentedToEverySubscriber) {
    std::vector<std::unique_ptr<ControlClient>> cs;
    for (int i = 0; i < 4; i++) {
        cs.push_back(std::make_unique<ControlClient>(st.port, 8 << 20));
        subscriber(*cs.back(), {"spectrum"});
    }
    const std::string big =
        "{\"type\":\"event\",\"stream\":\"spectrum\",\"d\":\"" + std::string(1 << 20, 'q') + "\"}";
    udp_server_publish(s, "spectrum", big.c_str());
    for (auto &c : cs) {
        auto got = drain(*c, 500);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], big);
        EXPECT_EQ(c->fragmented_messages(), 1);
    }
    // Above the 4 MiB cap an event is dropped.
    const std::string huge = "{\"d\":\"" + std::string(UDP_MAX_LOGICAL, 'q') + "\"}";
    udp_server_publish(s, "spectrum", huge.c_str());
    EXPECT_TRUE(drain(*cs[0], 200).empty());
}

TEST(EventBuilders, ReceivedMessageShapes) {
    const uint8_t body[] = {'h', 'i', '!'};
    char *a = udp_server_data_rx_json_tick(0, "N0CALL", nullptr, 3.25f, 1, false, -1, 0, 0, body, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(
        a,
        "{\"type\":\"event\",\"stream\":\"messages\",\"sender\":\"N0CALL\",\"dst\":\"\",\"snr_db\":3.2,"
        "\"kind\":1,\"is_emergency\":false,\"bytes\":3,\"body_b64\":\"aGkh\"}");
    std::free(a);
    char *b = udp_server_data_rx_json_tick(9, "A\"B", "CQ", -1.0f, 2, true, 4, 0, 5, body, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b,
                 "{\"type\":\"event\",\"stream\":\"messages\",\"id\":9,\"tick\":4,\"sender\":\"A\\\"B\","
                 "\"dst\":\"CQ\","
                 "\"snr_db\":-1.0,\"kind\":2,\"is_emergency\":true,\"bytes\":3,\"body_b64\":\"aGkh\"}");
    std::free(b);
    char *c = udp_server_data_rx_json_tick(9, "X", "Y", 0.f, 0, false, -1, 100, 200, body, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(std::string(c).find("\"arrived_ms\":100,\"written_ms\":200,"), std::string::npos);
    std::free(c);
    EXPECT_EQ(udp_server_data_rx_json(nullptr, "x", 0, 0, false, body, 3), nullptr);
    EXPECT_TRUE(udp_blocking_code_stops_tx("callsign_missing"));
    EXPECT_FALSE(udp_blocking_code_stops_tx("rig_port_replaced"));
    EXPECT_FALSE(udp_blocking_code_stops_tx("rig_left_keyed"));
    EXPECT_TRUE(udp_blocking_code_stops_tx("rig_transmit_not_ours"));
}
