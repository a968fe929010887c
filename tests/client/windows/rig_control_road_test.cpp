// Rig control as the operator meets it: zevra-client in a window under the test's own X server,
// opened at the Rig control page, against a real zevrad on 127.0.0.1 whose rig folder holds the
// scripted radio's rig file, with the scripted radio on a socat pseudo-terminal. The radio and
// port chosen go out with Apply as one "set_rig" and settle; a refused one keeps the choice; with
// FM on, the slow-to-hear scripted radio is asked about before anything goes. The client reaches
// the station through a relay that keeps every datagram, so the test reads the very "set_rig" the
// page sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/windows/rig_page_shot.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/scripted_radio_run.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/udp_relay.h"
#include "tests/support/zevrad_child.h"

namespace rig_control_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

using client_road::click;

// The "set_rig" commands the relay carried to the station, one per request (a datagram the link
// sent again is the same request).
std::vector<std::string> set_rigs_through(UdpRelay &relay) {
    std::vector<std::string> out;
    std::vector<std::string> ids;
    for (const RelayDatagram &d : relay.snapshot()) {
        if (!d.to_daemon || d.body.find("\"command\":\"set_rig\"") == std::string::npos) continue;
        const std::string id = std::to_string(json_get_int64(d.body.c_str(), "req_id", -1));
        bool seen = false;
        for (const std::string &i : ids) seen |= i == id;
        if (seen) continue;
        ids.push_back(id);
        out.push_back(d.body);
    }
    return out;
}

// The nine fields of a "set_rig" as one text.
std::string rig_fields(const std::string &body) {
    std::string out;
    for (const char *key : {"kind", "device", "ini", "ptt_device", "serial_dtr", "serial_rts"}) {
        char *v = json_get_string(body.c_str(), key);
        out += std::string(key) + "=" + (v ? v : "(missing)") + "|";
        std::free(v);
    }
    for (const char *key : {"baud", "ptt_line", "ptt_invert"})
        out += std::string(key) + "=" + std::to_string(json_get_int64(body.c_str(), key, -1)) + "|";
    return out;
}

// Whether the client drew the text, maybe wrapped over lines at its blanks (the text log keeps
// each line).
bool log_said(const std::string &path, const std::string &text) {
    std::string all = test_read_file(path);
    for (char &c : all)
        if (c == '\n') c = ' ';
    return all.find(text) != std::string::npos;
}

// Places on the maximised 1280 x 800 window: the column where the page's drop-downs are clicked
// and the page's Apply.
constexpr int kFieldX = 600;
constexpr int kApplyX = 438, kApplyY = 733;
using rig_shot::kFirstRow;
using rig_shot::kRowPitch;
using rig_shot::open_list_top;
using rig_shot::radio_dropdown_y;

bool apply_enabled(const XwdShot &s) { return rig_shot::button_enabled(s, kApplyX, kApplyY); }
int dropdown_below(const XwdShot &s, int y) { return rig_shot::field_below(s, y); }

// A picture of the window once the page pane stays the same in two pictures running (late
// answers move the page as they come).
bool settled(const std::string &display, const std::string &dir, XwdShot *shot) {
    std::vector<uint32_t> last;
    return wait_for([&] {
        if (!xwd_window_shot(display, "Zevra Client", dir, shot) || shot->w < 1280 || shot->h < 760)
            return false;
        std::vector<uint32_t> pane;
        for (int y = 40; y < 760; y++)
            for (int x = 395; x < 1260; x++) pane.push_back(shot->at(x, y));
        const bool same = pane == last;
        last = std::move(pane);
        return same;
    });
}

}  // namespace

