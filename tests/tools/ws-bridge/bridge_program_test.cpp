// The real zevrad-ws-bridge as a child process, against a fake daemon on a UDP socket of
// 127.0.0.1, with raw TCP clients: command line, relaying, frames, limits, time-outs, static
// files, the same-site rule and the shutdown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/ws-bridge/bridge_harness.h"

namespace {

const std::string kBridge = std::string(ZEVRA_BIN_DIR) + "/zevrad-ws-bridge";

const char kUsage[] =
    "usage: %s [--listen PORT] [--daemon HOST:PORT] [--bind ADDR]\n"
    "          [--http-root DIR] [-v]\n"
    "  --listen     ws:// + http port (default 8489)\n"
    "  --daemon     zevrad address (default 127.0.0.1:8488)\n"
    "  --bind       listen address (default 127.0.0.1; 0.0.0.0 = LAN)\n"
    "  --http-root  serve this directory to plain-HTTP GETs (the\n"
    "               bundled web client); default: WS upgrades only\n"
    "  -v           verbose\n";

TEST(BridgeCommandLine, UsageErrorsExitTwoWithTheUsageText) {
    std::string usage = kUsage;
    usage.replace(usage.find("%s"), 2, kBridge);
    std::vector<std::vector<std::string>> cases = {{"--listen"},
                                                   {"--daemon", "127.0.0.1"},
                                                   {"--bogus"},
                                                   {"-v", "--http-root"},
                                                   {"--daemon", std::string(64, 'h') + ":1"}};
    for (const auto &args : cases) {
        bh::child p;
        ASSERT_TRUE(p.start(kBridge, args));
        EXPECT_EQ(p.wait_exit(5000), 2) << args[0];
        EXPECT_EQ(p.output(), usage) << args[0];
    }
}

TEST(BridgeCommandLine, BadDaemonHostAndBadBindAndTakenPort) {
    bh::child p;
    ASSERT_TRUE(p.start(kBridge, {"--daemon", "localhost:8488", "--listen", "0"}));
    EXPECT_EQ(p.wait_exit(5000), 2);
    EXPECT_EQ(p.output(), "[error] zevrad-ws-bridge: bad daemon host 'localhost'\n");

    bh::child q;
    ASSERT_TRUE(q.start(kBridge, {"--bind", "my-host", "--listen", "0"}));
    EXPECT_EQ(q.wait_exit(5000), 1);
    EXPECT_EQ(q.output(), "[error] zevrad-ws-bridge: bad bind address 'my-host'\n");

    bh::fake_daemon d;
    bh::bridge_proc first;
    ASSERT_TRUE(first.launch(d.port));
    bh::child second;
    ASSERT_TRUE(second.start(kBridge, {"--listen", std::to_string(first.port)}));
    EXPECT_EQ(second.wait_exit(5000), 1);
    EXPECT_NE(second.output().find("bind :" + std::to_string(first.port) + " failed: "), std::string::npos);
}

TEST(BridgeCommandLine, StartLineAndLanWarning) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"--http-root", "/srv/web"}));
    EXPECT_NE(
        b.output().find("[info] zevrad-ws-bridge: listening on ws://127.0.0.1:" + std::to_string(b.port) +
                        " -> 127.0.0.1:" + std::to_string(d.port) + "; serving web client from /srv/web\n"),
        std::string::npos);
    EXPECT_EQ(b.output().find("clear text"), std::string::npos);

    bh::bridge_proc lan;
    ASSERT_TRUE(lan.launch(d.port, {"--bind", "0.0.0.0"}));
    EXPECT_TRUE(
        lan.wait_for_output("[warn] zevrad-ws-bridge: listening beyond this computer (0.0.0.0): "
                            "passwords and commands cross the network in clear text"));
}

