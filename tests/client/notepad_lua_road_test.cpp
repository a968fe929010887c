// The Notepad's Lua aids as the author meets them, in the real zevra-client under the test's own
// X server (1280 x 800, flat shading) signed in to a real zevrad on 127.0.0.1: an own applet that
// stops at line 4 on a misspelt ui call offers "Open line 4 in Notepad"; there the linter's
// finding "ui.buton does not exist" stands under the text, keywords and library names are drawn
// in their colours, and typing "ui.te" opens the completion list of the five names.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace notepad_lua_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

const char *const kPassword = "notepad-lua-pass";

int count_of(const XwdShot &s, uint32_t rgb) {
    int n = 0;
    for (uint32_t p : s.px) n += p == rgb;
    return n;
}

}  // namespace

TEST(NotepadLuaRoad, TheLintLineTheColoursAndTheCompletionList) {
    TestTempDir ddir("zevra-notepad-lua-station");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start_with(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d",
                                  {"--port", std::to_string(port), "--local-only", "--ws", "0", "--password", kPassword,
                                   "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    TestTempDir dir("zevra-notepad-lua-client");
    put_file(dir.path + "/data/client_data/applets/speller/main.lua",
             "applet.title = 'Speller'\n"
             "local count = 1\n"
             "function applet.draw(w, h)\n"
             "  ui.buton(10, 10, 80, 24, 'Go ' .. count)\n"
             "end\n");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword, "--open",
                              "lua-speller", "--solo", "--text-log", log},
                             dir.path, o));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto xdo = [&](const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); };
    auto click = [&](int cx, int cy) { return client_road::click(x.name(), dir.path, cx, cy); };
    auto type = [&](const std::string &t) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", t}); };
    auto key = [&](const std::string &k) { return xdo({"windowfocus", "--sync", "%1", "key", k}); };
    XwdShot s;
    auto shot = [&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w == 1280 && s.h == 800; };

    ASSERT_TRUE(wait_for([&] { return has("Open line 4 in Notepad") && has("N0AAA"); }, 60000))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return click(105, 110) && has("Notepad \u2014 main.lua"); }, 30000)) << test_read_file(log);
    // The linter's finding, under the text with its line.
    ASSERT_TRUE(wait_for([&] { return has("ui.buton does not exist"); }, 30000)) << test_read_file(log);
    EXPECT_TRUE(has("Go to line 4")) << test_read_file(log);
    // Keywords (function, end, local) and the library name ui are drawn in their colours.
    ASSERT_TRUE(wait_for([&] { return shot() && count_of(s, 0x101070) > 20 && count_of(s, 0x8A1E9E) > 5; }))
        << "keyword pixels " << count_of(s, 0x101070) << ", library pixels " << count_of(s, 0x8A1E9E);
    EXPECT_GT(count_of(s, 0x0A622A), 5) << "string pixels";
    EXPECT_GT(count_of(s, 0x9A4400), 5) << "number pixels";

    // A click under the text puts the cursor on the empty last line: "ui.te" typed there opens
    // the list of the five names.
    ASSERT_TRUE(wait_for([&] { return click(500, 460) && has("Line 6, column 1"); })) << test_read_file(log);
    ASSERT_TRUE(type("ui.te"));
    ASSERT_TRUE(wait_for([&] { return has("text_height") && has("textarea") && has("text_view"); }, 30000))
        << test_read_file(log);
    EXPECT_TRUE(has("text_w")) << test_read_file(log);
    ASSERT_TRUE(shot());
    ASSERT_TRUE(key("Escape"));

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace notepad_lua_road_test
