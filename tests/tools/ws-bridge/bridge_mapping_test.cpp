// The client record's send queue and the mapping between WebSocket messages and control
// datagrams, driven through their functions on one record with real sockets: a socket pair
// stands for the browser, a UDP socket on 127.0.0.1 for the daemon.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"
#include "tools/ws-bridge/bridge.h"
#include "tools/ws-bridge/ws_proto.h"

namespace {

struct fixture : ::testing::Test {
    bridge_client c = {};
    int browser = -1;  // the browser's end of the socket pair
    bh::fake_daemon daemon;

    void SetUp() override {
        client_init(&c);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        c.ws_fd = sv[0];
        browser = sv[1];
        c.state = BS_OPEN;
        c.udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        g_daemon_addr = {};
        g_daemon_addr.sin_family = AF_INET;
        g_daemon_addr.sin_port = htons((uint16_t)daemon.port);
        g_daemon_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c.udp_fd, (sockaddr *)&g_daemon_addr, sizeof g_daemon_addr), 0);
        g_reasm_ms = 5000;
    }
    void TearDown() override {
        client_close(&c, nullptr);
        close(browser);
    }

    // Next frame the browser receives (draining the bridge's queue as the poll loop would).
    bool browser_frame(uint8_t *op, std::vector<uint8_t> *payload) {
        static std::vector<uint8_t> pending;
        pending.clear();
        uint64_t end = bh::now_ms() + 3000;
        std::vector<uint8_t> in;
        while (bh::now_ms() < end) {
            tx_drain(&c);
            uint8_t b[65536];
            ssize_t r = recv(browser, b, sizeof b, MSG_DONTWAIT);
            if (r > 0) in.insert(in.end(), b, b + r);
            ws_frame f;
            if (!in.empty() && ws_parse_frame(in.data(), in.size(), &f) == 0) {
                EXPECT_EQ(f.total_len, in.size()) << "more than one frame arrived";
                *op = (uint8_t)f.opcode;
                payload->assign(in.begin() + (long)f.header_len, in.begin() + (long)f.total_len);
                return true;
            }
            if (r <= 0) usleep(1000);
        }
        return false;
    }
    bool browser_silent() {
        tx_drain(&c);
        uint8_t b[16];
        return recv(browser, b, sizeof b, MSG_DONTWAIT) < 0;
    }
};

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Lengths of the messages in the send queue, oldest first.
std::vector<size_t> queued(const bridge_client &c) {
    std::vector<size_t> v;
    for (size_t at = c.tx_pos; at < c.tx_end; at += 4 + le32(c.tx + at)) v.push_back(le32(c.tx + at));
    return v;
}

using BridgeQueue = fixture;

TEST_F(BridgeQueue, OldestWholeMessagesGoFirstAndAreCounted) {
    c.tx_limit = 64;
    std::vector<uint8_t> m10(10, 1), m20(20, 2), m30(30, 3);
    EXPECT_FALSE(tx_enqueue(&c, m10.data(), 10));
    EXPECT_FALSE(tx_enqueue(&c, m20.data(), 20));
    EXPECT_EQ(queued(c), (std::vector<size_t>{10, 20}));
    EXPECT_TRUE(tx_enqueue(&c, m30.data(), 30));  // 14 + 24 + 34 > 64: the 10 goes
    EXPECT_EQ(queued(c), (std::vector<size_t>{20, 30}));
    EXPECT_EQ(c.drops, 1);
    EXPECT_TRUE(tx_enqueue(&c, m30.data(), 61));  // larger than the cap on its own
    EXPECT_EQ(c.drops, 2);
    EXPECT_EQ(queued(c), (std::vector<size_t>{20, 30}));
}

