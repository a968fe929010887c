// The window-picture cache end to end: the desktop test program at 1280 x 800 under Xvfb with
// three still windows, made to draw a number of frames and then closed, in verify mode, in mode
// on and with the cache off; a spoiled picture and a driver without one of its functions.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace client_wcache_test {

namespace {

class ClientWcache : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-wcache"};
    Xvfb x;

    void SetUp() override {
        ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    }

    // Starts the desktop test program with the three plain windows; env adds variables.
    bool start(TestChild *c, const std::vector<std::string> &args, const std::vector<std::string> &env) {
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data"};
        o.env.insert(o.env.end(), env.begin(), env.end());
        std::vector<std::string> a = {"--no-connect", "--desktop", "--open", "plain-a", "--open", "plain-b",
                                      "--open",       "plain-c"};
        a.insert(a.end(), args.begin(), args.end());
        return c->start(ZEVRA_BIN_DIR "/zevra-desktop-test", a, dir.path, o);
    }

    // Runs the program until it closes itself after `frames` frames; its exit code and output.
    int run(const std::vector<std::string> &args, const std::vector<std::string> &env, std::string *out) {
        TestChild c;
        if (!start(&c, args, env)) return -1;
        const int code = c.wait_exit(test_wait_ms(120000));
        *out = c.output();
        return code;
    }

    // Runs xdotool on the display with the program's window as %1.
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        return t.start("/usr/bin/xdotool", args, dir.path, o) && t.wait_exit(test_wait_ms(10000)) == 0;
    }

    // Escape closes the focused window while it is not one of the three plain ones (the desktop
    // opens its default windows too); true once the third plain window's content shows.
    bool only_plain_windows(XwdShot *s) {
        for (int i = 0; i < test_wait_ms(30000) / 100; i++) {
            if (!shot(s)) return false;
            if (s->at(600, 300) == 0xe0c0f0) return true;
            if (!xdo({"mousemove", "--window", "%1", "640", "700", "key", "Escape"})) return false;
            usleep(100 * 1000);
        }
        return false;
    }

    // The program's window once a frame is drawn.
    bool shot(XwdShot *s) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w > 0 && s->at(s->w / 2, s->h / 2) != 0)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(ClientWcache, VerifyModeComparesEveryReuseAndFindsNoMismatch) {
    std::string out;
    ASSERT_EQ(run({"--wcache-verify"}, {"ZEVRA_TEST_FRAMES=200"}, &out), 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex("wcache: VERIFY ([0-9]+) reused windows compared with a full draw: 0 mismatches \\(0 pixels\\)\n")))
        << out;
    EXPECT_GT(std::stoul(m[1]), 0ul);
    EXPECT_NE(out.find("wcache: mode verify, "), std::string::npos) << out;
    for (const char *id : {"desktop", "plain-a", "plain-b", "plain-c"})
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("wcache:   ") + id + " +reused [1-9][0-9]*, drawn 3, kept 1, live 0\n")))
            << id << "\n"
            << out;
    EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
}

