// What an operator on a small screen reads in the client's lists and readers: the real client on
// one real station (N0AAA) under an X server of the test's own. The station has heard three
// stations (one with a long callsign on HF), holds a long mail in its Inbox and a mail with a long
// subject sent to two stations. At its smallest the Stations list shows a cut cell whole
// under the pointer; the composer reads the whole of its Via warning; a sent mail's viewer
// gives its whole subject and its text; and in the default tiled layout the reader's body shows
// its scroll bar, whose thumb takes the operator to the mail's end without a wheel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace small_lists_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;
using station_desk::window_place;

Shared *g = nullptr;
const char *const kLongSubject = "Field day plan for the whole club with the generator, the tower and the food rota";

// The long mail: sixty numbered lines, then its last.
std::string long_body() {
    std::string body;
    for (int i = 1; i <= 60; i++) body += "Line " + std::to_string(i) + " of the plan for the field day.\n";
    return body + "THE END OF THE MESSAGE";
}

class SmallListsRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        const std::vector<std::string> options = {"--callsign", "N0AAA", "--grid",          "FN31pr", "--ws",
                                                  "0",          "--transmit-at-start", "--no-telemetry"};
        std::vector<std::string> first = {"--password", STATION_PAIR_PASSWORD, "--audio", "null"};
        first.insert(first.end(), options.begin(), options.end());
        const std::string data = g->dir.path + "/station";
        ASSERT_EQ(client_road::station_with_mail(data, test_free_udp_port(), first, g->dir.path), "");
        const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        ASSERT_EQ(client_road::add_inbox_mail(data, g->dir.path, "N0BBB", "The long plan", long_body(), now_ms + 1000),
                  "");
        const long long now_s = now_ms / 1000;
        ASSERT_EQ(client_road::add_heard_station(data, g->dir.path, "VE3LONGCALL/P", "FN25dk", 12.5, "FDM", 14105000,
                                                 now_s),
                  "");
        ASSERT_EQ(client_road::add_heard_station(data, g->dir.path, "K1ABC", "FN42", 5.0, "", 0, now_s), "");
        ASSERT_EQ(client_road::add_heard_station(data, g->dir.path, "N0BBB", "EM10bc", -3.0, "FZEVRA", 145050000,
                                                 now_s),
                  "");
        ASSERT_TRUE(g->start(options)) << g->daemon.output();
        const std::string sent =
            g->op.cmd(std::string("\"command\":\"send_mail\",\"dst\":\"VE3ABCD2\",\"to\":[\"VE3ABCD2\",\"KC1ABCD\"],"
                                  "\"subject\":\"") +
                      kLongSubject + "\",\"body\":\"Bring the long coax and the spare battery.\"");
        ASSERT_NE(sent.find("mail_queued"), std::string::npos) << sent;
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
};

// Rests the pointer at (x, y) in the client's window.
bool rest_at(Desk &desk, int x, int y) {
    return desk.xdo({"mousemove", "--window", "%1", std::to_string(x), std::to_string(y)});
}

}  // namespace

