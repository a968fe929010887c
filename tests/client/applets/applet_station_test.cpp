// The zevra library's station side against a daemon of the test's own: a request goes out as its
// command alone and its answer reaches the callback on a later frame; the limits on rate and
// waiting answers, the refusals without a link, the checks on params; events from the daemon's
// streams and log records to the handlers that match, and the queue's bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/core/act_connect.h"
#include "client/core/client_routes.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/control_datagram.h"
#include "common/json.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_time.h"

namespace applet_station_test {

namespace {

// Requests print what reached their callback; eval runs the test's lines.
const char *const kStationMain =
    "function applet.show(reply, err)\n"
    "  if reply then print('reply ' .. tostring(reply.type) .. ' ' .. tostring(reply.n)) else print('err ' .. tostring(err)) end\n"
    "end\n";

class AppletStation : public ::testing::Test {
protected:
    FakeDaemon fake;
    client_state *cs = nullptr;
    AppletTree t;
    applet_rec *a = nullptr;

    void SetUp() override {
        client_clock_install();
        cr_reset();
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        zevra_client_set_wake_cb(cs->link, client_wake_cb);
        applet_zevra_reset();
        applet_zevra_station_reset();
        applet_zevra_set_station(cs);
        AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + kStationMain);
        host_over(t);
        a = applet_find("demo");
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(applet_start(a)) << applet_error(a);
    }
    void TearDown() override {
        applet_host_shutdown();
        applet_zevra_station_reset();
        applet_zevra_set_station(nullptr);
        client_state_destroy(cs);
        cr_reset();
    }
    void sign_in() {
        cs->port = fake.port;
        act_connect(cs);
        std::string auth;
        ASSERT_TRUE(fake.next_command(&auth, test_wait_ms(5000)));
        fake.answer(auth, "{\"type\":\"auth\",\"client_id\":5}");
        ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); }, [&] { return cs->link_state == ZC_CONNECTED; },
                                      test_wait_ms(10000)));
    }
    // The next command the daemon receives, ticking the link; "" on silence.
    std::string next(int ms = 1000) {
        std::string cmd;
        for (int i = 0; i < test_wait_ms(ms) / 20; i++) {
            client_state_tick(cs);
            if (fake.next_command(&cmd, 20)) return cmd;
        }
        return "";
    }
    // The next command of that name; subscriptions before it are answered.
    std::string next_named(const std::string &name, int ms = 1000) {
        for (int i = 0; i < 20; i++) {
            const std::string cmd = next(ms);
            if (cmd.empty() || fake_command_name(cmd) == name) return cmd;
            fake.answer(cmd, "{\"type\":\"ok\"}");
        }
        return "";
    }
    // Answers and waits until the link took the answer in.
    void reply(const std::string &cmd, const std::string &answer) {
        const uint64_t wakes = client_wake_count();
        fake.answer(cmd, answer);
        client_tick_until([&] { client_state_tick(cs); }, [&] { return client_wake_count() > wakes; }, test_wait_ms(5000));
        for (int i = 0; i < 3; i++) client_state_tick(cs);
    }
    // Ticks the link and the host (frames of 0 s, the clock kept) until the log holds text.
    bool wait_log(const std::string &text) {
        return client_tick_until(
            [&] {
                client_state_tick(cs);
                host_frame(0);
            },
            [&] { return std::string(applet_log(a)).find(text) != std::string::npos; }, test_wait_ms(5000));
    }
    std::string request(const std::string &cmd, const std::string &params = "nil") {
        return applet_eval(a, "zevra.request('" + cmd + "', " + params + ", applet.show)");
    }
};

}  // namespace

