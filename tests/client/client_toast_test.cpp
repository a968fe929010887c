// zevra-client's toolkit as the operator meets it under an X server of the test's own: a toast
// the client raises (a navigation fallback) stands at the right above the taskbar band in the
// flat look and goes after its life; the layout question draws its texts, a click on "Desktop"
// saves the choice and the client goes on, and a close during the question ends it with 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/frame_pace.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace client_toast_test {

namespace {

constexpr uint32_t k_desktop = 0x008080, k_body = 0xF0ECE0, k_frame = 0x404040, k_warning = 0xD0A020;

struct Client {
    TestTempDir dir{"zevra-toast"};
    Xvfb x;
    TestChild child;

    bool start(const std::string &screen, const std::vector<std::string> &args) {
        if (!x.start(dir.path, screen)) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data"};
        o.split_stderr = true;
        return child.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    // The window's picture once `ready` holds for it; false when that did not come in time.
    template <class F>
    bool shot_when(F ready, XwdShot *shot) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, shot) && shot->w > 0 && ready(*shot)) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    std::string file(const std::string &name) const { return test_read_file(dir.path + "/" + name); }
    int close() {
        child.signal(SIGTERM);  // the window system's quit
        return child.wait_exit(test_wait_ms(30000));
    }
};

TEST(ClientToast, ANavigationFallbackToastStandsAboveTheTaskbarAndGoes) {
    Client c;
    // Diagnostics hidden in Applets is not there to open.
    std::filesystem::create_directories(c.dir.path + "/data/client_data");
    std::ofstream(c.dir.path + "/data/client_data/applets.json") << "{\"installed\": {}, \"hidden\": [\"diagnostics\"]}";
    // --solo: no default windows (the chat window would stand where the toast goes).
    ASSERT_TRUE(c.start("1280x800x24", {"--no-connect", "--desktop", "--solo", "--text-log", c.dir.path + "/t.log", "--nav",
                                        "diagnostics"}))
        << "no client";
    XwdShot s;
    ASSERT_TRUE(c.shot_when([](const XwdShot &p) { return p.w == 1280 && p.at(980, 740) == k_body; }, &s))
        << c.child.errors();
    ASSERT_EQ(s.h, 800);
    const int mid = 740;
    EXPECT_EQ(s.at(971, mid), k_desktop) << "left of the toast";
    EXPECT_EQ(s.at(972, mid), k_frame) << "its frame at x = 972";
    EXPECT_EQ(s.at(973, mid), k_warning) << "the warning stripe";
    EXPECT_EQ(s.at(975, mid), k_warning);
    EXPECT_EQ(s.at(976, mid), k_body) << "the stripe is 4 wide";
    EXPECT_EQ(s.at(1271, mid), k_frame) << "300 wide";
    EXPECT_NE(s.at(1272, mid), k_body);
    EXPECT_EQ(s.at(980, 753), k_frame) << "its bottom row at 753";
    EXPECT_NE(s.at(980, 754), k_body);
    EXPECT_EQ(s.at(973, 754), k_desktop) << "below it the desktop (the shadow starts 2 further right)";
    // Its top: two lines of text and the margins, above the bottom.
    int top = 753;
    while (top > 600 && s.at(979, top - 1) == k_body) top--;
    EXPECT_EQ(s.at(979, top - 1), k_frame);
    EXPECT_EQ(s.at(979, top - 2), k_desktop);
    // The marker at the right: ink between the text's end and the frame.
    int ink = 0;
    for (int y = top; y < 753; y++)
        for (int x = 1250; x < 1264; x++) ink += s.at(x, y) != k_body;
    EXPECT_GT(ink, 3) << "the \xC2\xBB marker";
    const std::string log = c.file("t.log");
    EXPECT_NE(log.find("Diagnostics is not on this client: the\nApplets window puts it back.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\xC2\xBB\n"), std::string::npos) << log;
    // Left alone it fades and goes.
    ASSERT_TRUE(c.shot_when([](const XwdShot &p) { return p.at(980, 740) == k_desktop; }, &s)) << "it stayed";
    EXPECT_EQ(s.at(1100, 720), k_desktop);
    EXPECT_EQ(c.close(), 0) << c.child.errors();
}