TEST(BridgeRelay, CommandsAndAnswersBothWaysWithOneDaemonClientPerBrowser) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client one, two;
    ASSERT_TRUE(one.connect_to(b.port));
    ASSERT_TRUE(two.connect_to(b.port));
    std::string reply;
    ASSERT_TRUE(one.handshake("", &reply));
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    ASSERT_TRUE(two.handshake());

    auto help = bh::datagram(1, 1, "{\"command\":\"help\",\"req_id\":7}");
    ASSERT_TRUE(one.send_msg(help));
    std::vector<uint8_t> got;
    sockaddr_in from_one, from_two;
    ASSERT_TRUE(d.recv(&got, &from_one));
    EXPECT_EQ(got, help);
    ASSERT_TRUE(two.send_frame(1, help.data(), help.size()));  // text frames are relayed alike
    ASSERT_TRUE(d.recv(&got, &from_two));
    EXPECT_NE(from_one.sin_port, from_two.sin_port);

    auto answer = bh::datagram(2, 5, "{\"req_id\":7,\"type\":\"help\"}");
    d.send_to(from_two, answer);
    std::vector<uint8_t> msg;
    ASSERT_TRUE(two.recv_msg(&msg));
    EXPECT_EQ(msg, answer);

    // A response of three fragments becomes one message.
    std::string body = "{\"type\":\"big\",\"x\":\"" + std::string(130000, 'y') + "\"}";
    const uint8_t *p = (const uint8_t *)body.data();
    d.send_to(from_one, bh::fragment(5, 20, 1, 0, 3, p, 61440));
    d.send_to(from_one, bh::fragment(5, 21, 1, 1, 3, p + 61440, 61440));
    d.send_to(from_one, bh::fragment(5, 22, 1, 2, 3, p + 122880, body.size() - 122880));
    ASSERT_TRUE(one.recv_msg(&msg));
    ASSERT_EQ(msg.size(), body.size() + 5);
    EXPECT_EQ(msg[0], 2);
    EXPECT_EQ(std::string(msg.begin() + 5, msg.end()), body);

    // A command too large for one datagram reaches the daemon as command fragments.
    std::string jumbo = "{\"command\":\"x\",\"pad\":\"" + std::string(100000, 'p') + "\"}";
    ASSERT_TRUE(one.send_msg(bh::datagram(1, 9, jumbo)));
    std::string joined;
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(d.recv(&got, &from_one));
        EXPECT_EQ(got[0], 4);
        joined.append(got.begin() + 13, got.end());
    }
    EXPECT_EQ(joined, jumbo);
}

TEST(BridgeWsFrames, PingPongCloseAndUnsupportedOpcode) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"-v"}));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    ASSERT_TRUE(c.handshake());
    ASSERT_TRUE(c.send_frame(9, "abc", 3));
    uint8_t op;
    std::vector<uint8_t> p;
    ASSERT_TRUE(c.recv_frame(&op, &p));
    EXPECT_EQ(op, 10);
    EXPECT_EQ(std::string(p.begin(), p.end()), "abc");
    ASSERT_TRUE(c.send_frame(8, "", 0));
    ASSERT_TRUE(c.recv_frame(&op, &p));
    EXPECT_EQ(op, 8);
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(c.closed_within(2000));

    bh::tcp_client e;
    ASSERT_TRUE(e.connect_to(b.port));
    ASSERT_TRUE(e.handshake());
    ASSERT_TRUE(e.send_frame(0, "x", 1, false));  // a continuation frame
    EXPECT_TRUE(e.closed_within(2000));
    EXPECT_TRUE(b.wait_for_output("[debug] zevrad-ws-bridge: unsupported opcode 0x0"));
    EXPECT_TRUE(b.wait_for_output("client closed: rx failed (drops=0)"));
}

