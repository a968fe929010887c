// The Virtual Nets window: its choices worked out from the net's report (the cycle entry, the
// alternate offered, whether the roster is short), and the window as the operator meets it:
// zevra-client maximised under the test's own X server against the scripted daemon, whose get_net
// answer sets this station's place in the net, with every command it sends logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/models/net_model.h"
#include "client/windows/nets_window.h"
#include "common/control_datagram.h"
#include "common/text.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/zevrad_child.h"

namespace nets_window_test {

namespace {

// The scripted daemon on a thread of its own: each command logged and answered from the table
// (ok for any other), and the events handed to push() sent from the same thread.
struct ScriptedStation {
    FakeDaemon fake;
    std::map<std::string, std::string> answers;
    std::mutex mu;
    std::vector<std::string> seen, events;
    std::atomic<bool> done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load()) {
                if (fake.next_command(&cmd, 20)) {
                    const std::string name = fake_command_name(cmd);
                    std::string answer = "{\"type\":\"ok\"}";
                    {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.push_back(cmd);
                        const auto it = answers.find(name);
                        if (it != answers.end()) answer = it->second;
                    }
                    fake.answer(cmd, answer);
                }
                std::vector<std::string> out;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    out.swap(events);
                }
                for (const std::string &e : out) fake.send(CTRL_TYPE_EVENT, e);
            }
        });
    }
    ~ScriptedStation() {
        done = true;
        if (t.joinable()) t.join();
    }
    void push(const std::string &event) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(event);
    }
    std::vector<std::string> named(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (const std::string &c : seen)
            if (fake_command_name(c) == name) out.push_back(c);
        return out;
    }
};

using client_road::env_of;

using client_road::wait_for;

using client_road::log_has;

// The client and its X server, maximised on the Virtual Nets window.
struct Station {
    TestTempDir dir{"zevra-netswin"};
    Xvfb x;
    ScriptedStation st;
    TestChild client;
    std::string log;

    bool start(const std::string &get_net) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        st.answers = {{"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"}, {"get_net", get_net}};
        st.start();
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--open",
                             "nets", "--solo", "--text-log", log},
                            dir.path, o);
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

// A real station on null audio, the test signed in to it, and the client on the test's own X
// server on the Virtual Nets window.
struct OnAStation {
    TestTempDir dir;
    Xvfb x;
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    StationOperator op;
    TestChild client;
    const std::string log;
    explicit OnAStation(const char *name) : dir(name), log(dir.path + "/text.log") {}

