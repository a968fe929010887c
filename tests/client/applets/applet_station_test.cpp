// The zevra library's station side against a daemon of the test's own: a request goes out as its
// command alone and its answer reaches the callback on a later frame; the limits on rate and
// waiting answers, the refusals without a link, the checks on params; events from the daemon's
// streams and log records to the handlers that match, and the queue's bounds.
#include <gtest/gtest.h>

#include <map>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/core/act_connect.h"
#include "client/core/client_cmd.h"
#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/mail_model.h"
#include "client/models/messages_model.h"
#include "client/models/models.h"
#include "client/models/station_model.h"
#include "client/models/logbook_offer.h"
#include "client/models/notif_kinds.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "client/models/updates_log.h"
#include "common/control_datagram.h"
#include "common/json.h"
#include "common/platform.h"
#include "tests/client/applets/applet_fixture.h"
#include "tests/client/nav_asks.h"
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

// Joins a real client state and a running demo applet to a FakeDaemon. applet_eval runs a line in
// the applet, client_state_tick moves commands and answers over the link, and host_frame hands
// answers and events to the applet's callbacks. As these are separate steps, a test can look
// between them. The tests sign in themselves, because some need the client offline.
class AppletStation : public ::testing::Test {
protected:
    FakeDaemon fake;
    client_state *cs = nullptr;
    AppletTree t;
    // Looked up once per test; the tests go on using this record after applet_reload and
    // applet_host_rescan.
    applet_rec *a = nullptr;

    // The client state and the library's station pointer are in place before the applet starts, so
    // main.lua finds them when it runs. A failed ASSERT here ends SetUp; GoogleTest then skips the
    // test body but still runs TearDown.
    void SetUp() override {
        client_clock_install();
        cr_reset();
        ASSERT_TRUE(applet_zevra_routes_register());  // as the program registers them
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
    // The applets stop first, then the library is given a null station, and after that the client
    // state is destroyed. Destroying it earlier would leave the library with a pointer to a state
    // that is gone.
    void TearDown() override {
        applet_host_shutdown();
        applet_zevra_station_reset();
        applet_zevra_set_station(nullptr);
        client_state_destroy(cs);
        cr_reset();
    }
    // The 5 comes back as client_id in the exact command text of the first test. ASSERT in a
    // helper returns from the helper alone, so the test body goes on after a failed sign-in.
    void sign_in() { ASSERT_TRUE(client_sign_in(cs, fake, 5)); }
    // The next command the daemon receives, ticking the link; "" on silence.
    std::string next(int ms = 1000) { return client_next_command(fake, [&] { client_state_tick(cs); }, ms); }
    // The next command of that name; subscriptions before it are answered.
    std::string next_named(const std::string &name, int ms = 1000) {
        // The wanted command is returned unanswered, and the caller has to answer it. The others
        // need an answer at once, because the link holds back what is queued behind an unanswered
        // command. After twenty others or a silence the result is empty.
        for (int i = 0; i < 20; i++) {
            const std::string cmd = next(ms);
            if (cmd.empty() || fake_command_name(cmd) == name) return cmd;
            fake.answer(cmd, "{\"type\":\"ok\"}");
        }
        return "";
    }
    // Answers and waits until the link took the answer in.
    void reply(const std::string &cmd, const std::string &answer) {
        client_reply(fake, [&] { client_state_tick(cs); }, cmd, answer);
    }
    // Ticks the link and the host (frames of 0 s, the clock kept) until the log holds text.
    bool wait_log(const std::string &text) {
        // The whole log is searched, old lines included, so a step that waits needs text that no
        // earlier step printed; repeated answers therefore carry a different n.
        return client_tick_until(
            [&] {
                client_state_tick(cs);
                host_frame(0);
            },
            [&] { return std::string(applet_log(a)).find(text) != std::string::npos; }, test_wait_ms(5000));
    }
    // params is pasted in as Lua source, and "nil" sends none. applet_eval gives the results as
    // text joined by '|': "true" for a request that started, "nil|message|code" for a refusal. An
    // error raised in Lua starts with "!case:1: " instead.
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
    // req_id is read back from the command, since the test does not choose it; the comparison then
    // shows that the text holds these three members and nothing else.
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
    // These are mistakes of the applet's author and raise at the calling line, unlike the refusals
    // for rate or a missing link, which come back as results.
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
        // Answering before the next request keeps the number of waiting answers at one or less, so
        // the limit of eight cannot be what refuses. wait_log runs frames of 0 s, so all twenty
        // requests fall at the same instant of g_test_now.
        ASSERT_EQ(request("get_status"), "true") << i;
        const std::string cmd = next_named("get_status");
        ASSERT_FALSE(cmd.empty());
        reply(cmd, "{\"type\":\"status\",\"n\":" + std::to_string(i) + "}");
        ASSERT_TRUE(wait_log("reply status " + std::to_string(i)));
    }
    EXPECT_EQ(request("get_status"), "nil|an applet starts at most 20 requests a second|rate");
    EXPECT_EQ(next(200), "") << "no datagram for a refused request";
    // The next second: eight wait unanswered (the link sends one, the rest queue behind it), the
    // ninth is busy.
    g_test_now += 1.0;
    // None of these is answered yet, so all eight count as waiting. With eight starts in this
    // second the limit of 20 is far off, and the ninth is refused as busy alone.
    for (int i = 0; i < 8; i++) ASSERT_EQ(request("get_status"), "true");
    EXPECT_EQ(request("get_status"), "nil|8 requests are already waiting for an answer|busy");
    g_test_now += 1.0;
    EXPECT_EQ(request("get_status"), "nil|8 requests are already waiting for an answer|busy") << "even in a new second";

