#include "daemon/control/udp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "daemon/control/udp_server_limits.h"
#include "daemon/control/control_log.h"
#include "tests/daemon/core/control_client.h"
#include "tests/daemon/core/control_log_lines.h"

namespace {

std::atomic<int64_t> g_fake_now{1000000};
int64_t fake_clock() { return g_fake_now.load(); }

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        ctl_log_set_observer(ControlLogLines::cb, &log);
        udp_server_config cfg;
        cfg.port = 0;
        cfg.user = this;
        cfg.command_cb = [](const char *text, void *u) {
            auto *self = static_cast<Server *>(u);
            self->commands++;
            if (self->on_command) self->on_command(text);
        };
        cfg.data_cb = [](uint8_t, const uint8_t *, size_t len, void *u) {
            static_cast<Server *>(u)->audio_bytes += len;
        };
        s = udp_server_create(&cfg);
        ASSERT_NE(s, nullptr);
        udp_server_set_clock(s, fake_clock);
        th = std::thread([this] { udp_server_run(s); });
        ASSERT_EQ(udp_server_wait_started(s, 2000), 1);
        port = udp_server_bound_port(s);
    }
    void TearDown() override {
        udp_server_stop(s);
        th.join();
        udp_server_destroy(s);
        ctl_log_set_observer(nullptr, nullptr);
    }
    udp_server *s = nullptr;
    std::thread th;
    uint16_t port = 0;
    std::atomic<int> commands{0};
    std::atomic<size_t> audio_bytes{0};
    std::function<void(const char *)> on_command;
    ControlLogLines log;
};

}  // namespace

TEST_F(Server, AnswersWithReqIdFirst) {
    on_command = [this](const char *) {
        udp_server_set_current_req_id(s, 7);
        udp_server_send_response(s, 0, "{\"type\":\"help\"}");
        udp_server_set_current_req_id(s, -1);
    };
    ControlClient c(port);
    EXPECT_EQ(c.request("{\"command\":\"help\"}"), "{\"req_id\":7,\"type\":\"help\"}");
}

TEST_F(Server, LongResponsesAreFragmentedAndCapped) {
    size_t want = 0;
    // Long answers go only to a source with a session.
    on_command = [this, &want](const char *) {
        udp_server_session_create_for_current_request(s, "t", 0, "", 0, false);
        udp_server_send_response(s, 0, std::string(want, 'x').c_str());
    };
    ControlClient c(port);
    struct Case {
        size_t len;
        int frags;
    } cases[] = {{65502, 0}, {65503, 1}, {UDP_MAX_LOGICAL - 32, 1}};
    for (const auto &k : cases) {
        want = k.len;
        const int before = c.fragmented_messages();
        std::string r = c.request("{}");
        EXPECT_EQ(r.size(), k.len);
        EXPECT_EQ(c.fragmented_messages() - before, k.frags);
    }
    want = UDP_MAX_LOGICAL - 31;
    EXPECT_EQ(c.request("{}"),
              "{\"type\":\"error\",\"error\":\"response too large (4194273 bytes); narrow the query "
              "(limit/paging)\","
              "\"code\":\"response_too_large\"}");
}

TEST_F(Server, MalformedDatagramsAreLoggedNeverAnswered) {
    on_command = [this](const char *) { udp_server_send_response(s, 0, "{\"type\":\"ok\"}"); };
    ControlClient c(port);
    struct Case {
        std::vector<uint8_t> bytes;
        const char *log;
    } cases[] = {
        {{1, 0, 0}, "UDP packet too small (3 bytes)"},
        {{1, 0, 0, 0, 9, '{', '}'}, "UDP packet truncated"},
        {{0x02, 0, 0, 0, 2, '{', '}'}, "Unknown UDP message type: 0x02"},
        {{0x11, 0, 0, 0, 0}, "Unknown UDP message type: 0x11"},
        {{0x04, 0, 0, 0, 3, 0, 1, 0}, "cmd fragment shorter than its subheader (3 B)"},
        {{0x04, 0, 0, 0, 9, 0, 1, 0, 0, 0, 70, 0, 0, 'x'},
         "cmd fragment rejected (msg_id=1 idx=0 count=70 len=1)"},
    };
    for (const auto &k : cases) {
        c.send_raw(k.bytes.data(), k.bytes.size());
        ControlMessage m;
        EXPECT_FALSE(c.receive(&m, 150)) << k.log;
        EXPECT_TRUE(log.has(k.log)) << k.log;
    }
    EXPECT_EQ(commands.load(), 0);
    // Bytes beyond 5 + len are ignored; the command is handled.
    std::vector<uint8_t> extra = {1, 0, 0, 0, 2, '{', '}', 'j', 'u', 'n', 'k'};
    c.send_raw(extra.data(), extra.size());
    ControlMessage m;
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.text, "{\"type\":\"ok\"}");
    // Audio goes to the data callback.
    c.send_datagram(CTRL_TYPE_AUDIO_TX, "abcd", 4);
    for (int i = 0; i < 100 && audio_bytes.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(audio_bytes.load(), 4u);
}

