// The Emergency window as the operator meets it: zevra-client maximised under the test's own X
// server against the scripted daemon, which logs every command and pushes the distress calls a
// station would hear. A real call heard flashes the banner across the desktop and is acknowledged
// from its box; the form sends the distress call, shows it beaconing and stops it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/emergency_model.h"
#include "client/toolkit/vs_theme.h"
#include "client/windows/emergency_window.h"
#include "common/control_datagram.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"

namespace emergency_window_test {

namespace {

using client_road::env_of;

using client_road::wait_for;

using client_road::log_has;

std::string received(int seq, int crc, const char *kind, const char *identity) {
    return "{\"stream\":\"emergency\",\"type\":\"emergency_received\",\"incident_seq\":" + std::to_string(seq) +
           ",\"crc16\":" + std::to_string(crc) + ",\"call_kind\":\"" + kind + "\",\"identity\":\"" + identity +
           "\",\"detail\":\"BOAT TAKING WATER\",\"severity\":1,\"nature\":2,\"env\":1}";
}

// The client and its X server, maximised on the Emergency window.
struct Station {
    TestTempDir dir{"zevra-emergwin"};
    Xvfb x;
    ScriptedStation st;
    TestChild client;
    std::string log;

    bool start(const std::string &nav) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        st.answers["auth"] = "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}";
        st.start();
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--open",
                             "emergency", "--solo", "--nav", nav, "--text-log", log},
                            dir.path, o);
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

// The top-left corner of a solid block of colour w x h, searching from row y0; false when none.
bool find_block(const XwdShot &s, uint32_t colour, int w, int h, int y0, int *bx, int *by) {
    for (int y = y0; y + h < s.h; y++)
        for (int x = 1; x + w < s.w; x++) {
            if (s.at(x, y) != colour || s.at(x - 1, y) == colour) continue;
            bool ok = true;
            for (int dy = 0; dy < h && ok; dy++)
                for (int dx = 0; dx < w && ok; dx++) ok = s.at(x + dx, y + dy) == colour;
            if (ok && s.at(x + w, y + h / 2) != colour) {
                *bx = x;
                *by = y;
                return true;
            }
        }
    return false;
}

constexpr uint32_t kRed = 0xC01010, kDarkRed = 0x780000, kPurple = 0x5A1E7A;

}  // namespace

TEST(EmergencyWindow, ARealCallHeardFlashesTheBannerAndIsAcknowledgedFromItsBox) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push(received(5, 77, "real", "N0AAA"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Heard (1!)") && log_has(s.log, "Emergency heard from N0AAA"); }))
        << test_read_file(s.log);
    // The banner flashes: its left edge is red in one half of the flash and dark red in the other.
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] { return s.shot(&shot) && shot.at(1, 10) == kRed; })) << std::hex << shot.at(1, 10);
    ASSERT_TRUE(wait_for([&] { return s.shot(&shot) && shot.at(1, 10) == kDarkRed; })) << std::hex << shot.at(1, 10);
    // The box carries the red stripe of a call that needs attention, 5 px wide.
    int bx = 0, by = 0;
    EXPECT_TRUE(find_block(shot, kRed, 5, 30, 30, &bx, &by)) << "no stripe";

    // The contact typed, then the acknowledgement: sent with the call's key and kind, and the
    // field empty again.
    ASSERT_TRUE(log_has(s.log, "agency / case # / phone (optional)"));
    ASSERT_TRUE(log_has(s.log, "Acknowledge (I forwarded this)"));
    // The contact field and the button lie below the detail of the selected box; found on screen
    // as the field colour right of the "Contact:" label's column and the button below it.
    ASSERT_TRUE(s.shot(&shot));
    int field_y = -1;
    const uint32_t field = vst_classic.field;
    for (int y = by + 40; y < shot.h - 40 && field_y < 0; y++)
        if (shot.at(200, y) == field && shot.at(200, y - 1) != field && shot.at(200, y + 10) == field)
            field_y = y;
    ASSERT_GT(field_y, 0) << "no contact field";
    ASSERT_TRUE(s.click(400, field_y + 8));
    ASSERT_TRUE(s.type("CASE 7"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "CASE 7"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(100, field_y + 24 + 6 + 15));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("acknowledge_emergency").empty(); })) << test_read_file(s.log);
    const std::string ack = s.st.named("acknowledge_emergency")[0];
    EXPECT_NE(ack.find("\"call_kind\":\"real\""), std::string::npos) << ack;
    EXPECT_NE(ack.find("\"incident_seq\":5"), std::string::npos) << ack;
    EXPECT_NE(ack.find("\"crc16\":77"), std::string::npos) << ack;
    EXPECT_NE(ack.find("\"contact\":\"CASE 7\""), std::string::npos) << ack;
    // The field was emptied: what is typed next stands alone.
    ASSERT_TRUE(s.click(400, field_y + 8));
    ASSERT_TRUE(s.type("Z9"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\nZ9\n"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "CASE 7Z9"));
    s.stop();
}

// An acknowledgement heard from another station is told with its time on the client's clock,
// in the display zone (UTC unless the operator chose another): "HH:MM Z".
// "On map" shows the heard call on the World Map centred on it, its marker selected.
TEST(EmergencyWindow, OnMapSelectsTheCallsMarkerOnTheWorldMap) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    std::string call = received(5, 77, "real", "N0ONE");
    call.insert(call.size() - 1, ",\"position_valid\":true,\"lat\":47.5,\"lon\":8.5");
    s.st.push(call);
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "On map"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "SOS #5 N0ONE"));
    ASSERT_TRUE(s.click(1209, 284));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "center 47.50,8.50"); })) << test_read_file(s.log);
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SOS #5 N0ONE"); })) << test_read_file(s.log);
    // The selected marker's halo: red over the land left of and under the dot, at the map's
    // centre where the window opens.
    auto reddish = [](uint32_t c) {
        const int r = int(c >> 16), g = int((c >> 8) & 255);
        return r > 80 && r > g + 40;
    };
    XwdShot shot;
    EXPECT_TRUE(wait_for([&] { return s.shot(&shot) && reddish(shot.at(530, 380)) && reddish(shot.at(538, 387)); }))
        << std::hex << shot.at(530, 380) << " " << shot.at(538, 387);
    s.stop();
}