TEST_F(BridgeQueue, PartlySentFrontMessageIsNeverCut) {
    c.tx_limit = 64;
    std::vector<uint8_t> m(30, 7);
    tx_enqueue(&c, m.data(), 20);
    tx_enqueue(&c, m.data(), 10);
    c.tx_sent = 5;                              // some bytes of the 20 already left
    EXPECT_TRUE(tx_enqueue(&c, m.data(), 24));  // the 10 behind it goes instead
    EXPECT_EQ(queued(c), (std::vector<size_t>{20, 24}));
    EXPECT_TRUE(tx_enqueue(&c, m.data(), 30));
    EXPECT_EQ(queued(c), (std::vector<size_t>{20, 30}));
    EXPECT_EQ(c.drops, 2);
    std::vector<uint8_t> m40(40, 8);
    // The 30 goes; then only the partly sent one is left and the new message is lost instead.
    EXPECT_TRUE(tx_enqueue(&c, m40.data(), 40));
    EXPECT_EQ(queued(c), (std::vector<size_t>{20}));
    EXPECT_EQ(c.drops, 4);
}

TEST_F(BridgeQueue, DrainStopsOnWouldBlockAndFailsOnClosedPeerWithoutSignal) {
    std::vector<uint8_t> big(1 << 20, 9);
    ASSERT_FALSE(tx_enqueue(&c, big.data(), big.size()));
    EXPECT_EQ(tx_drain(&c), 0);  // the browser does not read: would block
    EXPECT_LT(c.tx_pos, c.tx_end);
    close(browser);
    browser = -1;
    EXPECT_EQ(tx_drain(&c), -1);  // the process is still alive: no SIGPIPE
    browser = socket(AF_INET, SOCK_DGRAM, 0);
}

using BridgeToDaemon = fixture;

TEST_F(BridgeToDaemon, LargestDatagramGoesUnchangedAndOneMoreIsFragmented) {
    std::vector<uint8_t> m(65507, 'a');
    m[0] = 1;
    m[1] = 0x12;
    m[2] = 0x34;
    ws_message_to_daemon(&c, m.data(), m.size());
    std::vector<uint8_t> d;
    sockaddr_in from;
    ASSERT_TRUE(daemon.recv(&d, &from));
    EXPECT_EQ(d, m);

    for (uint16_t want_id : {1, 2}) {
        m.assign(65508, 'b');
        m[0] = 1;
        m[1] = 0x12;
        m[2] = 0x34;
        ws_message_to_daemon(&c, m.data(), m.size());
        size_t sizes[2] = {61440, 4063};
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(daemon.recv(&d, &from));
            ASSERT_EQ(d.size(), 13 + sizes[i]);
            EXPECT_EQ(d[0], 4);
            EXPECT_EQ(d[1], 0x12);
            EXPECT_EQ(d[2], 0x34);
            EXPECT_EQ((d[3] << 8 | d[4]), (int)(8 + sizes[i]));
            EXPECT_EQ((d[5] << 8 | d[6]), want_id);
            EXPECT_EQ((d[7] << 8 | d[8]), i);
            EXPECT_EQ((d[9] << 8 | d[10]), 2);
            EXPECT_EQ((d[11] << 8 | d[12]), 0);
        }
    }
    // A fresh record starts the ids again at 1.
    EXPECT_EQ(c.next_msg_id, 2);
    client_init(&c);
    EXPECT_EQ(c.next_msg_id, 0);
}

TEST_F(BridgeToDaemon, FourMiBBodyIsSixtyNineFragmentsAndOneByteMoreIsAnsweredTooLarge) {
    std::vector<uint8_t> m(5 + UDP_MAX_LOGICAL);
    for (size_t i = 0; i < m.size(); i++) m[i] = (uint8_t)(i * 7);
    m[0] = 1;
    ws_message_to_daemon(&c, m.data(), m.size());
    std::vector<uint8_t> body;
    std::vector<uint8_t> d;
    sockaddr_in from;
    for (int i = 0; i < 69; i++) {
        ASSERT_TRUE(daemon.recv(&d, &from)) << i;
        ASSERT_EQ((d[7] << 8 | d[8]), i);
        ASSERT_EQ((d[9] << 8 | d[10]), 69);
        body.insert(body.end(), d.begin() + 13, d.end());
    }
    EXPECT_TRUE(std::equal(body.begin(), body.end(), m.begin() + 5));
    EXPECT_EQ(c.drops, 0);

    // One byte more: the browser gets the daemon's own answer, the daemon nothing.
    m.push_back(0);
    ws_message_to_daemon(&c, m.data(), m.size());
    uint8_t op = 0;
    std::vector<uint8_t> answer;
    ASSERT_TRUE(browser_frame(&op, &answer));
    EXPECT_EQ(op, 2);
    ASSERT_GT(answer.size(), 5u);
    EXPECT_EQ(answer[0], CTRL_TYPE_RESP);
    EXPECT_EQ(std::string(answer.begin() + 5, answer.end()),
              "{\"type\":\"error\",\"error\":\"command too large (4194305 bytes); the limit is 4194304 "
              "bytes\",\"code\":\"command_too_large\"}");
    EXPECT_EQ((answer[3] << 8 | answer[4]), int(answer.size() - 5));
    EXPECT_EQ(c.drops, 0);
    std::vector<uint8_t> jumbo_event(70000, 0);
    jumbo_event[0] = 3;
    ws_message_to_daemon(&c, jumbo_event.data(), jumbo_event.size());
    EXPECT_EQ(c.drops, 1);
    EXPECT_FALSE(daemon.recv(&d, &from, 100));
}

