// The phone layout as the operator meets it: zevra-client with --phone under the test's own X
// server (480 x 800, flat shading), signed in to the scripted daemon, whose station has no
// callsign yet, is in listen only and hears a Virtual Net with three members. The Virtual Nets
// window lists the roster as rows (callsign, note, "#n"), not as a sheet; Back shows the home
// screen with its programs under their group headers; the transmit line under the bar says why
// the station cannot transmit; the bar's Abort calls off the waiting transmission and its mail
// icon opens Mail; the transmit switch's and the presence's rows press their commands; the bar's
// bell opens the notification panel.
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace phone_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

constexpr int kW = 480, kH = 800;

struct Phone {
    TestTempDir dir{"zevra-phone-road"};
    Xvfb x;
    ScriptedStation st;
    TestChild client;
    std::string log;

    bool start() {
        if (!x.start(dir.path, std::to_string(kW) + "x" + std::to_string(kH) + "x24")) return false;
        st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}";
        st.answers["get_config"] = "{\"type\":\"ok\",\"callsign\":\"\",\"tx_inhibited\":true}";
        // A message waits to go out, so the bar offers Abort.
        st.answers["get_status"] = "{\"type\":\"status\",\"outbox_pending\":1}";
        st.answers["get_net"] =
            "{\"type\":\"ok\",\"net_name\":\"OPS\",\"ncv\":\"N0AAA\",\"role\":\"member\",\"number\":2,\"roster_count\":3,"
            "\"roster\":[{\"cs\":\"N0AAA\",\"number\":1},{\"cs\":\"N0BBB\",\"number\":2},"
            "{\"cs\":\"N0CCC\",\"number\":3,\"left\":true}]}";
        st.start();
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--phone",
                             "--open", "nets", "--solo", "--text-log", log},
                            dir.path, o);
    }
    bool has(const std::string &text) const { return log_has(log, text); }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); }
    bool tap(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "sleep", "0.1", "click", "1",
                    "sleep", "0.1", "mousemove", "--window", "%1", "120", "5"});
    }
    // The window as the window system sized it on this screen.
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w > 0 && s->w <= kW; }
    ~Phone() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(PhoneRoad, TheRosterRowsTheHomeTheTransmitLineAndTheBar) {
    Phone p;
    ASSERT_TRUE(p.start());
    // The roster as rows: the callsigns, the notes and the members' numbers as badges.
    ASSERT_TRUE(wait_for([&] { return p.has("N0CCC") && p.has("left the net") && p.has("#3"); }))
        << test_read_file(p.log) << p.client.errors();
    EXPECT_TRUE(p.has("#2"));
    EXPECT_FALSE(p.has("CALLSIGN")) << "the sheet's heading is the desktop's";
    // A tap on the first row (net control's) selects it: its marker, a bar in the accent colour at
    // the row's left edge. The list is the tall field-coloured area under the controls.
    XwdShot roster;
    int list_top = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!p.shot(&roster)) return false;
        for (int y = 100; y + 150 < roster.h && list_top < 0; y++)
            if (roster.at(30, y) == vst_classic.field && roster.at(30, y + 60) == vst_classic.field &&
                roster.at(30, y + 150) == vst_classic.field)
                list_top = y;
        return list_top > 0;
    })) << "no roster list";
    auto marker_px = [&](const XwdShot &s) {
        int n = 0;
        for (int y = list_top; y < list_top + 80; y++)
            for (int x = 0; x < 20; x++) n += s.at(x, y) == vst_classic.accent;
        return n;
    };
    EXPECT_EQ(marker_px(roster), 0) << "nothing selected yet";
    ASSERT_TRUE(p.tap(150, list_top + 25));
    EXPECT_TRUE(wait_for([&] { return p.shot(&roster) && marker_px(roster) > 20; })) << "no marker on the tapped row";

    // The transmit line under the bar (48 high, in the selection colour): the field colour.
    ASSERT_TRUE(wait_for([&] { return p.has("Cannot transmit: no callsign"); })) << test_read_file(p.log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return p.shot(&shot) && shot.at(shot.w / 2, 50) == vst_classic.field; }));
    const int w = shot.w, h = shot.h;
    EXPECT_EQ(shot.at(w / 2, 4), vst_classic.select) << "the bar";

    // The bar's right end, leftwards from the bell (52 wide, 4 from the edge): four status icons
    // 40 wide (the link, mail, emergency, chat), the transmit switch (32) and, 68 left of it,
    // Abort (64 wide), which calls off the transmission; the mail icon opens Mail.
    ASSERT_TRUE(p.has("Abort")) << test_read_file(p.log);
    const int bell_x = w - 56, switch_x = bell_x - 4 * 40 - 32;
    ASSERT_TRUE(p.tap(switch_x - 68 + 32, 24));
    ASSERT_TRUE(wait_for([&] { return !p.st.named("cancel_transmission").empty(); })) << test_read_file(p.log);
    {
        // Called off: the station's status has nothing waiting any more, and Abort goes.
        std::lock_guard<std::mutex> lock(p.st.mu);
        p.st.answers["get_status"] = "{\"type\":\"status\",\"outbox_pending\":0}";
    }
    EXPECT_FALSE(p.has("Get Mail"));
    ASSERT_TRUE(p.tap(bell_x - 3 * 40 + 20, 24));
    ASSERT_TRUE(wait_for([&] { return p.has("Get Mail"); })) << test_read_file(p.log);
    // Back from Mail shows Virtual Nets again, the tapped member still marked.
    ASSERT_TRUE(p.tap(20, 24));
    ASSERT_TRUE(wait_for([&] { return p.shot(&shot) && marker_px(shot) > 20; })) << "Virtual Nets is not shown again";

    // Back to the home screen: the programs under their group headers and the switches.
    ASSERT_TRUE(p.tap(20, 24));
    ASSERT_TRUE(wait_for([&] { return p.has("EMERGENCY") && p.has("Switches") && p.has("Zevra  "); }))
        << test_read_file(p.log);
    EXPECT_TRUE(p.has("Listen only"));
    EXPECT_TRUE(p.has("Operator: "));
    // Scrolled to its end, the home's last rows are the switch, the presence and the three power
    // items, each over a divider in the dark bevel colour.
    std::vector<std::string> wheel = {"mousemove", "--window", "%1", std::to_string(w / 2), std::to_string(h / 2), "sleep", "0.2"};
    for (int i = 0; i < 40; i++) wheel.insert(wheel.end(), {"click", "5", "sleep", "0.03"});
    ASSERT_TRUE(p.xdo(wheel));
    std::vector<int> dividers;
    ASSERT_TRUE(wait_for([&] {
        if (!p.shot(&shot)) return false;
        dividers.clear();
        auto line = [&](int y) {
            for (int x : {w / 2, w * 3 / 4, w - 30})
                if (shot.at(x, y) != vst_classic.bevel_dark) return false;
            return true;
        };
        for (int y = 100; y < h; y++)
            if (line(y) && !line(y - 1)) dividers.push_back(y);
        // At the end: the last divider 10 above the screen's foot.
        return dividers.size() >= 5 && dividers.back() >= h - 12;
    })) << "dividers: " << dividers.size();
    const size_t n = dividers.size();
    const int row_h = dividers[n - 1] - dividers[n - 2];
    const int tx_row = dividers[n - 5] - row_h / 2, presence_row = dividers[n - 4] - row_h / 2;
    ASSERT_TRUE(p.tap(w / 2, presence_row));
    ASSERT_TRUE(wait_for([&] { return !p.st.named("set_operator_presence").empty(); })) << test_read_file(p.log);
    ASSERT_TRUE(p.tap(w / 2, tx_row));
    ASSERT_TRUE(wait_for([&] { return !p.st.named("set_tx_inhibit").empty(); })) << test_read_file(p.log);
    EXPECT_NE(p.st.named("set_tx_inhibit")[0].find("\"inhibit\":false"), std::string::npos)
        << p.st.named("set_tx_inhibit")[0];

    // The bell at the bar's right end opens the notification panel under it.
    ASSERT_TRUE(p.tap(w - 30, 24));
    ASSERT_TRUE(wait_for([&] { return p.has("Show all"); })) << test_read_file(p.log);
}

}  // namespace phone_road_test
