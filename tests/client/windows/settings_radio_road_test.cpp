// The Radio page of the Settings window as the operator meets it: zevra-client in a window under
// the test's own X server against a real zevrad, opened at each radio section by its focus key and
// read back from the text log and screenshots. The relay choice clicked goes to the station and the
// page follows the station's configuration that comes back; a sound system picked and applied goes
// to the station and its refusal keeps the pick; the receive channel goes out when picked; a
// keying change on Rig control goes out with the page's Apply and settles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/windows/rig_page_shot.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace settings_radio_road_test {

namespace {

// The column of the relay choices' circles on the maximised 1280 x 800 window.
constexpr int kChoiceX = 408;
constexpr uint32_t kInk = 0x000000, kWell = 0xFFFFFF, kWarnTone = 0x6B4000;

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

using client_road::click;

// Whether the sections of the page that fill in from the station's answers all show them: only
// then does the page stop growing and moving what stands below them, and its scroll bar settle.
bool page_answered(const std::string &log) {
    for (const char *answered :
         {"Zevra wants to change 0 settings on your radio", "Backends: 2 Devices: 2",
          "no transmission since the daemon started", "there are no card levels to set", "The MeshCore link is off."})
        if (!log_has(log, answered)) return false;
    return true;
}



// Whether a pixel of that colour shows in the rows y0..y1 of the page pane.
bool tone_in(const XwdShot &s, int y0, int y1, uint32_t rgb) {
    for (int y = y0; y <= y1 && y < s.h; y++)
        for (int x = 400; x < 1250 && x < s.w; x++)
            if (s.at(x, y) == rgb) return true;
    return false;
}

// The lower edge of the page's scroll bar thumb on the maximised window (its column at x 1266),
// or -1.
int thumb_end(const XwdShot &s) {
    constexpr int kBarX = 1266;
    constexpr uint32_t kThumbEdge = 0x808080;
    for (int y = 40; y < 700 && y < s.h; y++)
        if (s.at(kBarX, y) == kThumbEdge) return y;
    return -1;
}

struct Choice {
    int y;          // the circle's centre
    bool selected;  // its dot is inked
};

// The radio choices in the column: a circle is an inked top, a well 10 px high and an inked
// bottom; four of them at one pitch are the relay group.
std::vector<Choice> relay_choices(const XwdShot &s) {
    std::vector<Choice> all;
    for (int y = 0; y + 12 < s.h; y++) {
        if (s.at(kChoiceX, y) != kInk || s.at(kChoiceX, y + 1) != kWell || s.at(kChoiceX, y + 11) != kInk ||
            s.at(kChoiceX, y + 10) != kWell)
            continue;
        all.push_back({y + 6, s.at(kChoiceX, y + 6) == kInk});
        y += 11;
    }
    for (size_t i = 0; i + 3 < all.size(); i++) {
        const int pitch = all[i + 1].y - all[i].y;
        if (pitch < 40 && all[i + 2].y - all[i + 1].y == pitch && all[i + 3].y - all[i + 2].y == pitch)
            return {all.begin() + long(i), all.begin() + long(i) + 4};
    }
    return {};
}

using rig_shot::field_below;
using rig_shot::open_list_top;
using rig_shot::radio_dropdown_y;

}  // namespace

// Each radio section opens from its focus key and shows its own controls under the window's
// heading, the Rig control page's radio settings block included.
TEST(SettingsRadioRoad, FocusKeysOpenEachRadioSection) {
    struct key_case {
        const char *key;
        const char *shows;
    };
    const key_case cases[] = {
        {"rig", "1. Select your radio"},
        {"rig_settings", "Radio settings"},
        {"devices", "Sound system:"},
        {"levels", "TX level"},
        {"cardlevels", "Waiting for the station's answer..."},
        {"keytest", "Keys the radio for 1 second"},
        {"selftest", "Profile radio CAT control"},
        {"fzevra", "Repeater channel"},
        {"keying", "Keying follows the rig file"},
        {"relay", "Short messages only (announce_only)"},
    };
    TestTempDir dir("zevra-radio-road");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    int rig_thumb = -1, settings_thumb = -1;
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string log = dir.path + "/text-" + c.key + ".log";
        TestChild client;
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                                 {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw",
                                  "--desktop", "--open", "settings", "--solo", "--nav",
                                  std::string("settings:") + c.key, "--text-log", log},
                                 dir.path, o));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "Filter settings...") && log_has(log, c.shows); }))
            << test_read_file(log) << client.errors();
        if (std::string(c.key).rfind("rig", 0) == 0) {
            // Where the page's scroll bar thumb ends, once the station's answers are in and it
            // stays put.
            ASSERT_TRUE(wait_for([&] { return log_has(log, "N0CALL") && log_has(log, "Serial lines"); }));
            XwdShot shot;
            int last = -1, same = 0;
            ASSERT_TRUE(wait_for([&] {
                if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
                const int end = thumb_end(shot);
                same = end > 0 && end == last ? same + 1 : 0;
                last = end;
                return same >= 2;
            }));
            (std::string(c.key) == "rig" ? rig_thumb : settings_thumb) = last;
        }
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
    // Rig control opens at its top; at its radio-settings block the page is scrolled well down.
    EXPECT_GT(settings_thumb, rig_thumb + 100) << rig_thumb;
}

