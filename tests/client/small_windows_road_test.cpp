// Small things an operator meets, each in the window that shows it: the real client on one real
// station (N0AAA, telemetry on and its notice not answered, four unread mails in its Inbox) under
// an X server of the test's own. A notice of an abort with nothing aborted says so; the File
// window opened by itself says what it is for; a solo Internet Sources fills the screen on its
// tab; an own chat line sent before the client started reads with the station's callsign; the
// Chat window at its smallest still shows the newest lines of the conversation and the line being
// typed, the Stations list every heading, the Mail window three rows of its Inbox and its whole
// sort bar, the composer the body and Send, and the report window three rows of what goes with a
// report; a double-click in Notepad selects a word; the report window gives the one reason it has
// no journal to send.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace small_windows_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;
using station_desk::window_place;

using station_desk::kTitle;

Shared *g = nullptr;
const char *const kOlderMail[3] = {"Net at 8", "Party", "Logs"};

class SmallWindowsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        // Four unread mails in the station's Inbox, newest first: "Field day plan", then these.
        const std::vector<std::string> options = {"--callsign", "N0AAA", "--grid", "FN31pr", "--ws", "0"};
        std::vector<std::string> first = {"--password", STATION_PAIR_PASSWORD, "--audio", "null"};
        first.insert(first.end(), options.begin(), options.end());
        const std::string data = g->dir.path + "/station";
        ASSERT_EQ(client_road::station_with_mail(data, test_free_udp_port(), first, g->dir.path), "");
        const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(client_road::add_inbox_mail(data, g->dir.path, "N0BBB", kOlderMail[i], "See you there.",
                                                  now_ms - 60000 * (i + 1)),
                      "");
        ASSERT_TRUE(g->start(options)) << g->daemon.output();
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

}  // namespace

TEST_F(SmallWindowsRoad, TheWindowsThatAnswerNothingSaySo) {
    struct Case {
        const char *id, *shown, *never;
    } cases[] = {
        {"emerg_abort", "No message of yours was aborted for an emergency broadcast.", "Message 0 aborted"},
        {"filepicker", "No window is asking for a file now.", nullptr},
    };
    for (const Case &c : cases) {
        Desk desk(g);
        ASSERT_TRUE(desk.start({"--solo", "--open", c.id})) << c.id;
        EXPECT_TRUE(wait_for([&] { return desk.has(c.shown); }, 60000))
            << c.id << ": " << desk.text() << desk.errors();
        if (c.never) {
            EXPECT_FALSE(desk.has(c.never)) << c.id;
        }
        EXPECT_EQ(desk.stop(), 0) << desk.errors();
    }
}

