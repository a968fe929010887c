// The Stations window drawn in a real window under an X server of the test's own, fed heard
// stations as the station reports them: the cell texts from a table of rows (no position, a
// position without a locator, modes, a cluster member, net control), and the buttons of a
// selected row clicked with the pointer (chat, mail, signal plot, friends).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/models/cluster_model.h"
#include "client/models/compose_model.h"
#include "client/models/friends_model.h"
#include "client/models/models.h"
#include "tests/client/nav_asks.h"
#include "client/models/net_model.h"
#include "client/models/stations_model.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/windows/snr_dialog.h"
#include "client/windows/stations_window.h"
#include "common/text.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/client/window_record.h"
#include "tests/client/windows/window_test_screen.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"

namespace stations_window_test {

namespace {

// Puts heard stations into the client's table and checks the window in two ways: by asking its
// text and order functions directly, and by drawing frames and clicking in them. frame() draws the
// desktop or phone layout and refills g_drawn through the note hook; click() finds a label there
// and plays the pointer over it. What a click did is then read from the client state: the
// composer, the friends, the windows asked for and the commands queued on the link. SetUp gives
// the station its own callsign first, because the list stays empty without one.
constexpr int k_w = 1000, k_h = 600;
// An em dash in UTF-8, expected where a grid, signal, distance, bearing or time is unknown. The
// mode, via and EM columns are left blank instead.
const std::string k_dash = "\xe2\x80\x94";

struct Drawn {
    std::string text;
    int x, y;
};
std::vector<Drawn> g_drawn;
void note(const char *text, int x, int y, int) {
    if (text) g_drawn.push_back({text, x, y});
}


// Takes one station as a JSON object, passed on as a begin and end pointer. New callsigns become
// rows in the order of the calls, which the tests rely on when they use row numbers.
void heard(client_state *cs, const std::string &object) {
    stations_model_apply_station(cs, object.c_str(), object.c_str() + object.size());
}

class StationsWindow : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-stationswin"};
    Xvfb x;
    std::string old_cwd = std::filesystem::current_path().string();
    client_state *cs = nullptr;
    // As a member it is destroyed only after TearDown, when cs and the screen window are already
    // gone.
    TestWindow win{stations_window_make, stations_window_free};

