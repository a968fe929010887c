// The start menu on a screen too short for its programs and its power items together: the real
// zevra-client without a station under an X server 800 x 220 (its window a little smaller, as the
// window system leaves it on so short a screen). The list scrolls between its arrows
// and the power items come at its end, so the wheel brings "Quit client" into the list, where a
// click quits the client.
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

namespace start_menu_short_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;
using client_road::xdo;

// The fill of "Quit client"'s icon.
constexpr uint32_t kQuitIcon = 0x485068;

}  // namespace

TEST(StartMenuShortRoad, ThePowerItemsScrollWithTheRowsAndQuitFromTheListsEnd) {
    TestTempDir dir("zevra-start-short");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "800x220x24"));
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client", {"--no-connect", "--solo", "--text-log", log}, dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Zevra"); })) << client.errors();
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w > 0; }));
    ASSERT_LE(shot.h, 220);
    // The start button sits on the taskbar (38 high), 3 below its top.
    const int bar_top = shot.h - 38, start_top = bar_top + 3;
    ASSERT_TRUE(client_road::click(x.name(), dir.path, 30, bar_top + 19));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Open program:") && log_has(log, "Search programs"); }))
        << test_read_file(log);
    // The list's foot: 16 above the start button's top, under the lower scroll arrow. "Quit
    // client"'s icon (a slate square) is nowhere on screen before the list scrolls: the power items
    // wait at the list's end, not under the arrow.
    const int list_foot = start_top - 16;
    auto quit_icon_y = [&](const XwdShot &s) {
        for (int y = 0; y < s.h; y++)
            for (int px = 0; px < 200 && px < s.w; px++)
                if (s.at(px, y) == kQuitIcon && s.at(px + 2, y) == kQuitIcon) return y;
        return -1;
    };
    ASSERT_TRUE(xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot));
    EXPECT_EQ(quit_icon_y(shot), -1) << "the power items show before the list scrolled";
    // The wheel over the list, far enough to reach its end.
    std::vector<std::string> wheel = {"mousemove", "--window", "%1", "60", std::to_string(list_foot - 20), "sleep", "0.2"};
    for (int i = 0; i < 12; i++) wheel.insert(wheel.end(), {"click", "5", "sleep", "0.05"});
    ASSERT_TRUE(xdo(x.name(), dir.path, wheel));
    int icon_y = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        icon_y = quit_icon_y(shot);
        return icon_y > 0;
    })) << "no Quit client in the scrolled list";
    EXPECT_LT(icon_y, list_foot) << "inside the list, above its lower arrow";
    ASSERT_TRUE(client_road::click(x.name(), dir.path, 60, icon_y + 8));
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << "Quit client, at the list's end, quits: "
                                                         << client.errors();
}

}  // namespace start_menu_short_road_test
