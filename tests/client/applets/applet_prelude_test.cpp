// The applet conveniences every state starts with: timers on the frame's tick, tasks that wait,
// the lasting state with versions and upgrades, loopback messages and sessions.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/applets/applet_fixture.h"

namespace applet_prelude_test {

// Starts an applet from a short Lua script, steps the clock with host_frame and reads the script's
// globals back through applet_eval. This helper puts the script behind the evaluator code and
// returns the running applet, or null after a recorded failure. The caller owns the tree, which
// must outlive the host, and ends with applet_host_shutdown. The state tests shut down, replace
// main.lua in the same tree and start again, so that the saved file meets a changed script; they
// look the applet up anew after that.
applet_rec *start_demo(AppletTree &t, const std::string &main_lua) {
    AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + main_lua);
    host_over(t);
    applet_rec *a = applet_find("demo");
    EXPECT_NE(a, nullptr);
    if (a) {
        EXPECT_TRUE(applet_start(a)) << applet_error(a);
    }
    return a;
}

TEST(AppletPrelude, TimersRunOnTheTickInTheirOrderAndNeverCatchUp) {
    AppletTree t;
    // The variable second is declared before the first callback, so that callback can cancel a
    // timer created after it.
    applet_rec *a = start_demo(t,
                               "seen = {}\n"
                               "local second\n"
                               "applet.after(1, function() seen[#seen + 1] = 'first' second:cancel() end)\n"
                               "second = applet.after(1, function() seen[#seen + 1] = 'second' end)\n"
                               "applet.after(1, function()\n"
                               "  applet.after(0, function() seen[#seen + 1] = 'made inside' end)\n"
                               "  seen[#seen + 1] = 'third'\n"
                               "end)\n"
                               "halves = 0\n"
                               "applet.every(0.5, function() halves = halves + 1 end)\n");
    ASSERT_NE(a, nullptr);
    // All three one-second timers are due in this frame. The first cancels the second before its
    // turn, and the timer made inside the third waits for the next frame although its delay is 0.
    // The half-second timer runs once, not four times, so halves goes up by one each frame.
    host_frame(2.0);
    EXPECT_EQ(applet_eval(a, "table.concat(seen, ','), halves"), "first,third|1");
    host_frame(2.0);
    EXPECT_EQ(applet_eval(a, "table.concat(seen, ','), halves"), "first,third,made inside|2");
    host_frame(2.0);
    EXPECT_EQ(applet_eval(a, "halves"), "3");
    // after accepts 0, as the script above shows, and refuses only less than that; every needs
    // more than 0.
    EXPECT_EQ(applet_eval(a, "applet.after(-1, print)"), "!case:1: applet.after: seconds must be a number of 0 or more");
    EXPECT_EQ(applet_eval(a, "applet.every(0, print)"), "!case:1: applet.every: seconds must be more than 0");
    EXPECT_EQ(applet_eval(a, "applet.after(1, 5)"), "!case:1: applet.after: give a function to run");
    applet_host_shutdown();
}

TEST(AppletPrelude, TasksWaitForTimeAndSleepOutsideATaskNamesTheCallersLine) {
    AppletTree t;
    applet_rec *a = start_demo(t,
                               "steps = {}\n"
                               "applet.task(function()\n"
                               "  steps[#steps + 1] = 'start'\n"
                               "  applet.sleep(3)\n"
                               "  steps[#steps + 1] = 'woke'\n"
                               "end)\n"
                               "function applet.fail_in_task()\n"
                               "  applet.task(function() applet.sleep(0) error('deep') end)\n"
                               "end\n");
    ASSERT_NE(a, nullptr);
    // The two frames bring the elapsed time to 2 and then 4 seconds, on either side of the 3
    // second sleep.
    host_frame(2.0);
    EXPECT_EQ(applet_eval(a, "table.concat(steps, ',')"), "start");
    host_frame(2.0);
    EXPECT_EQ(applet_eval(a, "table.concat(steps, ',')"), "start,woke");
    // The evaluator calls this outside a task. The message must name case:1, the caller's line,
    // and not a line of the code behind applet.sleep.
    EXPECT_EQ(applet_eval(a, "applet.sleep(1)"),
              "!case:1: applet.sleep waits, so it only works inside applet.task(function() ... end)");
    EXPECT_EQ(applet_eval(a, "applet.task(5)"), "!case:1: applet.task: give a function");
    // An error inside a task stops the applet with the task's own chain of calls.
    ASSERT_TRUE(applet_call(a, "fail_in_task"));
    // The task gives way at sleep(0), so the call that began it succeeded and the error comes only
    // in this frame.
    host_frame(1.0);
    EXPECT_EQ(applet_run(a), APPLET_FAILED);
    EXPECT_NE(std::string(applet_error(a)).find("deep"), std::string::npos) << applet_error(a);
    EXPECT_NE(std::string(applet_error(a)).find("traceback"), std::string::npos) << applet_error(a);
    applet_host_shutdown();
}