    // An answer for an applet reloaded meanwhile is dropped, and its waiting count still goes down.
    // Each of the eight is answered as the link sends it; the link has taken every answer in
    // before the frame that delivers them.
    ASSERT_TRUE(applet_reload(a));
    for (int i = 0; i < 8; i++) {
        const std::string cmd = next_named("get_status");
        ASSERT_FALSE(cmd.empty()) << i;
        reply(cmd, "{\"type\":\"status\",\"n\":99}");
    }
    // An answer that came in after the single frame below would not have been delivered, and its
    // absence from the log would prove nothing.
    ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); },
                                  [&] { return !zevra_client_commands_waiting(cs->link); },
                                  test_wait_ms(5000)));
    host_frame(0);
    EXPECT_EQ(std::string(applet_log(a)).find("reply status 99"), std::string::npos) << applet_log(a);
    // With the count still at eight this would be refused as busy.
    EXPECT_EQ(request("get_status"), "true");
}

TEST_F(AppletStation, WithoutALinkRequestsAndChatLinesAreOffline) {
    EXPECT_EQ(request("get_status"), "nil|not connected to the station|offline");
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'hello')"), "nil|not connected to the station|offline");
    EXPECT_EQ(applet_eval(a, "zevra.connected()"), "false");
    // The callsign is checked before the link: a bad one raises even offline.
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0 BBB', 'x')"),
              "!case:1: bad argument #1 to 'send_chat' (a callsign (letters, digits, '/' or '-', at most 15))");
    host_frame(0.1);
    EXPECT_EQ(std::string(applet_log(a)).find("reply"), std::string::npos);
    // No client state at all is a different case from no link: zevra.connected() raises here,
    // where it gave false above.
    applet_zevra_set_station(nullptr);
    EXPECT_EQ(applet_eval(a, "zevra.connected()"), "!case:1: the station's state is not available here");
}

// A chat line sent with a function learns the station's answer, a refusal too, on a later frame;
// without one it goes as before.
TEST_F(AppletStation, AChatLineSentWithAFunctionLearnsTheStationsAnswer) {
    sign_in();
    // The third argument gets the answer the way the callback of request does: an error answer
    // arrives as err without a reply, so applet.show prints its err line.
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'first', applet.show)"), "true");
    const std::string first = next_named("send");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find("\"dst\":\"N0BBB\",\"message\":\"first\""), std::string::npos) << first;
    reply(first, "{\"type\":\"error\",\"error\":\"The outbox is full.\",\"code\":\"outbox_full\"}");
    ASSERT_TRUE(wait_log("err ")) << applet_log(a);
    EXPECT_NE(std::string(applet_log(a)).find("The outbox is full."), std::string::npos) << applet_log(a);

    g_test_now += 1.5;  // an applet sends at most once a second
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'second', applet.show)"), "true");
    const std::string second = next_named("send");
    ASSERT_FALSE(second.empty());
    reply(second, "{\"type\":\"queued\",\"n\":12}");
    ASSERT_TRUE(wait_log("reply queued 12")) << applet_log(a);

    // The clock has not moved since the second line, yet the error is about the argument: the type
    // is checked before the rate.
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'third', 5)"),
              "!case:1: bad argument #3 to 'send_chat' (function expected, got number)");
    g_test_now += 1.5;
    EXPECT_EQ(applet_eval(a, "zevra.send_chat('N0BBB', 'fourth')"), "true");
    EXPECT_FALSE(next_named("send").empty());
}

TEST_F(AppletStation, NotificationsAndTheChatLinesHeld) {
    struct Case {
        const char *src, *want;
    };
    // The order matters, as the clock stands still. The first three raise and use up nothing; the
    // fourth, with a key of exactly 19 bytes, goes through; the fifth comes within 2 seconds of it
    // and is refused. For messages, a count that is very large or below 0 gives a table instead of
    // an error, empty here as no chat line has come in.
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
    // Five handlers, which the limit at the end of the test counts on. A trailing * matches by
    // prefix. 'chta' is accepted with a hint in the log, because it could be the name of a station
    // log event; the pattern 'tx_*' gets no hint.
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
    // The streams are subscribed once each: the client state's (as the program installs them at
    // sign-in), and the station log the applet's own, as no model holds it.
    act_install_event_subs(cs);
    std::map<std::string, int> subscribed;
    // Runs until the link is silent for 300 ms. The commands have to be answered as they come, or
    // the next subscription would stay queued and the count come out short.
    for (std::string cmd = next(300); !cmd.empty(); cmd = next(300)) {
        if (fake_command_name(cmd) == "subscribe") {
            char *stream = json_get_string(cmd.c_str(), "stream");
            subscribed[stream ? stream : ""]++;
            std::free(stream);
        }
        fake.answer(cmd, "{\"type\":\"ok\"}");
    }
    EXPECT_EQ(subscribed.size(), size_t(CS_EVENT_STREAMS + 1));
    for (const auto &[stream, n] : subscribed) EXPECT_EQ(n, 1) << stream;
    EXPECT_EQ(subscribed.count("log"), 1u);
    // body_b64 is Base64 for "hello"; sender, dst and snr_db reach the handler as from, to and
    // snr.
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
    // Sent between the two floods, so it would be at risk if station log events and other events
    // shared one bound of 256.
    fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"mail\",\"id\":1}");
    for (int i = 0; i < 300; i++)
        fake.send(CTRL_TYPE_EVENT, "{\"type\":\"event\",\"stream\":\"log\",\"event\":\"net_pong\",\"n\":" +
                                       std::to_string(i) + "}");
    // Ticks the link without a host frame, so events pile up and none is delivered. Of the 600 log
    // events sent, 256 stay, and the mail event makes 257.
    ASSERT_TRUE(client_tick_until([&] { client_state_tick(cs); }, [&] { return applet_zevra_events_queued() >= 257; },
                                  test_wait_ms(10000)))
        << applet_zevra_events_queued();
    // More ticks let events still on their way arrive; the number must hold at 257, not just pass
    // through it.
    for (int i = 0; i < 20; i++) client_state_tick(cs);
    EXPECT_EQ(applet_zevra_events_queued(), 257) << "256 log events and the mail event";
    ASSERT_TRUE(wait_log("mail mail")) << applet_log(a);

    // 32 handlers at most; after off() one more fits.
    std::string more = "local h; for i = 1, 27 do h = zevra.on('radio', function() end) end return h.id > 0";
    // The 5 handlers from above and 27 here make 32, so the next one raises.
    EXPECT_EQ(applet_eval(a, "(function() " + more + " end)()"), "true");
    EXPECT_EQ(applet_eval(a, "zevra.on('radio', function() end)"), "!case:1: an applet holds at most 32 event handlers");
    EXPECT_EQ(applet_eval(a, "zevra.off('tx_*')"), "");
    EXPECT_EQ(applet_eval(a, "type(zevra.on('radio', function() end).off)"), "function");
}

}  // namespace applet_station_test

