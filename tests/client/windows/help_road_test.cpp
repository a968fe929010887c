// The Help window as the operator meets it: the real zevra-client under the test's own X server,
// with no station to talk to (a free port on 127.0.0.1). The "?" of the Mail window opens Help on
// the Mail topic; Help opened alone shows "Pick a topic on the left."; "Set up the station" opens
// the set-up window; "Open the manual" copies the manual found beside the client into the client's
// data folder and hands the copy to the system's opener (xdg-open, pointed by this test's own
// configuration at a stand-in that records its arguments).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace help_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The shared X server of this program's cases and a port where no station answers.
struct Road {
    TestTempDir dir{"zevra-help-road"};
    Xvfb x;
    uint16_t port = 0;
};
Road *g = nullptr;

class HelpRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Road;
        ASSERT_TRUE(g->x.start(g->dir.path, "1280x800x24"));
        g->port = test_free_udp_port();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }

    // A client of its own on the shared X server, opened on what --nav names.
    struct Client {
        TestTempDir dir{"zevra-help-desk"};
        TestChild c;
        std::string log;
        bool start(const std::string &nav, const std::vector<std::string> &env = {}) {
            log = dir.path + "/text.log";
            TestChildOptions o;
            o.env = client_road::env_of(dir, g->x.name());
            o.env.insert(o.env.end(), env.begin(), env.end());
            o.split_stderr = true;
            o.cwd = dir.path;
            return c.start(ZEVRA_BIN_DIR "/zevra-client",
                           {"--host", "127.0.0.1", "--port", std::to_string(g->port), "--solo", "--nav", nav,
                            "--text-log", log},
                           dir.path, o);
        }
        bool click(int x, int y) { return client_road::click(g->x.name(), dir.path, x, y); }
    };
};

TEST_F(HelpRoad, TheMailWindowsQuestionMarkOpensItsTopic) {
    Client cl;
    ASSERT_TRUE(cl.start("messages"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Select a mail above to read it."); })) << cl.c.errors();
    EXPECT_FALSE(log_has(cl.log, "The Mail window has the folders"));
    // The "?" at the left of the Mail window's title-bar buttons.
    ASSERT_TRUE(cl.click(853, 78));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "The Mail window has the folders"); }))
        << test_read_file(cl.log);
    EXPECT_TRUE(log_has(cl.log, "Mail & Compose"));
    EXPECT_TRUE(log_has(cl.log, "Open the manual"));
}

TEST_F(HelpRoad, HelpAloneAsksForATopicAndOpensTheSetUpWindow) {
    Client cl;
    ASSERT_TRUE(cl.start("help"));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Pick a topic on the left."); })) << cl.c.errors();
    // A topic row shows its text.
    ASSERT_TRUE(cl.click(150, 175));  // "Overview"
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Zevra is a low-bandwidth amateur-radio data network"); }));
    // "Set up the station" opens the set-up window.
    ASSERT_TRUE(cl.click(149, 111));
    EXPECT_TRUE(wait_for([&] {
        return log_has(cl.log, "Zevra will not transmit until you have been through these") ||
               log_has(cl.log, "The station may transmit now");
    })) << test_read_file(cl.log);
}

TEST_F(HelpRoad, OpenTheManualCopiesItAndOpensTheCopy) {
    Client cl;
    // The manual as the installation ships it, found from the client's working folder.
    const std::string manual = "<html><body>Zevra manual</body></html>\n";
    client_road::put_file(cl.dir.path + "/docs/manual/zevra_manual.html", manual);
    client_road::put_file(cl.dir.path + "/docs/manual/img/panel.png", "not really a picture");
    // xdg-open finds HTML's default application in our configuration: a stand-in that records.
    const std::string record = cl.dir.path + "/opened";
    const std::string stand_in = cl.dir.path + "/open-stand-in";
    client_road::put_file(stand_in, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n");
    ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
    client_road::put_file(cl.dir.path + "/share/applications/zevra-test-open.desktop",
                          "[Desktop Entry]\nType=Application\nName=Record\nExec=" + stand_in +
                              " %f\nMimeType=text/html;\n");
    client_road::put_file(cl.dir.path + "/config/mimeapps.list",
                          "[Default Applications]\ntext/html=zevra-test-open.desktop\n");
    ASSERT_TRUE(cl.start("help", {"XDG_DATA_HOME=" + cl.dir.path + "/share", "BROWSER=" + stand_in}));
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Open the manual"); })) << cl.c.errors();
    ASSERT_TRUE(cl.click(305, 111));
    const std::string copy = cl.dir.path + "/data/client_data/manual/zevra_manual.html";
    ASSERT_TRUE(wait_for([&] { return log_has(cl.log, "Opened the manual: "); })) << test_read_file(cl.log).substr(0, 3000);
    EXPECT_EQ(test_read_file(copy), manual);
    EXPECT_TRUE(std::filesystem::exists(cl.dir.path + "/data/client_data/manual/img/panel.png"));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(test_read_file(record), copy + "\n");
}

}  // namespace

}  // namespace help_road_test