    void SetUp() override {
        // Set before the window and the client state exist, so that settings are looked up in the
        // test's directory and not in the user's own.
        setenv("XDG_CONFIG_HOME", (dir.path + "/config").c_str(), 1);
        ASSERT_TRUE(test_window_open(&x, dir.path, "1000x600x24", k_w, k_h, "stations test"));
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
        // Signed in: the station's own callsign is known, so the sheet shows the heard rows.
        std::snprintf(cs->station_callsign, sizeof cs->station_callsign, "%s", "N9OWN");
        vs_text_note_set(note);
        // Tab 0 is the heard sheet; the friend action tested below moves to tab 2.
        stations_focus_tab(cs, 0);
    }
    // Runs even when SetUp stopped early, hence the checks on cs and on the window. The hook and
    // the seams are taken out before the state they may serve is destroyed.
    void TearDown() override {
        vs_text_note_set(nullptr);
        client_seams_install(nullptr);
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        vs_fonts_unload();
        if (IsWindowReady()) CloseWindow();
        std::filesystem::current_path(old_cwd);
    }
    void frame(bool phone = false) {
        g_drawn.clear();
        PollInputEvents();
        vin_begin_frame();
        BeginDrawing();
        ClearBackground(vs_rgb(vs_theme_cur()->desktop));
        vui_begin_frame();
        // The phone layout gets a strip 420 px wide at the left of the same 1000 px window.
        if (phone) stations_window_draw_phone(win.get(), cs, Rectangle{0, 0, 420, float(k_h)});
        else stations_window_draw(win.get(), cs, Rectangle{0, 0, float(k_w), float(k_h)});
        vui_end_frame();
        EndDrawing();
    }
    const Drawn *find(const std::string &t) const {
        for (const Drawn &d : g_drawn)
            if (d.text == t) return &d;
        return nullptr;
    }
    bool drew(const std::string &t) const { return find(t) != nullptr; }
    // Finds a text inside a longer drawn one, where drew() wants the whole text.
    bool drew_part(const std::string &t) const {
        return std::any_of(g_drawn.begin(), g_drawn.end(), [&](const Drawn &d) { return d.text.find(t) != std::string::npos; });
    }
    // Draws first so that the label's place is current for this layout. A failed ASSERT in here
    // ends only click(), and the calling test goes on.
    void click(const std::string &t, bool phone = false) {
        frame(phone);
        const Drawn *d = find(t);
        ASSERT_NE(d, nullptr) << t;
        // Copied out before the next frame, which empties g_drawn and leaves d dangling. The few
        // pixels added put the pointer inside the text and not on its corner.
        const int px = d->x + 4, py = d->y + 6;
        vui_events::move_to(px, py);
        // Move, press and release each get a frame of their own, as the window compares the
        // pointer with the frame before; a press and release within one frame could go unseen.
        frame(phone);
        vui_events::press(px, py);
        frame(phone);
        vui_events::release(px, py);
        frame(phone);
        frame(phone);
    }
    std::string cell(int row, int col) {
        char buf[256];
        stations_cell(cs, row, col, buf, sizeof buf);
        return buf;
    }
};

TEST_F(StationsWindow, HeardCellsFromATableOfRows) {
    text_copy(cs->station_grid, sizeof cs->station_grid, "FN31pr");
    // The net control mark compares callsigns exactly: N0NCS gets "[NC]" and n0ncs does not.
    text_copy(cs->net->ncv, sizeof cs->net->ncv, "N0NCS");
    // Gives member bbbb2222 the label that the VIA column must show in place of the id.
    cluster_apply(cs->cluster, R"({"label":"home","member_id":"aaaa1111","in_cluster":true,"members":[)"
                               R"({"member_id":"aaaa1111","label":"home","live":true},)"
                               R"({"member_id":"bbbb2222","label":"hilltop","live":true}]})");
    struct Case {
        const char *what;
        std::string object;
        std::vector<std::pair<int, std::string>> cells;  // column, text ("*6" any 6-character text)
        bool map;
    };
    // A position without a grid is turned into a locator: longitude -72.7 gives F, 3 and p,
    // latitude 41.7 gives N, 1 and q, together FN31pq. The reverse does not hold: a locator alone
    // offers no map button. A dial of 14078000 Hz reads "HF 14.078", and -3.25 prints as "-3.2"
    // since the tie goes to the even digit.
    const std::vector<Case> cases = {
        {"no position, no grid", R"({"callsign":"N0AAA","snr":-3.25})",
         {{0, "N0AAA"}, {1, k_dash}, {2, "-3.2"}, {3, k_dash}, {4, k_dash}, {5, k_dash}, {6, ""}, {7, ""}, {8, ""}},
         false},
        {"position, no grid", R"({"callsign":"N0BBB","lat":41.7,"lon":-72.7})", {{1, "FN31pq"}}, true},
        {"locator only", R"({"callsign":"N0CCC","grid":"FN42"})", {{1, "FN42"}}, false},
        {"HF with a dial", R"({"callsign":"N0DDD","profile":"FDM","dial_hz":14078000})", {{6, "HF 14.078"}}, false},
        {"FM", R"({"callsign":"N0EEE","profile":"FZEVRA"})", {{6, "FM"}}, false},
        {"heard by a member", R"({"callsign":"N0FFF","via_member":"bbbb2222"})", {{7, "hilltop"}}, false},
        {"net control", R"({"callsign":"N0NCS"})", {{0, "N0NCS [NC]"}}, false},
        {"not net control by case", R"({"callsign":"n0ncs"})", {{0, "n0ncs"}}, false},
    };
    for (size_t i = 0; i < cases.size(); i++) heard(cs, cases[i].object);
    ASSERT_EQ(cs->stations->count, int(cases.size()));
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        // Row i must be case i. The cell is cut at its first space to drop a mark such as " [NC]";
        // without a space the whole cell is compared.
        ASSERT_STREQ(cs->stations->rows[i].callsign, cell(int(i), 0).substr(0, cell(int(i), 0).find(' ')).c_str());
        for (const auto &[col, text] : c.cells) EXPECT_EQ(cell(int(i), col), text) << c.what << " column " << col;
        // The actions come as a bit mask with ST_ACT_MAP as a bit number, so the shift brings its
        // bit down to 0 or 1.
        EXPECT_EQ((stations_actions_for(cs, int(i)) >> ST_ACT_MAP) & 1u, c.map ? 1u : 0u) << c.what;
    }
    // Distance and bearing from the own locator's centre when both places are known.
    EXPECT_NE(cell(1, 3), k_dash);
    // Row 1 is N0BBB, which has a position, and the station's own place comes from the locator set
    // above.
    EXPECT_NE(cell(1, 4), k_dash);
    // A row past the end of the table gives an empty text.
    EXPECT_EQ(cell(99, 0), "");
}

