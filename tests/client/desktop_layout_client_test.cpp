// The saved desktop as the operator meets it: the desktop test program under an X server of the
// test's own against a real zevrad (callsign N0AAA). Two windows arranged (one moved, one snapped
// left) go to the station 2 s after the last change as one text; the next client signed in to the
// station, with a configuration folder of its own, shows them at the same places; --solo does not.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace desktop_layout_client_test {

namespace {

const char *const k_program = ZEVRA_BIN_DIR "/zevra-desktop-test";
const char *const k_password = "layout-pass";
constexpr uint32_t k_a_fill = 0xf0e0c0, k_b_fill = 0xc0f0e0, k_desktop = 0x008080;

struct Desk {
    TestTempDir dir{"zevra-dlc"};
    Xvfb x;
    TestChild client;
    const char *layout = "--desktop";
    int want_w = 1280;

    bool start(uint16_t port, std::vector<std::string> extra) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        std::vector<std::string> args = {layout, "--host", "127.0.0.1", "--port", std::to_string(port),
                                         "--password", k_password};
        args.insert(args.end(), extra.begin(), extra.end());
        return client.start(k_program, args, dir.path, o);
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
        return t.wait_exit(test_wait_ms(10000)) == 0;
    }
    template <typename F> bool shot_until(XwdShot *shot, F ok) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, shot) && shot->w == want_w && shot->h == 800 && ok(*shot))
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    void quit() {
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
};

