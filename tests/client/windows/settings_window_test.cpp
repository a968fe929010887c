// The Settings window as the operator meets it: zevra-client in a window under the test's own X
// server, opened with --nav settings:callsign, typed into with xdotool and read back from the text
// log and screenshots. Against a real zevrad, Apply sets the callsign, grid and position and the
// daemon's configuration holds them (the grid square taken from the typed position); against the scripted daemon a refused callsign goes back to
// "not applied" and the refusal is printed. The radio, alerts and MeshCore pages open from their
// focus keys, and What notifies you is a table on a wide screen and a block per kind on a narrow one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace settings_window_test {

namespace {

// Places on the maximised 1280 x 800 window (fields move down only under a field that shows a note).
constexpr int kFieldX = 900, kCallY = 123, kLatY = 267, kLonY = 301;
constexpr int kApplyX = 438, kApplyY = 733;
constexpr uint32_t kWarnTone = 0x6B4000, kMutedTone = 0x484848;
constexpr int kPresenceX = 563, kPresenceY = 589;
// The auto beacon's field, and its "Every 5 min" row once the list is open.
constexpr int kBeaconX = 640, kBeaconY = 489, kBeaconFiveY = 566;
constexpr uint32_t kHintTone = 0x666666, kLockedFace = 0xC0C0C0;

std::vector<std::string> env_of(const TestTempDir &dir, const std::string &display) {
    std::filesystem::create_directories(dir.path + "/config/zevra");
    std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
    return {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
            "HOME=" + dir.path};
}

template <typename F> bool wait_for(F ok, int ms = 30000) {
    for (int i = 0; i < test_wait_ms(ms) / 50; i++) {
        if (ok()) return true;
        usleep(50 * 1000);
    }
    return false;
}

bool log_has(const std::string &path, const std::string &text) {
    return test_read_file(path).find(text) != std::string::npos;
}

bool xdo(const std::string &display, const std::string &dir, const std::vector<std::string> &args) {
    TestChild c;
    TestChildOptions o;
    o.env = {"DISPLAY=" + display};
    std::vector<std::string> all = {"search", "--name", "Zevra Client"};
    all.insert(all.end(), args.begin(), args.end());
    if (!c.start("/usr/bin/xdotool", all, dir, o)) return false;
    return c.wait_exit(test_wait_ms(10000)) == 0;
}

// Clicks into a field, empties it and types text (a leading minus as its key, which xdotool's
// type would take for an option).
bool type_into(const std::string &display, const std::string &dir, int x, int y, const std::string &text) {
    std::vector<std::string> args = {"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "click", "1",
                                     "key", "--window", "%1", "--delay", "150", "End"};
    for (int i = 0; i < 10; i++) args.push_back("BackSpace");
    if (!text.empty() && text[0] == '-') args.push_back("minus");
    const std::string rest = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    args.insert(args.end(), {"type", "--window", "%1", "--delay", "150", rest});
    return xdo(display, dir, args);
}

bool click(const std::string &display, const std::string &dir, int x, int y) {
    return xdo(display, dir, {"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "click", "1"});
}

// Whether a pixel of that colour shows in the rows y0..y1 of the page pane.
bool tone_in_rows(const XwdShot &s, int y0, int y1, uint32_t rgb) {
    for (int y = y0; y <= y1 && y < s.h; y++)
        for (int x = 400; x < 1250 && x < s.w; x++)
            if (s.at(x, y) == rgb) return true;
    return false;
}

}  // namespace

TEST(SettingsWindow, StationPageAppliesCallsignGridAndPositionToARealStation) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "settings", "--solo", "--nav", "settings:callsign", "--text-log", log},
                             dir.path, o));
    // The station's own values arrived: the default callsign shows in its field.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Filter settings...") && log_has(log, "N0CALL"); }))
        << test_read_file(log) << client.errors();
    // From the bottom up, so no note moves a field still to be typed into. The grid square follows
    // the typed position.
    // Each typed text is seen drawn before the next click, so no key lands in the next field.
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kLonY, "-111.25"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "-111.25\n"); })) << test_read_file(log);
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kLatY, "45.5"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n45.5\n"); })) << test_read_file(log);
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kCallY, "K7XYZ"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nK7XYZ\n"); })) << test_read_file(log);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Station *") && log_has(log, "Callsign *"); }))
        << test_read_file(log);
    EXPECT_TRUE(log_has(log, "Changed, not applied yet: press Apply at the bottom of the page."));
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    // The daemon's own configuration holds them.
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    std::string config;
    int req = 100;
    ASSERT_TRUE(wait_for([&] {
        config = probe.request("{\"command\":\"get_config\",\"req_id\":" + std::to_string(req++) +
                               ",\"client_id\":" + id + "}");
        return config.find("\"callsign\":\"K7XYZ\"") != std::string::npos &&
               config.find("\"grid\":\"DN45jm\"") != std::string::npos;
    })) << config << test_read_file(log) << client.errors();
    EXPECT_EQ(client.errors().find("[action] error"), std::string::npos) << client.errors();
    // Settled: no note shows under the callsign, grid and position fields (the rows down to the
    // altitude field), and the apply bar has nothing to say.
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && !tone_in_rows(shot, 60, 350, kWarnTone) &&
               !tone_in_rows(shot, 60, 350, kMutedTone) && !tone_in_rows(shot, 715, 750, kWarnTone) &&
               !tone_in_rows(shot, 715, 750, kMutedTone);
    })) << "the fields settle once the station shows their values";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The scripted daemon, holding back its answer to set_callsign until the test lets it go; it