namespace applet_station_test {
namespace {

// What the applet's call opened: the composer filled ("compose to|subject|body"), else the last
// navigation asked for ("navigate tag"), else "".
std::string seen(client_state *cs) {
    const std::string nav = last_nav_ask(cs);
    const cs_composer &c = *cs->compose;
    // The composer comes first: when it has an addressee, a navigation is left out of the result
    // even if there was one.
    if (c.to[0]) return std::string("compose ") + c.to + "|" + c.subject + "|" + c.body;
    return nav.empty() ? "" : "navigate " + nav;
}

}  // namespace

TEST_F(AppletStation, SnapshotsOfRadioStationsAndMailWithTheirRevisions) {
    // The models' records, filled as their answers would.
    auto *st = new cs_station{};
    auto *heard = new cs_stations{};
    auto *mail = new cs_mail{};
    // The client state's own records are put aside and restored at the end, because TearDown
    // destroys the state with those in it, while the test deletes the ones it made. The checks are
    // EXPECT, not ASSERT, so a failed one does not skip the restoring lines.
    cs_station *st0 = cs->station;
    cs_stations *heard0 = cs->stations;
    cs_mail *mail0 = cs->mail;
    cs->station = st;
    cs->stations = heard;
    cs->mail = mail;
    std::snprintf(st->mac_state, sizeof st->mac_state, "rx");
    st->outbox_pending = 3;
    st->tx_inhibited = true;
    auto put = [&](int i, const char *call, int64_t heard_ms, bool snr) {
        cs_station_row &r = heard->rows[i];
        std::snprintf(r.callsign, sizeof r.callsign, "%s", call);
        std::snprintf(r.grid, sizeof r.grid, "FN31");
        r.last_heard_ms = heard_ms;
        r.has_snr = snr;
        // Set in each row, also where has_snr is false: the first row has to come out as nil in
        // Lua, not as -7.
        r.snr = -7;
        r.caps_inet = i == 1;
    };
    put(0, "N0OLD", 1000, false);
    put(1, "N0NEW", 5000, true);
    put(2, "N0TIE", 1000, true);
    heard->count = 3;
    mail->list_count = 2;
    mail->list[0].id = 41;
    std::snprintf(mail->list[0].from, 16, "N0BBB");
    std::snprintf(mail->list[0].subject, 128, "Field day");
    mail->list[0].received_ms = 7000;
    mail->list[1].id = 42;
    std::snprintf(mail->list[1].folder, 24, "sent");

    struct Case {
        const char *src, *want;
    };
    // Stations come newest first: 5000, then the two at 1000 in the order of their rows. N0OLD has
    // no snr and gives nil. A mail count below 0 gives an empty list, and one above the number
    // held gives them all. The first mail has no folder set and is reported as inbox.
    const Case cases[] = {
        {"zevra.radio().mac_state, zevra.radio().transmitting, zevra.radio().outbox_pending, zevra.radio().tx_inhibited",
         "rx|false|3|true"},
        {"#zevra.stations(), zevra.stations()[1].callsign, zevra.stations()[2].callsign, zevra.stations()[3].callsign",
         "3|N0NEW|N0OLD|N0TIE"},
        {"zevra.stations()[1].snr, zevra.stations()[2].snr, zevra.stations()[1].internet_gateway, "
         "zevra.stations()[1].heard_ms, zevra.stations()[1].grid",
         "-7.0|nil|true|5000|FN31"},
        {"#zevra.mail(), #zevra.mail(1), #zevra.mail(-1), #zevra.mail(1000)", "2|1|0|2"},
        {"zevra.mail()[1].id, zevra.mail()[1].from, zevra.mail()[1].subject, zevra.mail()[1].time_ms, "
         "zevra.mail()[1].folder, zevra.mail()[2].folder",
         "41|N0BBB|Field day|7000|inbox|sent"},
        {"math.type(zevra.rev('stations')), zevra.rev('stations') >= 0, zevra.rev('me') >= 0", "integer|true|true"},
        {"zevra.rev('weather')", "!case:1: bad argument #1 to 'rev' (invalid option 'weather')"},
    };
    for (const Case &c : cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;

    // Each revision moves with its own data only.
    const std::string names[] = {"stations", "mail", "radio", "me", "messages"};
    // The results are in the order of names, and changes below follows the same order, so one
    // index picks both the change and the revision that belongs to it.
    auto revs = [&] {
        std::vector<int64_t> out;
        for (const std::string &n : names) out.push_back(applet_zevra_rev(cs, n.c_str()));
        return out;
    };
    const std::vector<int64_t> before = revs();
    for (int64_t v : before) EXPECT_GE(v, 0);
    // A revision that moved with each read would fail this second look.
    EXPECT_EQ(revs(), before) << "unchanged data, unchanged revisions";
    const std::function<void()> changes[] = {
        [&] { heard->rows[1].last_heard_ms = 6000; },
        [&] { mail->list[0].read = true; },
        [&] { st->mac_transmitting = true; },
        [&] { std::snprintf(cs->status_text, sizeof cs->status_text, "on the air"); },
        [&] { cs->messages->gen++; },
    };
    std::vector<int64_t> last = before;
    for (size_t i = 0; i < std::size(changes); i++) {
        // The messages record may be null here, and the last change would then write through a
        // null pointer.
        if (i == 4 && !cs->messages) break;
        changes[i]();
        const std::vector<int64_t> now = revs();
        for (size_t j = 0; j < now.size(); j++) {
            if (j == i) EXPECT_NE(now[j], last[j]) << names[j] << " changed";
            else EXPECT_EQ(now[j], last[j]) << names[j] << " after a change of " << names[i];
        }
        // The next turn compares with this step, not with the start, as earlier changes stay in
        // place.
        last = now;
    }
    // Restored before the deletes, so the client state does not keep pointers to freed records.
    cs->station = st0;
    cs->stations = heard0;
    cs->mail = mail0;
    delete st;
    delete heard;
    delete mail;
}

TEST_F(AppletStation, TheComposerAndOtherAppletsOpenWithinTheirLimits) {
    AppletTree::put(t.shipped, "other", "function applet.opened(args) print('opened ' .. tostring(args.call)) end\n");
    // The folder was made after the scan in SetUp, so open_applet would not find it without this.
    applet_host_rescan();
    ASSERT_NE(applet_find("other"), nullptr);
    ASSERT_TRUE(client_models_create(cs));  // the composer and the navigation's record
    applet_set_in_view(a, true);
    struct Case {
        const char *src, *want, *seen;
        double later;
    };
    // later is the number of seconds the clock moves before the call. The composer opens at 0, is
    // refused at 4.9 and opens again at 5.1, so a refused call does not start the wait anew.
    // Opening an applet has its own limit and works at that same instant; 1.5 seconds after that
    // it is refused, and after 2.1 it works. Calls with bad arguments in between use up nothing.
    const Case cases[] = {
        {"zevra.compose_mail('N0 BBB', 's', 'b')",
         "!case:1: bad argument #1 to 'compose_mail' (a callsign (letters, digits, '/' or '-', at most 15))", "", 0},
        {"zevra.compose_mail('N0BBB', 'Hello', 'Body text')", "true", "compose N0BBB|Hello|Body text", 0},
        {"zevra.compose_mail('N0BBB')", "nil|an applet opens the composer at most once every 5 seconds|rate", "", 4.9},
        {"zevra.compose_mail('N0CCC')", "true", "compose N0CCC||", 0.2},
        {"zevra.open_applet('nosuch')", "!case:1: bad argument #1 to 'open_applet' (no applet of that name)", "", 0},
        {"zevra.open_applet('other', {1})", "!case:1: the arguments are named by strings", "", 0},
        {"zevra.open_applet('other', {call = {}})",
         "!case:1: argument \"call\" is not a string, number or boolean", "", 0},
        {"zevra.open_applet('other', {call = string.rep('x', 300)})",
         "!case:1: argument \"call\" does not fit: at most 8 arguments, names under 32 bytes, text under 256 bytes",
         "", 0},
        {"zevra.open_applet('other', {call = 'N0BBB'})", "true", "navigate applet:other", 0},
        {"zevra.open_applet('other')",
         "nil|applets open windows at most once a second, and one applet once every 2 seconds|rate", "", 1.5},
        {"zevra.open_applet('other')", "true", "navigate applet:other", 0.6},
    };
    for (const Case &c : cases) {
        g_test_now += c.later;
        // The composer and the navigations are emptied before the call, so seen reports what this
        // call did and nothing from the case before.
        compose_model_clear(cs->compose);
        nav_asked(cs);
        EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
        EXPECT_EQ(seen(cs), c.seen) << c.src;
    }
    applet_set_in_view(a, false);
    // Far past the rate limits, so that being out of view is the one reason left for the refusal.
    g_test_now += 10;
    EXPECT_EQ(applet_eval(a, "zevra.open_applet('other')"),
              "nil|an applet opens another window only while the operator is looking at its own|not_in_view");
    // The arguments wait for the target.
    applet_rec *other = applet_find("other");
    EXPECT_TRUE(applet_open_pending(other));
    client_models_destroy(cs);
}

}  // namespace applet_station_test

namespace applet_station_test {
namespace {

// Gathers, in order, what the calls showed the operator. It is a global because the callbacks that
// fill it have no parameter for a test's own data; the cases clear it before they run.
std::vector<std::string> g_went;
// The navigation asked for since the last look, after what went before it.
void note_navs(client_state *cs) {
    for (const std::string &tag : nav_asked(cs)) g_went.push_back("nav " + tag);
}
void note_toast(client_state *, int level, const char *tag, const char *text) {
    g_went.push_back("toast " + std::to_string(level) + " " + tag + " " + text);
}

}  // namespace

TEST_F(AppletStation, ActionsMoveTheOperatorsViewOnlyFromAWindowInView) {
    auto *heard = new cs_stations{};
    cs_stations *heard0 = cs->stations;
    cs_friends *friends0 = cs->friends;
    cs_friends *friends = friends_model_create();
    cs->stations = heard;
    cs->friends = friends;
    std::snprintf(heard->rows[0].callsign, 16, "N0BBB");
    // A grid without a position still gives a place: the centre of its square. FN31 starts at
    // longitude -180 + 5 x 20 + 3 x 2 = -74 and latitude -90 + 13 x 10 + 1 = 41; half a square of
    // 2 by 1 degrees more gives -73 and 41.5, which the N0BBB case expects.
    std::snprintf(heard->rows[0].grid, 8, "FN31");
    std::snprintf(heard->rows[1].callsign, 16, "N0POS");
    heard->rows[1].has_position = true;
    heard->rows[1].lat = 52.5;
    heard->rows[1].lon = 13.25;
    // This row has neither grid nor position, so show_on_map answers false, as it does for a
    // callsign that was not heard.
    std::snprintf(heard->rows[2].callsign, 16, "N0NOWHERE");
    heard->count = 3;
    cs_nav *nav = nav_model_create();  // where the navigation asked for goes
    cs->nav = nav;
    client_seams seams{};
    seams.toast = note_toast;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&seams);
    applet_set_in_view(a, true);
    struct Case {
        const char *src, *want, *went;
        double later;
    };
    // A false answer uses up no turn: N0ZZZ is not known, and n0bbb opens at the same instant. The
    // map is then refused after 0.5 seconds and opens after 2.5. Small letters match the same
    // station. friend adds the first time with a notice, and for someone already on the list it
    // opens the list instead. stop_message raises on either bad argument and shows no notice.
    const Case cases[] = {
        {"zevra.open_station('N0 BBB')",
         "!case:1: bad argument #1 to 'open_station' (a callsign (letters, digits, '/' or '-', at most 15, not a room "
         "address))",
         "", 0},
        {"zevra.open_station('N0ZZZ')", "false", "", 0},
        {"zevra.open_station('n0bbb')", "true", "nav stations:heard", 0},
        {"zevra.show_on_map('N0POS')", "nil|applets open windows at most once a second, and one applet once every 2 "
                                       "seconds|rate", "", 0.5},
        {"zevra.show_on_map('N0POS')", "true", "nav map:52.50000,13.25000", 2},
        {"zevra.show_on_map('N0NOWHERE'), zevra.show_on_map('N0ZZZ')", "false|false", "", 2},
        {"zevra.show_on_map('N0BBB')", "true", "nav map:41.50000,-73.00000", 0},
        {"zevra.is_friend('N0BBB')", "false", "", 0},
        {"zevra.friend('N0BBB')", "added", "toast 1 stations:friends N0BBB added to your friends.", 2},
        {"zevra.is_friend('n0bbb')", "true", "", 0},
        {"zevra.friend('N0BBB')", "shown", "nav stations:friends", 2},
        {"zevra.navigate('garden')",
         "!case:1: bad argument #1 to 'navigate' (unknown place (use \"mailbox\", \"radio\", \"nets\", \"friends\", "
         "\"notifications\", \"updates\", \"about\", \"waiting\", \"sent\", \"drafts\", \"sound_devices\", "
         "\"self_test\" or \"cat_profile\"))",
         "", 0},
        {"zevra.navigate('mailbox')", "true", "nav messages:mailbox", 2},
        {"zevra.stop_message(0, 'N0BBB')", "!case:1: bad argument #1 to 'stop_message' (the line's id (a whole number above 0))",
         "", 0},
        {"zevra.stop_message(4, 'N0 BBB')",
         "!case:1: bad argument #2 to 'stop_message' (the addressee (a callsign or room address: letters, digits, '/' "
         "or '-', at most 15))",
         "", 0},
        {"zevra.stop_message(4, 'N0BBB')", "true", "toast 0 messages:drafts The applet demo stopped your chat message to N0BBB.",
         2},
    };
    for (const Case &c : cases) {
        g_test_now += c.later;
        g_went.clear();
        EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
        // Navigations are collected after the call, so when a call gave a notice as well, the
        // navigation is the last entry and the one compared.
        note_navs(cs);
        EXPECT_EQ(g_went.empty() ? "" : g_went.back(), c.went) << c.src;
    }
    EXPECT_NE(std::string(applet_log(a)).find("stopped your chat message to N0BBB"), std::string::npos);
    // A full friends list says so.
    for (int i = 0; i < FRIENDS_MAX; i++) friends_add(friends, ("N" + std::to_string(i) + "FULL").c_str());
    // N0BBB already has a place, so the loop offered one name more than FRIENDS_MAX leaves room
    // for, and the list is full.
    g_test_now += 2;
    g_went.clear();
    EXPECT_EQ(applet_eval(a, "zevra.friend('N0CCC')"), "false|the friends list is full");
    ASSERT_FALSE(g_went.empty());
    EXPECT_EQ(g_went.back(), "toast 3 stations:friends The friends list is full.");
    // The phone's volume: only a shipped applet, unchanged, and only as the operator presses.
    EXPECT_EQ(applet_eval(a, "zevra.set_phone_volume_full()"),
              "!case:1: zevra.set_phone_volume_full: a radio test starts only from the applet's window, as the "
              "operator presses something there");
    // Takes the place of the operator's press. It goes back to null right after the call, so later
    // calls count as made without one.
    applet_zevra_set_acting([](const applet_rec *) { return true; });
    EXPECT_EQ(applet_eval(a, "zevra.set_phone_volume_full()"), "true");
    applet_zevra_set_acting(nullptr);
    // Out of view nothing moves.
    applet_set_in_view(a, false);
    g_test_now += 5;
    g_went.clear();
    EXPECT_EQ(applet_eval(a, "zevra.navigate('nets')"),
              "nil|an applet opens another window only while the operator is looking at its own|not_in_view");
    note_navs(cs);
    EXPECT_TRUE(g_went.empty());
    client_seams_install(nullptr);
    // The pointer is cleared before the record is destroyed, as TearDown still works with this
    // client state and must not find freed memory in it.
    cs->nav = nullptr;
    nav_model_destroy(nav);
    cs->stations = heard0;
    cs->friends = friends0;
    friends_model_destroy(friends);
    delete heard;
}

}  // namespace applet_station_test