TEST_F(ClientWcache, ASpoiledPictureIsAMismatchAndTheExitStatusIsThree) {
    std::string out;
    EXPECT_EQ(run({"--wcache-verify"}, {"ZEVRA_TEST_FRAMES=30", "ZEVRA_TEST_SPOIL_AT=8"}, &out), 3) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("wcache MISMATCH window=plain-a frame=[0-9]+ reused picture vs full draw: 1 pixels differ, "
                        "first at \\([0-9]+,[0-9]+\\) cached=123456 full=[0-9a-f]{6}, kept [0-9]+ frames ago, last "
                        "drawn because: ok\n")))
        << out;
    EXPECT_EQ(count(out, "wcache MISMATCH"), 1u) << "the spoiled picture is dropped and kept again" << out;
    EXPECT_NE(out.find("wcache: VERIFY "), std::string::npos);
    EXPECT_NE(out.find(": 1 mismatches (1 pixels)\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("wcache:   plain-a +reused [0-9]+, drawn [0-9]+, kept 2, live 0 MISMATCH\n")))
        << out;
}

TEST_F(ClientWcache, ADriverWithoutAFunctionTurnsTheCacheOffAndDrawsAsWithout) {
    std::string out;
    EXPECT_EQ(run({"--wcache-verify", "--draw-stats"}, {"ZEVRA_TEST_FRAMES=20", "ZEVRA_TEST_HIDE_GL=glCopyTexSubImage2D"},
                  &out),
              0)
        << out;
    EXPECT_EQ(count(out, "wcache: turned off for this session: the graphics driver does not offer glCopyTexSubImage2D\n"),
              1u)
        << out;
    EXPECT_EQ(out.find("reused"), std::string::npos) << "no block was opened" << out;
}

TEST_F(ClientWcache, ModeOnPassesItsStartUpCheckOnce) {
    std::string out;
    ASSERT_EQ(run({"--wcache", "--draw-stats"}, {"ZEVRA_TEST_FRAMES=200"}, &out), 0) << out;
    EXPECT_EQ(count(out, "wcache: start-up check passed: 100 reused windows matched the full draw\n"), 1u) << out;
    EXPECT_NE(out.find("wcache: mode on, "), std::string::npos) << out;
    for (const char *id : {"desktop", "plain-a", "plain-b", "plain-c", "taskbar"})
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string("wcache:   ") + id + " +reused [1-9][0-9]*, ")))
            << id << "\n"
            << out;
    // After the start-up checks only each new picture's first reuse is compared.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("first reuse of a kept picture compared ([0-9]+) times")));
    EXPECT_NE(out.find("(" + std::to_string(100 + std::stoi(m[1])) + " windows)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("wcache: VERIFY"), std::string::npos) << out;
}

TEST_F(ClientWcache, OffReusesNothing) {
    std::string out;
    ASSERT_EQ(run({"--no-wcache", "--draw-stats"}, {"ZEVRA_TEST_FRAMES=30"}, &out), 0) << out;
    EXPECT_EQ(out.find("wcache"), std::string::npos) << out;
}

TEST_F(ClientWcache, AStillDesktopLooksTheSameWithPicturesPutBackAsDrawnInFull) {
    XwdShot with, without;
    {
        TestChild c;
        ASSERT_TRUE(start(&c, {"--wcache"}, {"ZEVRA_TEST_FRAMES=100000"}));
        ASSERT_TRUE(only_plain_windows(&with)) << c.output();
        // After the start-up checks every window is a picture put back.
        ASSERT_TRUE(c.wait_for_output("wcache: start-up check passed", test_wait_ms(60000))) << c.output();
        ASSERT_TRUE(shot(&with));
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait_exit(test_wait_ms(30000)), 0) << c.output();
    }
    {
        TestChild c;
        ASSERT_TRUE(start(&c, {"--no-wcache"}, {"ZEVRA_TEST_FRAMES=100000"}));
        ASSERT_TRUE(only_plain_windows(&without)) << c.output();
        ASSERT_TRUE(shot(&without));
        c.signal(SIGTERM);
        EXPECT_EQ(c.wait_exit(test_wait_ms(30000)), 0) << c.output();
    }
    ASSERT_EQ(with.w, without.w);
    ASSERT_EQ(with.h, without.h);
    size_t differ = 0;
    int x0 = with.w, y0 = with.h, x1 = -1, y1 = -1;
    // The tray's clock at the bottom right reads the wall clock: the two runs may show other times.
    auto clock = [&](int px, int py) { return px >= with.w - 100 && py >= with.h - 40; };
    for (int py = 0; py < with.h; py++)
        for (int px = 0; px < with.w; px++)
            if (!clock(px, py) && with.at(px, py) != without.at(px, py)) {
                differ++;
                x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
            }
    EXPECT_EQ(differ, 0u) << x0 << "," << y0 << " to " << x1 << "," << y1;
}

}  // namespace

}  // namespace client_wcache_test
