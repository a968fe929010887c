// The Applets window in the real zevra-client, under the test's own X server with flat shading and
// no station: "New applet" writes the template into the client's applets folder and opens its
// window beside Notepad, where its button counts clicks; an own applet is removed only after its
// question is confirmed; a shipped applet hidden is listed under "Hidden"; with every name taken
// nothing is made and a toast says so. One client runs for the whole program, its cases in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applets_window_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;

const char *const k_template =
    "-- A new applet. Save this file and the window shows the change.\n"
    "applet.title = \"My applet 1\"\n"
    "applet.width, applet.height = 420, 260\n"
    "\n"
    "local clicks = 0\n"
    "\n"
    "function applet.draw(w, h)\n"
    "  ui.section(8, 8, w - 16, \"Hello from Lua\")\n"
    "  if ui.button(8, 40, 160, 28, \"Click me\") then\n"
    "    clicks = clicks + 1\n"
    "  end\n"
    "  ui.label(180, 44, \"Clicks: \" .. clicks)\n"
    "end\n"
    "\n"
    "-- Kept when the applet runs again after an edit.\n"
    "function applet.save() return { clicks = clicks } end\n"
    "function applet.load(saved) if saved then clicks = saved.clicks end end\n";

// The Applets window fills the screen (--solo): its buttons stand where the operator sees them.
constexpr int k_new_x = 64, k_new_y = 101;
constexpr int k_taskbar_applets_x = 180, k_taskbar_y = 780;

}  // namespace

