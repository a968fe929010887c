// The start menu in a real 1280 x 800 window with the operator's keys and presses as SDL events:
// its title, search field and power items, "Stop daemon" dimmed without a daemon of this client's,
// the search's order and "No matches", hidden kinds left out even from the search, the Escape
// ladder, Super, Up and Down wrapping through rows and power items, a program opened from a
// submenu, and a submenu that would cross the right edge opening to the left.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdicons.h"
#include "client/desktop/vquit.h"
#include "client/desktop/vstart.h"
#include "client/desktop/vtaskbar.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_toast.h"
#include "tests/client/toolkit/vui_events.h"
#include "tests/support/client_driver.h"
#include "tests/support/rl_window.h"

namespace vstart_test {

namespace {

using namespace vui_events;

void draw_nothing(vd_window *, client_state *, Rectangle) {}
float tray_w(client_state *) { return 300; }
const vtaskbar_lent k_tray{.tray_measure = tray_w, .tray_draw = nullptr, .status_draw = nullptr, .bell_rect = nullptr};

char g_capture[16384];

void type_text(const char *s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
    push(e);
}

vcomponent kind(const char *id, const char *title, const char *group, bool hidden = false) {
    vcomponent c{};
    c.id = id;
    c.title = title;
    c.menu_group = group;
    c.hidden = hidden;
    c.draw = draw_nothing;
    return c;
}

class VStart : public ::testing::Test {
protected:
    RlWindow win;
    vdesktop d{};
    client_state *cs = nullptr;
    vcomponent kinds[5] = {kind("map", "World Map", "Heard & Map"), kind("messages", "Mail", "Communicate"),
                           kind("secret", "Secret Mail", "Communicate", true), kind("cards", "Cards", "Tools/Games"),
                           kind("emergency", "Emergency", "Emergency")};