TEST(BridgeWsFrames, UpgradeAndFirstFrameInOneWriteLosesTheFrame) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    std::string req =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string frame = {(char)0x82, (char)0x80 | 6, 0, 0, 0, 0, 1, 0, 0, 0, 1, 'x'};
    ASSERT_TRUE(c.send_str(req + frame));
    std::vector<uint8_t> got;
    sockaddr_in from;
    EXPECT_FALSE(d.recv(&got, &from, 300));
    auto m = bh::datagram(1, 0, "{}");
    ASSERT_TRUE(c.read_upgrade_reply());
    ASSERT_TRUE(c.send_msg(m));
    ASSERT_TRUE(d.recv(&got, &from));
    EXPECT_EQ(got, m);
}

// Source addresses 127.0.0.first onwards, each taken by BRIDGE_PER_ADDRESS_MAX connections.
std::string address(int n) { return "127.0.0." + std::to_string(n); }

TEST(BridgeLimits, FullOfSignedInBrowsersRejectsTheThirtyThirdAndHugeHeadIsClosed) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    std::vector<bh::tcp_client> clients(32);
    for (size_t i = 0; i < clients.size(); i++)
        ASSERT_TRUE(bh::signed_in_client(&clients[i], b.port, &d, address(2 + (int)i / 8).c_str())) << i;
    bh::tcp_client extra;
    ASSERT_TRUE(extra.connect_to(b.port, 2000, "127.0.0.9"));
    EXPECT_TRUE(extra.closed_within(2000));
    EXPECT_TRUE(b.wait_for_output("[warn] zevrad-ws-bridge: MAX_CLIENTS reached; rejecting"));
    ASSERT_TRUE(clients[0].send_msg(bh::datagram(1, 0, "{}")));  // the others are untouched
    std::vector<uint8_t> got;
    sockaddr_in from;
    EXPECT_TRUE(d.recv(&got, &from));

    close(clients[31].fd);
    clients[31].fd = -1;
    ASSERT_TRUE(b.wait_for_output("client closed: ws eof"));
    bh::tcp_client head;
    ASSERT_TRUE(head.connect_to(b.port, 2000, "127.0.0.9"));
    head.send_str("GET / HTTP/1.1\r\nX-Long: " + std::string(8200, 'a'));
    EXPECT_TRUE(head.closed_within(2000));
    EXPECT_TRUE(b.wait_for_output("client closed: rx failed"));
}

TEST(BridgeLimits, FullBridgeEvictsTheOldestConnectionThatHasNotSignedIn) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client oldest;
    ASSERT_TRUE(oldest.connect_to(b.port, 2000, "127.0.0.2"));
    ASSERT_TRUE(oldest.handshake());
    std::vector<bh::tcp_client> signed_in(24), newer(7);
    for (size_t i = 0; i < signed_in.size(); i++)
        ASSERT_TRUE(bh::signed_in_client(&signed_in[i], b.port, &d, address(3 + (int)i / 8).c_str()));
    for (auto &c : newer) {
        ASSERT_TRUE(c.connect_to(b.port, 2000, "127.0.0.6"));
        ASSERT_TRUE(c.handshake());
    }
    bh::tcp_client comer;
    ASSERT_TRUE(comer.connect_to(b.port, 2000, "127.0.0.7"));
    ASSERT_TRUE(comer.handshake());
    EXPECT_TRUE(oldest.closed_within(2000));
    EXPECT_TRUE(b.wait_for_output("client closed: evicted"));
    // Signed-in browsers and the newer connections are untouched.
    std::vector<uint8_t> got;
    sockaddr_in from;
    for (bh::tcp_client *c : {&signed_in[0], &signed_in[23], &newer[0], &comer}) {
        ASSERT_TRUE(c->send_msg(bh::datagram(1, 0, "{}")));
        EXPECT_TRUE(d.recv(&got, &from));
    }
}