#include "client/actions/act_rig.h"
#include "client/models/catprofile_model.h"
#include "client/models/rig_model.h"
#include "client/models/selftest_model.h"

namespace applet_station_test {
namespace {

int g_checks = 0;
void count_check(client_state *) { g_checks++; }
// Puts the kind first, then level, tag and text: the string that the contact offer is compared
// with near the end of the test.
void note_notify(client_state *, const char *kind, int level, const char *tag, const char *text) {
    g_went.push_back(std::string("notify ") + kind + " " + std::to_string(level) + " " + tag + " " + text);
}

}  // namespace

// The radio's tests, the updates and the contact offer: refusals as results, the not-acting press
// as the author's error, and the exact commands the station receives through the program's
// rig actions.
TEST_F(AppletStation, RadioTestsUpdatesAndTheContactOfferGoThroughTheirChecks) {
    cs_rig *rig = rig_model_create();
    cs_selftest *st = selftest_model_create();
    cs_catprofile *cp = catprofile_model_create();
    cs->rig = rig;
    cs->selftest = st;
    cs->catprofile = cp;
    cs_nav *nav = nav_model_create();  // where the navigation asked for goes
    cs->nav = nav;
    client_seams seams{};
    seams.notify_toast = note_notify;
    client_seams_install(nullptr);  // the test's own table replaces any other
    client_seams_install(&seams);
    applet_set_in_view(a, true);

    // From a timer (no press on the window) the radio tests raise at the author's line.
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_start()"),
              "!case:1: zevra.cat_profile_start: a radio test starts only from the applet's window, as the operator "
              "presses something there");
    EXPECT_EQ(applet_eval(a, "zevra.update('applet', 'x')"),
              "!case:1: zevra.update: an update starts only from the applet's window, as the operator presses "
              "something there");
    // From here on the calls count as made under the operator's press, until the test clears this
    // at its end; the refusals below have other reasons.
    applet_zevra_set_acting([](const applet_rec *) { return true; });
    struct Case {
        const char *src, *want;
    };
    // There is no link yet. A wrong argument raises even so, which shows that arguments are
    // checked first. zevra.update fails for another reason: no updates hooks are installed at this
    // point, so the list of applets is empty and the state of the map packs is none.
    const Case offline_cases[] = {
        {"zevra.cat_profile_start()", "nil|not connected to the station|offline"},
        {"zevra.self_test_cancel()", "nil|not connected to the station|offline"},
        {"zevra.self_test_judge({1})", "nil|not connected to the station|offline"},
        {"zevra.cat_profile_start(5)",
         "!case:1: bad argument #1 to 'cat_profile_start' (table expected, got number)"},
        {"zevra.check_updates()", "nil|not connected to the station|offline"},
        {"zevra.update('rig', 'x')",
         "!case:1: bad argument #1 to 'update' (\"applet\" or \"map_pack\" (the station's rig files: "
         "zevra.request(\"rig_update\")))"},
        {"zevra.update('applet', 'x')", "nil|updates are not available here|failed"},
        {"#zevra.updates().applets, zevra.updates().lists.map_packs.state", "0|none"},
    };
    for (const Case &c : offline_cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;

    sign_in();
    // The CAT profile needs the rig file and its port first.
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_start()"),
              "nil|Choose your radio's rig file and its CAT port first (Settings > Radio > Rig control)|not_ready");
    // With kind and device filled, the profile counts as ready, and the start that was refused
    // above now goes out.
    std::snprintf(rig->kind, sizeof rig->kind, "omnirig");
    std::snprintf(rig->device, sizeof rig->device, "/dev/ttyUSB0");
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile({key_test = true}).ready"), "true");
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_start({key_test = true})"), "true");
    std::string cmd = next_named("rig_cat_profile");
    ASSERT_FALSE(cmd.empty());
    EXPECT_NE(cmd.find("\"action\":\"start\",\"key_test\":true,\"include_usb_serial\":false"), std::string::npos) << cmd;
    fake.answer(cmd, "{\"type\":\"ok\"}");
    EXPECT_NE(std::string(applet_log(a)).find("The applet demo started the CAT profile, with the key test."),
              std::string::npos)
        << applet_log(a);
    // The fake daemon answers ok and sends no progress, so the running state is put into the model
    // by hand.
    ASSERT_TRUE(catprofile_model_parse(cp, "{\"profile_state\":\"running\"}"));
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_start()"), "nil|the CAT profile is already running|busy");
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_cancel()"), "true");
    cmd = next_named("rig_cat_profile");
    EXPECT_NE(cmd.find("\"action\":\"cancel\""), std::string::npos) << cmd;
    fake.answer(cmd, "{\"type\":\"ok\"}");

