// zevra-client's desktop as the operator first sees it: the frame loop draws it through the
// drawing layer in the theme that display.cfg names (classic teal, motif slate; an unknown theme
// is classic), read back from the X server's own picture of the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace client_desktop_test {

namespace {

struct Case {
    const char *name;
    const char *display_cfg;  // null: no file
    uint32_t desktop;
};

// Starts the client on x with the given display.cfg and returns a pixel of its bare desktop once a
// frame has been drawn (the window's first picture is black until then); 0 when none came.
uint32_t desktop_pixel(const Xvfb &x, const Case &c, std::string *why) {
    TestTempDir dir("zevra-desktop");
    if (c.display_cfg) {
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << c.display_cfg;
    }
    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data"};
    o.split_stderr = true;
    if (!client.start(ZEVRA_BIN_DIR "/zevra-client", {}, dir.path, o)) return *why = "no client", 0;
    uint32_t seen = 0;
    for (int i = 0; i < test_wait_ms(30000) / 50 && seen == 0; i++) {
        XwdShot shot;
        if (xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w > 0 && shot.h > 0)
            seen =
                shot.at(shot.w * 7 / 8, shot.h * 3 / 8);  // right of the Connect window a first start opens
        if (seen == 0) usleep(50 * 1000);
    }
    client.signal(SIGTERM);
    const int status = client.wait_exit(test_wait_ms(30000));
    if (status != 0) *why = "exit " + std::to_string(status) + ": " + client.errors();
    else if (seen == 0) *why = "no frame: " + client.errors();
    return seen;
}

TEST(ClientDesktop, DrawnInTheThemeOfTheDisplaySettings) {
    const Case cases[] = {
        // Flat shading: the medium level's grain and vignette move the background's pixels.
        {"no theme named: classic", "shading=flat\n", 0x008080},
        {"motif", "text_size=normal\nshading=flat\ntheme=motif\n", 0x4B6173},
        {"an unknown theme is classic", "theme=nosuch\nshading=flat\n", 0x008080},
    };
    // One X server for the cases, each client closed before the next starts.
    TestTempDir dir("zevra-desktop-x");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    for (const Case &c : cases) {
        std::string why;
        const uint32_t px = desktop_pixel(x, c, &why);
        EXPECT_EQ(px, c.desktop) << c.name << ": " << std::hex << px << " " << why;
        EXPECT_EQ(why, "") << c.name;
    }
}


// The desktop icons' labels as the operator reads them on a 1024 x 600 screen, at each text size:
// the six launchers and two the operator named, one a single word longer than a label's line. A
// label breaks between words only; a word too long for its line ends in an ellipsis (the whole label is
// the icon's tooltip), never split onto two lines.
TEST(ClientDesktop, IconLabelsBreakOnlyBetweenWords) {
    TestTempDir dir("zevra-desktop-icons");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1024x600x24")) << "Xvfb did not start";
    ZevradChild z;
    const uint16_t port = test_free_udp_port();
    ASSERT_TRUE(client_road::start_quiet_station(&z, dir.path + "/d", port, "icons-pass")) << z.output();
    // The six launchers down the first column, and two the operator named in the next.
    const char *const launchers[] = {"messages", "lua-chat", "stations", "map", "nets", "emergency"};
    std::string icons;
    for (int row = 0; row < 6; row++)
        icons += std::string(row ? "," : "") + "{\"kind\":\"app\",\"ref\":\"" + launchers[row] +
                 "\",\"label\":\"\",\"col\":0,\"row\":" + std::to_string(row) + "}";
    icons += ",{\"kind\":\"app\",\"ref\":\"notifications\",\"label\":\"Communications\",\"col\":1,\"row\":0}";
    icons += ",{\"kind\":\"app\",\"ref\":\"time\",\"label\":\"Emergency Communications Team\",\"col\":1,\"row\":1}";
    ASSERT_TRUE(client_road::keep_layout(port, "icons-pass", "{\"v\":1,\"windows\":[],\"icons\":[" + icons + "],\"ui_scale\":1.000}"))
        << z.output();
    const std::vector<std::string> words = {"Mail", "Chat",      "Stations",       "World", "Map",
                                            "Virtual", "Nets", "Emergency", "Communications", "Team"};
    for (const char *size : {"normal", "large", "larger"}) {
        SCOPED_TRACE(size);
        TestTempDir cdir("zevra-desktop-icons-client");
        client_road::put_file(cdir.path + "/config/zevra/display.cfg", std::string("text_size=") + size + "\n");
        // The alert-sound notice stays away from the icons' corner.
        client_road::put_file(cdir.path + "/config/zevra/notifications.cfg", "sound_off.popup=0\n");
        const std::string log = cdir.path + "/text.log";
        TestChild client;
        ASSERT_TRUE(client_road::start_client(&client, cdir, x.name(),
                                              {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(port),
                                               "--password", "icons-pass", "--text-log", log}));
        ASSERT_TRUE(client_road::wait_for([&] {
            return client_road::log_has(log, "N0AAA") && client_road::log_has_line(log, "Mail") &&
                   client_road::log_has(log, "Communi");
        })) << test_read_file(log) << client.errors();
        std::set<std::string> lines;
        std::istringstream in(test_read_file(log));
        for (std::string l; std::getline(in, l);) lines.insert(l);
        for (const std::string &w : words)
            for (size_t k = 2; k + 1 < w.size(); k++) {
                EXPECT_EQ(lines.count(w.substr(0, k)), 0u) << "a label cut inside \"" << w << "\": " << w.substr(0, k);
                EXPECT_EQ(lines.count(w.substr(k)), 0u) << "a label cut inside \"" << w << "\": " << w.substr(k);
            }
        // The single long word: its start and an ellipsis, on one line.
        bool shortened = false;
        for (const std::string &l : lines)
            shortened = shortened || (l.rfind("Com", 0) == 0 && l.size() > 6 && l.substr(l.size() - 3) == "\xe2\x80\xa6");
        EXPECT_TRUE(shortened) << test_read_file(log);
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
}

}  // namespace

}  // namespace client_desktop_test