    void SetUp() override {
        ASSERT_TRUE(win.open(1280, 800)) << "no window";
        client_clock_install();
        vin_reset();
        vui_init();
        vui_toast_reset();
        vdesktop_init(&d);
        vtaskbar_lend(&k_tray);
        for (vcomponent &k : kinds) vdesktop_register_component(&d, &k);
        frame();
    }
    // The tray is lent once a process: the next test's fixture lends its own.
    void TearDown() override { vtaskbar_lend(nullptr); }
    std::string frame(int64_t ms = 16) {
        PollInputEvents();
        vin_begin_frame();
        vdesktop_handle_input(&d, cs);
        BeginDrawing();
        vs_text_capture_begin(g_capture, sizeof g_capture);
        vdesktop_draw(&d, cs);
        vs_text_capture_end();
        EndDrawing();
        client_clock_step(ms);
        return g_capture;
    }
    std::string click(Vector2 p) {
        move_to(int(p.x), int(p.y));
        frame();
        press(int(p.x), int(p.y));
        std::string seen = frame();  // the texts of the frames from the press on
        release(int(p.x), int(p.y));
        seen += "\n" + frame();
        return seen + "\n" + frame();
    }
    std::string key(SDL_Scancode sc) {
        tap_key(sc);
        frame();
        return frame();
    }
    std::vector<std::string> rows(int level = 0) {
        static vstart_geom g;
        vstart_geom_make(&d, &g);
        std::vector<std::string> out;
        for (int i = 0; i < g.panels[level].count; i++) {
            const vstart_row &r = g.panels[level].rows[i];
            if (r.kind == VSTART_ROW_NONE) out.push_back("(none)");
            else if (r.kind == VSTART_ROW_PROGRAM) out.push_back(d.components[r.component]->title);
            else out.push_back(std::string("+") + "group");
        }
        return out;
    }
    Vector2 centre(Rectangle r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

}  // namespace

TEST_F(VStart, APressOnTheStartButtonOpensTitleSearchAndPowerItems) {
    const std::string text = click(centre(taskbar_start_rect()));
    ASSERT_TRUE(d.start_open);
    for (const char *t : {"Open program:", "Search programs", "Connect...", "Stop daemon", "Quit client"})
        EXPECT_NE(text.find(t), std::string::npos) << t << " in " << text;
    EXPECT_FALSE(vd_power_enabled(cs, 1)) << "no daemon of this client's";
    EXPECT_TRUE(vd_power_enabled(cs, 0));
    EXPECT_TRUE(vd_power_enabled(cs, 2));
    // Emergency inline at the top, then the groups; the hidden kind nowhere.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Emergency", "+group", "+group", "+group"}));
    EXPECT_EQ(text.find("Secret Mail"), std::string::npos);
    // A press outside closes it.
    click({900, 300});
    EXPECT_FALSE(d.start_open);
}

TEST_F(VStart, SearchOrderNoMatchesAndHiddenKinds) {
    vstart_open(&d);
    frame();
    std::strcpy(d.start_search, "ma");
    const std::string text = frame();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Mail", "World Map"}));
    EXPECT_EQ(text.find("Secret Mail"), std::string::npos);
    std::strcpy(d.start_search, "secret");
    EXPECT_EQ(rows(), (std::vector<std::string>{"(none)"}));
    std::strcpy(d.start_search, "zz");
    EXPECT_NE(frame().find("No matches"), std::string::npos);
    // Typed into the field, which has the keys once the menu is open.
    d.start_search[0] = 0;
    frame();
    frame();
    type_text("m");
    frame();
    type_text("a");
    frame();
    EXPECT_STREQ(d.start_search, "ma");
}

TEST_F(VStart, EscapeClearsTheSearchThenSubmenusThenTheMenu) {
    vstart_open(&d);
    frame();
    std::strcpy(d.start_search, "ma");
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_STREQ(d.start_search, "");
    EXPECT_TRUE(d.start_open);
    // Tools, then its Games folder: two levels open.
    static vstart_geom g;
    vstart_geom_make(&d, &g);
    click(centre(g.panels[0].rows[3].r));
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 2);
    click(centre(g.panels[1].rows[0].r));
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 3);
    EXPECT_EQ(rows(2), (std::vector<std::string>{"Cards"}));
    key(SDL_SCANCODE_ESCAPE);
    vstart_geom_make(&d, &g);
    EXPECT_EQ(g.levels, 2);
    key(SDL_SCANCODE_ESCAPE);
    vstart_geom_make(&d, &g);
    EXPECT_EQ(g.levels, 1);
    EXPECT_TRUE(d.start_open);
    key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(d.start_open);
}

TEST_F(VStart, ProgramOpensFromItsSubmenu) {
    vstart_open(&d);
    frame();
    static vstart_geom g;
    vstart_geom_make(&d, &g);
    click(centre(g.panels[0].rows[1].r));  // Communicate
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 2);
    EXPECT_EQ(rows(1), (std::vector<std::string>{"Mail"}));
    click(centre(g.panels[1].rows[0].r));
    EXPECT_FALSE(d.start_open);
    ASSERT_EQ(d.count, 1);
    EXPECT_STREQ(d.windows[0].component->id, "messages");
}

// A program pressed in the menu and dragged out onto the desktop becomes a launcher where it is
// released; its window does not open.
TEST_F(VStart, ProgramDraggedOutBecomesALauncher) {
    vdi_defaults();
    vstart_open(&d);
    frame();
    static vstart_geom g;
    vstart_geom_make(&d, &g);
    click(centre(g.panels[0].rows[1].r));  // Communicate
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 2);
    const Vector2 from = centre(g.panels[1].rows[0].r);  // Mail
    move_to(int(from.x), int(from.y));
    frame();
    press(int(from.x), int(from.y));
    frame();
    move_to(700, 320);
    frame();
    move_to(900, 330);
    frame();
    EXPECT_FALSE(d.start_open);
    EXPECT_TRUE(vdi_carrying());
    release(900, 330);
    frame();
    frame();
    ASSERT_EQ(vdi_count(), 7);
    EXPECT_STREQ(vdi_at(6)->ref, "messages");
    int col = -1, row = -1;
    vdi_placed(6, &col, &row);
    EXPECT_EQ(col, 900 / 76);
    EXPECT_EQ(row, 330 / 72);
    EXPECT_EQ(d.count, 0);
}

// A program chosen in the menu is told so before it opens (the Emergency window then shows its
// form); opened otherwise, it is not.
int g_menu_opens = 0;
void count_menu_open(client_state *) { g_menu_opens++; }