    // The report: opened where it lies, mailed only to one plain address, or sent from the window.
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile_open('send')"), "nil|there is no CAT profile report yet|none");
    ASSERT_TRUE(catprofile_model_parse(cp, "{\"profile_state\":\"done\",\"report_path\":\"/tmp/cat.txt\"}"));
    std::snprintf(cp->report_path, sizeof cp->report_path, "/tmp/cat.txt");
    // The part after the question mark makes this more than one plain address, so the mail case
    // fails. The host set next is another computer, so the report file is not here to open.
    std::snprintf(cp->email_to, sizeof cp->email_to, "rigs@example.org?cc=x@example.org");
    std::snprintf(cs->host, sizeof cs->host, "10.0.0.9");
    g_went.clear();
    const Case report_cases[] = {
        {"zevra.cat_profile_open('print')", "!case:1: bad argument #1 to 'cat_profile_open' (\"report\", \"mail\" or \"send\")"},
        {"zevra.cat_profile_open('send')", "true"},
        {"zevra.cat_profile_open('report')", "nil|the report is on the station's computer|elsewhere"},
        {"zevra.cat_profile_open('mail')", "nil|The mail link could not be made|failed"},
    };
    for (const Case &c : report_cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
    note_navs(cs);
    ASSERT_EQ(g_went.size(), 1u);
    EXPECT_EQ(g_went[0], "nav feedback:cat");

    // Readings go out one per tone as "hz:value"; anything but a number or short text is refused.
    EXPECT_EQ(applet_eval(a, "zevra.self_test_judge({1})"), "nil|the self test is not waiting for readings|not_waiting");
    ASSERT_TRUE(selftest_model_parse(st, "{\"state\":\"awaiting_readings\",\"tones\":[{\"hz\":1000},{\"hz\":1500}]}"));
    ASSERT_EQ(st->tone_count, 2);
    EXPECT_EQ(applet_eval(a, "zevra.self_test().awaiting, #zevra.self_test().tones"), "true|2");
    // Readings may be numbers or short text. A table is refused, and so is a text of 12
    // characters, even though it is all digits.
    EXPECT_EQ(applet_eval(a, "zevra.self_test_judge({{}})"), "nil|A reading is not a number|bad_reading");
    EXPECT_EQ(applet_eval(a, "zevra.self_test_judge({'123456789012'})"), "nil|A reading is not a number|bad_reading");
    // Readings pair with the tones by position: 0.5 goes to 1000 Hz and the text '2' to 1500 Hz,
    // giving "1000:0.5, 1500:2".
    EXPECT_EQ(applet_eval(a, "zevra.self_test_judge({0.5, '2'})"), "true");
    cmd = next_named("radio_self_test_readings");
    EXPECT_NE(cmd.find("\"readings\":\"1000:0.5, 1500:2\""), std::string::npos) << cmd;
    fake.answer(cmd, "{\"type\":\"ok\"}");
    EXPECT_EQ(applet_eval(a, "zevra.self_test_cancel()"), "true");
    cmd = next_named("radio_self_test_cancel");
    ASSERT_FALSE(cmd.empty());
    fake.answer(cmd, "{\"type\":\"ok\"}");

    // Starting: manual when the station cannot read the meter, lowered power only where it can.
    EXPECT_EQ(applet_eval(a, "zevra.self_test_start()"), "nil|the self test is already running|busy");
    ASSERT_TRUE(selftest_model_parse(st, "{\"state\":\"done\"}"));
    // The rig's state counts as received, but key_tier is still empty, and the start is refused as
    // not ready; filling key_tier below removes that obstacle. select(3, ...) takes the code and
    // leaves the message out of the check.
    rig->received = true;
    EXPECT_EQ(applet_eval(a, "select(3, zevra.self_test_start())"), "not_ready");
    std::snprintf(rig->key_tier, sizeof rig->key_tier, "cat");
    struct Start {
        bool meter, power;
        const char *src, *args, *logged;
    };
    // Without a meter the test runs as manual although the applet did not ask for it, and the wish
    // for lower power is dropped. With meter and power control the same call runs automatically
    // with lowered power. A manual test asked for by the applet stays manual even with a meter.
    // The closing brace in the expected text shows that these two members come last.
    const Start starts[] = {
        {false, false, "zevra.self_test_start({lower_power = true})", ",\"manual_test\":true,\"lower_power\":false}",
         "The applet demo started the radio self test."},
        {true, true, "zevra.self_test_start({lower_power = true})", ",\"manual_test\":false,\"lower_power\":true}",
         "The applet demo started the radio self test, with Zevra lowering the power."},
        {true, true, "zevra.self_test_start({manual = true})", ",\"manual_test\":true,\"lower_power\":false}",
         "The applet demo started the radio self test."},
    };
    for (const Start &c : starts) {
        rig->self_test_meter = c.meter;
        rig->self_test_power = c.power;
        EXPECT_EQ(applet_eval(a, c.src), "true") << c.src;
        cmd = next_named("radio_self_test", 5000);
        EXPECT_NE(cmd.find(c.args), std::string::npos) << c.src << " " << cmd;
        fake.answer(cmd, "{\"type\":\"ok\"}");
        const std::string log = applet_log(a);
        // The log keeps the lines of the earlier turns, so the last match is taken. The comparison
        // below includes the line break, so the sentence has to end there.
        const size_t at = log.rfind("The applet demo started the radio");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.substr(at, std::strlen(c.logged) + 1), std::string(c.logged) + "\n") << c.src;
    }