TEST(BridgeLimits, OneAddressHoldsAtMostEightConnections) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    std::vector<bh::tcp_client> clients(8);
    for (auto &c : clients) {
        ASSERT_TRUE(c.connect_to(b.port, 2000, "127.0.0.2"));
        ASSERT_TRUE(c.handshake());
    }
    bh::tcp_client ninth;
    ASSERT_TRUE(ninth.connect_to(b.port, 2000, "127.0.0.2"));
    EXPECT_TRUE(ninth.closed_within(2000));
    EXPECT_TRUE(
        b.wait_for_output("[warn] zevrad-ws-bridge: 127.0.0.2 already holds 8 connections; rejecting"));
    bh::tcp_client other;
    ASSERT_TRUE(other.connect_to(b.port, 2000, "127.0.0.3"));
    EXPECT_TRUE(other.handshake());
    // A freed connection makes room for the address again.
    close(clients[0].fd);
    clients[0].fd = -1;
    ASSERT_TRUE(b.wait_for_output("client closed: ws eof"));
    bh::tcp_client again;
    ASSERT_TRUE(again.connect_to(b.port, 2000, "127.0.0.2"));
    EXPECT_TRUE(again.handshake());
}

TEST(BridgeLimits, FrameBeyondTheReceiveCapClosesTheConnection) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    ASSERT_TRUE(c.handshake());
    std::vector<uint8_t> huge(4194341, 1);
    c.send_frame(2, huge.data(), huge.size());
    EXPECT_TRUE(c.closed_within(5000));
    EXPECT_TRUE(b.wait_for_output("client closed: ws frame exceeds jumbo cap"));

    // The largest command (a 4 MiB body) still arrives and is fragmented.
    bh::tcp_client e;
    ASSERT_TRUE(e.connect_to(b.port));
    ASSERT_TRUE(e.handshake());
    std::vector<uint8_t> cmd(5 + 4194304, 'c');
    cmd[0] = 1;
    ASSERT_TRUE(e.send_msg(cmd));
    std::vector<uint8_t> got;
    sockaddr_in from;
    int n = 0;
    while (d.recv(&got, &from, 2000)) n++;
    EXPECT_EQ(n, 69);
    // One byte more is answered as the daemon answers it, and the connection stays.
    cmd.push_back('c');
    ASSERT_TRUE(e.send_msg(cmd));
    std::vector<uint8_t> msg;
    ASSERT_TRUE(e.recv_msg(&msg, 10000));
    EXPECT_EQ(std::string(msg.begin() + 5, msg.end()),
              "{\"type\":\"error\",\"error\":\"command too large (4194305 bytes); the limit is 4194304 bytes\","
              "\"code\":\"command_too_large\"}");
    EXPECT_FALSE(d.recv(&got, &from, 200));
    ASSERT_TRUE(e.send_msg(bh::datagram(1, 0, "{}")));
    EXPECT_TRUE(d.recv(&got, &from));
}

// Eight connections of a local program from 127.0.0.1 that never sign in do not keep the
// station's own browser out: it takes the place of the oldest of them.
TEST(BridgeLimits, TheStationsOwnBrowserAlwaysGetsAConnection) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    std::vector<bh::tcp_client> squatters(8);
    for (auto &c : squatters) {
        ASSERT_TRUE(c.connect_to(b.port));
        ASSERT_TRUE(c.handshake());
    }
    bh::tcp_client browser;
    ASSERT_TRUE(browser.connect_to(b.port));
    ASSERT_TRUE(browser.handshake());
    EXPECT_TRUE(squatters[0].closed_within(3000));
    EXPECT_TRUE(b.wait_for_output("127.0.0.1 already holds 8 connections; closing its oldest that has not signed in"));
    ASSERT_TRUE(browser.send_msg(bh::datagram(1, 0, "{\"command\":\"help\"}")));
    std::vector<uint8_t> got;
    sockaddr_in from;
    EXPECT_TRUE(d.recv(&got, &from));
}

// The daemon sees each browser at its own address, so its limits per address apply to browsers
// one by one and not to the bridge as a whole.
TEST(BridgeRelay, EachBrowserReachesTheDaemonFromItsOwnAddress) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    for (const char *ip : {"127.0.0.7", "127.0.0.1", "127.3.2.1"}) {
        bh::tcp_client c;
        ASSERT_TRUE(c.connect_to(b.port, 2000, ip));
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(c.send_msg(bh::datagram(1, 0, "{}")));
        std::vector<uint8_t> got;
        sockaddr_in from;
        ASSERT_TRUE(d.recv(&got, &from)) << ip;
        char seen[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, seen, sizeof seen);
        EXPECT_STREQ(seen, ip);
    }
}