TEST_F(StationsWindow, ASelectedRowsButtonsChatMailPlotAndFriends) {
    heard(cs, R"({"callsign":"N0AAA","snr":4.5})");
    frame();
    // With no row selected, this hint is drawn.
    EXPECT_TRUE(drew("Select a station to chat, mail or log it (right-click for the same)."));
    for (const char *col : {"CALLSIGN", "GRID", "SNR", "KM", "BRG", "LAST HEARD", "MODE", "VIA", "EM"})
        EXPECT_TRUE(std::any_of(g_drawn.begin(), g_drawn.end(), [&](const Drawn &d) { return d.text.rfind(col, 0) == 0; }))
            << col << " (the sorted column carries its arrow)";
    click("N0AAA");
    ASSERT_EQ(stations_selected(win.get()), 0);
    frame();
    EXPECT_TRUE(drew("Chat") && drew("Mail") && drew("Signal plot") && drew("Add friend") && drew("Log contact"));
    EXPECT_FALSE(drew("Show on map")) << "no position";

    click("Chat");
    // Reading the asks also clears them, so each check sees only what came since the one before.
    EXPECT_EQ(nav_asked(cs), std::vector<std::string>{"chat:N0AAA"}) << "the chat window asked for, open on the station";

    click("Mail");
    EXPECT_STREQ(cs->compose->to, "N0AAA") << "the composer addressed to the station";

    click("Signal plot");
    // The command is read from the link's queue, so no station is needed to answer it. The range
    // of 86400 s is one day.
    const std::vector<std::string> asked = zevra_client_queued_args(cs->link, "get_snr_history");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"callsign\":\"N0AAA\",\"range_s\":86400"), std::string::npos) << asked[0];
    EXPECT_TRUE(snr_dialog_is_open(cs));

    // A friend already: the Friends tab opens and nothing is added twice.
    ASSERT_GE(friends_add(cs->friends, "N0AAA"), 0);
    const size_t friends = cs->friends->rows.size();
    // The result is dropped on purpose: it clears the asks left by the clicks above, so the check
    // below sees those of the friend action alone.
    nav_asked(cs);
    // Calls the action directly by callsign, without going through a drawn button.
    stations_act(cs, "N0AAA", ST_ACT_FRIEND);
    EXPECT_EQ(cs->friends->rows.size(), friends);
    EXPECT_EQ(stations_tab(cs), 2);
    EXPECT_EQ(nav_asked(cs), std::vector<std::string>{"stations:friends"});
    char label[64];
    // The label depends on whether the callsign is among the friends already: N0AAA is, N0ZZZ is
    // not.
    stations_menu_label(cs, "N0AAA", ST_ACT_FRIEND, label, sizeof label);
    EXPECT_STREQ(label, "Open Friends (N0AAA is one)");
    stations_menu_label(cs, "N0ZZZ", ST_ACT_FRIEND, label, sizeof label);
    EXPECT_STREQ(label, "Add N0ZZZ to friends");
}

// The phone list: newest heard first, equal times by callsign, and each row's detail line.
TEST_F(StationsWindow, PhoneListNewestFirstAndItsRowTexts) {
    text_copy(cs->station_grid, sizeof cs->station_grid, "FN31pr");
    struct Case {
        // Only beginnings are compared, because what follows, such as a distance or an age, is
        // checked separately or varies.
        std::string object, title, detail, aside_start;  // the detail and the aside as they begin
    };
    const std::vector<Case> cases = {
        {R"({"callsign":"N0BBB","grid":"FN42","snr":-3.25,"last_heard":1000})", "N0BBB", "FN42  -3.2 dB  ", ""},
        {R"({"callsign":"N0AAA","last_heard":1000})", "N0AAA", k_dash + "  no signal reading", ""},
        {R"({"callsign":"N0CCC","lat":41.7,"lon":-72.7,"snr":2,"profile":"FDM","dial_hz":7074000,"last_heard":2000})",
         "N0CCC", "", ""},
        {R"({"callsign":"N0DDD","snr":1})", "N0DDD", k_dash + "  1.0 dB", k_dash},
    };
    for (const Case &c : cases) heard(cs, c.object);
    int order[256];
    // Fills order with row numbers of the table, not callsigns, and returns how many there are.
    // Here the times are 1000, 1000, 2000 and none for rows 0 to 3.
    ASSERT_EQ(stations_phone_order(cs, order, 256), 4);
    // N0CCC heard last; N0AAA and N0BBB at the same time, by callsign; never heard last.
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{2, 1, 0, 3}));
    // Rows are asked for by their number in the table, not by their place in the phone's order.
    for (size_t i = 0; i < cases.size(); i++) {
        char title[40], detail[120], aside[32];
        stations_phone_row(cs, int(i), title, sizeof title, detail, sizeof detail, aside, sizeof aside);
        EXPECT_EQ(title, cases[i].title);
        EXPECT_EQ(std::string(detail).rfind(cases[i].detail, 0), 0u) << detail;
        EXPECT_EQ(std::string(aside).rfind(cases[i].aside_start, 0), 0u) << aside;
    }
    char title[40], detail[120], aside[32];
    // Compared whole this time, so that nothing may follow the missing signal reading.
    stations_phone_row(cs, 1, title, sizeof title, detail, sizeof detail, aside, sizeof aside);
    EXPECT_EQ(std::string(detail), k_dash + "  no signal reading") << "no place: no distance";
    // With a place: the distance and bearing, then the mode.
    stations_phone_row(cs, 2, title, sizeof title, detail, sizeof detail, aside, sizeof aside);
    const std::string d = detail;
    EXPECT_EQ(d.rfind("FN31pq  2.0 dB  ", 0), 0u) << d;
    EXPECT_NE(d.find(" km  "), std::string::npos) << d;
    // The two bytes are the degree sign in UTF-8, so the bearing must end right before the mode;
    // 7074000 Hz reads "HF 7.074".
    EXPECT_NE(d.find("\xc2\xb0  HF 7.074"), std::string::npos) << d;
    // Until the station's own callsign is known the list is empty, as the sheet is.
    cs->station_callsign[0] = 0;
    // The four stations are still in the table; only the missing own callsign hides them.
    EXPECT_EQ(stations_phone_order(cs, order, 256), 0);
    frame(true);
    EXPECT_TRUE(drew_part("Nothing heard recently."));
}