    // The status tables ask the station again at most once a second while nothing is known.
    selftest_model_destroy(st);
    // A fresh model knows nothing, which is the state the asks depend on. st follows it, so the
    // destroy at the end frees this one and not the model already freed above.
    cs->selftest = st = selftest_model_create();
    g_test_now += 10;
    // The next command of that name, answered; false when none came.
    auto asked = [&](const char *name) {
        const std::string c = next_named(name, 5000);
        if (!c.empty()) fake.answer(c, "{\"type\":\"ok\"}");
        return !c.empty();
    };
    // The presses above refresh the state themselves: those asks are answered first.
    for (std::string c = next(300); !c.empty(); c = next(300)) fake.answer(c, "{\"type\":\"ok\"}");
    // The names of the commands sent until the link falls silent, each answered.
    auto drained = [&] {
        std::vector<std::string> names;
        // Answers as it goes, since an unanswered command would hold back the ones behind it and
        // cut the list short.
        for (std::string c = next(300); !c.empty(); c = next(300)) {
            names.push_back(fake_command_name(c));
            fake.answer(c, "{\"type\":\"ok\"}");
        }
        return names;
    };
    // One ask: the rig's state with the self test's, and the audio levels shown beside them.
    const std::vector<std::string> one_ask{"get_rig", "get_radio_self_test", "get_audio_levels"};
    EXPECT_EQ(applet_eval(a, "zevra.self_test().valid, zevra.self_test().valid"), "false|false");
    EXPECT_EQ(drained(), one_ask) << "asked twice within a second";
    g_test_now += 1.5;
    EXPECT_EQ(applet_eval(a, "zevra.self_test().connected"), "true");
    EXPECT_EQ(drained(), one_ask);
    EXPECT_EQ(applet_eval(a, "zevra.cat_profile().state"), "done");
    EXPECT_TRUE(asked("get_rig_cat_profile"));

