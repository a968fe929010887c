// The operator's main road as the operator meets it: one real station (zevrad, N0AAA) and one X
// server for the whole program, and the real client on it, started again for each case with a
// folder of its own, driven by xdotool and read back by its text log and screenshots. The keys go
// to the window the operator types in, never to a Chat window beside, under or behind it; a stored
// layout whose scale is not a number leaves the desktop drawn; a click just below a scroll area
// presses nothing scrolled out of it; quitting keeps the mail being written and a fresh beacon
// edit; the tray's clock ticks with no input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/station_pair.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace operator_road_test {

namespace {

using client_road::wait_for;

constexpr uint32_t k_desktop = 0x008080;
// A toast's face and the edge at its left that gives its level.
constexpr uint32_t kToastFace = 0xF0ECE0, kInfoEdge = 0x3070C0, kErrorEdge = 0xC03030;

// The station and the X server every case shares.
struct Shared {
    TestTempDir dir{"zevra-oproad"};
    ZevradChild daemon;
    uint16_t port = 0;
    Xvfb x;
    StationOperator op;
};
Shared *g_shared = nullptr;

class OperatorRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_shared = new Shared;
        g_shared->port = test_free_udp_port();
        if (!g_shared->daemon.start(ZEVRA_BIN_DIR "/zevrad", g_shared->dir.path + "/station", g_shared->port,
                                    {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA",
                                     "--transmit-at-start"}))
            return;
        if (!g_shared->x.start(g_shared->dir.path, "1280x800x24")) return;
        g_shared->op.sign_in(g_shared->port);
    }
    static void TearDownTestSuite() {
        delete g_shared;
        g_shared = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(g_shared->op.id, 0) << "the station did not start: " << g_shared->daemon.output();
        ASSERT_GE(g_shared->x.display, 0) << "Xvfb did not start";
        folder = std::make_unique<TestTempDir>("zevra-oproad-case");
        home = folder->path;
    }
    void TearDown() override {
        stop();
        folder.reset();
    }

    std::unique_ptr<TestTempDir> folder;
    std::string home, log;
    std::unique_ptr<TestChild> client;
    int runs = 0;

    // The client on the shared station, in this case's folder (kept between its runs).
    bool start(std::vector<std::string> extra = {}) {
        log = home + "/text" + std::to_string(++runs) + ".log";
        TestChildOptions o;
        o.env = client_road::env_of(*folder, g_shared->x.name());
        o.split_stderr = true;
        std::vector<std::string> args = {"--desktop", "--host", "127.0.0.1", "--port", std::to_string(g_shared->port),
                                         "--password", STATION_PAIR_PASSWORD, "--text-log", log};
        args.insert(args.end(), extra.begin(), extra.end());
        client = std::make_unique<TestChild>();
        return client->start(ZEVRA_BIN_DIR "/zevra-client", args, home, o);
    }
    // Quits as the window manager's close would (SIGTERM); the exit status.
    int stop() {
        if (!client) return 0;
        client->signal(SIGTERM);
        const int rc = client->wait_exit(test_wait_ms(30000));
        client.reset();
        return rc;
    }
    std::string errors() const { return client ? client->errors() : ""; }
    bool has(const std::string &text) const { return test_read_file(log).find(text) != std::string::npos; }
    // Signed in, the desktop's taskbar drawn with the station's callsign.
    bool signed_in() { return wait_for([&] { return has("N0AAA") && has("Running (from Zevra)") ; }, 60000); }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + g_shared->x.name()};
        if (!t.start("/usr/bin/xdotool", args, home, o)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int x, int y) {
        return xdo({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool key(const std::string &name) { return xdo({"windowfocus", "--sync", "%1", "key", name}); }
    bool shot(XwdShot *s) {
        return xwd_window_shot(g_shared->x.name(), "Zevra Client", home, s) && s->w == 1280 && s->h == 800;
    }
    // The station keeps this layout text for N0AAA (the clients read it at sign-in).
    void set_layout(const std::string &layout) {
        std::string b64(layout.size() * 2 + 8, '\0');
        b64.resize(size_t(base64_encode(layout.data(), layout.size(), b64.data(), b64.size())));
        const std::string r = g_shared->op.cmd("\"command\":\"set_ui_layout\",\"layout\":\"" + b64 + "\"");
        ASSERT_NE(r.find("ui_layout_set"), std::string::npos) << r;
    }
};

// The Emergency window on the left, with its "Who you are" field at (360, 393); Chat on the right.
const char *const k_emergency = R"({"id":"emergency","x":10,"y":10,"w":620,"h":740)";
const char *const k_chat = R"({"id":"lua-chat","x":640,"y":10,"w":600,"h":500)";

std::string layout_of(const std::vector<std::string> &windows, const std::string &tail = R"(,"ui_scale":1.000)") {
    std::string s = R"({"v":1,"windows":[)";
    for (size_t i = 0; i < windows.size(); i++) s += (i ? "," : "") + windows[i];
    return s + R"(],"icons":[])" + tail + "}";
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// Typing goes to the field the operator clicked, in the window in front of them; the Chat window
// takes the keys only when it is that window. Its line goes on the air on Enter, so a Chat that
// took them would send what the operator typed elsewhere.
TEST_F(OperatorRoad, KeysGoOnlyToTheWindowTheOperatorTypesIn) {
    struct Row {
        const char *name;
        std::vector<std::string> windows;
        int click_x, click_y;
        bool chat_takes;
    };
    const std::string emergency = k_emergency, chat = k_chat;
    const Row rows[] = {
        {"beside", {emergency + R"(,"z":2})", chat + R"(,"z":1})"}, 360, 393, false},
        {"covered", {emergency + R"(,"z":2})", R"({"id":"lua-chat","x":20,"y":20,"w":580,"h":500,"z":1})"}, 360, 393,
         false},
        {"minimised", {emergency + R"(,"z":2})", chat + R"(,"z":1,"min":true})"}, 360, 393, false},
        {"focused", {emergency + R"(,"z":1})", chat + R"(,"z":2})"}, 900, 250, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(stop(), 0);
        set_layout(layout_of(r.windows));
        // A window named on the command line comes forward over the layout, so only the row whose
        // Chat is in front names it (with the station its lines go to); elsewhere the layout alone
        // places the Chat, with its To field still empty.
        if (r.chat_takes)
            ASSERT_TRUE(start({"--nav", "chat:N0BBB"}));
        else
            ASSERT_TRUE(start());
        // (A minimised Chat draws nothing.)
        const char *chat_drawn = r.chat_takes                            ? "Chat with N0BBB"
                                 : std::strcmp(r.name, "minimised") == 0 ? ""
                                                                         : "To:";
        ASSERT_TRUE(wait_for([&] { return has(chat_drawn) && has("Who you are:") && has("N0AAA"); }, 60000))
            << test_read_file(log) << errors();
        const std::string typed = std::string(r.name) + " k1abc";
        ASSERT_TRUE(click(r.click_x, r.click_y));
        ASSERT_TRUE(type(typed));
        ASSERT_TRUE(key("Return"));
        const std::string sent = "applet chat: sent a chat message to N0BBB";
        if (r.chat_takes) {
            EXPECT_TRUE(wait_for([&] { return has(typed) && errors().find(sent) != std::string::npos; }, 30000))
                << test_read_file(log) << errors();
            continue;
        }
        // The identity field writes in capitals: the line is there, never in the chat's field.
        ASSERT_TRUE(wait_for([&] { return has(upper(typed)); }, 30000)) << test_read_file(log) << errors();
        EXPECT_FALSE(has(typed)) << "the chat field took the keys";
        EXPECT_EQ(errors().find(sent), std::string::npos) << errors();
    }
}

// Inside the Chat window the keys stay in the field the operator clicked: the station typed in
// the To field goes there, not into the line below that asks for the keys, and the line then
// goes to that station. Offline, Enter says why nothing was sent.
TEST_F(OperatorRoad, TheChatsToFieldTakesTheStationTypedThere) {
    set_layout(layout_of({std::string(k_emergency) + R"(,"z":1})", std::string(k_chat) + R"(,"z":2})"}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return has("To:") && has("Who you are:") && has("N0AAA"); }, 60000))
        << test_read_file(log) << errors();
    ASSERT_TRUE(click(790, 59));
    ASSERT_TRUE(type("n0bbb"));
    ASSERT_TRUE(key("Return"));
    ASSERT_TRUE(wait_for([&] { return has("Chat with N0BBB"); }, 20000)) << test_read_file(log);
    ASSERT_TRUE(click(900, 455));
    ASSERT_TRUE(type("to field k1abc"));
    ASSERT_TRUE(key("Return"));
    const std::string sent = "applet chat: sent a chat message to N0BBB";
    EXPECT_TRUE(wait_for([&] { return errors().find(sent) != std::string::npos; }, 30000))
        << test_read_file(log) << errors();
    EXPECT_FALSE(has("n0bbbto field k1abc")) << "the line took the To field's keys";

    // Offline: the line stays and the window says why.
    ASSERT_EQ(stop(), 0);
    std::vector<std::string> offline = {"--desktop",  "--no-connect", "--nav",
                                        "chat:N0BBB", "--text-log",   home + "/offline.log"};
    TestChildOptions o;
    o.env = client_road::env_of(*folder, g_shared->x.name());
    o.split_stderr = true;
    client = std::make_unique<TestChild>();
    ASSERT_TRUE(client->start(ZEVRA_BIN_DIR "/zevra-client", offline, home, o));
    log = home + "/offline.log";
    ASSERT_TRUE(wait_for([&] { return has("Chat with N0BBB"); }, 60000)) << test_read_file(log) << errors();
    ASSERT_TRUE(click(900, 705));  // the line, in the default tiled layout
    ASSERT_TRUE(type("nobody hears"));
    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(wait_for([&] { return has("Not sent: the client is not connected to the station."); }, 20000))
        << test_read_file(log);
}

// A layout the station keeps for the callsign is outside input: a scale that is not a finite
// number is refused and one out of range is clamped, so every client still draws its windows and
// taskbar over the desktop.
TEST_F(OperatorRoad, AStoredScaleThatIsNotANumberLeavesTheDesktopDrawn) {
    const struct {
        const char *tail;
        bool refused;
    } rows[] = {
        {R"(,"ui_scale":nan)", true}, {R"(,"ui_scale":-nan)", true}, {R"(,"ui_scale":inf)", true},
        {R"(,"ui_scale":1e9)", false}, {R"(,"ui_scale":-1)", false}, {R"(,"ui_scale":x)", true},
        {"", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.tail);
        ASSERT_EQ(stop(), 0);
        set_layout(layout_of({std::string(k_emergency) + R"(,"z":1})"}, r.tail));
        ASSERT_TRUE(start());
        // The Emergency window at the top left (its title at any scale), the taskbar along the bottom.
        XwdShot s;
        EXPECT_TRUE(wait_for([&] { return has("Emergency") && shot(&s) && s.at(300, 40) != k_desktop && s.at(300, 40) != 0 &&
                                          s.at(40, 790) != k_desktop && s.at(40, 790) != 0; },
                             60000))
            << std::hex << (s.w ? s.at(300, 40) : 0) << " " << (s.w ? s.at(40, 790) : 0) << "\n"
            << errors();
        const bool said = errors().find("ui_scale is not a number") != std::string::npos;
        EXPECT_EQ(said, r.refused) << errors();
    }
}

// "Set up the station" at a height that cuts step 4's button at the bottom of its scroll area: a
// click just below the area's edge, on the part of the button scrolled out of sight, presses
// nothing; "Later" then closes the window and nothing else opened.
TEST_F(OperatorRoad, AClickJustBelowAScrollAreaPressesNothingScrolledOutOfIt) {
    set_layout(layout_of({R"({"id":"first_run","x":200,"y":20,"w":700,"h":489,"z":1})"}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return has("of 8 done; steps 4 to 8 below") && has("Open Test the keying"); }, 60000))
        << test_read_file(log) << errors();
    // The station transmits: the window says so rather than that it only listens.
    EXPECT_TRUE(wait_for([&] { return has("The station may transmit now"); }, 20000)) << test_read_file(log);
    // The area's bottom edge is at y 455: the button's visible top half is above it.
    XwdShot s;
    ASSERT_TRUE(click(770, 460));
    ASSERT_TRUE(click(854, 478));
    EXPECT_TRUE(wait_for([&] { return shot(&s) && s.at(550, 250) == k_desktop; }, 20000)) << test_read_file(log);
    for (const auto &[x, y] : {std::pair{300, 100}, {550, 250}, {800, 400}, {700, 600}})
        EXPECT_EQ(s.at(x, y), k_desktop) << x << "," << y << ": a window opened";
    EXPECT_FALSE(has("Filter settings")) << "the Settings window opened on the hidden button";
}

// Settings > Station with only the grid square changed: Apply sends the grid (and the position it
// gives) and nothing else. The "Use gpsd" box lies scrolled out just below the page, under the
// Apply button; the click on Apply never turns gpsd on.
TEST_F(OperatorRoad, StationApplySendsOnlyWhatChanged) {
    set_layout(layout_of({R"({"id":"settings","x":152,"y":130,"w":852,"h":505,"z":1})"}));
    ASSERT_TRUE(start({"--nav", "settings:station"}));
    ASSERT_TRUE(wait_for([&] { return has("Grid square") && has("Use gpsd") && has("N0AAA"); }, 60000))
        << test_read_file(log) << errors();
    // The window where the station's layout puts it (it opens elsewhere until the layout is in).
    XwdShot s;
    ASSERT_TRUE(wait_for(
        [&] { return shot(&s) && s.at(100, 100) == k_desktop && s.at(500, 300) != k_desktop; }, 30000));
    const std::string before = g_shared->op.cmd("\"command\":\"get_config\"");
    ASSERT_NE(before.find("\"gps_enabled\":false"), std::string::npos) << before;
    // The first click may only bring the window forward; the second puts the caret there.
    ASSERT_TRUE(click(775, 325));
    ASSERT_TRUE(click(775, 325));
    // The field emptied and the grid typed, once: the client keeps every key given on a slow frame.
    ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "key", "--delay", "80", "End", "BackSpace", "BackSpace",
                     "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}));
    ASSERT_TRUE(type("FN42"));
    ASSERT_TRUE(wait_for([&] { return has("Not applied yet: Grid square"); }, 20000)) << test_read_file(log);
    ASSERT_TRUE(click(461, 607));
    const std::string after =
        g_shared->op.cmd_until("\"command\":\"get_config\"", {"\"grid\":\"FN42\""}, 30000);
    ASSERT_NE(after.find("\"grid\":\"FN42\""), std::string::npos) << after << test_read_file(log);
    EXPECT_NE(after.find("\"gps_enabled\":false"), std::string::npos) << "Apply turned gpsd on: " << after;
}

// A window asked on the command line opens over the station's saved layout instead of being closed
// by it; an ID that names no window is told; no alert speaker chosen is told as information; the
// start says nothing on stderr through curl (the internet time check speaks through the client's
// own log).
TEST_F(OperatorRoad, AWindowAskedOnTheCommandLineStaysOverTheSavedLayout) {
    set_layout(layout_of({std::string(k_emergency) + R"(,"z":1})"}));
    ASSERT_TRUE(start({"--open", "settings", "--open", "nosuch"}));
    ASSERT_TRUE(
        wait_for([&] { return has("Who you are:") && has("N0AAA") && has("Filter settings"); }, 60000))
        << test_read_file(log) << errors();
    // Two taskbar buttons once the layout is in: the Emergency window's, and the second's letter
    // tile beside it.
    XwdShot s;
    EXPECT_TRUE(wait_for(
        [&] { return shot(&s) && s.at(300, 40) != k_desktop && s.at(294, 780) != s.at(700, 780); }, 30000))
        << "the saved layout closed the window asked for";
    // The first screen's notice that no alert speaker is chosen is information (a blue edge at
    // the toast's left), not an error (red).
    auto toast_edge = [&](uint32_t colour) {
        int n = 0;
        for (int y = 480; y < 770; y++)
            for (int x = 700; x + 1 < 1280; x++) n += s.at(x, y) == colour && s.at(x + 1, y) == kToastFace;
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return shot(&s) && toast_edge(kInfoEdge) >= 30; }, 20000))
        << "no information toast";
    EXPECT_EQ(toast_edge(kErrorEdge), 0) << "an error toast";
    EXPECT_NE(errors().find("--open nosuch: no window has that ID"), std::string::npos) << errors();
    EXPECT_EQ(errors().find("curl: ("), std::string::npos) << errors();
}

