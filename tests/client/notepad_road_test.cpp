// The Notepad as the operator meets it, in the real zevra-client under the test's own X server
// (1280 x 800, flat shading) signed in to a real zevrad on 127.0.0.1 that writes its own log: an
// own applet that stops at line 3 offers "Open line 3 in Notepad", which opens its main.lua with
// the cursor on that line; a CRLF file typed into the path field opens with LF line ends, an edit
// marks the title with " *" and Ctrl+S writes LF; New with unsaved edits asks "Starting a new
// text" and Stay keeps them; "Open the daemon log" shows the end of the station's 1 MB log read
// only, Save as refuses the log and its rotated name and saves under another name. The file
// picker's answers come from the test hook file (ZEVRA_TEST_PICK_FILE).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace notepad_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

const char *const kPassword = "notepad-pass";

// The first row at or below from whose pixel at x has the colour; -1 none.
int row_of(const XwdShot &s, int x, int from, uint32_t rgb) {
    for (int y = from; y < s.h; y++)
        if (s.at(x, y) == rgb) return y;
    return -1;
}

}  // namespace

TEST(NotepadRoad, AnAppletsLineFilesTheStationLogAndTheQuestions) {
    TestTempDir ddir("zevra-notepad-station");
    const std::string data = ddir.path + "/d";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start_with(ZEVRA_BIN_DIR "/zevrad", data,
                                  {"--port", std::to_string(port), "--local-only", "--ws", "0", "--password", kPassword,
                                   "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    TestTempDir dir("zevra-notepad-client");
    // An own applet that stops on an error at line 3.
    put_file(dir.path + "/data/client_data/applets/broken/main.lua",
             "applet.title = 'Broken'\nlocal n = 1\nerror('boom at three')\nfunction applet.draw(w, h) end\n");
    const std::string pick = dir.path + "/pick.txt";
    put_file(pick, "");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.env.push_back("ZEVRA_TEST_PICK_FILE=" + pick);
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword, "--open",
                              "lua-broken", "--solo", "--text-log", log},
                             dir.path, o));
    auto has = [&](const std::string &t) { return log_has(log, t); };
    auto xdo = [&](const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); };
    auto click = [&](int cx, int cy) { return client_road::click(x.name(), dir.path, cx, cy); };
    auto type = [&](const std::string &t) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "30", t}); };
    auto key = [&](const std::string &k) { return xdo({"windowfocus", "--sync", "%1", "key", k}); };
    auto answer_pick = [&](const std::string &path) { std::ofstream(pick) << path << "\n"; };
    XwdShot s;
    auto shot = [&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w == 1280 && s.h == 800; };

    // The applet's error view: its line opens in the Notepad with the cursor there.
    ASSERT_TRUE(wait_for([&] { return has("Open line 3 in Notepad") && has("N0AAA"); }, 60000))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return click(105, 110) && has("Notepad \u2014 main.lua"); }, 30000)) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return has("Line 3, column 1   |   "); })) << test_read_file(log);
    EXPECT_TRUE(has("Applet: Broken, stopped on an error")) << test_read_file(log);
    // The Notepad's title bar is the focused one (in the selection colour): a double click on it
    // fills the screen with the window.
    int title = -1;
    ASSERT_TRUE(wait_for([&] { return shot() && (title = row_of(s, 500, 40, vst_classic.select)) > 0; }));
    ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "500", std::to_string(title + 8), "sleep", "0.3", "click",
                     "--repeat", "2", "--delay", "120", "1"}));
    ASSERT_TRUE(wait_for([&] { return shot() && s.at(500, 10) == vst_classic.select && s.at(30, 85) != s.at(30, 60); }))
        << "the Notepad did not fill the screen";

    // A CRLF file typed into the path field.
    const std::string crlf = dir.path + "/crlf.txt";
    put_file(crlf, "one\r\ntwo\r\n");
    ASSERT_TRUE(click(600, 85));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type(crlf));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for([&] { return has("Notepad \u2014 crlf.txt"); })) << test_read_file(log);
    ASSERT_TRUE(click(600, 400));
    ASSERT_TRUE(type("zz"));
    ASSERT_TRUE(wait_for([&] { return has("Notepad \u2014 crlf.txt *"); })) << test_read_file(log);
    ASSERT_TRUE(key("ctrl+s"));
    ASSERT_TRUE(wait_for([&] { return has("Saved."); })) << test_read_file(log);
    EXPECT_EQ(test_read_file(crlf), "one\ntwo\nzz");
    // New with unsaved edits asks; Stay keeps everything.
    ASSERT_TRUE(type("y"));
    ASSERT_TRUE(wait_for([&] { return has("Line 3, column 4   |   11 bytes   |   Not saved"); })) << test_read_file(log);
    ASSERT_TRUE(click(37, 49));
    ASSERT_TRUE(wait_for([&] { return has("Starting a new text loses the changes you made since the"); }))
        << test_read_file(log);
    EXPECT_TRUE(has("Save changes to crlf.txt?"));
    ASSERT_TRUE(click(818, 429));
    ASSERT_TRUE(type("w"));
    EXPECT_TRUE(wait_for([&] { return has("Line 3, column 5   |   12 bytes   |   Not saved"); })) << test_read_file(log);

    // The station's log of 1 MB: its end, read only, under the station's own name.
    const std::string station_log = data + "/zevrad.log";
    ASSERT_TRUE(std::filesystem::exists(station_log)) << station_log;
    {
        std::ofstream f(station_log, std::ios::app);
        for (int i = 0; f.tellp() < 1024 * 1024; i++) f << "[9.999] [info ] [filler ] filler line " << i << "\n";
    }
    // (The edits are given up first: Discard.)
    ASSERT_TRUE(wait_for([&] { return click(475, 49) && has("Opening another file loses the changes"); }))
        << test_read_file(log);
    ASSERT_TRUE(click(730, 429));
    ASSERT_TRUE(wait_for([&] { return has("Notepad \u2014 zevrad.log"); }, 30000)) << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return has("The file is longer than Notepad holds (128 KB): this is only its end, read "
                                          "only. Save as keeps a copy of what is shown."); }))
        << test_read_file(log);
    EXPECT_TRUE(wait_for([&] { return has("bytes   |   Read only, part of the file"); })) << test_read_file(log);
    // Save as over the log and its rotated name is refused; another name saves.
    // (A toast wraps its text: its first line is looked for. The second refusal says the same,
    // which the text log holds once: that save was tried once its pick was taken, and the rotated
    // name is still not there after the next save.)
    answer_pick(station_log);
    ASSERT_TRUE(click(258, 49));
    ASSERT_TRUE(wait_for([&] { return has("The station's own log file is never"); })) << test_read_file(log);
    answer_pick(station_log + ".1");
    ASSERT_TRUE(click(258, 49));
    ASSERT_TRUE(wait_for([&] { return test_read_file(pick).empty(); }));
    const std::string copy = dir.path + "/log-copy.txt";
    answer_pick(copy);
    ASSERT_TRUE(click(258, 49));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(copy) && has("Notepad \u2014 log-copy.txt"); }))
        << test_read_file(log);
    EXPECT_FALSE(std::filesystem::exists(station_log + ".1"));
    const std::string copied = test_read_file(copy);
    EXPECT_GT(copied.size(), size_t(100 * 1024));
    EXPECT_EQ(copied.rfind("[", 0), 0u) << "a whole first line";
    EXPECT_NE(copied.find("filler line "), std::string::npos);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace notepad_road_test