TEST_F(AppletStation, ARequestGoesOutAsItsCommandAloneAndItsAnswerComesOnALaterFrame) {
    sign_in();
    EXPECT_EQ(request("get_status"), "true");
    const std::string cmd = next_named("get_status");
    ASSERT_FALSE(cmd.empty());
    const int64_t req = json_get_int64(cmd.c_str(), "req_id", -1);
    EXPECT_EQ(cmd, "{\"command\":\"get_status\",\"client_id\":5,\"req_id\":" + std::to_string(req) + "}");
    EXPECT_EQ(std::string(applet_log(a)).find("reply "), std::string::npos);
    reply(cmd, "{\"type\":\"status\",\"n\":7}");
    EXPECT_EQ(std::string(applet_log(a)).find("reply "), std::string::npos) << "not before the frame";
    ASSERT_TRUE(wait_log("reply status 7")) << applet_log(a);

    // Params go out as named fields; arrays and envelope members are refused before sending.
    EXPECT_EQ(request("get_stations", "{limit = 3}"), "true");
    const std::string with = next_named("get_stations");
    EXPECT_NE(with.find("\"limit\":3"), std::string::npos) << with;
    reply(with, "{\"type\":\"ok\"}");
    struct Case {
        const char *cmd, *params, *error;
    };
    const Case cases[] = {
        {"get_status", "{1, 2}", "bad argument #2 to 'request' (params must be a table with named fields)"},
        {"get_status", "{req_id = 9}", "bad argument #2 to 'request' (params hold \"req_id\", which the client sets itself)"},
        {"get_status", "{command = 'x'}", "bad argument #2 to 'request' (params hold \"command\", which the client sets itself)"},
        {"send_mail", "{to = 'N0BBB', author = 'x'}",
         "zevra.request: the station fills author, position and from_display itself"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(request(c.cmd, c.params), std::string("!case:1: ") + c.error) << c.params;
    EXPECT_EQ(next(200), "") << "nothing more went out";
}

TEST_F(AppletStation, TwentyRequestsASecondAndEightWaitingAnswers) {
    sign_in();
    // Twenty answered requests within one second of the host's clock: the 21st is refused.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(request("get_status"), "true") << i;
        const std::string cmd = next_named("get_status");
        ASSERT_FALSE(cmd.empty());
        reply(cmd, "{\"type\":\"status\",\"n\":" + std::to_string(i) + "}");
        ASSERT_TRUE(wait_log("reply status " + std::to_string(i)));
    }
    EXPECT_EQ(request("get_status"), "nil|an applet starts at most 20 requests a second|rate");
    EXPECT_EQ(next(200), "") << "no datagram for a refused request";
    // The next second: eight go out unanswered, the ninth is busy.
    g_test_now += 1.0;
    std::vector<std::string> waiting;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(request("get_status"), "true");
        waiting.push_back(next_named("get_status"));
    }
    EXPECT_EQ(request("get_status"), "nil|8 requests are already waiting for an answer|busy");
    g_test_now += 1.0;
    EXPECT_EQ(request("get_status"), "nil|8 requests are already waiting for an answer|busy") << "even in a new second";

    // An answer for an applet reloaded meanwhile is dropped, and its waiting count still goes down.
    ASSERT_TRUE(applet_reload(a));
    for (const std::string &cmd : waiting) reply(cmd, "{\"type\":\"status\",\"n\":99}");
    host_frame(0);
    EXPECT_EQ(std::string(applet_log(a)).find("reply status 99"), std::string::npos) << applet_log(a);
    EXPECT_EQ(request("get_status"), "true");
}

TEST_F(AppletStation, WithoutALinkRequestsAndChatLinesAreOffline) {
    EXPECT_EQ(request("get_status"), "nil|not connected to the station|offline");
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'hello')"), "nil|not connected to the station|offline");
    EXPECT_EQ(applet_eval(a, "zevra.connected()"), "false");
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0 BBB', 'x')"),
              "!case:1: bad argument #1 to 'send_chat' (a callsign (letters, digits, '/' or '-', at most 15))");
    host_frame(0.1);
    EXPECT_EQ(std::string(applet_log(a)).find("reply"), std::string::npos);
    applet_zevra_set_station(nullptr);
    EXPECT_EQ(applet_eval(a, "zevra.connected()"), "!case:1: the station's state is not available here");
}