// The tray's clock shows the seconds: with no input and nothing from the station it still changes
// every second.
TEST_F(OperatorRoad, TheTrayClockTicksWithNoInput) {
    set_layout(layout_of({std::string(k_emergency) + R"(,"z":1})"}));
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([&] { return has("Who you are:") && has("N0AAA"); }, 60000)) << errors();
    const std::regex clock("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Z$");
    auto clocks_after = [&](size_t from) {
        std::set<std::string> seen;
        const std::string text = test_read_file(log);
        size_t at = from;
        for (size_t end; at < text.size() && (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            if (std::regex_match(line, clock)) seen.insert(line);
        }
        return seen.size();
    };
    const size_t from = test_read_file(log).size();
    EXPECT_TRUE(wait_for([&] { return clocks_after(from) >= 3; }, 10000)) << test_read_file(log).substr(from);
}

// A mail being written and a beacon's text typed a moment ago, with a quote and a backslash in
// each, when the operator quits: the station keeps the mail as a draft and the beacon as typed,
// and the next client shows the draft.
TEST_F(OperatorRoad, QuitKeepsTheMailBeingWrittenAndAFreshBeaconEdit) {
    set_layout(layout_of({R"({"id":"messages","x":10,"y":10,"w":620,"h":740,"z":2})",
                          R"({"id":"beacons","x":640,"y":10,"w":630,"h":740,"z":1})"}));
    ASSERT_TRUE(start({"--nav", "messages:compose"}));
    ASSERT_TRUE(wait_for([&] { return has("New mail") && has("0 / 16 slots") && has("N0AAA"); }, 60000))
        << test_read_file(log) << errors();
    // A slot, saved by its own timer.
    ASSERT_TRUE(click(697, 60));
    const std::string listed =
        g_shared->op.cmd_until("\"command\":\"list_beacons\"", {"\"label\":\"Slot 1\""}, 30000);
    ASSERT_NE(listed.find("\"label\":\"Slot 1\""), std::string::npos) << listed;
    ASSERT_TRUE(wait_for([&] { return has("%CALLSIGN% gets your call"); }, 20000)) << test_read_file(log);

    // The mail: a subject and a body, never saved.
    ASSERT_TRUE(click(475, 171));
    ASSERT_TRUE(type("Quit \"draft\" test"));
    ASSERT_TRUE(click(430, 400));
    ASSERT_TRUE(type("kept at quit \\ 73"));
    ASSERT_TRUE(wait_for([&] { return has("kept at quit \\ 73"); }, 20000)) << test_read_file(log);
    // The beacon's body, and the quit as soon as it is drawn: well inside the edit's 2 s timer.
    // The first click may only bring the Beacons window forward; the second puts the caret there.
    ASSERT_TRUE(click(990, 649));
    ASSERT_TRUE(click(990, 649));
    ASSERT_TRUE(type("QRV \"PORTABLE\" \\ 40M"));
    ASSERT_TRUE(wait_for([&] { return has("QRV \"PORTABLE\" \\ 40M"); }, 20000)) << test_read_file(log);
    ASSERT_EQ(stop(), 0);

    const std::string beacons = g_shared->op.cmd("\"command\":\"list_beacons\"");
    EXPECT_NE(beacons.find(R"("body":"QRV \"PORTABLE\" \\ 40M")"), std::string::npos) << beacons;
    const std::string outbox = g_shared->op.cmd("\"command\":\"get_outbox\"");
    EXPECT_NE(outbox.find(R"("state_name":"draft")"), std::string::npos) << outbox;
    EXPECT_NE(outbox.find(R"("what":"Quit \"draft\" test")"), std::string::npos) << outbox;
    // The next client lists the draft.
    ASSERT_TRUE(start({"--nav", "messages:drafts"}));
    EXPECT_TRUE(wait_for([&] { return has("Drafts (1)"); }, 60000)) << test_read_file(log) << errors();
}

}  // namespace operator_road_test