TEST(EmergencyWindow, AnAcknowledgementHeardIsToldWithItsTimeOnTheClock) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push(received(8, 31, "real", "N0ACK"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Emergency heard from N0ACK"); })) << test_read_file(s.log);
    auto utc_hm = [] {
        const time_t now = time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d Z", tm.tm_hour, tm.tm_min);
        return std::string(t);
    };
    const std::string before = utc_hm();
    s.st.push("{\"stream\":\"emergency\",\"type\":\"emergency_acknowledged\",\"incident_seq\":8,\"crc16\":31,"
              "\"call_kind\":\"real\",\"acked_by\":\"N0REL\",\"contact\":\"SECTOR 4\"}");
    const std::string head = "Acknowledged by N0REL at ";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, head); })) << test_read_file(s.log);
    const std::string after = utc_hm();
    const std::string text = test_read_file(s.log);
    const size_t at = text.find(head);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(line == head + before + ", contact: SECTOR 4" || line == head + after + ", contact: SECTOR 4") << line;
    s.stop();
}

TEST(EmergencyWindow, AnUnconfirmedCallGivesASteadyPurpleBannerAndADrillNone) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push(received(6, 11, "drill", "N0DRL"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "[DRILL] N0DRL"); })) << test_read_file(s.log);
    XwdShot shot;
    ASSERT_TRUE(s.shot(&shot));
    EXPECT_NE(shot.at(1, 10), kRed);
    EXPECT_NE(shot.at(1, 10), kDarkRed);
    EXPECT_FALSE(log_has(s.log, "Emergency heard from")) << "a drill raises no banner";
    EXPECT_FALSE(log_has(s.log, "Heard (1!)"));
    s.st.push(received(7, 12, "conflict", "N0UNC"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Emergency heard from N0UNC"); })) << test_read_file(s.log);
    // The banner's text is logged while its frame is drawn, before that frame is on the screen.
    ASSERT_TRUE(wait_for([&] { return s.shot(&shot) && shot.at(1, 10) == kPurple; })) << std::hex << shot.at(1, 10);
    // Steady: the same purple in every shot.
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(s.shot(&shot));
        EXPECT_EQ(shot.at(1, 10), kPurple) << std::hex << shot.at(1, 10);
    }
    s.stop();
}

