// End to end through a real zevrad: browsers (raw WebSocket clients) sign in through the
// bridge, list the sessions, receive events of a subscription, and get an answer longer than
// one datagram as one message. Skipped, saying so, while zevrad does not answer `help`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"

namespace {

// Sends one command and returns the answer carrying req_id; other messages that arrive first
// go to *others when given.
bool ask(bh::tcp_client &c, const std::string &json, int req_id, std::vector<uint8_t> *answer,
         std::vector<std::vector<uint8_t>> *others = nullptr) {
    if (!c.send_msg(bh::datagram(1, (uint16_t)req_id, json))) return false;
    uint64_t end = bh::now_ms() + 5000;
    while (bh::now_ms() < end) {
        if (!c.recv_msg(answer, (int)(end - bh::now_ms()))) return false;
        if ((*answer)[0] == 2 && bh::json_int(*answer, "req_id") == req_id) return true;
        if (others) others->push_back(*answer);
    }
    return false;
}

long long sign_in(bh::tcp_client &c, const std::string &name, int req_id) {
    std::vector<uint8_t> a;
    if (!ask(c,
             std::string("{\"command\":\"auth\",\"password\":\"") + bh::kZevradPassword +
                 "\",\"client_name\":\"" + name + "\",\"req_id\":" + std::to_string(req_id) + "}",
             req_id, &a))
        return -1;
    if (bh::json_text(a, "type") != "auth_ok") return -1;
    return bh::json_int(a, "client_id");
}

TEST(BridgeZevrad, SignInSessionsEventsAndLongAnswer) {
    std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
    bh::zevrad_proc z;
    if (access(zevrad.c_str(), X_OK) != 0 || !z.launch() || !z.answers_help(5000))
        GTEST_SKIP() << "zevrad does not answer `help` over UDP in this build yet; the end-to-end "
                        "test through a real daemon needs its control interface";
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(z.port));
    bh::tcp_client one, two;
    ASSERT_TRUE(one.connect_to(b.port));
    ASSERT_TRUE(two.connect_to(b.port));
    ASSERT_TRUE(one.handshake());
    ASSERT_TRUE(two.handshake());

    long long id = sign_in(one, "browser-one", 1);
    ASSERT_GT(id, 0) << z.output();
    std::vector<uint8_t> a;
    ASSERT_TRUE(ask(
        one, "{\"command\":\"list_sessions\",\"client_id\":" + std::to_string(id) + ",\"req_id\":2}", 2, &a));
    EXPECT_EQ(bh::json_text(a, "type"), "sessions");
    std::string body(a.begin() + 5, a.end());
    EXPECT_NE(body.find("\"client_name\":\"browser-one\""), std::string::npos) << body;

    // A subscription delivers events: the daemon replays its active blocking notice (no
    // callsign is set) to a new "notifications" subscriber as an event.
    std::vector<std::vector<uint8_t>> events;
    ASSERT_TRUE(ask(one,
                    "{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                        ",\"stream\":\"notifications\",\"req_id\":3}",
                    3, &a, &events));
    EXPECT_EQ(bh::json_text(a, "type"), "subscribed");
    uint64_t end = bh::now_ms() + 2000;
    while (events.empty() && bh::now_ms() < end)
        if (one.recv_msg(&a, (int)(end - bh::now_ms()))) events.push_back(a);
    bool event = false;
    for (const auto &e : events)
        event = event || (e[0] == 3 && bh::json_text(e, "stream") == "notifications" &&
                          std::string(e.begin(), e.end()).find("callsign_missing") != std::string::npos);
    EXPECT_TRUE(event);

    // The second browser is a control client of its own.
    long long id2 = sign_in(two, "browser-two", 1);
    ASSERT_GT(id2, 0);
    EXPECT_NE(id2, id);
    ASSERT_TRUE(ask(two,
                    "{\"command\":\"list_sessions\",\"client_id\":" + std::to_string(id2) + ",\"req_id\":2}",
                    2, &a));
    EXPECT_EQ(bh::json_int(a, "count"), 2);

    // Longer than one datagram both ways: a help question about a command name of 200,000
    // characters goes to the daemon as command fragments, and its answer, which names it again,
    // comes back in response fragments and arrives here as one message.
    std::string name(200000, 'n');
    ASSERT_TRUE(ask(one, "{\"command\":\"help\",\"command_name\":\"" + name + "\",\"req_id\":4}", 4, &a));
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[3], 0);  // a reassembled answer over 65,535 bytes carries length 0
    EXPECT_EQ(a[4], 0);
    EXPECT_GT(a.size(), 200000u);
    EXPECT_EQ(bh::json_text(a, "code"), "not_found");
    EXPECT_EQ(bh::json_text(a, "command_name"), name);
}

// Wrong passwords from a browser at one address use up that address's sign-ins, through any
// number of connections, and leave the station's own browser (127.0.0.1) able to sign in.
TEST(BridgeZevrad, SignInLimitsHoldPerBrowserAddress) {
    std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
    bh::zevrad_proc z;
    if (access(zevrad.c_str(), X_OK) != 0 || !z.launch() || !z.answers_help(5000))
        GTEST_SKIP() << "zevrad does not answer `help` over UDP in this build yet";
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(z.port));
    const std::string wrong = "{\"command\":\"auth\",\"password\":\"guess\",\"req_id\":1}";
    std::vector<uint8_t> a;
    for (int i = 0; i < 3; i++) {
        bh::tcp_client guesser;
        ASSERT_TRUE(guesser.connect_to(b.port, 2000, "127.0.0.2"));
        ASSERT_TRUE(guesser.handshake());
        for (int k = 0; k < 2; k++) ASSERT_TRUE(ask(guesser, wrong, 1, &a));
    }
    EXPECT_NE(std::string(a.begin(), a.end()).find("too many sign-in attempts from this address"), std::string::npos)
        << std::string(a.begin(), a.end());
    bh::tcp_client own;
    ASSERT_TRUE(own.connect_to(b.port));
    ASSERT_TRUE(own.handshake());
    EXPECT_GT(sign_in(own, "own", 2), 0) << z.output();
}

TEST(BridgeZevrad, ZevradStartsItsBridgeAndStopsIt) {
    std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
    bh::zevrad_proc z;
    int ws_port = test_free_tcp_port();
    if (access(zevrad.c_str(), X_OK) != 0 || !z.launch(ws_port) || !z.answers_help(5000))
        GTEST_SKIP() << "zevrad does not answer `help` over UDP in this build yet";
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(ws_port, 5000)) << z.output();
    ASSERT_TRUE(c.handshake());
    std::vector<uint8_t> a;
    const long long id = sign_in(c, "browser", 8);
    ASSERT_GT(id, 0) << z.output();
    ASSERT_TRUE(ask(c, "{\"command\":\"help\",\"client_id\":" + std::to_string(id) + ",\"req_id\":9}", 9, &a));
    EXPECT_EQ(bh::json_text(a, "type"), "help");
    // The daemon's stop ends the bridge: the browser gets a Close frame, then the port is shut.
    z.signal(SIGTERM);
    EXPECT_GE(z.wait_exit(10000), 0);
    uint8_t op = 0;
    std::vector<uint8_t> p;
    EXPECT_TRUE(c.recv_frame(&op, &p, 5000));
    EXPECT_EQ(op, 8);
    bh::tcp_client late;
    EXPECT_FALSE(late.connect_to(ws_port, 300));
}

}  // namespace