// answers get_rig with fixed radio question counters and counts the asks.
struct HeldStation {
    FakeDaemon fake;
    std::mutex mu;
    std::string held;
    std::atomic<bool> release{false}, done{false};
    std::atomic<int> rig_asks{0};
    std::thread t;
    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load()) {
                if (release.load()) {
                    std::lock_guard<std::mutex> lock(mu);
                    if (!held.empty()) {
                        fake.answer(held, "{\"type\":\"error\",\"error\":\"That is not a valid callsign.\"}");
                        held.clear();
                    }
                }
                if (!fake.next_command(&cmd, 20)) continue;
                const std::string name = fake_command_name(cmd);
                if (name == "set_callsign") {
                    std::lock_guard<std::mutex> lock(mu);
                    held = cmd;
                } else if (name == "auth") {
                    fake.answer(cmd, "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}");
                } else if (name == "get_rig") {
                    rig_asks++;
                    fake.answer(cmd, "{\"type\":\"rig\",\"backend\":\"dummy\",\"rig_cat_exchanges\":12,"
                                     "\"rig_cat_valid\":10,\"rig_cat_invalid\":1,\"rig_cat_timeouts\":1,"
                                     "\"rig_cat_dropped_bytes\":7}");
                } else if (name == "get_config") {
                    fake.answer(cmd, "{\"type\":\"config\",\"callsign\":\"N0AAA\",\"grid\":\"DM79\"}");
                } else {
                    fake.answer(cmd, "{\"type\":\"ok\"}");
                }
            }
        });
    }
    bool has_held() {
        std::lock_guard<std::mutex> lock(mu);
        return !held.empty();
    }
    ~HeldStation() {
        done = true;
        if (t.joinable()) t.join();
    }
};

TEST(SettingsWindow, ARefusedCallsignGoesBackToNotApplied) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    HeldStation st;
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "settings", "--solo", "--nav", "settings:callsign", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "N0AAA"); })) << test_read_file(log) << client.errors();
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kCallY, "K7BAD"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nK7BAD\n"); })) << test_read_file(log);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Callsign *"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    // Sent and unanswered: the field waits for the station (in the muted tone).
    ASSERT_TRUE(wait_for([&] { return st.has_held(); }));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Applied; waiting for the station to show it."); }))
        << test_read_file(log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && tone_in_rows(shot, 140, 160, kMutedTone) &&
               !tone_in_rows(shot, 140, 160, kWarnTone);
    })) << "the waiting note under the callsign";
    st.release = true;
    // Refused: back to not applied (the warning tone) with the refusal printed.
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && tone_in_rows(shot, 140, 160, kWarnTone);
    })) << "the field is not applied again";
    ASSERT_TRUE(wait_for([&] { return client.errors().find("[action] error: That is not a valid callsign.") != std::string::npos; }))
        << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The client's session ids on the station (client_name "zevra-frontend"), as the probe lists them.