TEST(EmergencyWindow, TheFormSendsTheDistressCallWhichThenBeacons) {
    Station s;
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS (no location)"); }))
        << test_read_file(s.log) << s.client.errors();
    // Typed in small letters, the detail goes out in capitals.
    ASSERT_TRUE(s.click(600, 500));
    ASSERT_TRUE(s.type("help"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "HELP"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "help"));
    ASSERT_TRUE(s.click(640, 728));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send_emergency").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send_emergency")[0];
    EXPECT_NE(sent.find("\"call_kind\":\"real\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"detail\":\"HELP\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"lat\""), std::string::npos) << sent;
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "BEACONING - repeating until cleared, stopped or acknowledged"); }))
        << test_read_file(s.log);
    ASSERT_TRUE(log_has(s.log, "Stop without telling anyone"));
    s.stop();
}

TEST(EmergencyWindow, AnInhibitedStationAsksThenTheOwnCallIsUpdatedClearedAndStopped) {
    Station s;
    s.st.first_answers["send_emergency"] = {
        "{\"type\":\"error\",\"error\":\"Transmit is inhibited\",\"code\":\"emergency_refused_inhibit\"}"};
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS (no location)"); }))
        << test_read_file(s.log) << s.client.errors();
    ASSERT_TRUE(s.click(600, 500));
    ASSERT_TRUE(s.type("flood"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "FLOOD"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(640, 728));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Disable inhibit and transmit"); })) << test_read_file(s.log);
    EXPECT_EQ(s.st.named("send_emergency").size(), 1u);
    EXPECT_TRUE(s.st.named("set_tx_inhibit").empty()) << "nothing is lifted before the operator says so";
    // Yes: the inhibit is lifted, then the identical request goes again.
    ASSERT_TRUE(s.click(638, 454));
    ASSERT_TRUE(wait_for([&] { return s.st.named("send_emergency").size() == 2; })) << test_read_file(s.log);
    const std::vector<std::string> lifts = s.st.named("set_tx_inhibit"), sends = s.st.named("send_emergency");
    ASSERT_EQ(lifts.size(), 1u);
    EXPECT_NE(lifts[0].find("\"inhibit\":false"), std::string::npos) << lifts[0];
    auto args = [](const std::string &cmd) { return cmd.substr(cmd.find("\"call_kind\"")); };
    EXPECT_EQ(args(sends[0]), args(sends[1]));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "UPDATE (re-send)"); })) << test_read_file(s.log);
    // The own call on the air (the strip above pushes the window down): UPDATE sends the form again
    // as a real call, the all-clear goes with no arguments.
    EXPECT_TRUE(log_has(s.log, "BEACONING - repeating until cleared, stopped or acknowledged"));
    XwdShot shot;
    auto green_at = [&](int px, int py) { return s.shot(&shot) && shot.at(px, py) == 0x207020; };
    ASSERT_TRUE(wait_for([&] { return green_at(20, 162); })) << "the all-clear button";
    ASSERT_TRUE(s.click(955, 232));
    ASSERT_TRUE(wait_for([&] { return s.st.named("send_emergency").size() == 3; })) << test_read_file(s.log);
    EXPECT_NE(s.st.named("send_emergency")[2].find("\"call_kind\":\"real\""), std::string::npos);
    ASSERT_TRUE(s.click(640, 174));
    ASSERT_TRUE(wait_for([&] { return s.st.named("send_all_clear").size() == 1; })) << test_read_file(s.log);
    const std::string clear = s.st.named("send_all_clear")[0];
    EXPECT_EQ(clear.find("call_kind"), std::string::npos) << clear;
    // Back on the form; sent again, then stopped without telling anyone.
    ASSERT_TRUE(wait_for([&] { return s.shot(&shot) && shot.at(640, 745) == 0xC01010; })) << "the SEND button";
    ASSERT_TRUE(s.click(640, 728));
    ASSERT_TRUE(wait_for([&] { return s.st.named("send_emergency").size() == 4 && green_at(20, 162); }));
    ASSERT_TRUE(s.click(323, 232));
    ASSERT_TRUE(wait_for([&] { return s.st.named("cancel_emergency").size() == 1; })) << test_read_file(s.log);
    s.stop();
}