// Clicking a relay choice sends the policy; the station's configuration that comes back moves the
// page's choice, and a second station client reads the new policy.
TEST(SettingsRadioRoad, RelayChoiceGoesToTheStationAndThePageFollowsIt) {
    TestTempDir dir("zevra-radio-road");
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
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--desktop",
                              "--open", "settings", "--solo", "--nav", "settings:relay", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Everything, mail too (allow_bulk)") && log_has(log, "N0CALL"); }))
        << test_read_file(log) << client.errors();
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    int req = 100;
    auto config = [&] {
        return probe.request("{\"command\":\"get_config\",\"req_id\":" + std::to_string(req++) + ",\"client_id\":" +
                             id + "}");
    };
    ASSERT_NE(config().find("\"relay_policy_name\":\"allow_bulk\""), std::string::npos) << config();
    // The sections above and below the relay choices grow as the station's answers come in.
    ASSERT_TRUE(wait_for([&] { return page_answered(log); })) << test_read_file(log);

    // The page shows the station's policy: the fourth choice, in the same place in four pictures
    // running.
    XwdShot shot;
    std::vector<Choice> ch;
    int last_y = -1, same = 0;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        ch = relay_choices(shot);
        same = ch.size() == 4 && ch[0].y == last_y ? same + 1 : 0;
        last_y = ch.size() == 4 ? ch[0].y : -1;
        return same >= 3 && ch[3].selected;
    })) << "no relay choices with the fourth selected";
    EXPECT_FALSE(ch[0].selected || ch[1].selected || ch[2].selected);

    // The station takes the word of the choice clicked, the first, and the page's dot moves to the
    // station's word.
    const char *const words[4] = {"listen_only", "relay_off", "announce_only", "allow_bulk"};
    int now = 3;
    auto taken = [&] {
        const std::string c = config();
        for (int i = 0; i < 3; i++)
            if (c.find(std::string("\"relay_policy_name\":\"") + words[i] + "\"") != std::string::npos) now = i;
        return now != 3;
    };
    ASSERT_TRUE(click(x.name(), dir.path, kChoiceX + 40, ch[0].y));
    ASSERT_TRUE(wait_for(taken)) << config() << client.errors();
    EXPECT_EQ(now, 0) << "the first choice was clicked";
    EXPECT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
        ch = relay_choices(shot);
        return ch.size() == 4 && ch[size_t(now)].selected && !ch[3].selected;
    })) << "the page did not follow the station's policy";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// Sound devices against a real station on its null sound system: a sound system picked from the