std::vector<int64_t> frontend_sessions(ControlClient &probe, const std::string &password, int *req) {
    const std::string auth = probe.request("{\"command\":\"auth\",\"req_id\":" + std::to_string((*req)++) +
                                           ",\"password\":\"" + password + "\",\"client_name\":\"probe\"}");
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    std::vector<int64_t> out;
    if (!id) return out;
    const std::string list = probe.request("{\"command\":\"list_sessions\",\"req_id\":" + std::to_string((*req)++) +
                                           ",\"client_id\":" + std::to_string(id) + "}");
    for (size_t at = list.find("\"zevra-frontend\""); at != std::string::npos;
         at = list.find("\"zevra-frontend\"", at + 1)) {
        const size_t open = list.rfind('{', at);
        out.push_back(json_get_int64(list.substr(open, list.find('}', at) - open + 1).c_str(), "client_id", 0));
    }
    return out;
}

// A new password on the Connection page: the station takes it and the client signs in again with
// it; the password is never drawn or printed in clear.
TEST(SettingsWindow, ANewPasswordSignsInAgainWithIt) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "settings", "--solo", "--nav", "settings:connection", "--text-log", log},
                             dir.path, o));
    int req = 10;
    std::vector<int64_t> before;
    ASSERT_TRUE(wait_for([&] {
        before = frontend_sessions(probe, "pw", &req);
        return before.size() == 1 && log_has(log, "New password");
    })) << test_read_file(log) << client.errors();
    constexpr int kPasswordY = 267;
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kPasswordY, "n3wsecret"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\n*********\n"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    // Signed in again: a new session of the client, which the new password opens.
    std::vector<int64_t> after;
    ASSERT_TRUE(wait_for([&] {
        after = frontend_sessions(probe, "n3wsecret", &req);
        return after.size() == 1 && after[0] != before[0];
    })) << test_read_file(log) << client.errors();
    EXPECT_TRUE(frontend_sessions(probe, "pw", &req).empty()) << "the old password no longer signs in";
    EXPECT_FALSE(log_has(log, "n3wsecret"));
    EXPECT_EQ(client.errors().find("n3wsecret"), std::string::npos);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// Leaving the Station page with an unapplied callsign asks first: "Stay on this page" stays,
// "Discard" puts the station's callsign back and goes on.
TEST(SettingsWindow, LeavingWithAnUnappliedCallsignAsksFirst) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "settings", "--solo", "--nav", "settings:callsign", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "N0CALL"); })) << test_read_file(log) << client.errors();
    ASSERT_TRUE(type_into(x.name(), dir.path, kFieldX, kCallY, "K7ASK"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "\nK7ASK\n") && log_has(log, "Station *"); })) << test_read_file(log);
    // A click on "Levels and Tune" in the tree asks.
    constexpr int kTreeX = 100, kCallRowY = 109, kLevelsRowY = 343, kTitleX = 640, kTitleY = 355;
    constexpr uint32_t kSelected = 0x000080;
    ASSERT_TRUE(click(x.name(), dir.path, kTreeX, kLevelsRowY));
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "Apply your changes?") &&
               log_has(log, "You changed Callsign on the Station page and did not apply it.");
    })) << test_read_file(log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(kTitleX, kTitleY) == kSelected;
    })) << "the question's title bar";
    // "Stay on this page": the callsign row stays selected.
    ASSERT_TRUE(click(x.name(), dir.path, 690, 418));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(kTitleX, kTitleY) != kSelected &&
               shot.at(kTreeX, kCallRowY) == kSelected && shot.at(kTreeX, kLevelsRowY) != kSelected;
    })) << "stayed on the Station page";
    // Asked again, "Discard" goes on to Levels and Tune.
    ASSERT_TRUE(click(x.name(), dir.path, kTreeX, kLevelsRowY));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(kTitleX, kTitleY) == kSelected;
    }));
    ASSERT_TRUE(click(x.name(), dir.path, 563, 418));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(kTreeX, kLevelsRowY) == kSelected &&
               shot.at(kTreeX, kCallRowY) != kSelected;
    })) << "went on to Levels and Tune";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The radio, alerts and MeshCore pages drawn by their own modules open from their focus keys: each