TEST(BridgeTimeouts, IdleAndPongTimeoutsWithShortenedLimits) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(
        b.launch(d.port, {}, {"ZEVRA_WS_IDLE_MS=300", "ZEVRA_WS_PING_MS=200", "ZEVRA_WS_PONG_MS=700"}));
    bh::tcp_client idle, mute, answering;
    ASSERT_TRUE(idle.connect_to(b.port));
    ASSERT_TRUE(mute.connect_to(b.port));
    ASSERT_TRUE(answering.connect_to(b.port));
    ASSERT_TRUE(mute.handshake());
    ASSERT_TRUE(answering.handshake());
    EXPECT_TRUE(idle.closed_within(3000));
    EXPECT_TRUE(b.wait_for_output("client closed: tick close"));
    // The mute browser gets Pings and, answering none, is closed; the other answers and stays.
    int pings = 0;
    uint64_t end = bh::now_ms() + 2500;
    bool mute_closed = false;
    while (bh::now_ms() < end) {
        uint8_t op;
        std::vector<uint8_t> p;
        if (answering.recv_frame(&op, &p, 20) && op == 9) {
            answering.send_frame(10, "", 0);
            pings++;
        }
        if (!mute_closed && !mute.fill(1)) mute_closed = true;
    }
    EXPECT_TRUE(mute_closed);
    EXPECT_GE(pings, 5);
    EXPECT_TRUE(b.wait_for_output("[info] zevrad-ws-bridge: pong timeout ("));
    ASSERT_TRUE(answering.send_msg(bh::datagram(1, 0, "{}")));
    std::vector<uint8_t> got;
    sockaddr_in from;
    EXPECT_TRUE(d.recv(&got, &from));
}

TEST(BridgeTimeouts, SlowHeadAndWebSocketNotSignedInAreClosed) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {}, {"ZEVRA_WS_HEAD_MS=300", "ZEVRA_WS_SIGNIN_MS=600"}));
    bh::tcp_client slow, signed_in, unsigned_ws;
    ASSERT_TRUE(slow.connect_to(b.port));
    ASSERT_TRUE(slow.send_str("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    // Signed in first, so its sign-in deadline has passed when the other's has.
    ASSERT_TRUE(bh::signed_in_client(&signed_in, b.port, &d, "127.0.0.1"));
    ASSERT_TRUE(unsigned_ws.connect_to(b.port));
    ASSERT_TRUE(unsigned_ws.handshake());
    EXPECT_TRUE(slow.closed_within(3000));
    EXPECT_TRUE(b.wait_for_output("client closed: tick close"));
    // Pings are answered, but that is no sign-in.
    uint64_t end = bh::now_ms() + 3000;
    bool closed = false;
    while (!closed && bh::now_ms() < end) {
        uint8_t op;
        std::vector<uint8_t> p;
        if (!unsigned_ws.recv_frame(&op, &p, 50))
            closed = unsigned_ws.closed_within(1);
        else if (op == 9)
            unsigned_ws.send_frame(10, "", 0);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(b.wait_for_output("[info] zevrad-ws-bridge: not signed in within 600 ms"));
    ASSERT_TRUE(signed_in.send_msg(bh::datagram(1, 0, "{}")));
    std::vector<uint8_t> got;
    sockaddr_in from;
    EXPECT_TRUE(d.recv(&got, &from));
}

TEST(BridgeTimeouts, UnfinishedReassemblyExpires) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {}, {"ZEVRA_WS_REASSEMBLY_MS=200"}));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    ASSERT_TRUE(c.handshake());
    ASSERT_TRUE(c.send_msg(bh::datagram(1, 0, "{}")));
    std::vector<uint8_t> got;
    sockaddr_in from;
    ASSERT_TRUE(d.recv(&got, &from));
    std::vector<uint8_t> piece(61440, 'e');
    d.send_to(from, bh::fragment(6, 1, 77, 0, 2, piece.data(), piece.size()));
    EXPECT_TRUE(
        b.wait_for_output("[warn] zevrad-ws-bridge: reassembly expired (msg_id=77, 1/2 fragments)", 3000));
}