TEST_F(VStart, AProgramChosenInTheMenuIsToldBeforeItOpens) {
    kinds[4].on_menu_open = count_menu_open;
    g_menu_opens = 0;
    vdesktop_open(&d, &kinds[4]);
    EXPECT_EQ(g_menu_opens, 0) << "opened by other means";
    vdesktop_close(&d, 0);
    frame();
    vstart_open(&d);
    frame();
    static vstart_geom g;
    vstart_geom_make(&d, &g);
    ASSERT_EQ(rows(0)[0], "Emergency");
    click(centre(g.panels[0].rows[0].r));
    ASSERT_EQ(d.count, 1);
    EXPECT_STREQ(d.windows[0].component->id, "emergency");
    EXPECT_EQ(g_menu_opens, 1);
    kinds[4].on_menu_open = nullptr;
}

TEST_F(VStart, SuperTogglesUpAndDownWrap) {
    key(SDL_SCANCODE_LGUI);
    ASSERT_TRUE(d.start_open);
    // Four rows and three power items: Up from nothing is the last power item, Down then wraps to the first row.
    key(SDL_SCANCODE_UP);
    EXPECT_TRUE(d.start_kb);
    EXPECT_EQ(d.start_kb_row, 4 + 2);
    key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(d.start_kb_row, 0);
    key(SDL_SCANCODE_UP);
    EXPECT_EQ(d.start_kb_row, 6);
    key(SDL_SCANCODE_RGUI);
    EXPECT_FALSE(d.start_open);
}

TEST_F(VStart, ASubmenuThatWouldCrossTheRightEdgeOpensToTheLeft) {
    vstart_open(&d);
    frame();
    static vstart_geom g;
    vstart_geom_make(&d, &g);
    click(centre(g.panels[0].rows[1].r));
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 2);
    EXPECT_FLOAT_EQ(g.panels[1].rect.x, g.panels[0].rect.x + g.panels[0].rect.width - 3) << "opens to the right";
    SetWindowSize(240, 800);
    frame();
    frame();
    vstart_geom_make(&d, &g);
    ASSERT_EQ(g.levels, 2);
    EXPECT_FLOAT_EQ(g.panels[1].rect.x, g.panels[0].rect.x - g.panels[1].rect.width + 3) << "opens to the left";
}

TEST_F(VStart, FlatRowsForThePhoneHeadersThenProgramsDepthFirst) {
    std::vector<std::string> seen;
    vd_menu_row out[16];
    const int n = vd_menu_rows(&d, out, 16);
    for (int i = 0; i < n; i++)
        seen.push_back(out[i].kind == VSTART_ROW_GROUP ? std::string("[") + out[i].name + "]"
                                                       : std::string(d.components[out[i].component]->title));
    // The hidden kind is left out; "Cards" sits in Tools / Games and comes under Tools.
    const std::vector<std::string> want = {"[Emergency]", "Emergency", "[Communicate]", "Mail",
                                           "[Heard & Map]", "World Map", "[Tools]", "Cards"};
    EXPECT_EQ(seen, want);
    // Cut at max: never more rows than room.
    EXPECT_EQ(vd_menu_rows(&d, out, 3), 3);
    EXPECT_EQ(vd_power_count(), 3);
}

TEST_F(VStart, AGroupRowShowsTheSumOfItsProgramsBadges) {
    client_state state;
    cs = &state;
    vcomponent notes = kind("notes", "Notepad", "Tools"), sol = kind("sol", "Solitaire", "Tools/Games"),
               chess = kind("chess", "Chess", "Tools/Games"), wx = kind("wx", "Weather", "Information");
    notes.attn_badge = [](client_state *) { return 2; };
    sol.attn_badge = [](client_state *) { return 3; };
    sol.badge_urgent = true;
    chess.attn_badge = [](client_state *) { return -1; };
    wx.attn_badge = [](client_state *) { return 0; };
    for (vcomponent *k : {&notes, &sol, &chess, &wx}) vdesktop_register_component(&d, k);
    vstart_open(&d);
    frame();
    // Tools: its own 2 and the 3 in Tools / Games (the attention mark adds nothing); Information's
    // program has none to show.
    const std::string text = "\n" + frame();
    EXPECT_NE(text.find("\n5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n0\n"), std::string::npos) << text;
    cs = nullptr;
}