TEST_F(SmallWindowsRoad, ASoloInternetSourcesFillsTheScreenOnItsTab) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--open", "inet_sources"}));
    ASSERT_TRUE(
        wait_for([&] { return desk.has_line("List Sources") && desk.has_line("Internet data"); }, 60000))
        << desk.text() << desk.errors();
    // Maximised: its title bar runs from the screen's left edge to its right.
    XwdShot s;
    EXPECT_TRUE(
        wait_for([&] { return desk.shot(&s) && s.at(300, 16) == kTitle && s.at(1150, 16) == kTitle; }));
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, AnOwnLineSentBeforeTheClientStartedReadsWithTheCallsign) {
    ASSERT_NE(g->op.cmd("\"command\":\"send\",\"dst\":\"N0BBB\",\"message\":\"hello from before\"")
                  .find("\"type\":\"send\""),
              std::string::npos);
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--open", "chat"}));
    const auto last_line = [&] {
        const std::string t = desk.text();
        const size_t at = t.rfind("hello from before");
        const size_t from = at == std::string::npos ? 0 : t.rfind('\n', at) + 1;
        return at == std::string::npos ? std::string() : t.substr(from, at - from);
    };
    EXPECT_TRUE(wait_for([&] { return last_line().find("<N0AAA") != std::string::npos; }, 60000))
        << "the line reads \"" << last_line() << "\"\n"
        << desk.errors();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, AtItsSmallestTheChatWindowShowsTheConversationAndTheLineTyped) {
    for (const char *line : {"line one", "line two", "line three", "line four", "line five"})
        ASSERT_NE(g->op.cmd(std::string("\"command\":\"send\",\"dst\":\"N0CCC\",\"message\":\"") + line + "\"")
                      .find("\"type\":\"send\""),
                  std::string::npos)
            << line;
    // Opened on the station, the line takes the keys; opened on none, the operator names the
    // station in the To field first.
    struct Case {
        const char *nav, *to;
    } cases[] = {{"chat:N0CCC", nullptr}, {nullptr, "N0CCC"}};
    for (const Case &c : cases) {
        Desk desk(g);
        std::vector<std::string> args = {"--solo", "--at-min", "--open", "chat"};
        if (c.nav) args.insert(args.end(), {"--nav", c.nav});
        const std::string open = c.nav ? c.nav : "chat";
        ASSERT_TRUE(desk.start(args)) << open;
        ASSERT_TRUE(wait_for([&] { return desk.has_line(c.nav ? "Chat with N0CCC" : "To:"); }, 60000))
            << open << ": " << desk.text() << desk.errors();
        if (c.to) {
            ASSERT_TRUE(desk.type(c.to));
            ASSERT_TRUE(desk.key("Return"));
            ASSERT_TRUE(wait_for([&] { return desk.has("Chat with N0CCC"); }, 20000)) << open << ": " << desk.text();
        }
        ASSERT_TRUE(desk.type("a line being typed"));
        EXPECT_TRUE(wait_for([&] { return desk.has_line("a line being typed"); }, 20000))
            << open << ": the line typed is not drawn\n"
            << desk.text();
        // The three newest lines of the conversation are drawn (the list follows its end).
        for (const char *line : {"N0CCC> line three", "N0CCC> line four", "N0CCC> line five"})
            EXPECT_TRUE(wait_for([&] { return desk.has(line); }, 20000))
                << open << ": \"" << line << "\" is not drawn\n"
                << desk.text();
        EXPECT_EQ(desk.stop(), 0) << desk.errors();
    }
}