// A web root inside a temporary folder, so a file can lie just outside it.
struct web_root {
    std::string outside = bh::temp_dir();
    std::string dir = outside + "/web";
    web_root() {
        mkdir(dir.c_str(), 0700);
        test_write_file(dir + "/index.html", "<html>hi</html>");
        test_write_file(dir + "/app.js", "console.log(1)");
        test_write_file(dir + "/logo.PNG", "png?");
        mkdir((dir + "/sub").c_str(), 0700);
    }
};

std::string get(int port, const std::string &request) {
    bh::tcp_client c;
    if (!c.connect_to(port)) return "";
    c.send_str(request);
    return c.read_until_close();
}

std::string response(const char *status, const char *type, const std::string &body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n" + body;
}

TEST(BridgeStaticFiles, AnswersRefusalsAndNoWayOut) {
    web_root root;
    test_write_file(root.outside + "/secret.txt", "secret");
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"--http-root", root.dir}));
    const char *text = "text/plain; charset=utf-8";
    struct row {
        std::string request;
        std::string want;
    } rows[] = {
        {"GET / HTTP/1.1\r\n\r\n", response("200 OK", "text/html; charset=utf-8", "<html>hi</html>")},
        {"GET /app.js?v=3&x=..\\ HTTP/1.1\r\n\r\n", response("200 OK", "text/javascript", "console.log(1)")},
        {"GET /logo.PNG HTTP/1.1\r\n\r\n", response("200 OK", "application/octet-stream", "png?")},
        {"GET /../secret.txt HTTP/1.1\r\n\r\n", response("404 Not Found", text, "Bad path.\n")},
        {"GET /sub\\..\\x HTTP/1.1\r\n\r\n", response("404 Not Found", text, "Bad path.\n")},
        {"GET http://127.0.0.1/index.html HTTP/1.1\r\n\r\n", response("404 Not Found", text, "Bad path.\n")},
        {"GET /missing.css HTTP/1.1\r\n\r\n", response("404 Not Found", text, "No such file.\n")},
        {"GET /sub HTTP/1.1\r\n\r\n", response("404 Not Found", text, "No such file.\n")},
        {"POST / HTTP/1.1\r\n\r\n", response("405 Method Not Allowed", text, "GET only.\n")},
        {"HEAD / HTTP/1.1\r\n\r\n", response("405 Method Not Allowed", text, "GET only.\n")},
        {"get / HTTP/1.1\r\n\r\n", response("405 Method Not Allowed", text, "GET only.\n")},
        {"GET\r\nHost: 127.0.0.1\r\n\r\n", ""},  // only a method: closed without a response
        // A NUL would end the path before what the request names.
        {std::string("GET /index.html\0.png HTTP/1.1\r\n\r\n", 33), response("400 Bad Request", text, "Bad request line.\n")},
        {"GET /index.html\x01 HTTP/1.1\r\n\r\n", response("400 Bad Request", text, "Bad request line.\n")},
    };
    for (const auto &r : rows) EXPECT_EQ(get(b.port, r.request), r.want) << r.request;
    EXPECT_TRUE(b.wait_for_output("client closed: http bad request line (drops=0)"));
}