// key shows its page's own words in the running program.
TEST(SettingsWindow, FocusKeysOpenTheRadioAlertsAndMeshCorePages) {
    struct page_case {
        const char *key;
        const char *shows;
    };
    const page_case cases[] = {
        {"rig", "1. Select your radio"},
        {"rig_settings", "1. Select your radio"},
        {"alerts", "Choose which events sound"},
        {"meshcore", "Open the MeshCore Manager"},
    };
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string log = dir.path + "/text-" + c.key + ".log";
        TestChild client;
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                                 {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw",
                                  "--open", "settings", "--solo", "--nav", std::string("settings:") + c.key,
                                  "--text-log", log},
                                 dir.path, o));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "Filter settings...") && log_has(log, c.shows); }))
            << test_read_file(log) << client.errors();
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
}

// What notifies you, in the running program: on a wide screen a table whose distress-call boxes
// are greyed and explain themselves on hover; on a narrow one a block per kind, the locked
// channels marked as always on.
TEST(SettingsWindow, WhatNotifiesYouIsATableWhenWideAndStackedWhenNarrow) {
    struct screen_case {
        const char *size;
        bool table;
    };
    const screen_case cases[] = {{"1280x800x24", true}, {"1024x768x24", false}};
    for (const screen_case &c : cases) {
        SCOPED_TRACE(c.size);
        TestTempDir dir("zevra-setwin");
        Xvfb x;
        ASSERT_TRUE(x.start(dir.path, c.size)) << "Xvfb did not start";
        const std::string log = dir.path + "/text.log";
        TestChild client;
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                                 {"--host", "127.0.0.1", "--port", std::to_string(test_free_udp_port()), "--open",
                                  "settings", "--solo", "--nav", "settings:notifications", "--text-log", log},
                                 dir.path, o));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "Restore defaults") && log_has(log, "Emergency"); }))
            << test_read_file(log) << client.errors();
        XwdShot shot;
        // The window's picture once it is drawn (a dump taken before the first frame is all black).
        ASSERT_TRUE(wait_for([&] {
            return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
        }));
        if (c.table) {
            EXPECT_TRUE(log_has(log, "\nPop-up stays\n")) << test_read_file(log);
            EXPECT_FALSE(log_has(log, "(always on)"));
            // Down to the Emergency rows.
            ASSERT_TRUE(xdo(x.name(), dir.path,
                            {"mousemove", "--window", "%1", "800", "500", "click", "--repeat", "6", "--delay", "50", "5"}));
            // A locked box: grey face inside a dim border, where the free boxes are white. Found at the
            // same place in two pictures running, so the page has stopped scrolling.
            auto locked_box = [&](int *bx, int *by) {
                for (int y = 60; y + 4 < shot.h - 60; y++)
                    for (int px = 640; px < 930 && px + 4 < shot.w; px++)
                        if (shot.at(px, y) == kHintTone && shot.at(px + 1, y + 1) == kLockedFace &&
                            shot.at(px + 3, y + 3) == kLockedFace) {
                            *bx = px, *by = y;
                            return true;
                        }
                return false;
            };
            int bx = -1, by = -1, last_x = -2, last_y = -2;
            ASSERT_TRUE(wait_for([&] {
                const bool seen = xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && locked_box(&bx, &by);
                const bool still = seen && bx == last_x && by == last_y;
                last_x = bx, last_y = by;
                return still;
            })) << "no greyed box on the Emergency rows";
            EXPECT_FALSE(log_has(log, "A distress call must always reach you."));
            ASSERT_TRUE(xdo(x.name(), dir.path,
                            {"mousemove", "--window", "%1", std::to_string(bx + 7), std::to_string(by + 7)}));
            EXPECT_TRUE(wait_for([&] { return log_has(log, "A distress call must always reach you."); }))
                << test_read_file(log);
        } else {
            EXPECT_TRUE(log_has(log, "(always on)")) << test_read_file(log);
            EXPECT_TRUE(log_has(log, "A distress call must always reach you."));
        }
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
}