    ::testing::AssertionResult start() {
        if (!x.start(dir.path, "1280x800x24")) return ::testing::AssertionFailure() << "no X server";
        if (!client_road::start_quiet_station(&z, dir.path + "/d", port, STATION_PAIR_PASSWORD))
            return ::testing::AssertionFailure() << z.output();
        op.station = &z;
        if (!op.sign_in(port)) return ::testing::AssertionFailure() << z.output();
        if (!client_road::start_client(&client, dir, x.name(),
                                       {"--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                                        STATION_PAIR_PASSWORD, "--open", "nets", "--solo", "--text-log", log}))
            return ::testing::AssertionFailure() << "the client did not start";
        return ::testing::AssertionSuccess();
    }
    // The operator types TEST and presses Open (again while the window's first press only focused
    // it), until the window says this station is member 1 of it.
    ::testing::AssertionResult open_test_net() {
        if (!client_road::click(x.name(), dir.path, 135, 85) ||
            !client_road::xdo(x.name(), dir.path, {"windowfocus", "--sync", "%1", "type", "--delay", "40", "TEST"}) ||
            !wait_for([&] { return log_has(log, "TEST"); }))
            return ::testing::AssertionFailure() << "the name was not typed\n" << test_read_file(log);
        if (!wait_for([&] {
                if (log_has(log, "You are member 1.")) return true;
                client_road::click(x.name(), dir.path, 216, 85);
                return wait_for([&] { return log_has(log, "You are member 1."); }, 3000);
            }))
            return ::testing::AssertionFailure() << test_read_file(log) << z.output();
        return ::testing::AssertionSuccess();
    }
};

// The client started as net control of a net of one, once it shows that and its "Close net".
::testing::AssertionResult lone_net_control(Station &s) {
    if (!s.start("{\"type\":\"ok\",\"net_name\":\"OPS\",\"ncv\":\"N0AAA\",\"role\":\"net_control\",\"number\":1,"
                 "\"roster_count\":1,\"cycle_period_s\":180,\"roster\":[{\"cs\":\"N0AAA\",\"number\":1}]}"))
        return ::testing::AssertionFailure() << "the client did not start";
    if (!wait_for([&] { return log_has(s.log, "You are net control (member 1)") && log_has(s.log, "Close net"); }))
        return ::testing::AssertionFailure() << test_read_file(s.log) << s.client.errors();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(NetsWindowChoices, TheCycleEntryIsTheNearestHalvesGoingUp) {
    const struct {
        int period, index;
    } cases[] = {{0, 0}, {149, 0}, {150, 0}, {164, 0}, {165, 1}, {180, 1}, {210, 2}, {584, 14}, {585, 15}, {900, 15}};
    for (const auto &c : cases) EXPECT_EQ(nets_period_index(c.period), c.index) << c.period;
    EXPECT_EQ(nets_period_seconds(2), 210);
    EXPECT_EQ(nets_period_seconds(15), 600);
}

TEST(NetsWindowChoices, TheAlternateOfferedIsTheLowestFreeOrTheOneHeld) {
    const struct {
        int alt;
        bool t1, t2, t3;
        int offer;
    } cases[] = {
        {0, true, true, false, 3},   // 1 and 2 taken: make alternate 3
        {2, true, true, false, -2},  // an alternate 2 is offered the drop
        {0, true, true, true, 0},    // all taken: no button
        {0, false, true, false, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(nets_alternate_offer(c.alt, c.t1, c.t2, c.t3), c.offer) << c.alt;
}

TEST(NetsWindowChoices, GetRosterShowsWhileTheNetReportsMoreThanTheRowsShown) {
    cs_net *n = net_model_create();
    text_copy(n->ncv, sizeof n->ncv, "N0AAA");
    n->roster_n = 3;
    for (int i = 0; i < 3; i++) {
        std::snprintf(n->roster[i].cs, sizeof n->roster[i].cs, "N0M%d", i);
        n->roster[i].number = i + 2;
    }
    n->roster_count = 5;
    EXPECT_TRUE(nets_roster_short(n));  // 3 rows and net control: 4 < 5
    n->roster_count = 4;
    EXPECT_FALSE(nets_roster_short(n));
    net_model_destroy(n);
}

TEST(NetsWindowChoices, TheStandingOrdersSentence) {
    cs_net *n = net_model_create();
    char line[400];
    EXPECT_FALSE(nets_orders_sentence(n, line, sizeof line, nullptr));
    EXPECT_STREQ(line, "");
    struct Case {
        bool posting, lacking;
        int tag;
        const char *from, *subject, *want;
    } cases[] = {
        {true, true, 3, "N0AAA", "", "Your standing orders are sent; net control has not taken them up yet."},
        {false, true, 0, "", "",
         "This net has standing orders you do not hold yet; your station has asked a member for them."},
        {false, true, 2, "", "",
         "This net has newer standing orders than the copy in your mail; your station has asked a member for them."},
        {false, false, 2, "N0AAA", "", "Standing orders from N0AAA: in your mail."},
        {false, false, 2, "", "", "Standing orders: in your mail."},
        {false, false, 2, "N0AAA", "WATER\x01PLAN", "Standing orders from N0AAA, \"WATER PLAN\": in your mail."},
    };
    for (const Case &c : cases) {
        n->orders_posting = c.posting;
        n->orders_lacking = c.lacking;
        n->orders_tag = c.tag;
        text_copy(n->orders_from, sizeof n->orders_from, c.from);
        text_copy(n->orders_subject, sizeof n->orders_subject, c.subject);
        EXPECT_TRUE(nets_orders_sentence(n, line, sizeof line, nullptr)) << c.want;
        EXPECT_STREQ(line, c.want);
    }
    net_model_destroy(n);
}

TEST(NetsWindowChoices, TheSeatSentenceFromEachPlace) {
    cs_net *n = net_model_create();
    text_copy(n->ncv, sizeof n->ncv, "N0NCS");
    text_copy(n->net_owner, sizeof n->net_owner, "N0OWN");
    char line[400];
    EXPECT_FALSE(nets_seat_sentence(n, "N0NCS", line, sizeof line)) << "no acting net control";
    n->acting = 1;
    struct Case {
        bool choice, delegated, instructing;
        const char *role, *self, *want;
    } cases[] = {
        {true, false, false, "net_control", "N0NCS",
         "You run this net for N0OWN, its owner: your station hears most of the net and net control heard few of its "
         "members. The owner can take the job back."},
        {true, false, true, "member", "N0OWN",
         "You own this net; N0NCS runs it because it hears most of the net and the seat it replaced heard few of its "
         "members. You can still remove members, name alternates, change the type and cycle, close the net, ask for its "
         "state by mail, and take the job back (telling net control now...)."},
        {true, false, false, "member", "N0XYZ", "Net control runs the net for N0OWN, its owner: it hears most of the net."},
        {false, true, false, "net_control", "N0NCS",
         "You run this net for N0OWN, its owner, who handed you the job and can take it back."},
        {false, true, false, "member", "N0OWN",
         "You own this net; N0NCS runs it because you handed it the job. You can still remove members, name "
         "alternates, change the type and cycle, close the net and ask for its state by mail from here."},
        {false, true, false, "listener", "N0XYZ", "Net control runs the net for N0OWN, its owner."},
        {false, false, false, "net_control", "N0NCS",
         "You stand in for N0OWN, the net's owner, who is out of earshot. The net goes back to it when it is heard "
         "again."},
        {false, false, false, "net_control", "N0OWN",
         "You run your own net as a stand-in: you handed the job to another station and no longer hear it. If it is "
         "still running the net you give way when you hear it. \"Take over this net\" makes it yours to run "
         "outright."},
        {false, false, false, "member", "N0OWN",
         "Net control stands in for N0OWN, the net's owner, who is out of earshot."},
    };
    for (const Case &c : cases) {
        n->net_choice = c.choice;
        n->delegated = c.delegated;
        n->instructing = c.instructing;
        text_copy(n->role, sizeof n->role, c.role);
        EXPECT_TRUE(nets_seat_sentence(n, c.self, line, sizeof line)) << c.want;
        EXPECT_STREQ(line, c.want);
    }
    // No owner heard: "the owner".
    n->net_owner[0] = '\0';
    n->net_choice = 0, n->delegated = 1;
    text_copy(n->role, sizeof n->role, "member");
    ASSERT_TRUE(nets_seat_sentence(n, "N0XYZ", line, sizeof line));
    EXPECT_STREQ(line, "Net control runs the net for the owner, its owner.");
    net_model_destroy(n);
}

TEST(NetsWindow, ABystanderOpensANetByName) {
    Station s;
    ASSERT_TRUE(s.start("{\"type\":\"ok\"}")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No Virtual Net on frequency.") && !s.st.named("get_net").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    // A name with no letter or digit cannot be typed: Open then sends nothing.
    ASSERT_TRUE(s.click(135, 85));
    ASSERT_TRUE(s.type("#!"));
    ASSERT_TRUE(s.click(216, 85));
    ASSERT_TRUE(s.click(135, 85));
    ASSERT_TRUE(s.type("ops"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\nOPS\n"); })) << test_read_file(s.log);
    EXPECT_TRUE(s.st.named("net_open").empty());
    ASSERT_TRUE(s.click(216, 85));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("net_open").empty(); })) << test_read_file(s.log);
    const std::string open = s.st.named("net_open")[0];
    EXPECT_NE(open.find("\"name\":\"OPS\""), std::string::npos) << open;
    EXPECT_NE(open.find("\"net_type\":\"casual\""), std::string::npos) << open;
    EXPECT_EQ(s.st.named("net_open").size(), 1u);
    s.stop();
}

TEST(NetsWindow, AMemberSeesTheNetAndAsksForAShortRoster) {
    Station s;
    ASSERT_TRUE(s.start("{\"type\":\"ok\",\"net_name\":\"OPS\",\"ncv\":\"N0AAA\",\"role\":\"member\",\"number\":3,"
                        "\"roster_count\":5,\"cycle_period_s\":164,\"roster\":[{\"cs\":\"N0BBB\",\"number\":2},"
                        "{\"cs\":\"N0CCC\",\"number\":3},{\"cs\":\"N0DDD\",\"number\":4,\"left\":true}]}"))
        << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Virtual Net OPS (Casual) \xe2\x80\x94 net control N0AAA"); }))
        << test_read_file(s.log) << s.client.errors();
    EXPECT_TRUE(log_has(s.log, "You are member 3."));
    EXPECT_TRUE(log_has(s.log, "Get roster"));
    EXPECT_TRUE(log_has(s.log, "left the net"));
    s.stop();
}

TEST(NetsWindow, NetControlClosesWithTwoClicksAndOffersTheFreeAlternate) {
    Station s;
    ASSERT_TRUE(s.start("{\"type\":\"ok\",\"net_name\":\"OPS\",\"ncv\":\"N0AAA\",\"role\":\"net_control\",\"number\":1,"
                        "\"roster_count\":4,\"cycle_period_s\":164,\"roster\":[{\"cs\":\"N0AAA\",\"number\":1},"
                        "{\"cs\":\"N0BBB\",\"number\":2,\"alternate\":1},{\"cs\":\"N0CCC\",\"number\":3,\"alternate\":2},"
                        "{\"cs\":\"N0DDD\",\"number\":4}]}"))
        << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "You are net control (member 1)"); }))
        << test_read_file(s.log) << s.client.errors();
    EXPECT_TRUE(log_has(s.log, "\n150 s\n")) << "164 s shows as 150 s";
    // "Close net" once only arms it; a second click within 4 s closes.
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Sure? Close"); })) << test_read_file(s.log);
    EXPECT_TRUE(s.st.named("net_close").empty());
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return s.st.named("net_close").size() == 1; })) << test_read_file(s.log);
    // The cycle: "210 s" chosen sends 210 seconds.
    ASSERT_TRUE(s.click(667, 113));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "240 s"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(660, 190));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("net_period").empty(); })) << test_read_file(s.log);
    EXPECT_NE(s.st.named("net_period")[0].find("\"period_s\":210"), std::string::npos) << s.st.named("net_period")[0];
    // Alternates 1 and 2 are taken: a plain member is offered the third.
    ASSERT_TRUE(s.click(85, 320));  // the fourth row, under the standing orders
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Make alternate 3"); })) << test_read_file(s.log);
    EXPECT_TRUE(log_has(s.log, "Hand to N0DDD"));
    s.stop();
}