// The scripted radio on its pseudo-terminal, a keying cable on another, a station whose rig folder
// holds the radio's rig file, and the client on Rig control through the counting relay.
class RigControlRoad : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-rig-road"};
    ScriptedRadio radio;
    std::string cable;
    TestChild socat;
    Xvfb x;
    ZevradChild daemon;
    std::unique_ptr<ControlClient> probe;
    std::string id;
    int req = 100;
    std::unique_ptr<UdpRelay> relay;
    std::string log, ports;
    TestChild client;
    XwdShot shot;

    void TearDown() override {
        if (client.pid <= 0) return;
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    }
    std::string ask(const std::string &command, const std::string &args) {
        return probe->request("{\"command\":\"" + command + "\",\"req_id\":" + std::to_string(req++) +
                              ",\"client_id\":" + id + args + "}");
    }
    // Starts them all, the station told `setup` (a command's name and arguments) before the client
    // starts, and waits for the page with the station's lists on it.
    void start(const std::vector<std::pair<std::string, std::string>> &setup = {}) {
        ASSERT_TRUE(radio.start(ZEVRA_BIN_DIR, {}, radio.dir.path + "/ttyScripted")) << radio.output();
        // A keying cable on a port of its own (socat holds its other end).
        cable = dir.path + "/ttyCable";
        ASSERT_TRUE(socat.start("/usr/bin/socat",
                                {"pty,raw,echo=0,link=" + cable, "pty,raw,echo=0,link=" + dir.path + "/peer"},
                                dir.path));
        ASSERT_TRUE(wait_for([&] { return access(cable.c_str(), F_OK) == 0; })) << socat.output();
        // The station's rig folder lists the scripted radio's rig file.
        ASSERT_EQ(mkdir((dir.path + "/d").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir.path + "/d/rigs").c_str(), 0700), 0);
        ASSERT_TRUE(test_write_file(dir.path + "/d/rigs/scripted.ini",
                                    test_read_file(scripted_radio_fixture(ZEVRA_SOURCE_DIR))));
        ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
        const uint16_t port = test_free_udp_port();
        ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port,
                                 {"--password", "pw", "--audio", "null"}));
        probe = std::make_unique<ControlClient>(port);
        ASSERT_FALSE(control_wait_for_help(*probe).empty()) << daemon.output();
        const std::string auth =
            probe->request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"pw\",\"client_name\":\"probe\"}");
        id = std::to_string(json_get_int64(auth.c_str(), "client_id", 0));
        // To begin with the station keys the radio through the cable's RTS line, the radio's own
        // port named as the keying port, so the station lists both.
        const std::string set = ask("set_rig", ",\"kind\":\"ptt-serial\",\"device\":\"" + cable +
                                                   "\",\"ptt_line\":1,\"ptt_device\":\"" + radio.port + "\"");
        ASSERT_EQ(set.find("\"error\""), std::string::npos) << set;
        for (const auto &[command, args] : setup) {
            const std::string answer = ask(command, args);
            ASSERT_EQ(answer.find("\"error\""), std::string::npos) << answer;
        }
        ports = ask("list_serial_ports", "");

        relay = std::make_unique<UdpRelay>(port);
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = client_road::env_of(dir, x.name());
        o.split_stderr = true;
        ASSERT_TRUE(client.start(
            ZEVRA_BIN_DIR "/zevra-client",
            {"--host", "127.0.0.1", "--port", std::to_string(relay->port), "--password", "pw", "--desktop",
             "--open", "settings", "--solo", "--nav", "settings:rig", "--text-log", log},
            dir.path, o));
        // The station's lists are in: its one rig file and both ports.
        ASSERT_TRUE(wait_for([&] { return log_has(log, "1 rig files.") && log_has(log, "ttyCable (in use)"); }))
            << test_read_file(log) << client.errors();
        ASSERT_TRUE(settled(x.name(), dir.path, &shot));
        EXPECT_FALSE(apply_enabled(shot)) << "nothing changed yet";
    }
    // Opens the drop-down centred on that row and picks the list's row `row`, once the list shows.
    bool choose(int dropdown_y, int row) {
        int top = -1;
        if (!click(x.name(), dir.path, kFieldX, dropdown_y)) return false;
        if (!wait_for([&] { return settled(x.name(), dir.path, &shot) && (top = open_list_top(shot)) > 0; }))
            return false;
        return click(x.name(), dir.path, kFieldX, top + kFirstRow + row * kRowPitch);
    }
    // Turns the mouse wheel down over the page n notches.
    bool scroll_down(int n) {
        TestChild c;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!c.start("/usr/bin/xdotool",
                     {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", "800", "400", "sleep", "0.3",
                      "click", "--repeat", std::to_string(n), "--delay", "50", "5"},
                     dir.path, o))
            return false;
        return c.wait_exit(test_wait_ms(10000)) == 0;
    }
    // The radio's own port's row in the port list (the station's order).
    int radio_port_row() const {
        int at = 0;
        for (size_t i = 0; (i = ports.find("\"port_path\":\"", i)) != std::string::npos; i++, at++)
            if (ports.compare(i + 13, radio.port.size(), radio.port) == 0) return at;
        return -1;
    }
    // Picks the scripted radio and then its own port.
    void choose_radio_and_port() {
        int radio_y = radio_dropdown_y(shot);
        ASSERT_GT(radio_y, 0);
        ASSERT_TRUE(choose(radio_y, 2));
        ASSERT_TRUE(wait_for([&] { return log_has(log, "Zevra Scripted Radio") && log_has(log, "CAT port:"); }))
            << test_read_file(log);
        ASSERT_TRUE(settled(x.name(), dir.path, &shot));
        EXPECT_TRUE(apply_enabled(shot));
        const int row = radio_port_row();
        ASSERT_GE(row, 0) << ports;
        radio_y = radio_dropdown_y(shot);
        const int port_y = dropdown_below(shot, radio_y);
        ASSERT_GT(port_y, 0);
        ASSERT_TRUE(choose(port_y, row));
        ASSERT_TRUE(settled(x.name(), dir.path, &shot));
    }
};