// Text size, theme, depth and the window-picture cache on the Display page: a pick acts at once
// and is written to display.cfg. The places are those of the page drawn from its top.
TEST(SettingsWindow, DisplayPicksAreSavedAtOnce) {
    struct pick_case {
        const char *key;
        int x, y;           // the tab or box to click, on the maximised window
        const char *saved;  // the line display.cfg then holds
    };
    const pick_case cases[] = {
        {"textsize", 756, 285, "text_size=larger\n"},
        {"theme", 674, 409, "theme=motif\n"},
        {"shading", 824, 533, "shading=bold\n"},
        {"shading", 563, 619, "window_cache=off\n"},
    };
    for (const pick_case &c : cases) {
        SCOPED_TRACE(c.key);
        TestTempDir dir("zevra-setwin");
        Xvfb x;
        ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
        const std::string log = dir.path + "/text.log";
        const std::string cfg = dir.path + "/config/zevra/display.cfg";
        TestChild client;
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                                 {"--host", "127.0.0.1", "--port", std::to_string(test_free_udp_port()), "--open",
                                  "settings", "--solo", "--nav", std::string("settings:") + c.key, "--text-log", log},
                                 dir.path, o));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "Larger") && log_has(log, "Bold"); }))
            << test_read_file(log) << client.errors();
        XwdShot shot;
        ASSERT_TRUE(wait_for([&] {
            return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
        }));
        EXPECT_FALSE(log_has(cfg, c.saved));
        ASSERT_TRUE(click(x.name(), dir.path, c.x, c.y));
        EXPECT_TRUE(wait_for([&] { return log_has(cfg, c.saved); })) << test_read_file(cfg);
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
}

// The operator's presence goes to a real station at once when its box is toggled.
TEST(SettingsWindow, PresenceBoxTellsTheStationAtOnce) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "settings", "--solo", "--nav", "settings:presence", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Operator at the radio") && log_has(log, "N0CALL"); }))
        << test_read_file(log) << client.errors();
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
    }));
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    int req = 100;
    auto config = [&] {
        return probe.request("{\"command\":\"get_config\",\"req_id\":" + std::to_string(req++) +
                             ",\"client_id\":" + id + "}");
    };
    ASSERT_NE(config().find("\"operator_present\":true"), std::string::npos) << config();
    ASSERT_TRUE(click(x.name(), dir.path, kPresenceX, kPresenceY));
    EXPECT_TRUE(wait_for([&] { return config().find("\"operator_present\":false") != std::string::npos; }))
        << config() << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// An auto beacon picked from its drop-down reaches a real station: the list is drawn at the
// frame's end, so the pick comes in on the frame after, while the field shows the station's value.
TEST(SettingsWindow, AutoBeaconPickTellsTheStation) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "settings", "--solo", "--nav", "settings:position", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Auto beacon") && log_has(log, "N0CALL"); }))
        << test_read_file(log) << client.errors();
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
    }));
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    int req = 100;
    auto config = [&] {
        return probe.request("{\"command\":\"get_config\",\"req_id\":" + std::to_string(req++) +
                             ",\"client_id\":" + id + "}");
    };
    ASSERT_EQ(config().find("\"aprs_beacon_interval_s\":300"), std::string::npos) << config();
    ASSERT_TRUE(click(x.name(), dir.path, kBeaconX, kBeaconY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Every 5 min"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kBeaconX, kBeaconFiveY));
    EXPECT_TRUE(wait_for([&] { return config().find("\"aprs_beacon_interval_s\":300") != std::string::npos; }))
        << config() << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The Debugging page keeps asking the station for the rig state while it shows, and prints the
// radio question counters from it.
TEST(SettingsWindow, DebuggingPagePollsTheRigAndShowsItsCounters) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    HeldStation st;
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "settings", "--solo", "--nav", "settings:debugging", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "Radio questions so far: 12 asked, 10 answered, 1 answered wrongly, 1 not answered; 7 "
                            "bytes");
    })) << test_read_file(log) << client.errors();
    const int asks = st.rig_asks.load();
    EXPECT_TRUE(wait_for([&] { return st.rig_asks.load() >= asks + 2; })) << "asked again while the page shows";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The Waterfall section: a picture rate the file holds off the list shows as "10 a second", the