// The second click counts by when the operator made it: a client that stood still for 5 s between
// reading the two clicks (a stalled frame on a loaded machine; here the client stopped) still
// closes the net when the clicks were made within 4 s.
TEST(NetsWindow, ASecondClickReadLateByAStalledClientStillCloses) {
    Station s;
    ASSERT_TRUE(lone_net_control(s));
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Sure? Close"); })) << test_read_file(s.log);
    s.client.signal(SIGSTOP);
    const bool clicked = s.click(278, 113);
    // The stall itself, longer than the 4 s the arming lasts on the client's clock.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    s.client.signal(SIGCONT);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(wait_for([&] { return s.st.named("net_close").size() == 1; })) << test_read_file(s.log);
    s.stop();
}

// "Close net" clicked once and left alone goes back to itself after 4 s, and nothing is sent.
TEST(NetsWindow, CloseNetClickedOnceRevertsWithNothingSent) {
    Station s;
    ASSERT_TRUE(lone_net_control(s));
    // The button as drawn at rest, the pointer away from it.
    auto button = [&](XwdShot &shot) {
        std::vector<uint32_t> px;
        for (int y = 100; y < 126; y++)
            for (int x = 225; x < 332; x++) px.push_back(shot.at(x, y));
        return px;
    };
    ASSERT_TRUE(s.xdo({"mousemove", "--window", "%1", "900", "500"}));
    XwdShot shot;
    std::vector<uint32_t> rest;
    // Read from two shots in a row that agree: the frame drawn after the move is on the screen.
    std::vector<uint32_t> seen;
    ASSERT_TRUE(wait_for([&] {
        if (!s.shot(&shot)) return false;
        rest = button(shot);
        const bool same = rest == seen;
        seen = rest;
        return same && !rest.empty();
    }));
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Sure? Close"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.xdo({"mousemove", "--window", "%1", "900", "500"}));
    ASSERT_TRUE(wait_for([&] { return s.shot(&shot) && button(shot) == rest; }, 20000)) << "never went back";
    EXPECT_TRUE(s.st.named("net_close").empty());
    s.stop();
}

