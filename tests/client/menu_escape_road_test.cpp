// Escape closes every menu and list: the real client on one real station (N0AAA) under an X
// server of the suite's own. The World Map's right-click menu and the Mail composer's Via
// drop-down, each opened by the operator's click and seen on the screen, are gone from it after
// Escape, and what stood under them shows again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace menu_escape_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

constexpr uint32_t kDesktop = 0x008080;

}  // namespace

TEST(MenuEscapeRoad, EscapeClosesTheMapsMenuAndADropDown) {
    Shared shared;
    ASSERT_TRUE(
        shared.start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"}))
        << shared.daemon.output();
    const struct {
        const char *name, *layout, *nav, *shown, *opened;
        std::vector<std::string> open;  // xdotool's arguments after the pointer's move
        int x, y;                       // where the pointer opens it
        int probe_x, probe_y;           // a pixel inside what opens
    } rows[] = {
        {"the map's menu",
         R"({"id":"map","x":0,"y":0,"w":1280,"h":760,"z":1})",
         "map:48.2,16.4,100",
         "Objects (0)",
         "Place a map object here",
         {"click", "3"},
         640,
         400,
         760,
         480},
        {"the Via drop-down",
         R"({"id":"messages","x":0,"y":0,"w":1280,"h":760,"z":1})",
         "messages:compose",
         "New mail",
         "Internet (CMS)",
         {"click", "1"},
         425,
         669,
         450,
         700},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Desk desk(&shared);
        // The map's hint about zooming is dismissed, so nothing covers the map but the menu.
        std::filesystem::create_directories(desk.folder.path + "/data/client_data");
        std::ofstream(desk.folder.path + "/data/client_data/map_layers.txt") << "hintdone=1\n";
        desk.set_layout(station_desk::layout_of({r.layout}));
        ASSERT_TRUE(desk.start({"--nav", r.nav}));
        XwdShot s;
        ASSERT_TRUE(wait_for(
            [&] {
                return desk.has(r.shown) && desk.has_line("N0AAA") && desk.shot(&s) &&
                       s.at(5, 600) != kDesktop && s.at(5, 600) != 0;
            },
            60000))
            << desk.text() << desk.errors();
        ASSERT_TRUE(desk.click(640, 16));
        ASSERT_TRUE(desk.shot(&s));
        const uint32_t under = s.at(r.probe_x, r.probe_y);
        std::vector<std::string> open = {"mousemove",         "--window", "%1", std::to_string(r.x),
                                         std::to_string(r.y), "sleep",    "0.3"};
        open.insert(open.end(), r.open.begin(), r.open.end());
        ASSERT_TRUE(desk.xdo(open));
        ASSERT_TRUE(wait_for(
            [&] { return desk.has(r.opened) && desk.shot(&s) && s.at(r.probe_x, r.probe_y) != under; },
            20000))
            << "it did not open: " << desk.text();
        const uint32_t opened = s.at(r.probe_x, r.probe_y);
        // The pointer leaves what it opened, whose tooltip would otherwise come over the probe.
        ASSERT_TRUE(desk.xdo({"mousemove", "--window", "%1", "5", "400"}));
        ASSERT_TRUE(desk.key("Escape"));
        EXPECT_TRUE(wait_for([&] { return desk.shot(&s) && s.at(r.probe_x, r.probe_y) != opened; }, 20000))
            << "still open after Escape: " << std::hex << s.at(r.probe_x, r.probe_y);
        EXPECT_EQ(s.at(r.probe_x, r.probe_y), under) << std::hex << s.at(r.probe_x, r.probe_y);
        EXPECT_EQ(desk.stop(), 0) << desk.errors();
    }
}

}  // namespace menu_escape_road_test