// history the picture shows is put in words, and Isometric is saved in waterfall.cfg at once.
TEST(SettingsWindow, WaterfallViewIsSavedAtOnce) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    const std::string cfg = dir.path + "/config/zevra/waterfall.cfg";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    std::ofstream(cfg) << "fps=12\nspeed=3\n";
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(test_free_udp_port()), "--open",
                              "settings", "--solo", "--nav", "settings:waterfall", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "now 1 min 30 s in a picture 300 pixels tall"); }))
        << test_read_file(log) << client.errors();
    EXPECT_TRUE(log_has(log, "10 a second"));
    // Below the section only Map packs follows: scrolled to the end, its tabs stand in one place.
    ASSERT_TRUE(xdo(x.name(), dir.path,
                    {"mousemove", "--window", "%1", "800", "400", "click", "--repeat", "30", "--delay", "50", "5"}));
    EXPECT_FALSE(log_has(cfg, "view=isometric"));
    ASSERT_TRUE(click(x.name(), dir.path, 671, 339));
    EXPECT_TRUE(wait_for([&] { return log_has(cfg, "view=isometric\n"); })) << test_read_file(cfg);
    EXPECT_TRUE(log_has(cfg, "fps=10\n")) << test_read_file(cfg);
    EXPECT_TRUE(log_has(cfg, "speed=3.0\n")) << test_read_file(cfg);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The Time window against a real station: its clock row says where the station's time comes
// from, the WWV choice shows the correction and the hourly button, and the station's question
// whether to check WWV at every start is answered and held by the daemon.
TEST(SettingsWindow, TimeWindowShowsTheClocksAndAnswersTheStartCheck) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--open",
                              "time", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "Every clock Zevra knows") && log_has(log, "Yes, at every start") &&
               log_has(log, "not set from anything (a Raspberry Pi has no battery clock).");
    })) << test_read_file(log) << client.errors();
    EXPECT_TRUE(log_has(log, "no GPS set up (Settings > Station); Zevra does not read the time from GPS yet"));
    // The source list, then WWV by radio.
    ASSERT_TRUE(click(x.name(), dir.path, 220, 461));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Typed by hand"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, 70, 538));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Check WWV at start without a time source"); }))
        << test_read_file(log);
    EXPECT_TRUE(log_has(log, "No frequency correction: Zevra tunes the radio's dial as it reads."));
    EXPECT_TRUE(log_has(log, "Needs a radio Zevra can tune by CAT."));
    // Yes to the station's question: the daemon holds it and the button turns.
    ASSERT_TRUE(click(x.name(), dir.path, 90, 105));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Stop the check at start"); })) << test_read_file(log);
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    std::string check;
    int req = 100;
    ASSERT_TRUE(wait_for([&] {
        check = probe.request("{\"command\":\"get_wwv_check\",\"req_id\":" + std::to_string(req++) +
                              ",\"client_id\":" + id + "}");
        return check.find("\"start_check\":\"yes\"") != std::string::npos;
    })) << check;
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// The tree's filter shows every match opened; cleared, the tree is again as the operator left it
// (here the Station page folded, so the second row is Radio with its box).
TEST(SettingsWindow, ClearingTheFilterRestoresWhatWasFolded) {
    TestTempDir dir("zevra-setwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(test_free_udp_port()), "--open",
                              "settings", "--solo", "--nav", "settings:notifications", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Filter settings...") && log_has(log, "Restore defaults"); }))
        << test_read_file(log) << client.errors();
    // A box (dark outline) at the left of the tree's second row.
    const auto box_on_second_row = [&](bool want) {
        XwdShot shot;
        return wait_for([&] {
            if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
            bool dark = false;
            for (int y = 103; y <= 115; y++)
                for (int bx = 11; bx <= 25; bx++) {
                    const uint32_t c = shot.at(bx, y);
                    if (((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60) dark = true;
                }
            return dark == want;
        });
    };
    ASSERT_TRUE(box_on_second_row(false)) << "Station open: Callsign under it";
    ASSERT_TRUE(click(x.name(), dir.path, 18, 83));
    ASSERT_TRUE(box_on_second_row(true)) << "Station folded: Radio second";
    ASSERT_TRUE(type_into(x.name(), dir.path, 200, 49, "port"));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Station port"); })) << test_read_file(log);
    ASSERT_TRUE(box_on_second_row(false)) << "filtered: Connection, then Station port";
    ASSERT_TRUE(type_into(x.name(), dir.path, 200, 49, ""));
    EXPECT_TRUE(box_on_second_row(true)) << "cleared: Station folded again";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace settings_window_test