TEST_F(RigControlRoad, ChosenRadioAndPortAreAppliedAndARefusalKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(choose_radio_and_port());
    EXPECT_TRUE(set_rigs_through(*relay).empty()) << "nothing goes before Apply";

    // Apply: one "set_rig" with the whole configuration; the station takes it and says so.
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Rig configuration applied"); }))
        << test_read_file(log) << client.errors() << daemon.output();
    std::vector<std::string> sent = set_rigs_through(*relay);
    ASSERT_EQ(sent.size(), 1u);
    const std::string &c = sent[0];
    auto text_of = [&](const char *key) {
        char *v = json_get_string(c.c_str(), key);
        const std::string out = v ? v : "(missing)";
        std::free(v);
        return out;
    };
    EXPECT_EQ(text_of("kind"), "omnirig") << c;
    EXPECT_EQ(text_of("device"), radio.port) << c;
    EXPECT_EQ(text_of("ini"), "scripted.ini") << c;
    EXPECT_EQ(json_get_int(c.c_str(), "ptt_line", -1), 0) << c;
    EXPECT_EQ(json_get_int(c.c_str(), "ptt_invert", -1), 0) << c;
    EXPECT_EQ(text_of("ptt_device"), "") << c;
    EXPECT_EQ(text_of("serial_dtr"), "auto") << c;
    EXPECT_EQ(text_of("serial_rts"), "auto") << c;
    EXPECT_GE(json_get_int(c.c_str(), "baud", -1), 0) << c;
    EXPECT_TRUE(wait_for([&] {
        return ask("get_rig", "").find("\"rig_kind\":\"omnirig\"") != std::string::npos;
    })) << ask("get_rig", "").substr(0, 3000);
    // The page is unchanged again once the station's configuration shows what was sent.
    EXPECT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && !apply_enabled(shot); }))
        << test_read_file(log);
    // The station listed its ports and its rig file all along: none was ever called missing (the
    // text log keeps every text drawn, the first frames' too).
    for (const char *never :
         {"No serial ports found.", "(not found now)", "(not found)", "The stored rig file is not among"})
        EXPECT_FALSE(log_has(log, never)) << never;

    // The radio's port goes away; keying through its RTS line instead is refused.
    radio.stop();
    ASSERT_TRUE(wait_for([&] { return access(radio.port.c_str(), F_OK) != 0; }));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "The port of scripted is gone"); }))
        << test_read_file(log);
    ASSERT_TRUE(settled(x.name(), dir.path, &shot));
    const int radio_y = radio_dropdown_y(shot);
    ASSERT_GT(radio_y, 0);
    ASSERT_TRUE(choose(radio_y, 1));
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && apply_enabled(shot); }))
        << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] {
        return log_said(log, "The radio setting was not accepted: set_rig:") &&
               log_said(log, "does not exist");
    })) << test_read_file(log)
        << client.errors() << daemon.output();
    sent = set_rigs_through(*relay);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].find("\"kind\":\"ptt-serial\""), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("\"device\":\"" + radio.port + "\""), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("\"ptt_line\":1"), std::string::npos) << sent[1];
    // The choice stays on the page, still to apply: a second Apply sends it again.
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && apply_enabled(shot); }))
        << test_read_file(log);
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] { return set_rigs_through(*relay).size() == 3; })) << client.errors();
    sent = set_rigs_through(*relay);
    EXPECT_EQ(rig_fields(sent[2]), rig_fields(sent[1]));
}

