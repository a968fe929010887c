// What the operator types goes only where the operator means it: the real client on one real
// station (N0AAA) under an X server of the suite's own, its Chat window opened on N0BBB. Text
// typed into an open start menu stays in the menu's search and never reaches the chat line or the
// air; the Chat's To field takes a new station whole however the operator leaves it, and a
// station that is not a callsign is refused before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace operator_keys_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

Shared *g_shared = nullptr;

// The Chat window on the right of a 1280 x 800 screen: its "Other station" button, To field and
// chat line.
const char *const k_chat = R"({"id":"lua-chat","x":640,"y":10,"w":600,"h":500,"z":1})";
constexpr uint32_t kDesktop = 0x008080;
constexpr int kOtherX = 1168, kOtherY = 63, kToX = 790, kToY = 63, kLineX = 900, kLineY = 453,
              kLineCaretX = 655;

class OperatorKeysRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_shared = new Shared;
        g_shared->start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"});
    }
    static void TearDownTestSuite() {
        delete g_shared;
        g_shared = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(g_shared->op.id, 0) << "the station did not start: " << g_shared->daemon.output();
        desk = std::make_unique<Desk>(g_shared);
        desk->set_layout(station_desk::layout_of({k_chat}));
    }
    void TearDown() override { desk.reset(); }

    // The station's outbox rows: (addressee, text) of each.
    std::vector<std::pair<std::string, std::string>> outbox() {
        const std::string r = g_shared->op.cmd("\"command\":\"get_outbox\"");
        std::vector<std::pair<std::string, std::string>> rows;
        for (size_t at = r.find("{\"id\":"); at != std::string::npos; at = r.find("{\"id\":", at + 1)) {
            const std::string row = r.substr(at, r.find('}', at) - at + 1);
            char *dst = json_get_string(row.c_str(), "dst"), *what = json_get_string(row.c_str(), "what");
            rows.emplace_back(dst ? dst : "", what ? what : "");
            std::free(dst);
            std::free(what);
        }
        return rows;
    }
    // The addressee of the row holding this text once the station has it ("" when it never came).
    std::string sent_to(const std::string &text) {
        std::string to;
        wait_for(
            [&] {
                for (const auto &[dst, what] : outbox())
                    if (what == text) to = dst;
                return !to.empty();
            },
            30000);
        return to;
    }
    bool in_outbox(const std::string &part) {
        for (const auto &[dst, what] : outbox())
            if (what.find(part) != std::string::npos) return true;
        return false;
    }
    // The empty chat line shows its caret at its left: it holds the keys.
    bool line_has_caret() {
        XwdShot s;
        return desk->shot(&s) && s.at(kLineCaretX, kLineY) == 0x000000;
    }
    // The client signed in with its Chat on N0BBB.
    void start_chat() {
        ASSERT_TRUE(desk->start({"--nav", "chat:N0BBB"}));
        ASSERT_TRUE(wait_for(
            [&] {
                return desk->has("Chat with N0BBB") && desk->has("Running (from Zevra)") &&
                       desk->has_line("N0AAA");
            },
            60000))
            << desk->text() << desk->errors();
        // Where the station's layout puts it (it opens elsewhere until the layout is in).
        XwdShot s;
        ASSERT_TRUE(wait_for(
            [&] { return desk->shot(&s) && s.at(300, 300) == kDesktop && s.at(900, 300) != kDesktop; },
            30000));
        // The window brought forward by its title bar: a first click elsewhere would only do that.
        ASSERT_TRUE(desk->click(900, 26));
    }

    std::unique_ptr<Desk> desk;
};

}  // namespace

// With the chat line holding the keys, the start menu opened over it takes them: "xyz" and Enter
// search the programs (none matches), whether or not the operator clicked the search box, and
// nothing reaches the chat line or the station. A line typed in the chat afterwards goes out as
// typed, alone.
TEST_F(OperatorKeysRoad, TextTypedInAnOpenStartMenuNeverReachesTheChatLineOrTheAir) {
    const struct {
        const char *name;
        bool click_search;
    } rows[] = {{"menu", false}, {"search box", true}};
    start_chat();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string typed = std::string("xyz") + (r.click_search ? "b" : "a");
        ASSERT_TRUE(desk->click(kLineX, kLineY));
        ASSERT_TRUE(desk->click(40, 780));
        ASSERT_TRUE(wait_for([&] { return desk->has("Open program:"); }, 20000)) << desk->text();
        if (r.click_search) {
            ASSERT_TRUE(desk->click(100, 468));
        }
        ASSERT_TRUE(desk->type(typed));
        ASSERT_TRUE(desk->key("Return"));
        // The search found nothing: the menu had the keys.
        EXPECT_TRUE(wait_for([&] { return desk->has("No matches"); }, 20000)) << desk->text();
        // The menu closed by a click on the desktop, a line typed in the chat and sent: it reaches
        // the station as typed, and nothing before it did.
        ASSERT_TRUE(desk->click(300, 300));
        ASSERT_TRUE(desk->click(kLineX, kLineY));
        const std::string line = std::string("after the ") + r.name;
        ASSERT_TRUE(desk->type(line));
        ASSERT_TRUE(desk->key("Return"));
        EXPECT_EQ(sent_to(line), "N0BBB") << desk->text() << desk->errors();
        EXPECT_FALSE(in_outbox(typed)) << "the chat line took the menu's keys";
        EXPECT_FALSE(desk->has("> " + typed)) << desk->text();
    }
}