TEST(BridgeStaticFiles, LargeFileAndTooLargeFile) {
    web_root root;
    std::string big(3 << 20, 'B');
    test_write_file(root.dir + "/big.wasm", big);
    FILE *f = fopen((root.dir + "/huge.bin").c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), 300000000), 0);  // sparse: no 300 MB written
    fclose(f);
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"--http-root", root.dir}));
    EXPECT_EQ(get(b.port, "GET /big.wasm HTTP/1.1\r\n\r\n"), response("200 OK", "application/wasm", big));
    EXPECT_EQ(get(b.port, "GET /huge.bin HTTP/1.1\r\n\r\n"),
              response("500 Internal Server Error", "text/plain; charset=utf-8", "File too large.\n"));
}

TEST(BridgeStaticFiles, OnlyRegularFilesInsideTheRootAreServed) {
    web_root root;
    test_write_file(root.outside + "/secret.txt", "secret");
    ASSERT_EQ(symlink((root.outside + "/secret.txt").c_str(), (root.dir + "/passwd").c_str()), 0);
    ASSERT_EQ(symlink(root.outside.c_str(), (root.dir + "/sub/out").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (root.dir + "/zero").c_str()), 0);
    ASSERT_EQ(symlink("app.js", (root.dir + "/alias.js").c_str()), 0);
    ASSERT_EQ(mkfifo((root.dir + "/pipe").c_str(), 0600), 0);
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"--http-root", root.dir}));
    const std::string none = response("404 Not Found", "text/plain; charset=utf-8", "No such file.\n");
    struct row {
        const char *path;
        std::string want;
    } rows[] = {
        {"/passwd", none},
        {"/sub/out/secret.txt", none},
        {"/zero", none},
        {"/pipe", none},
        {"/alias.js", response("200 OK", "text/javascript", "console.log(1)")},
        {"/", response("200 OK", "text/html; charset=utf-8", "<html>hi</html>")},
    };
    for (const auto &r : rows)
        EXPECT_EQ(get(b.port, std::string("GET ") + r.path + " HTTP/1.1\r\n\r\n"), r.want) << r.path;
}

// Resident memory of a process in KiB (VmRSS), -1 when unknown.
long rss_kib(pid_t pid) {
    std::string status = test_read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

TEST(BridgeStaticFiles, UnreadDownloadsHoldOnePieceEachAndArriveWhole) {
    web_root root;
    std::string big(20 << 20, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 65536);
    test_write_file(root.dir + "/big.bin", big);
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port, {"--http-root", root.dir}));
    std::vector<bh::tcp_client> readers(16);
    for (size_t i = 0; i < readers.size(); i++) {
        ASSERT_TRUE(readers[i].connect_to(b.port, 2000, address(2 + (int)i / 8).c_str()));
        ASSERT_TRUE(readers[i].send_str("GET /big.bin HTTP/1.1\r\n\r\n"));
    }
    for (auto &r : readers) {  // every answer has begun
        uint64_t end = bh::now_ms() + 3000;
        while (r.inbuf.empty() && bh::now_ms() < end) ASSERT_TRUE(r.fill(50));
        ASSERT_FALSE(r.inbuf.empty());
    }
    long kib = rss_kib(b.pid);
    ASSERT_GT(kib, 0);
    EXPECT_LT(kib, 64 * 1024) << "16 unread downloads of 20 MiB";
    std::string got = readers[0].read_until_close(10000);
    EXPECT_EQ(got, response("200 OK", "application/octet-stream", big));
}

TEST(BridgeStaticFiles, WithoutRootEveryGetGetsTheNoticeAndUpgradesStillWork) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    EXPECT_EQ(get(b.port, "GET /index.html HTTP/1.1\r\n\r\n"),
              response("404 Not Found", "text/plain; charset=utf-8",
                       "Zevra ws-bridge: no web client bundled.\n"
                       "This port speaks WebSocket for Zevra clients; static files are\n"
                       "served only when the bridge is given --http-root (zevrad passes\n"
                       "it the web/ directory it finds next to its binary, or --web-root).\n"));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    EXPECT_TRUE(c.handshake());
}