    // Update checks: at most one every 5 s over all applets.
    updates_hook_table hooks{};
    hooks.check = count_check;
    updates_set_hooks(&hooks);
    EXPECT_EQ(applet_eval(a, "zevra.check_updates()"), "true");
    // One second is inside the 5 second limit, so the hook must not be called a second time and
    // g_checks stays at 1.
    g_test_now += 1;
    EXPECT_EQ(applet_eval(a, "zevra.check_updates()"), "nil|asked a moment ago|rate");
    EXPECT_EQ(g_checks, 1);
    // The catalogue rows, the list state and the start come from the updates model's hooks.
    hooks.applet_rows = [](client_state *, updates_row *rows, int max) {
        // The hook is offered room for 136 rows and returns how many it filled. The state 1
        // reaches Lua as "available", and name as id.
        EXPECT_EQ(max, 136);
        std::snprintf(rows[0].kind, sizeof rows[0].kind, "applet");
        std::snprintf(rows[0].name, sizeof rows[0].name, "logger");
        std::snprintf(rows[0].available, sizeof rows[0].available, "3");
        rows[0].state = 1;
        rows[0].automatic = true;
        rows[0].bytes = 4096;
        return 1;
    };
    hooks.list_state = [](const char *list, updates_list_state *out) {
        std::snprintf(out->state, sizeof out->state, "%s", std::string(list) == "applets" ? "fetched" : "failed");
        out->fetched = 1700000000;
    };
    // The message comes back to the applet either way: after true when the start worked, and as
    // the error text with the code failed when it did not. Here logger starts and alps does not.
    hooks.start = [](client_state *, const char *kind, const char *name, char *msg, size_t cap) {
        std::snprintf(msg, cap, "queued %s %s", kind, name);
        return std::string(name) == "logger";
    };
    updates_set_hooks(nullptr);  // the changed table replaces the first
    updates_set_hooks(&hooks);
    EXPECT_EQ(applet_eval(a, "#zevra.updates().applets, zevra.updates().applets[1].id, zevra.updates().applets[1].state, "
                             "zevra.updates().applets[1].automatic, zevra.updates().applets[1].bytes, "
                             "#zevra.updates().map_packs"),
              "1|logger|available|true|4096|0");
    EXPECT_EQ(applet_eval(a, "zevra.updates().lists.applets.state, zevra.updates().lists.map_packs.state, "
                             "zevra.updates().lists.applets.fetched"),
              "fetched|failed|1700000000");
    EXPECT_EQ(applet_eval(a, "zevra.update('applet', 'logger')"), "true|queued applet logger");
    EXPECT_EQ(applet_eval(a, "zevra.update('map_pack', 'alps')"), "nil|queued map_pack alps|failed");

