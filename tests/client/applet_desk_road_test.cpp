// The operator's own applets in the real zevra-client, under the test's own X server with flat
// shading and no station: an applet that asks for rights brings up the permission question as a
// modal dialog over a veil, and "Allow" keeps the answer in the client's grants file; an applet
// reading zevra.updates() sees the updates log kept in the client's data folder, and the catalogue
// lists empty with nobody to fill them.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applet_desk_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

// The first row at or below from whose pixel at x is the colour; -1 none.
int row_of(const XwdShot &s, int x, int from, uint32_t rgb) {
    for (int y = from; y < s.h; y++)
        if (s.at(x, y) == rgb) return y;
    return -1;
}

}  // namespace

TEST(AppletDeskRoad, ThePermissionQuestionIsAModalAndTheUpdatesReadTheLog) {
    TestTempDir dir("zevra-applet-desk");
    const std::string own = dir.path + "/data/client_data";
    put_file(own + "/applets/asker/main.lua", "applet.title = 'Asker'\napplet.asks = { 'rig_control' }\n");
    put_file(own + "/applets/upd/main.lua",
        "applet.title = 'Upd'\n"
        "function applet.draw(w, h)\n"
        "  local u = zevra.updates()\n"
        "  local ok, why = zevra.check_updates()\n"
        "  ui.label(8, 8, 'history ' .. #u.history .. ' newest ' .. (u.history[1] and u.history[1].id or '-') ..\n"
        "           ' applets ' .. #u.applets .. ' packs ' .. #u.map_packs .. ' list ' .. u.lists.applets.state ..\n"
        "           ' check ' .. tostring(ok) .. ' ' .. tostring(why))\n"
        "end\n");
    // Two entries, oldest first, as the client writes its log.
    put_file(own + "/updates_log.txt",
        "1700000000\tapplet\tlogger\tLogger\tinstalled\tinternet\t\n"
        "1700000100\tmap_pack\talps\tAlps\tupdated\tbundled\tfine\n");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24"));
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = client_road::env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--no-connect", "--open", "lua-upd", "--text-log", log}, dir.path, o));

    ASSERT_TRUE(wait_for([&] { return log_has(log, "Asker asks your permission"); })) << test_read_file(log)
                                                                                       << client.errors();
    EXPECT_TRUE(log_has(log, "This applet is not from Zevra. It asks to:"));
    // The Updates list has a row for each of the four shipped applets (own applets have none).
    EXPECT_TRUE(wait_for([&] {
        return log_has(log, "history 2 newest alps applets 4 packs 0 list none check nil not connected to the station");
    })) << test_read_file(log);

    // The dialog, 520 wide and centred, with its title bar in the selection colour; the veil dims
    // the desktop around it.
    XwdShot shot, before;
    int top = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280) return false;
        top = row_of(shot, 640, 0, vst_classic.select);
        return top > 0 && shot.at(380 + 10, top + 4) == vst_classic.select;
    })) << "no dialog title bar";
    before = shot;
    EXPECT_NE(shot.at(640, top - 20), vst_classic.select);
    // The dialog is as tall as its words need: its face runs down the body's left margin to the
    // frame at its foot, and the last line ("You can change this later...", in the dim colour) ends
    // above the buttons (control height 24, 10 above the foot).
    int foot = -1;
    for (int y = top + 40; y < shot.h && foot < 0; y++)
        if (shot.at(386, y) != vst_classic.face) foot = y;
    ASSERT_GT(foot, top + 190 - 6) << "the dialog is shorter than 70 a kind of right and 120 more";
    int last_dim = -1;  // the lowest dim pixel left of the buttons, down to the taskbar
    for (int y = top; y < foot + 120 && y < shot.h - 40; y++)
        for (int px = 392; px < 630; px++)
            if (shot.at(px, y) == vst_classic.text_dim) last_dim = y;
    const int buttons_top = foot - 10 - 24;
    EXPECT_GT(last_dim, top) << "no dim line";
    EXPECT_LT(last_dim, buttons_top) << "a line runs under the buttons or out of the dialog";
    // "Allow": 110 wide, 260 left of the body's right edge, raised. The operator holds it down
    // until a frame shows it sunken, then lets go: a press and its release in different frames
    // are one click.
    const int allow_x = 380 + 3 + 514 - 260 + 55, allow_y = buttons_top + 12;
    EXPECT_EQ(shot.at(allow_x - 55, buttons_top), vst_classic.bevel_light) << std::hex << shot.at(allow_x - 55, buttons_top);
    ASSERT_TRUE(client_road::xdo(x.name(), dir.path,
                                 {"mousemove", "--window", "%1", std::to_string(allow_x), std::to_string(allow_y),
                                  "sleep", "0.3", "mousedown", "1"}));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
               shot.at(allow_x - 55, buttons_top) == vst_classic.bevel_dark;
    })) << "Allow is not drawn held down";
    EXPECT_EQ(test_read_file(own + "/applet_grants.txt").find("asker"), std::string::npos) << "granted on the press";
    ASSERT_TRUE(client_road::xdo(x.name(), dir.path, {"mouseup", "1"}));
    ASSERT_TRUE(wait_for([&] {
        const std::string grants = test_read_file(own + "/applet_grants.txt");
        return grants.find("asker") != std::string::npos;
    })) << test_read_file(own + "/applet_grants.txt") << "\n" << test_read_file(log);
    // The veil goes with the dialog: the desktop above it shows brighter than under the veil.
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
               shot.at(640, top + 4) != vst_classic.select;
    })) << "the dialog stays";
    const uint32_t veiled = before.at(20, 20), clear = shot.at(20, 20);
    EXPECT_NE(veiled, clear) << std::hex << veiled;
    EXPECT_LT(veiled & 0xFF, (clear & 0xFF) + 1) << "darker under the veil: " << std::hex << veiled << " " << clear;
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace applet_desk_road_test
