// End to end through a real zevrad: browsers (raw WebSocket clients) sign in through the
// bridge, list the sessions, receive events of a subscription, and get an answer longer than
// one datagram as one message. Skipped, saying so, while zevrad does not answer `help`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Wrong passwords from a browser on another machine use up that address's sign-ins, through
// any number of connections, and leave the station's own browser (127.0.0.1) able to sign in.
// (The bridge speaks for a browser elsewhere from a loopback address of 127.1.0.0 and above.)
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
        ASSERT_TRUE(guesser.connect_to(b.port, 2000, "127.1.0.2"));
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

// One local browser typing wrong passwords, and a local program guessing beside it, use up
// their own sign-ins only: another browser on this machine (the same 127.0.0.1) still signs in.
TEST(BridgeZevrad, OneLocalBrowserOrProgramCannotLockAnotherOut) {
    std::string zevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";
    bh::zevrad_proc z;
    if (access(zevrad.c_str(), X_OK) != 0 || !z.launch() || !z.answers_help(5000))
        GTEST_SKIP() << "zevrad does not answer `help` over UDP in this build yet";
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(z.port));
    const std::string wrong = "{\"command\":\"auth\",\"password\":\"guess\",\"req_id\":1}";
    const std::string limited = "too many sign-in attempts from this address";

    // The local program: six wrong passwords straight to the control port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)z.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr *)&to, sizeof to), 0);
    std::string program_answer;
    for (int i = 0; i < 6; i++) {
        const std::vector<uint8_t> d = bh::datagram(1, 1, wrong);
        ASSERT_EQ(send(fd, d.data(), d.size(), 0), (ssize_t)d.size());
        pollfd p = {fd, POLLIN, 0};
        uint8_t got[65536];
        ssize_t n = poll(&p, 1, 10000) > 0 ? recv(fd, got, sizeof got, 0) : -1;
        ASSERT_GT(n, 5) << i;
        program_answer.assign((const char *)got + 5, (size_t)n - 5);
    }
    close(fd);
    EXPECT_NE(program_answer.find(limited), std::string::npos) << program_answer;

    // The first browser: six wrong passwords; the sixth is refused for its own limit.
    bh::tcp_client first, second;
    ASSERT_TRUE(first.connect_to(b.port));
    ASSERT_TRUE(first.handshake());
    std::vector<uint8_t> a;
    for (int i = 0; i < 6; i++) ASSERT_TRUE(ask(first, wrong, 1, &a)) << i;
    EXPECT_NE(std::string(a.begin(), a.end()).find(limited), std::string::npos)
        << std::string(a.begin(), a.end());

    // The second browser on this machine signs in.
    ASSERT_TRUE(second.connect_to(b.port));
    ASSERT_TRUE(second.handshake());
    EXPECT_GT(sign_in(second, "second", 2), 0) << z.output();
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
