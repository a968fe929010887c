// Windows on the desktop as the operator meets them: the desktop test program (the client's own
// loop with three plain window kinds) under an X server of the test's own, with flat shading,
// read back from the X server's picture of the window; and its headless status line. A title
// dragged by 3 px stays a click, by 5 px it moves the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace desktop_windows_test {

namespace {

const char *const k_program = ZEVRA_BIN_DIR "/zevra-desktop-test";

using client_road::env_of;

std::string headless(const std::vector<std::string> &open) {
    TestTempDir dir("zevra-dwh");
    TestChild c;
    TestChildOptions o;
    o.env = env_of(dir, ":0");
    o.split_stderr = true;
    std::vector<std::string> args = {"--headless", "5", "--no-connect"};
    for (const std::string &id : open) args.insert(args.end(), {"--open", id});
    if (!c.start(k_program, args, dir.path, o)) return "no program";
    EXPECT_EQ(c.wait_exit(test_wait_ms(60000)), 3) << c.errors();  // no station named
    return c.output();
}

// Runs xdotool on the display with the client's window as %1.
bool xdo(const TestTempDir &dir, const std::string &display, std::vector<std::string> args) {
    args.insert(args.begin(), {"search", "--name", "Zevra Client"});
    TestChild t;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
    const int code = t.wait_exit(test_wait_ms(10000));
    EXPECT_EQ(code, 0) << t.errors();
    return code == 0;
}

// The first x on row y with that colour, or -1.
int first_x(const XwdShot &shot, int y, uint32_t rgb) {
    for (int x = 0; x < shot.w; x++)
        if (shot.at(x, y) == rgb) return x;
    return -1;
}

// Screenshots until ok(shot) holds; false when the wait ran out.
template <typename F> bool shot_until(const TestTempDir &dir, const std::string &display, XwdShot *shot, F ok) {
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        if (xwd_window_shot(display, "Zevra Client", dir.path, shot) && shot->w == 1280 && shot->h == 800 && ok(*shot))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

}  // namespace

TEST(DesktopWindows, HeadlessCountsOpenWindowsAndKinds) {
    const std::string one = headless({"plain-b"});
    EXPECT_NE(one.find("\"windows\":1,\"registered\":5"), std::string::npos) << one;
    const std::string unknown = headless({"nosuch"});
    EXPECT_NE(unknown.find("\"windows\":0,\"registered\":5"), std::string::npos) << unknown;
    const std::string again = headless({"plain-a", "plain-c", "plain-a"});
    EXPECT_NE(again.find("\"windows\":2,"), std::string::npos) << "an open kind is raised, not opened twice: " << again;
}

TEST(DesktopWindows, ThreeOpenedInCascadeWithTheLastFocused) {
    TestTempDir dir("zevra-dw");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(k_program,
                             {"--no-connect", "--desktop", "--open", "plain-a", "--open", "plain-b", "--open", "plain-c"},
                             dir.path, o));
    // Content of the focused (third) window, 31 below its top at (124, 106).
    const uint32_t k_c_fill = 0xe0c0f0;
    XwdShot shot;
    bool drawn = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !drawn; i++) {
        drawn = xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 && shot.h == 800 &&
                shot.at(600, 106 + 31) == k_c_fill;
        if (!drawn) usleep(50 * 1000);
    }
    ASSERT_TRUE(drawn) << client.errors();
    EXPECT_EQ(shot.at(1270, 10), 0x008080u) << "the classic desktop";
    EXPECT_NE(shot.at(600, 106 + 30), k_c_fill) << "the content starts 31 below the top";
    EXPECT_EQ(shot.at(124 + 200, 106 + 12), 0x000080u) << "the focused title bar";
    // Right of the title texts; the second window covers the first from y 84, the third the second from y 106.
    EXPECT_EQ(shot.at(500, 62 + 6), 0x757575u) << "the first window's title, unfocused";
    EXPECT_EQ(shot.at(500, 84 + 6), 0x757575u) << "the second window's title, unfocused";
    // Its right edge: 124 + 853.
    EXPECT_EQ(shot.at(124 + 853 + 3, 300), 0x008080u) << "the desktop right of the third window";
    EXPECT_NE(shot.at(124 + 853 - 2, 300), 0x008080u) << "the third window's frame";
    // Dragging the title by (50, 30) moves the window: its content's right end follows. The
    // operator's hand takes a moment between steps (else press, moves and release fall in one frame).
    TestChild drag;
    TestChildOptions dro;
    dro.env = {"DISPLAY=" + x.name()};
    ASSERT_TRUE(drag.start("/usr/bin/xdotool",
                           {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", "400", "115", "sleep", "0.2",
                            "mousedown", "1", "sleep", "0.2", "mousemove", "--window", "%1", "420", "125", "sleep",
                            "0.2", "mousemove", "--window", "%1", "450", "145", "sleep", "0.2", "mouseup", "1"},
                           dir.path, dro));
    EXPECT_EQ(drag.wait_exit(test_wait_ms(10000)), 0) << drag.errors();
    bool moved = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !moved; i++) {
        moved = xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
                shot.at(124 + 853 + 40, 136 + 200) == k_c_fill;
        if (!moved) usleep(50 * 1000);
    }
    EXPECT_TRUE(moved) << "the window followed the title drag";
    EXPECT_EQ(shot.at(150, 120), 0xc0f0e0u) << "uncovered where the title was: the second window's content";
    // Closing the client's window ends the program with 0.
    TestChild close;
    TestChildOptions co;
    co.env = {"DISPLAY=" + x.name()};
    ASSERT_TRUE(close.start("/usr/bin/xdotool", {"search", "--name", "Zevra Client", "windowclose"}, dir.path, co));
    EXPECT_EQ(close.wait_exit(test_wait_ms(10000)), 0) << close.errors() << close.output();
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The navigation's toast (no diagnostics applet) goes at a press on it, long before its life ends.
TEST(DesktopWindows, APressOnAToastRemovesIt) {
    TestTempDir dir("zevra-dwt");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(k_program, {"--no-connect", "--desktop", "--nav", "diagnostics"}, dir.path, o));
    // The toast sits at the bottom right above the taskbar's band.
    const int tx = 1120, ty = 720;
    auto pixel = [&](uint32_t *out) {
        XwdShot shot;
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280 || shot.h != 800) return false;
        *out = shot.at(tx, ty);
        return true;
    };
    uint32_t px = 0x008080;
    bool shown = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !shown; i++) {
        shown = pixel(&px) && px != 0x008080u;
        if (!shown) usleep(50 * 1000);
    }
    ASSERT_TRUE(shown) << client.errors();
    TestChild click;
    TestChildOptions co;
    co.env = {"DISPLAY=" + x.name()};
    ASSERT_TRUE(click.start("/usr/bin/xdotool",
                            {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", std::to_string(tx),
                             std::to_string(ty), "click", "1"},
                            dir.path, co));
    EXPECT_EQ(click.wait_exit(test_wait_ms(10000)), 0) << click.errors();
    bool gone = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !gone; i++) {
        gone = pixel(&px) && px == 0x008080u;
        if (!gone) usleep(50 * 1000);
    }
    EXPECT_TRUE(gone) << std::hex << px;
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The second window's title held and moved sideways: 3 px is still a click, 5 px moves it. The
// press raises it (seen before moving on); at 5 px the move is seen before the release. Ctrl+Tab
// (taken only once no drag is under way) then raises the third window, and the second's left
// edge is read.
TEST(DesktopWindows, ATitleDragMovesOnlyPastTheClickDistance) {
    struct row {
        int dx;
        int moved_by;
    };
    const row rows[] = {{3, 0}, {5, 5}};
    const uint32_t k_b_fill = 0xc0f0e0, k_c_fill = 0xe0c0f0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.dx);
        TestTempDir dir("zevra-dwd");
        Xvfb x;
        ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
        TestChild client;
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(k_program,
                                 {"--no-connect", "--desktop", "--open", "plain-a", "--open", "plain-b", "--open", "plain-c"},
                                 dir.path, o));
        XwdShot shot;
        ASSERT_TRUE(shot_until(dir, x.name(), &shot, [&](const XwdShot &s) { return s.at(600, 106 + 31) == k_c_fill; }))
            << client.errors();
        // The second window's title, left of the third's top edge.
        ASSERT_TRUE(xdo(dir, x.name(), {"mousemove", "--window", "%1", "300", "90", "mousedown", "1"}));
        ASSERT_TRUE(shot_until(dir, x.name(), &shot, [&](const XwdShot &s) { return s.at(600, 300) == k_b_fill; }))
            << "raised at the press";
        const int left0 = first_x(shot, 300, k_b_fill);
        ASSERT_GT(left0, 0);
        ASSERT_TRUE(xdo(dir, x.name(), {"mousemove", "--window", "%1", std::to_string(300 + r.dx), "90"}));
        if (r.moved_by) {
            ASSERT_TRUE(shot_until(dir, x.name(), &shot,
                                   [&](const XwdShot &s) { return first_x(s, 300, k_b_fill) == left0 + r.moved_by; }))
                << "moved while held";
        }
        ASSERT_TRUE(xdo(dir, x.name(), {"mouseup", "1"}));
        // Ctrl held, Tab: the window list shows over the middle; Ctrl let go raises the third.
        ASSERT_TRUE(xdo(dir, x.name(), {"keydown", "ctrl"}));
        ASSERT_TRUE(xdo(dir, x.name(), {"key", "Tab"}));
        ASSERT_TRUE(shot_until(dir, x.name(), &shot, [&](const XwdShot &s) { return s.at(640, 400) != k_b_fill; }))
            << "the window list";
        ASSERT_TRUE(xdo(dir, x.name(), {"keyup", "ctrl"}));
        ASSERT_TRUE(shot_until(dir, x.name(), &shot, [&](const XwdShot &s) { return s.at(600, 300) == k_c_fill; }))
            << "the third window raised after the release";
        EXPECT_EQ(first_x(shot, 300, k_b_fill), left0 + r.moved_by);
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
}

}  // namespace desktop_windows_test