    // The contact offer is the logbook's own, once per run, and only from a window in view: with the
    // kind listed and N0BBB heard directly just now.
    notif_prefs prefs;
    np_defaults(&prefs);
    ASSERT_TRUE(np_set(&prefs, np_kind_find("log_contact"), NP_CH_LIST, true));
    np_install(&prefs);
    qso_offer_reset();
    auto *heard = new cs_stations{};
    cs_stations *heard0 = cs->stations;
    std::snprintf(heard->rows[0].callsign, sizeof heard->rows[0].callsign, "N0BBB");
    // Stamped with the wall clock and not with g_test_now, so that the station counts as heard
    // just now.
    heard->rows[0].last_heard_ms = platform_wall_ms();
    heard->count = 1;
    cs->stations = heard;
    g_went.clear();
    g_test_now += 2;
    // The callsign is given in small letters; the notice and its tag carry it in capitals.
    EXPECT_EQ(applet_eval(a, "zevra.offer_contact_log('n0bbb')"), "true");
    ASSERT_EQ(g_went.size(), 1u);
    EXPECT_EQ(g_went[0],
              "notify log_contact 0 qso_add:N0BBB You worked N0BBB directly. Click here to log the contact in the "
              "logbook.");
    g_test_now += 2;
    EXPECT_EQ(applet_eval(a, "zevra.offer_contact_log('N0BBB')"), "true");
    // The second call still returns true, but no second notice went out.
    EXPECT_EQ(g_went.size(), 1u);
    cs->stations = heard0;
    delete heard;
    np_install(nullptr);
    applet_set_in_view(a, false);
    g_test_now += 5;
    EXPECT_EQ(applet_eval(a, "zevra.offer_contact_log('N0BBB')"),
              "nil|an applet opens another window only while the operator is looking at its own|not_in_view");

    applet_zevra_set_acting(nullptr);
    client_seams_install(nullptr);
    updates_set_hooks(nullptr);
    // The test's models are detached before they are destroyed, since TearDown destroys the client
    // state afterwards. The seams, the hooks and the acting check were taken out first, because
    // they do not belong to that state and would otherwise stay in force for the tests that
    // follow.
    cs->rig = nullptr;
    cs->selftest = nullptr;
    cs->catprofile = nullptr;
    cs->nav = nullptr;
    nav_model_destroy(nav);
    rig_model_destroy(rig);
    selftest_model_destroy(st);
    catprofile_model_destroy(cp);
}

}  // namespace applet_station_test