TEST(BridgeSiteRule, PagesOfOtherSitesAreRefusedWith403) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    std::string own = "127.0.0.1:" + std::to_string(b.port);
    struct row {
        std::string headers;
        bool allowed;
    } rows[] = {
        {"Origin: http://" + own + "\r\n", true},
        {"Origin: http://localhost:" + std::to_string(b.port) + "\r\n", true},
        {"Origin: http://evil.example\r\n", false},
        {"Origin: http://" + own + "\r\n", false},  // Host of another name (DNS rebinding)
    };
    int i = 0;
    for (const auto &r : rows) {
        bh::tcp_client c;
        ASSERT_TRUE(c.connect_to(b.port));
        std::string host = i == 1 ? "localhost:" + std::to_string(b.port) : i == 3 ? "evil.example" : own;
        std::string req = "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + r.headers +
                          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
        c.send_str(req);
        std::string got = c.read_until_close(r.allowed ? 300 : 3000);
        if (r.allowed) {
            EXPECT_EQ(got.rfind("HTTP/1.1 101 ", 0), 0u) << i;
        } else {
            EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << i << got;
        }
        i++;
    }
    EXPECT_TRUE(
        b.wait_for_output("[warn] zevrad-ws-bridge: refused a WebSocket upgrade from another site "
                          "(Origin 'http://evil.example'"));
}

TEST(BridgeSiteRule, RefusedHeadersAreLoggedWithoutTheirControlCharacters) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client c;
    ASSERT_TRUE(c.connect_to(b.port));
    c.send_str("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
               "\r\nOrigin: http://evil.example\x1b[2J\x7f\xc2\x9b"
               "0m\r\n"
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: abc\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(c.read_until_close(3000).rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    ASSERT_TRUE(b.wait_for_output("(Origin 'http://evil.example?[2J???0m', Host"));
    const std::string out = b.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x7f'), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
}

TEST(BridgeShutdown, SigintSendsCloseToEveryBrowserAndExitsZero) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client one, two;
    ASSERT_TRUE(one.connect_to(b.port));
    ASSERT_TRUE(two.connect_to(b.port));
    ASSERT_TRUE(one.handshake());
    ASSERT_TRUE(two.handshake());
    b.signal(SIGINT);
    for (auto *c : {&one, &two}) {
        uint8_t op = 0;
        std::vector<uint8_t> p;
        ASSERT_TRUE(c->recv_frame(&op, &p, 3000));
        EXPECT_EQ(op, 8);
    }
    EXPECT_EQ(b.wait_exit(3000), 0);
    EXPECT_NE(b.output().find("[info] zevrad-ws-bridge: shutting down\n"), std::string::npos);
}

TEST(BridgeBackpressure, BrowserThatStopsReadingLosesOldestMessagesCounted) {
    bh::fake_daemon d;
    bh::bridge_proc b;
    ASSERT_TRUE(b.launch(d.port));
    bh::tcp_client c;
    // Signed in, as a page is, so that a slow run is not cut short by the sign-in limit.
    ASSERT_TRUE(bh::signed_in_client(&c, b.port, &d, "127.0.0.1"));
    int rcv = 4096;
    setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    ASSERT_TRUE(c.send_msg(bh::datagram(1, 0, "{}")));
    std::vector<uint8_t> got;
    sockaddr_in from;
    ASSERT_TRUE(d.recv(&got, &from));
    std::string body(60000, 'e');
    for (int i = 0; i < 1000; i++) {  // 60 MB, far more than the 8 MiB queue and socket buffers
        d.send_to(from, bh::datagram(3, (uint16_t)i, body));
        if (i % 4 == 3) usleep(1000);  // paced, so the bridge's datagram socket does not overflow
    }
    usleep(200000);
    close(c.fd);
    c.fd = -1;
    EXPECT_TRUE(b.wait_for_output("client closed: ", 3000));
    std::string log = b.output();
    size_t at = log.find("(drops=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(atoi(log.c_str() + at + 7), 0);
    EXPECT_EQ(b.wait_exit(100), -1);  // still running
}

}  // namespace
