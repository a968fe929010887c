// zevra-client's desktop as the operator first sees it: the frame loop draws it through the
// drawing layer in the theme that display.cfg names (classic teal, motif slate; an unknown theme
// is classic), read back from the X server's own picture of the window.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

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

}  // namespace

}  // namespace client_desktop_test
