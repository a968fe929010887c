// Settings changes only what was changed: the real client on one real station (N0AAA, no mail
// server) under an X server of the suite's own, Settings open on the Station page beside the Mail
// window. A fresh client marks no page changed, the mail server's address it does not hold
// among them (the project's server is only the field's hint); the grid edited and applied by the
// question that closing asks, the station holds the new grid and still no mail server, and the
// window then closes without asking about a change nobody made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace settings_changes_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

constexpr uint32_t kDesktop = 0x008080;
// Settings at (152, 130), 852 x 505: its filter, grid field and close box; the leave question's
// Apply; the Mail window at the top left, whose status line says the mail server's status is in.
const char *const k_settings = R"({"id":"settings","x":152,"y":130,"w":852,"h":505,"z":2})";
const char *const k_mail = R"({"id":"messages","x":0,"y":0,"w":400,"h":300,"z":1})";
constexpr int kFilterX = 280, kFilterY = 179, kGridX = 775, kGridY = 325, kCloseX = 990, kCloseY = 147,
              kAskApplyX = 467, kAskApplyY = 427;

}  // namespace

TEST(SettingsChangesRoad, AFreshSettingsMarksNothingAndClosingAsksOnlyAboutTheGrid) {
    Shared shared;
    ASSERT_TRUE(
        shared.start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"}))
        << shared.daemon.output();
    Desk desk(&shared);
    desk.set_layout(station_desk::layout_of({k_settings, k_mail}));
    ASSERT_TRUE(desk.start({"--nav", "settings:station"}));
    XwdShot s;
    ASSERT_TRUE(wait_for(
        [&] {
            return desk.has("Grid square") && desk.has_line("FN31pr") &&
                   desk.has("Mail server: not set up") && desk.shot(&s) && s.at(100, 700) == kDesktop &&
                   s.at(700, 400) != kDesktop;
        },
        60000))
        << desk.text() << desk.errors();

    // The tree filtered to the mail rows: unmarked, and no field says it is changed.
    ASSERT_TRUE(desk.click(kFilterX, kFilterY));
    ASSERT_TRUE(desk.click(kFilterX, kFilterY));
    ASSERT_TRUE(desk.type("mail"));
    ASSERT_TRUE(
        wait_for([&] { return desk.has_line("Mail server") || desk.has_line("Mail server *"); }, 20000))
        << desk.text();
    EXPECT_FALSE(desk.has_line("Mail server *")) << "a page changed that nobody touched";
    EXPECT_FALSE(desk.has_line("Mail *"));
    EXPECT_FALSE(desk.has("Changed, not applied yet")) << desk.text();
    ASSERT_TRUE(desk.xdo({"windowfocus", "--sync", "%1", "key", "ctrl+a", "BackSpace"}));

    // Only the grid changed; on a busy machine a key can be lost, so the field is emptied and
    // typed again until it shows the grid.
    ASSERT_TRUE(desk.click(kGridX, kGridY));
    ASSERT_TRUE(desk.click(kGridX, kGridY));
    const std::vector<std::string> empty = {"windowfocus", "--sync",    "%1",        "key",
                                            "--delay",     "80",        "End",       "BackSpace",
                                            "BackSpace",   "BackSpace", "BackSpace", "BackSpace",
                                            "BackSpace",   "BackSpace", "BackSpace"};
    ASSERT_TRUE(wait_for(
        [&] {
            return desk.xdo(empty) && desk.type("FN42") &&
                   wait_for([&] { return desk.has_line("FN42"); }, 3000);
        },
        30000))
        << desk.text();
    ASSERT_TRUE(desk.click(kCloseX, kCloseY));
    ASSERT_TRUE(wait_for([&] { return desk.has("Apply your changes?"); }, 20000)) << desk.text();
    EXPECT_TRUE(desk.has("on the Station page")) << desk.text();
    ASSERT_TRUE(desk.click(kAskApplyX, kAskApplyY));
    const std::string config =
        shared.op.cmd_until("\"command\":\"get_config\"", {"\"grid\":\"FN42\""}, 30000);
    ASSERT_NE(config.find("\"grid\":\"FN42\""), std::string::npos) << config << desk.text();

    // Closed again, it closes: nothing else was changed, and the station has no mail server.
    ASSERT_TRUE(desk.click(kCloseX, kCloseY));
    EXPECT_TRUE(wait_for([&] { return desk.shot(&s) && s.at(700, 400) == kDesktop; }, 30000)) << desk.text();
    EXPECT_FALSE(desk.has("on the Mail page")) << desk.text();
    EXPECT_FALSE(desk.has("Server address on")) << desk.text();
    const std::string mail = shared.op.cmd("\"command\":\"get_mailserver_status\"");
    EXPECT_NE(mail.find("\"url\":\"\""), std::string::npos) << mail;
}

}  // namespace settings_changes_road_test
