// Background work, open arguments and the attention badge, on the test clock.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/client/applets/applet_fixture.h"

namespace applet_background_test {

// The dt of every "tick <dt>" line of the log.
std::vector<double> tick_dts(const applet_rec *a) {
    std::vector<double> out;
    const std::string log = applet_log(a);
    for (size_t at = log.find("tick "); at != std::string::npos; at = log.find("tick ", at + 1))
        out.push_back(std::strtod(log.c_str() + at + 5, nullptr));
    return out;
}

TEST(AppletBackground, AGrantedAppletStartsWindowlessAndTicksAboutOnceASecond) {
    AppletTree t;
    test_write_file(t.grants, "bg 1 1\n");
    AppletTree::put(t.user, "bg", "applet.asks = { 'background' }\n"
                                  "function applet.tick(dt) print(string.format('tick %.3f', dt)) end\n");
    AppletTree::put(t.user, "plain", "applet.asks = { 'background' }\n");  // not granted
    host_over(t);
    applet_rec *a = applet_find("bg");
    for (int i = 0; i < 35; i++) host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    EXPECT_TRUE(applet_windowless(a));
    EXPECT_EQ(applet_run(applet_find("plain")), APPLET_STOPPED);
    std::vector<double> dts = tick_dts(a);
    ASSERT_GE(dts.size(), 3u);
    for (double dt : dts) EXPECT_NEAR(dt, 1.0, 0.11);
    // While events arrive for it, every 0.2 s.
    const size_t before = dts.size();
    for (int i = 0; i < 20; i++) {
        applet_note_activity(a);
        host_frame(0.05);
    }
    dts = tick_dts(a);
    ASSERT_GE(dts.size(), before + 3);
    for (size_t i = before + 1; i < dts.size(); i++) EXPECT_NEAR(dts[i], 0.2, 0.051) << i;
    // A long pause gives at most 5 s.
    host_frame(30);
    EXPECT_NEAR(tick_dts(a).back(), 5.0, 1e-9);
    // Refusing the right stops it; it does not start again on its own.
    ASSERT_TRUE(applet_grant_set(a, APPLET_ASK_BACKGROUND, false));
    EXPECT_EQ(applet_run(a), APPLET_STOPPED);
    for (int i = 0; i < 15; i++) host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_STOPPED);
    applet_host_shutdown();
}

TEST(AppletBackground, AFifthOpenSetDropsTheOldest) {
    AppletTree t;
    AppletTree::put(t.user, "demo", "function applet.opened(args) print('opened ' .. tostring(args.n)) end\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    for (int n = 1; n <= 5; n++) {
        applet_open_set set{};
        ASSERT_TRUE(applet_open_arg_add(&set, "n", 'i', nullptr, n, false));
        applet_open_queue(a, &set);
    }
    host_frame(0.1);
    EXPECT_EQ(std::string(applet_log(a)), "opened 2\nopened 3\nopened 4\nopened 5");
    // The plain opening that belongs to the queued set adds nothing; a later one an empty table.
    applet_open_note_plain(a);
    host_frame(0.1);
    applet_open_note_plain(a);
    host_frame(0.1);
    EXPECT_EQ(std::string(applet_log(a)), "opened 2\nopened 3\nopened 4\nopened 5\nopened nil");
    applet_host_shutdown();
}

TEST(AppletBackground, AttentionIsClampedToAWholeCount) {
    AppletTree t;
    AppletTree::put(t.user, "demo", "function applet.set(n) applet.attention(n) end\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    struct row {
        double in;
        int want;
    };
    const row rows[] = {{12.7, 12}, {-3, 0}, {std::nan(""), 0}, {20000, 9999}, {9999.5, 9999}};
    for (const row &r : rows) {
        double v = r.in;
        applet_call_with(
            a, "set",
            [](lua_State *L, void *d) {
                lua_pushnumber(L, *static_cast<double *>(d));
                return 1;
            },
            &v);
        EXPECT_EQ(applet_attention_by_name("demo"), r.want) << r.in;
    }
    applet_host_shutdown();
}

}  // namespace applet_background_test