// With FM on, the scripted radio (slow to hear) is asked about before anything goes: "Choose
// another" puts the stored radio back with the picked port kept, "Use this radio" applies it.
TEST_F(RigControlRoad, ASlowRadioWithFmOnIsAskedAboutFirst) {
    // The question's answers and its title bar, centred on the maximised window.
    constexpr int kUseX = 648, kOtherX = 785, kAnswerY = 487, kTitleX = 560, kTitleY = 256;
    constexpr uint32_t kTitle = 0x000080;
    auto asked = [&] { return settled(x.name(), dir.path, &shot) && shot.at(kTitleX, kTitleY) == kTitle; };
    ASSERT_NO_FATAL_FAILURE(start({{"set_fzevra_config", ",\"enabled\":true"}}));
    ASSERT_NO_FATAL_FAILURE(choose_radio_and_port());
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Slow radio class") && log_has(log, "You chose Zevra Scripted Radio."); }))
        << test_read_file(log);
    ASSERT_TRUE(wait_for(asked));
    EXPECT_TRUE(set_rigs_through(*relay).empty()) << "nothing goes before the answer";

    // Choose another: the question closes, nothing goes, and the page holds the stored radio (the
    // keying line) on the port picked for the scripted radio, which its Apply sends.
    ASSERT_TRUE(click(x.name(), dir.path, kOtherX, kAnswerY));
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && apply_enabled(shot); }))
        << test_read_file(log);
    EXPECT_NE(shot.at(kTitleX, kTitleY), kTitle);
    EXPECT_TRUE(set_rigs_through(*relay).empty()) << "Choose another sends nothing";
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] { return set_rigs_through(*relay).size() == 1; })) << client.errors();
    std::vector<std::string> sent = set_rigs_through(*relay);
    EXPECT_NE(sent[0].find("\"kind\":\"ptt-serial\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\"device\":\"" + radio.port + "\""), std::string::npos) << sent[0];
    ASSERT_TRUE(wait_for([&] {
        return ask("get_rig", "").find("\"rig_device\":\"" + radio.port + "\"") != std::string::npos;
    })) << ask("get_rig", "").substr(0, 3000);
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && !apply_enabled(shot); }))
        << test_read_file(log);

    // The scripted radio again: asked again, and "Use this radio" sends it.
    const int radio_y = radio_dropdown_y(shot);
    ASSERT_GT(radio_y, 0);
    ASSERT_TRUE(choose(radio_y, 2));
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && apply_enabled(shot); }));
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for(asked)) << test_read_file(log);
    EXPECT_EQ(set_rigs_through(*relay).size(), 1u);
    ASSERT_TRUE(click(x.name(), dir.path, kUseX, kAnswerY));
    ASSERT_TRUE(wait_for([&] { return set_rigs_through(*relay).size() == 2; })) << client.errors();
    sent = set_rigs_through(*relay);
    EXPECT_NE(sent[1].find("\"kind\":\"omnirig\""), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find("\"device\":\"" + radio.port + "\""), std::string::npos) << sent[1];
    ASSERT_TRUE(wait_for([&] {
        return ask("get_rig", "").find("\"rig_kind\":\"omnirig\"") != std::string::npos;
    })) << ask("get_rig", "").substr(0, 3000);
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && !apply_enabled(shot); }))
        << test_read_file(log);

    // The same slow radio already in use: a keying change (the CAT port's RTS line) applies at
    // once, with no question.
    ASSERT_TRUE(scroll_down(6));
    int keying_y = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!settled(x.name(), dir.path, &shot)) return false;
        const int port_y = dropdown_below(shot, radio_dropdown_y(shot));
        keying_y = port_y > 0 ? dropdown_below(shot, port_y) : -1;
        return keying_y > 0 && keying_y < kApplyY - 40;
    }));
    ASSERT_TRUE(choose(keying_y, 1));
    ASSERT_TRUE(wait_for([&] { return settled(x.name(), dir.path, &shot) && apply_enabled(shot); }));
    ASSERT_TRUE(click(x.name(), dir.path, kApplyX, kApplyY));
    ASSERT_TRUE(wait_for([&] { return set_rigs_through(*relay).size() == 3; })) << client.errors();
    sent = set_rigs_through(*relay);
    EXPECT_NE(sent[2].find("\"kind\":\"omnirig\""), std::string::npos) << sent[2];
    EXPECT_NE(sent[2].find("\"ptt_line\":1"), std::string::npos) << sent[2];
    ASSERT_TRUE(settled(x.name(), dir.path, &shot));
    EXPECT_NE(shot.at(kTitleX, kTitleY), kTitle) << "no question";
}

}  // namespace rig_control_road_test