// A held own call offers to lift the inhibit only when the inhibit holds it: with only the sound
// device missing the sentence names the device and no such button shows.
TEST(EmergencyWindow, AHeldCallOffersToLiftTheInhibitOnlyWhenInhibited) {
    Station s;
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS (no location)"); }))
        << test_read_file(s.log) << s.client.errors();
    ASSERT_TRUE(s.click(600, 500));
    ASSERT_TRUE(s.type("fire"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "FIRE"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(640, 728));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "BEACONING - repeating until cleared, stopped or acknowledged"); }))
        << test_read_file(s.log);
    auto held = [](bool no_audio, bool inhibited) {
        return std::string("{\"stream\":\"emergency\",\"type\":\"beacon_held\",\"held\":true,\"no_audio\":") +
               (no_audio ? "true" : "false") + ",\"inhibited\":" + (inhibited ? "true" : "false") + "}";
    };
    struct row {
        bool no_audio, inhibited;
        const char *line;
        bool lift;
    };
    // In this order: the log keeps every frame's texts, so the button must not have shown before.
    const row rows[] = {
        {true, false, "HELD - armed, repeating once a sound device is open", false},
        {true, true, "HELD - armed, repeating once the inhibit is lifted and a sound device is open", true},
        {false, true, "HELD - armed, repeating once the inhibit is lifted\n", true},
    };
    for (const row &r : rows) {
        s.st.push(held(r.no_audio, r.inhibited));
        ASSERT_TRUE(wait_for([&] { return log_has(s.log, r.line); })) << r.line << "\n" << test_read_file(s.log);
        if (!r.lift) {
            EXPECT_TRUE(log_has(s.log, "no sound device is open, so the radio cannot carry it")) << test_read_file(s.log);
            EXPECT_FALSE(log_has(s.log, "Disable inhibit and transmit")) << r.line;
        } else {
            EXPECT_TRUE(wait_for([&] { return log_has(s.log, "Disable inhibit and transmit"); })) << r.line;
        }
    }
    EXPECT_TRUE(s.st.named("set_tx_inhibit").empty());
    s.stop();
}

// An own call the station holds since before a restart, held by the inhibit, asks at once
// whether to lift it. When the station reports the hold is no longer the inhibit's (a sound
// device is what is missing now), the question closes by itself: nothing is left to lift.
TEST(EmergencyWindow, TheHeldCallsQuestionClosesWhenTheInhibitNoLongerHoldsIt) {
    Station s;
    s.st.answers["get_config"] =
        "{\"type\":\"ok\",\"callsign\":\"N0AAA\",\"tx_inhibited\":true,\"emergency_beacon_active\":true,"
        "\"emergency_beacon_call_kind\":\"real\",\"emergency_beacon_held\":true,\"emergency_beacon_held_inhibit\":true}";
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Check radio.") && log_has(s.log, "Disable inhibit and transmit"); }))
        << test_read_file(s.log) << s.client.errors();
    // The question's title bar, across the screen's middle column.
    XwdShot shot;
    int bar_y = -1;
    ASSERT_TRUE(wait_for([&] {
        if (!s.shot(&shot)) return false;
        for (int y = 150; y < 650 && bar_y < 0; y++)
            if (shot.at(640, y) == vst_classic.select && shot.at(450, y) == vst_classic.select) bar_y = y;
        return bar_y > 0;
    })) << "no question on screen";
    s.st.push("{\"stream\":\"emergency\",\"type\":\"beacon_held\",\"held\":true,\"no_audio\":true,\"inhibited\":false}");
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "HELD - armed, repeating once a sound device is open"); }))
        << test_read_file(s.log);
    EXPECT_TRUE(wait_for([&] { return s.shot(&shot) && shot.at(640, bar_y) != vst_classic.select; }))
        << "the question stays";
    EXPECT_TRUE(s.st.named("set_tx_inhibit").empty());
    s.stop();
}

