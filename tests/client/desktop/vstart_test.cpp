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

#include "client/desktop/vdesktop.h"
#include "client/desktop/vstart.h"
#include "client/desktop/vtaskbar.h"
#include "client/rl/rl.h"
#include "client/toolkit/vin.h"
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

// A program chosen in the menu is told so before it opens (the Emergency window then shows its
// form); opened otherwise, it is not.
int g_menu_opens = 0;
void count_menu_open() { g_menu_opens++; }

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

}  // namespace vstart_test