// A station that cannot transmit (no sound device) opens a net through the window: nobody holds
// its seat, as the station itself says when asked to close it. The window says net control is not
// heard and this station is member 1, and offers none of the owner's controls for a net another
// station runs (Take the job back, Close net, the type and cycle), which the station refuses.
TEST(NetsWindowOnAStation, AnOwnerWhoseSeatNobodyHoldsIsOfferedNothingTheStationRefuses) {
    OnAStation s("zevra-nets-seat");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No Virtual Net on frequency."); })) << s.client.errors();
    ASSERT_TRUE(s.open_test_net());
    EXPECT_TRUE(log_has(s.log, "Virtual Net TEST (Casual) \xe2\x80\x94 net control (none heard)")) << test_read_file(s.log);
    // The roster is drawn below the controls in the same frame: every control of that frame is logged.
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "this station, owner"); })) << test_read_file(s.log);
    // What the station holds: no seat, and a close refused for it.
    const std::string net = s.op.cmd("\"command\":\"get_net\"");
    EXPECT_NE(net.find("\"ncv\":\"\""), std::string::npos) << net;
    EXPECT_NE(net.find("\"self\":false"), std::string::npos) << net;
    const std::string close = s.op.cmd("\"command\":\"net_close\"");
    EXPECT_NE(close.find("nobody holds its seat yet"), std::string::npos) << close;
    for (const char *t : {"Leave net", "Mail the net", "Traffic to pass", "Need help"})
        EXPECT_TRUE(log_has(s.log, t)) << t << "\n" << test_read_file(s.log);
    for (const char *t : {"Take the job back", "Mail me the net's state", "Close net", "Cycle:"})
        EXPECT_FALSE(log_has(s.log, t)) << t << "\n" << test_read_file(s.log);
    s.client.signal(SIGTERM);
    EXPECT_EQ(s.client.wait_exit(test_wait_ms(30000)), 0) << s.client.errors();
}

