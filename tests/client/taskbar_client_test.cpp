// The taskbar as the operator meets it: the real zevra-client under an X server of the test's own
// at 1280 x 800 with flat shading, read back by screenshot pixels and its --text-log. Without a
// station: the bar, the start button's "Zevra", the identity and the transmit switch not known.
// Against a real zevrad with callsign N0AAA (inhibited at start): the green light, "Listen only",
// a click that lifts the inhibit and reads "Transmit on", a second click that sets it again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/mail_model.h"
#include "client/toolkit/vs_theme.h"
#include "client/tray.h"
#include "common/json.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace taskbar_client_test {

namespace {

const char *const kPassword = "taskbar-pass";
constexpr uint32_t k_face = 0xC0C0C0;
constexpr uint32_t k_green = 0x20B030, k_red = 0xD02020;

struct Client {
    TestTempDir dir{"zevra-tb"};
    Xvfb x;
    TestChild client;
    std::string log() const { return dir.path + "/text.log"; }

    bool start(const std::vector<std::string> &extra) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config",
                 "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path};
        o.split_stderr = true;
        std::vector<std::string> args = {"--text-log", log()};
        args.insert(args.end(), extra.begin(), extra.end());
        return client.start(ZEVRA_BIN_DIR "/zevra-client", args, dir.path, o);
    }
    // Waits until the text log holds every one of the lines.
    bool logged(const std::vector<std::string> &lines) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            const std::string t = "\n" + test_read_file(log());
            bool all = true;
            for (const std::string &l : lines) all = all && t.find("\n" + l + "\n") != std::string::npos;
            if (all) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    template <typename F> bool shot_until(XwdShot *shot, F ok) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, shot) && shot->w == 1280 && shot->h == 800 && ok(*shot))
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, o)) return false;
        return t.wait_exit(test_wait_ms(10000)) == 0;
    }
    bool click(int x_, int y, int button = 1) {
        return xdo({"mousemove", "--window", "%1", std::to_string(x_), std::to_string(y), "sleep", "0.1", "click",
                    std::to_string(button), "sleep", "0.1", "mousemove", "--window", "%1", "640", "300"});
    }
};

// The x of the link light's centre on the bar's middle row (its first pixel plus 5), -1 none.
int light_x(const XwdShot &s, uint32_t rgb) {
    for (int x = 600; x < s.w; x++)
        if (s.at(x, 781) == rgb) return x + 5;
    return -1;
}

}  // namespace

TEST(TaskbarClient, WithoutAStationTheBarStartButtonAndTray) {
    Client c;
    // --solo: no default windows (stations, mail and chat tiled would cover the desktop).
    ASSERT_TRUE(c.start({"--no-connect", "--solo"})) << "no client";
    XwdShot shot;
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(640, 781) == k_face; })) << c.client.errors();
    // The bar's bevel: its light top row at 762, its face from 763, its dark foot at 799.
    EXPECT_NE(shot.at(640, 762), k_face) << "the bar starts at 762";
    EXPECT_EQ(shot.at(640, 764), k_face);
    EXPECT_NE(shot.at(640, 799), k_face);
    // The start button's bevel: its light top-left edge at (3, 765), its dark bottom-right inside 77 x 797.
    EXPECT_NE(shot.at(3, 765), k_face);
    EXPECT_NE(shot.at(76, 796), k_face);
    EXPECT_EQ(shot.at(78, 781), k_face) << "between the start button and the first slot";
    EXPECT_GE(light_x(shot, k_red), 0) << "a red link light";
    // Offline by choice: the tray says no station is chosen.
    EXPECT_TRUE(c.logged({"Zevra", "(no call)", "no station chosen", "?", "Not known"}))
        << test_read_file(c.log());
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors();
}

TEST(TaskbarClient, TheTransmitSwitchAgainstARealStation) {
    TestTempDir ddir("zevra-tbd");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d", port,
                             {"--password", kPassword, "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    Client c;
    ASSERT_TRUE(c.start({"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword}));
    XwdShot shot;
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return light_x(s, k_green) >= 0; })) << c.client.errors();
    ASSERT_TRUE(c.logged({"N0AAA", "Listen only"})) << test_read_file(c.log());
    // The switch ends 4 left of the identity cell, whose light sits 10 in.
    const int sw_x = light_x(shot, k_green) - 10 - 4 - 20;
    ASSERT_TRUE(c.click(sw_x, 781));
    EXPECT_TRUE(daemon.wait_for_output("tx_inhibit_released", test_wait_ms(20000))) << daemon.output();
    EXPECT_TRUE(c.logged({"Transmit on"})) << test_read_file(c.log());
    // The switch is narrower now ("Transmit on" against "Listen only"): read its place again.
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return light_x(s, k_green) >= 0; }));
    ASSERT_TRUE(c.click(light_x(shot, k_green) - 10 - 4 - 20, 781));
    EXPECT_TRUE(daemon.wait_for_output("tx_inhibit_set inhibited=true", test_wait_ms(20000))) << daemon.output();
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors();
}