TEST(EmergencyWindow, TheFormSendsCapitalsAndNoPositionForALatitudeOutOfRange) {
    Station s;
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS (no location)"); }))
        << test_read_file(s.log) << s.client.errors();
    ASSERT_TRUE(s.click(600, 560));
    ASSERT_TRUE(s.type("help"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\nHELP\n"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.type(" now"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "HELP NOW"); })) << test_read_file(s.log);
    // A manual latitude of 91 is no position.
    ASSERT_TRUE(s.click(275, 179));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Enter manually"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(177, 232));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Pick on map"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(300, 235));
    ASSERT_TRUE(s.type("91"));
    ASSERT_TRUE(s.click(900, 235));
    ASSERT_TRUE(s.type("0"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\n91\n"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(400, 728));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send_emergency").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send_emergency")[0];
    EXPECT_EQ(sent.find("\"lat\""), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\"lon\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"detail\":\"HELP NOW\""), std::string::npos) << sent;
    s.stop();
}

// The choices of a drop-down are the labels of the station's code tables: "What:" lists the
// natures the station named, and the one picked goes out as its code.
TEST(EmergencyWindow, TheWhatChoicesAreTheStationsNatureLabels) {
    Station s;
    s.st.answers["get_emergency_codes"] =
        "{\"type\":\"ok\",\"nature\":[{\"code\":0,\"label\":\"Not stated\"},{\"code\":1,\"label\":\"Medical aid\"},"
        "{\"code\":2,\"label\":\"Sinking vessel\"},{\"code\":3,\"label\":\"Wildfire\"}]}";
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS") && !s.st.named("get_emergency_codes").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    EXPECT_FALSE(log_has(s.log, "Sinking vessel"));
    // "What:" (its box at y 257) opens its list under it, a row of 28 each from 25 below.
    ASSERT_TRUE(s.click(275, 257));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Medical aid") && log_has(s.log, "Sinking vessel") && log_has(s.log, "Wildfire"); }))
        << test_read_file(s.log);
    ASSERT_TRUE(s.click(200, 257 + 25 + 2 * 28));
    ASSERT_TRUE(s.click(600, 560));
    ASSERT_TRUE(s.type("help"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\nHELP\n"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(400, 728));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send_emergency").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send_emergency")[0];
    EXPECT_NE(sent.find("\"nature\":2"), std::string::npos) << sent;
    s.stop();
}

TEST(EmergencyWindow, TheFormKeepsToTheStationsCharsetAndTheFmRoom) {
    Station s;
    s.st.answers["get_emergency_codes"] =
        "{\"type\":\"ok\",\"text_charset\":\" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,-/?:+#\"}";
    s.st.answers["get_fzevra_config"] = "{\"type\":\"ok\",\"enabled\":true}";
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "FM channel: a distress call is one short signal"); }))
        << test_read_file(s.log) << s.client.errors();
    // With no identity the detail and its separator have the 26 characters of an FM distress call:
    // 25 for the detail.
    ASSERT_TRUE(s.click(600, 560));
    ASSERT_TRUE(s.type("help"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "\nHELP\n"); })) << test_read_file(s.log);
    // A character outside the station's set is refused, with the set named.
    ASSERT_TRUE(s.type("!"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Emergency text: letters, digits, space and . , - / ? : + # only"); }))
        << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "HELP!"));
    ASSERT_TRUE(s.type(" water in the hull now"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "HELP WATER IN THE HULL NO\n") && log_has(s.log, "26 used."); }))
        << test_read_file(s.log);
    // The field takes no further character.
    ASSERT_TRUE(s.type("x"));
    ASSERT_TRUE(s.click(400, 728));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send_emergency").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send_emergency")[0];
    EXPECT_NE(sent.find("\"detail\":\"HELP WATER IN THE HULL NO\""), std::string::npos) << sent;
    EXPECT_FALSE(log_has(s.log, "HULL NOW"));
    s.stop();
}

TEST(EmergencyWindow, TwoRealCallsAndADrillCountTwoAndTheBannerNamesTheOther) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push(received(1, 21, "real", "N0ONE"));
    s.st.push(received(2, 22, "drill", "N0TWO"));
    s.st.push(received(3, 23, "real", "N0TRE"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Heard (2!)") && log_has(s.log, "  (+1 more)"); }))
        << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "Heard (3!)")) << "a drill needs no attention";
    s.stop();
}