// A refused "Close net" says why in the window, under its controls, after the toast with the same
// words has gone (the toasts here last 2 s), until the station takes the next net command.
TEST(NetsWindow, ARefusedCloseSaysWhyInTheWindowAfterTheToastHasGone) {
    Station s;
    client_road::put_file(s.dir.path + "/config/zevra/display.cfg", "toast_seconds=2\n");
    const std::string why = "Only net control (N0AAA), or the net's owner from off the seat, can close net OPS.";
    ASSERT_TRUE(lone_net_control(s));
    {
        std::lock_guard<std::mutex> lock(s.st.mu);
        s.st.answers["net_close"] = "{\"type\":\"error\",\"error\":\"" + why + "\"}";
    }
    // The window's pixels between the controls and the bulletin line, the pointer away.
    const auto band = [&](XwdShot &shot) {
        std::vector<uint32_t> px;
        for (int y = 128; y < 150; y++)
            for (int x = 10; x < 600; x++) px.push_back(shot.at(x, y));
        return px;
    };
    const auto reds = [](const std::vector<uint32_t> &px) {
        return std::count_if(px.begin(), px.end(), [](uint32_t p) {
            const int r = int(p >> 16), g = int((p >> 8) & 255), b = int(p & 255);
            return r > 100 && g < 60 && b < 60;
        });
    };
    XwdShot shot;
    ASSERT_TRUE(s.shot(&shot));
    EXPECT_EQ(reds(band(shot)), 0) << "nothing refused yet";
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Sure? Close"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(278, 113));
    ASSERT_TRUE(wait_for([&] { return s.st.named("net_close").size() == 1; })) << test_read_file(s.log);
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Refused by the station: " + why); })) << test_read_file(s.log);
    ASSERT_TRUE(s.xdo({"mousemove", "--window", "%1", "900", "500"}));
    // The toast's words fade after its 2 s; the window's line stays.
    const uint32_t toast = 0xf0ece0;
    ASSERT_TRUE(wait_for([&] {
        if (!s.shot(&shot)) return false;
        for (int y = 600; y < 790; y++)
            for (int x = 1000; x < 1275; x++)
                if (shot.at(x, y) == toast) return false;
        return true;
    })) << "the toast never went";
    EXPECT_GT(reds(band(shot)), 40) << "the refusal under the controls";
    // The next command the station takes empties it.
    ASSERT_TRUE(s.click(66, 113));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("net_roll").empty(); })) << test_read_file(s.log);
    EXPECT_TRUE(wait_for([&] { return s.shot(&shot) && reds(band(shot)) == 0; })) << "the refusal stayed";
    s.stop();
}