TEST_F(SmallListsRoad, AtItsSmallestTheStationsListShowsACutCellWholeUnderThePointer) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "stations"}));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("12.5"); }, 60000)) << desk.text() << desk.errors();
    XwdShot s;
    int wy = -1, right = -1;
    ASSERT_TRUE(wait_for([&] { return window_place(desk, &s, &wy, &right); })) << "no Stations window";
    // The strongest station's row is the first (the list is sorted by SNR): its callsign, grid and
    // mode are wider than their columns at this width, and each, under the pointer, reads whole.
    struct Case {
        int from_right;
        const char *whole;
    } cases[] = {{537, "VE3LONGCALL/P"}, {465, "FN25dk"}, {164, "HF 14.105"}};
    for (const Case &c : cases) {
        EXPECT_FALSE(desk.has_line(c.whole)) << c.whole << " fits its column here: the case shows nothing";
        ASSERT_TRUE(rest_at(desk, right - c.from_right, wy + 179));
        EXPECT_TRUE(wait_for([&] { return desk.has_line(c.whole); }, 20000))
            << "\"" << c.whole << "\" is not shown whole\n"
            << desk.text();
    }
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallListsRoad, AtItsSmallestTheComposerReadsTheWholeViaWarning) {
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "messages", "--nav", "messages:compose"}));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("New mail") && desk.has_line("Send"); }, 60000))
        << desk.text() << desk.errors();
    // The station is not registered with a mailserver: the warning beside Via is read to its end.
    EXPECT_TRUE(wait_for([&] { return desk.has("carry this"); }, 20000))
        << "the Via warning is cut\n"
        << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallListsRoad, AtItsSmallestASentMailShowsItsWholeSubjectAndItsText) {
    // The station transmits at start: the mail leaves the queue for Sent.
    const std::string outbox = g->op.cmd_until("\"command\":\"get_outbox\"", {"\"state_name\":\"sent\""}, 60000);
    ASSERT_NE(outbox.find("\"state_name\":\"sent\""), std::string::npos) << outbox;
    Desk desk(g);
    ASSERT_TRUE(desk.start({"--solo", "--at-min", "--open", "messages"}));
    ASSERT_TRUE(wait_for([&] { return desk.has("Inbox (2)"); }, 60000)) << desk.text() << desk.errors();
    XwdShot s;
    int wy = -1, right = -1;
    ASSERT_TRUE(wait_for([&] { return window_place(desk, &s, &wy, &right); })) << "no Mail window";
    ASSERT_TRUE(desk.click(right - 547, wy + 176));
    ASSERT_TRUE(wait_for([&] { return desk.has("Select a message to view or delete it."); }, 20000)) << desk.text();
    // The row, then View: its viewer opens under the list.
    ASSERT_TRUE(desk.click(right - 192, wy + 213));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("View"); }, 20000)) << desk.text();
    ASSERT_TRUE(desk.click(right - 289, wy + 86));
    ASSERT_TRUE(wait_for([&] { return desk.has("Edit as new mail"); }, 20000)) << desk.text();
    // Its subject wraps instead of being cut, and its text has a place under it: the viewer
    // scrolls when the pane is short (PageDown over it).
    EXPECT_TRUE(wait_for([&] { return desk.has_line("rota"); }, 20000)) << "the subject is cut\n" << desk.text();
    ASSERT_TRUE(rest_at(desk, right - 200, wy + 300));
    for (int i = 0; i < 3; i++) ASSERT_TRUE(desk.key("Page_Down"));
    EXPECT_TRUE(wait_for([&] { return desk.has("Bring the long coax"); }, 20000))
        << "the mail's text is out of reach\n"
        << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

TEST_F(SmallListsRoad, InTheTiledLayoutTheReadersBodyShowsItsScrollBarAndReachesItsEndWithoutAWheel) {
    Desk desk(g);
    desk.set_layout(client_road::tiled_layout());
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(wait_for([&] { return desk.has("Inbox (2)"); }, 60000)) << desk.text() << desk.errors();
    // The Mail window's title first (a click may only bring it forward), then the newest mail.
    ASSERT_TRUE(desk.click(900, 16));
    ASSERT_TRUE(desk.click(1040, 174));
    ASSERT_TRUE(wait_for([&] { return desk.has("Subject: The long plan"); }, 20000)) << desk.text();
    // The reader is short here and scrolls as a whole: PageDown with the pointer over it takes it to
    // its end, where the body's box and its scroll bar are in view.
    ASSERT_TRUE(rest_at(desk, 1100, 290));
    for (int i = 0; i < 4; i++) ASSERT_TRUE(desk.key("Page_Down"));
    // Under the list's splitter, the first pixel of the body's scroll bar column that is not the
    // face is its thumb's top edge: a white line across the bar.
    constexpr uint32_t kFace = 0xC0C0C0, kLight = 0xFFFFFF, kDark = 0x808080;
    XwdShot s;
    int thumb_x = -1, thumb_y = -1;
    const auto find_thumb = [&] {
        if (!desk.shot(&s)) return false;
        for (int x = 1244; x <= 1256 && thumb_y < 0; x++) {
            int y = 200;
            while (y < 360 && s.at(x, y) != kLight) y++;  // the splitter's top edge
            while (y < 360 && s.at(x, y) != kDark) y++;   // and its bottom edge
            for (y++; y < 360 && s.at(x, y) == kFace; y++) {
            }
            if (y + 1 < 360 && s.at(x, y) == kLight && s.at(x, y + 1) != kLight)
                thumb_x = x, thumb_y = y;
        }
        return thumb_y > 0;
    };
    ASSERT_TRUE(wait_for(find_thumb, 20000)) << "the body's scroll bar shows no thumb";
    // Dragged to the bottom of its bar, the thumb shows the mail's last line.
    ASSERT_TRUE(desk.xdo({"mousemove", "--window", "%1", std::to_string(thumb_x), std::to_string(thumb_y + 6),
                          "sleep", "0.3", "mousedown", "1", "sleep", "0.3", "mousemove", "--window", "%1",
                          std::to_string(thumb_x), std::to_string(thumb_y + 120), "sleep", "0.3", "mouseup", "1"}));
    EXPECT_TRUE(wait_for([&] { return desk.has_line("THE END OF THE MESSAGE"); }, 20000))
        << "the mail's end is out of reach\n"
        << desk.text();
    EXPECT_EQ(desk.stop(), 0) << desk.errors();
}

}  // namespace small_lists_road_test
