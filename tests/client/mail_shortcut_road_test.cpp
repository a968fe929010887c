// A mail shortcut's whole road: a real zevrad whose station database holds one mail in the Inbox
// (put there with the sqlite3 tool while the station was down), and two zevra-clients of that
// station, one after the other, on one X server (1280 x 800, flat shading). In the first, the
// operator presses the mail's Inbox row and drags it onto the bare desktop: the carried mail rides
// under the pointer above the Mail window, greyed there and clear over the desktop, and becomes a
// mail shortcut (the mail picture with the shortcut mark) where it is dropped; the station keeps
// it in its desktop layout. The second client applies that layout, shows the shortcut where it
// was dropped, and opening it (selected, then Enter) shows the mail.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "common/base64.h"
#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace mail_shortcut_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

const char *const kPassword = "shortcut-pass";

// One client of the station on the test's X server.
struct Desk {
    TestTempDir dir;
    const Xvfb &x;
    TestChild client;
    std::string log;
    Desk(const char *name, const Xvfb &server) : dir(name), x(server) {}

    bool start(uint16_t port, const std::vector<std::string> &more) {
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword,
                                         "--text-log", log};
        args.insert(args.end(), more.begin(), more.end());
        return client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    bool has(const std::string &text) const { return log_has(log, text); }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
    ~Desk() { stop(); }
};

// The shortcut mark within r of (x, y): an 11-unit square framed in the frame colour and filled
// white (or, under the grey veil, a light grey), its arrow leaving the lower-left corner empty.
bool mark_near(const XwdShot &s, int x, int y, int r, bool greyed) {
    auto inner = [&](int px, int py) {
        const uint32_t c = s.at(px, py);
        if (!greyed) return c == 0xFFFFFF;
        const int red = int(c >> 16), green = int(c >> 8 & 0xFF), blue = int(c & 0xFF);
        return red == green && green == blue && red > 150 && red < 200;
    };
    auto edge = [&](int px, int py) {
        const uint32_t c = s.at(px, py);
        return greyed ? (c >> 16) < 100 && (c & 0xFF) < 100 : c == vst_classic.frame;
    };
    for (int yy = std::max(0, y - r); yy <= std::min(s.h - 12, y + r); yy++)
        for (int xx = std::max(0, x - r); xx <= std::min(s.w - 12, x + r); xx++)
            if (edge(xx, yy + 5) && edge(xx + 5, yy + 10) && edge(xx + 10, yy + 5) && inner(xx + 1, yy + 6) &&
                inner(xx + 2, yy + 9) && inner(xx + 1, yy + 9) && inner(xx + 9, yy + 9) && inner(xx + 9, yy + 1))
                return true;
    return false;
}

// The station's saved desktop layout, decoded ("" when none or unreadable).
std::string station_layout(ControlClient &probe, int64_t id) {
    const std::string r =
        probe.request("{\"client_id\":" + std::to_string(id) + ",\"command\":\"get_ui_layout\"}", 5000);
    char *b64 = json_get_string(r.c_str(), "layout");
    std::string out;
    if (b64) {
        const size_t n = std::strlen(b64);
        out.assign(n, '\0');
        const int64_t got = base64_decode(b64, n, out.data(), out.size());
        out.resize(got > 0 ? size_t(got) : 0);
    }
    std::free(b64);
    return out;
}

// The rectangle of the selection colour left of x 220 and below y 440 (a selected icon's label).
bool selected_label(const XwdShot &s, int *cx, int *top) {
    int x0 = 10000, x1 = -1, y0 = 10000;
    for (int y = 440; y < s.h - 45; y++)
        for (int x = 0; x < 220; x++)
            if (s.at(x, y) == vst_classic.select) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y);
            }
    if (x1 < 0) return false;
    *cx = (x0 + x1) / 2;
    *top = y0;
    return true;
}

}  // namespace