// A net command the station takes and then refuses in its loop comes back as a notification,
// not as the command's answer: a recall asked of a station in no net. The Nets window says it in
// red under its controls, as it says a refused answer, until the station takes the next net
// command (here the operator opens a net).
TEST(NetsWindowOnAStation, ARefusalTheStationSendsLaterIsSaidInTheWindow) {
    OnAStation s("zevra-nets-notice");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No Virtual Net on frequency."); })) << s.client.errors();
    // Red of the theme's bad tone in the window above the toasts' corner.
    const auto reds = [](const XwdShot &shot) {
        int n = 0;
        for (int y = 30; y < 560; y++)
            for (int px = 0; px < 940; px++) {
                const uint32_t p = shot.at(px, y);
                const int r = int(p >> 16), g = int((p >> 8) & 255), b = int(p & 255);
                n += r > 100 && g < 60 && b < 60;
            }
        return n;
    };
    XwdShot shot;
    ASSERT_TRUE(xwd_window_shot(s.x.name(), "Zevra Client", s.dir.path, &shot) && shot.w == 1280);
    const int before = reds(shot);
    // Asked once the client is signed in (its tray names the station); asked again should the
    // client's subscriptions still be on their way when the first refusal went out.
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "N0AAA") && log_has(s.log, "Listen only"); }))
        << test_read_file(s.log) << s.client.errors();
    const std::string why = "Recall: your station is in no net, so there is nothing to take back.";
    bool said = false;
    for (int i = 0; i < 6 && !said; i++) {
        const std::string asked = s.op.cmd("\"command\":\"net_recall\"");
        ASSERT_NE(asked.find("\"queued\""), std::string::npos) << asked;
        said = wait_for([&] { return log_has(s.log, "Refused by the station: " + why); }, 5000);
    }
    ASSERT_TRUE(said) << test_read_file(s.log) << test_read_file(s.dir.path + "/d/zevrad.log");
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(s.x.name(), "Zevra Client", s.dir.path, &shot) && shot.w == 1280 &&
               reds(shot) > before + 40;
    })) << "the refusal is not in red in the window";
    // The operator opens a net: the station takes it, and the refusal goes.
    ASSERT_TRUE(s.open_test_net());
    EXPECT_TRUE(wait_for([&] {
        return xwd_window_shot(s.x.name(), "Zevra Client", s.dir.path, &shot) && shot.w == 1280 && reds(shot) <= before;
    })) << "the refusal stayed after the net was opened";
    s.client.signal(SIGTERM);
    EXPECT_EQ(s.client.wait_exit(test_wait_ms(30000)), 0) << s.client.errors();
}