// The daemon tells browsers apart by the address their datagram socket speaks from: a browser on
// this machine keeps its own, every other gets a loopback address of its own.
TEST(BridgeSources, EachBrowserSpeaksFromItsOwnLoopbackAddress) {
    auto addr = [](const char *text) {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a.s_addr;
    };
    EXPECT_EQ(bridge_loopback_source(addr("127.0.0.1")), addr("127.0.0.1"));
    EXPECT_EQ(bridge_loopback_source(addr("127.9.8.7")), addr("127.9.8.7"));
    std::vector<uint32_t> seen;
    for (const char *remote : {"10.0.0.1", "10.0.0.2", "192.168.1.20", "192.168.1.21", "203.0.113.9", "0.0.0.1"}) {
        const uint32_t s = bridge_loopback_source(addr(remote));
        EXPECT_EQ(ntohl(s) >> 24, 127u) << remote;
        EXPECT_NE((ntohl(s) >> 16) & 0xFF, 0u) << remote << ": 127.0.x.x is this machine's own";
        EXPECT_EQ(bridge_loopback_source(addr(remote)), s) << remote;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << remote;
        seen.push_back(s);
    }
}

using BridgeFromDaemon = fixture;

TEST_F(BridgeFromDaemon, SmallDatagramsAndBareFragmentHeadsPassUnchanged) {
    auto resp = bh::datagram(2, 7, "{\"type\":\"help\"}");
    daemon_datagram_one(&c, resp.data(), resp.size(), 1000);
    uint8_t op;
    std::vector<uint8_t> p;
    ASSERT_TRUE(browser_frame(&op, &p));
    EXPECT_EQ(op, 2);
    EXPECT_EQ(p, resp);
    std::vector<uint8_t> five = {5, 0, 1, 0, 0};
    daemon_datagram_one(&c, five.data(), five.size(), 1000);
    ASSERT_TRUE(browser_frame(&op, &p));
    EXPECT_EQ(p, five);
}

TEST_F(BridgeFromDaemon, OutOfOrderFragmentsBecomeOneResponse) {
    std::string body(2 * CTRL_PIECE_BYTES + 1000, 'x');
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)('a' + i % 26);
    const uint8_t *b = (const uint8_t *)body.data();
    auto f0 = bh::fragment(5, 10, 9, 0, 3, b, CTRL_PIECE_BYTES);
    auto f1 = bh::fragment(5, 11, 9, 1, 3, b + CTRL_PIECE_BYTES, CTRL_PIECE_BYTES);
    auto f2 = bh::fragment(5, 12, 9, 2, 3, b + 2 * CTRL_PIECE_BYTES, 1000);
    daemon_datagram_one(&c, f2.data(), f2.size(), 1000);
    daemon_datagram_one(&c, f0.data(), f0.size(), 1000);
    daemon_datagram_one(&c, f0.data(), f0.size(), 1000);  // repeated: not counted twice
    EXPECT_TRUE(browser_silent());
    daemon_datagram_one(&c, f1.data(), f1.size(), 1000);
    uint8_t op;
    std::vector<uint8_t> p;
    ASSERT_TRUE(browser_frame(&op, &p));
    ASSERT_EQ(p.size(), body.size() + 5);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ((p[1] << 8 | p[2]), 11);  // the fragment that arrived last
    EXPECT_EQ((p[3] << 8 | p[4]), 0);   // total over 65,535
    EXPECT_EQ(std::string(p.begin() + 5, p.end()), body);
    for (const auto &s : c.reasm.slots) EXPECT_FALSE(s.active);

    auto one = bh::fragment(6, 3, 4, 0, 1, b, 100);  // an event sent as a single fragment
    daemon_datagram_one(&c, one.data(), one.size(), 1000);
    ASSERT_TRUE(browser_frame(&op, &p));
    ASSERT_EQ(p.size(), 105u);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ((p[3] << 8 | p[4]), 100);
}

