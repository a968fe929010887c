// Touch as the operator meets it: zevra-client with --phone and --touch (the mouse acts as a
// finger) under the test's own X server (480 x 800, flat shading), without a station. On a page
// wider than the screen (Settings) a sideways swipe pans the page and its pan bar. On the home
// screen a slow drag scrolls the list by exactly the finger's way; a flick goes on by itself after
// the finger lifts; a tap on the list while it flings only stops it, where the same tap on a still
// list opens the program under it; and a tap elsewhere (the bar's bell) during a fling clicks.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace touch_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

constexpr int kBar = 48;

struct Touch {
    TestTempDir dir{"zevra-touch-road"};
    Xvfb x;
    TestChild client;
    std::string log;

    bool start() {
        if (!x.start(dir.path, "480x800x24")) return false;
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--no-connect", "--solo", "--phone", "--touch", "--open", "settings", "--text-log", log},
                            dir.path, o);
    }
    bool has(const std::string &text) const { return log_has(log, text); }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w > 0; }
    // The screen once it holds still: two shots in a row alike.
    bool settled(XwdShot *s) {
        XwdShot prev;
        return wait_for([&] {
            XwdShot now;
            if (!shot(&now)) return false;
            const bool same = now.w == prev.w && now.h == prev.h && now.px == prev.px;
            prev = now;
            if (same) *s = now;
            return same;
        });
    }
    // A finger pressed at (px, py), moved dx, dy in n even steps a pause apart, then held for
    // hold seconds (0: lifted at once), then lifted; more commands may follow.
    bool stroke(int px, int py, int dx, int dy, int n, const char *pause, const char *hold,
                std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "sleep",
                                      "0.2", "mousedown", "1"};
        for (int i = 1; i <= n; i++)
            a.insert(a.end(), {"sleep", pause, "mousemove", "--window", "%1", std::to_string(px + dx * i / n),
                               std::to_string(py + dy * i / n)});
        if (std::string(hold) != "0") a.insert(a.end(), {"sleep", hold});
        a.insert(a.end(), {"mouseup", "1"});
        a.insert(a.end(), more.begin(), more.end());
        return xdo(a);
    }
    bool tap(int px, int py) { return stroke(px, py, 0, 0, 1, "0.1", "0"); }
    ~Touch() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

// How far the content under the bar moved up from a to b (b's row y is a's row y + s); -1 when
// no shift makes them alike.
int scrolled_up(const XwdShot &a, const XwdShot &b) {
    const int top = kBar + 2, bottom = a.h - 2;
    for (int s = 0; s < bottom - top - 60; s++) {
        bool same = true;
        for (int y = top; y < bottom - s && same; y++)
            for (int px = 4; px < a.w - 4 && same; px += 7) same = a.at(px, y + s) == b.at(px, y);
        if (same) return s;
    }
    return -1;
}

// Whether anything under the bar differs between a and b outside the rows skip_from..skip_to.
bool moved(const XwdShot &a, const XwdShot &b, int skip_from, int skip_to) {
    for (int y = kBar + 2; y < a.h - 2; y++) {
        if (y >= skip_from && y < skip_to) continue;
        for (int px = 0; px < a.w; px++)
            if (a.at(px, y) != b.at(px, y)) return true;
    }
    return false;
}

// The bar's left part (Back and the title) as drawn: the home screen's differs from a window's.
bool same_bar(const XwdShot &a, const XwdShot &b) {
    for (int y = 0; y < kBar - 2; y++)
        for (int px = 0; px < 200; px++)
            if (a.at(px, y) != b.at(px, y)) return false;
    return true;
}

// The left end of the pan bar along the screen's foot (the accent colour), -1 without one.
int pan_bar_x(const XwdShot &s) {
    for (int px = 0; px < s.w; px++)
        if (s.at(px, s.h - 2) == vst_classic.accent) return px;
    return -1;
}

}  // namespace