// On the phone a tapped row opens the station's page with the actions as buttons; Back returns
// to the list (and then leaves Back to the desktop); a station that drops out of the table
// closes its page.
TEST_F(StationsWindow, PhonePageOpensOnATapAndBackOrADropOutReturnsToTheList) {
    heard(cs, R"({"callsign":"N0AAA","grid":"FN31","snr":4.5,"last_heard":1000})");
    heard(cs, R"({"callsign":"N0BBB","lat":41.7,"lon":-72.7,"last_heard":2000})");
    EXPECT_FALSE(stations_window_phone_back(win.get(), cs)) << "the list shows: Back is the desktop's";
    frame(true);
    EXPECT_TRUE(drew("Heard") && drew("Logbook") && drew("Friends"));
    const Drawn *a = find("N0AAA"), *b = find("N0BBB");
    ASSERT_TRUE(a && b);
    // Both pointers come from the same frame and are used before the next one is drawn.
    EXPECT_LT(b->y, a->y) << "newest first";
    click("N0AAA", true);
    EXPECT_STREQ(stations_phone_open(win.get()), "N0AAA");
    // The selection is the row number in the table: N0AAA is row 0 although the list draws it
    // second.
    EXPECT_EQ(stations_selected(win.get()), 0);
    frame(true);
    EXPECT_FALSE(drew("Heard")) << "the page alone";
    for (const char *t : {"Grid", "FN31", "SNR (dB)", "4.5", "Chat with this station", "Mail this station",
                          "Add to friends", "Log a contact", "Signal over time"})
        EXPECT_TRUE(drew(t)) << t;
    // Its grid FN31 is shown, but a locator does not count as a position.
    EXPECT_FALSE(drew("Show on map")) << "no position";
    EXPECT_FALSE(drew("Mode") || drew("Heard via")) << "an empty cell has no row";
    click("Mail this station", true);
    EXPECT_STREQ(cs->compose->to, "N0AAA") << "the composer addressed to the station";
    // True says that Back was used up by closing the page; with the list showing, as at the start,
    // it is false and left to the desktop.
    EXPECT_TRUE(stations_window_phone_back(win.get(), cs));
    EXPECT_STREQ(stations_phone_open(win.get()), "");
    frame(true);
    EXPECT_TRUE(drew("N0BBB"));

    click("N0BBB", true);
    frame(true);
    EXPECT_TRUE(drew("Show on map"));
    // The table replaced without N0BBB: the list again on the next frame.
    cs->stations->count = 1;
    // Cutting the count to 1 removes row 1, N0BBB, whose page is open. This frame notices that the
    // callsign is gone and closes the page.
    frame(true);
    EXPECT_STREQ(stations_phone_open(win.get()), "");
    // Drawn once more so that the texts checked below come from a frame that began with the page
    // closed.
    frame(true);
    EXPECT_TRUE(drew("N0AAA"));
    EXPECT_FALSE(drew("Show on map"));
}

}  // namespace

}  // namespace stations_window_test