TEST(AppletPrelude, AStateOfAnOlderVersionIsUpgradedOnceAndSavedAtOnceOrKeptAsItIs) {
    struct Case {
        const char *options;
        const char *loaded;     // state_info().loaded after the second start
        const char *header;     // the state file's first line begins with it
        const char *n;          // the state's n
    };
    // The first start saves n = 7 as version 1. With an upgrade function the second start turns it
    // into 70 and the file says version 2. Without one the value stays 7 and the file keeps
    // version 1, although the script asks for 2.
    static const Case cases[] = {
        {"{version = 2, upgrade = function(old, v) upgrades = upgrades + 1 old.n = old.n * 10 return old end}", "upgraded",
         "zevra-state 1 2 ", "70"},
        {"{version = 2}", "saved", "zevra-state 1 1 ", "7"},
    };
    for (const Case &c : cases) {
        AppletTree t;
        applet_rec *a = start_demo(t, "st = applet.state({n = 0}, {version = 1})\nst.n = 7\napplet.save_state()\n");
        ASSERT_NE(a, nullptr);
        const std::string path = t.data_root + "/demo/.state";
        ASSERT_EQ(test_read_file(path).rfind("zevra-state 1 1 ", 0), 0u);
        applet_host_shutdown();
        AppletTree::put(t.shipped, "demo",
                        std::string(kEvalMain) + "upgrades = 0\nst = applet.state({n = 0, s = 5}, " + c.options + ")\n");
        // The host starts over the same tree, so the state file written by the first start is
        // still there.
        host_over(t);
        a = applet_find("demo");
        ASSERT_TRUE(applet_start(a)) << applet_error(a);
        // Nothing has called save_state since the second start, so a header of version 2 here
        // means that the upgrade itself wrote the file.
        EXPECT_EQ(test_read_file(path).rfind(c.header, 0), 0u) << c.options;
        EXPECT_EQ(applet_eval(a, "applet.state_info().loaded, st.n, st.s"), std::string(c.loaded) + "|" + c.n + "|5");
        if (std::string(c.loaded) == "upgraded") {
            EXPECT_EQ(applet_eval(a, "upgrades"), "1");
        }
        // A change then a save keeps the version the state was saved with.
        EXPECT_EQ(applet_eval(a, "applet.state_info().unsaved"), std::string(c.loaded) == "upgraded" ? "false" : "true");
        EXPECT_EQ(applet_eval(a, "applet.save_state()"), "true");
        EXPECT_EQ(applet_eval(a, "applet.state_info().unsaved"), "false");
        // rawset goes past any metamethod on the state table, so the change has to be noticed by
        // some other means than an intercepted assignment.
        applet_eval(a, "rawset(st, 'n', st.n + 1)");
        EXPECT_EQ(applet_eval(a, "applet.state_info().unsaved"), "true");
        EXPECT_EQ(test_read_file(path).rfind(c.header, 0), 0u) << c.options;
        applet_host_shutdown();
    }
}