TEST_F(BridgeFromDaemon, BadFragmentsAreRejected) {
    std::vector<uint8_t> piece(CTRL_PIECE_BYTES + 1, 'z');
    std::vector<std::vector<uint8_t>> bad = {
        {5, 0, 0, 0, 7, 0, 1, 0, 0, 0},                     // shorter than the subheader
        bh::fragment(5, 0, 1, 0, 0, piece.data(), 10),      // count 0
        bh::fragment(5, 0, 1, 0, 70, piece.data(), 61440),  // count 70
        bh::fragment(5, 0, 1, 2, 2, piece.data(), 10),      // index not below the count
        bh::fragment(5, 0, 1, 0, 2, piece.data(), 61439),   // short non-last fragment
        bh::fragment(5, 0, 1, 0, 1, piece.data(), 0),       // empty last fragment
        bh::fragment(5, 0, 1, 0, 1, piece.data(), 61441),   // overlong last fragment
    };
    for (const auto &d : bad) daemon_datagram_one(&c, d.data(), d.size(), 1000);
    for (const auto &s : c.reasm.slots) EXPECT_FALSE(s.active);
    EXPECT_TRUE(browser_silent());
}

TEST_F(BridgeFromDaemon, FourSlotsThenStaleSlotIsTakenAndExpiry) {
    std::vector<uint8_t> piece(CTRL_PIECE_BYTES, 'q');
    for (uint16_t id = 1; id <= 4; id++) {
        auto f = bh::fragment(6, 0, id, 0, 2, piece.data(), CTRL_PIECE_BYTES);
        daemon_datagram_one(&c, f.data(), f.size(), 1000 + id);
    }
    auto fifth = bh::fragment(6, 0, 5, 0, 2, piece.data(), CTRL_PIECE_BYTES);
    daemon_datagram_one(&c, fifth.data(), fifth.size(), 6000);  // all younger than 5000 ms
    for (const auto &s : c.reasm.slots) EXPECT_NE(s.msg_id, 5);
    // A repeated fragment keeps slot 0 alive; slot 1 (id 2) is the first stale one.
    auto again = bh::fragment(6, 0, 1, 0, 2, piece.data(), CTRL_PIECE_BYTES);
    daemon_datagram_one(&c, again.data(), again.size(), 5000);
    daemon_datagram_one(&c, fifth.data(), fifth.size(), 7003);
    EXPECT_EQ(c.reasm.slots[0].msg_id, 1);
    EXPECT_EQ(c.reasm.slots[1].msg_id, 5);
    // The same id as a response lives beside the event of that id.
    auto resp = bh::fragment(5, 0, 5, 0, 2, piece.data(), CTRL_PIECE_BYTES);
    reasm_expire(&c, 7004);  // ids 3 and 4 (last at 1003, 1004) expire; 1 and 5 stay
    daemon_datagram_one(&c, resp.data(), resp.size(), 7005);
    int fives = 0;
    for (const auto &s : c.reasm.slots)
        if (s.active && s.msg_id == 5) fives++;
    EXPECT_EQ(fives, 2);
    // A count that changes mid-message clears the slot.
    auto changed = bh::fragment(6, 0, 1, 1, 3, piece.data(), CTRL_PIECE_BYTES);
    daemon_datagram_one(&c, changed.data(), changed.size(), 7006);
    for (const auto &s : c.reasm.slots) EXPECT_FALSE(s.active && s.msg_id == 1);
    reasm_expire(&c, 20000);
    for (const auto &s : c.reasm.slots) EXPECT_FALSE(s.active);
    EXPECT_TRUE(browser_silent());
}

}  // namespace