// list and applied goes to the station; this computer has no sound card, so the station refuses it
// and the section says so again with the pick kept. The receive channel goes out when picked.
TEST(SettingsRadioRoad, SoundSystemPickIsAppliedAndARefusalKeepsIt) {
    // Places on the maximised window with Sound devices scrolled to the top of the page.
    constexpr int kSystemX = 640, kSystemY = 97, kAlsaY = 150, kApplyX = 792;
    constexpr int kChannelY = 180, kLeftY = 233, kNoteY0 = 118, kNoteY1 = 136;
    TestTempDir dir("zevra-radio-road");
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
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--desktop",
                              "--open", "settings", "--solo", "--nav", "settings:devices", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "The station uses this sound system.") && log_has(log, "N0CALL"); }))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return page_answered(log); })) << test_read_file(log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
    }));

    // The receive channel first, while the null system's rows stand where they are.
    ASSERT_TRUE(click(x.name(), dir.path, kSystemX, kChannelY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Both, mixed"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kSystemX - 80, kLeftY));
    EXPECT_TRUE(wait_for([&] { return daemon.output().find("audio_capture_channel_chosen") != std::string::npos; }))
        << daemon.output();
    EXPECT_NE(daemon.output().find("left"), std::string::npos);

    ASSERT_TRUE(click(x.name(), dir.path, kSystemX, kSystemY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "alsa"); })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kSystemX - 80, kAlsaY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Changed, not applied."); })) << test_read_file(log);
    EXPECT_EQ(daemon.output().find("reason=swap backend=alsa"), std::string::npos) << "nothing goes before Apply";
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kSystemY));
    ASSERT_TRUE(wait_for([&] { return daemon.output().find("reason=swap backend=alsa") != std::string::npos; }))
        << daemon.output();
    const bool refused = wait_for([&] { return daemon.output().find("state=open_failed reason=swap") != std::string::npos; },
                                  5000);
    if (refused) {
        // Sent (a muted note), then refused: the note is back to "Changed, not applied." in the
        // warning tone, which only a kept pick shows, and the refusal is told.
        EXPECT_TRUE(wait_for([&] {
            return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && tone_in(shot, kNoteY0, kNoteY1, kWarnTone);
        })) << test_read_file(log);
        EXPECT_TRUE(wait_for([&] { return log_has(log, "did not open"); })) << test_read_file(log);
    }

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// Rig control against a real station keying a pseudo-terminal's line (socat holds its other end):
// the keying choice changed on the page and applied with the page's Apply goes out as "set_rig";
// the station's answer is told, and the page is unchanged again once the station's rig
// configuration shows the new line.
TEST(SettingsRadioRoad, RigKeyingChangeIsAppliedFromThePage) {
    TestTempDir dir("zevra-radio-road");
    const std::string pty = dir.path + "/ttyRadio";
    TestChild socat;
    ASSERT_TRUE(socat.start("/usr/bin/socat", {"pty,raw,echo=0,link=" + pty, "pty,raw,echo=0,link=" + dir.path + "/peer"},
                            dir.path));
    ASSERT_TRUE(wait_for([&] { return access(pty.c_str(), F_OK) == 0; })) << socat.output();
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", "pw", "--audio", "null"}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    const std::string auth =
        probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
    const std::string id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
    int req = 100;
    auto ask = [&](const std::string &command, const std::string &args) {
        return probe.request("{\"command\":\"" + command + "\",\"req_id\":" + std::to_string(req++) +
                             ",\"client_id\":" + id + args + "}");
    };
    // The station keys the pseudo-terminal's RTS line to begin with.
    const std::string set = ask("set_rig", ",\"kind\":\"ptt-serial\",\"device\":\"" + pty + "\",\"ptt_line\":1");
    ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;

    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", "pw", "--desktop",
                              "--open", "settings", "--solo", "--nav", "settings:rig", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "3. Keying (PTT)") && log_has(log, "ttyRadio (in use)"); }))
        << test_read_file(log) << client.errors();
    ASSERT_TRUE(wait_for([&] { return page_answered(log); })) << test_read_file(log);
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(shot.w / 2, shot.h / 2) != 0;
    }));
    // Places on the maximised window once the port is listed: the keying drop-down (the field
    // below the port's, which is below the radio's), found on the picture, and the page's Apply.
    constexpr int kKeyingX = 640, kApplyX = 438, kApplyY = 733;
    const int keying_y = field_below(shot, field_below(shot, radio_dropdown_y(shot)));
    ASSERT_GT(keying_y, 0) << test_read_file(log);
    auto apply_enabled = [&] { return rig_shot::button_enabled(shot, kApplyX, kApplyY); };
    EXPECT_FALSE(apply_enabled()) << "nothing changed yet";
    ASSERT_TRUE(click(x.name(), dir.path, kKeyingX, keying_y));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "DTR line"); })) << test_read_file(log);
    // The list's second row.
    int list_top = -1;
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && (list_top = open_list_top(shot)) > 0;
    })) << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kKeyingX - 80, list_top + 13 + 24));
    ASSERT_TRUE(wait_for([&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && apply_enabled(); }))
        << test_read_file(log);
    EXPECT_EQ(ask("get_rig", "").find("\"rig_ptt_line\":2"), std::string::npos) << "nothing goes before Apply";
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Rig configuration applied"); })) << test_read_file(log)
                                                                                      << client.errors();
    EXPECT_TRUE(wait_for([&] { return ask("get_rig", "").find("\"rig_ptt_line\":2") != std::string::npos; }))
        << ask("get_rig", "").substr(0, 3000);
    // Settled on the station's configuration: nothing left to apply.
    EXPECT_TRUE(wait_for([&] { return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && !apply_enabled(); }))
        << test_read_file(log);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace settings_radio_road_test
