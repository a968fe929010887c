// The Mail window as the operator meets it at the default tiled size (1280 x 800: Stations on the
// left, Mail above Chat on the right): a real zevrad whose station database holds one unread mail
// in the Inbox (put there with the sqlite3 tool while the station was down) and the real client
// under an X server, driven by xdotool and read back by its text log and screenshots. The
// mail-server line says what the station knows from the sign-in on; reading the mail takes its
// unread count away at once; the sort bar's favorites box is whole; the reader's Reply and the
// composer's buttons are in reach; typing in To never moves Subject from under the pointer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace mail_window_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

const char *const kPassword = "mail-window-pass";

// Pixels in the rectangle unlike the colour at its left edge's middle: a badge drawn there.
int unlike(const XwdShot &s, int x0, int y0, int x1, int y1) {
    const uint32_t face = s.at(x0, (y0 + y1) / 2);
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) n += s.at(x, y) != face;
    return n;
}

}  // namespace

TEST(MailWindowRoad, TheMailWindowSaysWhatTheStationKnowsAndKeepsItsButtonsInReach) {
    TestTempDir ddir("zevra-mail-window");
    const std::string data = ddir.path + "/d";
    const uint16_t port = test_free_udp_port();
    const std::vector<std::string> options = {"--password", kPassword,    "--audio",
                                              "null",       "--callsign", "N0AAA"};
    ASSERT_EQ(client_road::station_with_mail(data, port, options, ddir.path), "");
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", data, port, options));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    // The station keeps the default tiled layout for N0AAA, as a station set up already has it.
    ASSERT_TRUE(client_road::keep_layout(port, kPassword, client_road::tiled_layout()));

    TestTempDir dir("zevra-mail-window-client");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(port),
                              "--password", kPassword, "--text-log", log},
                             dir.path, o));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto xdo = [&](const std::vector<std::string> &args) {
        return client_road::xdo(x.name(), dir.path, args);
    };
    // Clicks meant for the windows wait for a toast over the place to go.
    auto click = [&](int cx, int cy) {
        return wait_for([&] { return client_road::toast_free(x.name(), dir.path, cx, cy, vst_classic.toast); }, 60000) &&
               client_road::click(x.name(), dir.path, cx, cy);
    };
    auto wheel_down = [&](int cx, int cy, int n) {
        std::vector<std::string> a = {"mousemove",        "--window", "%1", std::to_string(cx),
                                      std::to_string(cy), "sleep",    "0.2"};
        for (int i = 0; i < n; i++) a.insert(a.end(), {"click", "5", "sleep", "0.05"});
        return xdo(a);
    };
    auto type = [&](const std::string &t) {
        return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", t});
    };
    XwdShot s;
    auto shot = [&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w == 1280 && s.h == 800;
    };

    // Signed in, the one unread mail counted; the mail server's state is known without the
    // operator opening the Mailbox (net) page: this station has none set up.
    ASSERT_TRUE(wait_for([&] { return has("Inbox (1)") && has("N0BBB") && has("1 mail"); }, 60000))
        << test_read_file(log) << client.errors();
    EXPECT_TRUE(wait_for([&] { return has("Mail server: not set up"); }, 20000)) << test_read_file(log);
    // This fresh station's set-up window comes first: "Later" puts it away.
    ASSERT_TRUE(wait_for([&] { return has("0 of 8 done"); }, 20000)) << test_read_file(log);
    // (A click may only bring the window forward: pressed until the Stations list shows there.)
    ASSERT_TRUE(
        wait_for([&] { return click(1011, 715) && shot() && s.at(300, 300) == s.at(100, 300); }, 30000));
    // The taskbar's Mail button carries the count's badge at its right end.
    ASSERT_TRUE(wait_for([&] { return shot() && unlike(s, 455, 772, 480, 790) > 20; }, 20000));

    // The sort bar fits this pane: "Favorites only" ends before the pane's right edge (nothing but
    // the face between its last letter and the frame), and its box takes the click.
    ASSERT_TRUE(shot());
    EXPECT_EQ(unlike(s, 1268, 80, 1275, 96), 0) << "the favorites box's label is cut at the window's edge";
    // (The Mail window's title first: a click may only bring the window forward.)
    ASSERT_TRUE(click(900, 16));
    ASSERT_TRUE(click(1151, 87));
    EXPECT_TRUE(wait_for([&] { return has("No favorites here yet."); }, 20000))
        << test_read_file(log);
    ASSERT_TRUE(click(1151, 87));

    // Reading the mail: the station marks it read, and the counts go with it.
    ASSERT_TRUE(click(1040, 174));
    ASSERT_TRUE(wait_for([&] { return has("From: N0BBB"); }, 20000)) << test_read_file(log);
    const std::string auth =
        probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + kPassword + "\"}", 5000);
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    std::string listed;
    ASSERT_TRUE(wait_for([&] {
        listed = probe.request("{\"client_id\":" + std::to_string(id) + ",\"command\":\"list_mail\"}", 5000);
        return listed.find("\"read\":true") != std::string::npos;
    })) << listed;
    EXPECT_TRUE(wait_for([&] { return shot() && unlike(s, 455, 772, 480, 790) < 5; }, 10000))
        << "the taskbar badge stayed after the mail was read";

    // The reader scrolls at this size (the list keeps three rows above it): down there are Reply
    // and the body.
    ASSERT_TRUE(wheel_down(1080, 300, 3));
    ASSERT_TRUE(wait_for([&] { return has("Meet at noon by the mast."); }, 10000));
    ASSERT_TRUE(click(929, 287));
    EXPECT_TRUE(wait_for([&] { return has("Re: Field day plan"); }, 20000)) << "Reply was out of reach\n"
                                                                            << test_read_file(log);

    // A new mail: typing in To says how it would go, below Subject, so Subject is where it was.
    ASSERT_TRUE(click(1225, 91));  // New (the reply is kept in Drafts)
    ASSERT_TRUE(wait_for([&] { return has("New mail"); }, 20000)) << test_read_file(log);
    ASSERT_TRUE(click(1080, 127));
    ASSERT_TRUE(type("n0bbb"));
    ASSERT_TRUE(wait_for([&] { return has("not heard here lately"); }, 20000)) << test_read_file(log);
    ASSERT_TRUE(click(1100, 161));
    ASSERT_TRUE(type("Net at nine"));
    EXPECT_TRUE(wait_for([&] { return has("Net at nine"); }, 20000)) << test_read_file(log);
    EXPECT_FALSE(has("n0bbbNet at nine")) << "the click on Subject missed it";
    // Discard, Save Draft and Send are at the pane's foot: Discard asks first.
    ASSERT_TRUE(click(955, 326));
    EXPECT_TRUE(wait_for([&] { return has("Discard this mail?"); }, 20000)) << "Discard was out of reach\n"
                                                                            << test_read_file(log);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace mail_window_road_test