TEST_F(Server, FragmentedCommandIsAssembled) {
    std::string got;
    on_command = [this, &got](const char *text) {
        got = text;
        udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
    };
    ControlClient c(port);
    std::string cmd = "{\"command\":\"x\",\"pad\":\"" + std::string(3 * CTRL_PIECE_BYTES, 'p') + "\"}";
    EXPECT_EQ(c.request(cmd), "{\"type\":\"ok\"}");
    EXPECT_EQ(got, cmd);
}

TEST_F(Server, TicketAnswersLaterFromAnotherThread) {
    reply_ticket t{};
    on_command = [this, &t](const char *) {
        udp_server_set_current_req_id(s, 9);
        EXPECT_TRUE(udp_server_capture_reply_ticket(s, &t));
        udp_server_set_current_req_id(s, -1);
    };
    ControlClient c(port);
    c.send_command("{}");
    for (int i = 0; i < 200 && commands.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread([this, &t] { udp_server_send_response_ticket(s, &t, "{\"type\":\"late\"}"); }).join();
    ControlMessage m;
    ASSERT_TRUE(c.receive(&m));
    EXPECT_EQ(m.text, "{\"req_id\":9,\"type\":\"late\"}");
    // No command in flight now: a direct answer has nobody to go to.
    udp_server_send_response(s, 0, "{}");
    EXPECT_TRUE(log.has("send_response: no in-flight request to reply to"));
    reply_ticket blank{};
    udp_server_send_response_ticket(s, &blank, "{}");
    EXPECT_FALSE(c.receive(&m, 100));
}

TEST_F(Server, CaptureKeepsTheLastAnswer) {
    arena *a = arena_create(4096);
    const char *captured = nullptr;
    on_command = [&](const char *) {
        ASSERT_TRUE(udp_server_begin_response_capture(s, a));
        EXPECT_FALSE(udp_server_begin_response_capture(s, a));
        udp_server_send_response(s, 0, "{\"n\":1}");
        udp_server_send_response(s, 0, "{\"n\":2}");
        captured = udp_server_end_response_capture(s);
    };
    ControlClient c(port);
    c.send_command("{}");
    ControlMessage m;
    EXPECT_FALSE(c.receive(&m, 200));
    ASSERT_NE(captured, nullptr);
    EXPECT_STREQ(captured, "{\"n\":2}");
    arena_destroy(a);
}

TEST_F(Server, HeldLogLinesAreWrittenAfterRelease) {
    udp_server_lock(s);
    const size_t before = log.count();
    for (int i = 0; i < 17; i++) udp_server_log(s, CTL_WARN, "held %d", i);
    EXPECT_EQ(log.count(), before);
    udp_server_unlock(s);
    EXPECT_TRUE(log.has("held 0"));
    EXPECT_TRUE(log.has("held 15"));
    EXPECT_FALSE(log.has("held 16"));
    EXPECT_TRUE(log.has("udp_server: 1 log line dropped (more than 16 while the session table was locked)"));
}

TEST(ServerBind, TakenPortFailsTheBind) {
    ControlLogLines log;
    ctl_log_set_observer(ControlLogLines::cb, &log);
    udp_server_config cfg;
    cfg.port = 0;
    udp_server *a = udp_server_create(&cfg);
    std::thread ta([a] { udp_server_run(a); });
    ASSERT_EQ(udp_server_wait_started(a, 2000), 1);
    cfg.port = udp_server_bound_port(a);
    udp_server *b = udp_server_create(&cfg);
    udp_server_run(b);  // returns at once
    EXPECT_EQ(udp_server_wait_started(b, 0), -1);
    EXPECT_TRUE(log.has("Failed to bind UDP port " + std::to_string(cfg.port) + ": Address already in use"));
    udp_server_destroy(b);
    udp_server_stop(a);
    ta.join();
    udp_server_destroy(a);
    ctl_log_set_observer(nullptr, nullptr);
}

TEST_F(Server, LargestCommandAcceptedAndOversizeRefused) {
    std::atomic<size_t> got_len{0};
    on_command = [&](const char *text) { got_len = std::strlen(text); };
    ControlClient c(port);
    // 69 fragments, exactly 4 MiB. Loopback may still drop a fragment on a loaded machine: a lost
    // message is sent again (a new msg_id), as a client would after its time-out.
    for (int attempt = 0; attempt < 3 && got_len.load() == 0; attempt++) {
        c.send_command(std::string(UDP_MAX_LOGICAL, 'c'));
        for (int i = 0; i < 300 && got_len.load() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got_len.load(), UDP_MAX_LOGICAL);
    // One byte more would need a 70th fragment, or a 69th piece past the cap: both refused.
    c.send_fragment(3, 68, 69, std::string(16385, 'c'));
    for (int i = 0; i < 50 && !log.has("cmd fragment rejected (msg_id=3 idx=68 count=69 len=16385)"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.has("cmd fragment rejected (msg_id=3 idx=68 count=69 len=16385)"));
    // Two senders with the same msg_id, interleaved, with a duplicate: both complete, separately.
    ControlClient d(port);
    got_len = 0;
    std::vector<std::string> texts;
    std::mutex mu;
    on_command = [&](const char *text) {
        std::lock_guard<std::mutex> g(mu);
        texts.push_back(text);
    };
    const std::string a(CTRL_PIECE_BYTES, 'a'), b(CTRL_PIECE_BYTES, 'b');
    c.send_fragment(1, 0, 2, a);
    d.send_fragment(1, 0, 2, b);
    c.send_fragment(1, 0, 2, b);  // duplicate index, ignored
    d.send_fragment(1, 1, 2, "B");
    c.send_fragment(1, 1, 2, "A");
    for (int i = 0; i < 100; i++) {
        {
            std::lock_guard<std::mutex> g(mu);
            if (texts.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0] == b + "B") << texts[0].substr(0, 20);
    EXPECT_TRUE(texts[1] == a + "A") << texts[1].substr(0, 20);
}

TEST(ServerBind, ServesOnly127001UnlessOpenedToTheNetwork) {
    for (bool open : {false, true}) {
        udp_server_config cfg;
        cfg.port = 0;
        cfg.open_to_network = open;
        udp_server *s = nullptr;
        cfg.user = &s;
        cfg.command_cb = [](const char *, void *u) {
            udp_server_send_response(*static_cast<udp_server **>(u), 0, "{}");
        };
        s = udp_server_create(&cfg);
        std::thread t([s] { udp_server_run(s); });
        ASSERT_EQ(udp_server_wait_started(s, 2000), 1);
        ControlClient c(udp_server_bound_port(s));
        c.set_server_ip("127.0.0.2");  // another address of this machine
        EXPECT_EQ(c.request("{}", 300).empty(), !open);
        c.set_server_ip("127.0.0.1");
        EXPECT_EQ(c.request("{}", 2000), "{}");
        udp_server_stop(s);
        t.join();
        udp_server_destroy(s);
    }
}

namespace {

// Everything the client sent before now has been handled once this answers: the server takes
// datagrams one at a time in arrival order, and a loopback datagram is queued at once.
void settle(ControlClient &marker) { ASSERT_EQ(marker.request("mark"), "{\"type\":\"ok\"}"); }

size_t count_lines(ControlLogLines &log, const std::string &part) {
    std::lock_guard<std::mutex> g(log.mu);
    size_t n = 0;
    for (const auto &l : log.lines) n += l.find(part) != std::string::npos;
    return n;
}

// Messages waiting on the client's socket now.
int drain(ControlClient &c) {
    int n = 0;
    ControlMessage m;
    while (c.receive(&m, 20)) n++;
    return n;
}

}  // namespace

TEST_F(Server, JunkIsLoggedAFewTimesPerSourceWithASummary) {
    g_fake_now = 5000000;
    on_command = [this](const char *text) {
        if (std::strcmp(text, "mark") == 0)
            udp_server_session_create_for_current_request(s, "m", 0, "", 0, false);
        udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
    };
    ControlClient marker(port);
    settle(marker);
    log.clear();
    const uint8_t junk[2] = {0x7f, 0};
    // Each source gets its burst of lines while the overall budget lasts; the rest are counted.
    struct Source {
        const char *ip;
        size_t logged;
    } sources[] = {
        {"127.0.0.2", static_cast<size_t>(UDP_REFUSAL_LOG_PER_SOURCE.burst)},
        {"127.0.0.3", static_cast<size_t>(UDP_REFUSAL_LOG_TOTAL.burst - UDP_REFUSAL_LOG_PER_SOURCE.burst)},
        {"127.0.0.4", 0}};
    const int per_source = 500;
    size_t logged = 0;
    for (const auto &src : sources) {
        ControlClient c(port, 1 << 16, src.ip);
        for (int i = 0; i < per_source; i++) c.send_raw(junk, sizeof junk);
        settle(marker);
        const size_t now_logged = count_lines(log, "UDP packet too small (2 bytes)");
        EXPECT_EQ(now_logged - logged, src.logged) << src.ip;
        logged = now_logged;
    }
    EXPECT_FALSE(log.mentions("suppressed"));
    // Ten seconds on, the next datagram brings the summary first, and the budgets are back.
    g_fake_now += UDP_REFUSAL_SUMMARY_MS;
    ControlClient late(port, 1 << 16, "127.0.0.4");
    late.send_raw(junk, sizeof junk);
    settle(marker);
    const size_t suppressed = 3 * per_source - static_cast<size_t>(UDP_REFUSAL_LOG_TOTAL.burst);
    EXPECT_TRUE(
        log.has("control: suppressed " + std::to_string(suppressed) +
                " refusal log lines in the last 10 s (more than 2 a second from one source or 5 from all)"));
    EXPECT_EQ(count_lines(log, "UDP packet too small (2 bytes)"), logged + 1);
}

TEST_F(Server, AnswersToSourcesWithoutASessionAreBudgeted) {
    g_fake_now = 7000000;
    const std::string answer = "{\"type\":\"ok\",\"pad\":\"" + std::string(10240 - 22, 'p') + "\"}";
    ASSERT_EQ(answer.size(), 10240u);
    on_command = [this, &answer](const char *text) {
        if (std::strcmp(text, "mark") == 0) {
            udp_server_session_create_for_current_request(s, "m", 0, "", 0, false);
            udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
            return;
        }
        udp_server_send_response(s, 0, answer.c_str());
    };
    ControlClient marker(port);
    settle(marker);
    const int per_budget = static_cast<int>(UDP_ANSWER_BYTES_PER_SOURCE.burst / answer.size());
    const int total_budget = static_cast<int>(UDP_ANSWER_BYTES_TOTAL.burst / answer.size());
    // A source with a session is answered every time, however much.
    ControlClient member(port, 8 << 20);
    settle(member);
    for (int i = 0; i < per_budget + 10; i++) member.send_command("{}");
    settle(marker);
    EXPECT_EQ(drain(member), per_budget + 10);
    // Six strangers asking 40 times each (requests long enough to draw the answer): each gets its
    // own budget until the shared one is spent.
    const std::string ask = "{\"pad\":\"" + std::string(1300, 'q') + "\"}";
    std::vector<std::unique_ptr<ControlClient>> strangers;
    for (const char *ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
        strangers.push_back(std::make_unique<ControlClient>(port, 8 << 20, ip));
        for (int i = 0; i < 40; i++) strangers.back()->send_command(ask);
    }
    settle(marker);
    int total = 0;
    for (auto &c : strangers) {
        const int got = drain(*c);
        EXPECT_LE(got, per_budget);
        total += got;
    }
    EXPECT_EQ(total, total_budget);
    EXPECT_EQ(drain(*strangers[0]), 0);
    // A second later each stranger has earned a few answers again.
    g_fake_now += 1000;
    for (int i = 0; i < 10; i++) strangers[0]->send_command(ask);
    settle(marker);
    EXPECT_EQ(drain(*strangers[0]), static_cast<int>(UDP_ANSWER_BYTES_PER_SOURCE.per_second / answer.size()));
    g_fake_now += UDP_REFUSAL_SUMMARY_MS;
    strangers[1]->send_command(ask);
    settle(marker);
    EXPECT_TRUE(log.mentions("answers to sources without a session in the last"));
}

// A source without a session draws at most eight times its request: a longer answer becomes a
// short "sign in first" refusal (nothing when even that is too long), a padded request draws the
// whole answer, and a source with a session gets it however short its request.
TEST_F(Server, AnAnswerToASourceWithoutASessionIsAtMostEightTimesItsRequest) {
    g_fake_now = 9000000;
    const std::string answer = "{\"type\":\"ok\",\"pad\":\"" + std::string(2000 - 22, 'p') + "\"}";
    ASSERT_EQ(answer.size(), 2000u);
    on_command = [this, &answer](const char *text) {
        if (std::strcmp(text, "mark") == 0) {
            udp_server_set_current_req_id(s, -1);
            udp_server_session_create_for_current_request(s, "m", 0, "", 0, false);
            udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
            return;
        }
        udp_server_set_current_req_id(s, 4);
        udp_server_send_response(s, 0, answer.c_str());
    };
    const std::string refusal =
        "{\"req_id\":4,\"type\":\"error\",\"error\":\"sign in first: this answer is larger than the request may "
        "draw\",\"code\":\"unauthorized\"}";
    ControlClient stranger(port, 1 << 20, "127.0.0.9");
    // A request of 30 bytes (and the 5-byte head) may draw 280: the refusal, not the answer.
    EXPECT_EQ(stranger.request("{\"command\":\"get_commands\"}xxxx", 1000), refusal);
    // Too short even for the refusal: nothing.
    EXPECT_EQ(stranger.request("{}", 300), "");
    // Padded to an eighth of the answer (datagram heads included), the whole answer.
    const std::string whole = "{\"req_id\":4," + answer.substr(1);
    const size_t pad = (whole.size() + CTRL_HEADER_BYTES + 7) / 8 - CTRL_HEADER_BYTES;
    EXPECT_EQ(stranger.request(std::string(pad, ' '), 1000), whole);
    EXPECT_EQ(stranger.request(std::string(pad - 1, ' '), 1000), refusal);
    // With a session, any request draws the whole answer.
    ControlClient member(port);
    settle(member);
    EXPECT_EQ(member.request("{}", 1000), whole);
}

TEST_F(Server, StrangersCannotHoldTheReassemblySlots) {
    g_fake_now = 9000000;
    std::atomic<int> big{0};
    on_command = [this, &big](const char *text) {
        if (std::strcmp(text, "mark") == 0)
            udp_server_session_create_for_current_request(s, "m", 0, "", 0, false);
        if (std::strlen(text) > CTRL_PIECE_BYTES) big++;
        udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
    };
    ControlClient marker(port);
    settle(marker);
    const std::string full(CTRL_PIECE_BYTES, 'x');
    // The signed-in client starts a large command; then five strangers each start one, and one
    // stranger starts several. All arrive at the same instant, so only who holds a slot decides.
    marker.send_fragment(1, 0, 2, full);
    std::vector<std::unique_ptr<ControlClient>> strangers;
    for (const char *ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
        strangers.push_back(std::make_unique<ControlClient>(port, 1 << 16, ip));
        strangers.back()->send_fragment(7, 0, 2, full);
    }
    for (uint16_t id = 20; id < 24; id++) strangers[0]->send_fragment(id, 0, 2, full);
    settle(marker);
    EXPECT_TRUE(log.mentions(
        "cmd reassembly discarded (msg_id=22, 1/2 fragments): its sender began another message"));
    // The session's message kept its slot and completes.
    marker.send_fragment(1, 1, 2, "end");
    settle(marker);
    EXPECT_EQ(big.load(), 1);
    // A stranger's large command also gets through while the others hold slots.
    ControlClient other(port, 1 << 16, "127.0.0.9");
    EXPECT_EQ(other.request("{\"command\":\"x\",\"pad\":\"" + std::string(CTRL_PIECE_BYTES, 'q') + "\"}"),
              "{\"type\":\"ok\"}");
    EXPECT_EQ(big.load(), 2);
}

TEST_F(Server, OverlongCommandIsAnsweredOnceWithTheLimit) {
    std::atomic<int> handled{0};
    on_command = [this, &handled](const char *) {
        handled++;
        udp_server_send_response(s, 0, "{\"type\":\"ok\"}");
    };
    ControlClient c(port);
    const std::string full(CTRL_PIECE_BYTES, 'x');
    struct Case {
        uint16_t count;
        size_t last;
        const char *answer;
    } cases[] = {
        {69, 16385,
         "{\"type\":\"error\",\"error\":\"command too large (4194305 bytes); the limit is 4194304 bytes\","
         "\"code\":\"command_too_large\"}"},
        {80, 5,
         "{\"type\":\"error\",\"error\":\"command too large (4853765 bytes); the limit is 4194304 bytes\","
         "\"code\":\"command_too_large\"}"},
    };
    uint16_t id = 40;
    for (const auto &k : cases) {
        log.clear();
        id++;
        // Only the first and the last pieces matter to the server's verdict.
        c.send_fragment(id, 0, k.count, full);
        c.send_fragment(id, 1, k.count, full);
        c.send_fragment(id, k.count - 1, k.count, std::string(k.last, 'y'));
        ControlMessage m;
        ASSERT_TRUE(c.receive(&m));
        EXPECT_EQ(m.text, k.answer);
        EXPECT_EQ(count_lines(log, "cmd fragment rejected"), 1u) << k.count;
    }
    EXPECT_EQ(handled.load(), 0);
}
