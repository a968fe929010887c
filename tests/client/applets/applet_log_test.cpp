// The applet log: at most 50 lines a second on standard error, the rest counted; the last 8 KB of
// lines kept whole.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_log_test {

TEST(AppletLog, SixtyPrintsInOneSecondGiveFiftyLinesAndACount) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo",
                    "for i = 1, 60 do print('line ' .. i) end\n"
                    "local done = false\n"
                    "function applet.__tick(now)\n"
                    "  if not done then done = true print('later') end\n"
                    "end\n");
    // The clock starts at 0: main.lua prints in second 0, the first frame runs in second 1.
    const RunResult r = run_applet(t, "demo", {"--frames", "2", "--dt", "1"});
    ASSERT_EQ(r.status, 0) << r.text;
    std::vector<std::string> want;
    for (int i = 1; i <= 50; i++) want.push_back("zevra-client: applet demo: line " + std::to_string(i));
    want.push_back("zevra-client: applet demo: (10 more lines not copied here)");
    want.push_back("zevra-client: applet demo: later");
    want.push_back("zevra-applet-run: demo ran 2 frames");
    EXPECT_EQ(r.lines, want);
}

TEST(AppletLog, TheKeptTextHoldsWholeLines) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo",
                    "print(string.rep('y', 5000))\n"
                    "for i = 1, 400 do print(string.format('kept line %03d', i)) end\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    const std::string log = applet_log(a);
    EXPECT_LE(log.size(), 8191u);
    EXPECT_EQ(log.rfind("kept line ", 0), 0u) << log.substr(0, 40);  // the oldest lines went whole
    EXPECT_EQ(log.substr(log.size() - 13), "kept line 400");
    EXPECT_EQ(log.find('y'), std::string::npos);
    applet_host_shutdown();

    AppletTree t2;
    AppletTree::put(t2.shipped, "demo", "print(string.rep('y', 5000))\n");
    host_over(t2);
    a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    EXPECT_EQ(std::string(applet_log(a)), std::string(4096, 'y'));
    applet_host_shutdown();
}

}  // namespace applet_log_test