// The station's stored layout text, decoded ("" while none).
std::string stored_layout(const std::string &db) {
    TestChild q;
    if (!q.start("/usr/bin/sqlite3", {db, "SELECT value FROM settings WHERE key='ui_layout_N0AAA';"}, "/tmp")) return "";
    if (q.wait_exit(test_wait_ms(10000)) != 0) return "";
    std::string b64 = q.output();
    while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
    std::string out(b64.size() + 4, '\0');
    const int64_t n = base64_decode(b64.data(), b64.size(), out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// The first x on row y with that colour, or -1.
int first_x(const XwdShot &s, int y, uint32_t rgb) {
    for (int x = 0; x < s.w; x++)
        if (s.at(x, y) == rgb) return x;
    return -1;
}

}  // namespace

TEST(DesktopLayoutClient, TheStationKeepsTheArrangedWindowsForTheNextClient) {
    TestTempDir ddir("zevra-dld");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d", port,
                             {"--password", k_password, "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string db = ddir.path + "/d/zevra.db";
    // The station holds the two windows in cascade: seeing them proves the client read the layout
    // before anything is arranged.
    const std::string seed =
        "{\"v\":1,\"windows\":[{\"id\":\"plain-a\",\"x\":68,\"y\":62,\"w\":853,\"h\":508,\"z\":1},"
        "{\"id\":\"plain-b\",\"x\":96,\"y\":84,\"w\":853,\"h\":508,\"z\":2}],\"icons\":[],\"ui_scale\":1.000}";
    std::string b64(seed.size() * 2, '\0');
    b64.resize(size_t(base64_encode(seed.data(), seed.size(), b64.data(), b64.size())));
    const std::string auth =
        probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\",\"req_id\":3}");
    const size_t id_at = auth.find("\"client_id\":");
    ASSERT_NE(id_at, std::string::npos) << auth;
    const long client_id = std::atol(auth.c_str() + id_at + 12);
    const std::string set = probe.request("{\"command\":\"set_ui_layout\",\"req_id\":4,\"client_id\":" +
                                          std::to_string(client_id) + ",\"layout\":\"" + b64 + "\"}");
    ASSERT_NE(set.find("ui_layout_set"), std::string::npos) << set;

    std::string text;
    int a_left = -1;
    {
        Desk c;
        ASSERT_TRUE(c.start(port, {}));
        XwdShot shot;
        // plain-a at (68, 62), plain-b at (96, 84) above it, from the station.
        ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(600, 300) == k_b_fill; }))
            << c.client.errors();
        // plain-b's title dragged to the left edge and held there: snapped to the left half.
        ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "400", "92", "mousedown", "1", "sleep", "0.1", "mousemove",
                           "--window", "%1", "200", "300", "sleep", "0.1", "mousemove", "--window", "%1", "0", "300"}));
        // The preview's outline along the top of the left half once the edge armed.
        ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(100, 5) != k_desktop; })) << "snap preview";
        ASSERT_TRUE(c.xdo({"mouseup", "1"}));
        ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(20, 400) == k_b_fill && s.at(700, 400) == k_a_fill; }))
            << "plain-b snapped left, plain-a shows right of it";
        // plain-a's title (right of the snapped half) dragged 100 right and 50 down.
        ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "800", "70", "mousedown", "1", "sleep", "0.1", "mousemove",
                           "--window", "%1", "850", "100", "sleep", "0.1", "mousemove", "--window", "%1", "900", "120",
                           "sleep", "0.1", "mouseup", "1"}));
        ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { 
            const int left = first_x(s, 500, k_a_fill);
            return left > 168 && left < 180;
        }))
            << "plain-a moved";
        a_left = first_x(shot, 500, k_a_fill);
        // The station holds the text with both windows once the desktop rested 2 s.
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            text = stored_layout(db);
            if (text.find("\"id\":\"plain-a\",\"x\":168,") != std::string::npos) break;
            usleep(50 * 1000);
        }
        c.quit();
    }
    ASSERT_NE(text.find("\"id\":\"plain-a\",\"x\":168,\"y\":112,"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\"v\":1,\"windows\":[{\"id\":\"plain-a\",", 0), 0u) << "no fresh mark once a window went: " << text;
    EXPECT_NE(text.find("{\"id\":\"plain-b\",\"x\":0,\"y\":0,\"w\":640,\"h\":762,\"min\":false,\"max\":false,\"snap\":2,"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 31), "}],\"icons\":[],\"ui_scale\":1.000}") << text;
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos) << text;

    // Another client of the station, with a configuration of its own, shows the same desktop.
    {
        Desk c;
        ASSERT_TRUE(c.start(port, {}));
        XwdShot shot;
        ASSERT_TRUE(c.shot_until(&shot, [&](const XwdShot &s) {
            return s.at(20, 400) == k_b_fill && first_x(s, 500, k_a_fill) == a_left;
        })) << c.client.errors();
        c.quit();
    }
    // --solo leaves the stored layout alone.
    {
        Desk c;
        ASSERT_TRUE(c.start(port, {"--solo"}));
        XwdShot shot;
        ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(640, 781) != k_desktop && s.at(640, 400) == k_desktop; }))
            << c.client.errors();
        EXPECT_EQ(first_x(shot, 400, k_b_fill), -1);
        c.quit();
    }
    EXPECT_EQ(stored_layout(db), text) << "nothing changed the stored text";
    daemon.stop();
}