// The alert-sound notice on a small laptop screen (1024 x 600, the client's window 921 x 540)
// against a station with no speaker chosen: a toast in the toasts' corner, 300 wide at the right
// above the taskbar, its whole text wrapped inside; and it stays as long as the operator chose for
// its kind (5 s), not the display setting's time for every other toast (until clicked).
TEST(ClientToast, TheAlertSoundNoticeTakesAToastsCornerAndTheStayChosenForIt) {
    TestTempDir dir("zevra-toast-sound");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1024x600x24"));
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(client_road::start_quiet_station(&z, dir.path + "/d", port, "toast-pass")) << z.output();
    client_road::put_file(dir.path + "/config/zevra/display.cfg", "shading=flat\ntoast_seconds=until_acknowledged\n");
    client_road::put_file(dir.path + "/config/zevra/notifications.cfg", "sound_off.stay=5\n");
    const std::string log = dir.path + "/t.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(port),
                                           "--password", "toast-pass", "--text-log", log}));
    ASSERT_TRUE(client_road::wait_for([&] { return client_road::log_has(log, "Alert sound is off. No speaker is"); }))
        << test_read_file(log) << client.errors();
    EXPECT_TRUE(client_road::log_has_line(log, "Settings > Alerts.")) << "the text's end, in the toast";
    // The pointer away from the toast: over it, its frame is the hover's, two pixels wide.
    ASSERT_TRUE(client_road::xdo(x.name(), dir.path, {"mousemove", "--window", "%1", "300", "20"}));
    // The toast's body down a column near its right edge: its lowest row and its frames, once a
    // frame drawn after the pointer left it is on the screen.
    XwdShot s;
    int bottom = -1;
    ASSERT_TRUE(client_road::wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) || s.w != 921) return false;
        bottom = -1;
        for (int y = s.h - 1; y > s.h / 2 && bottom < 0; y--)
            if (s.at(s.w - 60, y) == k_body) bottom = y;
        return bottom > 0 && s.at(s.w - 10, bottom) == k_body;
    })) << "no toast at the right, or drawn as under the pointer";
    EXPECT_EQ(s.at(s.w - 9, bottom), k_frame) << "its right edge 8 in from the window's";
    EXPECT_EQ(s.at(s.w - 308, bottom), k_frame) << "300 wide";
    EXPECT_NE(s.at(s.w - 309, bottom), k_body);
    int top = bottom;
    while (top > 0 && s.at(s.w - 60, top - 1) == k_body) top--;
    EXPECT_GT(top, s.h / 2) << "it stands in the lower half";
    // Every other toast stays until clicked; this one goes.
    EXPECT_TRUE(client_road::wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w == 921 && s.at(s.w - 60, bottom) != k_body;
    })) << "the alert-sound toast stayed";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The Desktop button's middle in a window of w x h.
void desktop_button(int w, int h, int *x, int *y) {
    const layout_question_geom g = layout_question_place(w, h);
    *x = g.button_x + g.button_w / 2;
    *y = g.button_y[2] + g.button_h / 2;
}

TEST(ClientToast, TheLayoutQuestionDrawsItsTextsAndAClickOnDesktopIsSaved) {
    Client c;
    ASSERT_TRUE(c.start("640x480x24", {"--no-connect", "--text-log", c.dir.path + "/t.log"})) << "no client";
    const std::string question = "Are you on a phone, a tablet or a desktop?\n";
    XwdShot s;
    ASSERT_TRUE(c.shot_when(
        [&](const XwdShot &) {
            const std::string log = c.file("t.log");
            return log.find(question) != std::string::npos && log.find("Desktop\n") != std::string::npos;
        },
        &s))
        << c.child.errors();
    // The button's place is read from a picture taken once the question is drawn. One taken before
    // may show the window while it is fitted to the screen: grown past the screen's edge, or shrunk
    // but not yet moved back on it, where the picture is only the part on the screen (256 x 272,
    // whose Desktop button lies on the real window's Tablet button).
    ASSERT_TRUE(c.shot_when([](const XwdShot &) { return true; }, &s)) << c.child.errors();
    const std::string log = c.file("t.log");
    for (const char *t : {"Phone\n", "Tablet\n", "Desktop\n", "windows and a taskbar, sized for a mouse\n"})
        EXPECT_NE(log.find(t), std::string::npos) << t << " in " << log;
    EXPECT_FALSE(std::filesystem::exists(c.dir.path + "/config/zevra/shell.cfg"));

    int bx, by;
    desktop_button(s.w, s.h, &bx, &by);
    TestChild xdo;
    TestChildOptions o;
    o.env = {"DISPLAY=" + c.x.name()};
    ASSERT_TRUE(xdo.start("/usr/bin/xdotool",
                          {"search", "--name", "^Zevra Client$", "mousemove", "--window", "%1", std::to_string(bx),
                           std::to_string(by), "click", "1"},
                          c.dir.path, o));
    EXPECT_EQ(xdo.wait_exit(), 0) << xdo.output();
    // The client goes on to the desktop: its taskbar with the start button, and the default windows.
    ASSERT_TRUE(c.shot_when(
        [&](const XwdShot &) {
            const std::string after = c.file("t.log").substr(log.size());
            return after.find("Zevra\n") != std::string::npos && after.find("Stations\n") != std::string::npos;
        },
        &s))
        << c.child.errors();
    EXPECT_EQ(c.file("config/zevra/shell.cfg"), "shell=desktop\n");
    EXPECT_EQ(c.close(), 0) << c.child.errors();
}

TEST(ClientToast, AClosedWindowDuringTheLayoutQuestionEndsWithZero) {
    Client c;
    ASSERT_TRUE(c.start("640x480x24", {"--no-connect", "--text-log", c.dir.path + "/t.log"})) << "no client";
    XwdShot s;
    ASSERT_TRUE(c.shot_when(
        [&](const XwdShot &) { return c.file("t.log").find("Are you on a phone") != std::string::npos; }, &s))
        << c.child.errors();
    EXPECT_EQ(c.close(), 0) << c.child.errors();
    EXPECT_FALSE(std::filesystem::exists(c.dir.path + "/config/zevra/shell.cfg")) << "no answer saved";
}

}  // namespace

}  // namespace client_toast_test