TEST(MailShortcutRoad, AnInboxRowDroppedOnTheDesktopIsKeptByTheStationAndOpensInAnotherClient) {
    TestTempDir ddir("zevra-mail-shortcut");
    Xvfb screen;
    ASSERT_TRUE(screen.start(ddir.path, "1280x800x24"));
    const std::string data = ddir.path + "/d";
    const uint16_t port = test_free_udp_port();
    const std::vector<std::string> options = {"--password", kPassword, "--audio", "null", "--callsign", "N0AAA"};
    ASSERT_EQ(client_road::station_with_mail(data, port, options, ddir.path), "");
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", data, port, options));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    // The first client: the Mail window alone, at its smallest, so the desktop shows beside it.
    Desk a("zevra-mail-shortcut-a", screen);
    ASSERT_TRUE(a.start(port, {"--open", "messages", "--solo", "--at-min"}));
    ASSERT_TRUE(wait_for([&] { return a.has("Inbox (1)") && a.has("N0BBB"); }, 60000))
        << test_read_file(a.log) << a.client.errors();
    // The window's title bar (the selection colour) gives its place; the mail's row lies 170
    // below the bar's top and 270 right of the window's left edge.
    XwdShot shot;
    int wx = -1, wy = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!a.shot(&shot)) return false;
        for (int y = 0; y < 400 && wy < 0; y++)
            for (int x = 60; x < 400 && wy < 0; x++)
                if (shot.at(x, y) == vst_classic.select && shot.at(x + 40, y) == vst_classic.select) wx = x, wy = y;
        return wy >= 0;
    })) << "no Mail window";
    const int row_x = wx + 270, row_y = wy + 170;
    // Pressed on the row and carried off it: the mail rides under the pointer above the Mail
    // window, with the shortcut mark, greyed while it would not land.
    const int over_x = row_x + 40, over_y = row_y + 60;
    ASSERT_TRUE(a.xdo({"mousemove", "--window", "%1", std::to_string(row_x), std::to_string(row_y), "sleep", "0.3",
                       "mousedown", "1", "sleep", "0.3", "mousemove", "--window", "%1", std::to_string(row_x + 20),
                       std::to_string(row_y + 14), "sleep", "0.2", "mousemove", "--window", "%1",
                       std::to_string(over_x), std::to_string(over_y)}));
    EXPECT_TRUE(wait_for([&] { return a.shot(&shot) && mark_near(shot, over_x - 16, over_y + 5, 24, true); }))
        << "no greyed mail under the pointer over the window";
    EXPECT_FALSE(mark_near(shot, over_x - 16, over_y + 5, 24, false));
    // Over the bare desktop, below the launchers, it shows clear; released there it stays.
    ASSERT_TRUE(a.xdo({"mousemove", "--window", "%1", "100", "560", "sleep", "0.2", "mousemove", "--window", "%1", "60",
                       "600"}));
    EXPECT_TRUE(wait_for([&] { return a.shot(&shot) && mark_near(shot, 60 - 16, 600 + 5, 24, false); }))
        << "no clear mail under the pointer over the desktop";
    ASSERT_TRUE(a.xdo({"sleep", "0.3", "mouseup", "1", "sleep", "0.3", "mousemove", "--window", "%1", "900", "600"}));
    EXPECT_TRUE(wait_for([&] { return a.has("From: N0BBB"); })) << "the press also opened the mail";
    int cx = 0, top = 0;
    ASSERT_TRUE(wait_for([&] { return a.shot(&shot) && selected_label(shot, &cx, &top); }))
        << "no new icon, selected, on the desktop\n" << test_read_file(a.log);
    ASSERT_TRUE(a.has("Field day"));

    // The station keeps it in the layout, as a mail shortcut to mail 1 labelled with its subject.
    const std::string auth =
        probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + kPassword + "\"}", 5000);
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(id, 0) << auth;
    std::string layout;
    ASSERT_TRUE(wait_for([&] {
        layout = station_layout(probe, id);
        return layout.find("\"kind\":\"mail\",\"ref\":\"1\",\"label\":\"Field day plan\"") != std::string::npos;
    })) << layout;
    a.stop();
    // The station transmits now, so the second client raises no set-up window over the desktop.
    const std::string lifted = probe.request(
        "{\"client_id\":" + std::to_string(id) + ",\"command\":\"set_tx_inhibit\",\"inhibit\":false}", 5000);
    ASSERT_EQ(lifted.find("\"error\""), std::string::npos) << lifted;

    // The second client shows the shortcut in the same cell; opening it shows the mail.
    Desk b("zevra-mail-shortcut-b", screen);
    ASSERT_TRUE(b.start(port, {}));
    // Signed in, the layout applied (the Mail window with it) and the station's mail list loaded.
    ASSERT_TRUE(wait_for([&] { return b.has("Field day") && b.has("Transmit on") && b.has("N0BBB"); }, 60000))
        << test_read_file(b.log) << b.client.errors();
    ASSERT_FALSE(b.has("From: N0BBB"));
    // Not selected, the shortcut's picture (32 high, 34 above its label's selection fill) shows
    // the mail with the shortcut mark at its lower-left corner.
    EXPECT_TRUE(wait_for([&] { return b.shot(&shot) && mark_near(shot, cx - 16, top - 13, 6, false); }))
        << "no shortcut mark on the icon";
    // A click selects the shortcut (its label on the selection colour) and Enter opens it, as a
    // double click would.
    const int icon_y = top - 20;
    ASSERT_TRUE(b.xdo({"mousemove", "--window", "%1", std::to_string(cx), std::to_string(icon_y), "sleep", "0.3", "click",
                       "1"}));
    int sel_x = 0, sel_top = 0;
    ASSERT_TRUE(wait_for([&] { return b.shot(&shot) && selected_label(shot, &sel_x, &sel_top); })) << "not selected";
    EXPECT_EQ(sel_top, top) << "the shortcut sits where it was dropped";
    ASSERT_TRUE(b.xdo({"key", "Return"}));
    EXPECT_TRUE(wait_for([&] { return b.has("From: N0BBB") && b.has("Subject: Field day plan"); }))
        << test_read_file(b.log);
}

}  // namespace mail_shortcut_road_test