// On a station with people's own accounts, the identity names the account signed in and its role,
// drawn in the role's colour: an administrator's is the theme's accent, where a station without
// accounts draws its callsign in the text colour.
TEST(TaskbarClient, TheIdentityTakesTheRoleColourOnAStationWithAccounts) {
    TestTempDir ddir("zevra-tbo");
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", ddir.path + "/d", port,
                             {"--password", kPassword, "--audio", "null", "--callsign", "N0AAA"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string auth = probe.request(std::string("{\"command\":\"auth\",\"password\":\"") + kPassword + "\"}", 5000);
    const int64_t admin = json_get_int64(auth.c_str(), "client_id", 0);
    ASSERT_GT(admin, 0) << auth;
    const std::string made = probe.request("{\"client_id\":" + std::to_string(admin) +
                                               ",\"command\":\"account_set\",\"name\":\"ops\",\"password\":"
                                               "\"ops-pass-1\",\"role\":\"administrator\"}",
                                           5000);
    ASSERT_NE(made.find("\"posture\":\"org\""), std::string::npos) << made;

    Client c;
    // The account is the client's name in its connection settings.
    std::filesystem::create_directories(c.dir.path + "/config/zevra");
    std::ofstream(c.dir.path + "/config/zevra/connect.cfg") << "host=127.0.0.1\nport=" << port << "\nname=ops\n";
    ASSERT_TRUE(c.start({"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "ops-pass-1"}));
    XwdShot shot;
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return light_x(s, k_green) >= 0; })) << c.client.errors();
    ASSERT_TRUE(c.logged({"N0AAA · ops · admin"})) << test_read_file(c.log());
    // The identity's text, right of its light and within the cell: the accent's pixels, no black.
    auto inks = [&](const XwdShot &s, uint32_t rgb) {
        const int from = light_x(s, k_green) + 8;
        int n = 0;
        for (int y = 768; y < 795; y++)
            for (int x = from; x < from + 150 && x < s.w; x++) n += s.at(x, y) == rgb;
        return n;
    };
    ASSERT_TRUE(c.shot_until(&shot, [&](const XwdShot &s) { return light_x(s, k_green) >= 0 && inks(s, vst_classic.accent) > 20; }))
        << "accent pixels: " << inks(shot, vst_classic.accent);
    EXPECT_EQ(inks(shot, 0x000000), 0) << "no text in the text colour";
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors();
}

// Presses on the clock cycle its modes, each written to display.cfg.
TEST(TaskbarClient, ClockPressesCycleTheModesIntoTheDisplaySettings) {
    Client c;
    ASSERT_TRUE(c.start({"--no-connect"})) << "no client";
    XwdShot shot;
    ASSERT_TRUE(c.shot_until(&shot, [](const XwdShot &s) { return s.at(640, 781) == k_face; })) << c.client.errors();
    const std::string cfg = c.dir.path + "/config/zevra/display.cfg";
    for (const char *want : {"tray_clock=utc_date", "tray_clock=local_date", "tray_clock=both"}) {
        ASSERT_TRUE(c.click(1250, 781));
        bool saved = false;
        for (int i = 0; i < test_wait_ms(30000) / 50 && !saved; i++) {
            saved = test_read_file(cfg).find(want) != std::string::npos;
            if (!saved) usleep(50 * 1000);
        }
        EXPECT_TRUE(saved) << want << ": " << test_read_file(cfg);
    }
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors();
}

namespace {

// The clock's corner of the bar (its cell is the rightmost) as one text of pixels.
std::string clock_pixels(const XwdShot &s) {
    std::string out;
    for (int y = 764; y < 798; y++)
        for (int x = 1180; x < 1279; x++) out += std::to_string(s.at(x, y)) + ",";
    return out;
}

}  // namespace

// Left alone, the desktop redraws only the clock's cell each second and shows it alone: the clock
// still turns on the screen, and the rest of it stays as it was drawn.
TEST(TaskbarClient, TheIdleClockTurnsOnTheScreenAndTheRestStays) {
    Client c;
    ASSERT_TRUE(c.start({"--no-connect", "--solo", "--draw-stats"})) << "no client";
    XwdShot first;
    ASSERT_TRUE(c.shot_until(&first, [](const XwdShot &s) { return s.at(640, 781) == k_face; })) << c.client.errors();
    const uint32_t desk = first.at(640, 400);
    std::string clock = clock_pixels(first);
    for (int change = 0; change < 4; change++) {
        XwdShot next;
        ASSERT_TRUE(c.shot_until(&next, [&](const XwdShot &s) { return clock_pixels(s) != clock; }))
            << "the clock did not turn (change " << change << ")";
        clock = clock_pixels(next);
        EXPECT_EQ(next.at(640, 400), desk) << "the desktop kept its colour";
        EXPECT_EQ(next.at(640, 781), k_face) << "the bar kept its face";
        EXPECT_EQ(next.at(78, 781), k_face);
        EXPECT_NE(next.at(3, 765), k_face) << "the start button kept its bevel";
    }
    c.client.signal(SIGTERM);
    EXPECT_EQ(c.client.wait_exit(test_wait_ms(30000)), 0) << c.client.errors();
}

TEST(TaskbarWords, ClockTooltipsByMode) {
    const struct {
        int mode;
        const char *want;
    } cases[] = {
        {0, "UTC (Z) above, local time (CET) below. Click: UTC and today's date in UTC."},
        {1, "UTC (Z) and today's date in UTC. Click: local time (CET) and its date."},
        {2, "Local time (CET) and today's local date. Click: UTC and local time."},
    };
    for (const auto &c : cases) {
        char buf[200];
        tray_clock_tip(c.mode, "CET", buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.mode;
    }
}

TEST(TaskbarWords, IdentityShortensTheMiddlePartToFit) {
    // Ten units a byte: the whole is at most 248 units (24 bytes) once the account is cut.
    auto measure = [](const char *t) { return int(std::strlen(t)) * 10; };
    char buf[128];
    tray_ident_compose("N0AAA", "averyverylongaccount", "op", 248, measure, buf, sizeof buf);
    EXPECT_STREQ(buf, "N0AAA · averyve.. · op");  // 24 bytes: the longest cut that fits
    tray_ident_compose("N0AAA", "bob", "op", 248, measure, buf, sizeof buf);
    EXPECT_STREQ(buf, "N0AAA · bob · op");
    tray_ident_compose("N0AAA", nullptr, "op", 248, measure, buf, sizeof buf);
    EXPECT_STREQ(buf, "N0AAA · op");
    tray_ident_compose("N0AAA", nullptr, "", 248, measure, buf, sizeof buf);
    EXPECT_STREQ(buf, "N0AAA");
    // Nothing fits even at three characters: the full text stays.
    tray_ident_compose("N0AAA", "averyverylongaccount", "operator", 50, measure, buf, sizeof buf);
    EXPECT_STREQ(buf, "N0AAA · averyverylongaccount · operator");
}

TEST(TaskbarWords, CellTooltips) {
    const char *const tail = " The light is the link to the station: ";
    const struct {
        int light;
        const char *call, *access, *words, *want;
    } ident[] = {
        {0, "N0AAA", "One-person station: you have every control.", "connected",
         "Transmitting as N0AAA. One-person station: you have every control.%sconnected (10.1.2.3:8490). Click: the "
         "Station window."},
        {0, "", "", "connected",
         "Callsign: none set, so the station does not transmit (Settings > Station).%sconnected (10.1.2.3:8490). "
         "Click: the Station window."},
        {1, "N0AAA", "ignored while not green", "reconnecting...",
         "Not connected: getting back to the station, which transmits as N0AAA.%sreconnecting... (10.1.2.3:8490). "
         "Click: the Station window."},
        {1, "", "", "connecting",
         "Not connected: getting back to the station.%sconnecting (10.1.2.3:8490). Click: the Station window."},
        {2, "N0AAA", "", "offline",
         "Not connected to a station (it was N0AAA).%soffline (10.1.2.3:8490). Click: the Station window."},
        {2, "", "", "offline", "Not connected to a station.%soffline (10.1.2.3:8490). Click: the Station window."},
    };
    for (const auto &c : ident) {
        char want[640], buf[640];
        std::snprintf(want, sizeof want, c.want, tail);
        tray_ident_tip(c.light, TW_DOWN_OTHER, c.call, c.access, c.words, "10.1.2.3", 8490, buf, sizeof buf);
        EXPECT_STREQ(buf, want) << c.light << " " << c.call;
    }
    // With the red light the tip says why the link is down, in the words the cell shows.
    const struct {
        int link_state;
        bool chosen;
        const char *words, *first;
    } down[] = {
        {ZC_AUTH_FAILED, true, "password refused", "Not connected: the station refused the password."},
        {ZC_TIMED_OUT, true, "nothing answering", "Not connected: nothing answers at this address."},
        {ZC_DISCONNECTED, false, "no station chosen", "Not connected: no station is chosen."},
        {ZC_AUTH_FAILED, false, "no station chosen", "Not connected: no station is chosen."},
        {ZC_DISCONNECTED, true, "not connected", "Not connected to a station (it was N0AAA)."},
    };
    for (const auto &d : down) {
        const int why = tw_link_down(d.link_state, d.chosen);
        EXPECT_STREQ(tw_link_down_words(why), d.words) << d.link_state;
        char buf[640];
        tray_ident_tip(2, why, "N0AAA", "", tw_link_down_words(why), "10.1.2.3", 8490, buf, sizeof buf);
        EXPECT_EQ(std::string(buf).rfind(d.first, 0), 0u) << buf;
    }
    const struct {
        int badge;
        const char *want;
    } chat[] = {
        {-1, "Chat is not running. Click to open Chat and start it."},
        {0, "0 unread chat messages. Click to open Chat."},
        {1, "1 unread chat message. Click to open Chat."},
        {12, "12 unread chat messages. Click to open Chat."},
    };
    for (const auto &c : chat) {
        char buf[96];
        tray_chat_tip(c.badge, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.badge;
    }
    char buf[400];
    tray_mail_tip(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "3 unread mail in the inbox. Click to open Mail.");
    tray_meter_tip("Receiving", "RX -40 dB", buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Level meter: receive (RX) over transmit (TX). RX lights while a transmission is being received, TX "
                 "while this station transmits. Doing now: Receiving. RX -40 dB");
    EXPECT_STREQ(k_tray_abort_tip, "Abort: calls off the current transmission and puts it back in Drafts.");
}

TEST(TaskbarWords, IdentityCarriesTheRoleOnStationsWithAccounts) {
    client_state cs;
    std::snprintf(cs.station_callsign, sizeof cs.station_callsign, "N0AAA");
    std::snprintf(cs.client_name, sizeof cs.client_name, "alice");
    const struct {
        int link;
        const char *posture, *role, *account;
        bool guest;
        const char *want;
    } cases[] = {
        {ZC_CONNECTED, "org", "technician", "bob", false, "N0AAA · bob · tech"},
        {ZC_CONNECTED, "org", "operator", "", true, "N0AAA · guest:alice · operator"},
        {ZC_CONNECTED, "org", "administrator", "", false, "N0AAA · admin"},
        {ZC_CONNECTED, "solo_split", "technician", "bob", false, "N0AAA"},
        {ZC_CONNECTED, "solo", "administrator", "", false, "N0AAA"},
        {0, "org", "technician", "bob", false, "N0AAA"},
    };
    for (const auto &c : cases) {
        cs.link_state = c.link;
        std::snprintf(cs.posture, sizeof cs.posture, "%s", c.posture);
        std::snprintf(cs.role, sizeof cs.role, "%s", c.role);
        std::snprintf(cs.account, sizeof cs.account, "%s", c.account);
        cs.guest = c.guest;
        char buf[128];
        tray_ident_text(&cs, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.posture << " " << c.role;
    }
}

TEST(TaskbarWords, UnreadMailIsTheInboxCount) {
    client_state cs;
    EXPECT_EQ(tray_unread_mail(&cs), 0);  // no mail model
    cs.mail = mail_model_create();
    const struct {
        const char *folder;
        bool read;
    } rows[] = {{"", false}, {"inbox", false}, {"inbox", true}, {"nets", false}};
    for (const auto &r : rows) {
        cs_mail_row &m = cs.mail->list[cs.mail->list_count++];
        std::snprintf(m.folder, sizeof m.folder, "%s", r.folder);
        m.read = r.read;
    }
    EXPECT_EQ(tray_unread_mail(&cs), 2);
    mail_model_destroy(cs.mail);
    cs.mail = nullptr;
}

}  // namespace taskbar_client_test