// A call from a station that gave no callsign offers no chat; a named caller's box does. The form
// with the drill box ticked reads "SEND DRILL" and sends a drill.
TEST(EmergencyWindow, AnUnnamedCallerOffersNoChatAndATickedDrillSendsADrill) {
    Station s;
    ASSERT_TRUE(s.start("emergency:heard")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "No emergencies heard.") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push(received(8, 21, "real", ""));
    ASSERT_TRUE(wait_for([&] {
        return log_has(s.log, "Emergency heard from an unidentified station") &&
               log_has(s.log, "Acknowledge (I forwarded this)");
    })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "Chat with")) << test_read_file(s.log);
    // The named call comes first in the list, newest; chosen, its box offers the chat.
    s.st.push(received(9, 22, "real", "N0NAM"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Heard (2!)"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(400, 185));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Chat with N0NAM"); })) << test_read_file(s.log);

    ASSERT_TRUE(s.click(50, 72));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS (no location)"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "SEND DRILL"));
    ASSERT_TRUE(s.click(18, 140));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DRILL"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(400, 728));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send_emergency").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send_emergency")[0];
    EXPECT_NE(sent.find("\"call_kind\":\"drill\""), std::string::npos) << sent;
    s.stop();
}

// The banner's "Open" goes to the call that needs attention, not to a newer drill, on the Heard
// tab; the caller's words from the air are drawn with a control byte as a blank.
TEST(EmergencyWindow, TheBannerOpensTheCallThatNeedsAttention) {
    Station s;
    ASSERT_TRUE(s.start("emergency:declare")) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "SEND DISTRESS") && !s.st.named("subscribe").empty(); }))
        << test_read_file(s.log) << s.client.errors();
    s.st.push("{\"stream\":\"emergency\",\"type\":\"emergency_received\",\"incident_seq\":5,\"crc16\":31,"
              "\"call_kind\":\"real\",\"identity\":\"N0REA\",\"detail\":\"BOAT\\u0001SINKING\",\"severity\":1,"
              "\"nature\":2,\"env\":1}");
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Emergency heard from N0REA"); })) << test_read_file(s.log);
    s.st.push(received(6, 32, "drill", "N0DRL"));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Heard (1!)"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "Chat with")) << "the form still shows";
    ASSERT_TRUE(s.click(1240, 10));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Chat with N0REA"); })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "Chat with N0DRL"));
    EXPECT_TRUE(log_has(s.log, "\"BOAT SINKING\"")) << test_read_file(s.log);
    s.stop();
}

TEST(EmergencyWindowTabs, OnlyDeclareAndHeardCanBeAskedFor) {
    client_state cs;
    cs.emergency = emergency_model_create();
    ASSERT_NE(cs.emergency, nullptr);
    emergency_focus_tab(&cs, 1);
    EXPECT_EQ(emergency_shown_tab(&cs), 1);
    emergency_focus_tab(&cs, 2);
    EXPECT_EQ(emergency_shown_tab(&cs), 1);
    emergency_focus_tab(&cs, -1);
    EXPECT_EQ(emergency_shown_tab(&cs), 1);
    emergency_focus_tab(&cs, 0);
    EXPECT_EQ(emergency_shown_tab(&cs), 0);
    emergency_model_destroy(cs.emergency);
}

// The frame loop wakes for the banner only when it changes: just after each half of a real
// call's 1.2 s flash, once a second for the age in a steady banner, never without one.
TEST(EmergencyBannerPace, DrawnJustAfterEachChangeOfTheFlash) {
    client_state cs;
    cs.emergency = emergency_model_create();
    ASSERT_NE(cs.emergency, nullptr);
    cs_emergency *m = cs.emergency;
    EXPECT_EQ(emergency_banner_next_s(&cs, 10.0), -1) << "no call, no banner";
    m->incident_count = 1;
    m->incidents[0].seq = 1;
    m->incidents[0].kind = 2;
    EXPECT_EQ(emergency_banner_next_s(&cs, 10.0), -1) << "a drill needs no attention";
    m->incidents[0].kind = 1;
    struct Case {
        double now, next;
    };
    const Case cases[] = {{10.8, 0.605}, {10.2, 0.605}, {10.5, 0.305}, {11.3, 0.105}, {11.399, 0.006}, {11.4, 0.605}, {0.0, 0.605}};
    for (const Case &c : cases) EXPECT_NEAR(emergency_banner_next_s(&cs, c.now), c.next, 1e-9) << c.now;
    m->incidents[0].kind = 3;
    EXPECT_EQ(emergency_banner_next_s(&cs, 10.5), 1.0) << "an unconfirmed call shows steady";
    m->incidents[0].kind = 1;
    m->incidents[0].acknowledged = true;
    EXPECT_EQ(emergency_banner_next_s(&cs, 10.5), -1) << "acknowledged: the banner is gone";
    emergency_model_destroy(m);
}

}  // namespace emergency_window_test
