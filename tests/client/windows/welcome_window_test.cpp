// The phone edition's Welcome window on this desktop: zevra-client in a window under the test's own
// X server. Started without asking for it, it never shows; asked for with --open, "Continue"
// writes the seen marker in the data folder and closes it, and the next start shows nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace welcome_window_test {

namespace {

constexpr uint32_t kTitleBlue = 0x000080;  // the classic theme's active title bar

using client_road::wait_for;

using client_road::log_has;

struct Client {
    TestChild child;
    std::string log;
    bool start(const TestTempDir &dir, const Xvfb &x, const std::string &name, std::vector<std::string> args) {
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        log = dir.path + "/" + name + ".log";
        args.insert(args.begin(), {"--no-connect", "--text-log", log});
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        return child.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    // The taskbar's connection word (offline by choice): the first frame is drawn whole.
    bool first_frame() {
        return wait_for([&] { return log_has(log, "no station chosen"); });
    }
    int stop() {
        child.signal(SIGTERM);
        return child.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(WelcomeWindow, OpensOnlyWhenAskedAndContinueRemembersIt) {
    TestTempDir dir("zevra-welcome");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string marker = dir.path + "/data/client_data/android_welcome_seen";

    {
        Client c;
        ASSERT_TRUE(c.start(dir, x, "first", {}));
        ASSERT_TRUE(c.first_frame()) << test_read_file(c.log) << c.child.errors();
        EXPECT_FALSE(log_has(c.log, "Welcome to Zevra")) << "never opens by itself on a desktop";
        EXPECT_EQ(c.stop(), 0) << c.child.errors();
    }
    {
        Client c;
        ASSERT_TRUE(c.start(dir, x, "asked", {"--open", "android_welcome", "--solo"}));
        ASSERT_TRUE(wait_for([&] { return log_has(c.log, "Continue") && log_has(c.log, "Send a report"); }))
            << test_read_file(c.log) << c.child.errors();
        EXPECT_TRUE(log_has(c.log, "Welcome to Zevra (Android Edition)"));
        EXPECT_TRUE(log_has(c.log, "please report it"));
        XwdShot shot;
        ASSERT_TRUE(wait_for([&] {
            return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(400, 10) == kTitleBlue;
        })) << "the window fills the screen";
        EXPECT_FALSE(std::filesystem::exists(marker));
        // "Continue" sits at the bottom right of the maximised window, above the taskbar.
        // (A click lost while the window takes the focus is tried again.)
        bool written = false;
        for (int attempt = 0; attempt < 3 && !written; attempt++) {
            TestChild click;
            TestChildOptions co;
            co.env = {"DISPLAY=" + x.name()};
            ASSERT_TRUE(click.start("/usr/bin/xdotool",
                                    {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", "1220", "731",
                                     "click", "1"},
                                    dir.path, co));
            EXPECT_EQ(click.wait_exit(test_wait_ms(10000)), 0) << click.errors();
            written = wait_for([&] { return std::filesystem::exists(marker); }, 5000);
        }
        ASSERT_TRUE(written) << c.child.errors();
        EXPECT_EQ(test_read_file(marker), "seen\n");
        EXPECT_TRUE(wait_for([&] {
            return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(400, 10) != kTitleBlue;
        })) << "the window closed";
        EXPECT_EQ(c.stop(), 0) << c.child.errors();
    }
    {
        Client c;
        ASSERT_TRUE(c.start(dir, x, "next", {}));
        ASSERT_TRUE(c.first_frame()) << test_read_file(c.log) << c.child.errors();
        EXPECT_FALSE(log_has(c.log, "Welcome to Zevra"));
        EXPECT_EQ(c.stop(), 0) << c.child.errors();
    }
}

}  // namespace welcome_window_test