TEST(TouchRoad, SwipesPanFlicksFlingAndATapOnAFlingOnlyStopsIt) {
    Touch t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(wait_for([&] { return t.has("Callsign") && t.has("Grid square"); })) << t.client.errors();
    XwdShot shot, before;
    // Settings is 460 wide at least, wider than this screen: its page pans, the bar at its foot.
    ASSERT_TRUE(t.settled(&before));
    const int bar0 = pan_bar_x(before);
    ASSERT_EQ(bar0, 0) << "the page starts at its left edge";
    // A finger swiped 60 to the left (and held still before it lifts) pans the page 60: the bar,
    // w * w / 460 long, moves by (w - its length) * 60 / (460 - w).
    ASSERT_TRUE(t.stroke(300, 470, -60, 0, 6, "0.03", "0.4"));
    ASSERT_TRUE(t.settled(&shot));
    const double w = shot.w, len = w * w / 460;
    EXPECT_NEAR(pan_bar_x(shot), (w - len) * 60 / (460 - w), 2) << "the pan bar";

    // Back: the home screen and its programs.
    ASSERT_TRUE(t.tap(20, 24));
    ASSERT_TRUE(wait_for([&] { return t.has("Switches") && t.has("EMERGENCY"); })) << test_read_file(t.log);
    XwdShot home;
    ASSERT_TRUE(t.settled(&home));

    // A slow drag up, the finger held still before it lifts: the list follows it exactly.
    ASSERT_TRUE(t.stroke(200, 600, 0, -150, 15, "0.03", "0.5"));
    ASSERT_TRUE(t.settled(&shot));
    EXPECT_EQ(scrolled_up(home, shot), 150) << "the finger's way";
    before = shot;
    // A flick of 120 lifted at speed: the list goes on by itself well past the finger's way.
    ASSERT_TRUE(t.stroke(200, 600, 0, -120, 4, "0.02", "0"));
    ASSERT_TRUE(t.settled(&shot));
    const int flung = scrolled_up(before, shot);
    EXPECT_GT(flung, 120 + 60) << "no fling after the lift";
    EXPECT_TRUE(same_bar(home, shot));

    // A flick back down, and a tap on the list while it flings: nothing opens and the list holds
    // still from the tap on (but for the tapped row's own look).
    XwdShot tapped;
    ASSERT_TRUE(t.stroke(200, 300, 0, 120, 4, "0.02", "0", {"sleep", "0.2", "mousedown", "1", "sleep", "0.1", "mouseup", "1"}));
    ASSERT_TRUE(t.shot(&tapped));
    ASSERT_TRUE(t.settled(&shot));
    EXPECT_FALSE(moved(tapped, shot, 420 - 45, 420 + 45)) << "the list flung on after the tap";
    EXPECT_TRUE(same_bar(home, shot)) << "the tap on the flinging list opened a window";

    // On the list at rest at its top (the wheel still scrolls it), the same tap opens the program
    // under it: Mail, the first row under "Communicate" (76 below the content's top come the
    // "Emergency" header, 30, its one row, 41, and the "Communicate" header, 30).
    std::vector<std::string> wheel = {"mousemove", "--window", "%1", "200", "400", "sleep", "0.2"};
    for (int i = 0; i < 40; i++) wheel.insert(wheel.end(), {"click", "4", "sleep", "0.02"});
    ASSERT_TRUE(t.xdo(wheel));
    ASSERT_TRUE(t.settled(&shot));
    ASSERT_EQ(scrolled_up(home, shot), 0) << "not back at the top";
    EXPECT_FALSE(t.has("Get Mail"));
    ASSERT_TRUE(t.tap(200, kBar + 76 + 30 + 41 + 30 + 20));
    ASSERT_TRUE(wait_for([&] { return t.has("Get Mail"); })) << "the tap opened no Mail window\n" << test_read_file(t.log);
    ASSERT_TRUE(t.tap(20, 24));
    ASSERT_TRUE(wait_for([&] { return t.settled(&shot) && same_bar(home, shot); })) << "Back did not go home";

    // A flick, and a tap on the bar's bell while the list flings: the bell's panel opens.
    EXPECT_FALSE(t.has("Show all"));
    ASSERT_TRUE(t.stroke(200, 600, 0, -120, 4, "0.02", "0", {"sleep", "0.2", "mousemove", "--window", "%1",
                                                              std::to_string(shot.w - 30), "24", "mousedown", "1", "sleep",
                                                              "0.1", "mouseup", "1"}));
    EXPECT_TRUE(wait_for([&] { return t.has("Show all"); })) << "the tap beside the flinging list did not click";
}

}  // namespace touch_road_test