class AppletsWindowRoad : public ::testing::Test {
public:
    static inline TestTempDir *dir = nullptr;
    static inline Xvfb *x = nullptr;
    static inline TestChild *client = nullptr;
    static inline std::string log;
    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-applets-window");
        x = new Xvfb();
        ASSERT_TRUE(x->start(dir->path, "1280x800x24"));
        log = dir->path + "/text.log";
        client = new TestChild();
        ASSERT_TRUE(client_road::start_client(client, *dir, x->name(),
                                              {"--no-connect", "--open", "applets", "--solo", "--text-log", log}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Look again") && log_has(log, "Toolbox"); }, 60000))
            << test_read_file(log) << client->errors();
    }
    static void TearDownTestSuite() {
        std::string errors;
        EXPECT_EQ(client_road::end_client(client, &errors), 0) << errors;
        delete x;
        delete dir;
    }
    static std::string own() { return dir->path + "/data/client_data/applets"; }
    static bool click(int cx, int cy) { return client_road::click(x->name(), dir->path, cx, cy); }
    static bool shot(XwdShot *s) {
        return xwd_window_shot(x->name(), "Zevra Client", dir->path, s) && s->w == 1280 && s->h == 800;
    }
    // Raises the Applets window from the taskbar unless it is the active one already (a click on
    // the active window's slot minimises it), and waits until its title bar is active.
    static bool raise_applets() {
        XwdShot s;
        auto active = [&] { return shot(&s) && s.at(1000, 5) == vst_classic.select && s.at(k_new_x, 5) == vst_classic.select; };
        if (active()) return true;
        return click(k_taskbar_applets_x, k_taskbar_y) && wait_for(active);
    }
};

// The steps share the one client and what the ones before left: they run in this order.
TEST_F(AppletsWindowRoad, NewRemoveHideEveryNameTakenAndTheAvailableTab) {
    // New applet writes the template and its button counts.
    {
        ASSERT_TRUE(click(k_new_x, k_new_y));
        const std::string main = own() + "/my-applet-1/main.lua";
        ASSERT_TRUE(wait_for([&] { return test_read_file(main) == k_template; })) << test_read_file(main);
        ASSERT_TRUE(wait_for([] { return log_has(log, "Clicks: 0") && log_has(log, "Notepad \u2014 main.lua"); }))
            << test_read_file(log);
        // The applet's window stands at the right half; the "Click me" button at (8, 40) of its
        // content, 160 x 28: its top left in the light bevel, its bottom right in the dark.
        XwdShot s;
        int top = -1;
        ASSERT_TRUE(wait_for([&] {
            if (!shot(&s)) return false;
            for (int y = 40; y < 700 && top < 0; y++)
                if (s.at(1000, y) == vst_classic.title_inactive || s.at(1000, y) == vst_classic.select) top = y;
            return top > 0;
        })) << "no applet window at the right";
        // The content starts below the title bar, 3 in from the frame at 640 (the right half).
        int y0 = top;
        while (y0 < top + 80 && s.at(1000, y0) != vst_classic.face) y0++;
        const int left = 640 + 3 + 8, btop = y0 + 40;
        EXPECT_EQ(s.at(left, btop), vst_classic.bevel_light) << std::hex << s.at(left, btop);
        EXPECT_EQ(s.at(left + 80, btop), vst_classic.bevel_light);
        EXPECT_EQ(s.at(left, btop + 14), vst_classic.bevel_light);
        EXPECT_NE(s.at(left, btop - 1), vst_classic.bevel_light);
        EXPECT_EQ(s.at(left + 159, btop + 27), vst_classic.bevel_dark) << std::hex << s.at(left + 159, btop + 27);
        EXPECT_NE(s.at(left + 160, btop + 14), vst_classic.bevel_dark);
        EXPECT_NE(s.at(left + 80, btop + 28), vst_classic.bevel_dark);
        ASSERT_TRUE(click(left + 80, btop + 14));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Clicks: 1"); })) << test_read_file(log);

        // An edit saved in Notepad runs the applet again, its count kept: a label is added at the end
        // of the file (typed at Ctrl+End) and saved with Ctrl+S.
        auto xdo = [&](const std::vector<std::string> &a) { return client_road::xdo(x->name(), dir->path, a); };
        ASSERT_TRUE(click(300, 300));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "ctrl+End", "Return"}));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "30",
                         "local d = applet.draw function applet.draw(w, h) d(w, h) ui.label(180, 80, 'After ' .. clicks) end"}));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "Escape", "ctrl+s"}));
        ASSERT_TRUE(wait_for([] { return log_has(log, "After 1"); })) << test_read_file(main) << "\n" << test_read_file(log);
        EXPECT_FALSE(log_has(log, "After 0"));
    }
    // Removing an own applet asks first and cancel keeps it.
    {
        ASSERT_TRUE(std::filesystem::exists(own() + "/my-applet-1/main.lua"));
        ASSERT_TRUE(raise_applets());
        // The fifth row (the shipped Chat, Diagnostics, Toolbox and Updates, then My applet 1), 108
        // high each from 155: Open, Edit, Run again, Remove.
        ASSERT_TRUE(wait_for([] { return log_has(log, "your own, running"); })) << test_read_file(log);
        const int remove_x = 282, remove_y = 227 + 4 * 108;
        ASSERT_TRUE(click(remove_x, remove_y));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Remove this applet?"); })) << test_read_file(log);
        // The text wraps, so it is logged line by line: the applets folder and "This cannot be undone."
        // are in it.
        EXPECT_TRUE(log_has(log, "my-applet-1 is your own applet.")) << test_read_file(log);
        EXPECT_TRUE(log_has(log, own().substr(own().size() - 20))) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "be undone.")) << test_read_file(log);
        // Cancel (the dialog 440 x 200 at the centre, its buttons at the foot, right).
        ASSERT_TRUE(click(808, 454));
        XwdShot s;
        ASSERT_TRUE(wait_for([&] { return shot(&s) && s.at(640, 297) != vst_classic.select; })) << "the dialog stays";
        EXPECT_TRUE(std::filesystem::exists(own() + "/my-applet-1/main.lua"));
        // Again, and Remove: the folder goes.
        ASSERT_TRUE(click(remove_x, remove_y));
        ASSERT_TRUE(wait_for([&] { return shot(&s) && s.at(640, 297) == vst_classic.select; })) << "no dialog";
        ASSERT_TRUE(click(723, 454));
        ASSERT_TRUE(wait_for([] { return !std::filesystem::exists(own() + "/my-applet-1"); }));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Removed my-applet-1."); })) << test_read_file(log);
        // The frame that took the click still drew the question; what follows needs the one after
        // it (on the taskbar, a click on the window that is still active would minimise it).
        ASSERT_TRUE(wait_for([&] { return shot(&s) && s.at(640, 297) != vst_classic.select; })) << "the dialog stays";
    }
    // A hidden shipped applet is listed with bring back.
    {
        ASSERT_TRUE(raise_applets());
        // Toolbox is the third row: Open, Edit, Run again, Hide.
        ASSERT_TRUE(click(268, 227 + 2 * 108));
        ASSERT_TRUE(wait_for([] { return log_has(log, "Toolbox (came with Zevra)") && log_has(log, "Bring back"); }))
            << test_read_file(log);
        EXPECT_NE(test_read_file(dir->path + "/data/client_data/applets.json").find("\"toolbox\""), std::string::npos);
        // Three rows above the heading "Hidden"; its one line's Bring back below it.
        ASSERT_TRUE(click(266, 303 + 2 * 108));
        ASSERT_TRUE(wait_for([] {
            return test_read_file(dir->path + "/data/client_data/applets.json").find("\"toolbox\"") == std::string::npos;
        })) << test_read_file(dir->path + "/data/client_data/applets.json");
    }
    // With every name taken nothing is made.
    {
        for (int n = 1; n <= 99; n++) put_file(own() + "/my-applet-" + std::to_string(n) + "/main.lua", "-- taken\n");
        ASSERT_TRUE(raise_applets());
        ASSERT_TRUE(click(k_new_x, k_new_y));
        // The toast wraps its sentence: its first words are a line of the log.
        ASSERT_TRUE(wait_for([] { return log_has(log, "Could not make a new applet"); })) << test_read_file(log);
        int folders = 0;
        for (const auto &e : std::filesystem::directory_iterator(own())) folders += e.is_directory();
        EXPECT_EQ(folders, 99);
        EXPECT_FALSE(std::filesystem::exists(own() + "/my-applet-100"));
        EXPECT_EQ(test_read_file(own() + "/my-applet-1/main.lua"), "-- taken\n");
    }
    // The available tab without a station says how to get a list.
    {
        ASSERT_TRUE(raise_applets());
        ASSERT_TRUE(click(155, 58));
        ASSERT_TRUE(wait_for([] {
            return log_has(log, "Filter by name or words, or search by mail") && log_has(log, "Updates...");
        })) << test_read_file(log);
        EXPECT_TRUE(log_has(log, "No list yet. Turn on the internet source, or press Check for updates to ask APPLETS by "))
            << test_read_file(log);
        ASSERT_TRUE(click(58, 58));  // back to Installed
    }
}

}  // namespace applets_window_road_test