TEST_F(VStart, ScrollArrowsBoundAListTallerThanTheScreen) {
    // Without scrolling there are no arrows.
    static vstart_geom g;
    vstart_open(&d);
    vstart_geom_make(&d, &g);
    EXPECT_EQ(g.up.height, 0);
    vstart_close(&d);
    // Forty programs inline in the Emergency group: taller than the 762 units above the bar.
    static char ids[40][16];
    static vcomponent many[40];
    for (int i = 0; i < 40; i++) {
        std::snprintf(ids[i], sizeof ids[i], "p%02d", i);
        many[i] = kind(ids[i], ids[i], "Emergency");
        vdesktop_register_component(&d, &many[i]);
    }
    vstart_open(&d);
    frame();
    vstart_geom_make(&d, &g);
    ASSERT_GT(g.up.height, 0);
    ASSERT_GT(g.max_scroll, 0);
    EXPECT_EQ(g.up.y + g.up.height, g.panels[0].list.y) << "the up arrow above the list";
    EXPECT_EQ(g.down.y, g.panels[0].list.y + g.panels[0].list.height) << "the down arrow below it";
    EXPECT_LE(g.down.y + g.down.height, g.power_top) << "the power items stay below";
    const float step = 3 * float(vs_metrics()->menu_row_h);
    // The up arrow does nothing at the top; the down arrow scrolls three rows, up back again.
    click(centre(g.up));
    EXPECT_EQ(d.start_scroll, 0);
    click(centre(g.down));
    EXPECT_FLOAT_EQ(d.start_scroll, step);
    EXPECT_TRUE(d.start_open) << "an arrow press keeps the menu open";
    vstart_geom_make(&d, &g);
    click(centre(g.up));
    EXPECT_EQ(d.start_scroll, 0);
    // Pressed down to the end, the scroll stops at the range.
    for (int i = 0; i < 40; i++) {
        vstart_geom_make(&d, &g);
        click(centre(g.down));
    }
    EXPECT_FLOAT_EQ(d.start_scroll, g.max_scroll);
}

TEST_F(VStart, AProgramDraggedOutOfTheMenuLeavesItAndOpensNothing) {
    static vstart_geom g;
    enum { WOBBLE, ABOVE, RIGHT };
    const struct {
        int where;    // where the pointer goes before the release
        bool closes;  // the menu closed while the button is still down
        int windows;  // windows open after the release
    } cases[] = {
        {WOBBLE, false, 1},  // 6 units along the row: released there, the program opens
        {ABOVE, true, 0},    // up out of the panel, onto the desktop
        {RIGHT, true, 0},    // out past its right edge
    };
    for (const auto &c : cases) {
        while (d.count > 0) vdesktop_close(&d, 0);
        vstart_open(&d);
        frame();
        vstart_geom_make(&d, &g);
        const Rectangle panel = g.panels[0].rect;
        const Vector2 at = centre(g.panels[0].rows[0].r);  // Emergency, inline at the top
        const Vector2 to = c.where == WOBBLE ? Vector2{at.x + 6, at.y}
                           : c.where == ABOVE ? Vector2{at.x, panel.y - 20}
                                              : Vector2{panel.x + panel.width + 40, at.y};
        move_to(int(at.x), int(at.y));
        frame();
        press(int(at.x), int(at.y));
        frame();
        move_to(int(to.x), int(to.y));
        frame();
        frame();
        EXPECT_EQ(!d.start_open, c.closes) << c.where;
        release(int(to.x), int(to.y));
        frame();
        frame();
        EXPECT_FALSE(d.start_open) << c.where;
        EXPECT_EQ(d.count, c.windows) << c.where;
    }
}

TEST_F(VStart, DrawnAgainAboveTheQuitQuestion) {
    auto count = [](const std::string &t, const std::string &w) {
        int n = 0;
        for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) n++;
        return n;
    };
    vstart_open(&d);
    frame();
    EXPECT_EQ(count(frame(), "Open program:"), 1);
    std::strcpy(d.start_search, "ma");
    d.ask_stop_daemon = true;  // the question of a client that started the daemon
    d.quit_modal_open = 1;
    frame();
    const std::string text = frame();
    EXPECT_NE(text.find("Quit Zevra"), std::string::npos) << text;
    EXPECT_EQ(count(text, "Open program:"), 2) << "once in its own layer, once above the question";
    EXPECT_LT(text.rfind("Quit Zevra"), text.rfind("Open program:")) << "the second pass comes after the question";
    EXPECT_EQ(count(text, "\nma\n"), 2) << "the search text shown in both passes";
    EXPECT_STREQ(d.start_search, "ma");
    vquit_clear(&d);
    frame();
    EXPECT_EQ(count(frame(), "Open program:"), 1);
}

}  // namespace vstart_test