TEST(AppletPrelude, ASavedValueOfAnotherTypeTakesItsDefault) {
    AppletTree t;
    // The first script saves n as a string; the second one declares a number. The saved text must
    // give way to the default 3, and the log has to say so.
    applet_rec *a = start_demo(t, "st = applet.state({n = 'text'})\napplet.save_state()\n");
    ASSERT_NE(a, nullptr);
    applet_host_shutdown();
    AppletTree::put(t.shipped, "demo", std::string(kEvalMain) + "st = applet.state({n = 3})\n");
    host_over(t);
    a = applet_find("demo");
    ASSERT_TRUE(applet_start(a)) << applet_error(a);
    EXPECT_EQ(applet_eval(a, "st.n"), "3");
    EXPECT_NE(std::string(applet_log(a)).find("applet.state.n was saved as a string; its default is used"), std::string::npos)
        << applet_log(a);
    // Neither the missing defaults nor the unknown option raises an error, and the call returns
    // the same table as before.
    EXPECT_EQ(applet_eval(a, "applet.state(nil, {bogus = 1}) == st"), "true");  // later calls only fill defaults
    applet_host_shutdown();
}

TEST(AppletPrelude, LoopbackArrivesFromTheStationOrN0CALLAndSessionsCountEachSender) {
    AppletTree t;
    applet_rec *a = start_demo(t,
                               "got = {}\n"
                               "function applet.receive(from, msg)\n"
                               "  got[#got + 1] = from .. '>' .. msg.to .. ':' .. msg.body .. ':' .. tostring(msg.version_ok)\n"
                               "end\n"
                               "cq = applet.session('0CQCQCQ', 7)\n"
                               "one = applet.session('N0AAA', 7)\n");
    ASSERT_NE(a, nullptr);
    // No station is set in this test, so the sender falls back to N0CALL. A message given as a
    // plain string carries no version and version_ok is nil; one given as a table does, and it
    // matches the running applet.
    EXPECT_EQ(applet_eval(a, "applet.loopback('hi')"), "true");
    EXPECT_EQ(applet_eval(a, "applet.loopback({body = 'v'}, 'N0ZZZ')"), "true");
    host_frame(0.1);
    EXPECT_EQ(applet_eval(a, "table.concat(got, ',')"), "N0CALL>N0CALL:hi:nil,N0ZZZ>N0ZZZ:v:true");
    struct Case {
        const char *src;
        const char *want;
    };
    // The rows share two sessions, so their order matters. cq accepts 1 and 2 from N0AAA and 1
    // from n0bbb, whose lower case counts as the same sender; the refused 3 is not counted, which
    // leaves 3 received, split 2 and 1. The session one hears only N0AAA, and its refusals do not
    // move it on, so sequence 1 is still the expected number in its last row.
    static const Case cases[] = {
        {"cq:check({session = 7, sequence = 1}, nil, 'N0AAA')", "true"},
        {"cq:check({session = 7, sequence = 1}, nil, 'n0bbb')", "true"},
        {"cq:check({session = 7, sequence = 2}, nil, 'N0AAA')", "true"},
        {"cq:check({session = 7, sequence = 3}, nil, 'N0BBB')", "nil|message 3 arrived, 2 was expected: one is missing"},
        {"cq:check({session = 8, sequence = 2}, nil, 'N0BBB')", "nil|a message of another session"},
        {"cq.received, cq.got.N0AAA, cq.got.N0BBB", "3|2|1"},
        {"one:check({session = 7, sequence = 1}, nil, 'N0BBB')", "nil|a message from another station"},
        {"one:check({session = 7, sequence = 1, version_ok = false}, nil, 'N0AAA')",
         "nil|the other station's applet has other rules"},
        {"one:check({session = 7, sequence = 1, state_hash = 1}, {x = 1}, 'N0AAA')",
         "nil|the other station's state differs from ours"},
        {"one:check({session = 7, sequence = 1, state_hash = applet.hash({x = 1})}, {x = 1}, 'N0AAA')", "true"},
        {"applet.session({peer = 'N0AAA', sent = 4}).id, applet.session({peer = 'N0AAA'}).received", "1|0"},
    };
    for (const Case &c : cases) EXPECT_EQ(applet_eval(a, c.src), c.want) << c.src;
    applet_host_shutdown();
}

}  // namespace applet_prelude_test