TEST_F(AppletStation, NotificationsAndTheChatLinesHeld) {
    struct Case {
        const char *src, *want;
    };
    const Case cases[] = {
        {"applet.notify({})", "!case:1: applet.notify: give a title or a body"},
        {"applet.notify({title = 'T', kind = 'alarm'})", "!case:1: applet.notify: kind is \"message\" or \"notice\""},
        {"applet.notify({title = 'T', key = string.rep('k', 20)})",
         "!case:1: applet.notify: key is at most 19 bytes for an applet called demo (the notice carries it)"},
        {"applet.notify({title = 'T', body = 'B', key = string.rep('k', 19)})", "true"},
        {"applet.notify({title = 'T'})", "nil|an applet notifies at most once every 2 seconds|rate"},
        {"#zevra.messages(1000)", "0"},
        {"#zevra.messages(-3)", "0"},
    };
    for (const Case &c : cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
}

TEST_F(AppletStation, EventsReachTheHandlersThatMatch) {
    sign_in();
    const std::string on =
        "zevra.on('chat', function(e) print('chat ' .. e.from .. '>' .. e.to .. ' ' .. tostring(e.snr) .. ' ' .. e.text) end) "
        "zevra.on('net_*', function(e) print('net ' .. e.event .. ' ' .. tostring(e.uptime_ms)) end) "
        "zevra.on('chta', function() end) "
        "zevra.on('mail', function(e) print('mail ' .. e.event) end) "
        "zevra.on('tx_*', function() end)";
    EXPECT_EQ(applet_eval(a, "(function() " + on + " end)()"), "");
    const std::string log = applet_log(a);
    EXPECT_NE(log.find("zevra.on(\"chta\") listens for a station log event of that name; did you mean \"chat\"?"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("zevra.on(\"tx_*\")"), std::string::npos);
    // The streams are subscribed once each.
    for (int i = 0; i < 5; i++) {
        const std::string cmd = next(200);
        if (!cmd.empty()) fake.answer(cmd, "{\"type\":\"ok\"}");
    }
    fake.send(CTRL_TYPE_EVENT,
              "{\"type\":\"event\",\"stream\":\"messages\",\"kind\":1,\"sender\":\"N0BBB\",\"dst\":\"N0AAA\","
              "\"snr_db\":-4,\"body_b64\":\"aGVsbG8=\"}");
    ASSERT_TRUE(wait_log("chat N0BBB>N0AAA -4 hello")) << applet_log(a);
    fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"log\",\"event\":\"net_join\",\"t_ms\":5}");
    fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"log\",\"event\":\"rx_frame\",\"t_ms\":6}");
    ASSERT_TRUE(wait_log("net net_join 5")) << applet_log(a);
    EXPECT_EQ(std::string(applet_log(a)).find("rx_frame"), std::string::npos);

    // A flood of station log events between two frames: at most 256 kept, the mail event too.
    for (int i = 0; i < 300; i++)
        fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"log\",\"event\":\"net_ping\",\"n\":" +
                                       std::to_string(i) + "}");
    fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"mail\",\"id\":1}");
    for (int i = 0; i < 300; i++)
        fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"log\",\"event\":\"net_pong\",\"n\":" +
                                       std::to_string(i) + "}");
    ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); }, [&] { return applet_zevra_events_queued() >= 257; },
                                  test_wait_ms(10000)))
        << applet_zevra_events_queued();
    for (int i = 0; i < 20; i++) client_state_tick(cs);
    EXPECT_EQ(applet_zevra_events_queued(), 257) << "256 log events and the mail event";
    ASSERT_TRUE(wait_log("mail mail")) << applet_log(a);

    // 32 handlers at most; after off() one more fits.
    std::string more = "local h; for i = 1, 27 do h = zevra.on('radio', function() end) end return h.id > 0";
    EXPECT_EQ(applet_eval(a, "(function() " + more + " end)()"), "true");
    EXPECT_EQ(applet_eval(a, "zevra.on('radio', function() end)"), "!case:1: an applet holds at most 32 event handlers");
    EXPECT_EQ(applet_eval(a, "zevra.off('tx_*')"), "");
    EXPECT_EQ(applet_eval(a, "type(zevra.on('radio', function() end).off)"), "function");
}

}  // namespace applet_station_test
