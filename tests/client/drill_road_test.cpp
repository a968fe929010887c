// A drill can never become a real distress call by one click, nor a chat line at the station that
// hears it: two real stations on the air hub with the sample clock, the real client on each under
// an X server of its own. A's operator ticks Drill in the Emergency window (no field moves, so a click aimed
// at "Who you are" lands there), sends the drill and stops it; afterwards the window's box, button
// and banner agree (a real call's red button under no drill banner). B, with its Chat shut, hears
// the drill as an emergency: no chat count, no chat notification, and no chat line when its Chat
// opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace drill_road_test {

namespace {

using client_road::wait_for;

// One operator: an X server, the client on it, its folder and text log.
struct Desk {
    TestTempDir dir;
    Xvfb x;
    std::string display, log;
    TestChild client;
    explicit Desk(const char *name) : dir(name) {
        if (x.start(dir.path, "1280x800x24")) display = x.name();
    }

    bool start(uint16_t port, const std::vector<std::string> &extra) {
        log = dir.path + "/text" + std::to_string(++runs) + ".log";
        TestChildOptions o;
        o.env = client_road::env_of(dir, display);
        o.split_stderr = true;
        std::vector<std::string> args = {
            "--desktop",           "--host",     "127.0.0.1", "--port", std::to_string(port), "--password",
            STATION_PAIR_PASSWORD, "--text-log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        return client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
    bool has(const std::string &t) const { return client_road::log_has(log, t); }
    bool has_line(const std::string &t) const { return client_road::log_has_line(log, t); }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(display, dir.path, args); }
    bool click(int px, int py) { return client_road::click(display, dir.path, px, py); }
    bool type(const std::string &t) {
        return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
    }
    bool shot(XwdShot *out) { return xwd_window_shot(display, "Zevra Client", dir.path, out) && out->w > 0; }
    int runs = 0;
};

constexpr uint32_t kDesktop = 0x008080, kRed = 0xC01010, kDrillFill = 0xFFD830;
// A's Emergency window at (10, 10), 620 x 740: its Drill box, "Who you are" field and the send
// button; with a beacon on the air the desktop's banner moves it 16 down, and its own-call panel
// offers "Stop without telling anyone".
constexpr int kDrillX = 28, kDrillY = 152, kWhoX = 360, kWhoY = 393, kSendX = 320, kSendY = 716, kStopX = 168,
              kStopY = 288;

}  // namespace

TEST(DrillRoad, ADrillStaysADrillAtTheSenderAndNeverBecomesChatAtTheHearer) {
    AirHubRun run{ZEVRA_BIN_DIR};
    StationOperator sa, sb;
    AirHubOptions o;
    // A position of their own (the form offers it), and no telemetry notice over the windows.
    o.extra = {"--grid", "FN31pr", "--no-telemetry"};
    ASSERT_TRUE(station_pair_start(run, o, sa, sb)) << run.hub.output() << station_pair_output(run);
    ASSERT_TRUE(client_road::keep_layout(
        run.ports[0], STATION_PAIR_PASSWORD,
        R"({"v":1,"windows":[{"id":"emergency","x":10,"y":10,"w":620,"h":740,"z":1}],)"
        R"("icons":[],"ui_scale":1.000})"));
    Desk a("zevra-drill-a"), b("zevra-drill-b");
    ASSERT_FALSE(a.display.empty() || b.display.empty()) << "Xvfb did not start";
    ASSERT_TRUE(a.start(run.ports[0], {"--nav", "emergency:declare"}));
    ASSERT_TRUE(wait_for([&] { return a.has("SEND DISTRESS") && a.has_line("N0AAA"); }, 60000))
        << test_read_file(a.log) << a.client.errors();
    XwdShot s;
    ASSERT_TRUE(wait_for(
        [&] { return a.shot(&s) && s.at(700, 300) == kDesktop && s.at(300, 300) != kDesktop; }, 30000));
    ASSERT_TRUE(a.click(300, 26));

    // Drill ticked: the banner stands over a button that says so, and "Who you are" is still where
    // the operator saw it.
    ASSERT_TRUE(a.click(kDrillX, kDrillY));
    ASSERT_TRUE(wait_for(
        [&] { return a.has("SEND DRILL") && a.has("DRILL DRILL DRILL - NOT A REAL EMERGENCY"); }, 20000))
        << test_read_file(a.log);
    ASSERT_TRUE(a.click(kWhoX, kWhoY));
    ASSERT_TRUE(a.type("n0aaa drill"));
    EXPECT_TRUE(wait_for([&] { return a.has_line("N0AAA DRILL"); }, 20000))
        << "the click aimed at Who you are landed elsewhere: " << test_read_file(a.log);

    // B's operator has Chat shut: Stations and Mail only.
    ASSERT_TRUE(b.start(run.ports[1], {"--open", "stations", "--open", "messages", "--solo"}));
    ASSERT_TRUE(wait_for([&] { return b.has_line("N0BBB") && b.has("Mail server: not set up"); }, 60000))
        << test_read_file(b.log) << b.client.errors();

    ASSERT_TRUE(a.click(kSendX, kSendY));
    ASSERT_TRUE(wait_for(
        [&] { return a.has("BEACONING - repeating until cleared, stopped or acknowledged"); }, 30000))
        << test_read_file(a.log);
    const std::string heard =
        sb.cmd_until("\"command\":\"get_messages\",\"emergency_only\":true", {"N0AAA"}, 120000);
    ASSERT_NE(heard.find("N0AAA"), std::string::npos) << heard << station_pair_output(run);
    ASSERT_TRUE(wait_for([&] { return b.has_line("DRILL"); }, 60000)) << test_read_file(b.log);

    // A stops it: the form is back with the box as a sent drill leaves it, and the button and the
    // window say the same thing: a press sends a real call, and no drill banner stands over it.
    ASSERT_TRUE(a.click(kStopX, kStopY));
    ASSERT_TRUE(wait_for([&] { return a.has("Your last drill is no longer sending."); }, 30000))
        << test_read_file(a.log);
    ASSERT_TRUE(wait_for([&] { return a.shot(&s) && s.at(kSendX, kSendY) == kRed; }, 20000))
        << std::hex << s.at(kSendX, kSendY);
    int yellow = 0;
    for (int yy = 30; yy < kSendY; yy++)
        for (int xx = 12; xx < 628; xx++) yellow += s.at(xx, yy) == kDrillFill;
    EXPECT_EQ(yellow, 0) << "a drill banner over the button that sends a real call";

    // B: the drill counted nowhere as chat, and its Chat, opened now, lists no line from A.
    b.stop();
    EXPECT_FALSE(b.has("Chat from N0AAA")) << test_read_file(b.log);
    EXPECT_FALSE(b.has_line("1 chat")) << test_read_file(b.log);
    // A chat line A sends after the drill shows once B's record is in; the drill is no line of it.
    ASSERT_NE(sa.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"after the drill\"")
                  .find("\"type\":\"send\""),
              std::string::npos);
    ASSERT_TRUE(b.start(run.ports[1], {"--open", "lua-chat", "--solo", "--nav", "chat:N0AAA"}));
    ASSERT_TRUE(wait_for([&] { return b.has("> after the drill"); }, 120000))
        << test_read_file(b.log) << station_pair_output(run);
    EXPECT_FALSE(b.has("> DRILL")) << test_read_file(b.log);
    a.stop();
    b.stop();
}

}  // namespace drill_road_test