// "Other station" opens the To field empty and holding the keys: the station typed there is the
// one written to, whole, whether the operator leaves the field with Enter, a click on the line or
// Tab. A station that is not a callsign goes back to the To field with the reason, and nothing is
// sent.
TEST_F(OperatorKeysRoad, TheToFieldTakesTheStationWholeAndRefusesOneThatIsNoCallsign) {
    const struct {
        const char *station, *leave, *line;
    } rows[] = {
        {"N0CCC", "Return", "to ccc by enter"},
        {"K1ABC", "click", "to abc by a click"},
        {"K2ABC", "Tab", "to k2abc by tab"},
    };
    start_chat();
    // An applet sends at most once a second, and says so to a quicker Enter: the lines go a second
    // apart, as an operator's would.
    auto last_send = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    auto enter_a_second_after_the_last = [&] {
        std::this_thread::sleep_until(last_send + std::chrono::milliseconds(1100));
        last_send = std::chrono::steady_clock::now();
        return desk->key("Return");
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.leave);
        ASSERT_TRUE(desk->click(kOtherX, kOtherY));
        ASSERT_TRUE(wait_for([&] { return desk->has_line("To:"); }, 20000)) << desk->text();
        ASSERT_TRUE(desk->type(r.station));
        if (std::string(r.leave) == "click") {
            ASSERT_TRUE(desk->click(kLineX, kLineY));
        } else {
            ASSERT_TRUE(desk->key(r.leave));
        }
        if (std::string(r.leave) == "Return") {
            ASSERT_TRUE(wait_for([&] { return desk->has(std::string("Chat with ") + r.station); }, 20000))
                << desk->text();
        }
        // The keys are in the line once its caret shows: on a slow frame a key typed in the frame
        // of the Tab or the Enter would still be the field's.
        ASSERT_TRUE(wait_for([&] { return line_has_caret(); }, 20000)) << "the line never took the keys";
        ASSERT_TRUE(desk->type(r.line));
        ASSERT_TRUE(enter_a_second_after_the_last());
        EXPECT_EQ(sent_to(r.line), r.station) << desk->text() << desk->errors();
        EXPECT_TRUE(wait_for([&] { return desk->has(std::string("Chat with ") + r.station); }, 20000))
            << desk->text();
    }
    // No digit: not a callsign. Taken by Enter, refused at the send with the reason; the To field
    // holds it again to be mended, and the station has no row of the line.
    ASSERT_TRUE(desk->click(kOtherX, kOtherY));
    ASSERT_TRUE(wait_for([&] { return desk->has_line("To:"); }, 20000)) << desk->text();
    ASSERT_TRUE(desk->type("ABCDEF"));
    ASSERT_TRUE(desk->key("Return"));
    ASSERT_TRUE(desk->type("to nobody"));
    ASSERT_TRUE(desk->key("Return"));
    EXPECT_TRUE(wait_for(
        [&] {
            return desk->has(
                "Not sent: ABCDEF is not a callsign (3 to 9 letters and digits, with at least one of each).");
        },
        20000))
        << desk->text();
    // The field is back with the station as typed: a digit added makes it a callsign, and the line
    // waiting in the chat goes there.
    ASSERT_TRUE(desk->click(kToX + 80, kToY));
    ASSERT_TRUE(desk->key("End"));
    ASSERT_TRUE(desk->type("1"));
    ASSERT_TRUE(desk->click(kLineX, kLineY));
    ASSERT_TRUE(desk->key("Return"));
    EXPECT_EQ(sent_to("to nobody"), "ABCDEF1") << desk->text() << desk->errors();
    EXPECT_EQ(desk->errors().find("chat message to ABCDEF\n"), std::string::npos) << desk->errors();
}

}  // namespace operator_keys_road_test