// Net control of a net it runs for its owner: the seat, the last roll call, what this seat hears
// and the bulletin round read from the report; standing orders typed with a subject are posted
// once and the fields are emptied, and without a text nothing goes.
TEST(NetsWindow, NetControlReadsItsSeatAndPostsStandingOrders) {
    Station s;
    ASSERT_TRUE(s.start("{\"type\":\"ok\",\"net_name\":\"OPS\",\"ncv\":\"N0AAA\",\"role\":\"net_control\",\"number\":1,"
                        "\"net_owner\":\"N0OWN\",\"acting\":true,\"delegated\":true,\"roll_tag\":2,"
                        "\"roll_missing\":\"3,4\",\"seat_called\":4,\"seat_direct\":2,\"seat_through\":1,"
                        "\"seat_missing\":1,\"seat_we_hear\":3,\"seat_better\":\"N0BBB\",\"seat_better_hears\":4,"
                        "\"seat_advise\":true,\"bulletin_round\":2,\"bulletin_done\":1,\"bulletin_confirmed\":\"2,3\","
                        "\"bulletin_lacking\":\"4\",\"roster_count\":4,\"cycle_period_s\":180,\"roster\":["
                        "{\"cs\":\"N0AAA\",\"number\":1},{\"cs\":\"N0BBB\",\"number\":2}]}"))
        << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "You are net control (member 1)"); }))
        << test_read_file(s.log) << s.client.errors();
    for (const char *t :
         {"You run this net for N0OWN, its owner, who handed you the job and can take it back.",
          "Last roll call: 2 did not answer.",
          "From this seat: 2 of 4 members heard directly, 1 on another member's word, 1 not at all.",
          "N0BBB reports hearing 4 members; you hear 3. The net may run better from there: select it and choose \"Hand "
          "to\".",
          "Bulletin: 2 confirmed, 1 still lacking after 2 rounds - reach them by callsign", "Standing orders:",
          "Post standing orders"})
        EXPECT_TRUE(log_has(s.log, t)) << t << "\n" << test_read_file(s.log);
    // No text: nothing goes. Then a subject and a text, posted once; both fields are empty after.
    ASSERT_TRUE(s.click(1180, 313));
    ASSERT_TRUE(s.click(290, 313));
    ASSERT_TRUE(s.type(" water plan"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, " water plan"); })) << test_read_file(s.log);
    EXPECT_TRUE(s.st.named("net_orders").empty()) << "no text, no orders";
    ASSERT_TRUE(s.click(760, 313));
    ASSERT_TRUE(s.type(" fill every can by 1800"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, " fill every can by 1800"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(1180, 313));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("net_orders").empty(); })) << test_read_file(s.log);
    const std::string orders = s.st.named("net_orders")[0];
    EXPECT_NE(orders.find("\"message\":\" fill every can by 1800\""), std::string::npos) << orders;
    EXPECT_NE(orders.find("\"subject\":\" water plan\""), std::string::npos) << orders;
    // Emptied: the same press again sends nothing more (seen once the roll call pressed after it went).
    ASSERT_TRUE(s.click(1180, 313));
    ASSERT_TRUE(s.click(66, 221));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("net_roll").empty(); })) << test_read_file(s.log);
    EXPECT_EQ(s.st.named("net_orders").size(), 1u);
    s.stop();
}

}  // namespace nets_window_test
