// An applet cannot keep the real client from quitting: zevra-client in a window under its own X
// server, with an applet of the operator's own that loops inside an xpcall message handler (where
// the interpreter's hooks are off). Left alone the applet is stopped and the window draws on;
// signalled, or its window closed, while the applet loops, the client ends within seconds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applet_quit_road_test {

using client_road::env_of;
using client_road::log_has;
using client_road::wait_for;

// Draws a line, then a moment later notes in its data folder that it begins, and loops in the
// message handler of an xpcall: each turn costs few steps and much time, so the wall-clock budget
// (3 s) is what stops it.
const char *const kSpinMain = R"LUA(
applet.title = "Spin"
function applet.draw(w, h)
  ui.text(8, 8, w - 16, "About to spin")
end
applet.after(0.3, function()
  fs.write("spinning", "yes")
  xpcall(function() error("x") end, function()
    while true do local s = string.rep("x", 1000000) end
  end)
end)
)LUA";

struct SpinClient {
    TestTempDir dir{"zevra-applet-quit"};
    TestChild client;
    std::string log, mark;

    bool start(const Xvfb &x) {
        const std::string applet = dir.path + "/data/client_data/applets/spin";
        std::filesystem::create_directories(applet);
        test_write_file(applet + "/main.lua", kSpinMain);
        log = dir.path + "/texts.log";
        mark = dir.path + "/data/client_data/applet_data/spin/spinning";
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--no-connect", "--desktop", "--open", "lua-spin", "--text-log", log}, dir.path, o);
    }
    bool spinning() const {
        struct stat st;
        return stat(mark.c_str(), &st) == 0;
    }
};

TEST(AppletQuitRoad, AnAppletLoopingInAnXpcallHandlerNeitherFreezesTheWindowNorHoldsASignal) {
    TestTempDir xdir("zevra-applet-quit-x");
    Xvfb x;
    ASSERT_TRUE(x.start(xdir.path, "1280x800x24")) << "Xvfb did not start";

    // Left alone: the budget stops the applet, its window says so, and the client quits when asked.
    {
        SpinClient c;
        ASSERT_TRUE(c.start(x));
        ASSERT_TRUE(wait_for([&] { return log_has(c.log, "About to spin"); })) << c.client.errors();
        ASSERT_TRUE(wait_for([&] { return c.spinning(); })) << c.client.errors();
        EXPECT_TRUE(wait_for([&] { return log_has(c.log, "Stopped on an error at line"); }))
            << c.client.errors();
        EXPECT_NE(c.client.errors().find("zevra-client: applet spin: "), std::string::npos) << c.client.errors();
        EXPECT_NE(c.client.errors().find("ran too long: stopped after 3 seconds"), std::string::npos)
            << c.client.errors();
        c.client.signal(SIGTERM);
        EXPECT_EQ(c.client.wait_exit(test_wait_ms(5000)), 0) << c.client.errors();
    }

    // Signalled while the applet loops: the loop is stopped at once and the client ends.
    {
        SpinClient c;
        ASSERT_TRUE(c.start(x));
        ASSERT_TRUE(wait_for([&] { return c.spinning(); })) << c.client.errors();
        c.client.signal(SIGTERM);
        EXPECT_EQ(c.client.wait_exit(test_wait_ms(5000)), 0) << c.client.errors();
        const std::string err = c.client.errors();
        EXPECT_TRUE(err.find("was stopped: the client is quitting") != std::string::npos ||
                    err.find("ran too long") != std::string::npos)
            << err;
        EXPECT_EQ(err.find("leaving without it"), std::string::npos) << err;
    }

    // The window closed while the applet loops: the budget ends the loop and the client quits.
    {
        SpinClient c;
        ASSERT_TRUE(c.start(x));
        ASSERT_TRUE(wait_for([&] { return c.spinning(); })) << c.client.errors();
        TestChild close;
        TestChildOptions co;
        co.env = {"DISPLAY=" + x.name()};
        ASSERT_TRUE(close.start("/usr/bin/xdotool", {"search", "--name", "Zevra Client", "windowclose"}, c.dir.path, co));
        EXPECT_EQ(close.wait_exit(test_wait_ms(10000)), 0) << close.errors();
        EXPECT_EQ(c.client.wait_exit(test_wait_ms(5000)), 0) << c.client.errors();
    }
}

namespace {

// Runs, and at the client's close loops in the message handler of an xpcall inside its close():
// the budget (3 s) is what ends each such call.
const char *const kStuckCloseMain = R"LUA(
applet.title = "Stuck close"
function applet.draw(w, h)
  ui.text(8, 8, w - 16, "Open until closed")
end
function applet.close()
  xpcall(function() error("x") end, function()
    while true do local s = string.rep("x", 1000000) end
  end)
end
)LUA";

}  // namespace

// The rest of a quit is timed too: three applets whose close() each holds for its 3 s budget
// would keep a signalled client for 9 s after its loop ended; with a relative HOME (where such a
// stall was first seen) the client leaves within the watchdog's 4 s and says so.
TEST(AppletQuitRoad, TheShutdownAfterASignalEndsWithinTheWatchdogsTime) {
    TestTempDir xdir("zevra-applet-quit-x");
    Xvfb x;
    ASSERT_TRUE(x.start(xdir.path, "1280x800x24")) << "Xvfb did not start";
    TestTempDir dir("zevra-applet-quit");
    std::vector<std::string> args = {"--no-connect", "--desktop", "--text-log", dir.path + "/texts.log"};
    for (const char *name : {"stuck-a", "stuck-b", "stuck-c"}) {
        const std::string applet = dir.path + "/data/client_data/applets/" + name;
        std::filesystem::create_directories(applet);
        test_write_file(applet + "/main.lua", kStuckCloseMain);
        args.insert(args.end(), {"--open", std::string("lua-") + name});
    }
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    for (std::string &e : o.env)
        if (e.rfind("HOME=", 0) == 0) e = "HOME=home";  // relative to the client's folder
    o.split_stderr = true;
    TestChild client;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o));
    const std::string log = dir.path + "/texts.log";
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Open until closed"); })) << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(5000), 0) << "not within the watchdog's 4 s and a second more\n"
                                         << client.errors();
    EXPECT_NE(client.errors().find("did not finish closing within 4 s of the signal"), std::string::npos)
        << client.errors();
}

}  // namespace applet_quit_road_test