// The phone layout against the station: the home screen under the top bar (the stored layout is
// not applied), its rows in the text log, a window opened from the command line full screen
// with Back naming home, Back returning to the home screen, and nothing saved.
TEST(DesktopLayoutClient, PhoneShowsOneWindowAndSavesNothing) {
    TestTempDir ddir("zevra-dlp");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d", port,
                             {"--password", k_password, "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string db = ddir.path + "/d/zevra.db";
    const std::string seed = "{\"v\":1,\"windows\":[{\"id\":\"plain-b\",\"x\":0,\"y\":0,\"w\":300,\"h\":300,\"z\":1}],"
                             "\"icons\":[],\"ui_scale\":1.000}";
    std::string b64(seed.size() * 2, '\0');
    b64.resize(size_t(base64_encode(seed.data(), seed.size(), b64.data(), b64.size())));
    const std::string auth =
        probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\",\"req_id\":3}");
    const size_t id_at = auth.find("\"client_id\":");
    ASSERT_NE(id_at, std::string::npos) << auth;
    const std::string set = probe.request("{\"command\":\"set_ui_layout\",\"req_id\":4,\"client_id\":" +
                                          std::to_string(std::atol(auth.c_str() + id_at + 12)) + ",\"layout\":\"" + b64 +
                                          "\"}");
    ASSERT_NE(set.find("ui_layout_set"), std::string::npos) << set;

    constexpr uint32_t k_red = 0xc01010;
    Desk c;
    c.layout = "--phone";
    c.want_w = 390;
    const std::string log = c.dir.path + "/text.log";
    ASSERT_TRUE(c.start(port, {"--open", "plain-a", "--text-log", log}));
    XwdShot shot;
    // plain-a fills the page under the bar; the bar is one colour but for its Back and title.
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(200, 400) == k_a_fill && s.at(200, 799) == k_a_fill; }))
        << c.client.errors();
    const uint32_t bar = shot.at(380, 2);
    EXPECT_EQ(shot.at(380, 46), bar);
    EXPECT_NE(bar, k_a_fill);
    EXPECT_EQ(shot.at(200, 48), k_a_fill) << "the page starts under the 48-high bar";
    EXPECT_NE(shot.at(200, 47), k_a_fill);
    // Back: the home screen with EMERGENCY, and plain-b (stored on the station) is not there.
    // A press and release that land in one frame of a busy machine make no click: tapped again
    // until the home screen shows (Back on the home screen does nothing).
    // Read left of the toasts, which come in from the right below the bar.
    const auto home = [](const XwdShot &s) { return s.at(40, 48 + 12) == k_red && s.at(15, 48 + 52) == k_red; };
    bool at_home = false;
    for (int tries = 0; tries < 5 && !at_home; tries++) {
        ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "20", "24", "mousedown", "1", "sleep", "0.1", "mouseup", "1"}));
        for (int i = 0; i < test_wait_ms(5000) / 50 && !at_home; i++) {
            at_home = xwd_window_shot(c.x.name(), "Zevra Client", c.dir.path, &shot) && shot.w == 390 && home(shot);
            if (!at_home) usleep(50 * 1000);
        }
    }
    ASSERT_TRUE(at_home) << "home screen";
    EXPECT_NE(shot.at(8, 48 + 30), k_red) << "EMERGENCY starts at x 10";
    EXPECT_EQ(shot.at(380, 2), bar);
    std::string words;
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        std::ifstream f(log);
        words.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (words.find("Operator: ") != std::string::npos) break;
        usleep(50 * 1000);
    }
    for (const char *w : {"EMERGENCY", "Plain A", "Plain B", "Switches", "Operator: ", "Quit client"})
        EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
    // On a bar 390 wide that carries the bell, the four status icons and the transmit switch, the
    // window's title leaves no room for Back to name where it returns: the arrow alone.
    EXPECT_EQ(words.find("Home"), std::string::npos) << words;
    c.quit();
    EXPECT_EQ(stored_layout(db), seed) << "the phone layout saves nothing";
    daemon.stop();
}

