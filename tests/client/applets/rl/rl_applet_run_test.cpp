// The rl library in zevra-applet-run, without a window: its maths and images work in main.lua,
// and a drawing call from a timer stops the applet before it reads an argument.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace rl_applet_run_test {

TEST(RlAppletRun, MathsRunAnywhereAndDrawingFromATimerStopsTheApplet) {
    AppletTree t;
    AppletTree::put(t.user, "drawer",
                    "local v = rl.Vector2Add({1, 2}, {x = 3, y = 4})\n"
                    "local img = rl.GenImageColor(16, 8, rl.RED)\n"
                    "print('sum', v.x, v.y, 'image', img.width, img.height, rl.ColorToInt(rl.WHITE))\n"
                    "applet.after(0.15, function() rl.DrawCircle('not', 'read') end)\n");
    const RunResult r = run_applet(t, "drawer", {"--frames", "5"});
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("sum\t4.0\t6.0\timage\t16\t8\t-1"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("main.lua:4: only while the applet draws (inside applet.draw)"), std::string::npos) << r.text;
}

}  // namespace rl_applet_run_test
