// Budgets: an endless loop anywhere in an applet fails that applet with its position and the
// budget that ran out, and the client (here zevra-applet-run) lives on; memory is capped per state.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_budget_test {

// The host's line for the applet's failure, or empty.
std::string failure_line(const RunResult &r) {
    for (const std::string &l : r.lines)
        if (l.find("ran too long") != std::string::npos) return l;
    return "";
}

TEST(AppletBudget, AnEndlessLoopFailsTheAppletWithItsPositionAndBudget) {
    struct row {
        const char *what;
        const char *main_lua;
        const char *expect;  // a regular expression for the whole line
    };
    const char *tick = "a timer, a task or a change watch ran too long: stopped after (50 million steps|1 seconds) "
                       "\\(an endless loop\\?\\)";
    const std::string in_tick = std::string("zevra-client: applet demo: main\\.lua:2: ") + tick;
    const std::string in_co = std::string("zevra-client: applet demo: main\\.lua:1: ") + tick;
    const row rows[] = {
        {"in applet.__tick", "function applet.__tick(now)\n  while true do end\nend\n", in_tick.c_str()},
        {"in main.lua", "local x = 0\nwhile true do x = x + 1 end\n",
         "zevra-client: applet demo: main\\.lua:2: main\\.lua ran too long: stopped after (200 million steps|2 seconds) "
         "\\(an endless loop\\?\\)"},
        {"inside pcall", "function applet.__tick(now)\n  print(pcall(function() while true do end end))\nend\n",
         in_tick.c_str()},
        // The budget's error calls the handler where hooks are off: it must not run there.
        {"in an xpcall message handler",
         "function applet.__tick(now)\n  print(xpcall(function() error('x') end, function() while true do end end))\nend\n",
         in_tick.c_str()},
        {"in an xpcall body whose handler loops too",
         "function applet.__tick(now)\n  print(xpcall(function() while true do end end, function(m) while true do end end))\nend\n",
         in_tick.c_str()},
        {"in a coroutine resumed later",
         "local co = coroutine.create(function() while true do end end)\n"
         "function applet.__tick(now)\n  coroutine.resume(co)\nend\n",
         in_co.c_str()},
    };
    for (const row &r : rows) {
        AppletTree t;
        AppletTree::put(t.shipped, "demo", r.main_lua);
        const RunResult run = run_applet(t, "demo", {"--frames", "3", "--call-ms", "1000", "--load-ms", "2000"});
        EXPECT_EQ(run.status, 1) << r.what << "\n" << run.text;  // the applet failed, the program ended normally
        EXPECT_TRUE(std::regex_match(failure_line(run), std::regex(r.expect))) << r.what << "\n" << run.text;
        EXPECT_NE(run.text.find("zevra-applet-run: demo failed"), std::string::npos) << r.what;
    }
}

// The guarded xpcall keeps the standard one's meaning: results, the handler's answer, arguments
// and a yield across it.
TEST(AppletBudget, XpcallKeepsItsMeaning) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", R"LUA(
print("ok:", xpcall(function(a, b) return a + b, "two" end, print, 40, 2))
print("err:", xpcall(function() error("bad", 0) end, function(m) return "handled " .. m end))
print("table:", select(2, xpcall(function() error({code = 7}) end, function(e) return e.code end)))
local co = coroutine.wrap(function(v)
  return xpcall(function(x) local y = coroutine.yield(x + 1) return y * 2 end, print, v)
end)
print("yield:", co(1))
print("resumed:", co(21))
print("no handler:", pcall(xpcall, function() end))
)LUA");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    const std::string log = applet_log(a);
    for (const char *want : {"ok:\ttrue\t42\ttwo", "err:\tfalse\thandled bad", "table:\t7", "yield:\t2",
                             "resumed:\ttrue\t42", "no handler:\tfalse\tbad argument #2 to 'xpcall'"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    applet_host_shutdown();
}

TEST(AppletBudget, RunningOutOfMemoryFailsTheAppletAndTheNextStartWorks) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo",
                    "local keep = {}\n"
                    "function applet.__tick(now)\n"
                    "  for i = 1, 100000000 do keep[i] = string.rep('x', 1000) .. i end\n"
                    "end\n");
    host_over(t);
    // Filling 64 MB takes more than the call's 3 s on a busy machine: the memory cap must be
    // what stops it here, not the clock.
    applet_host_set_wall_limits(60000, 60000);
    applet_rec *a = applet_find("demo");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(applet_start(a));
    host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    EXPECT_NE(std::string(applet_error(a)).find("not enough memory"), std::string::npos) << applet_error(a);
    EXPECT_EQ(applet_state(a), nullptr);  // closed by the poll
    ASSERT_TRUE(applet_start(a));
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    EXPECT_LT(applet_mem_used(a), 1u << 20);
    applet_host_shutdown();
}

TEST(AppletBudget, AnAppletWithoutFunctionsIsCalledWithoutError) {
    AppletTree t;
    AppletTree::put(t.shipped, "demo", "applet.title = 'Quiet'\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    EXPECT_TRUE(applet_call(a, "draw"));
    host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_RUNNING);
    applet_host_shutdown();
}

TEST(AppletBudget, AnErrorNamesItsFileAndLine) {
    AppletTree t;
    const std::string dir = AppletTree::put(t.shipped, "demo", "local lib = require('lib.x')\n"
                                                               "function applet.__tick() lib.boom() end\n");
    mkdir((dir + "/lib").c_str(), 0755);
    test_write_file(dir + "/lib/x.lua", "local M = {}\n\nfunction M.boom()\n  error('bang')\nend\nreturn M\n");
    host_over(t);
    applet_rec *a = applet_find("demo");
    ASSERT_TRUE(applet_start(a));
    host_frame(0.1);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    EXPECT_EQ(std::string(applet_error_file(a)), dir + "/lib/x.lua");
    EXPECT_EQ(applet_error_line(a), 4);
    EXPECT_EQ(std::string(applet_error(a)).rfind("lib/x.lua:4: bang", 0), 0u) << applet_error(a);
    applet_host_shutdown();
}

}  // namespace applet_budget_test