TEST_F(SmallWindowsRoad, AtItsSmallestTheStationsListReadsEveryHeading) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "stations"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("Nothing heard recently."); }, 60000)) << desk.text() << desk.errors();
    // The window at its smallest holds the nine headings: each column gives way down to its
    // heading, no further (the list starts sorted by SNR, strongest first).
    for (const char *heading : {"CALLSIGN", "GRID", "SNR v", "KM", "BRG", "LAST HEARD", "MODE", "VIA", "EM"})
        EXPECT_TRUE(wait_for([&] { return desk.has_line(heading); }, 20000))
            << "\"" << heading << "\" is not drawn whole\n"
            << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, AtItsSmallestTheMailWindowListsThreeMailsAndItsWholeSortBar) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "messages"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("Inbox (4)"); }, 60000)) << desk.text() << desk.errors();
    // The list keeps its heading and three rows above the reader: the second and third newest are
    // drawn beside the newest ("Field day plan", cut in this narrow subject column).
    for (const char *subject : {kOlderMail[0], kOlderMail[1]})
        EXPECT_TRUE(wait_for([&] { return desk.has_line(subject); }, 20000))
            << "\"" << subject << "\" is not in the list\n"
            << desk.text();
    XwdShot s;
    int wy = -1, right = -1;
    ASSERT_TRUE(wait_for([&] { return window_place(desk, &s, &wy, &right); })) << "no Mail window";
    // "Favorites only" ends before the window's frame: over the sort bar's height the last pixels
    // inside the frame are the face alone.
    const uint32_t face = s.at(right - 6, wy + 50);
    int cut = 0;
    for (int y = wy + 64; y < wy + 100; y++)
        for (int x = right - 12; x < right - 3; x++) cut += s.at(x, y) != face;
    EXPECT_EQ(cut, 0) << "the favorites box's label runs into the window's edge";
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, ADoubleClickInNotepadSelectsAWord) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--open", "notepad"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("Type here, or open a file."); }, 60000))
        << desk.text() << desk.errors();
    // The title bar first (a first click may only focus the window), then the text.
    ASSERT_TRUE(desk.click(640, 16));
    ASSERT_TRUE(desk.click(300, 300));
    ASSERT_TRUE(desk.type("alpha beta gamma"));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("alpha beta gamma"); }, 20000)) << desk.text();
    // "beta" lies at x 58 to 88 of the first row.
    ASSERT_TRUE(desk.xdo({"mousemove", "--window", "%1", "72", "152", "sleep", "0.3", "click", "--repeat",
                          "2", "--delay", "120", "1"}));
    ASSERT_TRUE(desk.type("delta"));
    EXPECT_TRUE(wait_for([&] { return desk.has_line("alpha delta gamma"); }, 20000)) << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, AtItsSmallestTheComposerKeepsTheBodyAndSendInView) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "messages", "--nav", "messages:compose"}));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("New mail") && desk.has_line("Send"); }, 60000))
        << desk.text() << desk.errors();
    XwdShot s;
    int wy = -1, right = -1;
    ASSERT_TRUE(wait_for([&] { return window_place(desk, &s, &wy, &right); })) << "no Mail window";
    // The body lies under Subject, 215 below the title bar's top: a click there and two lines
    // typed land in it (a line field would run them together).
    ASSERT_TRUE(desk.click(right - 100, wy + 215));
    ASSERT_TRUE(desk.type("first line"));
    ASSERT_TRUE(desk.key("Return"));
    ASSERT_TRUE(desk.type("second line"));
    EXPECT_TRUE(wait_for([&] { return desk.has_line("first line") && desk.has_line("second line"); }, 20000))
        << "the body was out of reach\n"
        << desk.text();
    // Send keeps the foot's right end: with nobody in To it asks first.
    ASSERT_TRUE(desk.click(right - 60, wy + 323));
    EXPECT_TRUE(wait_for([&] { return desk.has("Send this to everyone (CQ)?"); }, 20000)) << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, AtItsSmallestTheReportShowsThreeRowsOfWhatGoesWithIt) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "feedback"}));
    ASSERT_TRUE(wait_for(
        [&] {
            return desk.has_line("Always: Station snapshot") &&
                   desk.has_line("Write a note first (or tick a CAT profile report to send).");
        },
        60000))
        << desk.text() << desk.errors();
    // The "What goes with it" heading's band (its height is one row), and under it, down to the
    // Send button's top edge, the preview and the status line: three rows at least.
    constexpr uint32_t kBand = 0x606060, kEdge = 0xFFFFFF;
    XwdShot s;
    int band_top = -1, band_bottom = -1, band_right = -1, send_top = -1;
    // A band pixel row: three samples 100 px apart on the band's colour; its x, else -1.
    const auto band_at = [&](int y) {
        for (int x = 0; x + 200 < s.w; x += 50)
            if (s.at(x, y) == kBand && s.at(x + 100, y) == kBand && s.at(x + 200, y) == kBand) return x;
        return -1;
    };
    ASSERT_TRUE(wait_for([&] {
        if (!desk.shot(&s)) return false;
        band_top = band_bottom = band_right = send_top = -1;
        for (int y = 40; y < s.h && band_top < 0; y++)
            if (band_at(y) >= 0) band_top = y;
        if (band_top < 0) return false;
        band_bottom = band_top;
        while (band_bottom < s.h && band_at(band_bottom) >= 0) band_bottom++;
        band_right = band_at(band_top);
        while (band_right + 1 < s.w && s.at(band_right + 1, band_top) == kBand) band_right++;
        for (int y = band_bottom; y < s.h && send_top < 0; y++)
            if (s.at(band_right + 2, y) == kEdge) send_top = y;
        return send_top > 0;
    })) << "no heading band and Send button";
    const int row = band_bottom - band_top;
    EXPECT_GE(send_top - band_bottom, 3 * row) << "under the heading only " << send_top - band_bottom << " px";
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallWindowsRoad, TheReportGivesTheOneReasonItHasNoJournal) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--nav", "feedback"}));
    EXPECT_TRUE(wait_for(
        [&] {
            return desk.has(
                "Telemetry is on, but records nothing until the pre-release notice is "
                "accepted");
        },
        60000))
        << desk.text() << desk.errors();
    EXPECT_FALSE(desk.has("off or still starting"));
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

}  // namespace small_windows_road_test