// Icons from the station's layout: a launcher of a kind not registered shows its letter tile, a
// drag moves an icon to the free cell under the pointer (and the layout goes to the station), a
// double click opens the launcher's window.
TEST(DesktopLayoutClient, IconsFromTheLayoutMoveAndOpen) {
    TestTempDir ddir("zevra-dli");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d", port,
                             {"--password", k_password, "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string db = ddir.path + "/d/zevra.db";
    const std::string seed =
        "{\"v\":1,\"windows\":[],\"icons\":[{\"kind\":\"app\",\"ref\":\"plain-a\",\"label\":\"\",\"col\":0,\"row\":0},"
        "{\"kind\":\"app\",\"ref\":\"messages\",\"label\":\"\",\"col\":0,\"row\":1}],\"ui_scale\":1.000}";
    std::string b64(seed.size() * 2, '\0');
    b64.resize(size_t(base64_encode(seed.data(), seed.size(), b64.data(), b64.size())));
    const std::string auth =
        probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + k_password + "\",\"req_id\":3}");
    const size_t id_at = auth.find("\"client_id\":");
    ASSERT_NE(id_at, std::string::npos) << auth;
    const std::string set = probe.request("{\"command\":\"set_ui_layout\",\"req_id\":4,\"client_id\":" +
                                          std::to_string(std::atol(auth.c_str() + id_at + 12)) + ",\"layout\":\"" + b64 +
                                          "\"}");
    ASSERT_NE(set.find("ui_layout_set"), std::string::npos) << set;

    Desk c;
    ASSERT_TRUE(c.start(port, {}));
    constexpr uint32_t k_tile = 0x686890;
    XwdShot shot;
    // Cells of 76 x 72 from the work area's top: tiles (32 x 32, 6 below the cell top) in rows 0
    // and 1 of column 0, and none yet in row 2 (the layout's two icons replaced the six launchers).
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) {
        return s.at(25, 72 + 9) == k_tile && s.at(25, 9) == k_tile && s.at(25, 144 + 9) == k_desktop;
    })) << c.client.errors();
    // "messages" dragged into the cell (3, 4).
    ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "38", "94", "mousedown", "1", "sleep", "0.1", "mousemove",
                       "--window", "%1", "100", "150", "sleep", "0.1", "mousemove", "--window", "%1", "260", "320",
                       "sleep", "0.1", "mouseup", "1"}));
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) {
        // The moved icon stays selected: its tile washed in the selection colour.
        return s.at(3 * 76 + 25, 4 * 72 + 9) != k_desktop && s.at(3 * 76 + 25, 4 * 72 + 9) != k_tile &&
               s.at(25, 72 + 9) == k_desktop;
    })) << "moved";
    std::string text;
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        text = stored_layout(db);
        if (text.find("\"ref\":\"messages\",\"label\":\"\",\"col\":3,\"row\":4}") != std::string::npos) break;
        usleep(50 * 1000);
    }
    EXPECT_NE(text.find("\"ref\":\"messages\",\"label\":\"\",\"col\":3,\"row\":4}"), std::string::npos) << text;
    // F2 on the selected icon, a new label and Enter: stored; F2, a text and Escape: kept as it was.
    ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "38", "22", "click", "1", "sleep", "0.6", "key", "F2", "sleep",
                       "0.2", "type", "Radio"}));
    ASSERT_TRUE(c.xdo({"key", "Return"}));
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        text = stored_layout(db);
        if (text.find("\"ref\":\"plain-a\",\"label\":\"Radio\"") != std::string::npos) break;
        usleep(50 * 1000);
    }
    EXPECT_NE(text.find("\"ref\":\"plain-a\",\"label\":\"Radio\""), std::string::npos) << text;
    ASSERT_TRUE(c.xdo({"key", "F2", "sleep", "0.2", "type", "Gone"}));
    ASSERT_TRUE(c.xdo({"key", "Escape"}));
    // Moved afterwards into the cell (5, 2): the text that goes still holds "Radio".
    ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", "38", "22", "mousedown", "1", "sleep", "0.1", "mousemove",
                       "--window", "%1", "200", "100", "sleep", "0.1", "mousemove", "--window", "%1", "400", "180",
                       "sleep", "0.1", "mouseup", "1"}));
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        text = stored_layout(db);
        if (text.find("\"col\":5,\"row\":2}") != std::string::npos) break;
        usleep(50 * 1000);
    }
    EXPECT_NE(text.find("\"ref\":\"plain-a\",\"label\":\"Radio\",\"col\":5,\"row\":2}"), std::string::npos) << text;
    // A double click on "plain-a" opens its window.
    ASSERT_TRUE(c.xdo({"mousemove", "--window", "%1", std::to_string(5 * 76 + 38), std::to_string(2 * 72 + 22), "click",
                       "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(600, 300) == k_a_fill; })) << "opened";
    c.quit();
    daemon.stop();
}

}  // namespace desktop_layout_client_test
